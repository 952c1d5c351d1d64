#include "font_texture.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <cstring>

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif

namespace dgui {

namespace {

GLuint g_texture = 0;           // ours, after the first swap; the backend's before
GLFWwindow* g_owner = nullptr;  // whose GL context the texture name belongs to

bool can_swizzle() {
    static const bool yes = [] {
        int major = 0, minor = 0;
        const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if (v && std::sscanf(v, "%d.%d", &major, &minor) == 2 &&
            (major > 3 || (major == 3 && minor >= 3)))
            return true;
        const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        return ext && std::strstr(ext, "GL_ARB_texture_swizzle") != nullptr;
    }();
    return yes;
}

}  // namespace

void create_renderer_objects() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* real = io.Fonts;
    // The backend makes its font texture in RGBA from whatever atlas it finds, baking it
    // if need be: it finds one of a single pixel.
    ImFontAtlas one;
    one.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(1));
    one.TexPixelsAlpha8[0] = 0xFF;
    one.TexWidth = one.TexHeight = 1;
    io.Fonts = &one;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = real;
    // The renderer's one program is linked: the driver's compiler may let its built-in
    // functions go (several MB with the software driver), and takes them up again if ever
    // asked to compile.
    using ReleaseCompiler = void (*)();
    if (auto release =
            reinterpret_cast<ReleaseCompiler>(glfwGetProcAddress("glReleaseShaderCompiler")))
        release();
}

void upload_font_atlas(ImFontAtlas& atlas) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    GLint last_align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_align);
    // A name from an earlier window's context means nothing here.
    if (g_owner != glfwGetCurrentContext())
        g_texture = 0;
    g_owner = glfwGetCurrentContext();
    if (g_texture)
        glDeleteTextures(1, &g_texture);
    glGenTextures(1, &g_texture);
    glBindTexture(GL_TEXTURE_2D, g_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    if (can_swizzle()) {
        atlas.GetTexDataAsAlpha8(&px, &w, &h);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, px);
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else {
        atlas.GetTexDataAsRGBA32(&px, &w, &h);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }
    // The texture holds the pixels now; every later upload is of a fresh atlas. The atlas
    // stays marked as built, so the toolkit never bakes it again for want of them.
    atlas.ClearTexData();
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_align);
    glBindTexture(GL_TEXTURE_2D, GLuint(last));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(intptr_t(g_texture)));
}

}  // namespace dgui
