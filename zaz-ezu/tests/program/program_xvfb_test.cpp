// The real box on a private display with a window manager, a compositor, a 40 px dock at
// the bottom and the host played by host.sh: start-up and single instance, the tile in
// the dock's slot, the host files, opening and closing the panel, its scale, moving it and
// giving it back, an auto-hiding dock, the panel opened from it, and another program's
// window over the tile.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "dad/config.hpp"
#include "ddesk/desktop_windows.hpp"
#include "ddesk/screen_stack.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/xsession.hpp"
#include "tile/tile_paint.hpp"

using dgui::Color;
using dgui::IRect;
using dtest::wait_until;
using dtest::XSession;
namespace fs = std::filesystem;

namespace {

using dtest::kWaitMs;
constexpr const char* kTileTitle = "RAZ udadi";
constexpr const char* kPanelTitle = "rariv";

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

int count_lines_with(const std::string& text, const std::string& needle) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.find(needle) != std::string::npos;
    return n;
}

// The last two lines of a text.
std::string last_two_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.size() < 2)
        return text;
    return lines[lines.size() - 2] + "\n" + lines.back();
}

enum class Dock { fixed, autohide };

// A 40 px tint2 dock: where it lies, whether it hides itself and what it reserves.
struct DockSetup {
    Dock dock = Dock::fixed;
    const char* position = "bottom center horizontal";
    const char* strut_policy = nullptr;  // follow_size fixed, minimum auto-hiding
    dgui::IRect shown{0, 1040, 1920, 40};
};

