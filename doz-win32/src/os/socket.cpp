// TCP sockets of the OS layer.
//
// Index of sections:
//   [SECTION] Descriptors, time-outs and errors
//   [SECTION] TcpStream
//   [SECTION] TcpListener
//   [SECTION] Ownership of a loopback peer

#include "doz/os/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "doz/os/clock.hpp"

namespace doz::os {
// [SECTION] Descriptors, time-outs and errors

namespace {

// Closes the descriptor if there is one and sets it to -1, so a second call on the same variable
// does nothing.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Applies SO_RCVTIMEO or SO_SNDTIMEO. A negative time-out becomes 0, which the kernel takes as no
// time-out; 1500 ms is split into 1 s and 500000 us.
Status set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    auto ms = timeout.count() < 0 ? 0 : timeout.count();
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return fail_os("setsockopt");
    return {};
}

sockaddr_in loopback_addr(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns the port in host byte order, or 0 when the call fails or the family is neither IPv4 nor
// IPv6; loopback_peer_is_own relies on 0 meaning unknown.
uint16_t port_of(int fd, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (rc != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

// The address text of /proc/net/tcp{,6}: each 32-bit word of the address in memory order,
// printed as a native integer, then the port in hexadecimal.
std::string proc_addr_v4(uint16_t port) {
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    uint32_t w;
    std::memcpy(&w, &a, 4);
    return fmt::format("{:08X}:{:04X}", w, port);
}

std::string proc_addr_v4_mapped(uint16_t port) {
    in6_addr a{};
    a.s6_addr[10] = 0xff;
    a.s6_addr[11] = 0xff;
    in_addr v4{};
    v4.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&a.s6_addr[12], &v4, 4);
    std::string out;
    for (int i = 0; i < 4; ++i) {
        uint32_t w;
        std::memcpy(&w, &a.s6_addr[i * 4], 4);
        out += fmt::format("{:08X}", w);
    }
    return out + fmt::format(":{:04X}", port);
}

// Owner uid of the socket with this local and remote address, or -1 when none is listed.
long long find_socket_uid(const char* table, const std::string& local, const std::string& remote) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, loc, rem, st, queues, timer, retr, uid;
        // The uid is the eighth field, as the two queue sizes and the timer pair are each joined
        // by a colon; lines with fewer fields are skipped.
        if (!(fields >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid))
            continue;
        if (loc == local && rem == remote)
            return std::stoll(uid);
    }
    return -1;
}

}  // namespace

bool is_timeout(const Error& e) {
    return e.kind() == ErrorKind::timed_out ||
           (e.kind() == ErrorKind::os && (e.os_code() == ETIMEDOUT || e.os_code() == EAGAIN));
}

// Replaces the text but keeps whether the cause was a time-out, so is_timeout can still tell; all
// other kinds collapse to other.
Error exchange_error(const Error& cause, std::string text) {
    return Error(is_timeout(cause) ? ErrorKind::timed_out : ErrorKind::other, std::move(text));
}

// Changes the signal's action for the whole process, once. By default a write to a closed pipe or
// socket would end the process.
void ignore_broken_pipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// [SECTION] TcpStream

Result<TcpStream> TcpStream::connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail_os("socket");
    // The stream owns fd from here, so a failed connect closes it on return.
    TcpStream s(fd);
    sockaddr_in a = loopback_addr(port);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINTR)
            return fail_os("connect");
    }
    return s;
}

// The negative value means no deadline: the overload then never calls set_deadline.
Result<TcpStream> TcpStream::connect_host(std::string_view host, uint16_t port) {
    return connect_host(host, port, std::chrono::milliseconds(-1));
}

Result<TcpStream> TcpStream::connect_host(std::string_view host, uint16_t port,
                                          std::chrono::milliseconds deadline) {
    // Taken before the lookup, so the time spent in getaddrinfo counts against the deadline,
    // although the lookup itself is not cut short.
    const int64_t started_ms = monotonic_millis();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string h(host);
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(h.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means that the reason is in errno; the other codes have their text in
        // gai_strerror.
        if (rc == EAI_SYSTEM)
            return fail_os("getaddrinfo");
        return fail(ErrorKind::not_found, fmt::format("getaddrinfo: {}", ::gai_strerror(rc)));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
    Error last(ErrorKind::not_found, "getaddrinfo: no address");
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = Error::last_os("socket");
            continue;
        }
        TcpStream s(fd);
        if (deadline.count() >= 0) {
            s.set_deadline(deadline);
            // set_deadline counts from now, so subtracting the time already used gives every
            // address the same end. With 5000 ms allowed and 1200 ms spent, this attempt has 3800
            // ms, while allowed_ms_ keeps 5000 for the message. The deadline stays on the returned
            // stream and bounds its later reads and writes too.
            s.deadline_ms_ -= monotonic_millis() - started_ms;  // counted from the start
        }
        auto connected = s.connect_to(ai->ai_addr, static_cast<uint32_t>(ai->ai_addrlen));
        if (connected)
            return s;
        last = connected.error();
        // Past the deadline no other address is tried.
        if (last.kind() == ErrorKind::timed_out)
            break;
    }
    return fail(last);
}

