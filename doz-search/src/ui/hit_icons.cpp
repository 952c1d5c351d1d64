/*
 * Keeps two maps: names lead to textures, and pictures own those textures. Each lookup first files
 * what the worker returned, then answers from the names or queues a request, so a null may turn
 * into an icon in a later frame.
 */
#include "ui/hit_icons.hpp"

#include <utility>

namespace doz::search {

HitIcons::HitIcons(std::function<void()> wake, dgui::IconLoader::Source source)
    : loader_("doz-search-icons", std::move(source)) {
    if (wake)
        loader_.on_ready(std::make_shared<const std::function<void()>>(std::move(wake)));
}

void HitIcons::take_ready() {
    for (dgui::IconLoader::Ready& r : loader_.take_ready()) {
        const dgui::Texture* tex = nullptr;
        if (const dgui::FileIcon* icon = r.icon.get()) {
            auto it = pictures_.find(icon);
            if (it == pictures_.end()) {
                auto made =
                    dgui::Texture::create(icon->name, icon->width, icon->height, icon->rgba);
                // A picture that could not be made a texture is stored with an empty one, so it is
                // not tried again for the next name that shares it.
                it = pictures_
                         .emplace(icon, Picture{r.icon, made ? std::move(*made) : dgui::Texture{}})
                         .first;
            }
            // The address stays good when the map grows, since unordered_map does not move its
            // elements and nothing here erases one.
            if (it->second.texture)
                tex = &it->second.texture;
        }
        if (by_name_.size() >= kNameLimit)
            by_name_.clear();
        by_name_.insert_or_assign(std::move(r.key), tex);
    }
}

const dgui::Texture* HitIcons::find_or_request(std::string_view path) {
    take_ready();
    const size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // No name, no type.
    if (name.empty())
        return nullptr;
    // A stored null is an answer too: a type without a picture is not asked for again.
    if (auto it = by_name_.find(name); it != by_name_.end())
        return it->second;
    // Refused while the loader's queue is full: the next frame asks again.
    loader_.request(name, std::string(path), false);
    return nullptr;
}

}  // namespace doz::search