// One box on a private display, with its own data, home and runtime folders.
class BoxProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // A parameterised test's name holds a '/': one folder, not a parent left behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ =
            fs::temp_directory_path() / ("zaz-ezu-xvfb-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        for (const char* d : {"lad/doz", "home/Desktop", "run", "cfg", "data"})
            fs::create_directories(dir_ / d);
        chmod((dir_ / "run").c_str(), 0700);
        env_ = {"LOCALAPPDATA=" + (dir_ / "lad").string(),
                "HOME=" + (dir_ / "home").string(),
                "USERPROFILE=" + (dir_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "cfg").string(),
                "XDG_DATA_HOME=" + (dir_ / "data").string(),
                "NO_AT_BRIDGE=1"};
        for (const auto& e : env_) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // The GL driver leaves thread records at exit that the leak checker reports
        // without a usable stack; our own code's leaks are caught by the in-process tests.
        env_.push_back("ASAN_OPTIONS=detect_leaks=0");
    }

    void TearDown() override {
        if (pid_ > 0)
            dtest::kill_child(pid_);
        if (tint2_ > 0)
            dtest::kill_child(tint2_);
        if (HasFailure()) {
            for (const char* f : {"program.log", "lad/doz/box_trace.log", "tint2.log"})
                std::cerr << "---- " << f << "\n" << read_text(dir_ / f).substr(0, 6000) << "\n";
        }
        x_.reset();
        dtest::remove_tree(dir_);
    }

    fs::path data() const { return dir_ / "lad/doz"; }

    void configure(const std::function<void(dad::OrganizerConfig&)>& change) {
        auto cfg = dad::OrganizerConfig::load();
        change(cfg);
        ASSERT_TRUE(cfg.save());
    }

    // The display with openbox and xcompmgr, without a dock.
    void start_display() {
        auto s = XSession::start(dir_ / "x");
        ASSERT_TRUE(s) << s.error().message();
        x_ = std::move(*s);
        setenv("DISPLAY", x_->display().c_str(), 1);
    }

    // The display with a 40 px tint2 at the bottom.
    void start_desktop(Dock dock) { start_desktop(DockSetup{dock}); }
    void start_desktop(const DockSetup& d) {
        start_display();
        if (HasFatalFailure())
            return;
        const bool autohide = d.dock == Dock::autohide;
        // An auto-hiding dock starts shown and stays so while the pointer is at its edge.
        if (autohide)
            move_to(d.shown.x + d.shown.w / 2, d.shown.y + d.shown.h - 1);
        const char* policy = d.strut_policy ? d.strut_policy : autohide ? "minimum" : "follow_size";
        std::ofstream rc(dir_ / "tint2rc");
        rc << "panel_items = T\npanel_size = 100% 40\npanel_margin = 0 0\n"
              "panel_padding = 0 0 0\npanel_position = "
           << d.position
           << "\npanel_layer = top\npanel_dock = 0\nwm_menu = 0\n"
              "strut_policy = "
           << policy << "\nautohide = " << (autohide ? 1 : 0)
           << "\nautohide_show_timeout = 0.2\nautohide_hide_timeout = 0.5\n"
              "autohide_height = 2\n";
        rc.close();
        auto t = x_->spawn({"tint2", "-c", (dir_ / "tint2rc").string()}, env_, dir_ / "tint2.log");
        ASSERT_TRUE(t) << t.error().message();
        tint2_ = *t;
        ASSERT_TRUE(wait_until([&] { return dock_id() != 0; }, kWaitMs)) << "no dock";
        ASSERT_TRUE(wait_until([&] { return x_->geometry(dock_id()) == d.shown; }, kWaitMs))
            << "the dock is not where it was put";
    }

    uint64_t dock_id() {
        std::string out;
        if (x_->run({"xdotool", "search", "--class", "^Tint2$"}, &out) != 0)
            return 0;
        return std::strtoull(out.c_str(), nullptr, 10);
    }

    void host(std::vector<std::string> args) {
        args.insert(args.begin(), BOX_HOST_SCRIPT);
        EXPECT_EQ(x_->run(args), 0);
    }

    void start_box() {
        auto pid = x_->spawn({ZAZ_EZU_EXE}, env_, dir_ / "program.log");
        ASSERT_TRUE(pid) << pid.error().message();
        pid_ = *pid;
    }

    uint64_t tile() {
        auto ws = x_->find_windows(kTileTitle, false);
        return ws.empty() ? 0 : ws.front();
    }
    bool tile_mapped() { return tile() != 0 && x_->is_mapped(tile()); }

    // The panel window, mapped, with its rectangle.
    std::optional<dgui::IRect> panel() {
        for (uint64_t w : x_->find_windows(kPanelTitle, true)) {
            auto g = x_->geometry(w);
            if (g && g->w > 200)
                return g;
        }
        return std::nullopt;
    }
    uint64_t panel_id() {
        for (uint64_t w : x_->find_windows(kPanelTitle, true)) {
            auto g = x_->geometry(w);
            if (g && g->w > 200)
                return w;
        }
        return 0;
    }

    // Pointer moves are not synced: a sync waits for a motion, and a move to where the
    // pointer already is makes none.
    void move_to(int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.05"});
    }
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        EXPECT_EQ(x_->run(args), 0);
    }
    // A press held long enough for the 16 ms polling to see it.
    void click_at(int x, int y) {
        move_to(x, y);
        xdotool({"mousedown", "1", "sleep", "0.08", "mouseup", "1"});
    }

    Color pixel(int x, int y) {
        auto img = x_->capture(dgui::IRect{x, y, 1, 1});
        return img ? img->at(0, 0) : Color{};
    }

    std::string trace() { return read_text(data() / "box_trace.log"); }

    // The window that holds `w`, from the window tree; 0 when it cannot be read.
    uint64_t parent_of(uint64_t w) {
        std::string out;
        if (w == 0 || x_->run({"xwininfo", "-tree", "-id", std::to_string(w)}, &out) != 0)
            return 0;
        const std::string key = "Parent window id: ";
        const size_t at = out.find(key);
        return at == std::string::npos ? 0
                                       : std::strtoull(out.c_str() + at + key.size(), nullptr, 0);
    }
    // The whole screen as a PNG under shots/, for a person to look at, once the panel at
    // `panel` has been painted (its middle differs from the bare screen at 300,300).
    void shot(const std::string& name, std::optional<dgui::IRect> panel = std::nullopt) {
        if (panel)
            wait_until(
                [&] { return pixel(panel->x + panel->w / 2, panel->y + 60) != pixel(300, 300); },
                kWaitMs);
        auto img = x_->capture();
        ASSERT_TRUE(img) << img.error().message();
        fs::create_directories(BOX_SHOTS_DIR);
        EXPECT_TRUE(XSession::write_png(*img, fs::path(BOX_SHOTS_DIR) / name));
    }
    // The tile's rectangle once it is mapped and stands at `want`.
    bool tile_at(const dgui::IRect& want) {
        return wait_until(
            [&] {
                auto g = tile_mapped() ? x_->geometry(tile()) : std::nullopt;
                return g == want;
            },
            kWaitMs);
    }
    bool dock_hidden() {
        auto g = x_->geometry(dock_id());
        return g && g->h == 2;
    }

    fs::path dir_;
    std::vector<std::string> env_;
    std::unique_ptr<XSession> x_;
    int pid_ = -1;
    int tint2_ = -1;
};

