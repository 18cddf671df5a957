// The Raspberry Pi's packages as a user there gets them: each installed with
// apt-get in a new Debian root of its release with its architecture added
// (unpacked from tools/arm.sh's pristine tarball), the installed program
// run under qemu-user on a private Xvfb, its page read back pixel by pixel
// for a fixed seed, its rows' cadence, Escape, and the package removed.
// The rows are held to their times, loosely, rather than to one at a time
// (which tests/page_test.cpp checks on this machine's own program): qemu
// is not a Pi, and on a loaded machine it is held up now and then.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "child.h"
#include "clock.h"
#include "display.h"
#include "page.h"
#include "program.h"
#include "watch.h"
#include "xvfb.h"

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page picture's seed.
constexpr unsigned seed = 1766066400;

// apt-get install as on a new system, but for dpkg's syncing of every file
// to the disk: these roots go once the case is done, and the syncs of
// several roots at once stalled the disk for the other cases.
constexpr char apt_install[] =
    "DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Options::=--force-unsafe-io "
    "--no-install-recommends ";

// An install proof, a line of harness/arm-proofs.
struct Proof {
    std::string suite; // the release of the new root
    std::string arch;  // the architecture added to it, the package's
    std::string built; // the release the package was built on
    std::string qemu;  // qemu-user's name for the architecture
};

std::vector<Proof> proofs()
{
    std::vector<Proof> all;
    std::istringstream in(read_file(PROOFS));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Proof p;
        if (line.rfind("#", 0) != 0 && fields >> p.suite >> p.arch >> p.built >> p.qemu)
            all.push_back(p);
    }
    return all;
}

// For the test list: "bookworm arm64".
void PrintTo(const Proof &p, std::ostream *os)
{
    *os << p.suite << " " << p.arch;
}

std::string deb_of(const Proof &p)
{
    // arm64 is built once, beside the amd64 package; armhf once a release.
    std::string dir =
        std::string(DEB_DIR) + (std::string(p.arch) == "arm64" ? "" : "/" + std::string(p.built));
    return dir + "/gillespie_" VERSION "_" + p.arch + ".deb";
}

// What a command printed, standard output and error together, and its wait status.
struct Result {
    int status = -1;
    std::string output;
};

Result run(const std::vector<std::string> &argv)
{
    std::string pattern = (fs::temp_directory_path() / "arm-test-output.XXXXXX").string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0)
        return {};
    Result r;
    r.status = wait_for_child(start_child(argv, nullptr, Streams{-1, fd, fd}));
    close(fd);
    r.output = read_file(path.data());
    unlink(path.data());
    return r;
}

// A command run inside the root, in its /tmp.
Result in_root(const std::string &root, const std::string &command)
{
    return run({IN_ROOT, root, "sh", "-c", "cd /tmp && " + command});
}

::testing::AssertionResult succeeded(const Result &r, const std::string &what)
{
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " failed, " << describe(r.status) << ":\n"
                                         << r.output;
}

// Watches the reaction labels' column as the rows come, as watch_rows
// does, but notes each row when first seen even when several show in one
// read-back (`together` counts those after the first): on a loaded machine
// qemu can be held up for longer than a row's pause, and the program then
// draws the rows it owes back to back, keeping to deadlines fixed from the
// first row. Fails if not all rows have shown by `timeout`.
::testing::AssertionResult rows_seen(const Xvfb &x, std::vector<clock_type::time_point> &seen,
                                     std::chrono::milliseconds timeout, int &together)
{
    seen.assign(rows, {});
    together = 0;
    int next = 0;
    auto end = clock_type::now() + timeout;
    while (next < rows && clock_type::now() < end) {
        Frame strip = x.grab(layout::label_x, 0, layout::cell * 2, layout::height);
        auto now = clock_type::now();
        int first = next;
        while (next < rows && shows_label(strip, 0, 0, next))
            seen[next++] = now;
        together += std::max(0, next - first - 1);
    }
    if (next < rows)
        return ::testing::AssertionFailure() << "only " << next << " of " << rows
                                             << " rows seen within " << timeout.count() << " ms";
    return ::testing::AssertionSuccess();
}

