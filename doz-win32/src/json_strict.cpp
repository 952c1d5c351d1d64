// Strict JSON: the parse tree with positions, record reading and the two written forms.
//
// Index of sections:
//   [SECTION] Parse tree builder (positions, depth limit) and write helpers
//   [SECTION] JsonValue
//   [SECTION] Errors
//   [SECTION] Parsing and value readers
//   [SECTION] Records
//   [SECTION] Writing

#include "doz/json_strict.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doz/float_text.hpp"
#include "doz/record_errors.hpp"
#include "doz/utf8.hpp"
#include "escape.hpp"

namespace doz {
namespace {

// [SECTION] Parse tree builder (positions, depth limit) and write helpers

// Nesting deeper than this is refused: the tree is freed recursively, and no file or
// request of ours comes near it.
constexpr std::size_t kMaxDepth = 128;

// Line and column (1-based, in bytes) of byte offsets in a text.
class LineMap {
  public:
    // Collects the offset at which each line starts, so a later lookup is a binary search instead
    // of a rescan. For "a\nbc" the list is {0, 2}.
    explicit LineMap(std::string_view text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts_.push_back(i + 1);
    }
    JsonPos at(std::size_t offset) const {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
        const std::size_t line = static_cast<std::size_t>(it - starts_.begin());
        return {static_cast<uint32_t>(line), static_cast<uint32_t>(offset - starts_[line - 1] + 1)};
    }

  private:
    std::vector<std::size_t> starts_;
};

// An input iterator that publishes how far the parser has read.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies share the same mark, so the progress stays visible to the builder however the parser
    // copies or moves its iterator.
    CountingIterator(const char* p, const char** mark) : p_(p), mark_(mark) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        // The mark points one past the last byte read, which is why the builder subtracts 1 to get
        // that byte's offset.
        ++p_;
        *mark_ = p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        // Goes through the prefix form so that the mark moves here too.
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

  private:
    const char* p_;
    const char** mark_;
};

// Tells whether a byte can belong to a number, which number_end() uses to see if the parser has
// already read past one.
bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Receives the parser's events and builds the tree from them. Open containers wait on a stack, and
// a finished value goes into the innermost one, or becomes the root when none is open. Returning
// false from a handler stops the parse.
class TreeBuilder {
  public:
    using json = nlohmann::json;

    TreeBuilder(std::string_view text, const char** mark)
        : text_(text), lines_(text), mark_(mark) {}

