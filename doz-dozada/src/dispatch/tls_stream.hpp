#pragma once
// A TLS client stream over a TCP connection. The peer is always verified: certificate
// chain against the trusted roots, and the host name (SNI is sent for DNS names). There is
// no unverified mode.
//
// Threads: one stream is used by one thread at a time.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doz/error.hpp"
#include "doz/os/socket.hpp"

namespace doz::dozada {

// Why a TLS stream could not be opened, with the library's description.
struct TlsFailure {
    enum class Stage { init, handshake } stage;
    std::string text;
};

class TlsStream {
  public:
    // Runs the handshake over `tcp` for server name `host`. `ca_file` replaces the
    // system's trusted roots when given. Every read and write of the handshake and after
    // goes through `tcp`, so its time-outs and deadline hold for them.
    static std::expected<TlsStream, TlsFailure> connect(
        os::TcpStream tcp, std::string_view host,
        const std::optional<std::filesystem::path>& ca_file);

    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream();

    // Up to buf.size() bytes; 0 when the peer closed the stream.
    Result<size_t> read(std::span<char> buf);
    Status write_all(std::string_view bytes);
    // Sends the close notification; errors ignored.
    void close();

    // The connection and the library's objects (opaque).
    struct State;

  private:
    explicit TlsStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace doz::dozada
