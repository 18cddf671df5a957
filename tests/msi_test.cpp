// The Windows Installer package under Wine, as a school rolls it out: run
// silently with msiexec in a Windows session of its own for each case, what
// it puts there (the files, the Start-menu entry, the entry under Apps),
// the program started from its Start-menu entry showing the page, a later
// version replacing an earlier one, and the silent uninstall leaving
// nothing of it behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "child.h"
#include "program.h"
#include "wine.h"
#include "wine_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

const std::string name = "Gillespie-Algorithmus";
const std::string uninstall = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string folder = "C:\\Program Files\\" + name;
// The Start menu of all users, as Windows Installer resolves the
// package's ProgramMenuFolder when it installs for all users.
const std::string common_menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";

// A file here as Wine names it (Z: is the root).
std::string windows_path(const std::string &path)
{
    std::string s = "Z:" + path;
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// One entry under Apps: its key's last part (the product code, for an
// installer package) and its values by name, as "TYPE value".
struct Entry {
    std::string code;
    std::map<std::string, std::string> values;
};

// A registry key as a .reg file of the prefix keeps it: its name, and
// whether it holds values.
using Keys = std::map<std::string, bool>;

// Every file and folder under a folder, relative to it.
std::set<std::string> files(const std::string &top)
{
    std::set<std::string> all;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(top))
        all.insert(fs::relative(e.path(), top).string() + (e.is_directory() ? "/" : ""));
    return all;
}

class Msi : public ::testing::Test
{
protected:
    Session s;
    const std::string drive = s.wine.path() + "/drive_c";
    // msiexec's log of its last run, beside drive C:.
    const std::string log = s.wine.path() + "/msiexec.log";

    // Runs a Wine command to its end: its wait status (-1: still running
    // after the time-out) and its standard output.
    std::pair<int, std::string> run(const std::vector<std::string> &argv,
                                    std::chrono::milliseconds timeout = 60s)
    {
        std::unique_ptr<Program> p = s.wine.start(argv, s.wine.env(s.x.name()));
        std::optional<int> st = p->wait(timeout);
        return {st ? *st : -1, p->out()};
    }

    // msiexec ACTION PACKAGE /qn, as a school's script runs it, with its
    // log: msiexec's exit code.
    int msiexec(const std::string &action, const std::string &package)
    {
        fs::remove(log);
        auto [st, out] =
            run({"wine", "msiexec", action, package, "/qn", "/l*v", windows_path(log)});
        return st;
    }

