/*
 * Ties each TOML key to the struct member that holds its value, one field list per type. The
 * overloads are chosen by a std::type_identity tag, so picking a list needs no Category or
 * OrganizerConfig object. OrganizerConfig::to_toml() writes through these lists, and a member left
 * out of them is lost on save.
 */
#pragma once
// The keys of organizer.toml in file order, listed once for the reader (config_read.cpp)
// and the writer (config.cpp). Missing keys take the record's member defaults; optional
// keys are written only when set.

#include <span>
#include <type_traits>

#include "config_enums.hpp"
#include "dad/config.hpp"
#include "doz/toml_fields.hpp"

namespace dad {

constexpr auto toml_fields_of(std::type_identity<Category>) {
    using doz::toml_key, doz::toml_required_key;
    // A category must have its key and label in the file, while a missing "exts" leaves the list
    // at its default.
    return doz::toml_fields("struct Category", toml_required_key("key", &Category::key),
                            toml_required_key("label", &Category::label),
                            toml_key("exts", &Category::exts));
}

constexpr auto toml_fields_of(std::type_identity<OrganizerConfig>) {
    using C = OrganizerConfig;
    using doz::toml_enum_key, doz::toml_key;
    // The strings are the names stored in users' files, so renaming one makes the reader miss
    // values saved under the old name. Enum keys also take their text table, which maps "hover" to
    // OpenMode::hover. No ranges are checked here: a panel_width of 100 is read as it stands and
    // becomes 320 only in normalize(), which loading runs after parsing.
    return doz::toml_fields(
        "struct Config", toml_key("enabled", &C::enabled),
        toml_key("auto_classify", &C::auto_classify), toml_key("categories", &C::categories),
        toml_key("overrides", &C::overrides),
        toml_enum_key("open_mode", &C::open_mode, kOpenModeTexts, "OpenMode"),
        toml_key("hidden", &C::hidden), toml_key("excluded", &C::excluded),
        toml_key("library_root", &C::library_root), toml_key("hotkey", &C::hotkey),
        toml_key("hotkey_enabled", &C::hotkey_enabled),
        toml_enum_key("tile_mode", &C::tile_mode, kTileModeTexts, "TileMode"),
        toml_key("tile_offset", &C::tile_offset), toml_key("tile_fixed_x", &C::tile_fixed_x),
        toml_enum_key("sort_by", &C::sort_by, kSortByTexts, "SortBy"),
        toml_key("sort_desc", &C::sort_desc),
        toml_enum_key("view_mode", &C::view_mode, kViewModeTexts, "ViewMode"),
        toml_key("panel_width", &C::panel_width), toml_key("panel_height", &C::panel_height),
        toml_key("show_hidden", &C::show_hidden), toml_key("ignore", &C::ignore),
        toml_key("single_click_open", &C::single_click_open),
        toml_key("remember_tab", &C::remember_tab), toml_key("last_tab", &C::last_tab),
        toml_key("confirm_delete", &C::confirm_delete), toml_key("show_time", &C::show_time),
        toml_key("show_size", &C::show_size), toml_key("show_folders", &C::show_folders),
        toml_key("hide_ext", &C::hide_ext), toml_key("close_after_open", &C::close_after_open),
        toml_key("close_on_outside", &C::close_on_outside), toml_key("acrylic", &C::acrylic),
        toml_key("acrylic_alpha", &C::acrylic_alpha));
}

}  // namespace dad
