#pragma once
// The small files the box shares with its host program in the data folder, and the
// box's own trace log. Every routine swallows its errors: a file that cannot be read
// gives the absent or 0 result, one that cannot be written is simply not written.
//
// Each routine takes the folder it works in, so that callers build the data folder
// afresh per call (os::data_dir()) and tests point it at a temporary folder.
//
// Threads: any thread; nothing is locked across processes (each file has one writer, or
// is replaced in one step). SlotDpiCache is internally locked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ddesk/geometry.hpp"
#include "host/file_gate.hpp"

namespace doz::box {

inline constexpr std::string_view kSlotFile = "box_slot.txt";
inline constexpr std::string_view kShowFile = "box_show";
inline constexpr std::string_view kHostAliveFile = "box_host_alive";
inline constexpr std::string_view kNoReserveFile = "no_reserve";
inline constexpr std::string_view kUiFile = "box_ui.txt";
inline constexpr std::string_view kUiTempFile = "box_ui.txt.tmp";
inline constexpr std::string_view kTraceFile = "box_trace.log";

// A slot file older than this is stale; exactly this old still counts.
inline constexpr std::chrono::seconds kSlotMaxAge{3600};
// Above this size the trace log is emptied before the next line.
inline constexpr uint64_t kTraceMaxBytes = 0x1FFFF;
// Only factors in this range are taken from the slot file's `dpi`; anything else
// (infinities, not-a-number, a factor that would blow up the tile's buffer) is no hint.
inline constexpr float kSlotDpiMin = 1.0f;
inline constexpr float kSlotDpiMax = 8.0f;

struct SlotAge {
    uint64_t secs = 0;
    uint32_t nanos = 0;
    friend bool operator==(const SlotAge&, const SlotAge&) = default;
};

// The parsed box_slot.txt.
struct SlotInfo {
    std::optional<float> dpi;  // scale factor, 1.0 = 96 DPI; only finite values in [1, 8]
    uint64_t n = 0;            // the host's write sequence number
    float left = 0;            // physical pixels
    float limit = 0;           // physical pixels
    float bar_h = 0;           // physical pixels, at least 20 (or not a number)
    bool reserved = false;
    SlotAge age;  // from the file's last write to the reading
};

// The key=value rules of box_slot.txt over its text; nullopt when `left`, `limit` or
// `bar_h` is missing or unparsable or `bar_h` is below 20. `age` is left zero.
std::optional<SlotInfo> parse_box_slot(std::string_view text);

// The "usual syntax" of a decimal floating-point number (optional sign, fraction,
// exponent; inf, infinity and nan in any case); nullopt for anything else.
std::optional<float> parse_slot_float(std::string_view text);

// Reads `dir`/box_slot.txt as of `now`: absent when missing, unreadable, not UTF-8,
// dated after `now`, older than 3600 s, or invalid.
std::optional<SlotInfo> read_box_slot(const std::filesystem::path& dir,
                                      std::chrono::system_clock::time_point now);
std::optional<SlotInfo> read_box_slot(const std::filesystem::path& dir);

// read_box_slot for the update's poll every 0.4 s, with the same answers: the file is
// opened and parsed again only when its metadata says it may have changed (FileGate);
// its age and the time limits are taken afresh on every call.
class BoxSlotReader {
  public:
    std::optional<SlotInfo> read(const std::filesystem::path& dir,
                                 std::chrono::system_clock::time_point now);

  private:
    FileGate gate_;
    std::optional<SlotInfo> parsed_;  // the text as last read, age left zero
};

// The dpi factor of a valid slot file, read at most once per 2 s. `read` gives the
// current reading; `now_ms` is a monotonic clock in milliseconds. A clock that reads
// earlier than the cached time uses the cached answer.
class SlotDpiCache {
  public:
    using Reader = std::function<std::optional<SlotInfo>()>;
    std::optional<float> get(int64_t now_ms, const Reader& read);

  private:
    std::mutex mu_;
    bool have_ = false;            // guarded by mu_
    int64_t taken_ms_ = 0;         // guarded by mu_
    std::optional<float> answer_;  // guarded by mu_
};

// The process-wide cache over the data folder's slot file.
std::optional<float> box_slot_cached();

// Physical pixels per logical point: the largest of the window's DPI, the system DPI and
// 96, over 96; the slot file's factor × 96 replaces it when the reported DPI is at most
// 96.5 and the product is larger. Never below 1.
float box_scale(float window_dpi, float system_dpi, std::optional<float> slot_factor);

// Last-write time of `dir`/box_show in milliseconds since 1970; 0 when missing or
// dated before 1970.
uint64_t box_show_stamp_ms(const std::filesystem::path& dir);

// Writes the single byte "1" to `dir`/box_host_alive (created or truncated); the caller
// paces it to once a second.
void write_host_alive(const std::filesystem::path& dir);

// true: `dir`/no_reserve holds the byte "1"; false: it is deleted.
void set_no_reserve(const std::filesystem::path& dir, bool want_no_slot);

// The text of box_ui.txt. `panel_position` and `tile_position` are logical points; the
// tile lines are in physical pixels (position × scale, whole numbers, ties to even).
std::string box_ui_text(std::optional<dgui::Vec2> panel_position, dgui::Vec2 tile_position,
                        float scale);
// Writes box_ui.txt through its temporary, creating the folder.
void write_box_ui(const std::filesystem::path& dir, std::optional<dgui::Vec2> panel_position,
                  dgui::Vec2 tile_position, float scale);

// The panel position kept in a box_ui.txt text: both panel_x and panel_y present and
// numeric (a later line of a key wins); nullopt otherwise.
std::optional<dgui::Vec2> parse_box_ui_panel(std::string_view text);
std::optional<dgui::Vec2> read_box_ui_panel(const std::filesystem::path& dir);

// "[zaz-ezu +{ms}ms] {message}\n".
std::string trace_line(uint64_t ms, std::string_view message);
// Appends `line` to `dir`/box_trace.log through the programs' shared log file
// (doz/log_file.hpp), emptying the file first when it is larger than 131071 bytes.
void append_trace(const std::filesystem::path& dir, std::string_view line);
// One trace line in the data folder, timed from the process's first trace line.
void box_trace(std::string_view message);

}  // namespace doz::box
