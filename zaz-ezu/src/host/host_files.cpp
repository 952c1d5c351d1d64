/*
 * Moves values between memory and a handful of small files in one folder. Slot text passes through
 * read_utf8, for_each_key_value and parse_box_slot, and the file's write time then gives an age
 * that decides whether the result still counts. read_box_slot does this afresh on each call;
 * BoxSlotReader keeps the parsed text between calls, and box_slot_cached puts SlotDpiCache in
 * front of it, so that frequent scale queries mostly touch no file. UI state goes out through
 * box_ui_text and a temporary file, and parse_box_ui_panel reads it back under the same line
 * rules.
 */
#include "host/host_files.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "doz/float_text.hpp"
#include "doz/log_file.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/own_files.hpp"
#include "doz/utf8.hpp"

namespace fs = std::filesystem;

namespace doz::box {

namespace {

// The host's files are a few lines; anything bigger is not one of them.
constexpr uint64_t kMaxHostFileBytes = 1 << 20;

// A failed read and invalid UTF-8 give the same nullopt, so callers cannot tell them apart.
std::optional<std::string> read_utf8(const fs::path& path) {
    auto bytes = os::read_file(path, kMaxHostFileBytes);
    if (!bytes || !is_valid_utf8(*bytes))
        return std::nullopt;
    return std::move(*bytes);
}

// Calls `line` with each line's trimmed key and value; lines without "=" are skipped.
template <class F>
void for_each_key_value(std::string_view text, F&& line) {
    while (!text.empty()) {
        // A last line without a newline gives npos: substr then takes the whole rest, and the
        // empty remainder ends the loop.
        size_t end = text.find('\n');
        std::string_view l = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c".
        size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        line(trim_white_space(l.substr(0, eq)), trim_white_space(l.substr(eq + 1)));
    }
}

// One leading "+" is dropped by hand because from_chars takes none; the digit test then refuses
// "-5" and "++5". Trailing characters ("12x") and numbers beyond 64 bits also give nullopt.
std::optional<uint64_t> parse_seq(std::string_view v) {
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    if (v.empty() || v.front() < '0' || v.front() > '9')
        return std::nullopt;
    uint64_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc{} || p != v.data() + v.size())
        return std::nullopt;
    return out;
}

// Never through a planted link or into another user's file (os::OwnFile).
void write_bytes(const fs::path& path, std::string_view bytes) {
    if (auto f = os::OwnFile::open(path, os::OwnOpen::truncate))
        (void)f->write(bytes);
}

}  // namespace

std::optional<float> parse_slot_float(std::string_view v) {
    std::string_view body = v;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars takes no "+" and would read a second sign; "nan(...)" is not a number here.
    if (body.empty() || body.front() == '+' || body.front() == '-' ||
        body.find('(') != std::string_view::npos)
        return std::nullopt;
    double d = 0;
    auto [p, ec] =
        std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    // Tested before `ec`: from_chars moves `p` past the matched text even when the value is out of
    // range, so "1e999x" is refused here while "1e999" goes on to become an infinity.
    if (p != body.data() + body.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large is an infinity, too small a zero, as a plain parse rounds them.
        std::string copy(body);
        // strtod needs a terminating NUL, which a string_view does not promise; hence the copy.
        d = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return nearest_f32(negative ? -d : d);
}

// A later line of a key replaces the earlier one even when it does not parse: "left=5" followed by
// "left=x" leaves `left` absent and the whole slot invalid.
std::optional<SlotInfo> parse_box_slot(std::string_view text) {
    std::optional<float> dpi, left, limit, bar_h;
    std::optional<uint64_t> n;
    bool reserved = false;
    for_each_key_value(text, [&](std::string_view key, std::string_view value) {
        if (key == "n")
            n = parse_seq(value);
        else if (key == "dpi")
            dpi = parse_slot_float(value);
        else if (key == "left")
            left = parse_slot_float(value);
        else if (key == "limit")
            limit = parse_slot_float(value);
        else if (key == "bar_h")
            bar_h = parse_slot_float(value);
        else if (key == "reserved")
            reserved = value == "1";
    });
    // 19.9 is refused and 20 passes. A bar_h that is not a number compares false and passes too,
    // so users of the value must expect it.
    if (!left || !limit || !bar_h || *bar_h < 20.0f)
        return std::nullopt;
    SlotInfo s;
    // A bad dpi costs only the hint, not the slot. The value is a factor, so "dpi=1.5" is kept and
    // "dpi=144" is dropped.
    if (dpi && std::isfinite(*dpi) && *dpi >= kSlotDpiMin && *dpi <= kSlotDpiMax)
        s.dpi = dpi;
    // A missing or unparsable `n` becomes 0 and cannot be told from a written 0.
    s.n = n.value_or(0);
    s.left = *left;
    s.limit = *limit;
    s.bar_h = *bar_h;
    s.reserved = reserved;
    return s;
}

std::optional<SlotInfo> read_box_slot(const fs::path& dir,
                                      std::chrono::system_clock::time_point now) {
    const fs::path path = dir / kSlotFile;
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    auto written_sys = std::chrono::file_clock::to_sys(written);
    // Besides refusing future dates, this keeps the age from going negative, which the unsigned
    // casts below rely on.
    if (now < written_sys)
        return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now - written_sys);
    if (age > kSlotMaxAge)
        return std::nullopt;
    // The text is read only after the time checks, so a stale file is not opened.
    auto text = read_utf8(path);
    if (!text)
        return std::nullopt;
    auto slot = parse_box_slot(*text);
    if (!slot)
        return std::nullopt;
    // Splits the age into whole seconds and the rest: 3.25 s becomes 3 and 250000000.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(age);
    slot->age = {uint64_t(secs.count()), uint32_t((age - secs).count())};
    return slot;
}

