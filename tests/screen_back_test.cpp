// The user's screen comes back, however the run ends, on a real X server
// that switches modes (Xorg with the dummy driver, 1920x1080): the program
// switches it to 1024x768, and after every ending, within a second, the
// server is back at the mode it had before the start, its mode-switch lock
// off (the zoom keys work), the keyboard and pointer free, and the run
// ended as docs/endings.md says. Each case has a server of its own; where
// Xorg cannot start here, the cases say why and are skipped.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "child.h"
#include "program.h"
#include "xorg.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

constexpr Size page{1024, 768};
// Polls `done` every 5 ms for up to `ms`.
template <class F> bool within(std::chrono::milliseconds ms, F done)
{
    auto end = std::chrono::steady_clock::now() + ms;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

// The program's top-level window, by its title; 0 while there is none.
unsigned long find_page_window(Display *d)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char *name = nullptr;
        if (XFetchName(d, kids[i], &name) && name && std::strcmp(name, title) == 0)
            found = kids[i];
        XFree(name);
    }
    XFree(kids);
    return found;
}

// The close request a window manager's close button sends.
void send_close(Display *d, unsigned long w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

// The parent of process `pid` from /proc, its name and whether it has
// ended (a zombie counts as ended); false when there is no such process.
bool proc_stat(pid_t pid, pid_t &ppid, std::string &name, bool &ended)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    name = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
        return false;
    ppid = parent;
    ended = state == 'Z' || state == 'X';
    return true;
}

// The children of process `pid` that have not ended, with their names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t pid)
{
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string n = e.path().filename();
        if (n.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t ppid = 0;
        std::string name;
        bool ended = false;
        if (proc_stat(std::stoi(n), ppid, name, ended) && ppid == pid && !ended)
            found.push_back({std::stoi(n), name});
    }
    return found;
}

// The program's keeper: its child named gillespie-keep; 0 if there is none.
pid_t keeper_of(pid_t program)
{
    for (auto &[pid, name] : children_of(program))
        if (name == "gillespie-keep")
            return pid;
    return 0;
}

// Whether process `pid` has ended (or is a zombie); reaped if it is ours.
bool ended(pid_t pid)
{
    waitpid(pid, nullptr, WNOHANG);
    pid_t ppid;
    std::string name;
    bool gone = true;
    return !proc_stat(pid, ppid, name, gone) || gone;
}

enum class How {
    escape,    // Escape once all rows are shown
    signals,   // the signals in `sigs`, `apart_ms` apart
    terminal,  // the terminal it runs in is closed (the pty's master)
    close,     // the window's close request
    xkill,     // its connection killed by the server (XKillClient)
    sigkill,   // killed outright
    crash,     // a fatal signal: SIGSEGV
    randr_run, // the desktop sets 1280x1024 through RandR while the page
               // is up, then Escape: the library's switch back fails
};

// What the run's wait status must be.
enum class Exit { zero, one, by_signal };

