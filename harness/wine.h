// Wine for the tests: Windows programs run on a private X server, each test
// in a Wine prefix of its own inside the build folder (never the user's
// ~/.wine), so that tests run side by side share no wineserver.
//
//   WinePrefix wine(WINE_ROOT);                 // a fresh prefix for this test
//   Xvfb x;
//   auto run = wine.start_exe(x.name(), "gillespie.exe");
//   ... run->wait(3s) ...                       // the program's exit code
//   wine.end_session(x.name(), 10s);            // wineboot --end-session
//
// A prefix is a copy of one template made once under `root` (wineboot
// --init, some 15 s), remade when the installed Wine is another version.
// The copy hard-links the template's files but for the registry, which
// wineserver rewrites by writing a new file, so it takes a few hundredths
// of a second. The template's folders that Wine links to the user's home
// (Desktop, Documents, ...) are made plain folders inside the prefix.
// Every Wine process of a prefix is ended, and the copy removed, when the
// WinePrefix goes.
#ifndef WINE_H
#define WINE_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program.h"

class WinePrefix
{
public:
    // A new prefix under `root` (made if missing), a copy of the template
    // there. Throws if the template cannot be made.
    explicit WinePrefix(const std::string &root);
    // Ends every process of the prefix (wineserver -k) and removes it.
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    const std::string &path() const
    {
        return path_;
    }

    // The whole environment of a Wine process of this prefix on the X
    // display `display` (empty: none): WINEPREFIX, DISPLAY, WINEDEBUG=-all
    // (Wine writes nothing of its own to standard error; the test's
    // WINE_TRACE, where set, takes its place), no menu entries
    // made in any home, no offer to install Wine's .NET or browser, and
    // HOME and the locale fixed.
    std::vector<std::string> env(const std::string &display) const;

    // Starts `argv` (a command found on PATH, such as wine or wineboot)
    // with `env`. The process is that command's: for `wine program.exe`
    // the Windows program's own, its wait status the program's exit code.
    std::unique_ptr<Program> start(const std::vector<std::string> &argv,
                                   const std::vector<std::string> &env) const;
    // `wine exe args...` on `display`, with env(display).
    std::unique_ptr<Program> start_exe(const std::string &display, const std::string &exe,
                                       const std::vector<std::string> &args = {}) const;

    // Runs `argv` on `display` to its end: its wait status, or nothing if
    // it still runs after `timeout` (it is then killed).
    std::optional<int> run(const std::vector<std::string> &argv, const std::string &display,
                           std::chrono::milliseconds timeout) const;

    // Starts the Windows session on `display` before any program, as a
    // user's desktop has it: Wine's own processes of the session (wineboot's
    // services.exe, winedevice.exe and the rest, and the desktop process,
    // explorer.exe /desktop), which the first program of a session would
    // otherwise start, sharing that program's standard error with them.
    // A Windows command processor that waits on a pipe keeps the session
    // up until the prefix ends. Once a prefix: a second call does nothing.
    // Throws if the desktop process does not start.
    void start_session(const std::string &display);
    // What those processes of the session wrote on their standard error.
    std::string session_err() const;
    // Lets that session end with the prefix's last program, as before it
    // was started: its command processor ends. For a test that waits for
    // the prefix's processes to end.
    void let_the_session_end();

    // Ends the Windows session of the prefix, as a log-off does: wineboot
    // --end-session asks every window whether the session may end
    // (WM_QUERYENDSESSION) and tells it that it ends (WM_ENDSESSION), then
    // ends the processes that are left. Its wait status, or nothing.
    std::optional<int> end_session(const std::string &display,
                                   std::chrono::milliseconds timeout) const;

    // The processes of this prefix, its wineserver among them: those whose
    // environment names it as WINEPREFIX.
    std::vector<int> processes() const;

    // What every process of the prefix is doing, for a test that gave up
    // waiting: for each its command, and for each of its threads the name,
    // the state and where in the kernel it sleeps (wchan); then gdb's
    // backtrace of each process's Unix side and winedbg's of every Windows
    // thread (each bounded in time: winedbg itself waits for the prefix's
    // start-up). `display` is the X display of the prefix's programs.
    std::string report(const std::string &display) const;

    // Ends every process of the prefix and its wineserver, and waits for
    // that; the destructor does this too.
    void end() const;

private:
    std::string root_;
    std::string path_;
    std::string server_dir_; // where its wineserver keeps its socket
    std::string home_;
    mutable int launches_ = 0;
    // The prefix's first wineserver, started in the foreground as this
    // process's child (see the constructor).
    mutable std::unique_ptr<Program> server_;
    // start_session's command processor, the writing end of its pipe, and
    // the program that had the desktop process start.
    std::unique_ptr<Program> keeper_;
    int keeper_input_ = -1;
    std::unique_ptr<Program> desktop_;
};

#endif
