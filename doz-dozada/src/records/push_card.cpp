/*
 * Converts pushed cards between JSON and PushCard. Parsing goes through read_json, which hands the
 * nested action to deserialize_push_action; that picks the object or the array reader, and both
 * read the kind first because it decides what the text means. The first error ends the read and is
 * passed up unchanged. Writing builds a JSON tree by hand in the listing's key order. Three arrays
 * indexed by PushActionKind tie the two directions together, so a new kind needs an entry in each
 * at the same position.
 */
#include "records/push_card.hpp"

#include <array>
#include <cmath>

#include "doz/json_strict.hpp"
#include "doz/record_errors.hpp"

namespace doz::dozada {
namespace {

constexpr std::array<std::string_view, 3> kActionKindNames = {"open_url", "open_folder",
                                                              "show_panel"};
constexpr std::array<std::string_view, 3> kFieldNames = {"url", "path", "tab"};
constexpr std::array<std::string_view, 3> kVariantNames = {"struct variant PushAction::OpenUrl",
                                                           "struct variant PushAction::OpenFolder",
                                                           "struct variant PushAction::ShowPanel"};
constexpr std::string_view kTaggedEnum = "internally tagged enum PushAction";

// The variant's index in kActionKindNames is cast straight to the enum, which works because both
// have the same order.
JsonStatus read_action_kind(const JsonValue& v, PushActionKind& out) {
    size_t index = 0;
    if (auto st = read_json_variant(v, index, kActionKindNames); !st)
        return st;
    out = static_cast<PushActionKind>(index);
    return {};
}

// Members are scanned twice since the text's key depends on the kind, and `kind` may come after
// it. With {"path":"x","kind":"open_folder"} the first pass finds the kind and the second then
// looks for `path`.
JsonStatus read_action_object(const JsonValue& v, PushAction& out) {
    const JsonValue* kind = nullptr;
    for (const auto& m : v.members()) {
        if (m.key != "kind")
            continue;
        if (kind)
            return std::unexpected(json_duplicate_field("kind", m.key_pos));
        kind = &m.value;
    }
    if (!kind)
        return std::unexpected(json_missing_field("kind", v.pos()));
    if (auto st = read_action_kind(*kind, out.kind); !st)
        return st;

    // Keys of the other kinds count as unknown and are skipped: open_url with just a `path` fails
    // with a missing `url`.
    const std::string_view field = push_action_field_name(out.kind);
    const JsonValue* text = nullptr;
    for (const auto& m : v.members()) {
        if (m.key != field)
            continue;
        if (text)
            return std::unexpected(json_duplicate_field(field, m.key_pos));
        text = &m.value;
    }
    if (!text)
        return std::unexpected(json_missing_field(field, v.pos()));
    return read_json(*text, out.text);
}

// Positional form: element 0 is the kind, element 1 the text, as in ["show_panel","clip"].
JsonStatus read_action_array(const JsonValue& v, PushAction& out) {
    const auto& items = v.elements();
    if (items.empty())
        return std::unexpected(json_missing_field("kind", v.pos()));
    if (auto st = read_action_kind(items[0], out.kind); !st)
        return st;
    // The kind is not counted as an element of the variant, so ["open_url"] is reported as length
    // 0 where 1 was expected.
    if (items.size() < 2) {
        const auto variant = kVariantNames[static_cast<size_t>(out.kind)];
        return std::unexpected(
            json_invalid_length(0, record_text::with_elements(variant, 1), v.pos()));
    }
    return read_json(items[1], out.text);
}

// `action`: null gives no action; an object or array reads as a PushAction.
JsonStatus deserialize_push_action(const JsonValue& v, std::optional<PushAction>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Read into a local and moved out on success, so a failed read leaves `out` as it was.
    PushAction action;
    JsonStatus st;
    switch (v.kind()) {
        case JsonValue::Kind::object:
            st = read_action_object(v, action);
            break;
        case JsonValue::Kind::array:
            st = read_action_array(v, action);
            break;
        default:
            return std::unexpected(json_invalid_type(v, kTaggedEnum));
    }
    if (!st)
        return st;
    out = std::move(action);
    return {};
}

}  // namespace

JsonStatus read_json(const JsonValue& v, PushCard& c) {
    // A default card supplies the values for absent optional fields, so the defaults stay in the
    // struct: without `ttl_secs` a card gets 12.
    const PushCard d;
    JsonRecord r(v, "struct PushCard");
    r.required("id", c.id)
        .required("title", c.title)
        .field("body", c.body, d.body)
        .field("progress", c.progress, d.progress)
        .field("ttl_secs", c.ttl_secs, d.ttl_secs)
        .field_with("action", c.action, d.action, deserialize_push_action)
        .field("created_at", c.created_at, d.created_at);
    return r.finish();
}

// Indexes the array unchecked, as push_action_field_name does; the kind must be one of the
// enumerators.
std::string_view push_action_kind_name(PushActionKind kind) {
    return kActionKindNames[static_cast<size_t>(kind)];
}

std::string_view push_action_field_name(PushActionKind kind) {
    return kFieldNames[static_cast<size_t>(kind)];
}

std::optional<PushActionKind> push_action_variant_from_str(std::string_view name) {
    for (size_t i = 0; i < kActionKindNames.size(); ++i)
        if (kActionKindNames[i] == name)
            return static_cast<PushActionKind>(i);
    return std::nullopt;
}

Result<PushCard> parse_push_card(std::string_view json) {
    return parse_json_as<PushCard>(json);
}

std::string push_card_listing_json(const PushCard& card) {
    // Stays null unless the card has an action. The text's key follows the kind, e.g.
    // {"kind":"show_panel","tab":"clip"}.
    JsonValue action;
    if (card.action) {
        action = JsonValue::object();
        action.add("kind", push_action_kind_name(card.action->kind));
        action.add(std::string(push_action_field_name(card.action->kind)), card.action->text);
    }
    JsonValue progress;
    // NaN and infinity have no JSON number form, so they are listed as null.
    if (card.progress && std::isfinite(*card.progress))
        progress = JsonValue(*card.progress);

    JsonValue obj = JsonValue::object();
    obj.add("action", std::move(action));
    obj.add("body", card.body);
    obj.add("created_at", card.created_at);
    obj.add("id", card.id);
    obj.add("progress", std::move(progress));
    obj.add("title", card.title);
    obj.add("ttl_secs", card.ttl_secs);
    return write_json_compact(obj);
}

}  // namespace doz::dozada
