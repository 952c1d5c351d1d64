// The shell's placement, identity, monitor and scale queries, pointer shapes and companion
// window, against Xvfb with openbox, xcompmgr, xmessage, tint2, xprop, wmctrl and xdotool.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dgui/fonts.hpp"
#include "dgui/window.hpp"
#include "dtest/open_shell.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

// Last: Xlib's macros (Status, Bool) would rename the project's types.
#include <X11/Xlib.h>

// The software GL driver leaves two records of its JIT threads at exit, reported without
// a stack; the layer's own leaks are checked by the headless tests.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

using namespace dgui;
using dtest::XSession;

namespace {

constexpr int kPeerWaitMs = dtest::kWaitMs;
const Color kTeal = Color::hex(0x0E7C7E);

std::string hex(uint64_t id) {
    std::ostringstream s;
    s << "0x" << std::hex << id;
    return s.str();
}

// Every "0x..." window id in xprop's output, in order.
std::vector<uint64_t> ids_in(const std::string& text) {
    std::vector<uint64_t> out;
    for (size_t p = text.find("0x"); p != std::string::npos; p = text.find("0x", p + 2))
        out.push_back(std::stoull(text.substr(p), nullptr, 16));
    return out;
}

std::string xprop(const XSession& x, std::vector<std::string> args) {
    args.insert(args.begin(), "xprop");
    std::string out;
    x.run(args, &out);
    return out;
}

std::optional<uint64_t> active_window(const XSession& x) {
    auto ids = ids_in(xprop(x, {"-root", "_NET_ACTIVE_WINDOW"}));
    if (ids.empty() || ids[0] == 0)
        return std::nullopt;
    return ids[0];
}

std::string wm_state(const XSession& x, uint64_t id) {
    return xprop(x, {"-id", hex(id), "_NET_WM_STATE"});
}

// openbox's frame is the parent of the client; ids from xprop name the client.
bool active_is(const XSession& x, uint64_t id) {
    return active_window(x) == id;
}

// A window of another program that holds the focus.
struct OtherWindow {
    int pid = -1;
    uint64_t id = 0;
    ~OtherWindow() { dtest::kill_child(pid); }
};

void start_other(XSession& x, const std::filesystem::path& dir, OtherWindow& other) {
    auto pid = x.spawn({"xmessage", "-title", "other-window", "-geometry", "+1200+600", "other"},
                       {}, dir / "xmessage.log");
    ASSERT_TRUE(pid) << pid.error().message();
    other.pid = *pid;
    auto id = x.wait_window("other-window", kPeerWaitMs);
    ASSERT_TRUE(id) << "xmessage did not show";
    other.id = *id;
    ASSERT_EQ(x.run({"wmctrl", "-i", "-a", hex(other.id)}), 0);
    ASSERT_TRUE(dtest::wait_until([&] { return active_is(x, other.id); }, kPeerWaitMs))
        << "the other window did not take the focus";
}

// Runs named steps in frames: each step runs every frame until it returns true (up to
// 20 s), then the next; the window closes after the last step or at the first that
// never finished.
using Step = std::function<bool(Shell&, const Frame&)>;

struct ScriptResult {
    std::string failed;  // the step that never finished
    int exits = 0;       // on_exit calls
    bool context_at_exit = false;
    uint64_t window_at_exit = 0;
    std::function<void()> exit_hook;
};

class Script : public App {
  public:
    Script(std::vector<std::pair<std::string, Step>> steps, ScriptResult& result)
        : steps_(std::move(steps)), result_(result) {}