// Blocks in connect when no deadline is set; otherwise connects without blocking and polls for the
// time left. The descriptor's flags are restored only on success, as connect_host drops the stream
// after a failure.
Status TcpStream::connect_to(const void* addr, uint32_t addr_len) {
    const auto* sa = static_cast<const sockaddr*>(addr);
    if (deadline_ms_ == 0) {
        int r;
        do {
            r = ::connect(fd_, sa, addr_len);
        } while (r != 0 && errno == EINTR);
        if (r != 0)
            return fail_os("connect");
        return {};
    }
    // Without blocking, so that the wait for the handshake ends at the deadline.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail_os("fcntl");
    if (::connect(fd_, sa, addr_len) != 0) {
        // An interrupted connect carries on in the background like one in progress, so poll can
        // wait for either.
        if (errno != EINPROGRESS && errno != EINTR)
            return fail_os("connect");
        for (;;) {
            int64_t left = deadline_ms_ - monotonic_millis();
            // Set before the check, so that wait_ended reports the deadline and not a plain
            // ETIMEDOUT.
            cut_by_deadline_ = true;
            if (left <= 0)
                return fail(wait_ended("connect"));
            pollfd p{fd_, POLLOUT, 0};
            // poll takes an int, so a longer wait is clamped; the loop works out the rest anew
            // after each wake-up, also after a signal.
            int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
            if (n < 0 && errno != EINTR)
                return fail_os("poll");
            if (n > 0)
                break;
        }
        // Being writable only means that the attempt is over; SO_ERROR holds its outcome, 0 for
        // connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return fail_os("getsockopt");
        if (err != 0)
            return fail(Error::from_os(err, "connect"));
    }
    // Back to the earlier mode: read and write_all need blocking calls, which the socket time-outs
    // then bound.
    if (::fcntl(fd_, F_SETFL, flags) != 0)
        return fail_os("fcntl");
    return {};
}

// Time-outs and deadline are copied, but the descriptor changes hands: the -1 left in the source
// keeps its destructor from closing the socket.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(other.fd_),
      read_timeout_ms_(other.read_timeout_ms_),
      write_timeout_ms_(other.write_timeout_ms_),
      read_applied_ms_(other.read_applied_ms_),
      write_applied_ms_(other.write_applied_ms_),
      deadline_ms_(other.deadline_ms_),
      allowed_ms_(other.allowed_ms_),
      cut_by_deadline_(other.cut_by_deadline_) {
    other.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = other.fd_;
        read_timeout_ms_ = other.read_timeout_ms_;
        write_timeout_ms_ = other.write_timeout_ms_;
        read_applied_ms_ = other.read_applied_ms_;
        write_applied_ms_ = other.write_applied_ms_;
        deadline_ms_ = other.deadline_ms_;
        allowed_ms_ = other.allowed_ms_;
        cut_by_deadline_ = other.cut_by_deadline_;
        other.fd_ = -1;
    }
    return *this;
}

TcpStream::~TcpStream() {
    close_fd(fd_);
}

// Two values are kept: read_timeout_ms_ is what the caller asked for, read_applied_ms_ what the
// socket has now. arm may change the latter to meet a deadline, so the comparison is with the
// applied value. If setsockopt fails, neither changes.
Status TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
    int64_t ms = timeout.count() < 0 ? 0 : timeout.count();
    if (ms != read_applied_ms_) {
        DOZ_TRYV(set_timeout(fd_, SO_RCVTIMEO, std::chrono::milliseconds(ms)));
        read_applied_ms_ = ms;
    }
    read_timeout_ms_ = ms;
    return {};
}

Status TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
    int64_t ms = timeout.count() < 0 ? 0 : timeout.count();
    if (ms != write_applied_ms_) {
        DOZ_TRYV(set_timeout(fd_, SO_SNDTIMEO, std::chrono::milliseconds(ms)));
        write_applied_ms_ = ms;
    }
    write_timeout_ms_ = ms;
    return {};
}