    bool null() { return value(JsonValue(), false); }
    bool boolean(bool v) { return value(JsonValue(v), false); }
    // JsonValue's constructor turns non-negative values into the unsigned kind, so "-0" ends up as
    // unsigned 0.
    bool number_integer(json::number_integer_t v) { return value(JsonValue(int64_t{v}), true); }
    bool number_unsigned(json::number_unsigned_t v) { return value(JsonValue(uint64_t{v}), true); }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return value(JsonValue(double{v}), true);
    }
    bool string(json::string_t& v) { return value(JsonValue(std::move(v)), false); }
    // JSON text has no binary values. This stops the parse without setting a message, a case
    // parse_json() covers with a general text.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonValue::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::array()); }
    bool end_array() { return close(); }
    // The key waits here until its value is complete. Its position is that of the closing quote,
    // the last byte read when the parser reports it.
    bool key(json::string_t& k) {
        key_ = std::move(k);
        key_pos_ = last_char();
        return true;
    }
    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& ex) {
        // The first message is kept; a later one would describe only a consequence.
        if (error_.empty()) {
            std::string what = ex.what();
            // "[json.exception.parse_error.101] parse error at line 1, column 2: detail"
            std::string detail = what;
            if (auto p = what.find(": "); p != std::string::npos)
                detail = what.substr(p + 2);
            // The leading "; " matters: "unexpected end of input" itself contains "expected end of
            // input", and without it a truncated text would be reported as trailing characters.
            if (detail.find("; expected end of input") != std::string::npos)
                detail = "trailing characters";
            else if (detail.find("unexpected end of input") != std::string::npos)
                detail = "EOF while parsing a value";
            // The parser counts bytes from 1, so byte 3 is offset 2. The clamp keeps an error at
            // the end of the text no further than one past its last byte.
            const std::size_t at = byte == 0 ? 0 : std::min(byte - 1, text_.size());
            error_ = JsonError{detail, lines_.at(at)}.text();
        }
        return false;
    }

    // Read by parse_json() after the parse; empty means that no handler recorded an error.
    std::string error_;
    JsonValue root;

  private:
    // The mark and text_ must point into the same buffer for this difference to be a byte count.
    std::size_t consumed() const { return static_cast<std::size_t>(*mark_ - text_.data()); }
    JsonPos last_char() const {
        const std::size_t n = consumed();
        return lines_.at(n == 0 ? 0 : n - 1);
    }
    // Gives the last digit's position. In "[12," the comma has been read when 12 is reported, so n
    // drops from 4 to 3 and the result is column 3. For "12" alone the last byte is a digit, n
    // stays 2 and the column is 2.
    JsonPos number_end() const {
        // A number is read one character ahead unless it ends the text.
        std::size_t n = consumed();
        if (n > 0 && !is_number_char(text_[n - 1]))
            --n;
        return lines_.at(n == 0 ? 0 : n - 1);
    }

    // The position is taken before the value is placed, while the mark still stands at its end.
    bool value(JsonValue v, bool number) {
        v.set_pos(number ? number_end() : last_char());
        place(std::move(v));
        return true;
    }
    bool open(JsonValue v) {
        // Checked before the push, so 128 nested containers are accepted and the 129th is refused.
        if (stack_.size() >= kMaxDepth) {
            error_ = JsonError{"recursion limit exceeded", last_char()}.text();
            return false;
        }
        // The members inside will overwrite key_, so the container's own key is put away in the
        // frame until close().
        stack_.push_back(Frame{std::move(v), std::move(key_), key_pos_});
        return true;
    }
    bool close() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        // A container carries the position of its closing bracket, which is where errors such as a
        // missing field point.
        f.value.set_pos(last_char());
        // Brings back the container's own key, because place() files an object member under key_.
        // The frame must be off the stack by then, or the container would be its own parent.
        key_ = std::move(f.key);
        key_pos_ = f.key_pos;
        place(std::move(f.value));
        return true;
    }
    void place(JsonValue v) {
        if (stack_.empty()) {
            root = std::move(v);
            return;
        }
        JsonValue& parent = stack_.back().value;
        if (parent.kind() == JsonValue::Kind::array) {
            parent.push(std::move(v));
        } else {
            // Repeated keys are kept as separate members here; JsonRecord::finish() is what
            // refuses them.
            parent.add(std::move(key_), std::move(v), key_pos_);
        }
    }

    struct Frame {
        JsonValue value;
        std::string key;  // the key under which the container will be placed
        JsonPos key_pos;
    };

    // A view only: the text must outlive the builder.
    std::string_view text_;
    LineMap lines_;
    const char** mark_;
    std::vector<Frame> stack_;
    std::string key_;
    JsonPos key_pos_;
};