bool has_lock_file(const fs::path& run) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(run, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->path().filename().string().find("ROV_EDA_VOZAZIRAD") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

TEST_F(BoxProgram, HelpAndNoDisplayEndAtOnceWithExitZero) {
    // No display at all: the help needs none, the window fails.
    auto run = [&](std::vector<std::string> args, std::string* out, std::string* err) {
        const fs::path o = dir_ / "out.txt", e = dir_ / "err.txt";
        std::string cmd = "env -u DISPLAY";
        for (const auto& v : env_)
            cmd += " '" + v + "'";
        cmd += " '" + std::string(ZAZ_EZU_EXE) + "'";
        for (const auto& a : args)
            cmd += " '" + a + "'";
        cmd += " >'" + o.string() + "' 2>'" + e.string() + "'";
        const int status = std::system(cmd.c_str());
        *out = read_text(o);
        *err = read_text(e);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        std::string out, err;
        EXPECT_EQ(run({flag}, &out, &err), 0);
        EXPECT_EQ(out,
                  "zaz-ezu [--help]\n"
                  "  (no option) : taskbar tile + file box panel\n"
                  "  settings are edited in dez-avav.exe --settings (application page)\n");
        EXPECT_FALSE(has_lock_file(dir_ / "run")) << "the help took the single-instance lock";
    }
    std::string out, err;
    EXPECT_EQ(run({}, &out, &err), 0);
    EXPECT_NE(err.find("[zaz-ezu] window failed"), std::string::npos) << err;
}

TEST_F(BoxProgram, SecondStartEndsAndAFatalSignalLeavesOnePanicLine) {
    start_desktop(Dock::fixed);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";

    const fs::path out = dir_ / "second.txt";
    std::string cmd;
    for (const auto& v : env_)
        cmd += v + " ";
    // A start with a runtime folder of its own finds the first box through the data folder
    // (the time limit ends a second box, should one run, so that the check fails).
    for (const fs::path& run : {dir_ / "run", dir_ / "run2"}) {
        SCOPED_TRACE(run.filename().string());
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        const int status = x_->run({"sh", "-c",
                                    cmd + "XDG_RUNTIME_DIR='" + run.string() + "' timeout 120 '" +
                                        ZAZ_EZU_EXE + "' >'" + out.string() + "'"});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_text(out), "[zaz-ezu] already running in this session — exiting\n");
        EXPECT_TRUE(x_->is_mapped(tile())) << "the first box must keep running";
    }

    ASSERT_EQ(kill(pid_, SIGSEGV), 0);
    EXPECT_TRUE(dtest::wait_child(pid_, kWaitMs).has_value());
    pid_ = -1;
    const std::string panic = read_text(data() / "box_panic.log");
    EXPECT_EQ(count_lines_with(panic, "[zaz-ezu] PANIC: "), 1) << panic;
}

