#pragma once
// Internal: uploads the font atlas for the GL renderer (GUI thread, GL context current).

#include <imgui.h>

namespace dgui {

// Makes the renderer's shaders and buffers without its own font texture (which would be
// the atlas in RGBA); then upload_font_atlas gives it ours. Once, after the backend's init.
void create_renderer_objects();

// Replaces the font texture with the atlas' pixels, frees the atlas' copy of them and sets
// the atlas' texture id. One byte per pixel where the driver can swizzle (GL 3.3 or
// ARB_texture_swizzle), RGBA otherwise.
void upload_font_atlas(ImFontAtlas& atlas);

}  // namespace dgui