// Reads an integer into a narrower or equal type with a range check. For u8, 255 fits and 256 is
// an invalid value, while 1.0 is an invalid type since a floating value is not converted. On
// failure out is left as it was.
template <class Int>
JsonStatus read_int(const JsonValue& v, Int& out, std::string_view type_name) {
    using K = JsonValue::Kind;
    if (v.kind() == K::unsigned_int) {
        const uint64_t x = v.as_u64();
        // Only the upper bound needs a test here, as this kind cannot be negative. Comparing as
        // uint64_t keeps a large value from turning negative first.
        if (x > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            return std::unexpected(json_invalid_value(v, type_name));
        out = static_cast<Int>(x);
        return {};
    }
    if (v.kind() == K::signed_int) {
        const int64_t x = v.as_i64();
        // The signed kind holds negative numbers only, because the constructor stores the others
        // as unsigned. An unsigned target therefore refuses it outright, and a signed one needs
        // just the lower bound.
        if constexpr (std::is_unsigned_v<Int>) {
            return std::unexpected(json_invalid_value(v, type_name));
        } else {
            if (x < std::numeric_limits<Int>::min())
                return std::unexpected(json_invalid_value(v, type_name));
            out = static_cast<Int>(x);
            return {};
        }
    }
    return std::unexpected(json_invalid_type(v, type_name));
}

void write_escaped(std::string& out, std::string_view raw) {
    out.push_back('"');
    // The bytes are decoded before escaping, so the escaper works on decoded text and not on raw
    // input bytes.
    append_escaped(out, decode_utf8_lossy(raw), ControlEscape::json);
    out.push_back('"');
}

void write_scalar(std::string& out, const JsonValue& v) {
    using K = JsonValue::Kind;
    switch (v.kind()) {
        case K::null:
            out += "null";
            break;
        case K::boolean:
            out += v.as_bool() ? "true" : "false";
            break;
        case K::unsigned_int:
            out += fmt::format("{}", v.as_u64());
            break;
        case K::signed_int:
            out += fmt::format("{}", v.as_i64());
            break;
        case K::floating: {
            const double d = v.as_double();
            // JSON has no form for NaN or the infinities, so they become null, which the number
            // readers then refuse. Finite values keep a decimal point: 1.0 is written "1.0" and
            // reads back as floating.
            out += std::isfinite(d) ? float_text(d) : "null";
            break;
        }
        case K::string:
            write_escaped(out, v.as_string());
            break;
        // Arrays and objects are handled by write_value() and do not get here.
        default:
            break;
    }
}

// Writes a value recursively, one call level per nesting level. The indent is the level of the
// opening bracket, so [1] at level 0 is "[", a newline, two spaces, "1", a newline and "]" in the
// pretty form, and "[1]" in the compact one. Members keep the order in which they were added.
void write_value(std::string& out, const JsonValue& v, int indent, bool pretty) {
    using K = JsonValue::Kind;
    const auto newline = [&](int level) {
        if (!pretty)
            return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    if (v.kind() == K::array) {
        const auto& items = v.elements();
        // Without this exit the pretty form would put a line break between the brackets of an
        // empty array.
        if (items.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i)
                out.push_back(',');
            newline(indent + 1);
            write_value(out, items[i], indent + 1, pretty);
        }
        newline(indent);
        out.push_back(']');
    } else if (v.kind() == K::object) {
        const auto& members = v.members();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i)
                out.push_back(',');
            newline(indent + 1);
            write_escaped(out, members[i].key);
            out += pretty ? ": " : ":";
            write_value(out, members[i].value, indent + 1, pretty);
        }
        newline(indent);
        out.push_back('}');
    } else {
        write_scalar(out, v);
    }
}

}  // namespace

// [SECTION] JsonValue

JsonValue::JsonValue(int64_t v) {
    // Gives each integer one representation: 5 is unsigned whichever constructor got it, and only
    // negatives are signed. read_int() depends on this.
    if (v >= 0)
        data_ = static_cast<uint64_t>(v);
    else
        data_ = v;
}

JsonValue JsonValue::array() {
    JsonValue v;
    v.data_ = Array{};
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.data_ = Object{};
    return v;
}

JsonValue& JsonValue::push(JsonValue v) {
    // std::get throws std::bad_variant_access if this value is not an array; add() does the same
    // for a value that is not an object.
    std::get<Array>(data_).items.push_back(std::move(v));
    return *this;
}

JsonValue& JsonValue::add(std::string key, JsonValue v, JsonPos key_pos) {
    std::get<Object>(data_).members.push_back(Member{std::move(key), std::move(v), key_pos});
    return *this;
}

JsonValue::Kind JsonValue::kind() const {
    // The numbers are the places of the alternatives in data_, so reordering the variant's types
    // requires the same change here.
    switch (data_.index()) {
        case 0:
            return Kind::null;
        case 1:
            return Kind::boolean;
        case 2:
            return Kind::unsigned_int;
        case 3:
            return Kind::signed_int;
        case 4:
            return Kind::floating;
        case 5:
            return Kind::string;
        case 6:
            return Kind::array;
        default:
            return Kind::object;
    }
}

bool JsonValue::is_number() const {
    const Kind k = kind();
    return k == Kind::unsigned_int || k == Kind::signed_int || k == Kind::floating;
}

// Accepts any of the three number kinds. Integers beyond 2^53 may be rounded: 9007199254740993
// becomes 9007199254740992. A value that is not a number makes std::get throw.
double JsonValue::as_double() const {
    switch (kind()) {
        case Kind::unsigned_int:
            return static_cast<double>(as_u64());
        case Kind::signed_int:
            return static_cast<double>(as_i64());
        default:
            return std::get<double>(data_);
    }
}

// Callers check kind() first, since std::get throws for anything but an array.
const std::vector<JsonValue>& JsonValue::elements() const {
    return std::get<Array>(data_).items;
}

const std::vector<JsonValue::Member>& JsonValue::members() const {
    return std::get<Object>(data_).members;
}

