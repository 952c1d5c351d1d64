#pragma once
// Textures with one owner each. Freeing is deferred to after the frame's render, since
// the draw lists of the current frame may still refer to the texture.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string>

#include "doz/error.hpp"

namespace dgui {

class Texture {
  public:
    // Uploads straight-alpha RGBA rows (top to bottom) with linear filtering. Needs the
    // window's renderer; in the headless harness a placeholder id is given out.
    static doz::Result<Texture> create(std::string name, int width, int height,
                                       std::span<const uint8_t> rgba);
    Texture() = default;
    Texture(Texture&& o) noexcept { *this = std::move(o); }
    Texture& operator=(Texture&& o) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    ImTextureID id() const { return id_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& name() const { return name_; }
    explicit operator bool() const { return id_ != ImTextureID{}; }

  private:
    ImTextureID id_{};
    int width_ = 0;
    int height_ = 0;
    std::string name_;
};

// Frees the textures dropped during the frame (the shell calls it after rendering).
void free_dropped_textures();

}  // namespace dgui
