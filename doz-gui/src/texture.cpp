/*
 * Turns RGBA pixels into GL textures for the toolkit and delays their deletion. An id given up by
 * a destructor or a move assignment waits in a shared list until free_dropped_textures runs, so
 * the GL name stays valid until then. Without a renderer, create hands out counted ids and makes
 * no GL calls.
 */
#include "dgui/texture.hpp"

#include <GL/gl.h>

#include <mutex>
#include <vector>

#include "texture_backend.hpp"

namespace dgui {

namespace {

bool g_renderer = false;
// Starts at 1 because a zero id means the texture owns nothing.
uintptr_t g_next_fake = 1;
std::vector<ImTextureID> g_dropped;  // GUI thread only
uint64_t g_uploads = 0;              // GUI thread only

}  // namespace

void set_texture_renderer(bool present) {
    g_renderer = present;
}

uint64_t texture_generation() {
    return g_uploads;
}

void note_texture_upload() {
    ++g_uploads;
}

doz::Result<Texture> Texture::create(std::string name, int width, int height,
                                     std::span<const uint8_t> rgba) {
    // Four bytes per pixel: a 2 x 3 image needs at least 24, and a longer span passes. Widening to
    // size_t first keeps the product out of int arithmetic.
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4) {
        return doz::fail(doz::ErrorKind::invalid_input, "texture " + name + ": bad image size");
    }
    Texture t;
    t.width_ = width;
    t.height_ = height;
    t.name_ = std::move(name);
    if (!g_renderer) {
        t.id_ = reinterpret_cast<ImTextureID>(g_next_fake++);
        return t;
    }
    // The caller's 2D binding is read here and put back after the upload.
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0)
        return doz::fail(doz::ErrorKind::other, "texture " + t.name_ + ": no GL name");
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    note_texture_upload();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
    t.id_ = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id));
    return t;
}

Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        if (id_)
            g_dropped.push_back(id_);
        id_ = o.id_;
        width_ = o.width_;
        height_ = o.height_;
        name_ = std::move(o.name_);
        // Emptied so that the source's destructor does not queue the same id again.
        o.id_ = ImTextureID{};
    }
    return *this;
}

Texture::~Texture() {
    if (id_)
        g_dropped.push_back(id_);
}

void free_dropped_textures() {
    // With a renderer this needs the GL context current; without one the ids name no GL objects
    // and are just forgotten.
    if (g_renderer) {
        for (ImTextureID id : g_dropped) {
            GLuint name = static_cast<GLuint>(reinterpret_cast<uintptr_t>(id));
            glDeleteTextures(1, &name);
        }
    }
    g_dropped.clear();
}

}  // namespace dgui
