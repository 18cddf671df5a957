// A screen shorter than the page, as a 1280x720 projector or TV gives the
// computer: on a real X server whose output also offers 1024x768 (Xorg with
// the dummy driver), the page full screen and pixel-exact, and the server
// back at 1280x720 after every ending with nothing left grabbed or locked;
// on one that offers no mode holding the page, and on Xvfb, which cannot
// switch, the failure in a small window, its German text read back from
// the window's pixels, closed as a user closes it, and status 1. And
// starts on a server that regenerates when its last client leaves (no
// -noreset): just as a client of this side's leaves, and with the program
// alone on it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "child.h"
#include "program.h"
#include "wm.h"
#include "xorg.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

constexpr Size page{layout::width, layout::height};
constexpr Size projector{1280, 720};
constexpr unsigned seed = 1766066400;
// The refusal's line for a 1280x720 screen, as standard error and the
// window show it.
const std::string refusal =
    "Fehler: Der Bildschirm (1280x720) ist zu klein für die Seite (1024x768)";

// A top-level window by its title, shown or not: there is no window
// manager here, and the page's titled window stays unmapped in full
// screen. 0 while there is none.
unsigned long titled(const XDisplay &x)
{
    return find_window(x, title).id;
}

// The same, shown.
unsigned long shown_titled(const XDisplay &x)
{
    std::vector<WindowInfo> shown = shown_windows(x, title);
    return shown.empty() ? 0 : shown.front().id;
}

// The failure's window: shown, titled as the program, with the refusal's
// line and its button drawn. Its id, or 0. Looked for again each time: the
// library's own window, never shown here, has the same title.
unsigned long wait_for_failure_window(const XDisplay &x, Program &run)
{
    unsigned long w = 0;
    wait_until("the failure's window", 10s, [&] {
        w = shown_titled(x);
        return (w && find_fixed_font_text(x, w, refusal).first >= 0 &&
                find_fixed_font_text(x, w, "OK").first >= 0) ||
               !run.running();
    });
    return w && find_fixed_font_text(x, w, refusal).first >= 0 ? w : 0;
}

// How the user closes the failure's window.
enum class Closer { enter, keypad_enter, escape, click, close_button };

