#pragma once
// Strict JSON for the record files, the push API and the headless search reply.
//
// Reading: parse_json builds an ordered tree (members in file order, repeated keys kept
// so that the record reader can refuse them) where every value knows the position of
// its last character. The text must be one JSON value with nothing but white space
// after it; a byte-order mark fails. A record (JsonRecord) is read from an object key by
// key (unknown keys skipped, a repeated key failing with "duplicate field `k`", an
// unseen required key with "missing field `k`") or from an array of its values in
// declaration order (missing trailing values take their defaults, surplus values are
// ignored, an array ending before a required key fails with "invalid length N,
// expected struct Task with 13 elements").
//
// Error texts are "{message} at line L column C": "invalid type: string \"x\", expected
// u64", "invalid value: integer `-1`, expected u32", "unknown variant `x`, expected one
// of `a`, `b`, `c`", "trailing characters", "expected value".
//
// Writing: write_json_pretty (two-space indent, "key": value, "[]" and "{}" for empty
// containers, no line break after the last brace) and write_json_compact (one line, no
// spaces). Strings escape \" \\ \b \t \n \f \r and other controls as \u00xx; every other
// character (non-ASCII, '/', U+007F) stands as UTF-8. Floats by float_text; a non-finite
// float is written as null.
//
// Pure functions; any thread.
//
// Index of sections:
//   [SECTION] JsonValue
//   [SECTION] Errors
//   [SECTION] Parsing
//   [SECTION] Writing
//   [SECTION] Implementation of the templates

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "doz/error.hpp"

namespace doz {

// [SECTION] JsonValue

// 1-based line and column of a character (0, 0 for a value built in memory).
struct JsonPos {
    uint32_t line = 0;
    uint32_t column = 0;
};

class JsonValue;

class JsonValue {
  public:
    enum class Kind { null, boolean, unsigned_int, signed_int, floating, string, array, object };
    struct Member;

    // Builders (for writing, and used by the parser).
    // (Defined below, where Member is complete: clang builds the variant eagerly.)
    JsonValue();  // null
    static JsonValue null();
    JsonValue(bool v);
    JsonValue(uint64_t v);
    JsonValue(uint32_t v);
    JsonValue(int64_t v);  // non-negative values are stored as unsigned
    JsonValue(int v);
    JsonValue(double v);
    JsonValue(float v);  // widened
    JsonValue(std::string v);
    JsonValue(std::string_view v);
    JsonValue(const char* v);
    static JsonValue array();
    static JsonValue object();
    template <class T>
    static JsonValue optional(const std::optional<T>& v);

    // Appends to an array / an object (keys are not checked for repeats).
    JsonValue& push(JsonValue v);
    JsonValue& add(std::string key, JsonValue v, JsonPos key_pos = {});

    Kind kind() const;
    bool is_null() const { return kind() == Kind::null; }
    bool is_number() const;

    bool as_bool() const { return std::get<bool>(data_); }
    uint64_t as_u64() const { return std::get<uint64_t>(data_); }
    int64_t as_i64() const { return std::get<int64_t>(data_); }  // negative integers only
    double as_double() const;                                    // any number
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const std::vector<JsonValue>& elements() const;
    const std::vector<Member>& members() const;
    // The first member with this key, or null.
    const JsonValue* find(std::string_view key) const;

    // Position of the value's last character (the closing bracket of a container).
    JsonPos pos() const { return pos_; }
    void set_pos(JsonPos p) { pos_ = p; }

