#pragma once
// The island's window port over the GUI layer's shell: placement without activation,
// parking by unmapping, focus and drag-over reports only while the window is mapped.
//
// Threads: the GUI thread only.

#include "dgui/window.hpp"
#include "window/island_port.hpp"

namespace doz::dozada {

class ShellPort final : public IslandPort {
  public:
    explicit ShellPort(dgui::Shell& shell) : shell_(shell) {}
    // The frame being built; its drag-over report answers file_drag_over. A window
    // manager that put the newly mapped window elsewhere is corrected here (a few times
    // per placement, so a manager that insists is not fought every frame).
    void set_frame(const dgui::Frame* frame);
    // The rectangle the parked window keeps.
    const std::optional<dgui::IRect>& parked_rect() const { return parked_rect_; }

    uint64_t window_id() override;
    FocusReport focus_report() override;
    float window_scale() override;
    float drawing_scale() override;
    void set_drawing_scale(float scale) override;
    std::optional<MonitorInfo> monitor() override;
    void place(dgui::IRect r) override;
    void park(dgui::IRect r) override;
    void focus() override;
    void request_redraw_after(int ms) override;
    std::function<void()> waker() override {
        return [] { dgui::Shell::wake(); };
    }
    void close() override;
    bool file_drag_over() override;
    std::unique_ptr<IslandTexture> upload_texture(std::string name, int width, int height,
                                                  std::span<const uint8_t> rgba) override;
    int font_swaps() override { return shell_.fonts().stats().swaps; }

  private:
    dgui::Shell& shell_;
    const dgui::Frame* frame_ = nullptr;
    std::optional<dgui::IRect> parked_rect_;
    std::optional<dgui::IRect> placed_;
    int corrections_ = 0;
};

}  // namespace doz::dozada
