// A Wine prefix per test, copied from a template made once, and the Wine
// commands run in it.
#include "wine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

// What Wine would otherwise do in any prefix: make menu entries and
// desktop files in the user's home, and offer to download its .NET and
// its browser.
constexpr char overrides[] = "WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d";

std::vector<std::string> base_env(const std::string &prefix, const std::string &home,
                                  const std::string &display)
{
    // WINE_TRACE, where set, names Wine's debug channels for a case that is
    // being looked into (WINEDEBUG's syntax, such as err+all,+win).
    const char *trace = std::getenv("WINE_TRACE");
    std::string debug = std::string("WINEDEBUG=") + (trace ? trace : "-all");
    std::vector<std::string> env = {
        "WINEPREFIX=" + prefix, debug,         overrides, "HOME=" + home,
        "PATH=/usr/bin:/bin",   "LANG=C.UTF-8"};
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    return env;
}

// A shell script at `path` that runs argv in its own process: the harness
// starts programs without arguments.
void write_launcher(const std::string &path, const std::vector<std::string> &argv)
{
    std::ofstream f(path);
    f << "#!/bin/sh\nexec";
    for (const std::string &a : argv)
        f << ' ' << quoted(a);
    f << '\n';
    f.close();
    if (!f || chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Runs argv with env to its end, through a launcher of its own in `dir`;
// throws if it does not end within `timeout` or ends with another status
// than 0. Its standard output.
std::string must_run(const std::string &dir, const std::vector<std::string> &argv,
                     const std::vector<std::string> &env, std::chrono::milliseconds timeout)
{
    std::string launcher = dir + "/run-XXXXXX";
    int fd = mkstemp(launcher.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp " + launcher);
    close(fd);
    write_launcher(launcher, argv);
    std::optional<int> st;
    std::string out, err;
    {
        Program p(launcher, env);
        st = p.wait(timeout);
        out = p.out();
        err = p.err();
    }
    fs::remove(launcher);
    std::string what = argv[0] + (argv.size() > 1 ? " " + argv[1] : "");
    if (!st)
        throw std::runtime_error(what + " still runs after " + std::to_string(timeout.count()) +
                                 " ms");
    if (*st != 0)
        throw std::runtime_error(what + " failed, wait status " + std::to_string(*st) + ": " + err);
    return out;
}

// The installed Wine, as `wine --version` names it.
std::string wine_version(const std::string &root)
{
    return must_run(root, {"wine", "--version"}, base_env(root + "/no-prefix", root + "/home", ""),
                    30s);
}

// Where the wineserver of `prefix` keeps its socket: a folder named after
// the prefix's device and inode, under /tmp/.wine-UID, or, in Debian's
// Wine, under the folder that the prefix's file "wineserver" names.
std::string server_dir(const std::string &prefix)
{
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0)
        throw std::runtime_error("stat " + prefix);
    char name[64];
    std::snprintf(name, sizeof name, "/server-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    std::string debian = read_file(prefix + "/wineserver");
    return (debian.empty() ? "/tmp/.wine-" + std::to_string(getuid()) : "/tmp/" + debian) + name;
}

// Holds an exclusive lock on a file while it lives.
struct FileLock {
    int fd;
    explicit FileLock(const std::string &path) : fd(open(path.c_str(), O_RDWR | O_CREAT, 0644))
    {
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    ~FileLock()
    {
        close(fd);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
};

// Makes root/template with `version` unless it is there already, made by
// that version. Tests started side by side wait for the first to make it.
void make_template(const std::string &root, const std::string &version)
{
    FileLock lock(root + "/template.lock");
    std::string done = root + "/template/made-by";
    if (read_file(done) == version)
        return;
    std::string fresh = root + "/template.new";
    fs::remove_all(fresh);
    fs::remove_all(root + "/template");
    std::vector<std::string> env = base_env(fresh, root + "/home", "");
    must_run(root, {"wineboot", "--init"}, env, 120s);
    // Once its last process has gone, the server has written the registry.
    must_run(root, {"wineserver", "-w"}, env, 60s);
    fs::remove_all(server_dir(fresh));
    // Wine links the user's own folders into the prefix; here they are
    // the prefix's own.
    for (const fs::directory_entry &user : fs::directory_iterator(fresh + "/drive_c/users"))
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(user.path()))
            if (e.is_symlink()) {
                fs::remove(e.path());
                fs::create_directory(e.path());
            }
    std::ofstream(fresh + "/made-by") << version;
    fs::rename(fresh, root + "/template");
}

// The template's files hard-linked into `to`, but for the files at its
// top (the registry and its state), which are copied.
void copy_template(const std::string &from, const std::string &to)
{
    for (const fs::directory_entry &e : fs::directory_iterator(from)) {
        fs::path dest = fs::path(to) / e.path().filename();
        if (e.is_directory() && !e.is_symlink())
            fs::copy(e.path(), dest,
                     fs::copy_options::recursive | fs::copy_options::create_hard_links |
                         fs::copy_options::copy_symlinks);
        else
            fs::copy(e.path(), dest, fs::copy_options::copy_symlinks);
    }
}

// A file of /proc with its NULs and its last newline as spaces.
std::string proc_text(const std::string &path)
{
    std::string s = read_file(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    for (char &c : s)
        if (c == '\0' || c == '\n')
            c = ' ';
    return s;
}

// The fields of a process's or thread's stat after its name: the state
// is the first (stat's third), the start time in clock ticks after the
// boot the 20th (stat's 22nd).
std::vector<std::string> stat_fields(const std::string &dir)
{
    std::string stat = read_file(dir + "/stat");
    std::vector<std::string> fields;
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return fields;
    std::istringstream in(stat.substr(close + 1));
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

std::string state_of(const std::string &dir)
{
    std::vector<std::string> f = stat_fields(dir);
    return f.empty() ? "?" : f[0];
}

// When it started, in seconds after the boot; 0 if unknown.
double started_at(const std::string &dir)
{
    std::vector<std::string> f = stat_fields(dir);
    return f.size() > 19 ? std::stod(f[19]) / sysconf(_SC_CLK_TCK) : 0;
}

} // namespace

WinePrefix::WinePrefix(const std::string &root) : root_(root)
{
    fs::create_directories(root + "/home");
    make_template(root, wine_version(root));
    std::string pattern = root + "/prefix-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
    home_ = root + "/home";
    copy_template(root + "/template", path_);
    server_dir_ = server_dir(path_);
    // The prefix's server is started here, in the foreground, rather than
    // by the first Wine process, which starts it as a daemon in a session
    // of its own (setsid). With the kernel's autogroups each session is
    // scheduled as a group of its own, and on a busy machine a freshly
    // made group of one mostly sleeping process gets hardly any time: a
    // server that had run for 0.16 s had waited 25 s for a core, and no
    // Windows program started within 30 s. Started here it is scheduled
    // with the test that waits for it. It ends as it would have (when the
    // prefix's last process has ended); a later Wine command then starts
    // the next one as Wine does.
    server_ = start({"wineserver", "--foreground", "--persistent=0"}, env(""));
    auto deadline = clock_type::now() + 60s;
    while (!fs::exists(server_dir_ + "/socket")) {
        if (!server_->running() || clock_type::now() > deadline)
            throw std::runtime_error("the wineserver of " + path_ +
                                     " did not start: " + server_->err());
        std::this_thread::sleep_for(5ms);
    }
}

WinePrefix::~WinePrefix()
{
    try {
        end();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ending the Wine prefix %s: %s\n", path_.c_str(), e.what());
    }
    if (keeper_input_ >= 0)
        close(keeper_input_);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::remove_all(server_dir_, ec);
}

std::vector<std::string> WinePrefix::env(const std::string &display) const
{
    return base_env(path_, home_, display);
}

std::unique_ptr<Program> WinePrefix::start(const std::vector<std::string> &argv,
                                           const std::vector<std::string> &env) const
{
    std::string launcher = path_ + "/launch-" + std::to_string(++launches_) + ".sh";
    write_launcher(launcher, argv);
    return std::make_unique<Program>(launcher, env);
}

std::unique_ptr<Program> WinePrefix::start_exe(const std::string &display, const std::string &exe,
                                               const std::vector<std::string> &args) const
{
    std::vector<std::string> argv = {"wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, env(display));
}

std::optional<int> WinePrefix::run(const std::vector<std::string> &argv, const std::string &display,
                                   std::chrono::milliseconds timeout) const
{
    std::unique_ptr<Program> p = start(argv, env(display));
    return p->wait(timeout);
}

void WinePrefix::start_session(const std::string &display)
{
    if (keeper_)
        return;
    std::string input = path_ + "/session-input";
    if (mkfifo(input.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + input);
    // Opened for writing too, so that it opens at once and the command
    // processor, reading it, waits for ever.
    keeper_input_ = open(input.c_str(), O_RDWR | O_CLOEXEC);
    if (keeper_input_ < 0)
        throw std::runtime_error("cannot open " + input);
    keeper_ = start({"sh", "-c", "exec wine cmd.exe /q /k <" + ::quoted(input)}, env(display));
    // A program that asks for the desktop's window has the desktop
    // process start, and waits for it to be ready.
    desktop_ = start({"wine", "rundll32.exe", "user32.dll,GetDesktopWindow"}, env(display));
    std::optional<int> st = desktop_->wait(60s);
    if (!st || !WIFEXITED(*st))
        throw std::runtime_error("rundll32 did not end within 60 s, or was ended by a signal");
    auto deadline = clock_type::now() + 30s;
    for (;;) {
        bool desktop = false, services = false;
        for (int pid : processes()) {
            std::string c = proc_text("/proc/" + std::to_string(pid) + "/cmdline");
            desktop = desktop || c.find("explorer.exe /desktop") != std::string::npos;
            services = services || c.find("services.exe") != std::string::npos;
        }
        if (desktop && services)
            return;
        if (clock_type::now() > deadline)
            throw std::runtime_error("the session's desktop process or services did not start");
        std::this_thread::sleep_for(20ms);
    }
}

void WinePrefix::let_the_session_end()
{
    if (keeper_input_ < 0)
        return;
    close(keeper_input_);
    keeper_input_ = -1;
    if (!keeper_->wait(30s))
        throw std::runtime_error("the session's command processor did not end within 30 s");
}

std::string WinePrefix::session_err() const
{
    return (keeper_ ? keeper_->err() : "") + (desktop_ ? desktop_->err() : "");
}

std::optional<int> WinePrefix::end_session(const std::string &display,
                                           std::chrono::milliseconds timeout) const
{
    return run({"wineboot", "--end-session"}, display, timeout);
}

std::vector<int> WinePrefix::processes() const
{
    std::vector<int> found;
    std::string mine = "WINEPREFIX=" + path_;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string pid = it->path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string env = read_file("/proc/" + pid + "/environ");
        for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
            if (env.compare(at, mine.size() + 1, mine + '\0') == 0 ||
                (env.compare(at, mine.size(), mine) == 0 && at + mine.size() == env.size())) {
                found.push_back(std::stoi(pid));
                break;
            }
            if (env.find('\0', at) == std::string::npos)
                break;
        }
    }
    return found;
}

std::string WinePrefix::report(const std::string &display) const
{
    std::ostringstream r;
    std::vector<int> pids = processes();
    // Their start times from the first's, so that a start-up that waited
    // shows where.
    double first = 0;
    for (int pid : pids) {
        double at = started_at("/proc/" + std::to_string(pid));
        if (at > 0 && (first == 0 || at < first))
            first = at;
    }
    double now = 0;
    if (std::ifstream uptime("/proc/uptime"); uptime >> now)
        r << "now " << now - first << " s after the first process of the prefix started\n";
    r << "the processes of the prefix " << path_
      << " (started after the first; thread: name, state, wchan, its times):\n";
    for (int pid : pids) {
        std::string dir = "/proc/" + std::to_string(pid);
        char at[32];
        std::snprintf(at, sizeof at, "+%.2f s", started_at(dir) - first);
        r << pid << ": " << proc_text(dir + "/cmdline") << ", " << at << "\n";
        std::error_code ec;
        for (const fs::directory_entry &t : fs::directory_iterator(dir + "/task", ec)) {
            std::string task = t.path().string();
            // schedstat: the time it ran and the time it waited for a
            // core, in ns.
            double ran = 0, queued = 0;
            std::istringstream(read_file(task + "/schedstat")) >> ran >> queued;
            char times[64];
            std::snprintf(times, sizeof times, ", ran %.2f s, waited for a core %.2f s", ran / 1e9,
                          queued / 1e9);
            r << "    " << t.path().filename().string() << ": " << proc_text(task + "/comm") << ", "
              << state_of(task) << ", " << proc_text(task + "/wchan") << times << "\n";
        }
    }
    // gdb's and winedbg's backtraces take seconds each: within 40 s or so in all,
    // so that the report ends well before the case's own time-out.
    auto budget = clock_type::now() + 40s;
    for (int pid : pids) {
        if (clock_type::now() > budget) {
            r << "(no more of gdb's backtraces: the report's time is up)\n";
            break;
        }
        r << "gdb's backtraces of " << pid << " ("
          << proc_text("/proc/" + std::to_string(pid) + "/comm") << "):\n";
        // Its threads and their frames alone, without gdb's chatter.
        r << output_of("gdb -nx -batch -p " + std::to_string(pid) +
                           " -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)'",
                       30);
    }
    std::string env_line = "env -i";
    for (const std::string &e : env(display))
        env_line += " " + quoted(e);
    r << "winedbg's backtraces of every Windows thread:\n";
    long left =
        std::chrono::duration_cast<std::chrono::seconds>(budget - clock_type::now()).count();
    r << output_of(env_line + " winedbg --command 'bt all' </dev/null", left < 15 ? 15 : left);
    return r.str();
}

void WinePrefix::end() const
{
    // wineserver -k ends the prefix's processes and its server; a server
    // that is not running is not started for that.
    if (processes().empty()) {
        server_.reset();
        return;
    }
    run({"wineserver", "-k"}, "", 30s);
    auto deadline = clock_type::now() + 30s;
    while (!processes().empty()) {
        if (clock_type::now() > deadline)
            throw std::runtime_error("processes of the prefix still run 30 s after wineserver -k");
        std::this_thread::sleep_for(20ms);
    }
    server_.reset();
}
