#pragma once
// Pushed cards: short-lived cards that other programs hand to the island's local API.
// They live in memory only. Reading follows the strict JSON rules of the island's records
// (duplicate keys fail, unknown keys are skipped, a positional array form is accepted);
// writing produces the API's listing form with its keys in alphabetical order.
//
// Threads: plain values and pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::dozada {

enum class PushActionKind : uint8_t { open_url, open_folder, show_panel };

// A card's button. The one text is the variant's field: `url` for open_url, `path` for
// open_folder, `tab` (a panel tab key) for show_panel.
struct PushAction {
    PushActionKind kind = PushActionKind::open_url;
    std::string text;

    static PushAction open_url(std::string url) {
        return {PushActionKind::open_url, std::move(url)};
    }
    static PushAction open_folder(std::string path) {
        return {PushActionKind::open_folder, std::move(path)};
    }
    static PushAction show_panel(std::string tab) {
        return {PushActionKind::show_panel, std::move(tab)};
    }
    friend bool operator==(const PushAction&, const PushAction&) = default;
};

// "open_url", "open_folder", "show_panel".
std::string_view push_action_kind_name(PushActionKind kind);
// "url", "path", "tab".
std::string_view push_action_field_name(PushActionKind kind);
// The kind named by a `kind` value, or nullopt for any other text.
std::optional<PushActionKind> push_action_variant_from_str(std::string_view name);

struct PushCard {
    std::string id;
    std::string title;
    std::string body;
    std::optional<float> progress;  // 0..1 when present; absent: no bar
    uint64_t ttl_secs = 12;
    std::optional<PushAction> action;
    uint64_t created_at = 0;  // Unix seconds, stamped by the API on acceptance

    PushCard clone() const { return *this; }
    friend bool operator==(const PushCard&, const PushCard&) = default;
};

// Reads one JSON value holding a card (object or positional array); anything but white
// space after it fails. The error is the reader's text, e.g. "missing field `title`".
Result<PushCard> parse_push_card(std::string_view json);

// The card as one compact JSON object with its keys in alphabetical order:
// action, body, created_at, id, progress, title, ttl_secs. `action` is {"kind", field} or
// null; `progress` is null when absent or not finite, else the widened float's shortest
// round-trip text with ".0" for whole numbers.
std::string push_card_listing_json(const PushCard& card);

}  // namespace doz::dozada
