/*
 * Loads the box's settings from a TOML file into BoxSettings. Text is parsed, read field by field
 * with a default at hand for each, and then normalized into the ranges the box uses. A file that
 * cannot be parsed yields default settings, a reported line and a read-only mark on its path,
 * which the next successful load clears. BoxSettingsReader puts a change gate in front of this, so
 * an unchanged file is answered from the last result.
 */
#include "options/box_settings.hpp"

#include <algorithm>
#include <array>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/record_errors.hpp"
#include "doz/toml_read.hpp"
#include "doz/utf8.hpp"

namespace fs = std::filesystem;

namespace doz::box {

namespace {

constexpr std::string_view kSettingsTag = "[zod-avodozir]";

constexpr std::array<EnumText<TaskbarShape>, 2> kShapes{{
    {"Capsule", TaskbarShape::Capsule},
    {"Card", TaskbarShape::Card},
}};
constexpr std::array<EnumText<HoverEffect>, 2> kHoverEffects{{
    {"Background", HoverEffect::Background},
    {"Dock", HoverEffect::Dock},
}};
constexpr std::array<EnumText<BoxUiTheme>, 2> kThemes{{
    {"Light", BoxUiTheme::Light},
    {"Dark", BoxUiTheme::Dark},
}};

// A table holding `between`, or an array of exactly that one number.
Status read_spacing(const toml::node& v, Spacing& out, std::string_view path) {
    // The array form `[4]` gives between = 4, while `[]` and `[1, 2]` are refused with a length
    // error.
    if (const toml::array* arr = v.as_array()) {
        if (arr->size() != 1)
            return fail(
                ErrorKind::invalid_data,
                toml_error(record_text::invalid_length(
                               arr->size(), record_text::with_elements("struct Spacing", 1)),
                           &v, path));
        return read_toml((*arr)[0], out.between, toml_index_path(path, 0));
    }
    TomlRecord r(v, "struct Spacing", path);
    r.required("between", out.between);
    return r.finish();
}

Status read_settings(const toml::node& root, BoxSettings& s) {
    const BoxSettings d;
    TomlRecord r(root, "struct BoxSettings");
    r.enum_field("taskbar_shape", s.taskbar_shape, d.taskbar_shape, kShapes, "TaskbarShape")
        .field("icon_scale", s.icon_scale, d.icon_scale)
        .field("icon_size", s.icon_size, d.icon_size)
        .field_with("icon_spacing", s.icon_spacing, d.icon_spacing, read_spacing)
        .field("taskbar_height", s.taskbar_height, d.taskbar_height)
        .field("max_width", s.max_width, d.max_width)
        .enum_field("hover_effect", s.hover_effect, d.hover_effect, kHoverEffects, "HoverEffect")
        .enum_field("ui_theme", s.ui_theme, d.ui_theme, kThemes, "BoxUiTheme");
    return r.finish();
}

// The named size counts only while icon_scale is 100: "Large" with 100 becomes 125, but with 110
// the scale stays 110. Other names leave 100 as it is. The name is then dropped, so a second call
// changes nothing. The clamps come last, so a spacing of 9 ends as 6.
void normalize(BoxSettings& s) {
    if (s.icon_scale == 100 && s.icon_size) {
        if (*s.icon_size == "Small")
            s.icon_scale = 85;
        else if (*s.icon_size == "Large")
            s.icon_scale = 125;
    }
    s.icon_size.reset();
    s.icon_scale = std::clamp<uint32_t>(s.icon_scale, 50, 125);
    s.icon_spacing.between = std::clamp<int32_t>(s.icon_spacing.between, -6, 6);
}

}  // namespace

fs::path box_settings_path() {
    return os::data_dir() / "settings.toml";
}

// taskbar_height keeps the file's value, as normalize does not touch it, so the limit is applied
// here: 20 gives 30, 60 gives 44, and an absent height gives 44.
float BoxSettings::button_size() const {
    if (!taskbar_height)
        return 44.0f;
    return float(std::clamp<uint32_t>(*taskbar_height, 30, 44));
}

// The values come back as written in the file; only load_box_settings normalizes them.
Result<BoxSettings> parse_box_settings(std::string_view text) {
    auto doc = DOZ_TRY(parse_toml(text));
    BoxSettings s;
    DOZ_TRYV(read_settings(doc, s));
    return s;
}

BoxSettings load_box_settings(const fs::path& path,
                              const std::function<void(const std::string&)>& report) {
    // Not read_config_text: an unreadable or non-UTF-8 file must leave the mark alone.
    auto bytes = os::read_data_file(path, kMaxConfigBytes);
    // Defaults are returned without a report, which also covers a file that does not exist.
    if (!bytes || !is_valid_utf8(*bytes))
        return {};
    auto parsed = parse_box_settings(*bytes);
    if (!parsed) {
        std::string line = parse_failure_line(kSettingsTag, path, parsed.error().text());
        if (report)
            report(line);
        else
            write_stderr(line);
        mark_read_only(path);
        return {};
    }
    clear_read_only(path);
    normalize(*parsed);
    return *parsed;
}

BoxSettings BoxSettings::load() {
    return load_box_settings(box_settings_path());
}

BoxSettings BoxSettingsReader::load(const fs::path& path,
                                    const std::function<void(const std::string&)>& report) {
    if (wall_ns_ ? gate_.changed(path, wall_ns_()) : gate_.changed(path)) {
        // Cleared before the load, so that a file which now parses does not go on repeating its
        // old failure.
        failure_.reset();
        // The callback is always supplied, so the line is kept for later calls as well as passed
        // on to the caller or stderr.
        last_ = load_box_settings(path, [&](const std::string& line) {
            failure_ = line;
            if (report)
                report(line);
            else
                write_stderr(line);
        });
        return last_;
    }
    // The file is unchanged since it failed to parse, so the call acts like a fresh failed load:
    // it reports the same line, sets the mark again in case it was cleared meanwhile, and returns
    // the defaults held in last_.
    if (failure_) {
        if (report)
            report(*failure_);
        else
            write_stderr(*failure_);
        mark_read_only(path);
    }
    return last_;
}

}  // namespace doz::box
