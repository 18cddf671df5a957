// The delaying proxy: one thread that polls every connection, queues what
// it reads with the time it is due, writes it on when due, and follows
// each side's X protocol messages by their lengths.
#include "slow_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>

namespace
{

// X display n listens on TCP port 6000 + n, so the displays tried here, 200 to 799, take ports
// 6200 to 6799.
constexpr int x_tcp_base = 6000;
constexpr int first_display = 200, displays_tried = 600;
constexpr size_t read_size = 1 << 18;

// The core requests that have replies, by opcode.
const std::map<int, const char *> core_names = {
    {3, "GetWindowAttributes"},
    {14, "GetGeometry"},
    {15, "QueryTree"},
    {16, "InternAtom"},
    {17, "GetAtomName"},
    {20, "GetProperty"},
    {21, "ListProperties"},
    {23, "GetSelectionOwner"},
    {26, "GrabPointer"},
    {31, "GrabKeyboard"},
    {38, "QueryPointer"},
    {39, "GetMotionEvents"},
    {40, "TranslateCoordinates"},
    {43, "GetInputFocus"},
    {44, "QueryKeymap"},
    {47, "QueryFont"},
    {48, "QueryTextExtents"},
    {49, "ListFonts"},
    {50, "ListFontsWithInfo"},
    {52, "GetFontPath"},
    {73, "GetImage"},
    {83, "ListInstalledColormaps"},
    {84, "AllocColor"},
    {85, "AllocNamedColor"},
    {86, "AllocColorCells"},
    {87, "AllocColorPlanes"},
    {91, "QueryColors"},
    {92, "LookupColor"},
    {97, "QueryBestSize"},
    {98, "QueryExtension"},
    {99, "ListExtensions"},
    {101, "GetKeyboardMapping"},
    {103, "GetKeyboardControl"},
    {106, "GetPointerControl"},
    {108, "GetScreenSaver"},
    {110, "ListHosts"},
    {116, "SetPointerMapping"},
    {117, "GetPointerMapping"},
    {118, "SetModifierMapping"},
    {119, "GetModifierMapping"},
};
constexpr int query_extension = 98;

// What one connection's messages in one direction are, as far as the
// proxy follows them: each message's length, from its header, and the
// few whose contents it reads.
struct Reader {
    bool started = false; // past the connection setup
    std::string head;     // the start of the message being read
    size_t skip = 0;      // bytes of the current message still to pass
};

// A piece of the stream as one read gave it, which need not match message bounds. `done` counts
// the bytes already sent, so a partial send resumes where it stopped.
struct Chunk {
    clock_type::time_point due;
    std::string data;
    size_t done = 0;
};

// One direction of a connection: from `from` to `to`.
struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> queue;
    bool ended = false;   // `from` has closed its side
    bool shut = false;    // and that has been passed on
    bool blocked = false; // `to` took only part of a write
    Reader reader;
};

// The two directions share one pair of sockets: `up.from` is `down.to` and `up.to` is `down.from`.
// Closing the pair of one direction therefore closes the whole connection.
struct Connection {
    int index = 0;
    Direction up, down; // client to server, server to client
    bool msb = false;   // the client's byte order is most significant first
    uint16_t sequence = 0;
    // One slot for each 16-bit value, so a sequence number read from the server needs no range
    // check. A slot is overwritten when the count wraps.
    std::array<uint16_t, 65536> request{};     // by sequence number: major | minor << 8
    std::map<uint16_t, std::string> asked_for; // QueryExtension's name, by sequence number
    std::map<int, std::string> extension;      // by major opcode
};

// The bytes 01 02 give 0x0102 for a client with `msb` set and 0x0201 otherwise. The cast to
// unsigned char keeps bytes above 0x7f from being sign-extended. The caller must have made sure
// that `at + 1` is inside `b`.
uint16_t card16(const Connection &c, const std::string &b, size_t at)
{
    auto u = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(b[i])); };
    return c.msb ? static_cast<uint16_t>(u(at) << 8 | u(at + 1))
                 : static_cast<uint16_t>(u(at + 1) << 8 | u(at));
}

uint32_t card32(const Connection &c, const std::string &b, size_t at)
{
    uint32_t hi = card16(c, b, c.msb ? at : at + 2), lo = card16(c, b, c.msb ? at + 2 : at);
    return hi << 16 | lo;
}