// Returns the first member with this key by a linear search, or null if there is none or the value
// is not an object. The pointer goes into the member list, so adding a member can invalidate it.
const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind() != Kind::object)
        return nullptr;
    for (const Member& m : members())
        if (m.key == key)
            return &m.value;
    return nullptr;
}

// [SECTION] Errors

std::string JsonError::text() const {
    if (pos.line == 0)
        return message;
    return message + record_text::at_line_column(pos.line, pos.column);
}

// Words the value that was found, for the "invalid" messages below. Scalars other than null are
// described with their content, containers only by their kind.
std::string json_describe(const JsonValue& v) {
    using K = JsonValue::Kind;
    switch (v.kind()) {
        case K::null:
            return "null";
        case K::boolean:
            return record_text::bool_value(v.as_bool());
        case K::unsigned_int:
            return record_text::integer_value(v.as_u64());
        case K::signed_int:
            return record_text::integer_value(v.as_i64());
        case K::floating:
            return record_text::float_value(v.as_double());
        case K::string:
            return record_text::string_value(v.as_string());
        case K::array:
            return "sequence";
        default:
            return "map";
    }
}

// For a value of the wrong kind, such as a string where a number is wanted. json_invalid_value()
// is for the right kind with an unacceptable content, such as 256 for a u8.
JsonError json_invalid_type(const JsonValue& v, std::string_view expected) {
    return {record_text::invalid_type(json_describe(v), expected), v.pos()};
}

JsonError json_invalid_value(const JsonValue& v, std::string_view expected) {
    return {record_text::invalid_value(json_describe(v), expected), v.pos()};
}

JsonError json_invalid_length(std::size_t n, std::string_view expected, JsonPos pos) {
    return {record_text::invalid_length(n, expected), pos};
}

JsonError json_unknown_variant(std::string_view text, std::span<const std::string_view> names,
                               JsonPos pos) {
    return {record_text::unknown_variant(text, names), pos};
}

// A missing key has no place of its own, so finish() passes the position of the enclosing object.
JsonError json_missing_field(std::string_view key, JsonPos pos) {
    return {record_text::missing_field(key), pos};
}

JsonError json_duplicate_field(std::string_view key, JsonPos pos) {
    return {record_text::duplicate_field(key), pos};
}

// [SECTION] Parsing and value readers

Result<JsonValue> parse_json(std::string_view text) {
    // The library would skip a byte-order mark; our files and requests must not have one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail(ErrorKind::invalid_data, JsonError{"expected value", {1, 1}}.text());
    // Both iterators and the builder hold the address of this variable, so it must outlive the
    // parse. It starts at the first byte, meaning nothing has been read.
    const char* mark = text.data();
    TreeBuilder builder(text, &mark);
    CountingIterator first(text.data(), &mark), last(text.data() + text.size(), &mark);
    // The library's default strict mode also checks that nothing but whitespace follows the value.
    const bool ok = nlohmann::json::sax_parse(first, last, &builder);
    if (!ok || !builder.error_.empty()) {
        if (builder.error_.empty())
            return fail(ErrorKind::invalid_data, "invalid JSON");
        return fail(ErrorKind::invalid_data, std::move(builder.error_));
    }
    // The root is a member of a local, which a plain return would copy, so the move is explicit.
    return std::move(builder.root);
}

