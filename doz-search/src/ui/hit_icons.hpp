#pragma once
// The result rows' file icons: the theme's picture for a file's type, looked up and decoded
// on the worker "doz-search-icons" and made a texture on the GUI thread in the frame after
// it came back (the worker wakes the frame loop). Asked for by the file's name, the only
// part of the path its type is guessed from; a name's first frame draws no icon. One
// texture per picture for the window's life.
//
// GUI thread, inside a toolkit frame; only the lookups run on the worker.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ddesk/icon_loader.hpp"
#include "dgui/texture.hpp"

namespace doz::search {

class HitIcons {
  public:
    // `wake` (may be empty) is called on the worker when a picture is ready; `source`
    // replaces dgui::file_icon (tests).
    explicit HitIcons(std::function<void()> wake = {}, dgui::IconLoader::Source source = {});

    // The texture for the file at `path`, or null while its picture is on its way or when
    // its type has none. Takes the pictures that came back first; never looks up itself.
    const dgui::Texture* find_or_request(std::string_view path);

    bool pending() const { return loader_.pending(); }
    // Test support: waits until every picture asked for has come back; false on timeout.
    bool wait_idle(std::chrono::milliseconds timeout) { return loader_.wait_idle(timeout); }

    // The names remembered are forgotten whole at this many (the textures stay).
    static constexpr size_t kNameLimit = 4096;

  private:
    struct Picture {
        std::shared_ptr<const dgui::FileIcon> icon;  // keeps the address a unique key
        dgui::Texture texture;
    };
    void take_ready();

    dgui::IconLoader loader_;
    // By file name: the picture's texture, null when the type has none.
    std::unordered_map<std::string, const dgui::Texture*> by_name_;
    std::unordered_map<const dgui::FileIcon*, Picture> pictures_;
};

}  // namespace doz::search
