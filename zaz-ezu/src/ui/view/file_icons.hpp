#pragma once
// File icons as toolkit textures, cached per icon key in the app's icon cache
// (`IconState`): a folder key, a per-file key for the types with icons of their own, the
// extension, or none. The pictures are looked up and decoded on the app's icon loader: a
// new key draws no icon and is asked for once, and the frame after its picture came back
// makes the texture. A failed lookup is cached as no texture. The cache is emptied whole
// when a key is to be added at kIconCacheLimit keys (and by the app's Delete).
//
// UI thread, inside a toolkit frame (textures need the window's renderer).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/box_types.hpp"
#include "ddesk/icon_loader.hpp"

namespace doz::box {

using IconCache = std::map<std::string, std::optional<uint64_t>>;
inline constexpr size_t kIconCacheLimit = 192;

// "<dir>", "p:" + path for lnk/exe/url/ico/msi, the extension, or "<none>".
std::string icon_key(const std::filesystem::path& path, std::string_view ext, bool is_folder);

// The texture handle (an ImTextureID) for the item, or nullopt while its picture is on its
// way or when it has none; a new key is asked of `loader`. The pictures `loader` finished
// become textures first.
std::optional<uint64_t> file_icon_texture(IconCache& icons, dgui::IconLoader& loader,
                                          const std::filesystem::path& path, std::string_view ext,
                                          bool is_folder);

// The drag ghost's icon for this frame, from the same cache and loader as the rows. Asked
// every frame, so a texture the cache dropped is never drawn.
void update_ghost_icon(DragGhost& ghost, IconCache& icons, dgui::IconLoader& loader);

// The texture names currently held for `icons` (tests).
std::vector<std::string> icon_texture_names(const IconCache& icons);

}  // namespace doz::box