TEST_F(BoxProgram, TileSitsInTheSlotKeepsTheHostFilesOpensOnHoverAndStaysOnTop) {
    start_desktop(Dock::fixed);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    EXPECT_TRUE(wait_until(
        [&] {
            auto g = x_->geometry(tile());
            return g && *g == (dgui::IRect{1204, 1040, 42, 40});
        },
        kWaitMs))
        << "the tile is not at 1204,1040, 42 x 40";
    EXPECT_TRUE(wait_until(
        [&] {
            return last_two_lines(read_text(data() / "box_ui.txt")) == "tile_x=1204\ntile_y=1040";
        },
        kWaitMs))
        << read_text(data() / "box_ui.txt");

    // The heartbeat: "1", rewritten every second.
    // Written in place: the file shows before its byte does.
    ASSERT_TRUE(wait_until([&] { return read_text(data() / "box_host_alive") == "1"; }, kWaitMs));
    const auto first = fs::last_write_time(data() / "box_host_alive");
    EXPECT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            return fs::last_write_time(data() / "box_host_alive", ec) > first;
        },
        kWaitMs))
        << "the heartbeat was not rewritten";

    // Hover opens the panel above the tile; leaving closes it.
    move_to(1225, 1060);
    EXPECT_TRUE(wait_until(
        [&] {
            return panel() == (dgui::IRect{985, 512, 480, 520});
        },
        kWaitMs))
        << "no panel at 985,512, 480 x 520";
    EXPECT_TRUE(wait_until(
        [&] { return trace().find("open_panel pinned=false already=false") != std::string::npos; },
        kWaitMs));
    if (uint64_t p = panel_id()) {
        auto desk = dgui::DesktopWindows::create();
        ASSERT_TRUE(desk);
        auto states = (*desk)->states(p);
        ASSERT_TRUE(states);
        EXPECT_TRUE(states->has(dgui::WmState::skip_taskbar));
    }
    move_to(300, 300);
    EXPECT_TRUE(wait_until([&] { return !panel(); }, kWaitMs)) << "leaving did not close it";

    // Another program's always-on-top window moved over the tile's centre ends up under it.
    auto other = dtest::TestWindow::open(*x_, {.title = "other",
                                               .instance = "other",
                                               .class_name = "Other",
                                               .pid = 4242,
                                               .rect = {200, 200, 300, 200}});
    ASSERT_TRUE(other) << other.error().message();
    {
        auto desk = dgui::DesktopWindows::create();
        ASSERT_TRUE(desk);
        ASSERT_TRUE((*desk)->change_states((*other)->id(), dgui::WmState::above, {}));
    }
    xdotool({"windowmove", "--sync", std::to_string((*other)->id()), "1100", "950"});
    auto stack = dgui::ScreenStack::create();
    ASSERT_TRUE(stack);
    EXPECT_TRUE(wait_until(
        [&] {
            auto hit = (*stack)->topmost_at({1225, 1060});
            return hit && *hit && (*hit)->id == tile();
        },
        kWaitMs))
        << "the other window stays above the tile";
    // An unmanaged window of another program mapped on top of everything over the centre.
    auto overlay = dtest::ColorWindow::open(*x_, {1215, 1050, 30, 30}, Color::rgb(255, 0, 0));
    ASSERT_TRUE(overlay) << overlay.error().message();
    EXPECT_TRUE(wait_until(
        [&] {
            auto hit = (*stack)->topmost_at({1225, 1060});
            return hit && *hit && (*hit)->id == tile();
        },
        kWaitMs))
        << "the overlay stays above the tile";
}

TEST_F(BoxProgram, DisablingTheOrganizerGivesTheSlotBackAndHidesTheTile) {
    start_desktop(Dock::fixed);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    EXPECT_FALSE(fs::exists(data() / "no_reserve"));
    configure([](dad::OrganizerConfig& c) { c.enabled = false; });
    EXPECT_TRUE(wait_until([&] { return read_text(data() / "no_reserve") == "1"; }, kWaitMs));
    EXPECT_TRUE(wait_until([&] { return !tile_mapped(); }, kWaitMs)) << "the tile stays";
}