    void frame(Shell& shell, const Frame& f) override {
        shell.request_redraw_after(20);
        if (next_ >= steps_.size()) {
            shell.request_close();
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (!started_) {
            since_ = now;
            started_ = true;
        }
        if (steps_[next_].second(shell, f)) {
            ++next_;
            since_ = now;
        } else if (now - since_ > std::chrono::milliseconds(kPeerWaitMs)) {
            result_.failed = steps_[next_].first;
            next_ = steps_.size();
        }
        if (next_ >= steps_.size())
            shell.request_close();
    }

    void on_exit(Shell& shell) override {
        ++result_.exits;
        result_.context_at_exit = ImGui::GetCurrentContext() != nullptr;
        result_.window_at_exit = shell.native_id();
        if (result_.exit_hook)
            result_.exit_hook();
    }

  private:
    std::vector<std::pair<std::string, Step>> steps_;
    ScriptResult& result_;
    size_t next_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point since_;
};

// A step that waits `n` frames (the window manager's reaction to a map comes with it).
Step frames(int n) {
    auto left = std::make_shared<int>(n);
    return [left](Shell&, const Frame&) { return --*left <= 0; };
}

ScriptResult run_script(Shell& shell, std::vector<std::pair<std::string, Step>> steps,
                        std::function<void()> exit_hook = {}) {
    ScriptResult result;
    result.exit_hook = std::move(exit_hook);
    shell.run([&](Shell&) { return std::make_unique<Script>(std::move(steps), result); });
    return result;
}

}  // namespace

class ShellPlaceXvfb : public dtest::XvfbTest {
  protected:
    ShellPlaceXvfb() : XvfbTest("dgui-place") {}
};

// place maps the window without the focus (also when mapped again after a park), raise
// stacks it on top and leaves the focus, focus and show_at take it; the id is the X
// window's and the process lists it; on_exit runs once with the window still there.
TEST_F(ShellPlaceXvfb, PlaceKeepsTheFocusElsewhereWhileRaiseFocusAndShowAtAct) {
    OtherWindow other;
    ASSERT_NO_FATAL_FAILURE(start_other(x(), dir(), other));

    auto shell =
        dtest::open_shell({.title = "放置测试", .inner_size = {320, 200}, .visible = false});
    ASSERT_TRUE(shell);
    Shell& sh = *shell;
    const uint64_t ours = sh.native_id();
    ASSERT_NE(ours, 0u);
    auto own = own_windows();
    EXPECT_NE(std::find(own.begin(), own.end(), ours), own.end());

    auto mapped = [&](bool want) {
        return [&, want](Shell&, const Frame&) { return x().is_mapped(ours) == want; };
    };
    bool exit_mapped = false;
    std::vector<std::pair<std::string, Step>> steps = {
        {"place",
         [&](Shell& s, const Frame&) {
             s.place(IRect{300, 200, 320, 200});
             return true;
         }},
        {"placed window mapped", mapped(true)},
        {"the title names our id",
         [&](Shell&, const Frame&) {
             auto ws = x().find_windows("放置测试", true);
             return ws.size() == 1 && ws[0] == ours;
         }},
        {"settle", frames(10)},
        {"focus stays after place",
         [&](Shell& s, const Frame&) {
             EXPECT_TRUE(active_is(x(), other.id)) << "place took the focus";
             EXPECT_FALSE(s.focused());
             return true;
         }},
        {"raise",
         [&](Shell& s, const Frame&) {
             s.raise();
             return true;
         }},
        {"raised on top",
         [&](Shell&, const Frame&) {
             auto st = ids_in(xprop(x(), {"-root", "_NET_CLIENT_LIST_STACKING"}));
             return !st.empty() && st.back() == ours;
         }},
        {"focus stays after raise",
         [&](Shell&, const Frame&) {
             EXPECT_TRUE(active_is(x(), other.id)) << "raise took the focus";
             return true;
         }},
        {"focus",
         [&](Shell& s, const Frame&) {
             s.focus();
             return true;
         }},
        {"focused", [&](Shell&, const Frame&) { return active_is(x(), ours); }},
        {"park",
         [&](Shell& s, const Frame&) {
             s.park();
             return true;
         }},
        {"parked", mapped(false)},
        {"the other window active again",
         [&](Shell&, const Frame&) {
             if (!active_is(x(), other.id))
                 x().run({"wmctrl", "-i", "-a", hex(other.id)});
             return active_is(x(), other.id);
         }},
        {"place again",
         [&](Shell& s, const Frame&) {
             s.place(IRect{320, 220, 320, 200});
             return true;
         }},
        {"placed again", mapped(true)},
        {"placed again at 320,220",
         [&](Shell&, const Frame&) {
             auto g = x().geometry(ours);
             return g && g->x == 320 && g->y == 220;
         }},
        {"settle again", frames(10)},
        {"focus stays after the second place",
         [&](Shell&, const Frame&) {
             EXPECT_TRUE(active_is(x(), other.id)) << "place after park took the focus";
             return true;
         }},
        {"show_at",
         [&](Shell& s, const Frame&) {
             s.show_at(IRect{340, 240, 320, 200});
             return true;
         }},
        {"show_at focused", [&](Shell&, const Frame&) { return active_is(x(), ours); }},
    };
    ScriptResult r = run_script(sh, std::move(steps), [&] { exit_mapped = x().is_mapped(ours); });
    EXPECT_EQ(r.failed, "");
    EXPECT_EQ(r.exits, 1);
    EXPECT_TRUE(r.context_at_exit);
    EXPECT_EQ(r.window_at_exit, ours);
    EXPECT_TRUE(exit_mapped) << "on_exit ran after the window went away";
    shell.reset();
    own = own_windows();
    EXPECT_EQ(std::find(own.begin(), own.end(), ours), own.end());
}

// A window made hidden and placed at another size draws its first showing at that size:
// the frame after it waits, without drawing, until the far corner shows the fill.
TEST_F(ShellPlaceXvfb, AHiddenWindowsFirstShowingIsDrawnWholeAtItsPlacedSize) {
    auto shell = dtest::open_shell({.title = "首帧测试", .inner_size = {40, 30}, .visible = false});
    ASSERT_TRUE(shell);
    // As a program that lays its frame out at the size it has just placed: the frame's
    // own size is still the one the window had.
    auto fill = [](const Frame& f, float w, float h) {
        const ImVec2 size(w / f.scale, h / f.scale);
        ImGui::GetMainViewport()->Size = size;
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        dl->PushClipRect(ImVec2(0, 0), size);
        dl->AddRectFilled(ImVec2(0, 0), size, kTeal.to_u32());
        dl->PopClipRect();
    };
    std::vector<std::pair<std::string, Step>> steps = {
        {"settle hidden", frames(3)},
        {"place and draw",
         [&](Shell& s, const Frame& f) {
             s.place(IRect{300, 240, 360, 260});
             fill(f, 360, 260);
             return true;
         }},
        {"the first showing is whole",
         [&](Shell& s, const Frame&) {
             auto r = s.window_rect();
             EXPECT_TRUE(r);
             if (!r)
                 return true;
             EXPECT_EQ(r->w, 360);
             const IRect corner{r->x + r->w - 5, r->y + r->h - 5, 1, 1};
             EXPECT_TRUE(dtest::wait_until(
                 [&] {
                     auto img = x().capture(corner);
                     return img && img->at(0, 0) == kTeal;
                 },
                 kPeerWaitMs))
                 << "the far corner of the first frame shown was not drawn";
             return true;
         }},
    };
    EXPECT_EQ(run_script(*shell, std::move(steps)).failed, "");
}

// What the window manager does with a window, as another client sees it: the geometry of
// the window's frame (the root's child that holds it) at each change, and where the frame
// was when it mapped.
class FrameWatch {
  public:
    explicit FrameWatch(const XSession& x) : d_(XOpenDisplay(x.display().c_str())) {
        if (d_) {
            XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
            XSync(d_, False);
        }
    }
    ~FrameWatch() {
        if (d_)
            XCloseDisplay(d_);
    }
    bool open() const { return d_ != nullptr; }
    // Reads what came; `client` is the watched window.
    void read(uint64_t client) {
        while (d_ && XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == ReparentNotify && ev.xreparent.window == Window(client)) {
                frame_ = ev.xreparent.parent;
            } else if (ev.type == ConfigureNotify && frame_ && ev.xconfigure.window == frame_) {
                const auto& c = ev.xconfigure;
                at_ = IRect{c.x, c.y, c.width, c.height};
                if (mapped_at_)
                    changes_.push_back(*at_);
            } else if (ev.type == MapNotify && frame_ && ev.xmap.window == frame_ && at_) {
                mapped_at_ = at_;
            }
        }
    }
    std::optional<IRect> mapped_at() const { return mapped_at_; }
    std::optional<IRect> at() const { return at_; }
    // The frame's geometries since it mapped.
    const std::vector<IRect>& changes() const { return changes_; }

