// The user's screen comes back, however the run ends, on a real X server
// that switches modes (Xorg with the dummy driver, 1920x1080): the program
// switches it to 1024x768, and after every ending, within a second, the
// server is back at the mode it had before the start, its mode-switch lock
// off (the zoom keys work), the keyboard and pointer free, and the run
// ended as docs/endings.md says, and the image the program shared with the
// server gone. Each case has a server of its own; where Xorg cannot start
// here, the cases say why and are skipped.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/shm.h>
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

constexpr Size page{layout::width, layout::height};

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

// How many System V shared memory segments process `pid` made that are
// still there (the library's image shared with the server is one), and how
// many of them are marked to go once no process has them attached.
int shared_segments_of(pid_t pid, int *marked = nullptr)
{
    shm_info info{};
    int last = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&info));
    int n = 0;
    if (marked)
        *marked = 0;
    for (int i = 0; i <= last; i++) {
        shmid_ds ds{};
        if (shmctl(i, SHM_STAT, &ds) < 0 || ds.shm_cpid != pid)
            continue;
        n++;
        if (marked && (ds.shm_perm.mode & SHM_DEST))
            ++*marked;
    }
    return n;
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

// One row of docs/endings.md on a real X server: how the run is ended, the
// mode the desktop set through RandR before the start (the server starts
// at 1920x1080) and, where not empty, the one it sets while the page is
// up; the wait status; whether the library's exit routine closes the
// display itself (the close probe's line), not only the keeper.
struct Case {
    const char *name;
    Ending how;
    std::vector<int> sigs; // what is sent, for the endings by a signal
    int apart_ms;          // between two of them
    Size before;
    EndStatus status;
    bool library_exits;
    Size during = {};
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Size full{1920, 1080};
const Size desk{1280, 1024};

std::vector<Case> cases()
{
    using E = Ending;
    const std::vector<int> none;
    const std::vector<int> term_hup = {SIGTERM, SIGHUP}, int_term_hup = {SIGINT, SIGTERM, SIGHUP};
    return {
        {"Escape", E::escape, none, 0, full, exit_status(0), true},
        {"EscapeAfterRandR1280x1024", E::escape, none, 0, desk, exit_status(0), true},
        {"EscapeAfterRandRSwitchDuringTheRun", E::escape, none, 0, full, exit_status(0), true,
         desk},
        {"Term", E::end_signals, {SIGTERM}, 0, full, killed_by({SIGTERM}), true},
        {"Int", E::end_signals, {SIGINT}, 0, full, killed_by({SIGINT}), true},
        {"Hup", E::end_signals, {SIGHUP}, 0, full, killed_by({SIGHUP}), true},
        {"Quit", E::end_signals, {SIGQUIT}, 0, full, killed_by({SIGQUIT}), true},
        {"TermHup0msApart", E::end_signals, term_hup, 0, full, killed_by(term_hup), true},
        {"TermHup1msApart", E::end_signals, term_hup, 1, full, killed_by(term_hup), true},
        {"TermHup5msApart", E::end_signals, term_hup, 5, full, killed_by(term_hup), true},
        {"IntTermHup0msApart", E::end_signals, int_term_hup, 0, full, killed_by(int_term_hup),
         true},
        {"IntTermHup1msApart", E::end_signals, int_term_hup, 1, full, killed_by(int_term_hup),
         true},
        {"IntTermHup5msApart", E::end_signals, int_term_hup, 5, full, killed_by(int_term_hup),
         true},
        {"TermAfterRandR1280x1024", E::end_signals, {SIGTERM}, 0, desk, killed_by({SIGTERM}), true},
        {"TerminalClosed", E::terminal_closed, none, 0, full, killed_by({SIGHUP}), true},
        {"CloseRequest", E::close_button, none, 0, full, exit_status(0), true},
        {"ConnectionKilled", E::connection_killed, none, 0, full, exit_status(1), false},
        {"Sigkill", E::sigkill, {SIGKILL}, 0, full, killed_by({SIGKILL}), false},
        {"SigkillAfterRandR1280x1024", E::sigkill, {SIGKILL}, 0, desk, killed_by({SIGKILL}), false},
        {"Crash", E::crash, {SIGSEGV}, 0, full, killed_by({SIGSEGV}), false},
    };
}

class ScreenBack : public ::testing::TestWithParam<Case>
{
protected:
    // The server at the case's mode, and the run started on it: in a
    // terminal of its own where the case closes that.
    void start()
    {
        const Case &c = GetParam();
        // The server and the program share memory in a System V IPC
        // namespace of the case's own where it may have one (as root): the
        // machine's table, which other runs may have filled, leaves the
        // library without a shared image.
        unshare(CLONE_NEWIPC);
        try {
            x.emplace();
        } catch (const XorgUnavailable &e) {
            GTEST_SKIP() << "no real X server here: " << e.what();
        }
        if (c.before != full)
            x->set_randr(c.before);
        ASSERT_EQ(text(x->randr()), text(c.before));
        std::vector<std::string> env = {"DISPLAY=" + x->name(),
                                        std::string("LD_PRELOAD=") + PROBE,
                                        "CLOSE_PROBE=" + probe.path,
                                        "PATH=/usr/bin:/bin",
                                        "TERM=dumb",
                                        "HOME=/nonexistent"};
        if (c.how == Ending::terminal_closed)
            term.emplace(env);
        else
            run.emplace(PROGRAM, std::vector<std::string>(env.begin(), env.begin() + 3));
    }

