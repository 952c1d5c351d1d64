#pragma once
// An ordered TOML value tree and the one written form every settings file uses:
// - entries in the order they were added;
// - at each level the plain keys first, then the tables and arrays of tables in their
//   order; a table is written even when empty; a blank line before every header except
//   at the very start of the text; nested tables as dotted headers ([a.b]);
// - arrays of two or more values one value per line, indented by four spaces, each
//   followed by a comma, the closing bracket on its own line; "[]" and "[x]" otherwise;
// - strings in double quotes with \" \\ \b \t \n \f \r and \uXXXX escapes, except that a
//   string holding a backslash is written in single quotes where TOML allows it (no
//   single quote, no line break, no control character); keys bare when they are only
//   ASCII letters, digits, '-' and '_', else quoted the same way;
// - floats by float_text (f32 values widened); an empty array of tables as "key = []".
// Lines end with "\n"; there is no byte-order mark.
//
// Values are plain data; build them on any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "doz/error.hpp"

namespace doz {

class TomlValue;

// A table: entries in insertion order. Adding a key twice is a programmer error.
class TomlTable {
  public:
    TomlTable& add(std::string key, TomlValue value);
    // Convenience forms; `add_f32` stores the widened value.
    TomlTable& add_bool(std::string key, bool v);
    TomlTable& add_int(std::string key, int64_t v);
    TomlTable& add_u64(std::string key, uint64_t v);  // fails at write time above 2^63-1
    TomlTable& add_f64(std::string key, double v);
    TomlTable& add_f32(std::string key, float v);
    TomlTable& add_string(std::string key, std::string v);
    TomlTable& add_strings(std::string key, const std::vector<std::string>& v);

    const std::vector<std::pair<std::string, TomlValue>>& entries() const { return entries_; }
    bool empty() const;  // defined below TomlValue (clang wants it complete)

  private:
    std::vector<std::pair<std::string, TomlValue>> entries_;
};

using TomlArray = std::vector<TomlValue>;
// An array of tables, written as [[key]] sections.
struct TomlTableArray {
    std::vector<TomlTable> tables;
};
// An unsigned value that the writer checks against TOML's signed 64-bit range.
struct TomlU64 {
    uint64_t value;
};

class TomlValue {
  public:
    using Data = std::variant<bool, int64_t, TomlU64, double, std::string, TomlArray, TomlTable,
                              TomlTableArray>;

    TomlValue(bool v) : data_(v) {}
    TomlValue(int64_t v) : data_(v) {}
    TomlValue(int v) : data_(int64_t{v}) {}
    TomlValue(uint32_t v) : data_(int64_t{v}) {}
    TomlValue(uint64_t v) : data_(TomlU64{v}) {}
    TomlValue(TomlU64 v) : data_(v) {}
    TomlValue(double v) : data_(v) {}
    TomlValue(float v) : data_(double{v}) {}
    TomlValue(std::string v) : data_(std::move(v)) {}
    TomlValue(std::string_view v) : data_(std::string(v)) {}
    TomlValue(const char* v) : data_(std::string(v)) {}
    TomlValue(TomlArray v) : data_(std::move(v)) {}
    TomlValue(TomlTable v) : data_(std::move(v)) {}
    TomlValue(TomlTableArray v) : data_(std::move(v)) {}

    const Data& data() const { return data_; }

  private:
    Data data_;
};

inline bool TomlTable::empty() const {
    return entries_.empty();
}

// The written form of `root` (the document's top-level table). Fails only for a TomlU64
// above 2^63-1, with "out-of-range value for u64 type".
Result<std::string> write_toml(const TomlTable& root);

// The TOML spelling of one string (quoted and escaped as above), and of one key.
std::string toml_string(std::string_view text);
std::string toml_key(std::string_view key);

}  // namespace doz