  private:
    Display* d_ = nullptr;
    Window frame_ = 0;
    std::optional<IRect> at_, mapped_at_;
    std::vector<IRect> changes_;
};

// A borderless window of fixed size maps where it was placed, not where the window manager
// would put it (openbox centres it, and the window jumped), and each later placement
// gives it its new place and size at once: no geometry between two placements is seen.
TEST_F(ShellPlaceXvfb, AWindowMapsAtItsPlaceAndTakesEachPlacementAtOnce) {
    FrameWatch watch(x());
    ASSERT_TRUE(watch.open());
    auto shell = dtest::open_shell({.title = "原位测试",
                                    .inner_size = {120, 30},
                                    .position = IPoint{-32000, -32000},
                                    .resizable = false,
                                    .decorated = false,
                                    .visible = false});
    ASSERT_TRUE(shell);
    const std::vector<IRect> steps = {
        {900, 8, 120, 30}, {880, 8, 160, 60}, {860, 8, 200, 90}, {850, 8, 220, 120}};
    size_t next = 1;
    auto client = [&](Shell& s) { return s.native_id(); };
    std::vector<std::pair<std::string, Step>> script = {
        {"settle hidden", frames(3)},
        {"place",
         [&](Shell& s, const Frame&) {
             s.place(steps[0]);
             return true;
         }},
        {"mapped",
         [&](Shell& s, const Frame&) {
             watch.read(client(s));
             return watch.mapped_at().has_value() && watch.at() == steps[0];
         }},
        {"placed step by step",
         [&](Shell& s, const Frame&) {
             watch.read(client(s));
             if (watch.at() != steps[next - 1])
                 return false;
             if (next == steps.size())
                 return true;
             s.place(steps[next++]);
             return false;
         }},
    };
    EXPECT_EQ(run_script(*shell, std::move(script)).failed, "");
    ASSERT_TRUE(watch.mapped_at());
    EXPECT_EQ(*watch.mapped_at(), steps[0])
        << "the frame mapped at " << watch.mapped_at()->x << "," << watch.mapped_at()->y;
}

