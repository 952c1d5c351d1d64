// Fuzzes the local API's request reader and router: the input is what a client sends on
// one loopback connection before it ends its sending side. Every request must get one
// well-formed reply (status line, exact Content-Length, a JSON body) and the server's
// card list must stay within its limit. The token is "fuzztoken".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "api/routes.hpp"
#include "doz/json_strict.hpp"
#include "doz/os/files.hpp"
#include "doz/os/socket.hpp"
#include "settings/config.hpp"

namespace {
namespace fs = std::filesystem;
using namespace doz::dozada;

// Aborts instead of returning a failure, because the fuzzer records a crash as a finding. The
// length goes along with the pointer because a string_view need not end in a NUL.
void require(bool ok, const char* what, std::string_view reply) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_api_request: %s\n%.*s\n", what, int(reply.size()), reply.data());
    std::abort();
}

struct Harness {
    fs::path home;
    doz::os::TcpListener listener;
    doz::Receiver<ApiEvent> events;
    // Holds the sending end of the channel whose receiving end is `events`; both come from one
    // make_unbounded_channel call in make().
    ApiShared shared;

    static Harness make() {
        fs::path home =
            fs::temp_directory_path() / ("doz-fuzz-api-" + std::to_string(std::random_device()()));
        // The folder must exist and LOCALAPPDATA must name it before the token path is asked for,
        // so that the token lands in this run's own folder.
        fs::create_directories(home);
        ::setenv("LOCALAPPDATA", home.c_str(), 1);
        (void)doz::os::write_durable(dozada_api_token_path(), "fuzztoken\n",
                                     dozada_api_token_path());
        // The handler may close while the sender thread is still writing; without this the SIGPIPE
        // would end the process.
        doz::os::ignore_broken_pipe();
        // Port 0 lets the kernel pick a free port, so fuzzers running side by side do not collide.
        auto listener = doz::os::TcpListener::bind_loopback(0, 4);
        if (!listener)
            std::abort();
        auto [tx, rx] = doz::make_unbounded_channel<ApiEvent>();
        return Harness(std::move(home), std::move(*listener), std::move(rx), std::move(tx));
    }
    Harness(fs::path h, doz::os::TcpListener l, doz::Receiver<ApiEvent> rx,
            doz::Sender<ApiEvent> tx)
        : home(std::move(h)),
          listener(std::move(l)),
          events(std::move(rx)),
          shared(std::move(tx)) {}
    ~Harness() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

// Built on first use and shared by later inputs, so pushed cards pile up and the limit check can
// see more than one request's worth.
Harness& harness() {
    static Harness h = Harness::make();
    return h;
}

void check_reply(const std::string& reply) {
    require(reply.starts_with("HTTP/1.1 ") && reply.size() > 12, "no status line", reply);
    size_t split = reply.find("\r\n\r\n");
    require(split != std::string::npos, "no end of head", reply);
    std::string head = reply.substr(0, split);
    // The leading CRLF ties the match to the start of a header line.
    const std::string key = "\r\nContent-Length: ";
    size_t at = head.find(key);
    require(at != std::string::npos, "no Content-Length", reply);
    size_t length = std::strtoull(head.c_str() + at + key.size(), nullptr, 10);
    std::string body = reply.substr(split + 4);
    require(body.size() == length, "Content-Length differs from the body", reply);
    require(bool(doz::parse_json(body)), "the body is not JSON", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = harness();
    auto client = doz::os::TcpStream::connect_loopback(h.listener.port());
    if (!client)
        std::abort();
    auto server = h.listener.accept();
    if (!server)
        std::abort();
    // Writes on a second thread because this one runs the handler: an input larger than the socket
    // buffers would otherwise block before anyone read it.
    std::thread sender([&] {
        (void)client->write_all(std::string_view(reinterpret_cast<const char*>(data), size));
        client->shutdown_write();
    });
    handle_api_connection(std::move(*server), h.shared);
    sender.join();

    std::string reply;
    char buf[4096];
    bool complete = false;
    for (;;) {
        auto n = client->read(buf);
        if (!n)
            break;  // reset: the server closed with request bytes unread
        if (*n == 0) {
            complete = true;
            break;
        }
        reply.append(buf, *n);
    }
    // A reset can discard reply bytes already sent, so a reply cut off that way proves nothing and
    // is not checked.
    if (complete)
        check_reply(reply);

    // The channel is unbounded and outlives the input, so its events are thrown away here to keep
    // memory from growing.
    while (h.events.try_recv().value) {
    }
    std::lock_guard lock(h.shared.cards_mu);
    require(h.shared.cards.size() <= kMaxApiCards, "more cards than the limit", "");
    return 0;
}
