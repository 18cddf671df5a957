// The end signals, the loss of the display, the close button and start-up
// failures. The graphics library runs threads of its own and, left alone,
// handles the end signals inside a signal handler (shutting itself down
// there, printing a message, or aborting when it holds its lock), and it
// lets Xlib call exit() from whichever thread notices that the display is
// gone, which runs the library's exit routine under the other threads.
// Here the signals go to a thread that only waits for them, and a lost
// display ends the process at once.
#include "connection.h"
#include "ending.h"
#include "failure_window.h"

#include <X11/Xlib.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace
{

constexpr char title[] = "Gillespie-Algorithmus";

// The signals by which a terminal, a desktop or a user asks the run to end.
constexpr int end_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
// The signals of a crash, for which the library installs a handler.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// How long the main thread has, after an end signal, to shut the library
// down itself before the watcher ends the process without it: it acts
// within a pause step, unless it is stuck in the library, waiting on a
// display that does not answer.
constexpr long grace_ms = 500;

// What asked the run to end: the number of an end signal, set by the
// watcher, and the close button, set on the library's input thread.
std::atomic<int> stop_signal{0};
std::atomic<bool> close_request{false};
// Whether a line saying why the run ends has been written: a failure gives
// one line, even when the library's exit routine then finds the display
// gone.
std::atomic<bool> said{false};

// The end signals that were not ignored at start; the watcher waits for
// these.
sigset_t watched;
bool ignored[std::size(end_signals)];

sigset_t end_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : end_signals)
        sigaddset(&set, sig);
    return set;
}

// Which end signals were ignored when the program started (as a shell
// does for a background job); they stay ignored.
bool ignored_at_start(int sig)
{
    struct sigaction old;
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// Ends the process by `sig`, from the calling thread, with nothing run
// on the way out.
[[noreturn]] void end_by(int sig)
{
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    _exit(128 + sig);
}

// Milliseconds on a clock that only goes forward.
long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The watcher: every thread keeps the end signals blocked, so they come
// only here, whatever the other threads are doing. The main thread is told
// and given the grace time, in which it shuts the library down, which gives
// the screen back; if it has not ended the process by then, the watcher
// ends it. More end signals in the grace time change nothing: a closed
// terminal sends two (the shell's and the kernel's, under a millisecond
// apart), and a second Ctrl-C must not cut the library's exit short.
void *watch(void *)
{
    int sig = 0;
    while (sigwait(&watched, &sig) != 0) {
    }
    stop_signal = sig;
    long long end = monotonic_ms() + grace_ms;
    for (long long left = grace_ms; left > 0; left = end - monotonic_ms()) {
        timespec grace;
        grace.tv_sec = static_cast<time_t>(left / 1000);
        grace.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
        sigtimedwait(&watched, nullptr, &grace);
    }
    end_by(sig);
}

// Xlib calls this when the connection to the display is lost, on whichever
// thread noticed. There is nothing left to give back to the display, and
// another thread may be inside the library: the process ends here, with
// one line saying why, and runs nothing on the way out.
int on_display_lost(Display *d)
{
    char line[160];
    int n =
        std::snprintf(line, sizeof line, "Fehler: Die Verbindung zum X-Server %s ist abgebrochen\n",
                      DisplayString(d));
    if (n > 0 && !said.exchange(true))
        (void)!write(STDERR_FILENO, line, std::strlen(line));
    _exit(1);
}

// The library's exit routine, run at most once, whoever gets there first:
// exit() at the normal end, or the program on an end signal.
void (*library_exit)() = nullptr;
std::atomic_flag library_gone = ATOMIC_FLAG_INIT;

void shut_down_library()
{
    if (library_exit && !library_gone.test_and_set())
        library_exit();
}

} // namespace

void watch_endings()
{
    // A failed write to a closed standard error is only a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&watched);
    for (std::size_t j = 0; j < std::size(end_signals); j++) {
        ignored[j] = ignored_at_start(end_signals[j]);
        if (!ignored[j])
            sigaddset(&watched, end_signals[j]);
    }
    // Blocked before any other thread starts, so that every thread the
    // library starts inherits the block.
    sigset_t all = end_signal_set();
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (sigisemptyset(&watched))
        return;
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, watch, nullptr) == 0)
        pthread_detach(watcher);
    else // no watcher: the signals then at least end the process
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
}

void watch_display_loss()
{
    XSetIOErrorHandler(on_display_lost);
}

int register_library_exit(void (*f)())
{
    library_exit = f;
    return std::atexit(shut_down_library);
}

void keep_ignored_signals()
{
    for (std::size_t j = 0; j < std::size(end_signals); j++)
        if (ignored[j])
            std::signal(end_signals[j], SIG_IGN);
    // The library's handler for a crash shuts the library down inside the
    // handler, which hangs or aborts when a thread holds its lock, and
    // prints an English line. A crash ends the process by its signal at
    // once instead; the keeper gives the screen back.
    for (int sig : crash_signals)
        std::signal(sig, SIG_DFL);
}

void on_close()
{
    close_request = true;
}

bool ending()
{
    return stop_signal != 0 || close_request;
}

void end_if_asked()
{
    if (int sig = stop_signal) {
        shut_down_library();
        end_by(sig);
    }
}

int fail(const char *what, const char *reason)
{
    if (said.exchange(true))
        return 1;
    // Where the library gives no reason and the display could not be
    // reached, the system's reason for that.
    if (!reason[0])
        reason = connection_failure();
    char line[512];
    if (reason[0])
        std::snprintf(line, sizeof line, "Fehler: %s: %s", what, reason);
    else
        std::snprintf(line, sizeof line, "Fehler: %s", what);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    // Also in a window, for a user with no terminal; a request to end
    // meanwhile ends the run as at any other moment.
    show_failure(title, line, ending);
    end_if_asked();
    return 1;
}