std::optional<SlotInfo> read_box_slot(const fs::path& dir) {
    return read_box_slot(dir, std::chrono::system_clock::now());
}

std::optional<SlotInfo> BoxSlotReader::read(const fs::path& dir,
                                            std::chrono::system_clock::time_point now) {
    const fs::path path = dir / kSlotFile;
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The gate also answers true for another folder, so parsed_ belongs to the path just asked
    // for. An unreadable or invalid text is remembered as nullopt in the same way as a good one.
    // The gate gets the same time as the age check below.
    if (gate_.changed(path, now_ns)) {
        auto text = read_utf8(path);
        parsed_ = text ? parse_box_slot(*text) : std::nullopt;
    }
    const auto& version = gate_.version();
    if (!version || !parsed_ || now_ns < version->modified_ns)
        return std::nullopt;
    const std::chrono::nanoseconds age(now_ns - version->modified_ns);
    if (age > kSlotMaxAge)
        return std::nullopt;
    // Works on a copy so that the stored slot keeps its zero age and can be dated anew on the next
    // call.
    SlotInfo slot = *parsed_;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(age);
    slot.age = {uint64_t(secs.count()), uint32_t((age - secs).count())};
    return slot;
}

// The lock is held while `read` runs: callers arriving together wait for one reading, and
// box_slot_cached relies on this to protect its shared reader. `read` must therefore not call back
// into the same cache.
std::optional<float> SlotDpiCache::get(int64_t now_ms, const Reader& read) {
    std::lock_guard lock(mu_);
    // An absent answer is cached like a present one, which is why have_ exists beside answer_.
    // After a reading at 5000 ms, a call at 6999 gets the cached answer and one at 7000 reads
    // again.
    if (have_ && (now_ms < taken_ms_ || now_ms - taken_ms_ < 2000))
        return answer_;
    auto slot = read();
    answer_ = slot ? slot->dpi : std::nullopt;
    taken_ms_ = now_ms;
    have_ = true;
    return answer_;
}

std::optional<float> box_slot_cached() {
    static SlotDpiCache cache;
    static BoxSlotReader reader;  // only used under the cache's lock
    return cache.get(os::monotonic_millis(),
                     [] { return reader.read(os::data_dir(), std::chrono::system_clock::now()); });
}

float box_scale(float window_dpi, float system_dpi, std::optional<float> slot_factor) {
    float dpi = std::max({window_dpi, system_dpi, 96.0f});
    // The hint counts only when the system reports no scaling. With 96 reported and a factor of
    // 1.5, 144 is used and the scale is 1.5; with 120 reported the factor is ignored and the scale
    // is 1.25.
    if (dpi <= 96.5f && slot_factor && *slot_factor * 96.0f > dpi)
        dpi = *slot_factor * 96.0f;
    return std::max(dpi / 96.0f, 1.0f);
}