// X pads variable fields to a multiple of four bytes: 5 becomes 8, and 8 stays 8.
size_t padded(size_t n)
{
    return (n + 3) & ~size_t(3);
}

// For the message whose start is in `head`: how many bytes of it the
// reader must hold before it can go on, and, once that is known, its whole
// length in `total` (0 while not known yet).
size_t needed(const Connection &c, bool client, const Reader &r, size_t &total)
{
    const std::string &b = r.head;
    total = 0;
    if (client && !r.started) {
        if (b.size() < 12)
            return 12;
        // The fixed 12 bytes are followed by the authorization name and data, each padded on its
        // own: lengths of 18 and 16 give 12 + 20 + 16 = 48.
        total = 12 + padded(card16(c, b, 6)) + padded(card16(c, b, 8));
        return 12;
    }
    if (client) {
        if (b.size() < 4)
            return 4;
        size_t units = card16(c, b, 2);
        if (units == 0) { // BIG-REQUESTS: the length follows as 32 bits
            if (b.size() < 8)
                return 8;
            total = 4 * size_t(card32(c, b, 4));
            return 8;
        }
        total = 4 * units;
        // Only QueryExtension is held whole, because its name is read later. Asking for "XTEST"
        // takes 8 bytes and 5 padded to 8, so the answer rises from 4 to 16 once the header is in.
        // For other requests the rest is skipped, however long.
        return static_cast<unsigned char>(b[0]) == query_extension ? total : 4;
    }
    if (!r.started) {
        if (b.size() < 8)
            return 8;
        total = 8 + 4 * size_t(card16(c, b, 6));
        return 8;
    }
    if (b.size() < 32)
        return 32;
    // The top bit only marks an event sent by another client, so it is masked off before the type
    // is compared.
    int type = b[0] & 0x7f;
    // Replies (1) and generic events (35) may run past 32 bytes, and carry the excess in units of
    // four: a length of 2 makes 40 bytes. Errors and other events are exactly 32.
    total = type == 1 || type == 35 ? 32 + 4 * size_t(card32(c, b, 4)) : 32;
    return 32;
}

// Splits the key as `request` packs it: 0x0482 is major 130, minor 4. Majors from 128 up are
// handed out by the server, so they can be named only once a QueryExtension reply on this
// connection has told which extension has them; until then this one reads "extension 130 4".
std::string request_name(const Connection &c, uint16_t key)
{
    int major = key & 0xff, minor = key >> 8;
    if (major < 128) {
        auto n = core_names.find(major);
        return n != core_names.end() ? n->second : "request " + std::to_string(major);
    }
    auto e = c.extension.find(major);
    return (e != c.extension.end() ? e->second : "extension " + std::to_string(major)) + " " +
           std::to_string(minor);
}

} // namespace