TEST_F(BoxProgram, ClickModePinsScalesAndTheHeaderMovesAndGivesBackThePanel) {
    configure([](dad::OrganizerConfig& c) { c.open_mode = dad::OpenMode::click; });
    start_desktop(Dock::fixed);
    // At 96 DPI the slot's factor sets the scale.
    host({"slot", "1200", "1500", "40", "1.25"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    dgui::IRect t;
    ASSERT_TRUE(wait_until(
        [&] {
            auto g = x_->geometry(tile());
            if (g)
                t = *g;
            return g && g->x >= 1200 && g->y >= 1040 - 8;
        },
        kWaitMs));

    // Hover alone does not open it in click mode; a click pins it open.
    move_to(t.x + t.w / 2, t.y + t.h / 2);
    EXPECT_FALSE(wait_until([&] { return panel().has_value(); }, 1000)) << "hover opened it";
    click_at(t.x + t.w / 2, t.y + t.h / 2);
    ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
    EXPECT_TRUE(wait_until(
        [&] {
            auto p = panel();
            return p && p->w == 600 && p->h == 650;
        },
        kWaitMs))
        << "the panel is not 600 x 650 px at scale 1.25";
    move_to(300, 300);
    EXPECT_FALSE(wait_until([&] { return !panel(); }, 1500)) << "a pinned panel closed";

    // The open bar along the square's bottom is the accent colour.
    t = x_->geometry(tile()).value_or(t);
    const auto lay = doz::box::tile_layout(t.w, t.h, 1.25f);
    const int bar_x = t.x + t.w / 2;
    const int bar_y = t.y + int(lay.top + lay.side) - 1;
    EXPECT_TRUE(
        wait_until([&] { return pixel(bar_x, bar_y) == Color::rgb(14, 124, 126); }, kWaitMs))
        << "bar pixel " << std::hex << pixel(bar_x, bar_y).to_u32();

    // A header drag places the panel, a double click on the header gives it back.
    auto p = panel();
    ASSERT_TRUE(p);
    const int hx = p->x + 60, hy = p->y + 20;
    move_to(hx, hy);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i) {
        move_to(hx - 20 * i, hy - 15 * i);
    }
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string ui = read_text(data() / "box_ui.txt");
            return ui.find("panel_x=") != std::string::npos &&
                   ui.find("panel_y=") != std::string::npos;
        },
        kWaitMs))
        << read_text(data() / "box_ui.txt");
    // The window may reach its new place after the file is written: the double click goes
    // to the header where it is now.
    const dgui::IRect before_drag = *p;
    ASSERT_TRUE(wait_until(
        [&] {
            p = panel();
            return p && (p->x != before_drag.x || p->y != before_drag.y);
        },
        kWaitMs))
        << "the dragged panel did not move";
    move_to(p->x + 60, p->y + 20);
    xdotool({"mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.06", "mousedown", "1",
             "sleep", "0.06", "mouseup", "1"});
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(data() / "box_ui.txt").find("# 面板跟随任务栏按钮") !=
                   std::string::npos;
        },
        kWaitMs))
        << read_text(data() / "box_ui.txt");

    // The show signal: the first one opens the panel pinned (already open here), later
    // ones toggle it.
    host({"show"});
    EXPECT_TRUE(wait_until(
        [&] { return trace().find("open_panel pinned=true already=true") != std::string::npos; },
        kWaitMs));
    host({"show"});
    EXPECT_TRUE(wait_until([&] { return !panel(); }, kWaitMs)) << "show did not close it";
    host({"show"});
    EXPECT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "show did not open it";
}

// A box that stalls (stopped here) while its header is dragged and then double-clicked
// gets both from its window's queue once it runs again: each press counts where it
// happened, and the two clicks count as one double click by when they arrived.
TEST_F(BoxProgram, HeaderDragAndDoubleClickDuringAStallAreNotLost) {
    configure([](dad::OrganizerConfig& c) { c.open_mode = dad::OpenMode::click; });
    start_desktop(Dock::fixed);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    std::optional<dgui::IRect> t;
    ASSERT_TRUE(wait_until([&] { return (t = x_->geometry(tile())) && t->x >= 1200; }, kWaitMs));
    click_at(t->x + t->w / 2, t->y + t->h / 2);
    std::optional<dgui::IRect> p;
    ASSERT_TRUE(wait_until([&] { return (p = panel()).has_value(); }, kWaitMs)) << "no panel";
    const dgui::IRect before = *p;
    auto stalled = [&](const std::function<void()>& input) {
        ASSERT_EQ(kill(pid_, SIGSTOP), 0);
        input();
        ASSERT_EQ(kill(pid_, SIGCONT), 0);
    };

    move_to(before.x + 60, before.y + 20);
    stalled([&] {
        xdotool({"mousedown", "1"});
        for (int i = 1; i <= 10; ++i)
            move_to(before.x + 60 - 20 * i, before.y + 20 - 15 * i);
        xdotool({"mouseup", "1"});
    });
    EXPECT_TRUE(wait_until(
        [&] {
            p = panel();
            return p && p->x == before.x - 200 && p->y == before.y - 150;
        },
        kWaitMs))
        << "the panel is not where the stalled drag took it";
    EXPECT_EQ(trace().find("close_panel"), std::string::npos) << trace();

    move_to(p->x + 60, p->y + 20);
    stalled([&] {
        xdotool({"mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.06", "mousedown",
                 "1", "sleep", "0.06", "mouseup", "1"});
    });
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(data() / "box_ui.txt").find("# 面板跟随任务栏按钮") !=
                   std::string::npos;
        },
        kWaitMs))
        << read_text(data() / "box_ui.txt");
    EXPECT_TRUE(wait_until(
        [&] {
            p = panel();
            return p && p->x == before.x && p->y == before.y;
        },
        kWaitMs))
        << "the panel did not go back above the tile";
}