// A floating window off the taskbar keeps ABOVE next to SKIP_TASKBAR and SKIP_PAGER, also
// after a park and a place (the window manager forgets a withdrawn window's states).
TEST_F(ShellPlaceXvfb, AboveSurvivesSkipTaskbarAcrossParkAndPlace) {
    auto shell = dtest::open_shell({.title = "置顶测试",
                                    .inner_size = {300, 120},
                                    .position = IPoint{200, 150},
                                    .decorated = false,
                                    .taskbar = false,
                                    .always_on_top = true});
    ASSERT_TRUE(shell);
    Shell& sh = *shell;
    const uint64_t ours = sh.native_id();

    std::string last_state;
    auto states_held = [&](Shell&, const Frame&) {
        last_state = wm_state(x(), ours);
        return last_state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               last_state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
               last_state.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
    };
    std::vector<std::pair<std::string, Step>> steps = {
        {"mapped", [&](Shell&, const Frame&) { return x().is_mapped(ours); }},
        {"states at start", states_held},
        {"park",
         [&](Shell& s, const Frame&) {
             s.park();
             return true;
         }},
        {"parked", [&](Shell&, const Frame&) { return !x().is_mapped(ours); }},
        {"place",
         [&](Shell& s, const Frame&) {
             s.place(IRect{400, 300, 300, 120});
             return true;
         }},
        {"mapped again", [&](Shell&, const Frame&) { return x().is_mapped(ours); }},
        {"states after place", states_held},
    };
    EXPECT_EQ(run_script(sh, std::move(steps)).failed, "") << "last _NET_WM_STATE: " << last_state;
    shell.reset();
}

