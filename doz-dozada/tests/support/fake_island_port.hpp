#pragma once
// A window port for the island's frame logic without a window: a 1920 x 1080 monitor at
// the origin, a window id from the start, and a record of what the logic asked for.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/island_port.hpp"

namespace doz::dozada::testing {

class FakeTexture final : public IslandTexture {
  public:
    FakeTexture(uint64_t id, int w, int h) : id_(id), w_(w), h_(h) {}
    uint64_t id() const override { return id_; }
    int width() const override { return w_; }
    int height() const override { return h_; }

  private:
    uint64_t id_;
    int w_, h_;
};

class FakeIslandPort final : public IslandPort {
  public:
    // What the test sets.
    uint64_t id = 0x2a00007;
    FocusReport focus_state = FocusReport::focused;
    float desktop_scale = 1.0f;
    std::optional<MonitorInfo> monitor_info =
        MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96};
    bool drag_over = false;
    int fonts_swapped = 0;

    // What the logic asked for.
    std::vector<dgui::IRect> placed;
    std::vector<dgui::IRect> parked;
    std::vector<int> redraws;  // every request, in order; 0: at once
    int focus_commands = 0;
    int closes = 0;
    float scale_now = 1.0f;
    std::vector<std::string> uploads;  // texture names
    // Wake-ups asked for from any thread.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);

    // The delay of the frame's last request (the schedule's own).
    int last_delay() const { return redraws.empty() ? -1 : redraws.back(); }
    bool asked_redraw_at_once() const {
        return std::find(redraws.begin(), redraws.end(), 0) != redraws.end();
    }
    void forget() {
        placed.clear();
        parked.clear();
        redraws.clear();
        uploads.clear();
        focus_commands = closes = 0;
    }

    uint64_t window_id() override { return id; }
    FocusReport focus_report() override { return focus_state; }
    float window_scale() override { return desktop_scale; }
    float drawing_scale() override { return scale_now; }
    void set_drawing_scale(float s) override { scale_now = s; }
    std::optional<MonitorInfo> monitor() override { return monitor_info; }
    void place(dgui::IRect r) override { placed.push_back(r); }
    void park(dgui::IRect r) override { parked.push_back(r); }
    void focus() override { ++focus_commands; }
    void request_redraw_after(int ms) override { redraws.push_back(ms); }
    std::function<void()> waker() override {
        return [w = wakes] { ++*w; };
    }
    void close() override { ++closes; }
    bool file_drag_over() override { return drag_over; }
    int font_swaps() override { return fonts_swapped; }
    std::unique_ptr<IslandTexture> upload_texture(std::string name, int w, int h,
                                                  std::span<const uint8_t>) override {
        uploads.push_back(std::move(name));
        return std::make_unique<FakeTexture>(uploads.size(), w, h);
    }
};

}  // namespace doz::dozada::testing