namespace
{

// One whole message's start has been read: what it says.
void on_message(Connection &c, bool client, Reader &r, std::vector<Reply> &replies,
                std::mutex &lock)
{
    const std::string &b = r.head;
    // The setup message of each direction has no sequence number, so it must not reach the
    // counting below.
    if (!r.started) {
        if (client)
            c.msb = b[0] == 'B';
        r.started = true;
        return;
    }
    if (client) {
        int major = static_cast<unsigned char>(b[0]);
        int minor = major >= 128 ? static_cast<unsigned char>(b[1]) : 0;
        // Requests carry no number of their own; both ends count them, the first after the setup
        // being 1. Requests without a reply must be counted too, or every later reply would be
        // matched to the wrong request. The 16-bit count wraps as the server's number does.
        c.request[++c.sequence] = static_cast<uint16_t>(major | minor << 8);
        if (major == query_extension && b.size() >= 8) {
            size_t n = card16(c, b, 4);
            c.asked_for[c.sequence] = b.substr(8, std::min(n, b.size() - 8));
        }
        return;
    }
    int type = b[0] & 0x7f;
    if (type != 0 && type != 1)
        return; // an event
    uint16_t seq = card16(c, b, 2);
    // The request was recorded when it was read from the client, before it was sent on, so its
    // slot is filled by the time the server answers.
    uint16_t key = c.request[seq];
    std::string name = request_name(c, key);
    if (type == 0)
        name = "error on " + name;
    if (type == 1 && (key & 0xff) == query_extension) {
        auto asked = c.asked_for.find(seq);
        if (asked != c.asked_for.end()) {
            // Byte 8 says whether the extension is present and byte 9 gives its major opcode. Both
            // are in `head`, since `needed` asks for 32 bytes of any server message after the
            // setup.
            if (b[8])
                c.extension[static_cast<unsigned char>(b[9])] = asked->second;
            name += " " + asked->second;
            c.asked_for.erase(asked);
        }
    }
    // The lock covers the list alone, which other threads copy through `replies()`; the
    // connection's state belongs to the proxy's thread. The time noted is when the reply was read
    // from the server, before the link's delay is added.
    std::lock_guard<std::mutex> g(lock);
    replies.push_back({clock_type::now(), c.index, name});
}

// Cuts the stream into messages, whatever the bounds of the reads: `head` and `skip` keep a
// half-read message from one call to the next. The bytes are only looked at; what is forwarded is
// the copy in the queue.
void follow(Connection &c, bool client, const char *p, size_t n, std::vector<Reply> &replies,
            std::mutex &lock)
{
    Reader &r = client ? c.up.reader : c.down.reader;
    while (n > 0) {
        if (r.skip > 0) {
            size_t take = std::min(r.skip, n);
            r.skip -= take;
            p += take;
            n -= take;
            continue;
        }
        size_t total = 0, need = needed(c, client, r, total);
        if (r.head.size() < need) {
            size_t take = std::min(need - r.head.size(), n);
            r.head.append(p, take);
            p += take;
            n -= take;
            if (r.head.size() < need)
                continue;
            // With more of the header in hand the need may have grown, as for QueryExtension; the
            // loop then goes round to collect the rest.
            need = needed(c, client, r, total);
            if (r.head.size() < need)
                continue;
        }
        on_message(c, client, r, replies, lock);
        // A reply of 40 bytes with 32 in `head` leaves 8 to skip. The comparison keeps the
        // unsigned subtraction from wrapping.
        r.skip = total > r.head.size() ? total - r.head.size() : 0;
        r.head.clear();
    }
}

// For ":99" this connects to /tmp/.X11-unix/X99. The caller owns the descriptor returned; -1 means
// failure, with nothing left open.
int connect_to_display(const std::string &display)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Set only after connecting, so that connect() itself finishes before it returns.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// Writes what is due in `d`; false if `to` has gone.
bool pass_on(Direction &d, clock_type::time_point now)
{
    d.blocked = false;
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk &k = d.queue.front();
        // Without MSG_NOSIGNAL, a send to a peer that has closed would raise SIGPIPE and end the
        // whole process.
        ssize_t w = send(d.to, k.data.data() + k.done, k.data.size() - k.done, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.blocked = true;
                return true;
            }
            if (errno == EINTR)
                continue;
            return false;
        }
        k.done += static_cast<size_t>(w);
        if (k.done < k.data.size()) {
            // A short write means the socket's buffer is full, so `run` waits for room instead of
            // for a due time.
            d.blocked = true;
            return true;
        }
        d.queue.pop_front();
    }
    // The end is passed on only after the queue has drained, so the last bytes still arrive, each
    // after its delay.
    if (d.queue.empty() && d.ended && !d.shut) {
        shutdown(d.to, SHUT_WR);
        d.shut = true;
    }
    return true;
}

} // namespace

SlowLink::SlowLink(const std::string &target_display, std::chrono::microseconds delay)
    : target_(target_display), delay_(delay)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error("socket");
    // Starting from the process id keeps concurrent processes from all trying the same port first.
    // The search wraps round: process 1234 starts at display 234, goes up to 799 and then on from
    // 200.
    int start = first_display + getpid() % displays_tried;
    for (int i = 0; i < displays_tried && name_.empty(); i++) {
        int number = first_display + (start - first_display + i) % displays_tried;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(x_tcp_base + number));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            name_ = "127.0.0.1:" + std::to_string(number);
    }
    if (name_.empty() || listen(listen_fd_, 16) != 0 || pipe2(stop_fd_, O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        close(listen_fd_);
        throw std::runtime_error("no free port for the slow link");
    }
    // Started last, because `run` uses the listening socket and the pipe from its first step.
    thread_ = std::thread([this] { run(); });
}

SlowLink::~SlowLink()
{
    char c = 0;
    (void)!write(stop_fd_[1], &c, 1);
    // The byte in the pipe wakes the poll. The descriptors may be closed only after the join, as
    // the thread uses them until it ends.
    thread_.join();
    for (int fd : {listen_fd_, stop_fd_[0], stop_fd_[1]})
        close(fd);
}

std::vector<Reply> SlowLink::replies() const
{
    std::lock_guard<std::mutex> g(lock_);
    return replies_;
}

