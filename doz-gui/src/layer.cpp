/*
 * Puts a borderless layer window over the current ImGui window and delays tooltips to the end of
 * the frame. tooltip_wrapped only stores a request; the end-of-frame hook draws it unless a
 * PopupLayer was made in that frame, whichever came first. Both sides meet in a LayerState that
 * state() creates on first use, so a current ImGui context is required.
 */
#include "dgui/layer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <string>

#include "dgui/fonts.hpp"

namespace dgui {

namespace {

struct Tip {
    std::string text;
    float em = 12;
    float wrap = 360;
    std::optional<Color> color;
};

// One per toolkit context, owned by the context's hooks: the end-of-frame hook shows the
// held tooltip, the shutdown hook frees the state with the context.
struct LayerState {
    // -1 matches no frame, so tooltips show until a first layer is made.
    int up_frame = -1;
    std::optional<Tip> tip;
    TooltipColors colors;
};

ImGuiID owner_id() {
    static const ImGuiID id = ImHashStr("dgui-popup-layer");
    return id;
}

void show_tip(const Tip& t, const TooltipColors& colors) {
    // Text drawn straight into the draw list takes no layout space, so the Dummy reserves the
    // measured size and the tooltip window fits it.
    const Vec2 size = measure_text_wrapped(t.text, t.em, t.wrap);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, colors.fill.to_u32());
    ImGui::PushStyleColor(ImGuiCol_Border, colors.border.to_u32());
    ImGui::BeginTooltip();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size.x, size.y));
    draw_text_wrapped(ImGui::GetWindowDrawList(), {at.x, at.y}, t.em, t.wrap,
                      t.color.value_or(colors.text), t.text);
    ImGui::EndTooltip();
    ImGui::PopStyleColor(2);
}

void on_end_frame(ImGuiContext*, ImGuiContextHook* hook) {
    auto* s = static_cast<LayerState*>(hook->UserData);
    if (s->tip && s->up_frame != ImGui::GetFrameCount())
        show_tip(*s->tip, s->colors);
    // Dropped whether shown or not: a tooltip must be requested again each frame, and the last
    // request wins.
    s->tip.reset();
}

void on_shutdown(ImGuiContext*, ImGuiContextHook* hook) {
    delete static_cast<LayerState*>(hook->UserData);
}

LayerState& state() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The end-of-frame hook doubles as the lookup record for this context's state.
    for (const ImGuiContextHook& h : g.Hooks)
        if (h.Owner == owner_id() && h.Type == ImGuiContextHookType_EndFramePre)
            return *static_cast<LayerState*>(h.UserData);
    auto s = std::make_unique<LayerState>();
    ImGuiContextHook end;
    end.Type = ImGuiContextHookType_EndFramePre;
    end.Owner = owner_id();
    end.Callback = on_end_frame;
    end.UserData = s.get();
    ImGuiContextHook down = end;
    down.Type = ImGuiContextHookType_Shutdown;
    down.Callback = on_shutdown;
    ImGui::AddContextHook(&g, &end);
    ImGui::AddContextHook(&g, &down);
    // Ownership passes on only once both hooks are registered; from then on the shutdown hook
    // deletes the state.
    return *s.release();
}

}  // namespace

PopupLayer::PopupLayer(const char* id) {
    state().up_frame = ImGui::GetFrameCount();
    const ImGuiWindow* body = ImGui::GetCurrentWindow();
    // The window current at construction is the body being covered, so make the layer inside it.
    ImGui::SetNextWindowPos(body->Pos);
    ImGui::SetNextWindowSize(body->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // No focus on appearing: a menu opened from afar leaves the body's text field its caret.
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    // Begin has already read both values, so windows opened inside the layer get the normal style.
    ImGui::PopStyleVar(2);
    // The pointer goes to the front window: keep the layer there even after the body took
    // the focus.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

PopupLayer::~PopupLayer() {
    // ImGui wants an End for each Begin, whatever Begin returned, so the layer's scope must close
    // in the same frame with its window current.
    ImGui::End();
}

void set_tooltip_colors(const TooltipColors& colors) {
    state().colors = colors;
}

void tooltip_wrapped(std::string_view text, float em, float wrap_width,
                     std::optional<Color> color) {
    // The text is copied because it is drawn after the caller's view may be gone.
    state().tip = Tip{std::string(text), em, wrap_width, color};
}

}  // namespace dgui