// There is no conversion: 0, 1 and "true" are refused. As with the other readers here, out changes
// only on success.
JsonStatus read_json(const JsonValue& v, bool& out) {
    if (v.kind() != JsonValue::Kind::boolean)
        return std::unexpected(json_invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
}

// In this and the following integer overloads the type sets the range and the name appears only in
// the error message.
JsonStatus read_json(const JsonValue& v, uint8_t& out) {
    return read_int(v, out, "u8");
}
JsonStatus read_json(const JsonValue& v, uint16_t& out) {
    return read_int(v, out, "u16");
}
JsonStatus read_json(const JsonValue& v, uint32_t& out) {
    return read_int(v, out, "u32");
}
JsonStatus read_json(const JsonValue& v, uint64_t& out) {
    return read_int(v, out, "u64");
}
JsonStatus read_json(const JsonValue& v, int32_t& out) {
    return read_int(v, out, "i32");
}
JsonStatus read_json(const JsonValue& v, int64_t& out) {
    return read_int(v, out, "i64");
}

// Integers are accepted too, so 3 reads as 3.0.
JsonStatus read_json(const JsonValue& v, double& out) {
    if (!v.is_number())
        return std::unexpected(json_invalid_type(v, "f64"));
    out = v.as_double();
    return {};
}

JsonStatus read_json(const JsonValue& v, float& out) {
    if (!v.is_number())
        return std::unexpected(json_invalid_type(v, "f32"));
    // nearest_f32() handles doubles outside the float range, where a plain cast would be
    // undefined: 1e39 becomes infinity.
    out = nearest_f32(v.as_double());
    return {};
}

JsonStatus read_json(const JsonValue& v, std::string& out) {
    if (v.kind() != JsonValue::Kind::string)
        return std::unexpected(json_invalid_type(v, "a string"));
    out = v.as_string();
    return {};
}

// Matches the whole string exactly and gives its index in names, so the order of names must agree
// with what the caller does with the index.
JsonStatus read_json_variant(const JsonValue& v, std::size_t& out,
                             std::span<const std::string_view> names) {
    if (v.kind() != JsonValue::Kind::string)
        return std::unexpected(json_invalid_type(v, "variant identifier"));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == v.as_string()) {
            out = i;
            return {};
        }
    return std::unexpected(json_unknown_variant(v.as_string(), names, v.pos()));
}

// [SECTION] Records

JsonRecord::JsonRecord(const JsonValue& value, std::string_view name)
    : value_(value), name_(name) {}

// The order of these calls matters, because the array form of a record is matched by position.
// Both callbacks run inside finish(), so whatever they refer to must live until then.
void JsonRecord::add(std::string_view key, bool required,
                     std::function<JsonStatus(const JsonValue&)> read,
                     std::function<void()> set_missing) {
    fields_.push_back(Field{std::string(key), required, std::move(read), std::move(set_missing)});
}

// Accepts a record as an object, matched by key, or as an array, matched by order. It stops at the
// first error, and fields read before that keep their new values.
JsonStatus JsonRecord::finish() {
    using K = JsonValue::Kind;
    if (value_.kind() == K::object) {
        // Runs parallel to fields_ and records which fields had a member.
        std::vector<bool> seen(fields_.size(), false);
        const auto& members = value_.members();
        // Any key given twice fails, known or not. A set keeps large objects (the push
        // API reads outside input) from costing quadratic time.
        std::unordered_set<std::string_view> keys;
        keys.reserve(members.size());
        for (const auto& member : members) {
            // The views in the set point into the members' own keys, which stay put during the
            // loop. The error points at the second occurrence.
            if (!keys.insert(member.key).second)
                return std::unexpected(json_duplicate_field(member.key, member.key_pos));
            // A key that matches no field passes through this loop without effect, so unknown
            // members are ignored.
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (fields_[i].key != member.key)
                    continue;
                seen[i] = true;
                if (auto st = fields_[i].read(member.value); !st)
                    return st;
                break;
            }
        }
        // Absent fields are handled in registration order once all members are read, so if two
        // required fields are missing, the one added first is reported.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (seen[i])
                continue;
            if (fields_[i].required)
                return std::unexpected(json_missing_field(fields_[i].key, value_.pos()));
            fields_[i].set_missing();
        }
        return {};
    }
    if (value_.kind() == K::array) {
        const auto& items = value_.elements();
        // With three fields and two items, the third field either takes its missing value or, if
        // required, fails with a length of 2.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i < items.size()) {
                if (auto st = fields_[i].read(items[i]); !st)
                    return st;
            } else if (fields_[i].required) {
                return std::unexpected(json_invalid_length(
                    items.size(), record_text::with_elements(name_, fields_.size()), value_.pos()));
            } else {
                fields_[i].set_missing();
            }
        }
        return {};
    }
    return std::unexpected(json_invalid_type(value_, name_));
}

// [SECTION] Writing

std::string write_json_pretty(const JsonValue& v) {
    // The result has no newline after the last bracket; a caller that wants one adds it.
    std::string out;
    write_value(out, v, 0, true);
    return out;
}

std::string write_json_compact(const JsonValue& v) {
    std::string out;
    write_value(out, v, 0, false);
    return out;
}

// Gives the text with its surrounding quotes, ready to be put into JSON written by hand.
std::string json_string(std::string_view text) {
    std::string out;
    write_escaped(out, text);
    return out;
}

}  // namespace doz
