#pragma once
// settings.toml as the box reads it: the host's appearance settings. The box never
// writes the file; it acts only on `taskbar_height` (the tile's size). The whole record
// is validated, so one wrong value gives the defaults for every field.
//
// Threads: the UI thread (any thread would do; nothing is shared).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "host/file_gate.hpp"

namespace doz::box {

enum class TaskbarShape : uint8_t { Capsule, Card };
enum class HoverEffect : uint8_t { Background, Dock };
enum class BoxUiTheme : uint8_t { Light, Dark };

struct Spacing {
    int32_t between = 0;
    friend bool operator==(const Spacing&, const Spacing&) = default;
};

struct BoxSettings {
    TaskbarShape taskbar_shape = TaskbarShape::Capsule;
    uint32_t icon_scale = 100;
    std::optional<std::string> icon_size;  // consumed by loading; always absent after it
    Spacing icon_spacing;
    std::optional<uint32_t> taskbar_height;
    std::optional<uint32_t> max_width;
    HoverEffect hover_effect = HoverEffect::Dock;
    BoxUiTheme ui_theme = BoxUiTheme::Light;

    // The data folder's settings.toml, loaded as below. Never fails.
    static BoxSettings load();

    // The tile button's size in points: taskbar_height clamped to [30, 44], else 44.
    float button_size() const;

    friend bool operator==(const BoxSettings&, const BoxSettings&) = default;
};

std::filesystem::path box_settings_path();

// load_box_settings for a caller that asks about once a second: the file is read and
// parsed again only when its metadata says it may have changed (FileGate). Every call
// has a fresh load's outcome, the parse failure line included, which is reported on each
// call while the file stays broken.
class BoxSettingsReader {
  public:
    // `wall_ns`: the wall clock in ns since 1970 for the gate; the system's when empty.
    explicit BoxSettingsReader(std::function<int64_t()> wall_ns = {})
        : wall_ns_(std::move(wall_ns)) {}

    BoxSettings load(const std::filesystem::path& path,
                     const std::function<void(const std::string&)>& report = {});
    // The data folder's settings.toml.
    BoxSettings load() { return load(box_settings_path()); }

  private:
    std::function<int64_t()> wall_ns_;
    FileGate gate_;
    BoxSettings last_;
    std::optional<std::string> failure_;  // the report of the file as last read
};

// The strict mapping of the text (no normalising); the reader's error (invalid_data) on
// failure.
Result<BoxSettings> parse_box_settings(std::string_view text);

// Reads `path`: a missing file, one that cannot be read or is not UTF-8 gives the
// defaults without a message or read-only mark; a text that does not map writes the
// parse failure line to `report` (standard error when empty), marks the path read-only
// and gives the defaults; a good one clears the mark and is normalised.
BoxSettings load_box_settings(const std::filesystem::path& path,
                              const std::function<void(const std::string&)>& report = {});

}  // namespace doz::box
