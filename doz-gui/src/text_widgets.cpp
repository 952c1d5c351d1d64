#include "dgui/text_widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace dgui {

namespace {

int resize_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(size_t(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

// A request made in one frame lands in the next, which drops its characters.
constexpr int kFocusLandingFrames = 1;
// Frames in which characters wait for a focus requested in a context (main thread only).
int g_focus_frames_left = 0;
ImGuiContext* g_focus_context = nullptr;

void note_focus_request() {
    g_focus_frames_left = kFocusLandingFrames;
    g_focus_context = ImGui::GetCurrentContext();
}

// The toolkit keeps an edit's state and its caret when the same edit is focused again, so
// a caret put at the end of the edit drawn last is where the keyboard comes back.
void caret_to_end_of_last_edit() {
    if (ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID()))
        st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = st->CurLenW;
}

}  // namespace

LineEditResult line_edit(const char* id, Rect box, std::string& text, std::string_view hint,
                         const LineEditStyle& style, bool take_focus) {
    LineEditResult r;
    Fonts* f = &fonts();
    std::string hint_z(hint);
    f->note(text);
    f->note(hint_z);
    ImFont* font = f->font(style.em, style.family);
    const float size = f->pixel_size(style.em, style.family);
    const float pad_y = std::max(0.0f, (box.height() - size) / 2);
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.margin.x, pad_y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, style.text.to_u32());
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, style.hint.to_u32());
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, style.selection.to_u32());
    ImGui::SetCursorScreenPos(ImVec2(box.x0, box.y0));
    ImGui::SetNextItemWidth(box.width());
    if (take_focus) {
        ImGui::SetKeyboardFocusHere();
        note_focus_request();
    }
    // The toolkit writes into the string's own buffer and asks to grow it.
    text.reserve(text.size() + 1);
    bool changed = ImGui::InputTextWithHint(
        id, hint_z.c_str(), text.data(), text.capacity() + 1,
        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue, resize_callback,
        &text);
    // With EnterReturnsTrue the toolkit reports Enter, not edits: edits are read from
    // the edited flag.
    r.submitted = changed;
    r.changed = ImGui::IsItemEdited();
    r.deactivated = ImGui::IsItemDeactivated();
    r.focused = ImGui::IsItemActive();
    if (take_focus)
        caret_to_end_of_last_edit();
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (r.changed)
        f->note(text);
    return r;
}

void refocus_last_edit() {
    ImGui::SetKeyboardFocusHere(-1);
    note_focus_request();
    caret_to_end_of_last_edit();
}

bool characters_wait_for_focus() {
    if (g_focus_frames_left == 0 || g_focus_context != ImGui::GetCurrentContext())
        return false;
    --g_focus_frames_left;
    return true;
}

std::optional<int> caret_blink_due_ms() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || !g->IO.ConfigInputTextCursorBlink || g->ActiveId == 0)
        return std::nullopt;
    const ImGuiInputTextState* st = ImGui::GetInputTextState(g->ActiveId);
    if (!st)
        return std::nullopt;
    // The toolkit shows the caret while its clock is at most 0 (just typed) and for the
    // first 0.8 s of every 1.2 s after that.
    const float anim = st->CursorAnim;
    float left;
    if (anim <= 0.0f) {
        left = kCaretShownSecs - anim;
    } else {
        const float phase = std::fmod(anim, kCaretCycleSecs);
        left = phase <= kCaretShownSecs ? kCaretShownSecs - phase : kCaretCycleSecs - phase;
    }
    return std::max(1, int(std::ceil(left * 1000.0f)) + 1);
}

}  // namespace dgui
