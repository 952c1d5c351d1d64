/*
 * Runs GUI code frame by frame without a window or a renderer, on an ImGui context of its own.
 * Input arrives by two routes: the direct calls change ImGui's state at once and add events for
 * the next frame, while queue() holds raw input that frame() takes in slices, as the window shell
 * does. frame() joins both, runs the body inside one window that fills the display, and keeps the
 * texts drawn for the test to look up. The direct calls write to the current ImGui context, which
 * the constructor and frame() set.
 */
#include "dtest/headless.hpp"

#include <chrono>
#include <cmath>
#include <cstring>

#include "dgui/text_widgets.hpp"
#include "texture_backend.hpp"
#include "toolkit_input.hpp"

namespace dtest {

// The harness is built on the GUI layer's types throughout.
using namespace dgui;

struct Headless::Impl {
    ImGuiContext* ctx = nullptr;
    Vec2 size;
    // Events from the direct calls, kept until the next frame() hands them to the body.
    FrameInput pending;
    std::vector<std::pair<int, bool>> keys;  // imgui key index, down
    std::vector<DrawnText> texts;
    Fonts* fonts = nullptr;
    InputQueue raw;
    ToolkitInputState toolkit;
    double frame_secs = 1.0 / 60.0;
    double clock = 0;         // the harness's time, advanced a frame at a time
    double toolkit_time = 0;  // ImGui's clock, as the shell keeps it
};

static constexpr int kKeyBase = 256;

// The index into KeysDown: the key's enum value plus 256. KeyMap and the key presses must both go
// through it, or ImGui would look at a different slot than the one set.
static int key_index(Key k) {
    return kKeyBase + int(k);
}

Headless::Headless(Vec2 display_size, FontOptions font_opts) : impl_(std::make_unique<Impl>()) {
    IMGUI_CHECKVERSION();
    // Fonts are baked once per test binary: every harness shares the atlas.
    static std::unique_ptr<Fonts> fonts_holder;
    ImFontAtlas* atlas = nullptr;
    {
        static ImFontAtlas* shared = nullptr;
        // Only the first harness uses its font options; later ones get the fonts already built.
        // The context made for the bake can go afterwards because ImGui leaves a shared atlas to
        // its creator.
        if (!shared) {
            shared = IM_NEW(ImFontAtlas)();
            ImGuiContext* ctx = ImGui::CreateContext(shared);
            ImGui::SetCurrentContext(ctx);
            fonts_holder = Fonts::create(std::move(font_opts), 1.0f);
            ImGui::DestroyContext(ctx);
        }
        atlas = shared;
    }
    impl_->fonts = fonts_holder.get();
    impl_->ctx = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(impl_->ctx);
    impl_->size = display_size;
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, so no state passes from
    // one run to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(display_size.x, display_size.y);
    io.DeltaTime = 1.0f / 60.0f;
    io.FontDefault = impl_->fonts->font(13.0f);
    io.FontGlobalScale = 1.0f;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // ImGui's own text editing finds its keys through this map, so it does not react to a key that
    // has no entry here.
    io.KeyMap[ImGuiKey_Enter] = key_index(Key::enter);
    io.KeyMap[ImGuiKey_Escape] = key_index(Key::escape);
    io.KeyMap[ImGuiKey_Backspace] = key_index(Key::backspace);
    io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::left);
    io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::right);
    io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::up);
    io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::down);
    io.KeyMap[ImGuiKey_Tab] = key_index(Key::tab);
    io.KeyMap[ImGuiKey_A] = key_index(Key::a);
    io.KeyMap[ImGuiKey_C] = key_index(Key::c);
    io.KeyMap[ImGuiKey_V] = key_index(Key::v);
    io.KeyMap[ImGuiKey_X] = key_index(Key::x);
    ImGui::StyleColorsLight();
    set_texture_renderer(false);
    set_fonts(impl_->fonts);
    // The atlas is built already; NewFrame needs the texture data marked as fetched.
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&px, &w, &h);
    // No texture is uploaded; 1 is just a nonzero id.
    atlas->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(1)));
    ImGui::SetCurrentContext(impl_->ctx);
}

Headless::~Headless() {
    // A glyph bake allocates through the toolkit, which counts into the current context:
    // let it finish before that context goes.
    impl_->fonts->wait_idle(std::chrono::seconds(60));
    ImGui::SetCurrentContext(impl_->ctx);
    ImGui::DestroyContext(impl_->ctx);
}

void Headless::move_mouse(Vec2 p) {
    ImGui::GetIO().MousePos = ImVec2(p.x, p.y);
}

void Headless::mouse_down(MouseButton b) {
    // ImGui numbers the buttons 0 left, 1 right and 2 middle.
    int i = b == MouseButton::primary ? 0 : b == MouseButton::secondary ? 1 : 2;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[i] = true;
    // The event takes its position from ImGui's state, so move_mouse() has to come before the
    // press.
    impl_->pending.events.push_back(
        MouseButtonEvent{b, true, Vec2{io.MousePos.x, io.MousePos.y}, {}});
}

void Headless::mouse_up(MouseButton b) {
    int i = b == MouseButton::primary ? 0 : b == MouseButton::secondary ? 1 : 2;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[i] = false;
    impl_->pending.events.push_back(
        MouseButtonEvent{b, false, Vec2{io.MousePos.x, io.MousePos.y}, {}});
}

