/*
 * Runs a TLS client session over an os::TcpStream: a custom BIO forwards OpenSSL's reads and
 * writes to the stream. connect checks the peer's certificate and host during the handshake,
 * before it hands out a usable TlsStream. OpenSSL learns only that a BIO call failed, so the
 * callbacks leave the real error in State::io_error. read and write_all therefore clear that field
 * and the thread's error queue before each operation and consult both after a failure.
 */
#include "dispatch/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include <fmt/format.h>

namespace doz::dozada {
namespace {

// These deleters let unique_ptr hand the objects back to the library, so each early return in
// connect releases what was built so far.
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// The queued library errors as one text, oldest first; the queue is emptied.
std::string ssl_errors(std::string fallback) {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += buf;
    }
    return out.empty() ? fallback : out;
}

// An address literal is checked against the certificate's IP entries and gets no SNI.
bool is_ip_literal(std::string_view host) {
    // Copied because the C function needs a terminated string, which a view need not be.
    std::string h(host);
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(h.c_str());
    bool yes = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    return yes;
}

}  // namespace

// Lives on the heap because the BIO keeps a raw pointer to it: moving a TlsStream moves only the
// owner, and the address stays valid. Members are destroyed in reverse order, so ssl, which owns
// the BIO, goes before the context and the TCP stream.
struct TlsStream::State {
    os::TcpStream tcp;
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    // The failure of the stream's last read or write under the library, which reports it
    // only as a failed call.
    std::optional<Error> io_error;
};

namespace {

// The library reads and writes through the TCP stream, so each of its reads and writes
// keeps the stream's time-outs and deadline.
int tcp_bio_write(BIO* bio, const char* data, size_t len, size_t* written) {
    auto* st = static_cast<TlsStream::State*>(BIO_get_data(bio));
    // With no retry flag set, a failure below counts as final; a leftover flag would make
    // SSL_get_error ask for another try.
    BIO_clear_retry_flags(bio);
    if (auto ok = st->tcp.write_all(std::string_view(data, len)); !ok) {
        st->io_error = std::move(ok.error());
        return 0;
    }
    *written = len;
    return 1;
}

int tcp_bio_read(BIO* bio, char* data, size_t len, size_t* got) {
    auto* st = static_cast<TlsStream::State*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    auto n = st->tcp.read(std::span<char>(data, len));
    if (!n) {
        st->io_error = std::move(n.error());
        return 0;
    }
    *got = *n;
    // Zero bytes mean the peer closed. That returns 0 like an error but leaves io_error empty,
    // which is how the callers tell a close from a socket failure.
    return *n > 0 ? 1 : 0;
}

long tcp_bio_ctrl(BIO*, int cmd, long, void*) {
    // A flush has to report success, because the handshake flushes its output and would fail on 0.
    // Nothing is buffered here, so there is nothing to do; other commands are answered as
    // unsupported.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int tcp_bio_create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* tcp_bio_method() {
    // Built once on first use and shared by all connections; concurrent first calls wait for the
    // static's initialisation. It may be null, which connect checks.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "doz tcp");
        if (m) {
            BIO_meth_set_write_ex(m, tcp_bio_write);
            BIO_meth_set_read_ex(m, tcp_bio_read);
            BIO_meth_set_ctrl(m, tcp_bio_ctrl);
            BIO_meth_set_create(m, tcp_bio_create);
        }
        return m;
    }();
    return method;
}

}  // namespace

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the class, because unique_ptr needs the complete State to destroy it.
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

