#pragma once
// The local API's HTTP/1.x subset: one request per connection with fixed limits (head at
// most 8192 bytes, body at most 65536, no chunked bodies), and replies with a JSON body.
//
// Threads: each call works on its own connection; any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"
#include "doz/os/socket.hpp"

namespace doz::dozada {

inline constexpr size_t kMaxHeadBytes = 8192;
inline constexpr uint64_t kMaxBodyBytes = 65536;
// Silence allowed between two reads of a request.
inline constexpr std::chrono::milliseconds kApiIoTimeout{5000};
// The whole request, head and body, must arrive within this from the accept, so a client
// that trickles bytes holds one of the few connection slots no longer.
inline constexpr std::chrono::milliseconds kApiRequestDeadline{5000};

struct ApiResponse {
    uint16_t status = 200;
    std::string reason;
    std::string body;
    friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

struct HttpRequest {
    std::string method;
    std::string path;
    std::string version;
    uint64_t content_length = 0;
    std::optional<std::string> authorization;
    std::string body;
};

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// {"error":"{message}","ok":false}.
std::string json_error_body(std::string_view message);
// An error reply with the reason phrase of `status`.
ApiResponse error_response(uint16_t status, std::string_view message);
// 400 "读取失败：{}" with the error's description.
ApiResponse read_error_response(const Error& error);

// Reads one request from `conn` within kApiIoTimeout per read and kApiRequestDeadline in
// all; a request that breaks the rules comes back as the reply to send.
std::expected<HttpRequest, ApiResponse> read_api_request(
    os::TcpStream& conn, std::chrono::milliseconds deadline = kApiRequestDeadline);

// Sends the status line, the three headers and the body, then shuts the connection down
// in both directions. Failures are ignored.
void write_api_response(os::TcpStream& conn, uint16_t status, std::string_view reason,
                        std::string_view body);

}  // namespace doz::dozada
