/*
 * Checks a pushed card field by field in a fixed order and stops at the first problem, so a client
 * with several mistakes learns of them one at a time. The lifetime is adjusted before the action
 * is looked at, so a card refused for its action may already carry a changed ttl_secs. The helpers
 * for ids and links only read their text.
 */
#include "api/validate.hpp"

#include <cmath>

#include <fmt/format.h>

#include "doz/utf8.hpp"
#include "records/panel_tab.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

constexpr std::string_view kIdMessage = "id 需为 1–64 位字母/数字/点/下划线/连字符";

}  // namespace

bool is_card_id(std::string_view id) {
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool is_http_url(std::string_view text) {
    std::string_view t = trim_white_space(text);
    // Tests decoded characters, not bytes, so the range 0x7f to 0x9f does not hit UTF-8
    // continuation bytes. Line ends around the link are trimmed beforehand.
    for (char32_t c : Utf8Chars(t))
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
    if (t.size() < 7)
        return false;
    std::string lower = to_lower_ascii(t.substr(0, std::min<size_t>(t.size(), 8)));
    if (lower.starts_with("https://"))
        return t.size() > 8;
    if (lower.starts_with("http://"))
        return t.size() > 7;
    return false;
}

std::optional<std::string> validate_push_card(PushCard& card) {
    if (!is_card_id(card.id))
        return std::string(kIdMessage);
    if (is_blank(card.title))
        return std::string("title 不能为空");
    if (utf8_char_count(card.title) > 200)
        return std::string("title 最长 200 字符");
    if (utf8_char_count(card.body) > 2000)
        return std::string("body 最长 2000 字符");
    if (card.progress) {
        float p = *card.progress;
        // NaN would slip through both comparisons, hence the finiteness test.
        if (!std::isfinite(p) || p < 0.0f || p > 1.0f)
            return std::string("progress 需在 0..1 之间");
    }
    if (card.ttl_secs == 0)
        card.ttl_secs = 12;
    if (card.ttl_secs > 3600)
        card.ttl_secs = 3600;
    if (!card.action)
        return std::nullopt;
    const PushAction& a = *card.action;
    switch (a.kind) {
        case PushActionKind::open_url:
            if (!is_http_url(a.text))
                return std::string("open_url 仅支持 http/https 链接");
            break;
        case PushActionKind::open_folder:
            if (is_blank(a.text) || a.text.find('\0') != std::string::npos)
                return std::string("open_folder 路径为空");
            break;
        case PushActionKind::show_panel:
            if (!is_panel_tab_key(a.text))
                return fmt::format("show_panel 不认识 tab「{}」", a.text);
            break;
    }
    return std::nullopt;
}

}  // namespace doz::dozada
