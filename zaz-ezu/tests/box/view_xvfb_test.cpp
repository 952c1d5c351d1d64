// The real box's panel view on a private display with a window manager, a compositor and
// a 40 px dock: its pixels in list and grid view.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dad/config.hpp"
#include "ops_env.hpp"
#include "xvfb_fixture.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dgui::testing::wait_until;
using test::read_text;
using test::write_text;

// Upper bound in milliseconds for each wait below, so 20 seconds; a wait that runs out fails the
// expectation around it.
constexpr int kWaitMs = 20000;

class BoxViewXvfb : public XvfbTest {
  protected:
    BoxViewXvfb() : XvfbTest("box-view", dgui::testing::Compositor::run) {}

    // The variables are set in the test process itself, so configure(), which runs here, works
    // under the same settings as this process's later children.
    void SetUp() override {
        XvfbTest::SetUp();
        const fs::path d = dir();
        for (auto sub : {"home/Desktop", "lib", "cfg", "data", "cache", "run", "appdata/doz"})
            fs::create_directories(d / sub);
        // The XDG base directory rules want the runtime folder open to its owner alone, hence mode
        // 0700.
        fs::permissions(d / "run", fs::perms::owner_all);
        // $HOME stays literal in the file; with the HOME set below it leads to home/Desktop,
        // created above.
        write_text(d / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        const std::vector<std::pair<const char*, fs::path>> vars = {
            {"HOME", d / "home"},
            {"USERPROFILE", d / "home"},
            {"XDG_CONFIG_HOME", d / "cfg"},
            {"XDG_DATA_HOME", d / "data"},
            {"XDG_CACHE_HOME", d / "cache"},
            {"XDG_RUNTIME_DIR", d / "run"},
            {"LOCALAPPDATA", d / "appdata"},
        };
        for (const auto& [k, v] : vars)
            ::setenv(k, v.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        write_text(d / "lib" / "alpha.txt", "a");
    }

    void TearDown() override {
        // -1 marks a child that is not running, so one the test has already ended is not killed a
        // second time.
        for (int pid : {box_, tint2_})
            if (pid > 0)
                dgui::testing::kill_child(pid);
        // The logs are printed before the base class tears down, and only the first 6000
        // characters of each.
        if (HasFailure())
            for (const char* f : {"box.log", "appdata/doz/box_trace.log"})
                std::cerr << "---- " << f << "\n" << read_text(dir() / f).substr(0, 6000) << "\n";
        XvfbTest::TearDown();
    }

    // Has to run before start_and_open(), so that the box starts with the saved settings. Acrylic
    // is off so that the test can compare the background with one exact colour.
    void configure(bool grid) {
        auto cfg = dad::OrganizerConfig::load();
        cfg.library_root = (dir() / "lib").string();
        cfg.acrylic = false;
        cfg.view_mode = grid ? dad::ViewMode::grid : dad::ViewMode::list;
        ASSERT_TRUE(cfg.save());
    }

    void run(std::vector<std::string> args) { EXPECT_EQ(x().run(args), 0); }
    void host(std::vector<std::string> args) {
        args.insert(args.begin(), BOX_HOST_SCRIPT);
        run(args);
    }
    // The dock, the host's slot, the box, and the panel opened with the show signal.
    void start_and_open() {
        // A bar over the full width at the bottom, 40 px high, that does not hide itself.
        write_text(dir() / "tint2rc",
                   "panel_items = T\npanel_size = 100% 40\npanel_position = bottom center "
                   "horizontal\npanel_layer = top\nstrut_policy = follow_size\nautohide = 0\n");
        auto t = x().spawn({"tint2", "-c", (dir() / "tint2rc").string()}, {}, dir() / "tint2.log");
        ASSERT_TRUE(t) << t.error().message();
        tint2_ = *t;
        host({"slot", "1200", "1500", "40"});
        auto pid = x().spawn({ZAZ_EZU_EXE}, {}, dir() / "box.log");
        ASSERT_TRUE(pid) << pid.error().message();
        box_ = *pid;
        // The show signal below waits for the box's first window, so that it reaches a box that is
        // already up.
        ASSERT_TRUE(
            wait_until([&] { return !x().find_windows("RAZ udadi", true).empty(); }, kWaitMs))
            << "no tile";
        host({"show"});
        ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
        p_ = *panel();
    }
    // Several windows may carry the name; the first one wider than 200 px counts as the panel.
    // Windows whose geometry can't be had are passed over.
    std::optional<dgui::IRect> panel() {
        for (uint64_t w : x().find_windows("rariv", true))
            if (auto g = x().geometry(w); g && g->w > 200)
                return g;
        return std::nullopt;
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
    // A failed capture gives a default colour instead of failing the test, so a polling caller
    // simply looks again.
    dgui::Color pixel(int px, int py) {
        auto img = x().capture(dgui::IRect{px, py, 1, 1});
        return img ? img->at(0, 0) : dgui::Color{};
    }

    // The panel's place on the screen, stored by start_and_open(); the test adds its pixel offsets
    // to this corner.
    dgui::IRect p_;
    int box_ = -1, tint2_ = -1;
};

// With acrylic off, a bare point shows the light background and the badge its accent, in
// both views.
TEST_F(BoxViewXvfb, OpenPanelPixelsInListAndGridView) {
    for (bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        configure(grid);
        start_and_open();
        const dgui::Color bg = dgui::Color::rgb(251, 251, 252);
        // The panel window can exist before it is painted, so the background is polled. The badge
        // is read once afterwards, when painting has been seen.
        EXPECT_TRUE(wait_until([&] { return pixel(p_.x + 6, p_.y + 70) == bg; }, kWaitMs))
            << pixel(p_.x + 6, p_.y + 70).to_u32();
        const dgui::Color badge = pixel(p_.x + 17, p_.y + 25);
        EXPECT_NE(badge, bg);
        // The margin tells a blue from a grey or white: with red at 50, blue must be at least 91.
        EXPECT_GT(int(badge.b), int(badge.r) + 40) << badge.to_u32();  // the blue accent
        // Both children go before the next view starts; otherwise the waits in start_and_open()
        // could be met by the old box's windows.
        dgui::testing::kill_child(box_);
        box_ = -1;
        dgui::testing::kill_child(tint2_);
        tint2_ = -1;
    }
}

}  // namespace
}  // namespace doz::box
