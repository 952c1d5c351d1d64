#pragma once
// The strict reading layer that every settings file shares, over the TOML parser.
//
// A record (a struct of the settings) is read from the value under its key:
// - a table or inline table: entries in file order, each known key read as its type,
//   unknown keys skipped whatever they hold, every unseen key given its missing-key
//   default (a required key that is unseen fails with "missing field `k`");
// - an array (the positional form): the values of the keys in declaration order;
//   missing trailing values take their defaults, surplus values are ignored; an array
//   ending before a required key fails with "invalid length N, expected {name} with M
//   elements";
// - a date-time: every key at its default;
// - anything else: "invalid type: {what it is}, expected {name}".
// Any failure fails the whole read. A repeated key is a TOML syntax error already.
//
// Failures are invalid_data Errors whose text is one line: "{message}" then " for key
// `a.b`" when the value has a key path, then " at line L column C" when the value has a
// position. The messages are "invalid type: string \"x\", expected a boolean",
// "invalid value: integer `-1`, expected u32", "unknown variant `Hover`, expected
// `hover` or `click`", and so on.
//
// Use (the mapper only declares fields):
//   Status read_toml(const toml::node& n, ClockCfg& c, std::string_view path) {
//       const ClockCfg d;
//       TomlRecord r(n, "struct ClockCfg", path);
//       r.field("show", c.show, d.show).field("hour24", c.hour24, d.hour24);
//       return r.finish();
//   }
//   auto cfg = parse_toml_as<DozadaConfig>(text);  // finds read_toml by argument lookup
//
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "doz/error.hpp"
#include "doz/record_errors.hpp"

namespace doz {

// Parses a TOML document; a leading byte-order mark is skipped. A syntax error fails
// with "{description} at line L column C".
Result<toml::table> parse_toml(std::string_view text);

// ---------------------------------------------------------------------------
// Error texts.

// What a value is, for messages: string "x", integer `5`, floating point `1.5`,
// boolean `true`, sequence, map, datetime.
std::string toml_describe(const toml::node& value);
// "{message}" + " for key `{path}`" + " at line L column C" (from the value's source).
std::string toml_error(std::string_view message, const toml::node* at, std::string_view path);
// "invalid type: {describe}, expected {expected}" placed at `value`.
std::string toml_invalid_type(const toml::node& value, std::string_view expected,
                              std::string_view path);
// The key path of a child: "a" + "b" -> "a.b"; "" + "b" -> "b".
std::string toml_child_path(std::string_view path, std::string_view key);
// The path of an array element: "a" + 2 -> "a[2]".
std::string toml_index_path(std::string_view path, std::size_t index);

// ---------------------------------------------------------------------------
// Readers of single values. Integers accept only TOML integers within the type's
// range; f32/f64 accept floats and integers (an f32 takes the nearest 32-bit value,
// beyond its range an infinity); strings only strings.

Status read_toml(const toml::node& v, bool& out, std::string_view path);
Status read_toml(const toml::node& v, uint8_t& out, std::string_view path);
Status read_toml(const toml::node& v, uint16_t& out, std::string_view path);
Status read_toml(const toml::node& v, uint32_t& out, std::string_view path);
Status read_toml(const toml::node& v, uint64_t& out, std::string_view path);
Status read_toml(const toml::node& v, int32_t& out, std::string_view path);
Status read_toml(const toml::node& v, int64_t& out, std::string_view path);
Status read_toml(const toml::node& v, float& out, std::string_view path);
Status read_toml(const toml::node& v, double& out, std::string_view path);
Status read_toml(const toml::node& v, std::string& out, std::string_view path);

// A present value of an optional key (absence is handled by the record).
template <class T>
Status read_toml(const toml::node& v, std::optional<T>& out, std::string_view path);
// An array: each element read as T ("expected a sequence" otherwise).
template <class T>
Status read_toml(const toml::node& v, std::vector<T>& out, std::string_view path);
// An array read into an ordered set (repeats collapse).
template <class T>
Status read_toml(const toml::node& v, std::set<T>& out, std::string_view path);
// A table whose values are T, ordered by key bytes ("expected a map" otherwise).
template <class T>
Status read_toml(const toml::node& v, std::map<std::string, T>& out, std::string_view path);

// An enum written as one of its texts, or as a table whose single key is one of the
// texts and whose value is an empty table. Texts compare byte for byte. Errors:
// "unknown variant `x`, expected `a` or `b`" (three or more: "expected one of `a`, `b`,
// `c`"); another kind of value: "invalid type: ..., expected enum {enum_name}".
template <class E>
struct EnumText {
    std::string_view text;
    E value;
};
template <class E>
Status read_toml_enum(const toml::node& v, E& out, std::span<const EnumText<E>> texts,
                      std::string_view enum_name, std::string_view path);
// The text of an enum value ("" when it has none).
template <class E>
std::string_view enum_text(E value, std::type_identity_t<std::span<const EnumText<E>>> texts);
// The value of a text, or nothing.
// (Name E: enum_from_text<Mode>("hover", kModes).)
template <class E>
std::optional<E> enum_from_text(std::string_view text, std::span<const EnumText<E>> texts);

// ---------------------------------------------------------------------------
// A record reader. Declare every field in declaration order, then call finish() once;
// the reading itself happens in finish(), in file order, so the first error of the
// file is the one reported. `out` references must outlive finish().

class TomlRecord {
  public:
    // `value`: the value under the record's key (or the document's top-level table);
    // `name`: the expectation text, e.g. "struct Config"; `path`: the key path of the
    // value ("" for the top level).
    TomlRecord(const toml::node& value, std::string_view name, std::string_view path = {});