    // The entries under Apps for all users named as the program.
    std::vector<Entry> entries()
    {
        auto [st, out] = run({"wine", "reg", "query", uninstall, "/s"});
        std::vector<Entry> all;
        const std::regex key(R"(^HKEY_LOCAL_MACHINE\\.*\\Uninstall\\(.+?)\r?$)");
        const std::regex value(R"(^    (\S+)    (REG_\w+)    ?(.*?)\r?$)");
        std::smatch m;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            if (std::regex_match(l, m, key))
                all.push_back({m[1], {}});
            else if (!all.empty() && std::regex_match(l, m, value))
                all.back().values[m[1]] = m[2].str() + " " + m[3].str();
        }
        std::vector<Entry> ours;
        for (const Entry &e : all)
            if (e.values.count("DisplayName") && e.values.at("DisplayName") == "REG_SZ " + name)
                ours.push_back(e);
        return ours;
    }

    // The prefix's registry as its files keep it, once its processes and
    // its server have ended (which writes them). The server ends after its
    // last process, so a process has run in the prefix before.
    Keys keys()
    {
        s.wine.let_the_session_end();
        auto [done, out] = run({"wineserver", "-w"});
        EXPECT_EQ(done, 0) << "waiting for the prefix's server to end";
        Keys all;
        for (const char *hive : {"/system.reg", "/user.reg"}) {
            std::ifstream in(s.wine.path() + hive);
            std::string key;
            for (std::string l; std::getline(in, l);) {
                if (!l.empty() && l[0] == '[') {
                    key = hive + (" " + l.substr(0, l.find(']') + 1));
                    all[key] = false;
                } else if (!key.empty() && !l.empty() && (l[0] == '"' || l[0] == '@'))
                    all[key] = true;
            }
        }
        return all;
    }

    // The value of a property as msiexec's log names it, empty if not.
    std::string property(const std::string &p)
    {
        std::smatch m;
        std::string text = read_file(log);
        if (std::regex_search(text, m, std::regex("Property\\(S\\): " + p + " = ([^\r\n]*)")))
            return m[1];
        return "";
    }

    // The files: the program as built and the licence, what the installer
    // for Windows users installs but its uninstaller.
    void expect_the_files()
    {
        const std::string installed = drive + "/Program Files/" + name;
        ASSERT_TRUE(fs::is_directory(installed)) << "no folder " << folder;
        std::set<std::string> in_folder;
        for (const fs::directory_entry &e : fs::directory_iterator(installed))
            in_folder.insert(e.path().filename());
        EXPECT_EQ(in_folder, (std::set<std::string>{"LICENSE.txt", "gillespie.exe"}));
        EXPECT_TRUE(read_file(installed + "/gillespie.exe") == read_file(WINDOWS_PROGRAM))
            << "the installed gillespie.exe is not the one built";
        EXPECT_EQ(read_file(installed + "/LICENSE.txt"), with_crlf(read_file(LICENSE)));
    }

    // The Start-menu entry, for all users: the package installs for all
    // users (ALLUSERS is 1), and the entry is in the Start-menu folder
    // msiexec resolved for the install, naming the program. Windows
    // Installer resolves it to the common Start menu then; Wine 8 to the
    // user's, which is noted.
    void expect_the_start_menu_entry()
    {
        EXPECT_EQ(property("ALLUSERS"), "1") << "in " << log;
        std::string menu = property("ProgramMenuFolder");
        ASSERT_NE(menu, "") << "msiexec's log names no ProgramMenuFolder: " << log;
        if (menu != common_menu)
            RecordProperty("wine_start_menu", "Wine resolved ProgramMenuFolder for an install for "
                                              "all users to " +
                                                  menu + ", not " + common_menu);
        std::string link = drive + "/" + menu.substr(3);
        for (char &c : link)
            if (c == '\\')
                c = '/';
        link += name + ".lnk";
        ASSERT_TRUE(fs::is_regular_file(link)) << link;
        EXPECT_NE(read_file(link).find(folder + "\\gillespie.exe"), std::string::npos)
            << "the Start-menu entry does not name " << folder << "\\gillespie.exe";
        // Wine links an advertised shortcut (whose target is the feature)
        // to the program too, but Windows makes it an entry of the
        // installer's, without an icon here: the package's own table names
        // the program.
        std::string table = output_of("msiinfo export " + quoted(MSI) + " Shortcut", 30);
        EXPECT_TRUE(std::regex_search(table, std::regex("\nStartMenu\tProgramMenuFolder\t" + name +
                                                        "\t[^\t]*\t\\[#gillespie\\.exe\\]\t")))
            << "the Start-menu entry's target is not the program:\n"
            << table;
    }

    // The one entry under Apps: the program's name, `version`, the
    // publisher, the folder, the size of the installed files in KiB
    // (rounded up), and msiexec's uninstall of this product.
    void expect_the_entry(const std::string &version)
    {
        std::vector<Entry> found = entries();
        ASSERT_EQ(found.size(), 1u) << "entries under Apps named " << name;
        const Entry &e = found[0];
        ASSERT_TRUE(std::regex_match(e.code, std::regex(R"(\{[0-9A-F-]{36}\})"))) << e.code;
        unsigned long bytes = 0;
        for (const char *f : {"gillespie.exe", "LICENSE.txt"})
            bytes += fs::file_size(drive + "/Program Files/" + name + "/" + f);
        char size[24];
        std::snprintf(size, sizeof size, "0x%lx", (bytes + 1023) / 1024);
        std::map<std::string, std::string> want = {
            {"DisplayName", "REG_SZ " + name},
            {"DisplayVersion", "REG_SZ " + version},
            {"Publisher", "REG_SZ The Gillespie demonstration developers"},
            {"InstallLocation", "REG_SZ " + folder + "\\"},
            {"EstimatedSize", std::string("REG_DWORD ") + size},
            {"UninstallString", "REG_EXPAND_SZ MsiExec.exe /X" + e.code},
            {"NoModify", "REG_DWORD 0x1"},
            {"NoRepair", "REG_DWORD 0x1"},
            {"WindowsInstaller", "REG_DWORD 0x1"},
        };
        std::map<std::string, std::string> got;
        for (const auto &[value, _] : want)
            if (e.values.count(value))
                got[value] = e.values.at(value);
        EXPECT_EQ(got, want);
    }

    // Nothing of the program is left: no entry under Apps, none of its
    // files, and of the registry keys the install made only empty ones of
    // Windows Installer's own bookkeeping (a key named by one of the
    // package's codes is the package's); under C: only the installer's
    // cache folder, empty, which every Windows has. Nothing that was there
    // has gone.
    void expect_no_trace(const std::set<std::string> &files_before, const Keys &keys_before)
    {
        EXPECT_TRUE(entries().empty()) << "an entry under Apps is left";
        const std::set<std::string> after = files(drive);
        std::string left, gone;
        for (const std::string &f : after)
            if (!files_before.count(f) && f != "windows/Installer/")
                left += "  " + f + "\n";
        for (const std::string &f : files_before)
            if (!after.count(f))
                gone += "  " + f + "\n";
        EXPECT_EQ(left, "") << "left behind under C:";
        EXPECT_EQ(gone, "") << "gone from C:";
        const std::regex code(R"(.*\\(\{[0-9A-Fa-f-]{36}\}|[0-9A-Fa-f]{32})\])");
        std::string left_keys;
        for (const auto &[key, has_values] : keys())
            if (!keys_before.count(key) && (has_values || std::regex_match(key, code)))
                left_keys += "  " + key + (has_values ? " (with values)" : "") + "\n";
        EXPECT_EQ(left_keys, "") << "left behind in the registry";
    }
};

