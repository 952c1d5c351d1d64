#include "api/push_client.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "api/http.hpp"
#include "doz/json_strict.hpp"
#include "doz/os/files.hpp"
#include "doz/os/socket.hpp"
#include "doz/utf8.hpp"
#include "settings/config.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {
namespace {

constexpr size_t kMaxReplyBytes = 73728;
// Far above what the API accepts as a body, so the island's own refusal is what the user
// sees for a large card, yet a device or a huge file is not read whole.
constexpr uint64_t kMaxPushFileBytes = 1ull << 20;

int failure(std::string& err, std::string_view line) {
    err.append(line);
    err += '\n';
    return 1;
}

// The status code of the reply's first line, if it reads as one.
std::optional<uint16_t> status_of(std::string_view reply) {
    std::string_view first = reply.substr(0, reply.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    std::vector<std::string_view> words = split_white_space(first);
    if (words.size() < 2)
        return std::nullopt;
    std::string_view word = words[1];
    uint16_t code = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), code);
    if (ec != std::errc() || p != word.data() + word.size())
        return std::nullopt;
    return code;
}

}  // namespace

int push_client(std::string_view text, std::string& out, std::string& err,
                std::chrono::milliseconds deadline) {
    if (is_blank(text))
        return failure(err,
                       "用法：doz-island --push '<json>' 或 --push-file "
                       "<utf8-json-path>（文件和参数都为空）");
    if (auto parsed = parse_json(text); !parsed)
        return failure(err, fmt::format("JSON 解析失败：{}", parsed.error().text()));
    DozadaConfig config = load_dozada_config();
    if (!config.api.enabled)
        return failure(err, "推送 API 未启用（设置中心 → zudor → 推送 API）");
    std::optional<std::string> token = read_api_token();
    if (!token)
        return failure(err, "token 不存在：请先启动vad生成");
    uint16_t port = config.api.port;

    auto conn = os::TcpStream::connect_loopback(port);
    if (!conn)
        return failure(err, fmt::format("无法连接 127.0.0.1:{}（vad未运行或 API 端口不符）", port));
    // The bearer token must not reach a stranger's listener on the same port.
    auto own = os::loopback_peer_is_own(*conn);
    if (!own || !*own)
        return failure(err, fmt::format("127.0.0.1:{} 上的服务不属于当前用户，未发送 token", port));
    (void)conn->set_read_timeout(std::chrono::milliseconds(5000));
    (void)conn->set_write_timeout(std::chrono::milliseconds(5000));
    conn->set_deadline(deadline);

    std::string request = fmt::format(
        "POST /v1/dozada/push HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        "{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n",
        *token, text.size());
    request.append(text);
    if (!conn->write_all(request))
        return failure(err, "发送失败");
    conn->shutdown_write();

    std::string reply;
    char buf[8192];
    while (reply.size() < kMaxReplyBytes) {
        auto n =
            conn->read(std::span<char>(buf, std::min(sizeof buf, kMaxReplyBytes - reply.size())));
        if (!n) {
            // A reply still coming at the deadline says so; a silent one is the time-out.
            if (n.error().kind() == ErrorKind::timed_out)
                return failure(err, fmt::format("读取响应失败：{}", n.error().message()));
            return failure(err, "读取响应失败");
        }
        if (*n == 0)
            break;
        reply.append(buf, *n);
    }
    std::string decoded = decode_utf8_lossy(reply);
    int code = status_of(decoded) == uint16_t{200} ? 0 : 1;
    size_t split = decoded.find("\r\n\r\n");
    if (split != std::string::npos)
        out.append(decoded, split + 4);
    out += '\n';
    return code;
}

Result<std::string> read_push_file(std::string_view path) {
    if (path.empty())
        return fail(ErrorKind::invalid_input, "用法：doz-island --push-file <utf8-json-path>");
    auto bytes = os::read_file(std::filesystem::path(path), kMaxPushFileBytes);
    if (!bytes) {
        // The system's own text for a missing file, like for every other read failure.
        std::string why = bytes.error().kind() == ErrorKind::not_found
                              ? Error::from_os(ENOENT, "").message()
                              : bytes.error().message();
        // The text quotes the cause whole, so it is no longer an OS error itself.
        const ErrorKind kind =
            bytes.error().kind() == ErrorKind::not_found ? ErrorKind::not_found : ErrorKind::other;
        return fail(kind, fmt::format("读取推送文件失败：{}：{}", path, why));
    }
    if (!is_valid_utf8(*bytes))
        return fail(ErrorKind::invalid_data,
                    fmt::format("读取推送文件失败：{}：stream did not contain valid UTF-8", path));
    std::string_view text = *bytes;
    while (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return std::string(text);
}

int push_client(std::string_view text) {
    std::string out, err;
    int code = push_client(text, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
}

}  // namespace doz::dozada