class ArmPackage : public ::testing::TestWithParam<Proof>
{
protected:
    // A new root of the release with the architecture added, unpacked
    // from the pristine tarball, in the build folder.
    void SetUp() override
    {
        const Proof &p = GetParam();
        root = fs::path(ROOTS) / (std::string(p.suite) + "-" + p.arch);
        remove_root();
        fs::create_directories(root);
        std::string tarball = std::string(ARM_DIR) + "/base-" + p.suite + "-" + p.arch + ".tar";
        ASSERT_TRUE(
            succeeded(run({"tar", "-x", "-C", root, "-f", tarball}), "unpacking " + tarball));
    }
    void TearDown() override
    {
        remove_root();
    }
    void remove_root()
    {
        if (fs::exists(root))
            run({"rm", "-rf", "--one-file-system", root});
    }
    // A file put into the root's /tmp, readable by apt's own user.
    std::string put(const std::string &file)
    {
        fs::path to = root / "tmp" / fs::path(file).filename();
        fs::copy_file(file, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
        return to.filename().string();
    }
    void expect_the_older_armhf_package_refused();
    void install();
    void run_the_page();
    void remove_and_expect_nothing_left();
    fs::path root;
    std::string deb, shim; // put into the root's /tmp
    std::string files;     // the package's, as dpkg -L lists them
};

// Debian 13's armhf library is renamed (liballegro4.4t64) and provides no
// liballegro4.4: Debian 12's armhf package is not for it.
void ArmPackage::expect_the_older_armhf_package_refused()
{
    const Proof &p = GetParam();
    Proof other{"bookworm", "armhf", "bookworm", p.qemu};
    std::string wrong = put(deb_of(other));
    Result r = in_root(root, "apt-get install -s -q --no-install-recommends ./" + wrong);
    EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << "Debian 12's armhf package would install on Debian 13:\n"
        << r.output;
    fs::remove(root / "tmp" / wrong);
}

void ArmPackage::install()
{
    const Proof &p = GetParam();
    std::string arch = p.arch;
    deb = put(deb_of(p));
    shim = put(std::string(ARM_DIR) + "/" + p.built + "-" + arch + "/fixed_time.so");
    ASSERT_TRUE(succeeded(in_root(root, std::string(apt_install) + "./" + deb),
                          "apt-get install ./" + deb));
    Result installed =
        in_root(root, "dpkg-query -W -f='${Architecture}' gillespie && dpkg -L gillespie");
    ASSERT_TRUE(succeeded(installed, "dpkg -L gillespie"));
    ASSERT_EQ(installed.output.substr(0, arch.size()), arch) << installed.output;
    files = installed.output.substr(arch.size());
    EXPECT_NE(files.find("/usr/bin/gillespie\n"), std::string::npos) << files;
}

// Each row against its time, 200 ms after the one before, from the earliest
// time the rows agree on: a row is never seen before it is drawn, so that
// is at most how late the first was. The figures are noted for
// docs/benchmarks.md; the bounds are loose, as emulation is not a Pi.
void expect_rows_on_time(const std::vector<clock_type::time_point> &seen, int together)
{
    double origin = 1e18, longest = 0, shortest = 1e9, latest = 0;
    for (int i = 0; i < rows; i++)
        origin = std::min(origin, ms_between(seen[0], seen[i]) - 200.0 * i);
    for (int i = 0; i < rows; i++) {
        double late = ms_between(seen[0], seen[i]) - 200.0 * i - origin;
        latest = std::max(latest, late);
        EXPECT_LT(late, 1000) << "row " << i << " is more than 1 s behind its time";
        if (i > 0) {
            double dt = ms_between(seen[i - 1], seen[i]);
            longest = std::max(longest, dt);
            shortest = std::min(shortest, dt);
        }
    }
    double span = ms_between(seen[0], seen[rows - 1]);
    ::testing::Test::RecordProperty("mean_gap_ms", std::to_string(span / 35));
    ::testing::Test::RecordProperty("gaps_ms",
                                    std::to_string(shortest) + ".." + std::to_string(longest));
    ::testing::Test::RecordProperty("latest_ms", std::to_string(latest));
    ::testing::Test::RecordProperty("rows_together", std::to_string(together));
    EXPECT_NEAR(span / 35, 200, 20) << "mean time between rows";
}

// The installed program under qemu-user, in the root, on a private X
// server of this machine, with the seed fixed: its first paint, its rows'
// cadence, its page and Escape.
void ArmPackage::run_the_page()
{
    const Proof &p = GetParam();
    Xvfb x;
    fs::path start = fs::path(ROOTS) / (std::string(p.suite) + "-" + p.arch + ".start");
    {
        std::ofstream s(start);
        s << "#!/bin/sh\nexec " << quoted(IN_ROOT) << " " << quoted(root.string())
          << " /usr/bin/qemu-" << p.qemu << "-static -L / -E LD_PRELOAD=/tmp/" << shim
          << " /usr/bin/gillespie\n";
    }
    fs::permissions(start, fs::perms::owner_all);
    Program program(start.string(), {"DISPLAY=" + x.name(), "FIXED_TIME=" + std::to_string(seed)});
    clock_type::time_point header;
    ASSERT_TRUE(wait_for_header(x, 60s, {}, &header, 1ms)) << "stderr: " << program.err();
    ::testing::Test::RecordProperty("first_paint_ms",
                                    std::to_string(ms_between(program.started(), header)));
    std::vector<clock_type::time_point> seen;
    int together = 0;
    ASSERT_TRUE(rows_seen(x, seen, 60s, together)) << "stderr: " << program.err();
    expect_rows_on_time(seen, together);
    ASSERT_TRUE(wait_past_the_last_pause(program, seen[rows - 1]));
    expect_page(grab_page(x), seed);
    expect_clean_exit(x, program);
    fs::remove(start);
}

// Removing the package leaves none of its files, and no file of that name
// anywhere but in the package manager's own records and logs.
void ArmPackage::remove_and_expect_nothing_left()
{
    fs::remove(root / "tmp" / deb);
    fs::remove(root / "tmp" / shim);
    ASSERT_TRUE(
        succeeded(in_root(root, "DEBIAN_FRONTEND=noninteractive apt-get remove -y -q gillespie"),
                  "apt-get remove gillespie"));
    // With no configuration files to keep, dpkg forgets it altogether.
    Result state = in_root(root, "dpkg-query -W -f='${db:Status-Abbrev}' gillespie");
    EXPECT_NE(state.output.find("no packages found matching gillespie"), std::string::npos)
        << state.output;
    std::istringstream list(files);
    std::string f;
    while (std::getline(list, f)) {
        if (!f.empty() && f != "/." && !fs::is_directory(root / f.substr(1))) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / f.substr(1)))) << f << " is left";
        }
    }
    Result left =
        in_root(root, "find / -xdev \\( -path /proc -o -path /var/lib/dpkg -o -path /var/log -o "
                      "-path /var/cache/apt \\) -prune -o -iname '*gillespie*' -print");
    ASSERT_TRUE(succeeded(left, "find"));
    EXPECT_EQ(left.output, "") << "left after removing the package";
}