    // The page is up full screen: the server at 1024x768, its viewport at
    // the page's corner, the lock on (the zoom keys dead), the keyboard
    // grabbed, and the program has its keeper.
    void expect_the_page_full_screen()
    {
        ASSERT_TRUE(wait_until("the page's mode", 20s, [&] { return x->vidmode() == page; }))
            << "the mode never became 1024x768; it is " << text(x->vidmode());
        int vx, vy;
        x->viewport(vx, vy);
        EXPECT_EQ(vx, 0);
        EXPECT_EQ(vy, 0);
        ASSERT_TRUE(wait_until("the keyboard grabbed", 5s, [&] { return !x->keyboard_free(); }))
            << "the keyboard is not grabbed";
        if (term) {
            ASSERT_TRUE(wait_until("the program in the terminal", 5s,
                                   [&] { return term->find_program(); }));
        }
        program = term ? term->program : run->pid();
        keeper = keeper_of(program);
        ASSERT_NE(keeper, 0) << "the program has no keeper";
        // The image the library shares with the server, marked to go with
        // the run however it ends, before the case ends it.
        int marked = 0;
        ASSERT_TRUE(
            wait_until("the shared image marked to go with the run", 5s,
                       [&] { return shared_segments_of(program, &marked) == 1 && marked == 1; }))
            << shared_segments_of(program) << " image(s) shared with the server, " << marked
            << " marked to go (none: is the table full? ipcs -m)";
    }

    // The case's ending, done as the user or the system does it; `asked`
    // gets the moment it was done.
    void end_the_run(clock_type::time_point &asked)
    {
        const Case &c = GetParam();
        unsigned long window = 0;
        switch (c.how) {
        case Ending::escape: {
            clock_type::time_point seen;
            ASSERT_TRUE(wait_for_row(*x, rows - 1, 20s, {}, &seen));
            if (c.during.w)
                x->set_randr(c.during);
            ASSERT_TRUE(wait_past_the_last_pause(*run, seen));
            asked = clock_type::now();
            press_escape(*x);
            return;
        }
        case Ending::close_button:
        case Ending::connection_killed:
            // Full screen, the library draws in a window of its own; the
            // titled one, unmapped, is the one the desktop knows.
            ASSERT_TRUE(wait_until("a window titled " + std::string(title), 5s, [&] {
                window = find_window(*x, title).id;
                return window != 0;
            }));
            asked = clock_type::now();
            if (c.how == Ending::close_button)
                click_close_button(*x, window);
            else
                kill_connection(*x, window);
            return;
        case Ending::terminal_closed:
            asked = clock_type::now();
            term->close_terminal();
            return;
        default:
            asked = clock_type::now();
            send_signals(*run, c.sigs, std::chrono::milliseconds(c.apart_ms));
            return;
        }
    }