// Fixes one end for all later reads and writes together, whereas a time-out starts anew with each
// wait. A negative span counts as 0, which the next arm finds already expired.
void TcpStream::set_deadline(std::chrono::milliseconds from_now) {
    allowed_ms_ = std::max<int64_t>(from_now.count(), 0);
    deadline_ms_ = monotonic_millis() + allowed_ms_;
    // 0 means none; a deadline that lands on it is 1 ms later.
    if (deadline_ms_ == 0)
        deadline_ms_ = 1;
}

// Runs before each recv or send and sets the socket time-out to the caller's value or to the time
// left before the deadline. Fails at once when the deadline has passed, without touching the
// socket.
Status TcpStream::arm(bool reading) {
    int64_t want = reading ? read_timeout_ms_ : write_timeout_ms_;
    if (deadline_ms_ != 0) {
        int64_t left = deadline_ms_ - monotonic_millis();
        // A deadline within moments of the time-out's end is left to the time-out: the wait
        // ends at most that much after the deadline, a peer silent all along is reported as
        // silent, and a stream that starts with both equal sets no option per read.
        constexpr int64_t kSameEndMs = 100;
        // With a time-out of 30000 ms, 29950 ms left keeps the time-out, since 30050 is not below
        // 30000; 10000 ms left gives 10100, so the wait is cut to 10000 ms. A time-out of 0 would
        // wait without end, so the deadline takes over.
        cut_by_deadline_ = left <= 0 || want == 0 || left + kSameEndMs < want;
        if (left <= 0)
            return fail(wait_ended(reading ? "recv" : "send"));
        if (cut_by_deadline_)
            want = left;
    }
    // A reference, so that the new value is recorded for the direction it was set on. Recording it
    // only after success makes a failed call be tried again.
    int64_t& applied = reading ? read_applied_ms_ : write_applied_ms_;
    if (want == applied)
        return {};
    DOZ_TRYV(
        set_timeout(fd_, reading ? SO_RCVTIMEO : SO_SNDTIMEO, std::chrono::milliseconds(want)));
    applied = want;
    return {};
}

// Picks the error by what arm or connect_to last noted in cut_by_deadline_. Whole seconds are
// shown as such: 5000 gives 5 s, 1500 gives 1500 ms.
Error TcpStream::wait_ended(const char* op) const {
    if (deadline_ms_ != 0 && cut_by_deadline_) {
        std::string allowed = allowed_ms_ % 1000 == 0 ? fmt::format("{} s", allowed_ms_ / 1000)
                                                      : fmt::format("{} ms", allowed_ms_);
        return Error(ErrorKind::timed_out,
                     fmt::format("the peer did not finish within the {} allowed", allowed));
    }
    // SO_RCVTIMEO and SO_SNDTIMEO report their expiry as EAGAIN; say what happened.
    return Error::from_os(ETIMEDOUT, op);
}

// Turns off Nagle's algorithm, so that small writes go out without waiting for earlier data to be
// acknowledged.
Status TcpStream::set_no_delay() {
    int on = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return fail_os("setsockopt TCP_NODELAY");
    return {};
}

// Returns after one successful recv, so buf may be filled only in part; for a non-empty buf, 0
// means that the peer has ended its sending side.
Result<size_t> TcpStream::read(std::span<char> buf) {
    for (;;) {
        // Inside the loop because an interrupted wait uses up time: each retry may only have what
        // remains of the deadline.
        DOZ_TRYV(arm(true));
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return fail(wait_ended("recv"));
        return fail_os("recv");
    }
}

// Looks at waiting bytes without consuming them and without blocking, so no time-out is armed. The
// result 0 stands for nothing waiting as well as for end of stream.
Result<size_t> TcpStream::peek(std::span<char> buf) {
    for (;;) {
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return size_t{0};
        return fail_os("recv");
    }
}

// Sends everything or fails, and after a failure part of the bytes may already be out. The
// time-out applies to each send, the deadline to all of them together.
Status TcpStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        DOZ_TRYV(arm(false));
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail(wait_ended("send"));
            return fail_os("send");
        }
        // send may take less than offered: if 4 of 10 bytes went out, the next pass offers the
        // other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Ends only the sending direction: the peer sees end of stream after the data already sent, while
// read still works here.
void TcpStream::shutdown_write() {
    ::shutdown(fd_, SHUT_WR);
}

// Wakes a thread blocked on this socket. The descriptor stays open until the destructor, so its
// number cannot be reused under that thread.
void TcpStream::shutdown_both() {
    ::shutdown(fd_, SHUT_RDWR);
}

