// The frame loop: the wait for the next frame, the slice of input it hands out, the
// toolkit's frame and the draw, which is left out when it would show what is on screen.

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstring>

#include "dgui/text_widgets.hpp"
#include "dgui/texture.hpp"
#include "font_texture.hpp"
#include "key_map.hpp"
#include "shell_impl.hpp"
#include "texture_backend.hpp"

namespace dgui {

namespace {

// The platform half of a frame on screen, as the GLFW backend does it but from the kept
// facts and the queued input: its own size and focus queries would cost round trips
// every frame. The pointer is where the slice's events put it; with nothing more queued
// and no button in the slice it is read live, since a window that moved under a resting
// pointer gets no motion event.
void platform_new_frame(Shell::Impl& s, ImGuiIO& io, const InputSlice& slice, bool backlog) {
    feed_toolkit(slice, kGlfwModifiers, s.toolkit, io);
    std::optional<Vec2> pointer;
    if (slice.buttons.empty() && !backlog) {
        if (s.pointer_inside || window_focused(s)) {
            double x = 0, y = 0;
            glfwGetCursorPos(s.window, &x, &y);
            pointer = Vec2{float(x) / s.scale, float(y) / s.scale};
        }
    } else {
        pointer = slice.pointer ? slice.pointer : s.last_pointer;
        const bool held = std::any_of(std::begin(s.toolkit.buttons_down),
                                      std::end(s.toolkit.buttons_down), [](bool b) { return b; });
        if (slice.pointer_left && !held)
            pointer.reset();
    }
    s.last_pointer = pointer;
    io.MousePos = pointer ? ImVec2(pointer->x, pointer->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    std::memset(io.NavInputs, 0, sizeof(io.NavInputs));
}

// Everything the renderer reads from a frame's draw data, to tell a frame that would
// show the same pixels as the one on screen. False for draw data with callbacks, which
// may draw anything.
bool draw_signature(std::vector<unsigned char>& out, const ImDrawData* dd, int fb_w, int fb_h) {
    out.clear();
    auto put = [&out](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint64_t generation = texture_generation();
    put(&generation, sizeof generation);
    put(&fb_w, sizeof fb_w);
    put(&fb_h, sizeof fb_h);
    if (!dd)
        return true;
    put(&dd->DisplayPos, sizeof dd->DisplayPos);
    put(&dd->DisplaySize, sizeof dd->DisplaySize);
    put(&dd->FramebufferScale, sizeof dd->FramebufferScale);
    put(&dd->CmdListsCount, sizeof dd->CmdListsCount);
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        const ImDrawList* l = dd->CmdLists[i];
        const int nv = l->VtxBuffer.Size, ni = l->IdxBuffer.Size, nc = l->CmdBuffer.Size;
        put(&nv, sizeof nv);
        put(&ni, sizeof ni);
        put(&nc, sizeof nc);
        put(l->VtxBuffer.Data, size_t(nv) * sizeof(ImDrawVert));
        put(l->IdxBuffer.Data, size_t(ni) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : l->CmdBuffer) {
            if (c.UserCallback)
                return false;
            put(&c.ClipRect, sizeof c.ClipRect);
            put(&c.TextureId, sizeof c.TextureId);
            put(&c.VtxOffset, sizeof c.VtxOffset);
            put(&c.IdxOffset, sizeof c.IdxOffset);
            put(&c.ElemCount, sizeof c.ElemCount);
        }
    }
    return true;
}

}  // namespace

void Shell::run(const std::function<std::unique_ptr<App>(Shell&)>& make_app) {
    Impl& s = *impl_;
    std::unique_ptr<App> app = make_app(*this);
    int next_ms = 0;
    for (;;) {
        // Wait for the requested time, or until input or a window event needs a frame.
        // Other traffic on the display connection (the driver's own events) must not
        // run frames early.
        if (next_ms > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(next_ms);
            for (;;) {
                auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero())
                    break;
                glfwWaitEventsTimeout(std::chrono::duration<double>(left).count());
                if (s.input.ready() || !s.drops.empty() || s.stirred || g_woken.exchange(false) ||
                    glfwWindowShouldClose(s.window) || g_display_loss.lost()) {
                    break;
                }
            }
        } else {
            glfwPollEvents();
        }
        s.stirred = false;
        fix_placed_size(s);
        if (s.input.holding() && glfwGetTime() >= s.hold_until_secs)
            s.input.release_hold();

        if (s.program_scale > 0) {
            s.scale = std::max(s.program_scale, s.min_scale);
        } else {
            float sx = 1, sy = 1;
            glfwGetWindowContentScale(s.window, &sx, &sy);
            s.scale = std::max(sx > 0 ? sx : 1.0f, s.min_scale);
        }
        if (fonts_->rebuild_if_needed(s.scale)) {
            upload_font_atlas(*ImGui::GetIO().Fonts);
            note_texture_upload();
        }

        Frame frame;
        InputSlice slice = s.input.take(characters_wait_for_focus());
        const bool backlog = s.input.ready();
        frame.input = std::move(slice.events);
        frame.input_queued = backlog;
        for (DropEvent& d : std::exchange(s.drops, {}))
            frame.input.events.push_back(std::move(d));
        if (s.drop_target) {
            DropState drag = s.drop_target->take();
            for (auto& paths : drag.drops)
                frame.input.events.push_back(DropEvent{std::move(paths)});
            if (drag.hovering && s.drag_hover)
                frame.drag_over = Vec2{drag.in_window.x / s.scale, drag.in_window.y / s.scale};
        }
        frame.close_requested = glfwWindowShouldClose(s.window);
        frame.scale = s.scale;
        frame.number = s.frame_number++;
        frame.time_secs = glfwGetTime();
        s.requested_ms = -1;

        const bool on_screen = visible();
        frame.visible = on_screen;
        ImGui_ImplOpenGL3_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        advance_toolkit_clock(s.toolkit_time, slice, backlog, glfwGetTime(), io);
        if (on_screen) {
            platform_new_frame(s, io, slice, backlog);
            const IRect g = window_geometry(s);
            s.fb_w = g.w;
            s.fb_h = g.h;
        } else {
            // Off screen: no pointer, no buttons, the last known size, and none of the
            // backend's display round trips (sizes, focus, pointer, cursor).
            feed_toolkit(slice, kGlfwModifiers, s.toolkit, io);
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            s.last_pointer.reset();
            for (bool& down : io.MouseDown)
                down = false;
        }
        io.DisplaySize = ImVec2(s.fb_w / s.scale, s.fb_h / s.scale);
        io.DisplayFramebufferScale = ImVec2(s.scale, s.scale);
        frame.size = {io.DisplaySize.x, io.DisplaySize.y};
        ImGui::NewFrame();

        app->frame(*this, frame);

        // A parked (unmapped) window is not drawn; one shown during the frame is.
        const bool shown_now = visible();
        if (shown_now)
            apply_cursor(s);
        else
            s.cursor_request.reset();
        if (shown_now) {
            ImGui::Render();
            if (!on_screen) {
                const IRect g = window_geometry(s);
                s.fb_w = g.w;
                s.fb_h = g.h;
            }
            // A frame that would show what the window shows already is not drawn: the
            // software renderer's swap is most of an idle frame's cost.
            const bool comparable =
                draw_signature(s.next_draw, ImGui::GetDrawData(), s.fb_w, s.fb_h);
            if (s.must_draw || !comparable || s.next_draw != s.shown_draw) {
                glViewport(0, 0, s.fb_w, s.fb_h);
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
                glfwSwapBuffers(s.window);
                std::swap(s.shown_draw, s.next_draw);
                s.must_draw = false;
            }
        } else {
            ImGui::EndFrame();
            s.must_draw = true;
        }
        for (Companion::Impl* c : s.companions) {
            if (c->shown)
                render_companion(s, *c);
        }
        free_dropped_textures();

        if (glfwWindowShouldClose(s.window) || g_display_loss.lost())
            break;

        next_ms = s.requested_ms < 0 ? 1000 : s.requested_ms;
        // Input changes hover and active state, which ImGui shows one frame later.
        if (!frame.input.empty())
            next_ms = std::min(next_ms, 16);
        // Input still queued, or just shown: the next frame follows at once (with the
        // pointer and the real size).
        if (s.input.ready() || (shown_now && !on_screen))
            next_ms = 0;
        // Keys that wait for a press go at the latest when the wait ends.
        if (s.input.holding() && next_ms != 0)
            next_ms =
                std::min(next_ms, std::max(1, int((s.hold_until_secs - glfwGetTime()) * 1000) + 1));
        if (next_ms == 0)
            next_ms = -1;
    }
    app->on_exit(*this);
    app.reset();
}

void Shell::request_redraw_after(int ms) {
    ms = std::max(ms, 1);
    if (impl_->requested_ms < 0 || ms < impl_->requested_ms)
        impl_->requested_ms = ms;
}

void Shell::wake() {
    // The flag ends the frame loop's wait; the empty event only interrupts one poll.
    g_woken = true;
    glfwPostEmptyEvent();
}

void Shell::cancel_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_FALSE);
}
void Shell::request_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_TRUE);
}

}  // namespace dgui