struct Case {
    const char *name;
    How how;
    std::vector<int> sigs;
    int apart_ms;
    // The mode the desktop set through RandR before the start; the server
    // starts at 1920x1080.
    Size before;
    Exit status;
    // Whether the library's exit routine closes the display itself (the
    // close probe's line), not only the keeper.
    bool library_exits;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Size full{1920, 1080};
const Size desk{1280, 1024};

std::vector<Case> cases()
{
    return {
        {"Escape", How::escape, {}, 0, full, Exit::zero, true},
        {"EscapeAfterRandR1280x1024", How::escape, {}, 0, desk, Exit::zero, true},
        {"EscapeAfterRandRSwitchDuringTheRun", How::randr_run, {}, 0, full, Exit::zero, true},
        {"Term", How::signals, {SIGTERM}, 0, full, Exit::by_signal, true},
        {"Int", How::signals, {SIGINT}, 0, full, Exit::by_signal, true},
        {"Hup", How::signals, {SIGHUP}, 0, full, Exit::by_signal, true},
        {"Quit", How::signals, {SIGQUIT}, 0, full, Exit::by_signal, true},
        {"TermHup0msApart", How::signals, {SIGTERM, SIGHUP}, 0, full, Exit::by_signal, true},
        {"TermHup1msApart", How::signals, {SIGTERM, SIGHUP}, 1, full, Exit::by_signal, true},
        {"TermHup5msApart", How::signals, {SIGTERM, SIGHUP}, 5, full, Exit::by_signal, true},
        {"IntTermHup0msApart",
         How::signals,
         {SIGINT, SIGTERM, SIGHUP},
         0,
         full,
         Exit::by_signal,
         true},
        {"IntTermHup1msApart",
         How::signals,
         {SIGINT, SIGTERM, SIGHUP},
         1,
         full,
         Exit::by_signal,
         true},
        {"IntTermHup5msApart",
         How::signals,
         {SIGINT, SIGTERM, SIGHUP},
         5,
         full,
         Exit::by_signal,
         true},
        {"TermAfterRandR1280x1024", How::signals, {SIGTERM}, 0, desk, Exit::by_signal, true},
        {"TerminalClosed", How::terminal, {SIGHUP}, 0, full, Exit::by_signal, true},
        {"CloseRequest", How::close, {}, 0, full, Exit::zero, true},
        {"ConnectionKilled", How::xkill, {}, 0, full, Exit::one, false},
        {"Sigkill", How::sigkill, {SIGKILL}, 0, full, Exit::by_signal, false},
        {"SigkillAfterRandR1280x1024", How::sigkill, {SIGKILL}, 0, desk, Exit::by_signal, false},
        {"Crash", How::crash, {SIGSEGV}, 0, full, Exit::by_signal, false},
    };
}

// The program run from an interactive shell in a terminal of its own (a
// pty), as a user starts it: the shell runs it as its foreground job.
// Closing the master is closing the terminal window. This process becomes
// the subreaper of what the shell leaves, so that it can wait for the
// program once the shell has gone.
struct Terminal {
    int master = -1;
    pid_t shell = -1;
    pid_t program = -1;
    Terminal(const std::vector<std::string> &env)
    {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pty");
        // The terminal, made the shell's controlling one in its own session.
        int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
        std::vector<std::string> shell_env = preload_by_name(env);
        if (tty < 0)
            throw std::runtime_error("cannot open the pty's terminal");
        shell = start_child({"/bin/bash", "--norc", "--noprofile", "-i"}, &shell_env,
                            {tty, tty, tty}, [&] {
                                setsid();
                                ioctl(0, TIOCSCTTY, 0);
                                close(master);
                                for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
                                    ::signal(sig, SIG_DFL);
                                sigset_t none;
                                sigemptyset(&none);
                                sigprocmask(SIG_SETMASK, &none, nullptr);
                            });
        close(tty);
        // The program's path as one word for the shell, whatever folder
        // the build lies in (spaces, quotes, an ampersand).
        std::string line = "'";
        for (const char *p = PROGRAM; *p; p++)
            line += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
        line += "'\n";
        (void)!write(master, line.c_str(), line.size());
    }
    // Finds the program among the shell's children.
    bool find_program()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto &e : fs::directory_iterator("/proc", ec)) {
            std::string stat = read_file(e.path().string() + "/stat");
            std::size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state;
            if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != shell)
                continue;
            if (fs::read_symlink(e.path() / "exe", ec) == fs::canonical(PROGRAM, ec)) {
                program = std::stoi(e.path().filename());
                return true;
            }
        }
        return false;
    }
    void close_it()
    {
        close(master);
        master = -1;
    }
    // The program's wait status, once the shell has gone and it came to this
    // process.
    std::optional<int> wait(std::chrono::milliseconds t)
    {
        std::optional<int> st;
        within(t, [&] {
            int s;
            pid_t r = waitpid(program, &s, WNOHANG);
            if (r == program)
                st = s;
            waitpid(shell, nullptr, WNOHANG);
            return r == program || (r < 0 && errno != ECHILD);
        });
        return st;
    }
    ~Terminal()
    {
        if (master >= 0)
            close(master);
        end_child(program, SIGKILL);
        end_child(shell, SIGKILL);
    }
};

class ScreenBack : public ::testing::TestWithParam<Case>
{
};

