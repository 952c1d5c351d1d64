#pragma once
// Helpers of the API tests: a private data folder and raw exchanges with a server.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "doz/os/files.hpp"
#include "doz/os/socket.hpp"
#include "dtest/child_process.hpp"
#include "dtest/temp_dir.hpp"

namespace apitest {

namespace fs = std::filesystem;

// A fresh folder that is also the island's local application-data folder.
class DataHome {
  public:
    DataHome() { ::setenv("LOCALAPPDATA", root_.path().c_str(), 1); }
    const fs::path& root() const { return root_.path(); }
    fs::path data() const { return root_ / "doz"; }
    void write(const std::string& name, std::string_view text) const {
        fs::create_directories(data());
        (void)doz::os::write_durable(data() / name, text, data() / name);
    }
    std::string read(const std::string& name) const {
        return doz::os::read_file(data() / name, 64u << 20).value_or("");
    }

  private:
    dtest::TempDir root_{"doz-api-test", {.mode = 0755}};
};

// Sends `request` (then ends the sending side when `close_send`) and reads the whole reply.
inline std::string talk(uint16_t port, std::string_view request, bool close_send = false) {
    auto conn = doz::os::TcpStream::connect_loopback(port);
    if (!conn)
        return "connect failed";
    (void)conn->set_read_timeout(std::chrono::milliseconds(15000));
    (void)conn->write_all(request);
    if (close_send)
        conn->shutdown_write();
    std::string reply;
    char buf[4096];
    for (;;) {
        auto n = conn->read(buf);
        if (!n || *n == 0)
            break;
        reply.append(buf, *n);
    }
    return reply;
}

inline std::string body_of(const std::string& reply) {
    size_t split = reply.find("\r\n\r\n");
    return split == std::string::npos ? "" : reply.substr(split + 4);
}

inline int status_of(const std::string& reply) {
    if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 "))
        return 0;
    return std::atoi(reply.substr(9, 3).c_str());
}

}  // namespace apitest