uint16_t TcpStream::local_port() const {
    return port_of(fd_, false);
}

uint16_t TcpStream::peer_port() const {
    return port_of(fd_, true);
}

// [SECTION] TcpListener

Result<TcpListener> TcpListener::bind_loopback(uint16_t port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail_os("socket");
    TcpListener l(fd);
    // Lets a restart bind again while old connections linger in TIME_WAIT; it does not let
    // two listeners share the port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel choose a free port, which port() then reports.
    sockaddr_in a = loopback_addr(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail_os("bind");
    if (::listen(fd, backlog) != 0)
        return fail_os("listen");
    return l;
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(other.fd_),
      stream_read_timeout_ms_(other.stream_read_timeout_ms_),
      stream_write_timeout_ms_(other.stream_write_timeout_ms_) {
    other.fd_ = -1;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = other.fd_;
        stream_read_timeout_ms_ = other.stream_read_timeout_ms_;
        stream_write_timeout_ms_ = other.stream_write_timeout_ms_;
        other.fd_ = -1;
    }
    return *this;
}

TcpListener::~TcpListener() {
    close_fd(fd_);
}

// An accepted socket inherits the listener's receive and send time-outs.
Status TcpListener::set_stream_read_timeout(std::chrono::milliseconds timeout) {
    DOZ_TRYV(set_timeout(fd_, SO_RCVTIMEO, timeout));
    // Kept for accept, which passes it to the new stream because the accepted socket already
    // carries this time-out.
    stream_read_timeout_ms_ = timeout.count() < 0 ? 0 : timeout.count();
    return {};
}

Status TcpListener::set_stream_write_timeout(std::chrono::milliseconds timeout) {
    DOZ_TRYV(set_timeout(fd_, SO_SNDTIMEO, timeout));
    stream_write_timeout_ms_ = timeout.count() < 0 ? 0 : timeout.count();
    return {};
}

// The listener's receive time-out bounds this wait too: on expiry accept4 fails with EAGAIN, which
// is returned through fail_os.
Result<TcpStream> TcpListener::accept() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return TcpStream(fd, stream_read_timeout_ms_, stream_write_timeout_ms_);
        if (errno == EINTR)
            continue;
        return fail_os("accept");
    }
}

// Tells whether accept has something to pick up, without accepting it. A negative time-out waits
// without limit and 0 only looks. An error or hang-up on the listener also counts as an event and
// gives true.
Result<bool> TcpListener::wait_pending(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    for (;;) {
        int n = ::poll(&p, 1, ms);
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return fail_os("poll");
    }
}

// On Linux this wakes a thread blocked in accept or wait_pending, while the descriptor stays open
// until the destructor.
void TcpListener::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

uint16_t TcpListener::port() const {
    return port_of(fd_, false);
}

// [SECTION] Ownership of a loopback peer

Result<bool> loopback_peer_is_own(const TcpStream& stream) {
    // Both ports are needed to find the connection; an unknown one is an error, not false, so that
    // it is not mistaken for a foreign owner.
    uint16_t mine = stream.local_port();
    uint16_t theirs = stream.peer_port();
    if (mine == 0 || theirs == 0)
        return fail(ErrorKind::not_found, "socket ports unknown");
    // The server's end of this very connection: its uid is the listener's (accepted sockets
    // inherit it), and the four-tuple cannot be taken over while our end is open.
    const std::string v4_local = proc_addr_v4(theirs), v4_remote = proc_addr_v4(mine);
    // The peer's port is the local side here as well, since the entry sought is the server's. The
    // mapped form finds a server that listens on an IPv6 socket.
    const std::string v6_local = proc_addr_v4_mapped(theirs), v6_remote = proc_addr_v4_mapped(mine);
    // The server's end appears once the handshake's last packet is processed, which on
    // loopback is nearly always before connect() returns.
    for (int attempt = 0; attempt < 100; ++attempt) {
        long long uid = find_socket_uid("/proc/net/tcp", v4_local, v4_remote);
        if (uid < 0)
            uid = find_socket_uid("/proc/net/tcp6", v6_local, v6_remote);
        // An entry that is found settles the answer, even when it is false; only a missing one is
        // looked for again.
        if (uid >= 0)
            return uid == static_cast<long long>(::getuid());
        // 100 attempts with 2 ms between them give the entry about 200 ms to appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fail(ErrorKind::not_found, "listening socket not found in /proc/net/tcp");
}

}  // namespace doz::os
