// The program as a child process, and what /proc says about it.
#include "program.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child.h"

// Runs a program with its output in two temporary files and follows it through a pidfd and /proc
// until it is reaped. The constructor prepares the streams and signals, starts the child and opens
// the pidfd; wait() polls that, reaps the child and stores its status in status_. The destructor
// and sleeps() test status_ before they use pid_, and the output files last until the destructor
// unlinks them.
std::vector<std::string> preload_by_name(std::vector<std::string> env)
{
    const std::string preload = "LD_PRELOAD=", search = "LD_LIBRARY_PATH=";
    std::string folder;
    for (std::string &s : env)
        if (s.compare(0, preload.size(), preload) == 0) {
            std::filesystem::path p = s.substr(preload.size());
            // A bare file name has no folder to move, so the entry stays as it is.
            if (!p.has_parent_path())
                continue;
            folder = p.parent_path().string();
            s = preload + p.filename().string();
        }
    if (folder.empty())
        return env;
    // With the preload "/b c/x.so" the folder is "/b c", and an existing search path "/lib"
    // becomes "/b c:/lib", so the preload's folder is searched first.
    for (std::string &s : env)
        if (s.compare(0, search.size(), search) == 0) {
            s = search + folder + ":" + s.substr(search.size());
            return env;
        }
    env.push_back(search + folder);
    return env;
}

Program::Program(const std::string &path, const std::vector<std::string> &given_env,
                 const std::vector<int> &ignored, Stderr to)
{
    const std::vector<std::string> env = preload_by_name(given_env);
    path_ = path;
    char out[] = "/tmp/run-out-XXXXXX", err[] = "/tmp/run-err-XXXXXX";
    int o = mkstemp(out), e = mkstemp(err);
    if (to == Stderr::closed_pipe) {
        int p[2];
        if (pipe(p) != 0)
            throw std::runtime_error("pipe");
        // With no reading end left, the child's writes to standard error raise SIGPIPE or fail
        // with EPIPE; the file behind err() stays empty.
        close(p[0]);
        close(e);
        e = p[1];
    }
    out_ = out;
    err_ = err;
    started_ = clock_type::now();
    // As a user's shell starts it, but for the signals in `ignored`.
    auto as_started = [&] {
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
            ::signal(sig, SIG_DFL);
        for (int sig : ignored)
            ::signal(sig, SIG_IGN);
        // A blocked signal mask survives fork and exec, so without this the program would inherit
        // the harness's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    };
    pid_ = start_child({path}, &env, {-1, o, e}, as_started);
    close(o);
    close(e);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0)
        throw std::runtime_error("pidfd_open");
}

Program::~Program()
{
    // A reaped pid may already belong to another process, so it is signalled only while no status
    // is stored.
    if (!status_)
        end_child(pid_, SIGKILL);
    close(pidfd_);
    unlink(out_.c_str());
    unlink(err_.c_str());
}

void Program::signal(int sig) const
{
    kill(pid_, sig);
}

bool Program::has_socket() const
{
    namespace fs = std::filesystem;
    std::error_code ec, gone; // a descriptor may close while it is looked at
    std::string proc = "/proc/" + std::to_string(pid_);
    // Until the exec, the child is a copy of this process.
    if (fs::read_symlink(proc + "/exe", ec) != fs::canonical(path_, gone))
        return false;
    // Failed links report into `gone`, so a descriptor that vanishes is passed over and only an
    // error in `ec` ends the loop.
    fs::directory_iterator it(proc + "/fd", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (fs::read_symlink(it->path(), gone).string().rfind("socket:", 0) == 0)
            return true;
    return false;
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout)
{
    if (status_)
        return status_;
    // The pidfd wakes the poll the moment the process ends, so ended() is
    // not late by a polling step.
    pollfd p{pidfd_, POLLIN, 0};
    // A timeout of 0, as running() passes, only looks and returns at once.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return status_;
    ended_ = clock_type::now();
    int st;
    // Reaping also fills usage_, which is all zeros until then.
    if (wait4(pid_, &st, 0, &usage_) == pid_)
        status_ = st;
    return status_;
}

long Program::sleeps() const
{
    return status_ ? -1 : sleeps_of(pid_);
}

long sleeps_of(pid_t process)
{
    std::string pid = std::to_string(process);
    std::istringstream in(read_file("/proc/" + pid + "/task/" + pid + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) {
            char state = line[line.find_first_not_of(" \t", 6)];
            // A zombie keeps its /proc entry until it is reaped, so the state must be checked
            // before the counter is believed.
            if (state == 'Z' || state == 'X')
                return -1; // ended, not yet waited for
        }
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    // Reads to the end of the stream without asking for a size, which /proc files give as 0.
    s << in.rdbuf();
    return s.str();
}

std::string Program::out() const
{
    return read_file(out_);
}

std::string Program::err() const
{
    return read_file(err_);
}
