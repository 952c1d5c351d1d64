#pragma once
// The HTTPS POST of the group-robot webhook, over libcurl with the peer always verified.
//
// Threads: blocking; the dispatch worker. Safe to call from several threads at once.

#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::dozada {

// The robot's address for `key` (trimmed by the caller), the key inserted as it is: a
// key the service hands out may carry "%", "+" or "=" that must reach it unchanged. A key
// with a byte that cannot stand in a URL's query (a space, a control character, a byte
// beyond ASCII, or one of "\"#<>[\\]^`{|}") is refused with kWebhookKeyRefused
// (invalid_input).
Result<std::string> webhook_url(std::string_view key);
inline constexpr std::string_view kWebhookKeyRefused =
    "Webhook Key 含有不能用在网址中的字符（空格、控制字符或非 ASCII 字符）";

// Posts `body` as application/json to `url` ("https://" or "http://"); success for a 200
// reply whose JSON carries no non-zero integer "errcode". Error texts are the user-facing
// ones; an unusable address is invalid_input, a time-out timed_out, the rest other.
Status post_json(std::string_view url, std::string_view body);

// {"msgtype":"text","text":{"content":text}}, compact.
std::string webhook_text_body(std::string_view text);

}  // namespace doz::dozada
