/*
 * Builds the webhook address and the JSON text message, and posts a body with a blocking libcurl
 * request. In post_json, split_url vets the address before libcurl is touched, collect_body
 * gathers the reply during the transfer, and check_reply reads the robot's verdict from that text
 * once the HTTP status is known to be 200. Every request has a curl handle of its own; requests
 * share the one-time library setup.
 */
#include "dispatch/webhook.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "dispatch/test_hooks.hpp"
#include "doz/json_strict.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {
namespace {

constexpr std::string_view kWebhookBase = "https://qyapi.weixin.qq.com";
constexpr size_t kBodyKeepBytes = 8191;  // reading stops after the chunk that passes this
constexpr size_t kChunkBytes = 4096;

// The two deleters let unique_ptr free the curl objects on every early return of post_json.
struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// call_once makes concurrent first callers wait until the library is set up, so post_json can
// create its handle as soon as this returns.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may call this many times for one reply, and a return value other than n makes it abort
// with CURLE_WRITE_ERROR. The limit is tested before appending: with 4096-byte ASCII chunks the
// text grows to 4096, then 8192, and the third call returns 0.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* text = static_cast<std::string*>(user);
    size_t n = size * count;
    // Past the limit the transfer is cut off; the write error that follows is expected.
    if (text->size() > kBodyKeepBytes)
        return 0;
    // Each chunk is decoded on its own, as the reply is read chunk by chunk.
    for (size_t i = 0; i < n; i += kChunkBytes)
        *text += decode_utf8_lossy(std::string_view(data + i, std::min(kChunkBytes, n - i)));
    return n;
}

struct UrlParts {
    std::string host;
    uint16_t port = 0;
};

// The parts serve the connection error text; libcurl itself is given the whole address. A host
// part "h:8443" gives h and 8443, while "h" alone gives 443 under https and 80 under http.
Result<UrlParts> split_url(std::string_view url) {
    std::string_view rest;
    uint16_t default_port;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
        default_port = 443;
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
        default_port = 80;
    } else {
        return fail(ErrorKind::invalid_input, fmt::format("不支持的地址：{}", url));
    }
    std::string_view host_port = rest.substr(0, rest.find('/'));
    UrlParts parts;
    // Without a colon this is npos, and the substr below then takes the whole text as the host.
    size_t colon = host_port.find(':');
    parts.host = std::string(host_port.substr(0, colon));
    parts.port = default_port;
    if (colon != std::string_view::npos) {
        std::string_view p = host_port.substr(colon + 1);
        // from_chars accepts no leading plus, so one is removed first: "+80" is read as 80.
        if (p.starts_with('+'))
            p.remove_prefix(1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
        // The digits must fill the whole text, so "80x" is refused because parsing stops before
        // its end. The range test protects the cast below, which would turn 70000 into 4464.
        if (p.empty() || ec != std::errc() || end != p.data() + p.size() || value > 65535)
            return fail(ErrorKind::invalid_input,
                        fmt::format("端口无效：{}", host_port.substr(colon + 1)));
        parts.port = static_cast<uint16_t>(value);
    }
    if (parts.host.empty())
        return fail(ErrorKind::invalid_input, "地址缺少主机名");
    return parts;
}

// The robot's verdict on a 200 reply.
Status check_reply(std::string_view text) {
    // post_json has already required status 200, so a body that is no JSON object, or one without
    // an errcode, counts as success.
    auto value = parse_json(text);
    if (!value || value->kind() != JsonValue::Kind::object)
        return {};
    const JsonValue* code = value->find("errcode");
    if (code == nullptr)
        return {};
    std::string code_text;
    if (code->kind() == JsonValue::Kind::signed_int) {
        code_text = std::to_string(code->as_i64());
    } else if (code->kind() == JsonValue::Kind::unsigned_int) {
        // Zero means success. A value beyond the signed 64-bit range is treated like a missing
        // code.
        if (code->as_u64() == 0 ||
            code->as_u64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return {};
        code_text = std::to_string(code->as_u64());
    } else {
        return {};
    }
    // A missing or non-string errmsg gets a fixed text, so the code is still reported.
    const JsonValue* msg = value->find("errmsg");
    std::string message = msg != nullptr && msg->kind() == JsonValue::Kind::string
                              ? msg->as_string()
                              : std::string("未知错误");
    return fail(ErrorKind::other,
                fmt::format("errcode {}：{}", code_text, without_controls(message)));
}

}  // namespace

