// A slow network link between X clients and an X server, as a thin client
// (LTSP, ssh -X) has: a TCP proxy on 127.0.0.1 that holds back every byte
// by a fixed delay in each direction, and reads the X protocol on both
// sides, so that it can tell which requests the clients waited for.
#ifndef SLOW_LINK_H
#define SLOW_LINK_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

// A reply (or an error) the server sent a client: when it reached the
// proxy, which connection it was for, and the request it answered.
struct Reply {
    clock_type::time_point at;
    int connection; // in the order the clients connected, from 0
    std::string request;
};

class SlowLink
{
public:
    // Listens on a free display number on 127.0.0.1 and forwards each
    // connection to the local display `target_display` (":N"), `delay` late
    // in each direction. Throws if no port is free.
    SlowLink(const std::string &target_display, std::chrono::microseconds delay);
    ~SlowLink();
    SlowLink(const SlowLink &) = delete;
    SlowLink &operator=(const SlowLink &) = delete;

    // The display name a client is given: "127.0.0.1:M".
    const std::string &name() const
    {
        return name_;
    }
    // Every reply so far, in the order they came.
    std::vector<Reply> replies() const;
    // How many clients have connected so far.
    int connections() const;

private:
    void run();

    std::string name_, target_;
    std::chrono::microseconds delay_;
    int listen_fd_ = -1, stop_fd_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::vector<Reply> replies_;
    int connections_ = 0;
    std::thread thread_;
};

// The replies of `r` from `from` until `to`, counted by request, as
// "GetImage 12, InternAtom 3" (most first); "none" if there are none.
std::string count_by_request(const std::vector<Reply> &r, clock_type::time_point from,
                             clock_type::time_point to);
// How many of them there are.
int count_between(const std::vector<Reply> &r, clock_type::time_point from,
                  clock_type::time_point to);

#endif