void Headless::key(Key k, Mods mods) {
    impl_->pending.events.push_back(KeyEvent{k, true, false, mods});
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = mods.ctrl;
    io.KeyShift = mods.shift;
    io.KeyAlt = mods.alt;
    io.KeysDown[key_index(k)] = true;
    // Queues the release, which frame() applies after rendering; the press above is therefore seen
    // by one frame.
    impl_->keys.emplace_back(key_index(k), false);
}

void Headless::type(std::string_view utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
    impl_->fonts->note(utf8);
}

void Headless::wheel(Vec2 lines) {
    // The window's scale from wheel lines to points.
    constexpr float kPointsPerLine = 40.0f;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheelH += lines.x;
    io.MouseWheel += lines.y;
    // ImGui counts wheel lines, but the body gets points: 2 lines become 80. A move inside the
    // dead zone on both axes still reaches ImGui but makes no event.
    Vec2 d{lines.x * kPointsPerLine, lines.y * kPointsPerLine};
    if (std::fabs(d.x) >= kWheelDeadZone || std::fabs(d.y) >= kWheelDeadZone)
        impl_->pending.events.push_back(WheelEvent{d});
}

void Headless::drop(std::vector<std::string> paths) {
    impl_->pending.events.push_back(DropEvent{std::move(paths)});
}

void Headless::queue(RawInput e) {
    impl_->raw.push(std::move(e));
}

bool Headless::queued() const {
    return !impl_->raw.empty();
}

int Headless::native_key(Key k) {
    return key_index(k);
}

void Headless::set_frame_secs(double secs) {
    impl_->frame_secs = secs;
}

double Headless::now_secs() const {
    return impl_->clock;
}

FrameInput Headless::frame(const std::function<void(const FrameInput&)>& body) {
    ImGui::SetCurrentContext(impl_->ctx);
    set_fonts(impl_->fonts);
    // Emptied before the body runs, so events the body adds wait for the following frame.
    FrameInput input = std::move(impl_->pending);
    impl_->pending = FrameInput{};
    ImGuiIO& frame_io = ImGui::GetIO();
    impl_->clock += impl_->frame_secs;
    if (!impl_->raw.empty()) {
        // As the window shell hands queued input to the toolkit.
        static constexpr ModifierKeys kMods{{kCtrlKey, -1}, {kShiftKey, -1}, {-1, -1}, {-1, -1}};
        // One slice is taken per frame and the rest stays queued. Whether anything is left is
        // passed on to the toolkit clock.
        InputSlice slice = impl_->raw.take(characters_wait_for_focus());
        const bool backlog = !impl_->raw.empty();
        feed_toolkit(slice, kMods, impl_->toolkit, frame_io);
        if (slice.pointer)
            frame_io.MousePos = ImVec2(slice.pointer->x, slice.pointer->y);
        // Queued events follow those of the direct calls.
        for (auto& e : slice.events.events)
            input.events.push_back(std::move(e));
        advance_toolkit_clock(impl_->toolkit_time, slice, backlog, impl_->clock, frame_io);
    } else {
        advance_toolkit_clock(impl_->toolkit_time, InputSlice{}, false, impl_->clock, frame_io);
    }
    // Has to happen before NewFrame, which locks the atlas until the frame ends. The texture id
    // and default font are then set again for the rebuilt atlas.
    if (impl_->fonts->rebuild_if_needed(1.0f)) {
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(1)));
        ImGui::GetIO().FontDefault = impl_->fonts->font(13.0f);
        ImGui::GetIO().FontGlobalScale = 1.0f;
    }
    impl_->fonts->set_recording(true);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(impl_->size.x, impl_->size.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##headless", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already used both values, so popping them here leaves the body's own widgets with
    // the normal style.
    ImGui::PopStyleVar(2);
    body(input);
    ImGui::End();
    ImGui::Render();
    // Replaces the previous frame's texts, and is read before recording is switched off.
    impl_->texts = impl_->fonts->drawn();
    impl_->fonts->set_recording(false);
    // Keys are pressed for one frame.
    ImGuiIO& io = ImGui::GetIO();
    for (auto& [idx, down] : impl_->keys)
        io.KeysDown[idx] = down;
    impl_->keys.clear();
    io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
    return input;
}

void Headless::click(Vec2 p, const std::function<void(const FrameInput&)>& body) {
    move_mouse(p);
    // Hover, press and release each get a frame, as ImGui compares the mouse state from one frame
    // to the next.
    frame(body);
    mouse_down();
    frame(body);
    mouse_up();
    frame(body);
}

void Headless::double_click(Vec2 p, const std::function<void(const FrameInput&)>& body) {
    move_mouse(p);
    frame(body);
    // The two presses are two frames apart, about 0.033 s on the harness clock at the default
    // frame length and well within ImGui's default double-click time of 0.3 s. A long
    // set_frame_secs() can push them beyond it.
    for (int i = 0; i < 2; ++i) {
        mouse_down();
        frame(body);
        mouse_up();
        frame(body);
    }
}

const std::vector<DrawnText>& Headless::texts() const {
    return impl_->texts;
}

const DrawnText* Headless::find_text(std::string_view s) const {
    for (const auto& t : impl_->texts) {
        // The whole string must match, and the first one recorded wins. The pointer is good until
        // the next frame() replaces the list.
        if (t.text == s)
            return &t;
    }
    return nullptr;
}

ImDrawData* Headless::draw_data() const {
    return ImGui::GetDrawData();
}

Fonts& Headless::fonts() {
    return *impl_->fonts;
}

}  // namespace dtest
