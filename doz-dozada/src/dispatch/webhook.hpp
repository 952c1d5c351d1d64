#pragma once
// The HTTPS POST of the group-robot webhook, over libcurl with the peer always verified.
//
// Threads: blocking; the dispatch worker. Safe to call from several threads at once.

#include <expected>
#include <string>
#include <string_view>

namespace doz::dozada {

// The robot's address for `key` (trimmed by the caller). The key is percent-encoded, so
// it cannot add query members or leave the path.
std::string webhook_url(std::string_view key);

// Posts `body` as application/json to `url` ("https://" or "http://"); success for a 200
// reply whose JSON carries no non-zero integer "errcode". Errors are the user-facing texts.
std::expected<void, std::string> post_json(std::string_view url, std::string_view body);

// {"msgtype":"text","text":{"content":text}}, compact.
std::string webhook_text_body(std::string_view text);

}  // namespace doz::dozada
