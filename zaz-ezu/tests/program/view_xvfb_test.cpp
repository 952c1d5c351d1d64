// The real box's panel view on a private display with a window manager, a compositor and
// a 40 px dock: its pixels in list and grid view.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "box_program_fixture.hpp"
#include "dad/config.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

class BoxViewXvfb : public test::BoxXvfbTest {
  protected:
    BoxViewXvfb() : BoxXvfbTest("box-view") {}

    void SetUp() override {
        BoxXvfbTest::SetUp();
        make_home();
        write_text(dir() / "lib" / "alpha.txt", "a");
    }

    void TearDown() override {
        stop_and_report({}, {"box.log", "appdata/doz/box_trace.log"});
        BoxXvfbTest::TearDown();
    }

    void configure(bool grid) {
        auto cfg = dad::OrganizerConfig::load();
        cfg.library_root = (dir() / "lib").string();
        cfg.acrylic = false;
        cfg.view_mode = grid ? dad::ViewMode::grid : dad::ViewMode::list;
        ASSERT_TRUE(cfg.save());
    }

    // The dock, the host's slot, the box, and the panel opened with the show signal.
    void start_and_open() {
        start_dock();
        start_box();
        ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
        host({"show"});
        ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
        p_ = *panel();
    }
    void click(int px, int py, const char* button = "1") {
        run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "sleep", "0.05",
             "mousedown", button, "sleep", "0.1", "mouseup", button, "sleep", "0.1"});
    }
    std::string clipboard() {
        std::string out;
        x().run({"xclip", "-o", "-selection", "clipboard"}, &out);
        return out;
    }
    dgui::Color pixel(int px, int py) {
        auto img = x().capture(dgui::IRect{px, py, 1, 1});
        return img ? img->at(0, 0) : dgui::Color{};
    }

    dgui::IRect p_;
};

// With acrylic off, a bare point shows the light background and the badge its accent, in
// both views.
TEST_F(BoxViewXvfb, OpenPanelPixelsInListAndGridView) {
    for (bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        configure(grid);
        start_and_open();
        const dgui::Color bg = dgui::Color::rgb(251, 251, 252);
        // The window manager may still move the panel after it maps: each look reads
        // where it is now.
        EXPECT_TRUE(wait_until(
            [&] {
                if (auto p = panel())
                    p_ = *p;
                return pixel(p_.x + 6, p_.y + 70) == bg;
            },
            kWaitMs))
            << pixel(p_.x + 6, p_.y + 70).to_u32() << " at " << p_.x << "," << p_.y;
        const dgui::Color badge = pixel(p_.x + 17, p_.y + 25);
        EXPECT_NE(badge, bg);
        EXPECT_GT(int(badge.b), int(badge.r) + 40) << badge.to_u32();  // the blue accent
        dtest::kill_child(box_);
        box_ = -1;
        dtest::kill_child(tint2_);
        tint2_ = -1;
    }
}

}  // namespace
}  // namespace doz::box