TEST_F(BoxProgram, AutoHidingDockTakesTheTileAwayWithIt) {
    start_desktop(Dock::autohide);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile on the shown dock";
    // Away from the bottom the dock hides (2 px high) and the tile goes with it.
    move_to(960, 500);
    EXPECT_TRUE(wait_until(
        [&] {
            auto g = x_->geometry(dock_id());
            return g && g->h == 2;
        },
        kWaitMs))
        << "the dock did not hide";
    EXPECT_TRUE(wait_until([&] { return !tile_mapped(); }, kWaitMs)) << "the tile stayed";
    EXPECT_TRUE(wait_until(
        [&] { return trace().find("tile owner cleared (bar moving)") != std::string::npos; },
        kWaitMs));
    // Back at the bottom, the dock and the tile come back.
    move_to(960, 1079);
    EXPECT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "the tile did not return";
}

// In an auto-hiding dock the tile sits inside the dock's window, so the pointer on it
// keeps the dock up and the panel that hovering or a click opened stays; on the panel it
// stays while the dock hides. One run per open mode.
class AutoHidingDockOpens : public BoxProgram,
                            public ::testing::WithParamInterface<dad::OpenMode> {};

TEST_P(AutoHidingDockOpens, PanelStaysWhileThePointerIsOnTheTileOrThePanel) {
    const dad::OpenMode mode = GetParam();
    configure([&](dad::OrganizerConfig& c) { c.open_mode = mode; });
    start_desktop(Dock::autohide);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    ASSERT_TRUE(wait_until([&] { return parent_of(tile()) == dock_id(); }, kWaitMs))
        << "the tile is not inside the dock's window";
    const auto t = x_->geometry(tile());
    ASSERT_TRUE(t);
    const int cx = t->x + t->w / 2, cy = t->y + t->h / 2;
    if (mode == dad::OpenMode::hover)
        move_to(cx, cy);
    else
        click_at(cx, cy);
    ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
    // Longer than the dock's hide delay (0.5 s) and the panel's leave delay together.
    EXPECT_FALSE(wait_until([&] { return dock_hidden() || !panel() || !tile_mapped(); }, 2500))
        << "with the pointer on the tile the dock hid or the panel closed";

    // On the panel the dock may hide; the panel stays under the pointer.
    const auto p = panel();
    ASSERT_TRUE(p);
    move_to(p->x + p->w / 2, p->y + p->h / 2);
    EXPECT_TRUE(wait_until([&] { return dock_hidden(); }, kWaitMs)) << "the dock stayed up";
    EXPECT_FALSE(wait_until([&] { return !panel(); }, 1500))
        << "the panel closed under the pointer";
    if (mode == dad::OpenMode::hover) {
        move_to(300, 300);
        EXPECT_TRUE(wait_until([&] { return !panel(); }, kWaitMs)) << "leaving did not close it";
    }

    // Back at the bottom the dock shows the tile again, still inside it.
    move_to(960, 1079);
    EXPECT_TRUE(wait_until([&] { return !dock_hidden() && tile_mapped(); }, kWaitMs))
        << "the tile did not come back with the dock";
    EXPECT_EQ(parent_of(tile()), dock_id());
}

INSTANTIATE_TEST_SUITE_P(OpenModes, AutoHidingDockOpens,
                         ::testing::Values(dad::OpenMode::hover, dad::OpenMode::click),
                         [](const ::testing::TestParamInfo<dad::OpenMode>& i) {
                             return std::string(i.param == dad::OpenMode::hover ? "Hover"
                                                                                : "Click");
                         });

