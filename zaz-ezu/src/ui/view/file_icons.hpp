#pragma once
// File icons as toolkit textures, cached per icon key in the app's `icon_cache`: a folder
// key, a per-file key for the types with icons of their own, the extension, or none. A
// failed lookup is cached as no texture. The cache is emptied whole when it reaches
// kIconCacheLimit keys (and by the app's Delete).
//
// UI thread, inside a toolkit frame (textures need the window's renderer).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dgui/file_icon.hpp"

namespace doz::box {

using IconCache = std::map<std::string, std::optional<uint64_t>>;
inline constexpr size_t kIconCacheLimit = 192;

// "<dir>", "p:" + path for lnk/exe/url/ico/msi, the extension, or "<none>".
std::string icon_key(const std::filesystem::path& path, std::string_view ext, bool is_folder);

// The texture handle (an ImTextureID) for the item, looking the icon up on a new key.
std::optional<uint64_t> file_icon_texture(IconCache& icons, const std::filesystem::path& path,
                                          std::string_view ext, bool is_folder);

// Where the pictures come from (dgui::file_icon unless replaced; tests, benchmarks).
using IconSource =
    std::function<std::shared_ptr<const dgui::FileIcon>(const std::string& path, bool is_folder)>;
void set_icon_source(IconSource source);

// The texture names currently held for `icons` (tests).
std::vector<std::string> icon_texture_names(const IconCache& icons);

}  // namespace doz::box