int SlowLink::connections() const
{
    std::lock_guard<std::mutex> g(lock_);
    return connections_;
}

void SlowLink::run()
{
    std::vector<std::unique_ptr<Connection>> open;
    std::vector<char> buf(read_size);
    for (;;) {
        auto now = clock_type::now();
        // Rebuilt on each round in a fixed order: the pipe, the listener, then two entries for
        // each direction. The reading loop below relies on these positions.
        std::vector<pollfd> fds = {{stop_fd_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        auto next = clock_type::time_point::max();
        for (auto &c : open)
            for (Direction *d : {&c->up, &c->down}) {
                short out = d->blocked ? POLLOUT : 0;
                // A descriptor asked nothing is left out: a closed peer
                // would wake the poll at once, again and again.
                fds.push_back({d->ended ? -1 : d->from, POLLIN, 0});
                // poll ignores a negative descriptor, so an unused entry keeps its place without
                // waking anything.
                fds.push_back({out ? d->to : -1, out, 0});
                // A blocked direction is left out: its front chunk is already due, and would make
                // the timeout zero and the loop spin until the peer reads.
                if (!d->queue.empty() && !d->blocked)
                    next = std::min(next, d->queue.front().due);
            }
        timespec wait{}, *timeout = nullptr;
        if (next != clock_type::time_point::max()) {
            // An overdue chunk gives a zero wait; a negative one would be refused by ppoll.
            auto left = std::max(next - now, clock_type::duration::zero());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = ns / 1000000000;
            wait.tv_nsec = ns % 1000000000;
            timeout = &wait;
        }
        if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int client = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            int server = client >= 0 ? connect_to_display(target_) : -1;
            if (client >= 0 && server < 0)
                close(client);
            if (server >= 0) {
                auto c = std::make_unique<Connection>();
                {
                    std::lock_guard<std::mutex> g(lock_);
                    c->index = connections_++;
                }
                c->up.from = c->down.to = client;
                c->up.to = c->down.from = server;
                open.push_back(std::move(c));
            }
        }
        // Taken again after the sleep: with the earlier time, chunks would fall due too soon by as
        // long as the poll slept.
        now = clock_type::now();
        size_t i = 2;
        for (auto &c : open)
            for (Direction *d : {&c->up, &c->down}) {
                // A connection accepted in this round is at the back of `open` and has no entries
                // in `fds` yet, so it counts as having no events.
                short in = i < fds.size() ? fds[i].revents : 0;
                i += 2;
                if (d->ended || !(in & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(d->from, buf.data(), buf.size());
                if (n > 0) {
                    d->queue.push_back({now + delay_, std::string(buf.data(), size_t(n))});
                    follow(*c, d == &c->up, buf.data(), size_t(n), replies_, lock_);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    d->ended = true;
                }
            }
        now = clock_type::now();
        for (auto it = open.begin(); it != open.end();) {
            Connection &c = **it;
            bool ok = pass_on(c.up, now) && pass_on(c.down, now);
            bool done = c.up.shut && c.down.shut;
            // A connection closed by one side alone stays open until the other side has ended too,
            // so data still flows the other way.
            if (!ok || done) {
                close(c.up.from);
                close(c.up.to);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : open) {
        close(c->up.from);
        close(c->up.to);
    }
}

// The start is included and the end is not, so a reply on the border of two adjoining periods is
// counted once.
int count_between(const std::vector<Reply> &r, clock_type::time_point from,
                  clock_type::time_point to)
{
    return static_cast<int>(std::count_if(
        r.begin(), r.end(), [&](const Reply &x) { return x.at >= from && x.at < to; }));
}

std::string count_by_request(const std::vector<Reply> &r, clock_type::time_point from,
                             clock_type::time_point to)
{
    std::map<std::string, int> n;
    for (const Reply &x : r)
        if (x.at >= from && x.at < to)
            n[x.request]++;
    std::vector<std::pair<int, std::string>> v;
    // Negated counts make the plain ascending sort put the largest first, with ties in name order:
    // "QueryExtension 7, GetProperty 3, InternAtom 3".
    for (auto &[name, count] : n)
        v.push_back({-count, name});
    std::sort(v.begin(), v.end());
    std::string s;
    for (auto &[count, name] : v)
        s += (s.empty() ? "" : ", ") + name + " " + std::to_string(-count);
    return s.empty() ? "none" : s;
}