namespace {

struct ScaleCase {
    const char* name;
    const char* resources;  // RESOURCE_MANAGER; empty: none
    float min_scale;
    float program_scale;  // set_points_per_pixel on the first frame; 0: none
    float monitor_scale;  // what monitor_of_window reports
    float frame_scale;    // the scale of the frames after the first
};

const ScaleCase kScaleCases[] = {
    {"96 dpi", "", 0, 0, 1.0f, 1.0f},
    {"144 dpi", "Xft.dpi:\t144\n", 0, 0, 1.5f, 1.5f},
    {"144 dpi under a floor", "Xft.dpi:\t144\n", 2.0f, 0, 1.5f, 2.0f},
    {"144 dpi, program-set 1", "Xft.dpi:\t144\n", 0, 1.0f, 1.5f, 1.0f},
    {"program-set below the floor", "", 1.25f, 1.0f, 1.0f, 1.25f},
};

}  // namespace

// The monitor query on a 1920x1080 screen with a tint2 dock (work area above its strut),
// at 96 and 144 dpi; the program-set scale and the floor decide the frames' scale and the
// fonts are baked at it.
TEST_F(ShellPlaceXvfb, MonitorOfWindowAndTheScaleFromDpiProgramAndFloor) {
    const auto rc = dir() / "tint2rc";
    std::ofstream(rc) << "panel_items = T\npanel_size = 100% 40\npanel_margin = 0 0\n"
                         "panel_padding = 0 0 0\npanel_position = bottom center horizontal\n"
                         "panel_layer = top\npanel_dock = 0\nwm_menu = 0\n"
                         "strut_policy = follow_size\nautohide = 0\n";
    auto tint2 = x().spawn({"tint2", "-c", rc.string()}, {}, dir() / "tint2.log");
    ASSERT_TRUE(tint2) << tint2.error().message();
    struct Stop {
        int pid;
        ~Stop() { dtest::kill_child(pid); }
    } stop{*tint2};
    ASSERT_TRUE(dtest::wait_until(
        [&] {
            return xprop(x(), {"-root", "_NET_WORKAREA"}).find("0, 0, 1920, 1040") !=
                   std::string::npos;
        },
        kPeerWaitMs))
        << "tint2's strut did not reach the work area";

    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        if (*c.resources) {
            ASSERT_EQ(x().run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                               "RESOURCE_MANAGER", c.resources}),
                      0);
        } else {
            x().run({"xprop", "-root", "-remove", "RESOURCE_MANAGER"});
        }
        auto shell = dtest::open_shell({.title = "比例测试",
                                        .inner_size = {200, 100},
                                        .position = IPoint{1500, 300},
                                        .min_scale = c.min_scale});
        ASSERT_TRUE(shell);
        Shell& sh = *shell;
        auto m = sh.monitor_of_window();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->full, (IRect{0, 0, 1920, 1080}));
        EXPECT_EQ(m->work, (IRect{0, 0, 1920, 1040}));
        EXPECT_FLOAT_EQ(m->scale, c.monitor_scale);

        std::vector<std::pair<std::string, Step>> steps = {
            {"mapped", [&](Shell&, const Frame&) { return sh.visible(); }},
            {"set the scale",
             [&](Shell& s, const Frame&) {
                 if (c.program_scale > 0)
                     s.set_points_per_pixel(c.program_scale);
                 return true;
             }},
            {"frame at the scale",
             [&](Shell& s, const Frame& f) {
                 EXPECT_FLOAT_EQ(f.scale, c.frame_scale);
                 EXPECT_FLOAT_EQ(s.scale(), c.frame_scale);
                 auto r = s.window_rect();
                 EXPECT_TRUE(r);
                 if (r) {
                     EXPECT_NEAR(f.size.x * f.scale, float(r->w), 1.0f);
                 }
                 return true;
             }},
            // The atlas is baked again off the frame loop and swapped in later.
            {"fonts baked at the scale",
             [&](Shell& s, const Frame& f) {
                 EXPECT_FLOAT_EQ(f.scale, c.frame_scale);
                 return std::fabs(s.fonts().scale() - c.frame_scale) < 1e-3f;
             }},
        };
        EXPECT_EQ(run_script(sh, std::move(steps)).failed, "");
        shell.reset();
    }
}

