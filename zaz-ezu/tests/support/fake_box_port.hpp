/*
 * Answers the update's questions from public fields and notes its calls in counters and lists, so
 * a test sets fields before an update and reads the records after it. Some calls feed back: the
 * rectangle given to place_panel is what panel_rect_px returns until park_panel clears it, and a
 * new points-per-pixel scale is returned from then on. The counters and lists only grow here, so a
 * test of one step must clear them or compare with earlier values.
 */
#pragma once
// A BoxPort in memory: a 1920 × 1080 screen with a 40-pixel dock at the bottom, a clock
// the test moves, and a record of what the update asked of the window and the tile.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/box_app.hpp"
#include "app/box_port.hpp"

namespace doz::box::test {

class FakeBoxPort : public BoxPort {
  public:
    int64_t now_ms = 100000;
    // Separate from now_ms: BoxAppTest::frame moves the steady clock alone, so wall time stands
    // still until a test sets it.
    int64_t unix_now_ms = 1'800'000'000'000;
    uint64_t panel_id = 77;
    float dpi = 96;
    float ppp = 1.0f;
    dgui::IRect screen{0, 0, 1920, 1080};
    // The four numbers are edges: 1040 to 1080 is the 40-pixel strip that kTileT and kTileB also
    // assume.
    std::optional<DockFacts> dock =
        DockFacts{{{0, 1040, 1920, 1080}, std::nullopt, 40}, DockEdge::bottom, false, 5};
    PolledInput input;
    std::optional<WindowAtPoint> at_point;
    bool blurs_behind = false;
    bool drag_elsewhere = false;  // another program's drag holds its selection
    int drag_asks = 0;

    std::vector<int> redraws;
    std::vector<float> ppp_set;
    std::vector<dgui::IRect> placed;
    int parks = 0, raises = 0, tile_paints = 0, own_passes = 0, panels_drawn = 0;
    bool tile_visible = false;
    std::optional<dgui::IRect> tile_rect;
    std::vector<std::string> clipboard;
    // Wake-ups asked for from any thread, and whether the desktop's input is listened to.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    // hearing_input keeps the last request and hears_input is the answer to it, so a test can
    // refuse and still see what was asked.
    bool hearing_input = false;
    bool hears_input = true;

    int64_t steady_ms() override { return now_ms; }
    int64_t unix_ms() override { return unix_now_ms; }
    uint64_t panel_native_id() override { return panel_id; }
    bool prepare_panel_window() override { return true; }
    void prepare_own_windows() override { ++own_passes; }
    float window_dpi() override { return dpi; }
    float system_dpi() override { return dpi; }
    float points_per_pixel() override { return ppp; }
    void set_points_per_pixel(float s) override {
        ppp = s;
        ppp_set.push_back(s);
    }
    dgui::IRect primary_screen_px() override { return screen; }
    void place_panel(const dgui::IRect& m) override {
        placed.push_back(m);
        shown_rect = m;
    }
    void park_panel() override {
        ++parks;
        shown_rect.reset();
    }
    std::optional<dgui::IRect> panel_rect_px() override { return shown_rect; }
    void raise_panel() override { ++raises; }
    std::optional<WindowAtPoint> window_at(dgui::IPoint) override { return at_point; }
    void request_redraw_after(int ms) override { redraws.push_back(ms); }
    std::function<void()> waker() override {
        // The lambda holds its own share of the atomic counter, so a worker may call it from its
        // thread, even after the port is gone.
        return [w = wakes] { ++*w; };
    }
    bool hear_desktop_input(bool on) override {
        hearing_input = on;
        return hears_input;
    }
    void draw_panel(PanelView&) override { ++panels_drawn; }
    std::optional<DockFacts> taskbar() override { return dock; }
    PolledInput poll_input() override { return input; }
    bool foreign_drag() override {
        ++drag_asks;
        return drag_elsewhere;
    }
    bool dark_theme() override { return false; }
    bool desktop_blurs_behind() override { return blurs_behind; }
    void set_clipboard(const std::string& t) override { clipboard.push_back(t); }
    bool tile_exists() override { return true; }
    bool tile_create() override { return true; }
    void tile_place(const dgui::IRect& r) override { tile_rect = r; }
    void tile_show() override { tile_visible = true; }
    void tile_hide() override { tile_visible = false; }
    void tile_paint(const TileBitmap&) override { ++tile_paints; }
    void tile_own_to_taskbar() override {}
    // No thread runs here, so tile input comes from the test, which writes the tile_shared flags
    // as BoxAppTest::hover_tile does.
    void start_tile_threads() override {}

    // Windows that take dropped files, the drops sent to them, and the answer to hand out.
    struct SentDrop {
        uint64_t window = 0;
        dgui::IPoint at;
        Paths paths;
    };
    std::vector<uint64_t> drop_windows;
    std::vector<SentDrop> drops_sent;
    std::optional<dgui::DropOutcome> drop_outcome;
    bool takes_file_drops(uint64_t w, dgui::IPoint) override {
        return std::find(drop_windows.begin(), drop_windows.end(), w) != drop_windows.end();
    }
    // Accepts any window, even one missing from drop_windows, and leaves drop_outcome alone: the
    // test decides when the answer arrives.
    bool send_file_drop(uint64_t w, dgui::IPoint at, const Paths& paths) override {
        drops_sent.push_back({w, at, paths});
        return true;
    }
    std::optional<dgui::DropOutcome> file_drop_outcome() override {
        // Hands an outcome out once; the next call gets nothing until the test sets another, so
        // repeated polling cannot end one drop twice.
        return std::exchange(drop_outcome, std::nullopt);
    }

    // The pointer at a point in points (scale 1).
    void point_at(float x, float y) { input.pointer_px = dgui::IPoint{int(x), int(y)}; }

    std::optional<dgui::IRect> shown_rect;
};

}  // namespace doz::box::test
