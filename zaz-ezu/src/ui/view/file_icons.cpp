#include "ui/view/file_icons.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "dgui/texture.hpp"

namespace doz::box {

namespace {

// The textures behind each cache's handles. Never destroyed, so no texture outlives the
// toolkit's own bookkeeping at exit.
std::map<const IconCache*, std::map<std::string, dgui::Texture>>& owners() {
    static auto* m = new std::map<const IconCache*, std::map<std::string, dgui::Texture>>;
    return *m;
}

constexpr bool within(int v) {
    return v >= 8 && v <= 256;
}

// The pictures that came back since the last look, as textures (or misses) in `icons`.
void take_arrived(IconCache& icons, std::map<std::string, dgui::Texture>& held,
                  dgui::IconLoader& loader) {
    for (dgui::IconLoader::Ready& r : loader.take_ready()) {
        if (icons.size() >= kIconCacheLimit) {
            icons.clear();
            held.clear();
        }
        std::optional<uint64_t> handle;
        if (const auto& icon = r.icon;
            icon && within(icon->width) && within(icon->height) &&
            icon->rgba.size() >= size_t(icon->width) * size_t(icon->height) * 4) {
            auto tex = dgui::Texture::create(fmt::format("doz-icon:{}", r.key), icon->width,
                                             icon->height, icon->rgba);
            if (tex) {
                handle = uint64_t(reinterpret_cast<uintptr_t>(tex->id()));
                held[r.key] = std::move(*tex);
            }
        }
        icons.insert_or_assign(std::move(r.key), handle);
    }
}

}  // namespace

std::string icon_key(const std::filesystem::path& path, std::string_view ext, bool is_folder) {
    if (is_folder)
        return "<dir>";
    static constexpr std::array<std::string_view, 5> own{"lnk", "exe", "url", "ico", "msi"};
    for (auto o : own)
        if (ext == o)
            return "p:" + path.string();
    if (ext.empty())
        return "<none>";
    return std::string(ext);
}

std::optional<uint64_t> file_icon_texture(IconCache& icons, dgui::IconLoader& loader,
                                          const std::filesystem::path& path, std::string_view ext,
                                          bool is_folder) {
    auto& held = owners()[&icons];
    // The cache was emptied elsewhere (Delete): its textures go with it.
    if (icons.empty() && !held.empty())
        held.clear();
    take_arrived(icons, held, loader);
    std::string key = icon_key(path, ext, is_folder);
    if (auto it = icons.find(key); it != icons.end())
        return it->second;
    // Refused while the loader's queue is full: the next frame asks again.
    loader.request(key, path.string(), is_folder);
    return std::nullopt;
}

void update_ghost_icon(DragGhost& ghost, IconCache& icons, dgui::IconLoader& loader) {
    auto icon = file_icon_texture(icons, loader, ghost.path, ghost.ext, ghost.is_dir);
    std::lock_guard lock(ghost.mu);
    ghost.icon = icon;
}

std::vector<std::string> icon_texture_names(const IconCache& icons) {
    std::vector<std::string> out;
    auto it = owners().find(&icons);
    if (it == owners().end())
        return out;
    for (const auto& [k, t] : it->second)
        if (icons.contains(k))
            out.push_back(t.name());
    return out;
}

}  // namespace doz::box