struct CloseCase {
    const char *name;
    Closer how;
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

void close_as_user(const XDisplay &x, unsigned long w, Closer how)
{
    switch (how) {
    case Closer::enter:
        x.tap("Return");
        break;
    case Closer::keypad_enter:
        x.tap("KP_Enter");
        break;
    case Closer::escape:
        x.tap("Escape");
        break;
    case Closer::click: {
        auto [bx, by] = find_fixed_font_text(x, w, "OK");
        x.click(bx + 4, by + 4, w);
        break;
    }
    case Closer::close_button:
        click_close_button(x, w);
        break;
    }
}

class OnXvfb : public ::testing::TestWithParam<CloseCase>
{
};

// Xvfb at 1280x720 cannot switch: the refusal's window, which waits for
// the user and goes as the user closes it; status 1 and the same line on
// standard error.
TEST_P(OnXvfb, RefusalWindowClosesAndStatusIsOne)
{
    Xvfb x(projector.w, projector.h);
    std::optional<Openbox> wm;
    if (GetParam().how == Closer::close_button)
        wm.emplace(x);
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    unsigned long w = wait_for_failure_window(x, run);
    ASSERT_NE(w, 0u) << "no window titled " << title << " shows the line " << refusal
                     << "; stderr: " << run.err();
    // It waits for the user.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run.running()) << "ended before the window was closed";
    EXPECT_EQ(run.err(), refusal + "\n");
    close_as_user(x, w, GetParam().how);
    ASSERT_TRUE(expect_ended(run, exit_status(1), 5s));
    EXPECT_EQ(run.err(), refusal + "\n");
    EXPECT_EQ(run.out(), "");
    EXPECT_TRUE(
        wait_until("the window gone from the screen", 2s, [&] { return shown_titled(x) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Closers, OnXvfb,
                         ::testing::Values(CloseCase{"Enter", Closer::enter},
                                           CloseCase{"KeypadEnter", Closer::keypad_enter},
                                           CloseCase{"Escape", Closer::escape},
                                           CloseCase{"ClickOnOK", Closer::click},
                                           CloseCase{"CloseButton", Closer::close_button}),
                         [](const auto &info) { return std::string(info.param.name); });

// A real server at 1280x720: with 1024x768 offered (the screen may grow to
// 1280x768), and without any mode that holds the page.
void start_projector(std::optional<Xorg> &x, bool offers_page, std::string &skip)
{
    try {
        if (offers_page)
            x.emplace(std::vector<Size>{projector, page}, Size{1280, 768});
        else
            x.emplace(std::vector<Size>{projector});
    } catch (const XorgUnavailable &e) {
        skip = e.what();
    }
}

TEST(NoModeHoldsThePage, RefusalWindowClosedByEnter)
{
    std::string skip;
    std::optional<Xorg> x;
    start_projector(x, false, skip);
    if (!x)
        GTEST_SKIP() << "no real X server here: " << skip;
    ASSERT_EQ(text(x->randr()), text(projector));
    Program run(PROGRAM, {"DISPLAY=" + x->name()});
    unsigned long w = wait_for_failure_window(*x, run);
    ASSERT_NE(w, 0u) << "no window titled " << title << " shows the line " << refusal
                     << "; stderr: " << run.err();
    EXPECT_EQ(text(x->randr()), text(projector)) << "the screen was switched";
    EXPECT_EQ(text(x->size()), text(projector));
    x->tap("Return");
    ASSERT_TRUE(expect_ended(run, exit_status(1), 5s));
    EXPECT_EQ(run.err(), refusal + "\n");
    EXPECT_TRUE(x->keyboard_free());
    EXPECT_TRUE(x->pointer_free());
}

// How a run on the switched screen ends, and the status docs/endings.md
// gives it.
struct EndCase {
    const char *name;
    Ending how;
    int sig; // what is sent, for the endings by a signal
    EndStatus status;
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class SwitchedScreen : public ::testing::TestWithParam<EndCase>
{
};

// A run on the switched screen: the program started as a child, or, where
// its terminal is closed, from a shell in a terminal of its own.
struct SwitchedRun {
    std::optional<Program> program;
    std::optional<Terminal> terminal;
    std::optional<int> wait(std::chrono::milliseconds t)
    {
        return terminal ? terminal->wait(t) : program->wait(t);
    }
    // Standard error; the terminal's is the terminal's.
    std::string err() const
    {
        return program ? program->err() : "";
    }
};

// The output switched to 1024x768 before the library's full screen, the
// page fills it pixel for pixel; after the ending the server is back at
// 1280x720 (RandR, XF86VidMode and the screen's size), the zoom keys'
// lock off, the keyboard and pointer free.
TEST_P(SwitchedScreen, PageFullScreenAndTheModeComesBack)
{
    const EndCase &c = GetParam();
    std::string skip;
    std::optional<Xorg> x;
    start_projector(x, true, skip);
    if (!x)
        GTEST_SKIP() << "no real X server here: " << skip;
    ASSERT_EQ(text(x->randr()), text(projector));
    // The zoom keys show the mode-switch lock only where they switch at
    // all: the dummy's 1280x720 screen, 720 lines tall, may have no mode
    // they switch to.
    bool zoom = x->zoom_works();
    RecordProperty("zoom_keys_switch_here", zoom ? "yes" : "no");
    std::vector<std::string> env = {"DISPLAY=" + x->name(), std::string("LD_PRELOAD=") + SHIM,
                                    "FIXED_TIME=" + std::to_string(seed)};
    SwitchedRun run;
    if (c.how == Ending::terminal_closed) {
        env.insert(env.end(), {"PATH=/usr/bin:/bin", "TERM=dumb", "HOME=/nonexistent"});
        run.terminal.emplace(env);
    } else {
        run.program.emplace(PROGRAM, env);
    }
    ASSERT_TRUE(
        wait_until("the switch to 1024x768", 20s,
                   [&] { return x->randr() == page && x->size() == page && x->vidmode() == page; }))
        << "RandR " << text(x->randr()) << ", screen " << text(x->size())
        << "; stderr: " << run.err();
    clock_type::time_point seen;
    ASSERT_TRUE(wait_for_row(*x, rows - 1, 20s, {}, &seen));
    ASSERT_TRUE(row_shown_full_screen(*x, rows - 1)) << "the last row is not full screen";
    expect_page(grab_page(*x), seed);
    EXPECT_FALSE(x->keyboard_free()) << "the page's full screen does not hold the keyboard";

    auto asked = clock_type::now();
    switch (c.how) {
    case Ending::escape:
        ASSERT_TRUE(wait_past_the_last_pause(*run.program, seen));
        asked = clock_type::now();
        press_escape(*x);
        break;
    case Ending::close_button:
    case Ending::connection_killed: {
        unsigned long w = titled(*x);
        ASSERT_NE(w, 0u) << "no window titled " << title;
        asked = clock_type::now();
        if (c.how == Ending::close_button)
            click_close_button(*x, w);
        else
            kill_connection(*x, w);
        break;
    }
    case Ending::terminal_closed:
        ASSERT_TRUE(wait_until("the program in the terminal", 5s,
                               [&] { return run.terminal->find_program(); }));
        asked = clock_type::now();
        run.terminal->close_terminal();
        break;
    default:
        send_signals(*run.program, {c.sig});
        break;
    }
    ASSERT_TRUE(expect_ended(run, c.status, 3s, asked));
    EXPECT_TRUE(wait_until("the mode back at 1280x720", 1s,
                           [&] {
                               return x->randr() == projector && x->vidmode() == projector &&
                                      x->size() == projector;
                           }))
        << "RandR " << text(x->randr()) << ", XF86VidMode " << text(x->vidmode()) << ", screen "
        << text(x->size());
    EXPECT_TRUE(x->keyboard_free()) << "the keyboard is still grabbed";
    EXPECT_TRUE(x->pointer_free()) << "the pointer is still grabbed";
    if (zoom) {
        EXPECT_TRUE(x->zoom_works()) << "the mode-switch lock is still on";
    }
    // In a terminal, what the program prints goes to the terminal, with the
    // shell's prompt and echo.
    if (!run.program)
        return;
    if (c.how == Ending::connection_killed)
        expect_one_error_line(run.err());
    else
        EXPECT_EQ(run.err(), "");
    EXPECT_EQ(run.program->out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SwitchedScreen,
    ::testing::Values(EndCase{"Escape", Ending::escape, 0, exit_status(0)},
                      EndCase{"Term", Ending::end_signals, SIGTERM, killed_by({SIGTERM})},
                      EndCase{"Int", Ending::end_signals, SIGINT, killed_by({SIGINT})},
                      EndCase{"Hup", Ending::end_signals, SIGHUP, killed_by({SIGHUP})},
                      EndCase{"Quit", Ending::end_signals, SIGQUIT, killed_by({SIGQUIT})},
                      EndCase{"TerminalClosed", Ending::terminal_closed, 0, killed_by({SIGHUP})},
                      EndCase{"CloseRequest", Ending::close_button, 0, exit_status(0)},
                      EndCase{"ConnectionKilled", Ending::connection_killed, 0, exit_status(1)},
                      EndCase{"Sigkill", Ending::sigkill, SIGKILL, killed_by({SIGKILL})},
                      EndCase{"Crash", Ending::crash, SIGSEGV, killed_by({SIGSEGV})}),
    [](const auto &info) { return std::string(info.param.name); });

// A connection of this side's, once the server is through resetting after
// the last start's end; none if it does not answer within 5 s.
std::unique_ptr<XDisplay> open_when_ready(const std::string &name)
{
    std::unique_ptr<XDisplay> d;
    wait_until("the server to answer", 5s, [&] {
        try {
            d = std::make_unique<XDisplay>(name);
        } catch (const std::runtime_error &) {
        }
        return d != nullptr;
    });
    return d;
}

// Start i of a run of them: the page's first row shows full screen, read on
// a connection of this side's that is closed again before the program is
// ended by SIGKILL, so that the next start finds the server alone.
void expect_page_then_end(const XDisplay &x, Program &run, int i)
{
    std::unique_ptr<XDisplay> d = open_when_ready(x.name());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(wait_until("the page", 10s, [&] { return row_shown_full_screen(*d, 0); }))
        << "start " << i;
    d.reset();
    run.signal(SIGKILL);
    run.wait(5s);
}

class LastClientLeaves : public ::testing::TestWithParam<int>
{
};

// The server's last client leaves a given number of milliseconds after the
// program was started, around the moment it connects: the page shows all
// the same. Each offset is tried a few times, as the moment of the
// connection varies from start to start.
TEST_P(LastClientLeaves, AsTheProgramStarts)
{
    constexpr int starts = 4;
    Xvfb x(1024, 768, Reset::when_the_last_client_leaves);
    for (int i = 0; i < starts; i++) {
        std::unique_ptr<XDisplay> last = open_when_ready(x.name());
        ASSERT_NE(last, nullptr);
        Program run(PROGRAM, {"DISPLAY=" + x.name()});
        std::this_thread::sleep_until(run.started() + std::chrono::milliseconds(GetParam()));
        last.reset();
        // Asked only once the program has had its chance: a connection of
        // this side's would keep the server from regenerating.
        std::optional<int> st = run.wait(2s);
        ASSERT_FALSE(st) << "start " << i << ": " << describe(*st) << "; stderr: " << run.err();
        ASSERT_NO_FATAL_FAILURE(expect_page_then_end(x, run, i));
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, LastClientLeaves, ::testing::Range(0, 31, 3),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

// A client of this side's without Xlib: a socket that has made the X
// connection's set-up and holds it. Its leaving is one close(), which
// needs nothing from the server, so it can leave while the server is
// stopped. -1 if the server did not take it within 5 s.
int hold_connection(const std::string &name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%s",
                  name.c_str() + name.find(':') + 1);
    int fd = -1;
    wait_until("the server to take a connection", 5s, [&] {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Little-endian, protocol 11.0, no authorisation. A server that
        // regenerates meanwhile closes the socket: a failed send, no SIGPIPE.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char reply[8] = {};
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup) &&
            recv(fd, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply) &&
            reply[0] == 1) {
            // The rest of the reply, its length in 4-byte units.
            std::vector<char> rest(4u * (reply[6] | reply[7] << 8));
            if (recv(fd, rest.data(), rest.size(), MSG_WAITALL) ==
                static_cast<ssize_t>(rest.size()))
                return true;
        }
        close(fd);
        fd = -1;
        return false;
    });
    return fd;
}

// How many sockets process `pid` has open.
int sockets_of(pid_t pid)
{
    namespace fs = std::filesystem;
    std::error_code ec, gone;
    int n = 0;
    fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        n += fs::read_symlink(it->path(), gone).string().rfind("socket:", 0) == 0;
    return n;
}

// Whether the run's main thread waits in a system call for the server:
// poll, read, recvmsg or ppoll, what Xlib waits for an answer in.
bool waits_for_the_server(const Program &run)
{
    std::string call = read_file("/proc/" + std::to_string(run.pid()) + "/syscall");
    for (const char *nr : {"7 ", "0 ", "47 ", "271 "})
        if (call.rfind(nr, 0) == 0)
            return true;
    return false;
}

// The server has taken the program's first connection in but not yet
// read its set-up when it sees its last other client gone, as a loaded
// machine may have it (here a preload holds the program between its
// connect and its set-up, and the server is stopped while the client
// leaves): the server regenerates and drops that connection
// (ECONNRESET). The program connects again, and so shows its refusal in
// a window on a screen too small for the page, as without the drop:
// Xvfb at 1280x720.
TEST(LastClientLeaves, AfterTheServerTookTheProgramsConnection)
{
    Xvfb x(projector.w, projector.h, Reset::when_the_last_client_leaves);
    int last = hold_connection(x.name());
    ASSERT_GE(last, 0);
    std::string held = ::testing::TempDir() + "connect_pause_" + std::to_string(getpid());
    std::remove(held.c_str());
    int before = sockets_of(x.pid());
    Program run(PROGRAM, {"DISPLAY=" + x.name(), std::string("LD_PRELOAD=") + PAUSE,
                          "CONNECT_PAUSE=" + held});
    // Connected and held; the server has taken the connection in.
    ASSERT_TRUE(
        wait_until("the program's connection taken in", 10s,
                   [&] { return std::filesystem::exists(held) && sockets_of(x.pid()) > before; }))
        << "stderr: " << run.err();
    x.stop();
    close(last);
    std::remove(held.c_str());
    bool waits = static_cast<bool>(wait_until("the program to wait for the server's answer", 10s,
                                              [&] { return waits_for_the_server(run); }));
    x.resume();
    ASSERT_TRUE(waits);
    std::unique_ptr<XDisplay> d = open_when_ready(x.name());
    ASSERT_NE(d, nullptr);
    unsigned long w = wait_for_failure_window(*d, run);
    ASSERT_NE(w, 0u) << "no window titled " << title << " shows the line " << refusal
                     << "; stderr: " << run.err();
    d->tap("Return");
    ASSERT_TRUE(expect_ended(run, exit_status(1), 5s));
    EXPECT_EQ(run.err(), refusal + "\n");
}

// The program alone on a server that regenerates when its last client
// leaves, as on a desktop's display with nothing else open: the keeper,
// which on a server that cannot switch modes connects, looks and leaves
// at once, must not leave as the server's last client while the library
// connects. Started many times, as that moment varies from start to start.
TEST(LastClientLeaves, TheProgramAlone)
{
    constexpr int starts = 60;
    Xvfb x(1024, 768, Reset::when_the_last_client_leaves);
    int failed = 0;
    std::string first;
    for (int i = 0; i < starts; i++) {
        // The server regenerates after the last start's end, as its last
        // client has gone.
        std::this_thread::sleep_for(300ms);
        Program run(PROGRAM, {"DISPLAY=" + x.name()});
        // Asked only once the program has had its chance: a connection of
        // this side's would keep the server from regenerating.
        std::optional<int> st = run.wait(1s);
        if (st) {
            if (!failed++)
                first =
                    "start " + std::to_string(i) + ": " + describe(*st) + "; stderr: " + run.err();
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(expect_page_then_end(x, run, i));
    }
    EXPECT_EQ(failed, 0) << "of " << starts << " starts; the first: " << first;
}

} // namespace
