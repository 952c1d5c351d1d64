/*
 * Parses TOML text with toml++ and turns its nodes into C++ values, with failures worded to name
 * the key and the position in the text. A `TomlRecord` collects field descriptions through `add`,
 * and nothing is read until `finish` matches them against the node and runs their callbacks, so
 * the `add` calls must come first. The path string grows as reading goes down into tables and
 * arrays and is used just for messages. The scalar `read_toml` overloads write their output on
 * success and leave it alone on failure.
 */
#include "doz/toml_read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "doz/float_text.hpp"
#include "doz/record_errors.hpp"

namespace doz {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Shared by the integer overloads: the node must be a TOML integer, and its value must fit `Int`
// before it is narrowed. Floats are refused even when whole, so `3.0` is a type error. `type_name`
// goes into the messages and has no part in the range check.
template <class Int>
Status read_int(const toml::node& v, Int& out, std::string_view type_name, std::string_view path) {
    const auto* i = v.as_integer();
    if (!i)
        return fail(ErrorKind::invalid_data, toml_invalid_type(v, type_name, path));
    const int64_t x = i->get();
    bool in_range;
    // The sign has to be tested before the cast: -1 as `uint64_t` is the largest value there is
    // and would pass the check for u64. For u8, 300 is above 255 and fails, while 255 passes.
    if constexpr (std::is_unsigned_v<Int>)
        in_range = x >= 0 && static_cast<uint64_t>(x) <= std::numeric_limits<Int>::max();
    else
        in_range = x >= std::numeric_limits<Int>::min() && x <= std::numeric_limits<Int>::max();
    if (!in_range)
        return fail(ErrorKind::invalid_data,
                    toml_error(record_text::invalid_value(record_text::integer_value(x), type_name),
                               &v, path));
    out = static_cast<Int>(x);
    return {};
}

// Strict order by line, then column; two equal positions compare false both ways, as the sort in
// `finish` requires.
bool source_before(const toml::source_region& a, const toml::source_region& b) {
    if (a.begin.line != b.begin.line)
        return a.begin.line < b.begin.line;
    return a.begin.column < b.begin.column;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and messages.

Result<toml::table> parse_toml(std::string_view text) {
    // The mark is cut off before parsing, so columns on the first line count from the text after
    // it.
    if (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The parser's exception stops here and becomes an ordinary failed result that carries its
        // description and start position.
        const auto& at = e.source().begin;
        return fail(ErrorKind::invalid_data,
                    std::string(e.description()) + record_text::at_line_column(at.line, at.column));
    }
}

// Wording for the "found" side of a type error. Scalars are described together with their value,
// arrays and tables just by kind.
std::string toml_describe(const toml::node& v) {
    if (auto s = v.as_string())
        return record_text::string_value(s->get());
    if (auto i = v.as_integer())
        return record_text::integer_value(i->get());
    if (auto f = v.as_floating_point())
        return record_text::float_value(f->get());
    if (auto b = v.as_boolean())
        return record_text::bool_value(b->get());
    if (v.is_array())
        return "sequence";
    if (v.is_table())
        return "map";
    // What is left after the tests above is a date, a time or a date-time, and all three share
    // this word.
    return "datetime";
}

// Builds the text in a fixed order: message, key path, position. An empty path, meaning the root,
// adds no key part. The position is left out when no node is given or its line is 0, which is what
// toml++ holds for a node that did not come from parsed text.
std::string toml_error(std::string_view message, const toml::node* at, std::string_view path) {
    std::string out(message);
    if (!path.empty())
        out += fmt::format(" for key `{}`", path);
    if (at && at->source().begin.line > 0)
        out += record_text::at_line_column(at->source().begin.line, at->source().begin.column);
    return out;
}

std::string toml_invalid_type(const toml::node& value, std::string_view expected,
                              std::string_view path) {
    return toml_error(record_text::invalid_type(toml_describe(value), expected), &value, path);
}

// `a` and `b` give `a.b`; at the root the key stands alone, without a leading dot.
std::string toml_child_path(std::string_view path, std::string_view key) {
    if (path.empty())
        return std::string(key);
    return fmt::format("{}.{}", path, key);
}

// The index counts from zero: `a` and 2 give `a[2]`, and at the root just `[2]`.
std::string toml_index_path(std::string_view path, std::size_t index) {
    return fmt::format("{}[{}]", path, index);
}

// ---------------------------------------------------------------------------
// Single values.

Status read_toml(const toml::node& v, bool& out, std::string_view path) {
    const auto* b = v.as_boolean();
    if (!b)
        return fail(ErrorKind::invalid_data, toml_invalid_type(v, "a boolean", path));
    out = b->get();
    return {};
}

Status read_toml(const toml::node& v, uint8_t& out, std::string_view path) {
    return read_int(v, out, "u8", path);
}
Status read_toml(const toml::node& v, uint16_t& out, std::string_view path) {
    return read_int(v, out, "u16", path);
}
Status read_toml(const toml::node& v, uint32_t& out, std::string_view path) {
    return read_int(v, out, "u32", path);
}
Status read_toml(const toml::node& v, uint64_t& out, std::string_view path) {
    return read_int(v, out, "u64", path);
}
Status read_toml(const toml::node& v, int32_t& out, std::string_view path) {
    return read_int(v, out, "i32", path);
}
Status read_toml(const toml::node& v, int64_t& out, std::string_view path) {
    return read_int(v, out, "i64", path);
}

// Takes integers too, so `1` and `1.0` both work for a float setting. Integers beyond 2^53 in size
// may be rounded to the nearest double.
Status read_toml(const toml::node& v, double& out, std::string_view path) {
    if (auto f = v.as_floating_point()) {
        out = f->get();
        return {};
    }
    if (auto i = v.as_integer()) {
        out = static_cast<double>(i->get());
        return {};
    }
    return fail(ErrorKind::invalid_data, toml_invalid_type(v, "f64", path));
}

Status read_toml(const toml::node& v, float& out, std::string_view path) {
    double d = 0;
    // The type is checked here first so that the message says f32 and not f64. After that the
    // double overload cannot fail, which is why its status is dropped.
    if (!v.as_floating_point() && !v.as_integer())
        return fail(ErrorKind::invalid_data, toml_invalid_type(v, "f32", path));
    (void)read_toml(v, d, path);
    out = nearest_f32(d);
    return {};
}

Status read_toml(const toml::node& v, std::string& out, std::string_view path) {
    const auto* s = v.as_string();
    if (!s)
        return fail(ErrorKind::invalid_data, toml_invalid_type(v, "a string", path));
    out = s->get();
    return {};
}

// ---------------------------------------------------------------------------
// Records.

TomlRecord::TomlRecord(const toml::node& value, std::string_view name, std::string_view path)
    : value_(value), name_(name), path_(path) {}

// The order of calls matters: a field's place in `fields_` is also its index when the record is
// written as an array. The callbacks run later, in `finish`, so whatever they refer to must still
// exist then.
void TomlRecord::add(std::string_view key, bool required,
                     std::function<Status(const toml::node&, std::string_view)> read,
                     std::function<void()> set_missing) {
    fields_.push_back(Field{std::string(key), required, std::move(read), std::move(set_missing)});
}

// Handles three shapes: a table matched by key, an array matched by position, and a date-time that
// sets defaults. It stops at the first failure, and fields handled before that keep what their
// callbacks wrote.
Status TomlRecord::finish() {
    if (const toml::table* table = value_.as_table()) {
        // The parser keeps keys sorted; read them in file order so that the first error
        // of the file is the one reported.
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        entries.reserve(table->size());
        for (auto&& [key, node] : *table)
            entries.emplace_back(&key, &node);
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return source_before(a.first->source(), b.first->source());
        });
        std::vector<bool> seen(fields_.size(), false);
        for (const auto& [key, node] : entries) {
            // A key that matches no field falls out of this loop and is ignored without an error.
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (fields_[i].key != key->str())
                    continue;
                seen[i] = true;
                if (auto st = fields_[i].read(*node, toml_child_path(path_, key->str())); !st)
                    return st;
                // If two fields were added with one key, the first takes the node and the second
                // counts as missing.
                break;
            }
        }
        // Absent fields are looked at after all present ones, so a bad value is reported ahead of
        // a missing field. Among several missing fields the first one added is named.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (seen[i])
                continue;
            if (fields_[i].required)
                return fail(ErrorKind::invalid_data,
                            toml_error(record_text::missing_field(fields_[i].key), table, path_));
            fields_[i].set_missing();
        }
        return {};
    }
    if (const toml::array* arr = value_.as_array()) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            // With three fields and two elements, the third field gets its default, or the call
            // fails with a length of 2 if it is required. Elements beyond the last field are not
            // looked at.
            if (i < arr->size()) {
                if (auto st = fields_[i].read((*arr)[i], toml_index_path(path_, i)); !st)
                    return st;
            } else if (fields_[i].required) {
                return fail(
                    ErrorKind::invalid_data,
                    toml_error(record_text::invalid_length(
                                   arr->size(), record_text::with_elements(name_, fields_.size())),
                               arr, path_));
            } else {
                fields_[i].set_missing();
            }
        }
        return {};
    }
    if (value_.is_date() || value_.is_time() || value_.is_date_time()) {
        // A date-time in place of a record reads as the record's defaults.
        for (const Field& f : fields_) {
            if (f.required)
                return fail(ErrorKind::invalid_data,
                            toml_error(record_text::missing_field(f.key), &value_, path_));
            f.set_missing();
        }
        return {};
    }
    return fail(ErrorKind::invalid_data, toml_invalid_type(value_, name_, path_));
}

}  // namespace doz
