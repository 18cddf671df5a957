// The installer for Windows users under Wine, in a prefix of its own for
// each case: installed silently for the current user and for all users,
// into each mode's own folder and into one given with /D=, what it puts there (the files, the
// Start-menu entry, the entry under Apps), the program started from its Start-menu entry showing
// the page, and the silent uninstall taking it all away again.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "page.h"
#include "watch.h"
#include "wine.h"
#include "wine_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

const std::string name = "Gillespie-Algorithmus";
const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;

// The user's folders in a prefix are named after the account, as Windows
// names them after the user.
std::string user()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// One way of installing: the installer's switch, and where Windows keeps
// that mode's programs, Start menu and entry under Apps; or a folder of
// the school's own, given with /D=, the rest as the mode has it.
struct Mode {
    const char *option;
    const char *hive;      // of the entry under Apps
    const char *elsewhere; // the other mode's, which must stay empty
    std::string folder;    // the installation folder, as Windows names it
    std::string menu;      // the Start menu's programs, under drive_c
    bool given = false;    // the folder given with /D=
};

// A folder of the school's own, in a folder that is there before: with a
// space, which /D= takes without quotes.
const std::string given_folder = "C:\\Schule\\Gillespie Algorithmus";

std::vector<Mode> modes()
{
    std::string home = "users/" + user();
    Mode current{"/CURRENTUSER", "HKCU", "HKLM",
                 "C:\\users\\" + user() + "\\AppData\\Local\\Programs\\" + name,
                 home + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"};
    Mode all{"/ALLUSERS", "HKLM", "HKCU", "C:\\Program Files\\" + name,
             "ProgramData/Microsoft/Windows/Start Menu/Programs"};
    Mode current_given = current, all_given = all;
    current_given.folder = all_given.folder = given_folder;
    current_given.given = all_given.given = true;
    return {current, all, current_given, all_given};
}

// How a failure names the case's mode: its switch and its folder.
void PrintTo(const Mode &m, std::ostream *os)
{
    *os << m.option << (m.given ? " /D=" : " into ") << m.folder;
}

std::string mode_name(const ::testing::TestParamInfo<Mode> &info)
{
    return std::string(info.param.option[1] == 'C' ? "CurrentUser" : "AllUsers") +
           (info.param.given ? "GivenFolder" : "");
}

// Every file and folder under the prefix's drive C:, relative to it.
std::set<std::string> files(const std::string &drive)
{
    std::set<std::string> all;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(drive))
        all.insert(fs::relative(e.path(), drive).string() + (e.is_directory() ? "/" : ""));
    return all;
}

// What is in `a` and not in `b`, one a line.
std::string missing_from(const std::set<std::string> &a, const std::set<std::string> &b)
{
    std::string s;
    for (const std::string &f : a)
        if (!b.count(f))
            s += "  " + f + "\n";
    return s;
}