  private:
    struct Array {
        std::vector<JsonValue> items;
    };
    struct Object {
        std::vector<Member> members;
    };
    std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
    JsonPos pos_;
};

struct JsonValue::Member {
    std::string key;
    JsonValue value;
    JsonPos key_pos;  // the key's closing quote
};

inline JsonValue::JsonValue() = default;
inline JsonValue JsonValue::null() {
    return JsonValue();
}
inline JsonValue::JsonValue(bool v) : data_(v) {}
inline JsonValue::JsonValue(uint64_t v) : data_(v) {}
inline JsonValue::JsonValue(uint32_t v) : data_(uint64_t{v}) {}
inline JsonValue::JsonValue(int v) : JsonValue(int64_t{v}) {}
inline JsonValue::JsonValue(double v) : data_(v) {}
inline JsonValue::JsonValue(float v) : data_(double{v}) {}
inline JsonValue::JsonValue(std::string v) : data_(std::move(v)) {}
inline JsonValue::JsonValue(std::string_view v) : data_(std::string(v)) {}
inline JsonValue::JsonValue(const char* v) : data_(std::string(v)) {}
template <class T>
JsonValue JsonValue::optional(const std::optional<T>& v) {
    return v ? JsonValue(*v) : JsonValue();
}

// [SECTION] Errors

struct JsonError {
    std::string message;
    JsonPos pos;
    // "{message} at line L column C" (just the message without a position).
    std::string text() const;
};
using JsonStatus = std::expected<void, JsonError>;

// What a value is, for messages: string "x", integer `5`, integer `-5`, floating point
// `1.5`, boolean `true`, null, sequence, map.
std::string json_describe(const JsonValue& v);
JsonError json_invalid_type(const JsonValue& v, std::string_view expected);
JsonError json_invalid_value(const JsonValue& v, std::string_view expected);
// "invalid length {n}, expected {expected}".
JsonError json_invalid_length(std::size_t n, std::string_view expected, JsonPos pos);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
JsonError json_unknown_variant(std::string_view text, std::span<const std::string_view> names,
                               JsonPos pos);
JsonError json_missing_field(std::string_view key, JsonPos pos);
JsonError json_duplicate_field(std::string_view key, JsonPos pos);

// [SECTION] Parsing

// One JSON value; fails as invalid_data with the error text ("... at line L column C").
Result<JsonValue> parse_json(std::string_view text);

// Readers of single values. Integers: JSON integers within the type's range; f32/f64:
// any number (an f32 takes the nearest 32-bit value, beyond its range an infinity);
// strings: JSON strings; optional: null or the inner value; vector: an array.
JsonStatus read_json(const JsonValue& v, bool& out);
JsonStatus read_json(const JsonValue& v, uint8_t& out);
JsonStatus read_json(const JsonValue& v, uint16_t& out);
JsonStatus read_json(const JsonValue& v, uint32_t& out);
JsonStatus read_json(const JsonValue& v, uint64_t& out);
JsonStatus read_json(const JsonValue& v, int32_t& out);
JsonStatus read_json(const JsonValue& v, int64_t& out);
JsonStatus read_json(const JsonValue& v, float& out);
JsonStatus read_json(const JsonValue& v, double& out);
JsonStatus read_json(const JsonValue& v, std::string& out);
template <class T>
JsonStatus read_json(const JsonValue& v, std::optional<T>& out);
template <class T>
JsonStatus read_json(const JsonValue& v, std::vector<T>& out);

// A unit enum written as a string holding one of `names`; `out` is the index into
// `names`. Another kind of value: "invalid type: ..., expected variant identifier".
JsonStatus read_json_variant(const JsonValue& v, std::size_t& out,
                             std::span<const std::string_view> names);

// A record reader. Declare the fields in declaration order, then call finish() once.
// `name` is the expectation text ("struct Task"); the positional form's is "{name} with
// {n} elements" ("element" for one), n being the number of declared fields.
class JsonRecord {
  public:
    JsonRecord(const JsonValue& value, std::string_view name);

    template <class T>
    JsonRecord& field(std::string_view key, T& out, std::type_identity_t<T> missing);
    template <class T>
    JsonRecord& required(std::string_view key, T& out);
    // Own reader: JsonStatus read(const JsonValue&, T&).
    template <class T, class Read>
    JsonRecord& field_with(std::string_view key, T& out, std::type_identity_t<T> missing,
                           Read read);
    template <class T, class Read>
    JsonRecord& required_with(std::string_view key, T& out, Read read);

    JsonStatus finish();

  private:
    struct Field {
        std::string key;
        bool required = false;
        std::function<JsonStatus(const JsonValue&)> read;
        std::function<void()> set_missing;
    };
    void add(std::string_view key, bool required, std::function<JsonStatus(const JsonValue&)> read,
             std::function<void()> set_missing);

    const JsonValue& value_;
    std::string name_;
    std::vector<Field> fields_;
};

// Parses `text` and reads it as T with read_json(const JsonValue&, T&) (found by
// argument lookup); fails as invalid_data, the text with its position.
template <class T>
Result<T> parse_json_as(std::string_view text);

// [SECTION] Writing

std::string write_json_pretty(const JsonValue& v);
std::string write_json_compact(const JsonValue& v);
// One string as a quoted, escaped JSON string (invalid UTF-8 becomes U+FFFD).
std::string json_string(std::string_view text);

// [SECTION] Implementation of the templates

template <class T>
JsonStatus read_json(const JsonValue& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto st = read_json(v, inner); !st)
        return st;
    out = std::move(inner);
    return {};
}

template <class T>
JsonStatus read_json(const JsonValue& v, std::vector<T>& out) {
    if (v.kind() != JsonValue::Kind::array)
        return std::unexpected(json_invalid_type(v, "a sequence"));
    std::vector<T> result;
    result.reserve(v.elements().size());
    for (const JsonValue& e : v.elements()) {
        T item{};
        if (auto st = read_json(e, item); !st)
            return st;
        result.push_back(std::move(item));
    }
    out = std::move(result);
    return {};
}

template <class T>
JsonRecord& JsonRecord::field(std::string_view key, T& out, std::type_identity_t<T> missing) {
    return field_with(key, out, std::move(missing),
                      [](const JsonValue& v, T& o) -> JsonStatus { return read_json(v, o); });
}

template <class T>
JsonRecord& JsonRecord::required(std::string_view key, T& out) {
    return required_with(key, out,
                         [](const JsonValue& v, T& o) -> JsonStatus { return read_json(v, o); });
}

template <class T, class Read>
JsonRecord& JsonRecord::field_with(std::string_view key, T& out, std::type_identity_t<T> missing,
                                   Read read) {
    add(
        key, false, [&out, read](const JsonValue& v) -> JsonStatus { return read(v, out); },
        [&out, missing = std::move(missing)]() { out = missing; });
    return *this;
}

template <class T, class Read>
JsonRecord& JsonRecord::required_with(std::string_view key, T& out, Read read) {
    add(key, true, [&out, read](const JsonValue& v) -> JsonStatus { return read(v, out); }, {});
    return *this;
}

template <class T>
Result<T> parse_json_as(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc)
        return std::unexpected(std::move(doc).error());
    T out{};
    if (auto st = read_json(*doc, out); !st)
        return fail(ErrorKind::invalid_data, st.error().text());
    return out;
}

}  // namespace doz