TEST_P(ArmPackage, InstallsRunsUnderQemuAndGoesAway)
{
    const Proof &p = GetParam();
    if (std::string(p.suite) == "trixie" && std::string(p.arch) == "armhf")
        expect_the_older_armhf_package_refused();
    ASSERT_NO_FATAL_FAILURE(install());
    ASSERT_NO_FATAL_FAILURE(run_the_page());
    remove_and_expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Roots, ArmPackage, ::testing::ValuesIn(proofs()),
                         [](const auto &info) { return info.param.suite + "_" + info.param.arch; });

// The process inside `root` whose command line holds `word`, such as a
// program that qemu-user runs there; 0 while there is none.
pid_t process_in(const fs::path &root, const std::string &word)
{
    std::error_code ec;
    fs::path want = fs::canonical(root, ec);
    for (auto &e : fs::directory_iterator("/proc", ec)) {
        std::string n = e.path().filename();
        if (n.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        if (fs::read_symlink(e.path() / "root", gone) != want)
            continue;
        std::string cmdline = read_file((e.path() / "cmdline").string());
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(word) != std::string::npos)
            return std::stoi(n);
    }
    return 0;
}

// Raspberry Pi OS's desktop is a Wayland compositor, labwc since late 2024
// (Wayfire before it), which runs X11 programs through Xwayland. Debian
// 13's labwc, headless (wlroots' headless backend drawn by pixman, as
// there is no graphics device here) with its output at 1024x768, runs the
// arm64 package's program under qemu-user as its session, in a new root;
// its Xwayland is reached from here as any X server on this machine.
TEST(PiDesktop, LabwcShowsThePageThroughXwaylandAndEscapeEndsIt)
{
    fs::path root = fs::path(ROOTS) / "desk-trixie-arm64";
    auto remove_root = [&] {
        if (fs::exists(root))
            run({"rm", "-rf", "--one-file-system", root});
    };
    remove_root();
    fs::create_directories(root);
    std::string tarball = std::string(ARM_DIR) + "/desk-trixie-arm64.tar";
    ASSERT_TRUE(succeeded(run({"tar", "-x", "-C", root, "-f", tarball}), "unpacking " + tarball));
    Proof p{"trixie", "arm64", "bookworm", "aarch64"};
    fs::copy_file(deb_of(p), root / "tmp/gillespie.deb");
    fs::copy_file(std::string(ARM_DIR) + "/bookworm-arm64/fixed_time.so",
                  root / "tmp/fixed_time.so");
    fs::permissions(root / "tmp/gillespie.deb", fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(succeeded(in_root(root, std::string(apt_install) + "./gillespie.deb"),
                          "apt-get install ./gillespie.deb"));
    // The session: the output set to the page's size, then the program;
    // its display, its exit status and what it printed are left in /tmp.
    {
        std::ofstream s(root / "tmp/session.sh");
        s << "#!/bin/sh\n"
             "wlr-randr --output HEADLESS-1 --custom-mode 1024x768 >/tmp/randr.log 2>&1 || exit\n"
             "echo \"$DISPLAY\" >/tmp/display\n"
             "FIXED_TIME="
          << seed
          << " qemu-aarch64-static -L / -E LD_PRELOAD=/tmp/fixed_time.so /usr/bin/gillespie "
             ">/tmp/program.log 2>&1\n"
             "echo $? >/tmp/status\n";
    }
    fs::permissions(root / "tmp/session.sh", fs::perms::owner_all);
    fs::create_directories(root / "tmp/run");
    fs::permissions(root / "tmp/run", fs::perms::owner_all);
    fs::path start = fs::path(ROOTS) / "desk-trixie-arm64.start";
    {
        std::ofstream s(start);
        s << "#!/bin/sh\nexec " << quoted(IN_ROOT) << " " << quoted(root.string())
          << " env XDG_RUNTIME_DIR=/tmp/run WLR_BACKENDS=headless WLR_RENDERER=pixman "
             "WLR_LIBINPUT_NO_DEVICES=1 labwc -S /tmp/session.sh\n";
    }
    fs::permissions(start, fs::perms::owner_all);
    {
        Program labwc(start.string(), {});
        std::string name;
        ASSERT_TRUE(wait_until("labwc to start its session", 60s, [&] {
            name = read_file((root / "tmp/display").string());
            return !name.empty() || !labwc.running();
        }));
        ASSERT_FALSE(name.empty())
            << "labwc ended: " << labwc.err() << read_file((root / "tmp/randr.log").string());
        name.erase(name.find_last_not_of('\n') + 1);
        std::optional<XDisplay> d;
        ASSERT_TRUE(wait_until("Xwayland at " + name, 20s, [&] {
            try {
                d.emplace(name);
                return true;
            } catch (const std::runtime_error &) {
                return false;
            }
        }));
        // The page as the window the library draws in holds it, once the
        // last row is there and two read-backs in a row agree.
        Frame page;
        auto page_origin = [&]() -> std::optional<Origin> {
            unsigned long w = innermost_window(*d, layout::width, layout::height);
            if (!w)
                return std::nullopt;
            return Origin{0, 0, w};
        };
        EXPECT_TRUE(wait_for_settled_page(*d, page, 60s, page_origin))
            << "stderr: " << read_file((root / "tmp/program.log").string());
        expect_page(page, seed);
        // Escape counts once the last row's pause is over: the program,
        // which labwc's session started in the root, is watched for that.
        pid_t program = 0;
        ASSERT_TRUE(wait_until("the program's process in the root", 5s,
                               [&] { return (program = process_in(root, "/usr/bin/gillespie")); }));
        ASSERT_TRUE(wait_past_the_last_pause(program, clock_type::now()));
        // The program ends on the press, its session and labwc with it,
        // and Xwayland with labwc: it can be gone before the key is let go.
        try {
            press_escape(*d);
        } catch (const std::runtime_error &e) {
            ASSERT_TRUE(d->lost()) << e.what();
        }
        d.reset();
        // labwc ends with its session.
        std::optional<int> st = labwc.wait(20s);
        ASSERT_TRUE(st) << "labwc still running 20 s after Escape";
        EXPECT_EQ(read_file((root / "tmp/status").string()), "0\n") << "the program's exit status";
        EXPECT_EQ(read_file((root / "tmp/program.log").string()), "");
    }
    fs::remove(start);
    remove_root();
}

} // namespace
