/*
 * Holds a TOML document as a tree of tables and values and writes it out as text. Callers fill a
 * `TomlTable` through the chained `add` methods, which keep entries in the order added, and pass
 * the root to `write_toml`. One `Writer` then walks the tree, with `table_body` printing keys and
 * headers and `value` printing what stands after an equals sign or inside an array. All of them
 * append to the same `out_`, so the order of calls is the order of the text. A failure anywhere
 * ends the walk, and the text so far is dropped.
 */
#include "doz/toml_writer.hpp"

#include <cassert>
#include <limits>

#include <fmt/format.h>

#include "doz/float_text.hpp"
#include "doz/utf8.hpp"
#include "escape.hpp"

namespace doz {
namespace {

// Tells whether a key may stand without quotes. An empty key may not, and neither may `a.b`,
// because a bare dot would split it into two levels.
bool is_bare_key(std::string_view key) {
    if (key.empty())
        return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// A literal string cannot hold a single quote, a line break or a control character
// other than tab.
bool fits_literal(std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\'' || c == 0x7F || (c < 0x20 && c != '\t'))
            return false;
    }
    return true;
}

// Decides which pass of `table_body` writes a value. An empty table array counts as a plain value:
// it has no elements to print a `[[...]]` header for, so its key would vanish, and it is written
// as `key = []` instead.
bool is_table_like(const TomlValue& v) {
    if (std::holds_alternative<TomlTable>(v.data()))
        return true;
    if (auto* ta = std::get_if<TomlTableArray>(&v.data()))
        return !ta->tables.empty();
    return false;
}

class Writer {
  public:
    // Two passes, because in TOML each key after a header belongs to that header's table. For a
    // root with a table `t` added first and `n = 2` after it, `n` is printed first and `[t]`
    // follows; in one pass `n` would end up inside `t`. Within each pass the order of adding is
    // kept.
    Status table_body(const TomlTable& t, const std::string& path) {
        for (const auto& [key, value] : t.entries()) {
            if (is_table_like(value))
                continue;
            out_ += toml_key(key);
            out_ += " = ";
            DOZ_TRYV(this->value(value, true));
            out_ += '\n';
        }
        for (const auto& [key, value] : t.entries()) {
            if (!is_table_like(value))
                continue;
            // Each key is quoted by itself before it is joined, so the dots in `path` are always
            // level separators: `a` and `b c` give `a."b c"`.
            const std::string sub = path.empty() ? toml_key(key) : path + "." + toml_key(key);
            if (auto* table = std::get_if<TomlTable>(&value.data())) {
                // The header is printed even when the table has no entries, so an empty table
                // still shows up in the text.
                header("[" + sub + "]");
                DOZ_TRYV(table_body(*table, sub));
            } else {
                // Each element repeats the same header. Tables nested in an element use `sub` as
                // their prefix, and TOML attaches them to the latest `[[...]]` element, so an
                // element's body must be finished before the next header.
                for (const TomlTable& each : std::get<TomlTableArray>(value.data()).tables) {
                    header("[[" + sub + "]]");
                    DOZ_TRYV(table_body(each, sub));
                }
            }
        }
        return {};
    }

    std::string take() { return std::move(out_); }

  private:
    void header(const std::string& h) {
        if (!out_.empty())
            out_ += '\n';
        out_ += h;
        out_ += '\n';
    }

    // `top`: a value of a key (arrays of two or more values go over several lines);
    // otherwise an element inside an array or inline table, written on one line.
    Status value(const TomlValue& v, bool top) {
        return std::visit(
            [&](const auto& x) -> Status {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, bool>) {
                    out_ += x ? "true" : "false";
                } else if constexpr (std::is_same_v<X, int64_t>) {
                    out_ += fmt::format("{}", x);
                } else if constexpr (std::is_same_v<X, TomlU64>) {
                    // TOML integers are handled as signed 64-bit numbers, so 9223372036854775807
                    // is written and one more is refused.
                    if (x.value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                        return fail(ErrorKind::invalid_data, "out-of-range value for u64 type");
                    out_ += fmt::format("{}", x.value);
                } else if constexpr (std::is_same_v<X, double>) {
                    out_ += float_text(x);
                } else if constexpr (std::is_same_v<X, std::string>) {
                    out_ += toml_string(x);
                } else if constexpr (std::is_same_v<X, TomlArray>) {
                    return array(x, top);
                } else if constexpr (std::is_same_v<X, TomlTable>) {
                    // Reached for tables inside an array or inline table; `table_body` prints the
                    // others under headers.
                    return inline_table(x);
                } else {
                    // A new kind of value without its own branch stops the build here instead of
                    // being written as a table array.
                    static_assert(std::is_same_v<X, TomlTableArray>);
                    TomlArray items;  // inside an array: inline tables
                    for (const TomlTable& t : x.tables)
                        items.emplace_back(t);
                    return array(items, top);
                }
                return {};
            },
            v.data());
    }

