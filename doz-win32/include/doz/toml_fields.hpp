#pragma once
// A settings record's keys listed once, in file order, for both its reader and its writer.
//
// A record lists its keys in a function found by argument lookup, beside the record:
//   constexpr auto toml_fields_of(std::type_identity<ClockCfg>) {
//       return toml_fields("struct ClockCfg", toml_key("show", &ClockCfg::show),
//                          toml_key("hour24", &ClockCfg::hour24));
//   }
// - read_toml_record reads the record through TomlRecord (see toml_read.hpp) under the
//   listed name: a toml_key takes the value a default-constructed record holds when it is
//   missing, a toml_required_key must be present, a toml_enum_key is one of its texts;
// - toml_table_of builds the record's table for write_toml, each member by its type:
//   bool; uint64_t as u64 and the other integers as int; float as f32; double; string;
//   a list or set of strings as an array; a map from strings as a table; a record as a
//   table; a list of records as an array of tables; an enum key as its text; an empty
//   optional writes no key.
//
// Nested records are read by read_toml(node, record&, path), which each program declares
// for its records in their namespace (calling read_toml_record), so that the record
// reader finds it by argument lookup.
//
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "doz/toml_read.hpp"
#include "doz/toml_writer.hpp"

namespace doz {

template <class T, class M>
struct TomlKey {
    std::string_view key;
    M T::*member;
    bool required = false;
};

template <class T, class E>
struct TomlEnumKey {
    std::string_view key;
    E T::*member;
    std::span<const EnumText<E>> texts;
    std::string_view enum_name;
};

template <class... Keys>
struct TomlFields {
    std::string_view name;  // the reader's expectation text, e.g. "struct ClockCfg"
    std::tuple<Keys...> keys;
};

template <class T, class M>
constexpr TomlKey<T, M> toml_key(std::string_view key, M T::*member) {
    return {key, member, false};
}
template <class T, class M>
constexpr TomlKey<T, M> toml_required_key(std::string_view key, M T::*member) {
    return {key, member, true};
}
template <class T, class E>
constexpr TomlEnumKey<T, E> toml_enum_key(std::string_view key, E T::*member,
                                          std::type_identity_t<std::span<const EnumText<E>>> texts,
                                          std::string_view enum_name) {
    return {key, member, texts, enum_name};
}
template <class... Keys>
constexpr TomlFields<Keys...> toml_fields(std::string_view name, Keys... keys) {
    return {name, {keys...}};
}

// A record that lists its keys.
template <class T>
concept TomlFielded = requires {
    toml_fields_of(std::type_identity<T>{});
};

template <TomlFielded T>
Status read_toml_record(const toml::node& value, T& out, std::string_view path);
template <TomlFielded T>
TomlTable toml_table_of(const T& record);

// ---------------------------------------------------------------------------
// Implementation of the templates.

namespace detail {

template <class T>
inline constexpr bool is_string_list =
    std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::set<std::string>>;

template <class T>
struct toml_shape {
    static constexpr bool optional = false, string_map = false, record_list = false;
};
template <class V>
struct toml_shape<std::optional<V>> {
    static constexpr bool optional = true, string_map = false, record_list = false;
    using inner = V;
};
template <class V>
struct toml_shape<std::map<std::string, V>> {
    static constexpr bool optional = false, string_map = true, record_list = false;
};
template <TomlFielded V>
struct toml_shape<std::vector<V>> {
    static constexpr bool optional = false, string_map = false, record_list = true;
};

template <class V>
void add_toml_value(TomlTable& t, std::string_view key, const V& v) {
    using Shape = toml_shape<V>;
    if constexpr (std::is_same_v<V, bool>) {
        t.add_bool(std::string(key), v);
    } else if constexpr (std::is_same_v<V, uint64_t>) {
        t.add_u64(std::string(key), v);
    } else if constexpr (std::is_integral_v<V>) {
        t.add_int(std::string(key), int64_t(v));
    } else if constexpr (std::is_same_v<V, float>) {
        t.add_f32(std::string(key), v);
    } else if constexpr (std::is_same_v<V, double>) {
        t.add_f64(std::string(key), v);
    } else if constexpr (std::is_same_v<V, std::string>) {
        t.add_string(std::string(key), v);
    } else if constexpr (is_string_list<V>) {
        t.add_strings(std::string(key), std::vector<std::string>(v.begin(), v.end()));
    } else if constexpr (Shape::optional) {
        if (v)
            add_toml_value(t, key, *v);
    } else if constexpr (Shape::string_map) {
        TomlTable inner;
        for (const auto& [k, item] : v)
            add_toml_value(inner, k, item);
        t.add(std::string(key), std::move(inner));
    } else if constexpr (Shape::record_list) {
        TomlTableArray tables;
        for (const auto& item : v)
            tables.tables.push_back(toml_table_of(item));
        t.add(std::string(key), std::move(tables));
    } else {
        static_assert(TomlFielded<V>, "a member type the settings writer knows");
        t.add(std::string(key), toml_table_of(v));
    }
}

template <class T, class M>
void declare_key(TomlRecord& r, T& out, const T& missing, const TomlKey<T, M>& k) {
    if (k.required)
        r.required(k.key, out.*k.member);
    else
        r.field(k.key, out.*k.member, missing.*k.member);
}
template <class T, class E>
void declare_key(TomlRecord& r, T& out, const T& missing, const TomlEnumKey<T, E>& k) {
    r.enum_field(k.key, out.*k.member, missing.*k.member, k.texts, k.enum_name);
}

template <class T, class M>
void write_key(TomlTable& t, const T& record, const TomlKey<T, M>& k) {
    add_toml_value(t, k.key, record.*k.member);
}
template <class T, class E>
void write_key(TomlTable& t, const T& record, const TomlEnumKey<T, E>& k) {
    t.add_string(std::string(k.key), std::string(enum_text(record.*k.member, k.texts)));
}

}  // namespace detail

template <TomlFielded T>
Status read_toml_record(const toml::node& value, T& out, std::string_view path) {
    constexpr auto fields = toml_fields_of(std::type_identity<T>{});
    const T missing{};
    TomlRecord r(value, fields.name, path);
    std::apply([&](const auto&... k) { (detail::declare_key(r, out, missing, k), ...); },
               fields.keys);
    return r.finish();
}

template <TomlFielded T>
TomlTable toml_table_of(const T& record) {
    constexpr auto fields = toml_fields_of(std::type_identity<T>{});
    TomlTable t;
    std::apply([&](const auto&... k) { (detail::write_key(t, record, k), ...); }, fields.keys);
    return t;
}

}  // namespace doz
