#pragma once
// Helpers of the API tests: a private data folder, free loopback ports, raw exchanges with
// a server and running peer programs.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "doz/os/files.hpp"
#include "doz/os/socket.hpp"

namespace apitest {

namespace fs = std::filesystem;

// A fresh folder that is also the island's local application-data folder.
class DataHome {
  public:
    DataHome() {
        std::random_device rd;
        root_ = fs::temp_directory_path() /
                ("doz-api-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
        ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    }
    ~DataHome() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path data() const { return root_ / "doz"; }
    void write(const std::string& name, std::string_view text) const {
        fs::create_directories(data());
        (void)doz::os::write_durable(data() / name, text, data() / name);
    }
    std::string read(const std::string& name) const {
        return doz::os::read_file(data() / name, 64u << 20).value_or("");
    }

  private:
    fs::path root_;
};

// A port that was free a moment ago.
inline uint16_t free_port() {
    auto l = doz::os::TcpListener::bind_loopback(0, 1);
    return l ? l->port() : 0;
}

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

// Runs a shell command; its standard output and exit status.
struct RunResult {
    int status = -1;
    std::string out;
};
inline RunResult run(const std::string& command) {
    RunResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace apitest
