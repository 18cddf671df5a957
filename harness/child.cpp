// Starting and ending a child process of the harness.
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

// Runs other programs and collects their ends. The pid that start_child returns goes to
// wait_for_child or end_child, which reap the child; child_ended only looks, so the pid stays
// valid for those two. output_of goes through popen and a shell instead, and quoted prepares a
// word for such a command line.
extern char **environ;

namespace
{

// The pointers lead into the strings' own storage, so `strings` must outlive the result unchanged.
// exec needs the null at the end.
std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (const std::string &s : strings)
        v.push_back(const_cast<char *>(s.c_str()));
    v.push_back(nullptr);
    return v;
}

} // namespace

pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> *env,
                  Streams streams, const std::function<void()> &prepare)
{
    // Made before the fork: the child only copies descriptors and execs.
    std::vector<char *> args = pointers(argv);
    std::vector<char *> envp = env ? pointers(*env) : std::vector<char *>();
    char **envv = env ? envp.data() : environ;
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with a test that is killed
        int null = open("/dev/null", O_RDWR);
        int from[3] = {streams.in, streams.out, streams.err};
        for (int fd = 0; fd < 3; fd++)
            dup2(from[fd] < 0 ? null : from[fd], fd);
        // Descriptors 0 to 2 are the streams just made, so they stay open. One given for two
        // streams is closed twice; the second close merely fails.
        for (int fd : {null, streams.in, streams.out, streams.err})
            if (fd > 2)
                close(fd);
        if (prepare)
            prepare();
        execvpe(args[0], args.data(), envv);
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

int wait_for_child(pid_t pid)
{
    int st = -1;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

bool child_ended(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT leaves the zombie; si_pid stays 0 while the child still runs.
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void end_child(pid_t pid, int sig, std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    kill(pid, sig);
    // max() means no limit; added to the current time it would overflow.
    if (grace != std::chrono::milliseconds::max()) {
        auto end = std::chrono::steady_clock::now() + grace;
        for (;;) {
            pid_t r = waitpid(pid, nullptr, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR))
                return; // ended, and waited for
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    wait_for_child(pid);
}

std::string output_of(const std::string &command, int seconds)
{
    std::string line = "timeout -k 5 " + std::to_string(seconds) + " " + command + " 2>&1";
    FILE *p = popen(line.c_str(), "r");
    if (!p)
        return "cannot run " + command + "\n";
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int st = pclose(p);
    if (st != 0)
        out += "(" + command + ": wait status " + std::to_string(st) + ")\n";
    return out;
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