// A dock on another edge holds the tile by the same rule turned to that edge (240 points
// before the dock's far end without a slot); the panel opens on the screen side of it and
// a header double click sends it back there. One run per edge; shots/dock-<edge>.png.
struct EdgeCase {
    const char* name;
    const char* position;
    dgui::IRect dock, tile, panel;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class DockOnAnEdge : public BoxProgram, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DockOnAnEdge, HoldsTheTileAndOpensThePanelOnTheScreenSide) {
    const EdgeCase& c = GetParam();
    configure([](dad::OrganizerConfig& cfg) { cfg.open_mode = dad::OpenMode::click; });
    start_desktop(DockSetup{Dock::fixed, c.position, nullptr, c.dock});
    start_box();
    ASSERT_TRUE(tile_at(c.tile)) << "the tile is not in the dock";
    click_at(c.tile.x + c.tile.w / 2, c.tile.y + c.tile.h / 2);
    ASSERT_TRUE(wait_until([&] { return panel() == c.panel; }, kWaitMs))
        << "the panel is not beside the tile";
    shot(std::string("dock-") + c.name + ".png", c.panel);

    // Dragged away by its header, a double click there sends it back beside the tile.
    const int hx = c.panel.x + 60, hy = c.panel.y + 20;
    move_to(hx, hy);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 6; ++i)
        move_to(hx + 20 * i, hy + 15 * i);
    xdotool({"mouseup", "1"});
    std::optional<dgui::IRect> p;
    ASSERT_TRUE(wait_until([&] { return (p = panel()) && p->x != c.panel.x; }, kWaitMs))
        << "the header drag did not move the panel";
    move_to(p->x + 60, p->y + 20);
    xdotool({"mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.06", "mousedown", "1",
             "sleep", "0.06", "mouseup", "1"});
    EXPECT_TRUE(wait_until([&] { return panel() == c.panel; }, kWaitMs))
        << "the double click did not send the panel back";
    EXPECT_EQ(trace().find("no dock window found"), std::string::npos) << trace();
}

INSTANTIATE_TEST_SUITE_P(Edges, DockOnAnEdge,
                         ::testing::Values(EdgeCase{"top",
                                                    "top center horizontal",
                                                    {0, 0, 1920, 40},
                                                    {1634, 0, 42, 40},
                                                    {1415, 48, 480, 520}},
                                           EdgeCase{"left",
                                                    "center left vertical",
                                                    {0, 0, 40, 1080},
                                                    {0, 794, 40, 42},
                                                    {48, 555, 480, 520}}),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) {
                             return std::string(i.param.name);
                         });

// Without a dock the tile floats in the work area's bottom-right corner, says why once,
// opens the panel above itself, and the show signal opens it there too.
TEST_F(BoxProgram, WithoutADockTheTileFloatsAndOpensThePanel) {
    start_display();
    start_box();
    // 44 x 44 for the default button size, 4 in from the corner of the 1920 x 1080 screen.
    ASSERT_TRUE(tile_at({1872, 1032, 44, 44})) << "no floating tile in the corner";
    const dgui::IRect above{1436, 504, 480, 520};
    move_to(1894, 1054);
    EXPECT_TRUE(wait_until([&] { return panel() == above; }, kWaitMs))
        << "hovering the floating tile opened no panel above it";
    shot("dock-none.png", above);
    move_to(300, 300);
    EXPECT_TRUE(wait_until([&] { return !panel(); }, kWaitMs)) << "leaving did not close it";
    host({"show"});
    EXPECT_TRUE(wait_until([&] { return panel() == above; }, kWaitMs))
        << "the show signal opened no panel above the floating tile";
    EXPECT_EQ(count_lines_with(read_text(dir_ / "program.log"),
                               "[zaz-ezu] no dock window found: the tile floats"),
              1)
        << read_text(dir_ / "program.log");
    EXPECT_EQ(count_lines_with(trace(), "no dock window found: the tile floats"), 1);
}

