// Input typed across a slow frame, through the real window and its input queue under Xvfb:
// a click that moves the keyboard to another edit takes effect before the characters typed
// after it, however long the frame that swaps in a fresh glyph atlas takes, and however
// long the window manager holds the click before it lets it reach the window.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dgui/fonts.hpp"
#include "dgui/text_widgets.hpp"
#include "dgui/window.hpp"
#include "dtest/waits.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

// Xlib last: its macros clash with the names above.
#include <X11/Xlib.h>
#undef Status

// The software GL driver leaves two records of its JIT threads at exit, reported without
// a stack; the layer's own leaks are checked by the headless tests.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

using namespace dgui;

namespace {

constexpr const char* kTitle = "输入次序";
// Characters no start bake holds: drawing them asks for a fresh atlas.
constexpr const char* kNewGlyphs = "龘靐齉";
const Rect kTitleBox{10, 10, 300, 36};
const Rect kTimeBox{10, 60, 300, 86};

// What the window's frames and the driving thread share.
struct Shared {
    std::atomic<bool> stalling{false};  // the atlas frame waits for the input to be sent
    std::atomic<bool> sent{false};
    std::atomic<uint64_t> frame{0};  // the number of the frame last begun
    std::atomic<bool> done{false};   // the driver is finished
    std::string title, time;         // GUI thread; read after the loop
};

// Two edits, the first focused from the start. The frame that swaps in the atlas for
// the new characters stalls until the click and the digits after it are sent.
class TwoEdits : public App {
  public:
    explicit TwoEdits(Shared& s) : s_(s) {}

    void frame(Shell& shell, const Frame& f) override {
        s_.frame = f.number;
        shell.request_redraw_after(16);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(f.size.x, f.size.y));
        ImGui::Begin("##edits", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        line_edit("##title", kTitleBox, s_.title, "title", {}, f.number == 0);
        line_edit("##time", kTimeBox, s_.time, "09:00");
        ImGui::End();
        const uint64_t swaps = shell.fonts().stats().swaps;
        if (swaps > swaps_ && s_.title.find("齉") != std::string::npos && !s_.stalling) {
            s_.stalling = true;
            dtest::wait_until([&] { return s_.sent.load(); }, dtest::kWaitMs);
        }
        swaps_ = swaps;
        // Closes once the last digit is in either edit and nothing more waits, or, with a
        // digit lost, a wait's bound after the driver finished.
        const bool last_in = (s_.title + s_.time).find('5') != std::string::npos;
        if (s_.done && !done_at_)
            done_at_ = std::chrono::steady_clock::now();
        if ((last_in && !f.input_queued) || f.close_requested ||
            (done_at_ && std::chrono::steady_clock::now() - *done_at_ >
                             std::chrono::milliseconds(dtest::kWaitMs)))
            shell.request_close();
    }

  private:
    Shared& s_;
    uint64_t swaps_ = 0;
    std::optional<std::chrono::steady_clock::time_point> done_at_;
};

}  // namespace

class InputOrderXvfb : public dtest::XvfbTest {
  protected:
    InputOrderXvfb() : XvfbTest("dgui-input-order", dtest::Compositor::none) {}
};

// Characters the atlas lacks go into the title, whose fresh atlas makes a slow frame; the
// click on the second edit and "00:35" arrive during it. The digits land in the second
// edit, the title keeps its own characters.
TEST_F(InputOrderXvfb, ClickThenTypeKeepsItsOrderAcrossASlowAtlasFrame) {
    WindowOptions o;
    o.title = kTitle;
    o.inner_size = {320, 100};
    o.position = IPoint{100, 100};
    auto shell = Shell::create(o, FontOptions{});
    ASSERT_TRUE(shell) << shell.error().message();
    x().bind_characters(kNewGlyphs);

    Shared s;
    std::thread driver([&] {
        std::optional<uint64_t> w = x().wait_window(kTitle, dtest::kWaitMs);
        std::optional<IRect> g = w ? x().geometry(*w) : std::nullopt;
        if (g) {
            const std::string id = std::to_string(*w);
            dtest::wait_until(
                [&] {
                    std::string out;
                    return x().run({"xdotool", "getwindowfocus"}, &out) == 0 && out == id + "\n";
                },
                dtest::kWaitMs);
            x().run({"xdotool", "type", "--delay", "30", kNewGlyphs});
            dtest::wait_until([&] { return s.stalling.load(); }, dtest::kWaitMs);
            const int cx = g->x + int(kTimeBox.center().x), cy = g->y + int(kTimeBox.center().y);
            x().run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy)});
            // As a window manager that focuses on a click does (openbox's own grab lies
            // below this one), the press is held until the keys typed after it went by.
            Display* d = XOpenDisplay(x().display().c_str());
            ASSERT_NE(d, nullptr);
            XGrabButton(d, Button1, AnyModifier, DefaultRootWindow(d), False,
                        ButtonPressMask | ButtonReleaseMask, GrabModeSync, GrabModeAsync, None,
                        None);
            XSync(d, False);
            x().run({"xdotool", "click", "1"});
            XEvent ev;
            const bool held = dtest::wait_until(
                [&] { return XCheckTypedEvent(d, ButtonPress, &ev) == True; }, dtest::kWaitMs);
            x().run({"xdotool", "type", "--delay", "30", "00:35"});
            // The slow frame ends, and the next one reads the keys, while the press is still
            // held: the keys wait for it.
            const uint64_t stalled = s.frame;
            s.sent = true;
            dtest::wait_until([&] { return s.frame >= stalled + 2; }, dtest::kWaitMs);
            XAllowEvents(d, ReplayPointer, CurrentTime);
            XUngrabButton(d, Button1, AnyModifier, DefaultRootWindow(d));
            XSync(d, False);
            XCloseDisplay(d);
            EXPECT_TRUE(held) << "the click never reached the grab";
        }
        s.sent = true;
        s.done = true;
        Shell::wake();
    });
    (*shell)->run([&](Shell&) { return std::make_unique<TwoEdits>(s); });
    driver.join();
    EXPECT_TRUE(s.stalling) << "no atlas frame for the new characters";
    EXPECT_EQ(s.title, kNewGlyphs);
    EXPECT_EQ(s.time, "00:35");
    shell->reset();
}
