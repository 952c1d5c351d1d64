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

IconSource& source() {
    static IconSource s;
    return s;
}

std::shared_ptr<const dgui::FileIcon> lookup(const std::filesystem::path& path, bool is_folder) {
    if (source())
        return source()(path.string(), is_folder);
    return dgui::file_icon(path.string(), is_folder);
}

constexpr bool within(int v) {
    return v >= 8 && v <= 256;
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

std::optional<uint64_t> file_icon_texture(IconCache& icons, const std::filesystem::path& path,
                                          std::string_view ext, bool is_folder) {
    auto& held = owners()[&icons];
    // The cache was emptied elsewhere (Delete): its textures go with it.
    if (icons.empty() && !held.empty())
        held.clear();
    std::string key = icon_key(path, ext, is_folder);
    if (auto it = icons.find(key); it != icons.end())
        return it->second;
    if (icons.size() >= kIconCacheLimit) {
        icons.clear();
        held.clear();
    }
    std::optional<uint64_t> handle;
    if (auto icon = lookup(path, is_folder);
        icon && within(icon->width) && within(icon->height) &&
        icon->rgba.size() >= size_t(icon->width) * size_t(icon->height) * 4) {
        auto tex = dgui::Texture::create(fmt::format("doz-icon:{}", key), icon->width, icon->height,
                                         icon->rgba);
        if (tex) {
            handle = uint64_t(reinterpret_cast<uintptr_t>(tex->id()));
            held[key] = std::move(*tex);
        }
    }
    icons.emplace(std::move(key), handle);
    return handle;
}

void set_icon_source(IconSource s) {
    source() = std::move(s);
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