    // Within a second of the end, the mode from before the start as both
    // XF86VidMode and RandR see it now, the keeper gone, the keyboard and
    // pointer free and the zoom keys working.
    void expect_the_screen_back(clock_type::time_point asked)
    {
        Size want = GetParam().before;
        EXPECT_TRUE(wait_until("the mode from before", 1s,
                               [&] { return x->vidmode() == want && x->randr() == want; }))
            << "the mode is " << text(x->vidmode()) << " (XF86VidMode), " << text(x->randr())
            << " (RandR), not " << text(want);
        RecordProperty("screen_back_ms", std::to_string(ms_between(asked, clock_type::now())));
        // The keeper ends as soon as the mode is back.
        EXPECT_TRUE(wait_until("the keeper's end", 1s, [&] { return ended(keeper); }));
        EXPECT_TRUE(x->keyboard_free()) << "the keyboard is still grabbed";
        EXPECT_TRUE(x->pointer_free()) << "the pointer is still grabbed";
        EXPECT_TRUE(x->zoom_works()) << "the mode-switch lock is still on";
    }

    // What the run printed, and whether the library shut down.
    void expect_what_it_left()
    {
        const Case &c = GetParam();
        if (run) {
            EXPECT_EQ(run->out(), "");
            if (c.how == Ending::connection_killed) {
                EXPECT_NE(run->err().find("Verbindung zum X-Server"), std::string::npos)
                    << run->err();
            } else {
                EXPECT_EQ(run->err(), "");
            }
        }
        if (c.library_exits) {
            EXPECT_EQ(read_file(probe.path), "XCloseDisplay\n")
                << "the library's exit routine did not run once";
        }
        // Once the server has let the ended client go, however it ended.
        EXPECT_TRUE(wait_until("the image shared with the server gone", 1s,
                               [&] { return shared_segments_of(program) == 0; }))
            << "left: " << shared_segments_of(program) << " segment(s) (ipcs -m)";
    }

public:
    // The run's wait status, the program's in its terminal if it has one.
    std::optional<int> wait(std::chrono::milliseconds t)
    {
        return term ? term->wait(t) : run->wait(t);
    }

protected:
    std::optional<Xorg> x;
    ProbeFile probe;
    std::optional<Program> run;
    std::optional<Terminal> term;
    pid_t program = 0, keeper = 0;
};

TEST_P(ScreenBack, ModeLockAndGrabsComeBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(expect_the_page_full_screen());
    auto asked = clock_type::now();
    ASSERT_NO_FATAL_FAILURE(end_the_run(asked));
    ASSERT_TRUE(expect_ended(*this, GetParam().status, 3s, asked));
    expect_the_screen_back(asked);
    expect_what_it_left();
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
        wait_until("the page's mode", 20s, [&] { return x->vidmode() == page; });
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
    ASSERT_TRUE(expect_ended(*k.run, exit_status(1), 3s));
    EXPECT_TRUE(wait_until("the keeper's end", 1s, [&] { return ended(k.keeper); }));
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
    ASSERT_TRUE(expect_ended(*k.run, killed_by({SIGKILL}), 3s));
    EXPECT_FALSE(wait_until("the keeper's end", 1s, [&] { return ended(k.keeper); }))
        << "the keeper ended before its time: nothing was given back";
    EXPECT_TRUE(wait_until("the keeper to give up", 3s, [&] { return ended(k.keeper); }));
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
