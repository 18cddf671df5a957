// The Raspberry Pi's packages as a user there gets them: each installed with
// apt-get in a new Debian root of its release with its architecture added
// (unpacked from tools/arm.sh's pristine tarball), the installed program
// run under qemu-user on a private Xvfb, its page read back pixel by pixel
// for a fixed seed, its rows' cadence, Escape, and the package removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "clock.h"
#include "program.h"
#include "xvfb.h"

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page picture's seed.
constexpr unsigned seed = 1766066400;

struct Proof {
    const char *suite; // the release of the new root
    const char *arch;  // the architecture added to it, the package's
    const char *built; // the release the package was built on
    const char *qemu;  // qemu-user's name for the architecture
};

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
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fd);
    Result r;
    waitpid(pid, &r.status, 0);
    r.output = read_file(path.data());
    unlink(path.data());
    return r;
}

// A command run inside the root, in its /tmp.
Result in_root(const std::string &root, const std::string &command)
{
    return run({IN_ROOT, root, "sh", "-c", "cd /tmp && " + command});
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

::testing::AssertionResult succeeded(const Result &r, const std::string &what)
{
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " failed, " << describe(r.status) << ":\n"
                                         << r.output;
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
    fs::path root;
};

TEST_P(ArmPackage, InstallsRunsUnderQemuAndGoesAway)
{
    const Proof &p = GetParam();
    std::string suite = p.suite, arch = p.arch;

    // Debian 13's armhf library is renamed (liballegro4.4t64) and provides
    // no liballegro4.4: Debian 12's armhf package is not for it.
    if (suite == "trixie" && arch == "armhf") {
        Proof other{"bookworm", "armhf", "bookworm", p.qemu};
        std::string wrong = put(deb_of(other));
        Result r = in_root(root, "apt-get install -s -q --no-install-recommends ./" + wrong);
        EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
            << "Debian 12's armhf package would install on Debian 13:\n"
            << r.output;
        fs::remove(root / "tmp" / wrong);
    }

    std::string deb = put(deb_of(p));
    std::string shim = put(std::string(ARM_DIR) + "/" + p.built + "-" + arch + "/fixed_time.so");
    ASSERT_TRUE(succeeded(
        in_root(root,
                "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./" +
                    deb),
        "apt-get install ./" + deb));
    Result installed =
        in_root(root, "dpkg-query -W -f='${Architecture}' gillespie && dpkg -L gillespie");
    ASSERT_TRUE(succeeded(installed, "dpkg -L gillespie"));
    ASSERT_EQ(installed.output.substr(0, arch.size()), arch) << installed.output;
    std::string files = installed.output.substr(arch.size());
    EXPECT_NE(files.find("/usr/bin/gillespie\n"), std::string::npos) << files;

    // The installed program under qemu-user, in the root, on a private
    // X server of this machine, with the seed fixed.
    {
        Xvfb x;
        fs::path start = fs::path(ROOTS) / (suite + "-" + arch + ".start");
        {
            std::ofstream s(start);
            s << "#!/bin/sh\nexec " << quoted(IN_ROOT) << " " << quoted(root.string())
              << " /usr/bin/qemu-" << p.qemu << "-static -L / -E LD_PRELOAD=/tmp/" << shim
              << " /usr/bin/gillespie\n";
        }
        fs::permissions(start, fs::perms::owner_all);
        Program program(start.string(),
                        {"DISPLAY=" + x.name(), "FIXED_TIME=" + std::to_string(seed)});
        std::vector<clock_type::time_point> seen;
        ASSERT_TRUE(watch_rows(x, seen, 60s)) << "stderr: " << program.err();
        // First paint and cadence, for the report; the bounds are loose, as
        // emulation is not a Pi.
        ::testing::Test::RecordProperty("first_row_ms",
                                        std::to_string(ms_between(program.started(), seen[0])));
        double longest = 0, shortest = 1e9;
        for (int i = 1; i < rows; i++) {
            double dt = ms_between(seen[i - 1], seen[i]);
            longest = std::max(longest, dt);
            shortest = std::min(shortest, dt);
            EXPECT_GT(dt, 100) << "between rows " << i - 1 << " and " << i;
            EXPECT_LT(dt, 500) << "between rows " << i - 1 << " and " << i;
        }
        double span = ms_between(seen[0], seen[rows - 1]);
        ::testing::Test::RecordProperty("mean_gap_ms", std::to_string(span / 35));
        ::testing::Test::RecordProperty("gaps_ms",
                                        std::to_string(shortest) + ".." + std::to_string(longest));
        EXPECT_NEAR(span / 35, 200, 20) << "mean time between rows";
        ASSERT_TRUE(wait_past_the_last_pause(program, seen[rows - 1]));
        expect_page(x.grab(), seed);
        expect_clean_exit(x, program);
        fs::remove(start);
    }

    // Removing the package leaves none of its files, and no file of that
    // name anywhere but in the package manager's own records and logs.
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

INSTANTIATE_TEST_SUITE_P(Roots, ArmPackage,
                         ::testing::Values(Proof{"bookworm", "arm64", "bookworm", "aarch64"},
                                           Proof{"trixie", "arm64", "bookworm", "aarch64"},
                                           Proof{"bookworm", "armhf", "bookworm", "arm"},
                                           Proof{"trixie", "armhf", "trixie", "arm"}),
                         [](const auto &info) {
                             return std::string(info.param.suite) + "_" + info.param.arch;
                         });

} // namespace
