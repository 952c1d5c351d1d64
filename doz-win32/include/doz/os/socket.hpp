#pragma once
// TCP sockets of the OS layer: a stream, a loopback listener and the ownership test of a
// loopback peer. Every handle is closed by its destructor.
//
// Threads: a stream is used by one thread at a time; a listener may be shared, and its
// accept, wait_pending and shutdown called from several threads at once.
// Time-outs: a read or write that waits longer than the object's time-out fails with the
// OS's time-out error (is_timeout); a time-out of 0 means none. A stream's deadline bounds
// everything still to come on it, however the peer paces its bytes: past it every read
// and write fails with a timed_out error that names the time allowed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::os {

class TcpStream {
  public:
    // Connects to 127.0.0.1 at `port`.
    static Result<TcpStream> connect_loopback(uint16_t port);
    // Resolves `host` and tries its addresses in order until one accepts.
    static Result<TcpStream> connect_host(std::string_view host, uint16_t port);
    // The same with a deadline (set_deadline) from before the connection: the connecting
    // waits for it too, and the stream keeps it.
    static Result<TcpStream> connect_host(std::string_view host, uint16_t port,
                                          std::chrono::milliseconds deadline);

    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    Status set_read_timeout(std::chrono::milliseconds timeout);
    Status set_write_timeout(std::chrono::milliseconds timeout);
    // Every read and write from now on ends by `from_now` (each still within its own
    // time-out, which wins when it ends within 100 ms of the deadline); a later call
    // replaces the deadline.
    void set_deadline(std::chrono::milliseconds from_now);
    void clear_deadline() { deadline_ms_ = 0; }
    // Sends small writes at once instead of holding them for the peer's acknowledgement.
    Status set_no_delay();

    // Reads up to buf.size() bytes; 0 means the peer closed its sending side.
    Result<size_t> read(std::span<char> buf);
    // Copies up to buf.size() of the bytes already received without taking them, waiting
    // for none; 0 when none are there (or the peer closed).
    Result<size_t> peek(std::span<char> buf);
    // Writes every byte or fails.
    Status write_all(std::string_view bytes);

    // Ends the sending direction (the peer reads end of stream); errors ignored.
    void shutdown_write();
    // Ends both directions; errors ignored.
    void shutdown_both();

    uint16_t local_port() const;
    uint16_t peer_port() const;

    // The native socket, for TLS libraries that drive it themselves.
    intptr_t native_handle() const { return fd_; }

  private:
    explicit TcpStream(int fd, int64_t read_timeout_ms = 0, int64_t write_timeout_ms = 0)
        : fd_(fd),
          read_timeout_ms_(read_timeout_ms),
          write_timeout_ms_(write_timeout_ms),
          read_applied_ms_(read_timeout_ms),
          write_applied_ms_(write_timeout_ms) {}
    // Connects the socket to `addr`, within the deadline when there is one.
    Status connect_to(const void* addr, uint32_t addr_len);
    // Gives the socket the wait for the next read or write: its time-out, or what is left
    // of the deadline when that is less. Fails once the deadline has passed.
    Status arm(bool reading);
    // The error of a wait that ended: the deadline's when that bounded the wait, else the
    // time-out's.
    Error wait_ended(const char* op) const;
    friend class TcpListener;
    int fd_ = -1;
    // The time-outs asked for, and the ones the socket has (so that setting one again
    // costs no system call).
    int64_t read_timeout_ms_ = 0;
    int64_t write_timeout_ms_ = 0;
    int64_t read_applied_ms_ = 0;
    int64_t write_applied_ms_ = 0;
    // Monotonic ms; 0 for none. The time it allowed, for the error text.
    int64_t deadline_ms_ = 0;
    int64_t allowed_ms_ = 0;
    // The last wait armed was what was left of the deadline.
    bool cut_by_deadline_ = false;
};

class TcpListener {
  public:
    // Listens on 127.0.0.1 (never another interface) at `port`; 0 picks a free port.
    static Result<TcpListener> bind_loopback(uint16_t port, int backlog);

    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Accepted streams start with these time-outs: one system call here instead of one
    // per stream.
    Status set_stream_read_timeout(std::chrono::milliseconds timeout);
    Status set_stream_write_timeout(std::chrono::milliseconds timeout);

    // Waits for the next connection. Of several threads blocked here, each new connection
    // wakes one.
    Result<TcpStream> accept();
    // Waits until a connection is pending or the listener is shut down (true), or for at
    // most `timeout` (false; a negative time-out waits without end). Unlike accept, it
    // wakes every thread waiting here and takes nothing.
    Result<bool> wait_pending(std::chrono::milliseconds timeout) const;
    // Stops listening: every thread blocked in accept or wait_pending wakes, and accept
    // fails from then on. The port may be bound again at once; the handle stays open
    // until destroyed.
    void shutdown();

    uint16_t port() const;

  private:
    explicit TcpListener(int fd) : fd_(fd) {}
    int fd_ = -1;
    int64_t stream_read_timeout_ms_ = 0;
    int64_t stream_write_timeout_ms_ = 0;
};

// Whether an error is a socket time-out.
bool is_timeout(const Error& e);

// The failure of an exchange whose text already quotes `cause` whole (its message()):
// timed_out when the cause is a time-out, else other.
Error exchange_error(const Error& cause, std::string text);

// Keeps writes to a closed connection from ending the process; TLS libraries that write
// to native_handle() need this. Idempotent.
void ignore_broken_pipe();

// Whether the socket at the far end of `stream`, a connection to 127.0.0.1, belongs to the
// calling user. Fails when the owner cannot be found.
Result<bool> loopback_peer_is_own(const TcpStream& stream);

}  // namespace doz::os