// Installed and uninstalled silently by the package's file, as a school's
// script or its group policy does; in between the program, started as its
// Start-menu entry starts it, shows the page.
TEST_F(Msi, InstallsForAllUsersShowsThePageAndUninstallsWithoutATrace)
{
    ASSERT_FALSE(read_file(MSI).empty()) << MSI;
    ASSERT_TRUE(entries().empty()) << "an entry under Apps before the install";
    const Keys keys_before = keys();
    const std::set<std::string> files_before = files(drive);
    ASSERT_EQ(msiexec("/i", windows_path(MSI)), 0) << "the silent install's exit code; " << log;
    ASSERT_NO_FATAL_FAILURE(expect_the_files());
    ASSERT_NO_FATAL_FAILURE(expect_the_start_menu_entry());
    ASSERT_NO_FATAL_FAILURE(expect_the_entry(VERSION));
    ASSERT_NO_FATAL_FAILURE(
        s.expect_the_installed_program_to_show_the_page(folder + "\\gillespie.exe"));
    ASSERT_EQ(msiexec("/x", windows_path(MSI)), 0) << "the silent uninstall's exit code; " << log;
    expect_no_trace(files_before, keys_before);
}

// A later version's package, installed over an earlier one, replaces it:
// one entry under Apps, the later version's. The product code the entry
// gives uninstalls it all. (That the earlier one's package then refuses
// to install over it cannot be tried under Wine 8: it removes the earlier
// product after registering the later one, and with it the upgrade code's
// registration, so that it finds no later version.)
TEST_F(Msi, ALaterVersionReplacesAnEarlierOne)
{
    ASSERT_FALSE(read_file(LATER_MSI).empty()) << LATER_MSI;
    ASSERT_TRUE(entries().empty()) << "an entry under Apps before the install";
    const Keys keys_before = keys();
    const std::set<std::string> files_before = files(drive);
    ASSERT_EQ(msiexec("/i", windows_path(MSI)), 0) << "the earlier version's install; " << log;
    ASSERT_NO_FATAL_FAILURE(expect_the_entry(VERSION));
    const std::string earlier = entries()[0].code;
    ASSERT_EQ(msiexec("/i", windows_path(LATER_MSI)), 0) << "the later version's install; " << log;
    ASSERT_NO_FATAL_FAILURE(expect_the_files());
    ASSERT_NO_FATAL_FAILURE(expect_the_start_menu_entry());
    ASSERT_NO_FATAL_FAILURE(expect_the_entry(LATER_VERSION));
    const std::string later = entries()[0].code;
    EXPECT_NE(later, earlier) << "the later version has the earlier one's product code";

    ASSERT_EQ(msiexec("/x", later), 0) << "the uninstall by the product code; " << log;
    expect_no_trace(files_before, keys_before);
}

} // namespace