    Status array(const TomlArray& a, bool top) {
        // Two or more values under a key go one per line, each with a trailing comma, which TOML
        // allows in arrays. Nested arrays get `top` false and stay on one line, so the indent is
        // never deeper than one step.
        if (top && a.size() >= 2) {
            out_ += "[\n";
            for (const TomlValue& item : a) {
                out_ += "    ";
                DOZ_TRYV(value(item, false));
                out_ += ",\n";
            }
            out_ += "]";
            return {};
        }
        out_ += '[';
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i)
                out_ += ", ";
            DOZ_TRYV(value(a[i], false));
        }
        out_ += ']';
        return {};
    }

    // Values are passed on with `top` false, which keeps line breaks out of the braces; TOML 1.0
    // does not allow them there.
    Status inline_table(const TomlTable& t) {
        if (t.empty()) {
            out_ += "{}";
            return {};
        }
        out_ += "{ ";
        bool first = true;
        for (const auto& [key, v] : t.entries()) {
            if (!first)
                out_ += ", ";
            first = false;
            out_ += toml_key(key);
            out_ += " = ";
            DOZ_TRYV(value(v, false));
        }
        out_ += " }";
        return {};
    }

    std::string out_;
};

}  // namespace

// Keys must be unique within a table. Debug builds assert this with a linear search; with `NDEBUG`
// the entry is appended unchecked. The returned reference is what lets calls be chained.
TomlTable& TomlTable::add(std::string key, TomlValue value) {
#ifndef NDEBUG
    for (const auto& e : entries_)
        assert(e.first != key && "TOML key added twice");
#endif
    entries_.emplace_back(std::move(key), std::move(value));
    return *this;
}

TomlTable& TomlTable::add_bool(std::string key, bool v) {
    return add(std::move(key), TomlValue(v));
}
TomlTable& TomlTable::add_int(std::string key, int64_t v) {
    return add(std::move(key), TomlValue(v));
}
// Does not check the range; a value that is too large makes `write_toml` fail later.
TomlTable& TomlTable::add_u64(std::string key, uint64_t v) {
    return add(std::move(key), TomlValue(TomlU64{v}));
}
TomlTable& TomlTable::add_f64(std::string key, double v) {
    return add(std::move(key), TomlValue(v));
}
// The float is widened, not rounded to a short decimal: 0.1f is held as about 0.10000000149.
TomlTable& TomlTable::add_f32(std::string key, float v) {
    return add(std::move(key), TomlValue(static_cast<double>(v)));
}
TomlTable& TomlTable::add_string(std::string key, std::string v) {
    return add(std::move(key), TomlValue(std::move(v)));
}
TomlTable& TomlTable::add_strings(std::string key, const std::vector<std::string>& v) {
    TomlArray items;
    items.reserve(v.size());
    for (const std::string& s : v)
        items.emplace_back(s);
    return add(std::move(key), TomlValue(std::move(items)));
}

std::string toml_string(std::string_view raw) {
    const std::string text = decode_utf8_lossy(raw);  // TOML text must be UTF-8
    // Text with backslashes is put in single quotes when it can be, so `C:\dir` stays readable as
    // `'C:\dir'`. With an apostrophe in it as well, the literal form is ruled out and the escaped
    // double-quoted form is used.
    if (text.find('\\') != std::string::npos && fits_literal(text))
        return "'" + text + "'";
    std::string out = "\"";
    append_escaped(out, text, ControlEscape::toml);
    out += '"';
    return out;
}

std::string toml_key(std::string_view key) {
    return is_bare_key(key) ? std::string(key) : toml_string(key);
}

// The empty path marks the root, whose plain keys are printed without a header. An empty root
// gives empty text.
Result<std::string> write_toml(const TomlTable& root) {
    Writer w;
    DOZ_TRYV(w.table_body(root, ""));
    return w.take();
}

}  // namespace doz