// Every shape is its own X cursor; ImGui's diagonal, move and hand requests show ours,
// not the arrow.
TEST_F(ShellPlaceXvfb, PointerShapesFollowTheProgramAndImGui) {
    auto shell = dtest::open_shell(
        {.title = "指针测试", .inner_size = {400, 300}, .position = IPoint{100, 100}});
    ASSERT_TRUE(shell);
    Shell& sh = *shell;

    const PointerShape shapes[] = {
        PointerShape::arrow,     PointerShape::text,        PointerShape::hand,
        PointerShape::grab,      PointerShape::move,        PointerShape::resize_ew,
        PointerShape::resize_ns, PointerShape::resize_nwse, PointerShape::resize_nesw};
    const std::pair<ImGuiMouseCursor, PointerShape> imgui_cases[] = {
        {ImGuiMouseCursor_ResizeNWSE, PointerShape::resize_nwse},
        {ImGuiMouseCursor_ResizeNESW, PointerShape::resize_nesw},
        {ImGuiMouseCursor_ResizeAll, PointerShape::move},
        {ImGuiMouseCursor_Hand, PointerShape::hand},
        {ImGuiMouseCursor_ResizeEW, PointerShape::resize_ew},
        {ImGuiMouseCursor_TextInput, PointerShape::text},
    };
    std::vector<uint64_t> digests(std::size(shapes), 0);

    // Sets the shape each frame; done once the server shows the same image three frames
    // running after the first request.
    XSession& xs = x();
    auto hold = [&xs](std::function<void(Shell&)> ask, uint64_t* seen) {
        auto state = std::make_shared<std::pair<int, uint64_t>>(0, 0);
        return [&xs, ask, seen, state](Shell& s, const Frame&) {
            ask(s);
            auto d = xs.cursor_digest();
            if (!d)
                return false;
            if (state->first > 0 && *d == state->second) {
                if (++state->first >= 4) {
                    *seen = *d;
                    return true;
                }
            } else {
                state->first = 1;
                state->second = *d;
            }
            return false;
        };
    };
    std::vector<std::pair<std::string, Step>> steps = {
        {"mapped", [&](Shell& s, const Frame&) { return s.visible() && s.window_rect(); }},
        {"pointer inside",
         [&](Shell&, const Frame&) {
             return x().run({"xdotool", "mousemove", "300", "250"}) == 0;
         }},
    };
    for (size_t i = 0; i < std::size(shapes); ++i) {
        steps.push_back(
            {"shape " + std::to_string(i),
             hold([shape = shapes[i]](Shell& s) { s.set_cursor(shape); }, &digests[i])});
    }
    std::vector<uint64_t> imgui_digests(std::size(imgui_cases), 0);
    for (size_t i = 0; i < std::size(imgui_cases); ++i) {
        steps.push_back({"imgui " + std::to_string(i),
                         hold([c = imgui_cases[i].first](Shell&) { ImGui::SetMouseCursor(c); },
                              &imgui_digests[i])});
    }
    EXPECT_EQ(run_script(sh, std::move(steps)).failed, "");
    EXPECT_EQ(std::set<uint64_t>(digests.begin(), digests.end()).size(), std::size(shapes))
        << "two shapes show the same image";
    for (size_t i = 0; i < std::size(imgui_cases); ++i) {
        SCOPED_TRACE("ImGui cursor " + std::to_string(imgui_cases[i].first));
        EXPECT_EQ(imgui_digests[i], digests[size_t(imgui_cases[i].second)]);
    }
    shell.reset();
}