TEST_P(ScreenBack, ModeLockAndGrabsComeBack)
{
    const Case &c = GetParam();
    std::optional<Xorg> x;
    try {
        x.emplace();
    } catch (const XorgUnavailable &e) {
        GTEST_SKIP() << "no real X server here: " << e.what();
    }
    if (c.before != full)
        x->set_randr(c.before);
    ASSERT_EQ(text(x->randr()), text(c.before));

    ProbeFile probe;
    std::vector<std::string> env = {"DISPLAY=" + x->name(),
                                    std::string("LD_PRELOAD=") + PROBE,
                                    "CLOSE_PROBE=" + probe.path,
                                    "PATH=/usr/bin:/bin",
                                    "TERM=dumb",
                                    "HOME=/nonexistent"};
    std::optional<Program> run;
    std::optional<Terminal> term;
    if (c.how == How::terminal)
        term.emplace(env);
    else
        run.emplace(PROGRAM, std::vector<std::string>(env.begin(), env.begin() + 3));

    // The page is up full screen: the server at 1024x768, its viewport at
    // the page's corner, the lock on (the zoom keys dead).
    ASSERT_TRUE(within(20s, [&] { return x->vidmode() == page; }))
        << "the mode never became 1024x768; it is " << text(x->vidmode());
    int vx, vy;
    x->viewport(vx, vy);
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
    ASSERT_TRUE(within(5s, [&] { return !x->keyboard_free(); })) << "the keyboard is not grabbed";
    if (term) {
        ASSERT_TRUE(within(5s, [&] { return term->find_program(); }));
    }
    pid_t keeper = keeper_of(term ? term->program : run->pid());
    ASSERT_NE(keeper, 0) << "the program has no keeper";

    auto ended_by = clock_type::now();
    switch (c.how) {
    case How::escape:
    case How::randr_run:
        ASSERT_TRUE(within(20s, [&] { return row_shown_full_screen(x->display(), rows - 1); }));
        if (c.how == How::randr_run)
            x->set_randr(desk);
        // Escape counts once the last row's pause is over: pressed until
        // the run ends.
        ended_by = clock_type::now();
        within(5s, [&] {
            x->tap("Escape");
            std::this_thread::sleep_for(50ms);
            return !run->running();
        });
        break;
    case How::signals:
    case How::sigkill:
    case How::crash:
        ended_by = clock_type::now();
        for (std::size_t i = 0; i < c.sigs.size(); i++) {
            if (i && c.apart_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.apart_ms));
            run->signal(c.sigs[i]);
        }
        break;
    case How::terminal:
        ended_by = clock_type::now();
        term->close_it();
        break;
    case How::close: {
        unsigned long w = find_page_window(x->display());
        ASSERT_NE(w, 0u) << "no window titled " << title;
        ended_by = clock_type::now();
        send_close(x->display(), w);
        break;
    }
    case How::xkill: {
        unsigned long w = find_page_window(x->display());
        ASSERT_NE(w, 0u) << "no window titled " << title;
        ended_by = clock_type::now();
        x->kill_client(w);
        break;
    }
    }

    std::optional<int> st = term ? term->wait(3s) : run->wait(3s);
    ASSERT_TRUE(st) << "the run did not end within 3 s";
    // Within a second of the end: the mode from before the start, as both
    // XF86VidMode and RandR see it now.
    Size want = c.how == How::randr_run ? full : c.before;
    EXPECT_TRUE(within(1s, [&] { return x->vidmode() == want && x->randr() == want; }))
        << "the mode is " << text(x->vidmode()) << " (XF86VidMode), " << text(x->randr())
        << " (RandR), not " << text(want);
    auto back = clock_type::now();
    RecordProperty(
        "screen_back_ms",
        std::to_string(std::chrono::duration<double, std::milli>(back - ended_by).count()));
    // The keeper ends as soon as the mode is back.
    EXPECT_TRUE(within(1s, [&] { return ended(keeper); })) << "the keeper is still running";
    EXPECT_TRUE(x->keyboard_free()) << "the keyboard is still grabbed";
    EXPECT_TRUE(x->pointer_free()) << "the pointer is still grabbed";
    EXPECT_TRUE(x->zoom_works()) << "the mode-switch lock is still on";

    switch (c.status) {
    case Exit::zero:
        EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << describe(*st);
        break;
    case Exit::one:
        EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << describe(*st);
        break;
    case Exit::by_signal:
        // Signals sent together may be taken in either order.
        EXPECT_TRUE(WIFSIGNALED(*st) &&
                    std::find(c.sigs.begin(), c.sigs.end(), WTERMSIG(*st)) != c.sigs.end())
            << describe(*st);
        break;
    }
    if (run) {
        EXPECT_EQ(run->out(), "");
        if (c.how == How::xkill) {
            EXPECT_NE(run->err().find("Verbindung zum X-Server"), std::string::npos) << run->err();
        } else {
            EXPECT_EQ(run->err(), "");
        }
    }
    if (c.library_exits) {
        EXPECT_EQ(read_file(probe.path), "XCloseDisplay\n")
            << "the library's exit routine did not run once";
    }
    // What this case leaves behind does not reach the next.
    x->restore(full);
}