Result<std::string> webhook_url(std::string_view key) {
    // What a query may hold unescaped: unreserved, sub-delims, ":", "@", "/", "?", and "%"
    // of the escapes the key may already carry.
    constexpr std::string_view kQueryMarks = "-._~!$&'()*+,;=:@/?%";
    for (unsigned char c : key) {
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && kQueryMarks.find(char(c)) == std::string_view::npos)
            return fail(ErrorKind::invalid_input, std::string(kWebhookKeyRefused));
    }
    // A value from dispatch_webhook_base() takes precedence over the built-in base. The key is
    // appended without escaping, which relies on the loop above having refused the bytes a query
    // cannot hold.
    std::string out(dispatch_webhook_base().value_or(std::string(kWebhookBase)));
    out += "/cgi-bin/webhook/send?key=";
    out += key;
    return out;
}

// The text goes through the JSON writer rather than being pasted into a template, so quotes and
// line breaks in it cannot break the structure.
std::string webhook_text_body(std::string_view text) {
    JsonValue inner = JsonValue::object();
    inner.add("content", JsonValue(text));
    JsonValue body = JsonValue::object();
    body.add("msgtype", JsonValue("text"));
    body.add("text", std::move(inner));
    return write_json_compact(body);
}

Status post_json(std::string_view url, std::string_view body) {
    auto parts = split_url(url);
    if (!parts)
        return fail(parts.error());
    global_init_once();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy)
        return fail(ErrorKind::other, "WinHttpOpen 失败");
    CURL* c = easy.get();

    curl_slist* raw = nullptr;
    raw = curl_slist_append(raw, "Content-Type: application/json");
    raw = curl_slist_append(raw, "Accept: application/json");
    // A header with no value is removed by libcurl. Otherwise it may send "Expect: 100-continue"
    // with a larger body and wait for the server's go-ahead.
    raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, SlistFree> headers(raw);
    if (!headers)
        return fail(ErrorKind::other, "WinHttpOpenRequest 失败");

    // libcurl wants a null-terminated address, which a string_view does not promise.
    std::string url_text(url);
    std::string reply;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "doz-dozada/1.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the bytes, so `body` must stay alive until the
    // transfer ends. The explicit size is needed because the view may lack a terminating null.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string ca;
    if (auto file = dispatch_ca_file()) {
        ca = file->string();
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    }
    // Resolve and connect 5 s each, then a send or receive that stalls for 8 s fails;
    // the sum bounds the whole request.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 8L);
    // 26 s is the 10 s for resolving and connecting plus 8 s each for a stalled send and a stalled
    // receive.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 26000L);
    // This is a preference, not a guarantee, so collect_body still splits what it is handed into
    // pieces of this size.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode rc = curl_easy_perform(c);
    auto detail = [&] {
        return error_text[0] != '\0' ? std::string(error_text)
                                     : std::string(curl_easy_strerror(rc));
    };
    switch (rc) {
        case CURLE_OK:
        case CURLE_WRITE_ERROR:  // our own cut-off of a long body
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return fail(ErrorKind::other, fmt::format("无法连接 {}:{}", parts->host, parts->port));
        case CURLE_OPERATION_TIMEDOUT:
            return fail(ErrorKind::timed_out, fmt::format("等待响应失败：{}", detail()));
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return fail(ErrorKind::other, fmt::format("等待响应失败：{}", detail()));
        default:
            return fail(ErrorKind::other, fmt::format("发送失败：{}", detail()));
    }
    // The status line arrives before the body, so the status is known even when collect_body cut
    // the transfer off. Redirects are not followed by default, so a 302 ends here as an error.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return fail(ErrorKind::other, fmt::format("HTTP {}", status));
    return check_reply(reply);
}

}  // namespace doz::dozada
