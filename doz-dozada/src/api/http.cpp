/*
 * Reads one HTTP/1.x request from a stream and writes one JSON reply. read_api_request collects
 * the head through a RequestReader, parses the request line and headers, then reads exactly the
 * announced body, starting with bytes that arrived along with the head. Any failure comes back as
 * a finished ApiResponse instead of a request, so the caller has only to send it.
 * write_api_response ends the connection, which therefore serves a single exchange.
 */
#include "api/http.hpp"

#include <cerrno>
#include <charconv>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "doz/json_strict.hpp"
#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {
namespace {

std::string_view reason_of(uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Reads from the connection through one 8192-byte buffer, each read bounded by the
// per-read time-out and what is left of the request's deadline.
class RequestReader {
  public:
    // Only a reference to the connection is kept, so it must outlive the reader. The deadline is
    // set once and covers head and body together.
    RequestReader(os::TcpStream& conn, std::chrono::milliseconds deadline) : conn_(conn) {
        // An accepted stream starts with the per-read time-out.
        conn_.set_deadline(deadline);
    }

    // The bytes buffered and not yet taken, read from the connection when there are none;
    // empty at the end of the stream.
    Result<std::string_view> buffered() {
        // Reads only when everything buffered was taken. A read of 0 bytes leaves pos_ and len_
        // equal, which gives the empty view that means end of stream.
        if (pos_ == len_)
            DOZ_TRYV(fill());
        return std::string_view(buf_ + pos_, len_ - pos_);
    }
    // Nothing is checked: `n` must not exceed the length of the view buffered() last returned.
    void skip(size_t n) { pos_ += n; }

    // The bytes already buffered, taken.
    std::string_view take_buffered(size_t max) {
        // Never touches the connection and may return less than `max`, even nothing. The view is
        // valid until the next fill.
        size_t n = std::min(max, len_ - pos_);
        std::string_view out(buf_ + pos_, n);
        pos_ += n;
        return out;
    }

    // Reads directly into `out`; 0 at the end of the stream.
    Result<size_t> read_into(std::span<char> out) { return conn_.read(out); }

  private:
    // Overwrites the buffer from its start, so it may run only once all of it is taken, and it
    // invalidates views handed out before.
    Result<size_t> fill() {
        size_t n = DOZ_TRY(conn_.read(std::span<char>(buf_, sizeof buf_)));
        pos_ = 0;
        len_ = n;
        return n;
    }

    os::TcpStream& conn_;
    char buf_[8192];
    size_t pos_ = 0;
    size_t len_ = 0;
};

}  // namespace

// The words are views into `text`, which must outlive them. Blanks are recognised by character,
// not byte, and runs of them yield no empty words: " GET  /x " gives "GET" and "/x".
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    Utf8Chars chars(text);
    size_t start = std::string_view::npos;
    for (auto it = chars.begin(); it != chars.end(); ++it) {
        bool blank = is_white_space(*it);
        if (blank && start != std::string_view::npos) {
            words.push_back(text.substr(start, it.offset() - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = it.offset();
        }
    }
    // A word that runs to the end of the text has no blank after it to close it.
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

namespace {

std::optional<uint64_t> parse_content_length(std::string_view v) {
    // One leading plus is accepted, so "+12" gives 12; a lone "+" is then empty and refused.
    if (v.starts_with('+'))
        v.remove_prefix(1);
    if (v.empty())
        return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9')
            return std::nullopt;
    uint64_t out = 0;
    // The digits are checked already, so what can still fail is a number beyond 64 bits, which
    // gives nullopt rather than a wrapped value.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size())
        return std::nullopt;
    return out;
}

}  // namespace

std::string json_error_body(std::string_view message) {
    // The doubled braces are fmt's escape for literal ones. json_string supplies the quotes around
    // the message.
    return fmt::format("{{\"error\":{},\"ok\":false}}", json_string(message));
}

ApiResponse error_response(uint16_t status, std::string_view message) {
    return ApiResponse{status, std::string(reason_of(status)), json_error_body(message)};
}

ApiResponse read_error_response(const Error& error) {
    return error_response(400, fmt::format("读取失败：{}", error.message()));
}

std::expected<HttpRequest, ApiResponse> read_api_request(os::TcpStream& conn,
                                                         std::chrono::milliseconds deadline) {
    RequestReader reader(conn, deadline);
    std::string head;
    head.reserve(1024);
    // The head ends with the first blank line, "\r\n\r\n" or "\n\n"; the buffered bytes are
    // searched for it a line end at a time instead of byte by byte.
    auto ends_head = [&head] { return head.ends_with("\r\n\r\n") || head.ends_with("\n\n"); };
    for (;;) {
        auto chunk = reader.buffered();
        if (!chunk)
            return std::unexpected(read_error_response(chunk.error()));
        if (chunk->empty())
            return std::unexpected(error_response(400, "连接在头部读完前关闭"));
        // Up to the byte that makes the head too long, which ends the head either way.
        std::string_view room = chunk->substr(0, kMaxHeadBytes + 1 - head.size());
        bool ended = false;
        size_t taken = 0;
        while (taken < room.size()) {
            // Each step appends up to and including one line feed, then tests the accumulated
            // head. A blank line split between two reads is found as well, since the test looks at
            // `head` and not at the chunk.
            size_t lf = room.find('\n', taken);
            size_t upto = lf == std::string_view::npos ? room.size() : lf + 1;
            head.append(room.substr(taken, upto - taken));
            taken = upto;
            if (lf != std::string_view::npos && ends_head()) {
                ended = true;
                break;
            }
        }
        // Skips only what went into the head; body bytes behind the blank line stay buffered for
        // take_buffered.
        reader.skip(taken);
        // Tested before `ended`, so a head whose blank line falls exactly on the excess byte is
        // still refused. As this size returns, the length computed for `room` is at least 1 in
        // every round.
        if (head.size() == kMaxHeadBytes + 1)
            return std::unexpected(error_response(431, "头部超过 8 KB"));
        if (ended)
            break;
    }

    // `lines` and `words` are views into this decoded copy, so it must stay unchanged while they
    // are in use.
    std::string text = decode_utf8_lossy(head);
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos)
            lf = text.size();
        std::string_view line(text.data() + start, lf - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }

    HttpRequest req;
    std::vector<std::string_view> words = split_white_space(lines.empty() ? "" : lines[0]);
    // Words after the third are ignored. A head that starts with an empty line has no words and is
    // refused here.
    if (words.size() < 3 || (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0"))
        return std::unexpected(error_response(400, "请求行不是 HTTP/1.x"));
    req.method = words[0];
    req.path = words[1];
    req.version = words[2];

    bool chunked = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Splits at the first colon only, so a value such as "localhost:80" stays whole. Lines
        // without one, including the blank last line, are passed over.
        size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name = to_lower_ascii(trim_white_space(lines[i].substr(0, colon)));
        std::string_view value = trim_white_space(lines[i].substr(colon + 1));
        if (name.empty())
            continue;
        if (name == "content-length") {
            auto n = parse_content_length(value);
            if (!n)
                return std::unexpected(error_response(400, "Content-Length 不是数字"));
            req.content_length = *n;
        } else if (name == "authorization") {
            req.authorization = std::string(value);
        } else if (name == "transfer-encoding") {
            // Any value of this header counts. The refusal waits until after the loop, so a
            // malformed Content-Length gets its own message first, in whichever order the two
            // come.
            chunked = true;
        }
    }
    if (chunked)
        return std::unexpected(error_response(400, "不支持 chunked 编码，请用 Content-Length"));
    // Comes before any body memory is reserved and keeps the cast to size_t below from losing
    // bits.
    if (req.content_length > kMaxBodyBytes)
        return std::unexpected(error_response(413, "body 超过 64 KB"));

    size_t want = static_cast<size_t>(req.content_length);
    // The announced length is only a claim, so at most 4096 bytes are set aside before data
    // arrives.
    req.body.reserve(std::min<size_t>(want, 4096));
    // With a length of 10 and 6 bytes already buffered, these 6 are taken and the loop reads the
    // other 4.
    req.body.append(reader.take_buffered(want));
    char chunk[8192];
    while (req.body.size() < want) {
        // Capped at what is missing, so the body never grows past Content-Length and the loop ends
        // exactly on it.
        size_t room = std::min(sizeof chunk, want - req.body.size());
        auto n = reader.read_into(std::span<char>(chunk, room));
        if (!n)
            return std::unexpected(read_error_response(n.error()));
        if (*n == 0)
            return std::unexpected(error_response(400, "body 短于 Content-Length"));
        req.body.append(chunk, *n);
    }
    return req;
}

void write_api_response(os::TcpStream& conn, uint16_t status, std::string_view reason,
                        std::string_view body) {
    // Head and body in one send; most replies fit the buffer's inline room.
    fmt::memory_buffer out;
    // Content-Length counts the body's bytes, not its characters, which matters for the Chinese
    // messages.
    fmt::format_to(std::back_inserter(out),
                   "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\n"
                   "Content-Length: {}\r\nConnection: close\r\n\r\n",
                   status, reason, body.size());
    out.append(body.data(), body.data() + body.size());
    (void)conn.write_all(std::string_view(out.data(), out.size()));
    // Runs even when the send failed, and carries out the "Connection: close" announced in the
    // head.
    conn.shutdown_both();
}

}  // namespace doz::dozada
