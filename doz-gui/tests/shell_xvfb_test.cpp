#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dgui/fonts.hpp"
#include "dgui/window.hpp"
#include "dtest/open_shell.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

// The software GL driver leaves two records of its JIT threads at exit, reported without
// a stack; the layer's own leaks are checked by the headless tests.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

using namespace dgui;
using dtest::XSession;

namespace {

// Paints the left half opaque teal and leaves the right half transparent; checks the
// window from inside the loop on frame 4 and closes it on frame 5.
class Checker : public App {
  public:
    Checker(XSession& x, int& frames, bool& checked) : x_(x), frames_(frames), checked_(checked) {}

    void frame(Shell& shell, const Frame& f) override {
        ++frames_;
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(f.size.x / 2, f.size.y),
                                                      Color::hex(0x0E7C7E).to_u32());
        shell.request_redraw_after(20);
        if (frames_ == 4)
            check(shell);
        if (frames_ == 5)
            shell.request_close();
    }

  private:
    void check(Shell& shell) {
        checked_ = true;
        // The window manager and the compositor may lag behind the frames on a loaded
        // machine: the window is looked at once it is mapped and its teal is on the screen.
        std::vector<uint64_t> ws;
        ASSERT_TRUE(dtest::wait_until(
            [&] {
                ws = x_.find_windows("壳测试", true);
                return !ws.empty();
            },
            dtest::kWaitMs));
        ASSERT_EQ(ws.size(), 1u);
        auto g = x_.geometry(ws[0]);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->w, 300);
        EXPECT_EQ(g->h, 200);
        EXPECT_TRUE(dtest::wait_until(
            [&] {
                auto px = x_.capture(IRect{g->x + 50, g->y + 100, 1, 1});
                return px && px->at(0, 0) == Color::hex(0x0E7C7E);
            },
            dtest::kWaitMs))
            << "the opaque half never showed teal";
        auto img = x_.capture();
        ASSERT_TRUE(img);
        // The transparent half shows the root pattern, as the root does below the window.
        EXPECT_EQ(img->at(g->x + 250, g->y + 100), img->at(g->x + 250, g->y + 300));
        auto rect = shell.window_rect();
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect->w, 300);
        EXPECT_TRUE(shell.rect_on_monitor(*rect));
        EXPECT_FALSE(shell.rect_on_monitor(IRect{-32000, -32000, 300, 200}));
        auto wa = shell.work_area_near(IPoint{5, 5});
        ASSERT_TRUE(wa);
        EXPECT_EQ(wa->w, 1920);
    }

    XSession& x_;
    int& frames_;
    bool& checked_;
};

// Parks on frame 1; frames go on while parked; frame 4 shows the window again and paints
// it teal in that same frame, and only then: frame 5 finds the teal on the screen.
class ParkThenShow : public App {
  public:
    ParkThenShow(XSession& x, std::vector<bool>& seen, bool& painted)
        : x_(x), seen_(seen), painted_(painted) {}

    void frame(Shell& shell, const Frame& f) override {
        seen_.push_back(f.visible);
        const size_t n = seen_.size();
        shell.request_redraw_after(20);
        if (n == 1) {
            shell.park();
        } else if (n == 2) {
            EXPECT_FALSE(shell.visible());
            EXPECT_FALSE(shell.window_rect());
        } else if (n == 4) {
            shell.show_at(IRect{200, 150, 300, 200});
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(f.size.x, f.size.y),
                                                          Color::hex(0x0E7C7E).to_u32());
        } else if (n == 5) {
            // The window manager and the compositor may lag behind; nothing else paints
            // teal.
            std::vector<uint64_t> ws;
            dtest::wait_until(
                [&] {
                    ws = x_.find_windows("壳测试", true);
                    return !ws.empty();
                },
                dtest::kWaitMs);
            auto g = ws.size() == 1 ? x_.geometry(ws[0]) : std::nullopt;
            EXPECT_TRUE(g) << "the shown window is not mapped";
            painted_ = g && dtest::wait_until(
                                [&] {
                                    auto img = x_.capture(IRect{g->x + 50, g->y + 50, 1, 1});
                                    return img && img->at(0, 0) == Color::hex(0x0E7C7E);
                                },
                                dtest::kWaitMs);
            shell.request_close();
        }
    }

  private:
    XSession& x_;
    std::vector<bool>& seen_;
    bool& painted_;
};

}  // namespace

class ShellXvfb : public dtest::XvfbTest {
  protected:
    ShellXvfb() : XvfbTest("dgui-shell") {}
};

TEST_F(ShellXvfb, ParkedFramesRunAndTheFirstShownFrameDraws) {
    auto shell = dtest::open_shell(
        {.title = "壳测试", .inner_size = {300, 200}, .position = IPoint{200, 150}});
    ASSERT_TRUE(shell);
    std::vector<bool> seen;
    bool painted = false;
    shell->run([&](Shell&) { return std::make_unique<ParkThenShow>(x(), seen, painted); });
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false, false, true}));
    EXPECT_TRUE(painted);
    shell.reset();
}

TEST_F(ShellXvfb, WindowOpensWithOptionsAndComposesTransparentPixels) {
    auto shell = dtest::open_shell({.title = "壳测试",
                                    .inner_size = {300, 200},
                                    .min_size = Vec2{200, 150},
                                    .position = IPoint{100, 120},
                                    .decorated = false,
                                    .transparent = true});
    ASSERT_TRUE(shell);
    EXPECT_FLOAT_EQ(shell->scale(), 1.0f);

    int frames = 0;
    bool checked = false;
    shell->run([&](Shell&) { return std::make_unique<Checker>(x(), frames, checked); });
    EXPECT_TRUE(checked);
    EXPECT_EQ(frames, 5);
    shell.reset();
}
