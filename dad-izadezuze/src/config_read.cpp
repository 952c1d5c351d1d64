// The strict reader of organizer.toml: the mapping of a parsed document onto the record.
#include <span>

#include "config_enums.hpp"
#include "dad/config.hpp"
#include "doz/toml_read.hpp"

namespace dad {

doz::ReadStatus read_toml(const toml::node& v, Category& c, std::string_view path) {
    doz::TomlRecord r(v, "struct Category", path);
    r.required("key", c.key).required("label", c.label).field("exts", c.exts, {});
    return r.finish();
}

doz::ReadStatus read_toml(const toml::node& v, OrganizerConfig& c, std::string_view path) {
    // Missing keys take the record's member defaults; `ignore` is then empty.
    const OrganizerConfig d;
    doz::TomlRecord r(v, "struct Config", path);
    r.field("enabled", c.enabled, d.enabled)
        .field("auto_classify", c.auto_classify, d.auto_classify)
        .field("categories", c.categories, builtin_categories())
        .field("overrides", c.overrides, {})
        .enum_field("open_mode", c.open_mode, d.open_mode, texts(kOpenModeTexts), "OpenMode")
        .field("hidden", c.hidden, {})
        .field("excluded", c.excluded, {})
        .field("library_root", c.library_root, std::nullopt)
        .field("hotkey", c.hotkey, default_hotkey())
        .field("hotkey_enabled", c.hotkey_enabled, d.hotkey_enabled)
        .enum_field("tile_mode", c.tile_mode, d.tile_mode, texts(kTileModeTexts), "TileMode")
        .field("tile_offset", c.tile_offset, d.tile_offset)
        .field("tile_fixed_x", c.tile_fixed_x, std::nullopt)
        .enum_field("sort_by", c.sort_by, d.sort_by, texts(kSortByTexts), "SortBy")
        .field("sort_desc", c.sort_desc, d.sort_desc)
        .enum_field("view_mode", c.view_mode, d.view_mode, texts(kViewModeTexts), "ViewMode")
        .field("panel_width", c.panel_width, d.panel_width)
        .field("panel_height", c.panel_height, d.panel_height)
        .field("show_hidden", c.show_hidden, d.show_hidden)
        .field("ignore", c.ignore, {})
        .field("single_click_open", c.single_click_open, d.single_click_open)
        .field("remember_tab", c.remember_tab, d.remember_tab)
        .field("last_tab", c.last_tab, std::nullopt)
        .field("confirm_delete", c.confirm_delete, d.confirm_delete)
        .field("show_time", c.show_time, d.show_time)
        .field("show_size", c.show_size, d.show_size)
        .field("show_folders", c.show_folders, d.show_folders)
        .field("hide_ext", c.hide_ext, d.hide_ext)
        .field("close_after_open", c.close_after_open, d.close_after_open)
        .field("close_on_outside", c.close_on_outside, d.close_on_outside)
        .field("acrylic", c.acrylic, d.acrylic)
        .field("acrylic_alpha", c.acrylic_alpha, d.acrylic_alpha);
    return r.finish();
}

std::expected<OrganizerConfig, std::string> OrganizerConfig::parse(std::string_view text) {
    return doz::parse_toml_as<OrganizerConfig>(text);
}

}  // namespace dad