INSTANTIATE_TEST_SUITE_P(Xorg, ScreenBack, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// The program on Xorg, its page up and its keeper found.
struct KeptRun {
    std::optional<Xorg> x;
    std::optional<Program> run;
    pid_t keeper = 0;
    std::string skip;
    KeptRun()
    {
        try {
            x.emplace();
        } catch (const XorgUnavailable &e) {
            skip = e.what();
            return;
        }
        run.emplace(PROGRAM, std::vector<std::string>{"DISPLAY=" + x->name()});
        within(20s, [&] { return x->vidmode() == page; });
        keeper = keeper_of(run->pid());
    }
};

// The keeper never outlives a server that has gone: it ends with it, as
// the program does (status 1, the display lost).
TEST(Keeper, EndsWithTheServer)
{
    KeptRun k;
    if (!k.skip.empty())
        GTEST_SKIP() << "no real X server here: " << k.skip;
    ASSERT_EQ(text(k.x->vidmode()), text(page));
    ASSERT_NE(k.keeper, 0) << "the program has no keeper";
    k.x->end();
    std::optional<int> st = k.run->wait(3s);
    ASSERT_TRUE(st) << "the run did not end within 3 s of the server";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << describe(*st);
    EXPECT_TRUE(within(1s, [&] { return ended(k.keeper); })) << "the keeper is still running";
}

// Nor one that has stopped answering: killed outright while the server
// hangs, the program leaves a keeper that gives up within its 2 s.
TEST(Keeper, GivesUpOnAServerThatHangs)
{
    KeptRun k;
    if (!k.skip.empty())
        GTEST_SKIP() << "no real X server here: " << k.skip;
    ASSERT_EQ(text(k.x->vidmode()), text(page));
    ASSERT_NE(k.keeper, 0) << "the program has no keeper";
    k.x->stop();
    k.run->signal(SIGKILL);
    std::optional<int> st = k.run->wait(3s);
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL) << describe(*st);
    EXPECT_FALSE(within(1s, [&] { return ended(k.keeper); }))
        << "the keeper ended before its time: nothing was given back";
    EXPECT_TRUE(within(3s, [&] { return ended(k.keeper); })) << "the keeper is still waiting";
    k.x->resume();
}

// Where no mode can be switched (Xvfb, of the page's size and larger), the
// keeper has ended by the time the page shows, and the program has no
// other process: nothing is left to see.
class NoModeSwitch : public ::testing::TestWithParam<Size>
{
};

TEST_P(NoModeSwitch, LeavesNoKeeper)
{
    Size s = GetParam();
    Xvfb x(s.w, s.h);
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    ASSERT_TRUE(reach(x, run, Stage::rows, {(s.w - page.w) / 2, (s.h - page.h) / 2}));
    EXPECT_TRUE(children_of(run.pid()).empty()) << "the program has a child process";
}

INSTANTIATE_TEST_SUITE_P(Xvfb, NoModeSwitch, ::testing::Values(Size{1024, 768}, Size{1920, 1080}),
                         [](const ::testing::TestParamInfo<Size> &i) { return text(i.param); });

} // namespace