    // A key with its missing-key default, read by read_toml(node, T&, path).
    template <class T>
    TomlRecord& field(std::string_view key, T& out, std::type_identity_t<T> missing);
    // A key that must be present ("missing field `key`").
    template <class T>
    TomlRecord& required(std::string_view key, T& out);
    // The same with an own reader: Status read(const toml::node&, T&, std::string_view).
    template <class T, class Read>
    TomlRecord& field_with(std::string_view key, T& out, std::type_identity_t<T> missing,
                           Read read);
    template <class T, class Read>
    TomlRecord& required_with(std::string_view key, T& out, Read read);
    // An enum key (see read_toml_enum).
    template <class E>
    TomlRecord& enum_field(std::string_view key, E& out, std::type_identity_t<E> missing,
                           std::type_identity_t<std::span<const EnumText<E>>> texts,
                           std::string_view enum_name);

    // Reads the value into the declared fields.
    Status finish();

  private:
    struct Field {
        std::string key;
        bool required = false;
        std::function<Status(const toml::node&, std::string_view)> read;
        std::function<void()> set_missing;
    };
    void add(std::string_view key, bool required,
             std::function<Status(const toml::node&, std::string_view)> read,
             std::function<void()> set_missing);

    const toml::node& value_;
    std::string name_;
    std::string path_;
    std::vector<Field> fields_;
};

// Parses `text` and reads its top-level table as T with read_toml(node, T&, "")
// (found by argument lookup). T starts default-constructed.
template <class T>
Result<T> parse_toml_as(std::string_view text);

// ---------------------------------------------------------------------------
// Implementation of the templates.

template <class T>
Status read_toml(const toml::node& v, std::optional<T>& out, std::string_view path) {
    T inner{};
    if (auto st = read_toml(v, inner, path); !st)
        return st;
    out = std::move(inner);
    return {};
}

template <class T>
Status read_toml(const toml::node& v, std::vector<T>& out, std::string_view path) {
    const toml::array* arr = v.as_array();
    if (!arr)
        return fail(ErrorKind::invalid_data, toml_invalid_type(v, "a sequence", path));
    std::vector<T> result;
    result.reserve(arr->size());
    for (std::size_t i = 0; i < arr->size(); ++i) {
        T item{};
        if (auto st = read_toml((*arr)[i], item, toml_index_path(path, i)); !st)
            return st;
        result.push_back(std::move(item));
    }
    out = std::move(result);
    return {};
}

template <class T>
Status read_toml(const toml::node& v, std::set<T>& out, std::string_view path) {
    std::vector<T> items;
    if (auto st = read_toml(v, items, path); !st)
        return st;
    out = std::set<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return {};
}

template <class T>
Status read_toml(const toml::node& v, std::map<std::string, T>& out, std::string_view path) {
    const toml::table* tbl = v.as_table();
    if (!tbl)
        return fail(ErrorKind::invalid_data, toml_invalid_type(v, "a map", path));
    std::map<std::string, T> result;
    for (auto&& [key, node] : *tbl) {
        T item{};
        if (auto st = read_toml(node, item, toml_child_path(path, key.str())); !st)
            return st;
        result.emplace(std::string(key.str()), std::move(item));
    }
    out = std::move(result);
    return {};
}

template <class E>
Status read_toml_enum(const toml::node& v, E& out, std::span<const EnumText<E>> texts,
                      std::string_view enum_name, std::string_view path) {
    std::string_view text;
    const toml::node* at = &v;
    if (auto s = v.as_string()) {
        text = s->get();
    } else if (auto t = v.as_table(); t && t->size() == 1) {
        // The iterator owns the pair its dereference refers to: keep it alive.
        auto first = t->begin();
        auto&& [key, inner] = *first;
        const toml::table* unit = inner.as_table();
        if (!unit || !unit->empty())
            return fail(ErrorKind::invalid_data,
                        toml_invalid_type(inner, "unit", toml_child_path(path, key.str())));
        text = key.str();
    } else {
        return fail(ErrorKind::invalid_data,
                    toml_invalid_type(v, "enum " + std::string(enum_name), path));
    }
    for (const auto& t : texts)
        if (t.text == text) {
            out = t.value;
            return {};
        }
    std::vector<std::string_view> names;
    for (const auto& t : texts)
        names.push_back(t.text);
    return fail(ErrorKind::invalid_data,
                toml_error(record_text::unknown_variant(text, names), at, path));
}

template <class E>
std::string_view enum_text(E value, std::type_identity_t<std::span<const EnumText<E>>> texts) {
    for (const auto& t : texts)
        if (t.value == value)
            return t.text;
    return {};
}

template <class E>
std::optional<E> enum_from_text(std::string_view text, std::span<const EnumText<E>> texts) {
    for (const auto& t : texts)
        if (t.text == text)
            return t.value;
    return std::nullopt;
}

template <class T>
TomlRecord& TomlRecord::field(std::string_view key, T& out, std::type_identity_t<T> missing) {
    return field_with(
        key, out, std::move(missing),
        [](const toml::node& n, T& o, std::string_view p) -> Status { return read_toml(n, o, p); });
}

template <class T>
TomlRecord& TomlRecord::required(std::string_view key, T& out) {
    return required_with(key, out, [](const toml::node& n, T& o, std::string_view p) -> Status {
        return read_toml(n, o, p);
    });
}

template <class T, class Read>
TomlRecord& TomlRecord::field_with(std::string_view key, T& out, std::type_identity_t<T> missing,
                                   Read read) {
    add(
        key, false,
        [&out, read](const toml::node& n, std::string_view p) -> Status { return read(n, out, p); },
        [&out, missing = std::move(missing)]() { out = missing; });
    return *this;
}

template <class T, class Read>
TomlRecord& TomlRecord::required_with(std::string_view key, T& out, Read read) {
    add(key, true,
        [&out, read](const toml::node& n, std::string_view p) -> Status { return read(n, out, p); },
        {});
    return *this;
}

template <class E>
TomlRecord& TomlRecord::enum_field(std::string_view key, E& out, std::type_identity_t<E> missing,
                                   std::type_identity_t<std::span<const EnumText<E>>> texts,
                                   std::string_view enum_name) {
    std::string name(enum_name);
    return field_with(key, out, missing,
                      [texts, name](const toml::node& n, E& o, std::string_view p) {
                          return read_toml_enum(n, o, texts, name, p);
                      });
}

template <class T>
Result<T> parse_toml_as(std::string_view text) {
    auto doc = parse_toml(text);
    if (!doc)
        return std::unexpected(std::move(doc).error());
    T out{};
    const toml::node& root = *doc;
    if (auto st = read_toml(root, out, std::string_view{}); !st)
        return std::unexpected(std::move(st).error());
    return out;
}

}  // namespace doz
