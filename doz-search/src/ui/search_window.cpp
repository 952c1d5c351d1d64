/*
 * Runs the search window from start-up to exit. The entry function takes the instance lock,
 * prepares the window and font options and hands control to the shell's loop. Each visible frame
 * passes the pressed keys to SearchApp, draws the body from the app's state and gives the
 * collected actions back to the app. The app reaches the window and the system through a port that
 * only forwards, so SearchApp itself needs no shell type.
 */
#include "ui/search_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/search_app.hpp"
#include "app/show_signal.hpp"
#include "ddesk/desktop.hpp"
#include "ddesk/theme.hpp"
#include "dgui/window.hpp"
#include "trace.hpp"
#include "ui/hit_icons.hpp"
#include "ui/search_views.hpp"

namespace doz::search {

namespace {

// Holds the shell by reference, so it must not outlive it. Files, the folder dialog and the theme
// go to free functions of dgui; inside these methods the `dgui::` prefix is needed, since the
// plain name would find the method itself.
class ShellPort : public WindowPort {
  public:
    explicit ShellPort(dgui::Shell& s) : s_(s) {}
    std::optional<dgui::IRect> window_rect() override { return s_.window_rect(); }
    bool rect_on_monitor(dgui::IRect r) override { return s_.rect_on_monitor(r); }
    std::optional<dgui::IRect> work_area_near(dgui::IPoint p) override {
        return s_.work_area_near(p);
    }
    std::optional<dgui::IPoint> cursor_pos() override { return s_.cursor_pos(); }
    dgui::IRect primary_screen() override { return s_.primary_screen(); }
    float scale() override { return s_.scale(); }
    bool is_foreground() override { return s_.focused(); }
    void show_at(dgui::IRect r) override { s_.show_at(r); }
    void park() override { s_.park(); }
    void post_close() override { s_.request_close(); }
    void cancel_close() override { s_.cancel_close(); }
    void request_redraw_after(int ms) override { s_.request_redraw_after(ms); }
    void set_clipboard(const std::string& t) override { s_.set_clipboard(t); }
    // Failures only reach the trace: the window has no place to show them.
    void open_path(const std::string& p) override {
        if (auto st = dgui::open_path(p); !st)
            search_trace("open failed: " + st.error().message());
    }
    void reveal_path(const std::string& p) override {
        if (auto st = dgui::reveal_path(p); !st)
            search_trace("reveal failed: " + st.error().message());
    }
    std::optional<std::string> pick_folder(const std::string& title) override {
        return dgui::pick_folder(title);
    }
    bool dark_theme() override { return dgui::system_prefers_dark(); }

  private:
    dgui::Shell& s_;
};

FrameKeys keys_of(const dgui::FrameInput& in) {
    FrameKeys k;
    k.escape = in.pressed(dgui::Key::escape);
    k.ctrl_1 = in.pressed_ctrl(dgui::Key::n1);
    k.ctrl_2 = in.pressed_ctrl(dgui::Key::n2);
    k.ctrl_f = in.pressed_ctrl(dgui::Key::f);
    k.ctrl_d = in.pressed_ctrl(dgui::Key::d);
    k.ctrl_c = in.pressed_ctrl(dgui::Key::c);
    bool enter = in.pressed(dgui::Key::enter) || in.pressed(dgui::Key::keypad_enter);
    k.ctrl_enter = in.pressed_ctrl(dgui::Key::enter) || in.pressed_ctrl(dgui::Key::keypad_enter);
    // Ctrl+Enter wins over Enter, so one press never sets both flags.
    k.enter = enter && !k.ctrl_enter;
    // One move a frame: the first navigation key in press order counts and the rest are dropped,
    // so Down followed by PageUp gives Down.
    for (const auto& e : in.key_presses()) {
        FrameKeys::Nav n = e.key == dgui::Key::up          ? FrameKeys::Nav::Up
                           : e.key == dgui::Key::down      ? FrameKeys::Nav::Down
                           : e.key == dgui::Key::page_up   ? FrameKeys::Nav::PageUp
                           : e.key == dgui::Key::page_down ? FrameKeys::Nav::PageDown
                                                           : FrameKeys::Nav::None;
        if (n != FrameKeys::Nav::None) {
            k.nav = n;
            break;
        }
    }
    return k;
}

class SearchWindow : public dgui::App {
  public:
    explicit SearchWindow(dgui::Shell& shell) : port_(shell) {
        app_ = SearchApp::create(port_);
        if (!shell.fonts().has_cjk()) {
            search_trace("no system CJK font found; Chinese labels will show as boxes");
        }
    }

