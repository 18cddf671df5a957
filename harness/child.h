// A child process of the harness, started and ended one way for every module
// that runs one (the X server, the window manager, the program): it goes
// with the test if the test is killed, its standard streams are /dev/null
// unless given, and an exec that fails ends it with status 127.
#ifndef CHILD_H
#define CHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The descriptors a child's standard streams are made from; -1: /dev/null.
// In the child they are closed once copied, so that the exec'd program
// holds each only as its stream.
struct Streams {
    int in = -1, out = -1, err = -1;
};

// Starts `argv` (argv[0] a path, or a command looked up on PATH) with
// exactly the environment `env`, or this process's own if `env` is null.
// `prepare`, if given, runs in the child just before the exec, and may make
// only async-signal-safe calls. Its pid; throws if the fork fails.
pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> *env,
                  Streams streams = {}, const std::function<void()> &prepare = {});

// Sends `sig` to the child and waits for its end; one that has not ended
// `grace` after is killed (SIGKILL) and waited for. Nothing for pid <= 0.
void end_child(pid_t pid, int sig,
               std::chrono::milliseconds grace = std::chrono::milliseconds::max());

// Waits for the child to end of itself: its wait status.
int wait_for_child(pid_t pid);

// Whether the child has ended, not yet waited for (it stays a zombie until
// end_child or wait_for_child waits for it).
bool child_ended(pid_t pid);

// The standard output and error of the shell command `command`, cut off
// after `seconds` (timeout(1) ends it), with its wait status where it is
// not 0: for a failure report.
std::string output_of(const std::string &command, int seconds);

// `s` as one word for the shell, whatever it holds (spaces, quotes, an
// ampersand).
std::string quoted(const std::string &s);

#endif