std::expected<TlsStream, TlsFailure> TlsStream::connect(
    os::TcpStream tcp, std::string_view host, const std::optional<std::filesystem::path>& ca_file) {
    using Stage = TlsFailure::Stage;
    // OpenSSL writes to the socket itself, without MSG_NOSIGNAL.
    os::ignore_broken_pipe();
    // Entries left in this thread's queue by earlier work would otherwise be reported as errors of
    // this connection.
    ERR_clear_error();
    auto init_fail = [](std::string what) {
        return std::unexpected(TlsFailure{Stage::init, ssl_errors(std::move(what))});
    };
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return init_fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Makes the handshake itself fail on a bad certificate; a client's default mode would complete
    // it regardless.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (ca_file) {
        if (SSL_CTX_load_verify_locations(ctx.get(), ca_file->c_str(), nullptr) != 1)
            return init_fail(fmt::format("CA file {}", ca_file->string()));
    } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        return init_fail("default trust store");
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl)
        return init_fail("SSL_new");
    std::string h(host);
    if (is_ip_literal(host)) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        if (X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) != 1)
            return init_fail("host check");
    } else {
        if (SSL_set_tlsext_host_name(ssl.get(), h.c_str()) != 1)
            return init_fail("SNI");
        // SNI only tells the server which certificate to present. This call ties the check to the
        // requested name; the chain alone would also accept a valid certificate of another host.
        if (SSL_set1_host(ssl.get(), h.c_str()) != 1)
            return init_fail("host check");
    }
    BIO_METHOD* method = tcp_bio_method();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio)
        return init_fail("BIO_new");
    auto state = std::make_unique<State>(State{std::move(tcp), std::move(ctx), std::move(ssl), {}});
    // Must precede SSL_connect, whose first write already fetches State through this pointer.
    BIO_set_data(bio, state.get());
    // Given the same BIO for both directions, SSL_set_bio takes over a single reference; SSL_free
    // releases it, so it is not freed here.
    SSL_set_bio(state->ssl.get(), bio, bio);

    int rc = SSL_connect(state->ssl.get());
    if (rc != 1) {
        // Asked before the branches below empty the error queue, since SSL_get_error bases its
        // answer partly on it.
        int err = SSL_get_error(state->ssl.get(), rc);
        std::string text;
        // Causes are tried from the most telling down: a rejected certificate, the socket's own
        // error, a silent close, then whatever the queue holds.
        long verify = SSL_get_verify_result(state->ssl.get());
        if (verify != X509_V_OK) {
            text =
                fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
            ERR_clear_error();
        } else if (state->io_error) {
            // The socket's own failure: a time-out, the deadline or a reset.
            text = state->io_error->kind() == ErrorKind::os
                       ? Error::from_os(state->io_error->os_code(), "").message()
                       : state->io_error->message();
            ERR_clear_error();
        } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            text = "connection closed during handshake";
        } else {
            text = ssl_errors(fmt::format("SSL error {}", err));
        }
        return std::unexpected(TlsFailure{Stage::handshake, std::move(text)});
    }
    return TlsStream(std::move(state));
}

Result<size_t> TlsStream::read(std::span<char> buf) {
    ERR_clear_error();
    state_->io_error.reset();
    size_t got = 0;
    int rc = SSL_read_ex(state_->ssl.get(), buf.data(), buf.size(), &got);
    if (rc == 1)
        return got;
    int err = SSL_get_error(state_->ssl.get(), rc);
    // The peer's close_notify is an orderly end and is given as 0 bytes, which LineReader takes
    // for the end of the stream.
    if (err == SSL_ERROR_ZERO_RETURN)
        return size_t{0};
    // The socket's own failure: its receive time-out, the deadline or a reset.
    if (state_->io_error) {
        ERR_clear_error();
        return fail(std::move(*state_->io_error));
    }
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        return size_t{0};  // closed without close_notify
    unsigned long e = ERR_peek_error();
    // A close without close_notify can also arrive as this queued error; it is treated as an end
    // of stream like the case above.
    if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return size_t{0};
    }
    return fail(ErrorKind::other, ssl_errors(fmt::format("SSL error {}", err)));
}

Status TlsStream::write_all(std::string_view bytes) {
    ERR_clear_error();
    state_->io_error.reset();
    // Empty input succeeds without calling the library. Otherwise put may be less than was asked
    // for, and the loop goes on with the rest.
    while (!bytes.empty()) {
        size_t put = 0;
        int rc = SSL_write_ex(state_->ssl.get(), bytes.data(), bytes.size(), &put);
        if (rc != 1) {
            int err = SSL_get_error(state_->ssl.get(), rc);
            if (state_->io_error) {
                ERR_clear_error();
                return fail(std::move(*state_->io_error));
            }
            return fail(ErrorKind::other, ssl_errors(fmt::format("SSL error {}", err)));
        }
        bytes.remove_prefix(put);
    }
    return {};
}

void TlsStream::close() {
    // state_ is null once the stream has been moved from, so closing such an object does nothing.
    if (state_ && state_->ssl) {
        // One call sends close_notify without waiting for the peer's. The result is ignored, and
        // the queue is emptied so that nothing carries over to later work on this thread.
        SSL_shutdown(state_->ssl.get());
        ERR_clear_error();
    }
}

}  // namespace doz::dozada