// The companion window draws with the shell's fonts and GL objects, lets clicks through to
// the window below, is off the taskbar and pager and never takes the focus.
TEST_F(ShellPlaceXvfb, CompanionDrawsLetsClicksThroughAndNeverTakesTheFocus) {
    auto shell = dtest::open_shell(
        {.title = "主窗口测试", .inner_size = {400, 300}, .position = IPoint{100, 100}});
    ASSERT_TRUE(shell);
    Shell& sh = *shell;
    const uint64_t main_id = sh.native_id();

    OtherWindow other;
    std::unique_ptr<Companion> ghost;
    uint64_t ghost_id = 0;
    uint64_t drawn = 0;
    IRect main_rect;
    std::optional<Vec2> press;
    const IPoint click{250, 200};

    std::vector<std::pair<std::string, Step>> steps = {
        {"main mapped",
         [&](Shell& s, const Frame&) {
             auto r = s.window_rect();
             if (!x().is_mapped(main_id) || !r)
                 return false;
             main_rect = *r;
             return true;
         }},
        {"another window takes the focus",
         [&](Shell&, const Frame&) {
             start_other(x(), dir(), other);
             return true;
         }},
        {"companion shown",
         [&](Shell& s, const Frame&) {
             auto c = s.create_companion("拖影测试", [&](const CompanionFrame& f) {
                 ++drawn;
                 ImGui::GetBackgroundDrawList()->AddRectFilled(
                     ImVec2(0, 0), ImVec2(f.size.x, f.size.y), kTeal.to_u32());
             });
             EXPECT_TRUE(c) << c.error().message();
             if (!c)
                 return true;
             ghost = std::move(*c);
             ghost_id = ghost->native_id();
             ghost->show(IRect{150, 150, 200, 100});
             return true;
         }},
        {"companion mapped and painted",
         [&](Shell&, const Frame&) {
             if (!ghost || !x().is_mapped(ghost_id))
                 return false;
             auto img = x().capture(IRect{click.x, click.y, 1, 1});
             return img && img->at(0, 0) == kTeal;
         }},
        {"off the taskbar, not focused, listed",
         [&](Shell&, const Frame&) {
             std::string st = wm_state(x(), ghost_id);
             EXPECT_NE(st.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << st;
             EXPECT_NE(st.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << st;
             EXPECT_NE(st.find("_NET_WM_STATE_ABOVE"), std::string::npos) << st;
             EXPECT_TRUE(active_is(x(), other.id)) << "showing the companion moved the focus";
             auto own = own_windows();
             EXPECT_NE(std::find(own.begin(), own.end(), ghost_id), own.end());
             EXPECT_GT(drawn, 0u);
             return true;
         }},
        {"click on the companion",
         [&](Shell&, const Frame&) {
             return x().run({"xdotool", "mousemove", std::to_string(click.x),
                             std::to_string(click.y), "click", "1"}) == 0;
         }},
        {"the main window got the click",
         [&](Shell&, const Frame& f) {
             for (const auto& e : f.input.events) {
                 if (auto* b = std::get_if<MouseButtonEvent>(&e); b && b->pressed)
                     press = b->pos;
             }
             return press.has_value();
         }},
        {"settle", frames(5)},
        {"the companion never took the focus",
         [&](Shell&, const Frame&) {
             auto a = active_window(x());
             EXPECT_NE(a, ghost_id);
             EXPECT_EQ(a, main_id) << "the click did not reach the window below";
             return true;
         }},
        {"hide",
         [&](Shell&, const Frame&) {
             ghost->hide();
             return true;
         }},
        {"hidden", [&](Shell&, const Frame&) { return !x().is_mapped(ghost_id); }},
    };
    EXPECT_EQ(run_script(sh, std::move(steps)).failed, "");
    ASSERT_TRUE(press);
    EXPECT_NEAR(press->x, float(click.x - main_rect.x), 1.0f);
    EXPECT_NEAR(press->y, float(click.y - main_rect.y), 1.0f);
    ghost.reset();
    auto own = own_windows();
    EXPECT_EQ(std::find(own.begin(), own.end(), ghost_id), own.end());
    shell.reset();
}

// The window's rectangle, focus and the work area are kept between frames: changes made by
// other programs (a move through the window manager, the focus taken and given back, a new
// work area) still reach the queries.
TEST_F(ShellPlaceXvfb, KeptDesktopFactsFollowOtherProgramsChanges) {
    OtherWindow other;
    ASSERT_NO_FATAL_FAILURE(start_other(x(), dir(), other));

    auto shell =
        dtest::open_shell({.title = "事实测试", .inner_size = {300, 180}, .visible = false});
    ASSERT_TRUE(shell);
    const uint64_t ours = shell->native_id();

    auto at = [](int want_x, int want_y) {
        return [want_x, want_y](Shell& s, const Frame&) {
            auto r = s.window_rect();
            return r && r->x == want_x && r->y == want_y && r->w == 300 && r->h == 180;
        };
    };
    auto run_ok = [&](std::vector<std::string> args) {
        return [&, args](Shell&, const Frame&) { return x().run(args) == 0; };
    };
    int work_h = 0;
    auto work_height = [&work_h](int less) {
        return [&work_h, less](Shell& s, const Frame&) {
            auto w = s.work_area_near({10, 10});
            return w && w->h == work_h - less;
        };
    };
    std::vector<std::pair<std::string, Step>> steps = {
        {"place",
         [&](Shell& s, const Frame&) {
             s.place(IRect{200, 150, 300, 180});
             return true;
         }},
        {"placed", at(200, 150)},
        {"queried again unchanged", at(200, 150)},
        {"moved by another program",
         run_ok({"xdotool", "windowmove", "--sync", hex(ours), "640", "420"})},
        {"the move is seen", at(640, 420)},
        {"focused by another program", run_ok({"wmctrl", "-i", "-a", hex(ours)})},
        {"the focus is seen", [&](Shell& s, const Frame&) { return s.focused(); }},
        {"the other window takes it", run_ok({"wmctrl", "-i", "-a", hex(other.id)})},
        {"the loss is seen", [&](Shell& s, const Frame&) { return !s.focused(); }},
        {"work area before",
         [&](Shell& s, const Frame&) {
             auto w = s.work_area_near({10, 10});
             work_h = w ? w->h : 0;
             return work_h > 100;
         }},
        {"work area set by another program",
         [&](Shell& s, const Frame&) {
             const IRect p = s.primary_screen();
             return x().run(
                        {"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                         "0,0," + std::to_string(p.w) + "," + std::to_string(work_h - 40)}) == 0;
         }},
        {"the work area is seen", work_height(40)},
        {"resized by another program",
         run_ok({"xdotool", "windowsize", "--sync", hex(ours), "360", "240"})},
        {"the size is seen",
         [&](Shell& s, const Frame& f) {
             auto r = s.window_rect();
             return r && r->w == 360 && r->h == 240 && std::fabs(f.size.x * f.scale - 360) < 0.5f;
         }},
    };
    auto result = run_script(*shell, std::move(steps));
    EXPECT_EQ(result.failed, "");
}