// The name of a Windows path under the prefix's drive C: (C:\a\b -> a/b).
std::string under_drive(const std::string &windows_path)
{
    std::string s = windows_path.substr(3);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// A case's install, from the silent install to the silent uninstall, one
// step a function: every step that another builds on stops the case when
// it fails.
class Installer : public ::testing::TestWithParam<Mode>
{
protected:
    Session s;
    const Mode &mode = GetParam();
    const std::string drive = s.wine.path() + "/drive_c";
    // The installation folder under drive, and the Start-menu entry.
    const std::string folder = drive + "/" + under_drive(mode.folder);
    const std::string link = drive + "/" + mode.menu + "/" + name + ".lnk";
    // The installed program, as Windows names it.
    const std::string exe = mode.folder + "\\gillespie.exe";
    // The uninstaller with this mode's switch, as the entry under Apps names it.
    const std::string uninstaller = "\"" + mode.folder + "\\uninstall.exe\" " +
                                    (mode.option[1] == 'C' ? "/CurrentUser" : "/AllUsers");

    // Runs a Wine command to its end: its wait status (-1: still running
    // after the time-out) and its standard output.
    std::pair<int, std::string> run(const std::vector<std::string> &argv,
                                    std::chrono::milliseconds timeout = 60s)
    {
        std::unique_ptr<Program> p = s.wine.start(argv, s.wine.env(s.x.name()));
        std::optional<int> st = p->wait(timeout);
        return {st ? *st : -1, p->out()};
    }

    // The values of the entry under Apps in `hive`, by name, as
    // "TYPE value"; empty if `reg query` finds no key.
    std::map<std::string, std::string> entry(const std::string &hive)
    {
        auto [st, out] = run({"wine", "reg", "query", hive + "\\" + key});
        std::map<std::string, std::string> values;
        if (st != 0)
            return values;
        std::regex line(R"(^    (\S+)    (REG_\w+)    (.*?)\r?$)");
        std::smatch m;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (std::regex_match(l, m, line))
                values[m[1]] = m[2].str() + " " + m[3].str();
        return values;
    }

    // /D= comes last, its folder as typed: Wine joins the arguments with
    // spaces and quotes the ones that hold one, so the folder is handed
    // over a word an argument.
    void install()
    {
        std::vector<std::string> argv{"wine", SETUP, "/S", mode.option};
        if (mode.given) {
            std::istringstream words("/D=" + mode.folder);
            for (std::string w; words >> w;)
                argv.push_back(w);
        }
        auto [installed, out] = run(argv);
        ASSERT_EQ(installed, 0) << "the silent install's wait status";
    }

    // The files: the program as built, the licence, the uninstaller.
    void expect_the_files(const std::string &program)
    {
        ASSERT_TRUE(fs::is_directory(folder)) << "no folder " << mode.folder;
        std::set<std::string> in_folder;
        for (const fs::directory_entry &e : fs::directory_iterator(folder))
            in_folder.insert(e.path().filename());
        EXPECT_EQ(in_folder,
                  (std::set<std::string>{"LICENSE.txt", "gillespie.exe", "uninstall.exe"}));
        EXPECT_TRUE(read_file(folder + "/gillespie.exe") == program)
            << "the installed gillespie.exe is not the one built";
        EXPECT_EQ(read_file(folder + "/LICENSE.txt"), with_crlf(read_file(LICENSE)));
    }

    // The Start-menu entry and the entry under Apps, in this mode's place
    // alone.
    void expect_the_entries()
    {
        EXPECT_TRUE(fs::is_regular_file(link)) << link;
        std::map<std::string, std::string> values = entry(mode.hive);
        ASSERT_TRUE(values.count("EstimatedSize")) << "no entry under Apps in " << mode.hive;
        // The size in KiB of what was installed, rounded either way.
        unsigned long bytes = 0;
        for (const char *f : {"gillespie.exe", "LICENSE.txt", "uninstall.exe"})
            bytes += fs::file_size(folder + "/" + f);
        unsigned long kib = std::stoul(values["EstimatedSize"].substr(10), nullptr, 16);
        EXPECT_TRUE(kib == bytes / 1024 || kib == (bytes + 1023) / 1024)
            << values["EstimatedSize"] << " for " << bytes << " bytes";
        values.erase("EstimatedSize");
        EXPECT_EQ(values, (std::map<std::string, std::string>{
                              {"DisplayName", "REG_SZ " + name},
                              {"DisplayVersion", std::string("REG_SZ ") + VERSION},
                              {"Publisher", "REG_SZ The Gillespie demonstration developers"},
                              {"DisplayIcon", "REG_SZ " + exe + ",0"},
                              {"InstallLocation", "REG_SZ " + mode.folder},
                              {"UninstallString", "REG_SZ " + uninstaller},
                              {"QuietUninstallString", "REG_SZ " + uninstaller + " /S"},
                              {"NoModify", "REG_DWORD 0x1"},
                              {"NoRepair", "REG_DWORD 0x1"},
                          }));
        EXPECT_TRUE(entry(mode.elsewhere).empty()) << "an entry under Apps in " << mode.elsewhere;
    }

    // The Start-menu entry's target is the installed program (the path
    // the shortcut keeps, as Windows writes it), which shows the page when
    // started. (Under Wine 10 the window of a program that Wine's start
    // opened from the shortcut stayed blank, so the program is started by
    // the path the shortcut names.)
    void expect_the_start_menu_entry_to_show_the_page()
    {
        EXPECT_NE(read_file(link).find(exe), std::string::npos)
            << "the Start-menu entry does not name " << exe;
        s.expect_the_installed_program_to_show_the_page(exe);
    }

    // The silent uninstall as Windows runs it, from QuietUninstallString.
    // The uninstaller runs a copy of itself from the temporary folder and
    // returns at once; the prefix's last process ending is its end.
    void uninstall()
    {
        auto [uninstalled, u_out] =
            run({"wine", mode.folder + "\\uninstall.exe",
                 mode.option[1] == 'C' ? "/CurrentUser" : "/AllUsers", "/S"});
        ASSERT_EQ(uninstalled, 0) << "the silent uninstall's wait status";
        s.wine.let_the_session_end();
        auto [done, w_out] = run({"wineserver", "-w"});
        ASSERT_EQ(done, 0) << "waiting for the prefix's processes to end; still running:\n"
                           << commands(s.wine.processes());
    }

    // The folder, the Start-menu entry and the entry under Apps are gone.
    // Nothing else is left under C: but the uninstaller's empty working
    // folder in the user's temporary folder (a Windows restart removes it);
    // and nothing that was there has gone.
    void expect_no_trace(const std::set<std::string> &before)
    {
        EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_FALSE(fs::exists(link)) << link;
        EXPECT_TRUE(entry(mode.hive).empty()) << "the entry under Apps is still in " << mode.hive;
        std::set<std::string> after = files(drive);
        const std::regex working("users/" + user() +
                                 "/(AppData/Local/)?Temp/~nsu[0-9A-Za-z]*\\.tmp/");
        std::set<std::string> left;
        for (const std::string &f : after)
            if (!before.count(f) && !std::regex_match(f, working))
                left.insert(f);
        EXPECT_TRUE(left.empty()) << "left behind under C:\n" << missing_from(left, before);
        EXPECT_EQ(missing_from(before, after), "") << "gone from C:";
    }
};

TEST_P(Installer, InstallsShowsThePageAndUninstallsWithoutATrace)
{
    const std::string program = read_file(WINDOWS_PROGRAM);
    ASSERT_FALSE(program.empty()) << WINDOWS_PROGRAM;
    // The school's folder is there before, and stays.
    if (mode.given)
        fs::create_directories(fs::path(folder).parent_path());
    const std::set<std::string> before = files(drive);
    ASSERT_NO_FATAL_FAILURE(install());
    ASSERT_NO_FATAL_FAILURE(expect_the_files(program));
    ASSERT_NO_FATAL_FAILURE(expect_the_entries());
    ASSERT_NO_FATAL_FAILURE(expect_the_start_menu_entry_to_show_the_page());
    ASSERT_NO_FATAL_FAILURE(uninstall());
    expect_no_trace(before);
}

INSTANTIATE_TEST_SUITE_P(Modes, Installer, ::testing::ValuesIn(modes()), mode_name);

// A window of the title `want` shows; fails naming what it waited for, and
// whether the window came with a space after its title.
::testing::AssertionResult window_titled(const Session &s, const std::string &want)
{
    ::testing::AssertionResult shown = wait_until("a window titled \"" + want + "\"", 30s, [&] {
        for (const WindowInfo &w : find_windows(s.x, want))
            if (w.viewable)
                return true;
        return false;
    });
    if (!shown && !find_windows(s.x, want + " ").empty())
        shown << "; there is one titled \"" << want << " \", with a space at the end";
    return shown;
}

// The installer's and the uninstaller's windows, as a user who starts them
// sees them: titled with what they do and the program's name.
TEST(InstallerWindows, AreTitledWithWhatTheyDoAndTheProgramsName)
{
    Session s;
    s.start(SETUP);
    EXPECT_TRUE(window_titled(s, "Installation von " + name));
    s.wine.end();
    const Mode mode = modes()[0];
    ASSERT_EQ(s.wine.run({"wine", SETUP, "/S", mode.option}, s.x.name(), 60s), 0)
        << "the silent install's wait status";
    std::unique_ptr<Program> uninstaller =
        s.wine.start_exe(s.x.name(), mode.folder + "\\uninstall.exe", {"/CurrentUser"});
    EXPECT_TRUE(window_titled(s, "Deinstallation von " + name));
}

// Under Wine every user is an administrator; what a user without those
// rights gets is Windows' to decide, from the installer's manifest: the
// highest rights the user has, so no prompt and a per-user install for a
// user without them.
TEST(InstallerManifest, AsksForTheHighestRightsTheUserHasNotForAdministrator)
{
    std::string setup = read_file(SETUP);
    ASSERT_FALSE(setup.empty()) << SETUP;
    const std::string level = "requestedExecutionLevel level=\"";
    size_t at = setup.find(level);
    ASSERT_NE(at, std::string::npos) << "no requestedExecutionLevel in the installer's manifest";
    at += level.size();
    EXPECT_EQ(setup.substr(at, setup.find('"', at) - at), "highestAvailable");
}

} // namespace
