/*
 * Forwards the island's window requests to one dgui::Shell and adds the state needed between them:
 * the wanted rectangle, the parked rectangle and the current frame. A set parked rectangle means
 * parked, which silences the focus and drag reports and stops position corrections until place
 * clears it. set_frame supplies the frame that drag reports read, so the pointer must stay valid
 * until it is replaced.
 */
#include "ui/shell_port.hpp"

#include <cmath>

#include "dgui/texture.hpp"

namespace doz::dozada {

namespace {

constexpr int kMaxCorrections = 5;

class ShellTexture final : public IslandTexture {
  public:
    explicit ShellTexture(dgui::Texture t) : t_(std::move(t)) {}
    uint64_t id() const override { return reinterpret_cast<uint64_t>(t_.id()); }
    int width() const override { return t_.width(); }
    int height() const override { return t_.height(); }

  private:
    dgui::Texture t_;
};

}  // namespace

void ShellPort::set_frame(const dgui::Frame* frame) {
    frame_ = frame;
    if (!frame || !placed_ || parked_rect_ || corrections_ >= kMaxCorrections || !shell_.visible())
        return;
    auto actual = shell_.window_rect();
    if (actual && *actual != *placed_) {
        ++corrections_;
        // Calls the shell directly: the port's own place would reset the count and so lift the
        // limit on corrections.
        shell_.place(*placed_);
    }
}

uint64_t ShellPort::window_id() {
    return shell_.native_id();
}

FocusReport ShellPort::focus_report() {
    if (parked_rect_ || !shell_.visible())
        return FocusReport::none;
    return shell_.focused() ? FocusReport::focused : FocusReport::unfocused;
}

float ShellPort::window_scale() {
    auto m = shell_.monitor_of_window();
    // Without a known monitor the window counts as unscaled.
    return m ? m->scale : 1.0f;
}

float ShellPort::drawing_scale() {
    return shell_.scale();
}

void ShellPort::set_drawing_scale(float scale) {
    shell_.set_points_per_pixel(scale);
}

std::optional<MonitorInfo> ShellPort::monitor() {
    auto m = shell_.monitor_of_window();
    if (!m)
        return std::nullopt;
    MonitorInfo info;
    info.monitor_rect = m->full;
    info.work_rect = m->work;
    // 96 dpi stands for a scale of 1, so 1.25 gives 120; scales below 1 are raised to 96.
    info.dpi = static_cast<uint32_t>(std::lround(std::max(m->scale, 1.0f) * 96.0f));
    return info;
}

void ShellPort::place(dgui::IRect r) {
    parked_rect_.reset();
    placed_ = r;
    corrections_ = 0;
    shell_.place(r);
}

void ShellPort::park(dgui::IRect r) {
    // placed_ keeps its old value, but set_frame ignores it while this is set.
    parked_rect_ = r;
    shell_.park();
}

void ShellPort::focus() {
    shell_.focus();
}

void ShellPort::request_redraw_after(int ms) {
    shell_.request_redraw_after(ms);
}

void ShellPort::close() {
    shell_.request_close();
}

bool ShellPort::file_drag_over() {
    if (parked_rect_ || !shell_.visible())
        return false;
    return frame_ && frame_->drag_over.has_value();
}

std::unique_ptr<IslandTexture> ShellPort::upload_texture(std::string name, int width, int height,
                                                         std::span<const uint8_t> rgba) {
    auto t = dgui::Texture::create(std::move(name), width, height, rgba);
    if (!t)
        return nullptr;
    // The returned object takes over the texture, which lives as long as it does.
    return std::make_unique<ShellTexture>(std::move(*t));
}

}  // namespace doz::dozada