uint64_t box_show_stamp_ms(const fs::path& dir) {
    // Times at or before 1970 fold into the 0 that means "no file", so the unsigned cast cannot
    // wrap.
    auto ms = os::modified_ms(dir / kShowFile);
    return ms && *ms > 0 ? uint64_t(*ms) : 0;
}

void write_host_alive(const fs::path& dir) {
    write_bytes(dir / kHostAliveFile, "1");
}

void set_no_reserve(const fs::path& dir, bool want_no_slot) {
    if (want_no_slot)
        write_bytes(dir / kNoReserveFile, "1");
    else
        os::remove_file_quiet(dir / kNoReserveFile);
}

// The two comment lines contain no "=", so the reader skips them. Without a position no panel_x or
// panel_y is written, which parse_box_ui_panel reports as nullopt. A tile at 100.5 points and
// scale 1.5 is 150.75 pixels and is written as 151.
std::string box_ui_text(std::optional<dgui::Vec2> panel_position, dgui::Vec2 tile_position,
                        float scale) {
    std::string out = "# doz — zur界面状态（屏幕坐标：点为逻辑像素，tile 为物理像素）\n";
    if (panel_position)
        out +=
            fmt::format("panel_x={:.1f}\npanel_y={:.1f}\n", panel_position->x, panel_position->y);
    else
        out += "# 面板跟随任务栏按钮\n";
    out += fmt::format("tile_x={:.0f}\ntile_y={:.0f}\n", tile_position.x * scale,
                       tile_position.y * scale);
    return out;
}

void write_box_ui(const fs::path& dir, std::optional<dgui::Vec2> panel_position,
                  dgui::Vec2 tile_position, float scale) {
    const std::string text = box_ui_text(panel_position, tile_position, scale);
    const fs::path tmp = dir / kUiTempFile;
    auto f = os::OwnFile::open(tmp, os::OwnOpen::truncate);
    if (!f && f.error().kind() == ErrorKind::not_found) {
        // The folder is made only when it is missing, not on every write.
        (void)os::create_dirs(dir);
        // One retry only; if the folder could not be made, this open fails too and nothing is
        // written.
        f = os::OwnFile::open(tmp, os::OwnOpen::truncate);
    }
    // The close is checked before the replace because a write error may surface only there. On any
    // failure the previous box_ui.txt stays in place.
    if (!f || !f->write(text) || !f->close())
        return;
    (void)os::replace_file(tmp, dir / kUiFile);
}

// Unlike parse_box_slot, a value that does not parse is passed over, so an earlier good line of
// the same key still stands. Other numeric keys, such as tile_x, land in the map and are ignored.
std::optional<dgui::Vec2> parse_box_ui_panel(std::string_view text) {
    std::map<std::string, float, std::less<>> values;
    for_each_key_value(text, [&](std::string_view key, std::string_view value) {
        if (auto f = parse_slot_float(value))
            values[std::string(key)] = *f;
    });
    auto x = values.find("panel_x"), y = values.find("panel_y");
    if (x == values.end() || y == values.end())
        return std::nullopt;
    return dgui::Vec2{x->second, y->second};
}

std::optional<dgui::Vec2> read_box_ui_panel(const fs::path& dir) {
    auto text = read_utf8(dir / kUiFile);
    return text ? parse_box_ui_panel(*text) : std::nullopt;
}

std::string trace_line(uint64_t ms, std::string_view message) {
    return fmt::format("[zaz-ezu +{}ms] {}\n", ms, message);
}

void append_trace(const fs::path& dir, std::string_view line) {
    append_log_line(dir / kTraceFile, kTraceMaxBytes, line);
}

void box_trace(std::string_view message) {
    // Set once, on the first call, and before `now` is read, so the first line shows about +0ms.
    static const int64_t start = os::monotonic_millis();
    const int64_t now = os::monotonic_millis();
    append_trace(os::data_dir(), trace_line(now > start ? uint64_t(now - start) : 0, message));
}

}  // namespace doz::box
