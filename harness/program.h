// The program run as a child process: its environment, its standard
// streams, the signals it starts with and is sent, its wait status and
// usage, and what /proc says about it while it runs.
#ifndef PROGRAM_H
#define PROGRAM_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"

// Where a program's standard error goes: a file, or a pipe whose reading
// end is already closed, as when its reader has gone.
enum class Stderr { file, closed_pipe };

// A program run as a child process with exactly the given environment and
// no arguments; its standard output and error go to files. It starts with
// the usual signals at their default, but for those in `ignored`, which it
// starts with ignored, as a shell starts a background job; it writes no
// core file.
class Program
{
public:
    Program(const std::string &path, const std::vector<std::string> &env,
            const std::vector<int> &ignored = {}, Stderr err = Stderr::file);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The wait status once the process has ended, or nothing if it is still
    // running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running()
    {
        return !wait(std::chrono::milliseconds(0));
    }
    void signal(int sig) const;
    // Whether the process has a socket open, as it has once it has
    // connected to its X server.
    bool has_socket() const;
    // How many times its main thread has gone to sleep of its own accord so
    // far (the kernel's voluntary context switches); -1 once it has ended.
    long sleeps() const;
    std::string out() const;
    std::string err() const;
    pid_t pid() const
    {
        return pid_;
    }
    clock_type::time_point started() const // just before the fork
    {
        return started_;
    }
    clock_type::time_point ended() const // when its end was seen
    {
        return ended_;
    }
    const rusage &usage() const // what it used, once it has ended
    {
        return usage_;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the process has ended
    std::optional<int> status_;
    rusage usage_{};
    clock_type::time_point started_;
    std::string out_, err_; // files that take stdout and stderr
    clock_type::time_point ended_;
};

// How many times the main thread of process `pid` has gone to sleep of its
// own accord so far, as Program::sleeps; -1 once it has ended.
long sleeps_of(pid_t pid);

// The whole content of a file; empty if it cannot be read.
std::string read_file(const std::string &path);

// The environment as given, but for a preload: the dynamic loader splits
// LD_PRELOAD at spaces and colons, and no quoting helps, so a preload is
// named by its file name alone and its folder put first in
// LD_LIBRARY_PATH, where the loader finds it, whatever the folder's path.
// Program does this itself; for a child started otherwise.
std::vector<std::string> preload_by_name(std::vector<std::string> env);

#endif