    void frame(dgui::Shell& shell, const dgui::Frame& f) override {
        // Read before the body is drawn, and joined below with the flag saved after the last drawn
        // body, so a field that lost the focus in between still counts as focused for this frame's
        // keys.
        bool focused = ImGui::GetIO().WantTextInput;
        if (!app_->begin_frame(keys_of(f.input), f.close_requested, query_focused_ || focused)) {
            return;  // the close goes ahead
        }
        if (app_->window.hidden) {
            // Parked (unmapped): nothing would be seen, and no click can reach the body.
            app_->end_frame();
            return;
        }
        SearchPalette pal = app_->window.dark ? SearchPalette::dark_look() : SearchPalette::light();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(f.size.x, f.size.y));
        // Without padding, rounding or border the body covers the shell's whole area. The styles
        // are popped right after Begin, which has already used them, so they don't reach windows
        // opened by the body; the pop counts must match the pushes.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, pal.background.to_u32());
        ImGui::Begin("##search", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(3);
        auto actions =
            draw_main_window(app_->view(), icons_, pal, dgui::Rect{0, 0, f.size.x, f.size.y});
        ImGui::End();
        query_focused_ = ImGui::GetIO().WantTextInput;
        // Applied after End, so no action is carried out while the parts are still drawing from
        // the same state.
        app_->apply_actions(actions);
        app_->end_frame();
        (void)shell;
    }

  private:
    // Declared before `app_`, so it exists when the constructor hands it to the app and is
    // destroyed after the app.
    ShellPort port_;
    std::unique_ptr<SearchApp> app_;
    // The callback captures nothing, so it holds no pointer to this window.
    HitIcons icons_{[] { dgui::Shell::wake(); }};
    bool query_focused_ = false;
};

}  // namespace

int search_window_main() {
    set_process_start_now();
    // Kept in a local until the function returns, so the lock covers the whole run of the loop. A
    // process that doesn't get it leaves the show signal and ends before it reads the settings or
    // opens a window.
    auto lock = take_instance_lock();
    if (!lock) {
        write_show_signal();
        return 0;
    }
    SearchConfig config = load_search_config();
    bool start_hidden = compute_start_hidden(config.activation.enabled);

    dgui::WindowOptions o;
    o.title = kWindowTitle;
    o.app_name = kWindowTitle;
    // Any stored size is kept finite and positive (the shell keeps it within the screen),
    // or the window would never open.
    dgui::Size size = clamp_initial_size(config.ui.window_w, config.ui.window_h, 16384, 16384);
    o.inner_size = {size.w, size.h};
    o.min_size = dgui::Vec2{640, 480};
    if (start_hidden)
        o.position = dgui::IPoint{-32000, -32000};
    // The first frame places (or parks) the window.
    o.visible = false;
    o.icon_width = o.icon_height = 64;
    o.icon_rgba.resize(64 * 64 * 4);
    // Draws a magnifier: a ring between radii 14 and 21 around (26, 26) and a diagonal handle.
    // Pixel (43, 26) is 17 from the centre and opaque, (26, 26) is clear, and (50, 52) belongs to
    // the handle. Clear pixels get the same RGB, so only alpha shapes the icon.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &o.icon_rgba[(y * 64 + x) * 4];
            float dx = x - 26.0f, dy = y - 26.0f, d = std::sqrt(dx * dx + dy * dy);
            bool ring = d > 14 && d < 21;
            bool handle = x > 38 && y > 38 && std::abs(x - y) < 5 && x < 60;
            p[0] = 0x0E, p[1] = 0x7C, p[2] = 0x7E, p[3] = (ring || handle) ? 255 : 0;
        }
    }
    dgui::FontOptions fonts;
    fonts.sizes = {13, 11, 11.5f, 12, 14, 15};
    fonts.text = search_window_texts();
    fonts.common_cjk = true;
    fonts.seen_file = dgui::seen_glyphs_file();
    auto shell = dgui::Shell::create(o, std::move(fonts));
    if (!shell) {
        search_trace("window shell failed: " + shell.error().message());
        return 0;
    }
    (*shell)->run([](dgui::Shell& s) { return std::make_unique<SearchWindow>(s); });
    return 0;
}

}  // namespace doz::search