// An auto-hiding dock under either strut policy, once it has hidden, holds the tile
// inside its window: with the pointer resting on the tile for 5 s the dock keeps its
// place, the tile stays mapped and the panel that hovering opened stays open.
class AutoHidingDockStays : public BoxProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(AutoHidingDockStays, WhileThePointerRestsOnTheTile) {
    const DockSetup setup{Dock::autohide, "bottom center horizontal", GetParam()};
    start_desktop(setup);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    // The dock hides once the pointer leaves it, as after every start, and comes back.
    move_to(960, 500);
    ASSERT_TRUE(wait_until([&] { return dock_hidden(); }, kWaitMs)) << "the dock did not hide";
    move_to(960, 1079);
    ASSERT_TRUE(wait_until(
        [&] {
            return x_->geometry(dock_id()) == setup.shown && tile_mapped() &&
                   parent_of(tile()) == dock_id();
        },
        kWaitMs))
        << "the tile is not inside the shown dock's window";
    const auto t = x_->geometry(tile());
    ASSERT_TRUE(t);
    move_to(t->x + t->w / 2, t->y + t->h / 2);
    ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
    const auto p = panel();
    // Every look over the 5 s finds the same dock, tile and panel.
    int looks = 0;
    std::string changed;
    wait_until(
        [&] {
            ++looks;
            if (x_->geometry(dock_id()) != setup.shown)
                changed = "the dock moved";
            else if (!tile_mapped() || x_->geometry(tile()) != t)
                changed = "the tile went or moved";
            else if (panel() != p)
                changed = "the panel closed or moved";
            return !changed.empty();
        },
        5000);
    EXPECT_EQ(changed, "") << "after " << looks << " looks";
    EXPECT_GT(looks, 5);
    shot(std::string("dock-autohide-") + GetParam() + ".png", p);
}

INSTANTIATE_TEST_SUITE_P(StrutPolicies, AutoHidingDockStays,
                         ::testing::Values("minimum", "follow_size"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

// Files another program drags and holds over the tile open the panel (the drag's grab
// keeps the tile from hearing the pointer); the panel stays while the drag rests there,
// and the drop then made on it collects the file.
TEST_F(BoxProgram, ADragHeldOverTheTileOpensThePanelForTheDrop) {
    const fs::path file = dir_ / "home" / "Desktop" / "memo.txt";
    const fs::path lib = dir_ / "lib";
    fs::create_directories(lib);
    std::ofstream(file) << "m";
    // Click mode: the drag, not a hover, opens it.
    configure([&](dad::OrganizerConfig& c) {
        c.open_mode = dad::OpenMode::click;
        c.library_root = lib.string();
    });
    start_desktop(Dock::fixed);
    host({"slot", "1200", "1500", "40"});
    start_box();
    ASSERT_TRUE(tile_at({1204, 1040, 42, 40})) << "no tile";
    const fs::path order = dir_ / "drop-order", log = dir_ / "source.log";
    auto source =
        x_->spawn({"/usr/bin/python3", BOX_XDND_SOURCE, order.string(), "file://" + file.string()},
                  env_, log);
    ASSERT_TRUE(source) << source.error().message();
    struct Reap {
        int pid;
        ~Reap() { dtest::kill_child(pid); }
    } reap{*source};
    ASSERT_TRUE(
        wait_until([&] { return read_text(log).find("READY") != std::string::npos; }, kWaitMs))
        << read_text(log);
    move_to(130, 130);
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(wait_until([&] { return x_->selection_owned("XdndSelection"); }, kWaitMs))
        << "the drag did not begin: " << read_text(log);
    for (int i = 1; i <= 8; ++i)
        move_to(130 + (1225 - 130) * i / 8, 130 + (1060 - 130) * i / 8);
    std::optional<dgui::IRect> p;
    ASSERT_TRUE(wait_until([&] { return (p = panel()).has_value(); }, kWaitMs))
        << "the drag resting on the tile opened no panel";
    EXPECT_FALSE(wait_until([&] { return !panel(); }, 1000))
        << "the panel closed while the drag rested on the tile";
    EXPECT_NE(trace().find("open_panel pinned=false already=false"), std::string::npos);

    std::ofstream(order) << "drop " << panel_id() << "\n";
    EXPECT_TRUE(wait_until([&] { return fs::exists(lib / "memo.txt"); }, kWaitMs))
        << "the drop on the panel collected nothing: " << read_text(log);
    EXPECT_FALSE(fs::exists(file));
    xdotool({"mouseup", "1"});
}
