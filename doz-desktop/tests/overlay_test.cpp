#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ddesk/blur.hpp"
#include "ddesk/color.hpp"
#include "ddesk/overlay_window.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

// Last: Xlib's macros (Status, Bool) would rename the project's types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace dgui;
using dtest::ColorWindow;
using dtest::Compositor;
using dtest::Image;
using dtest::kWaitMs;
using dtest::wait_until;
using dtest::XSession;

namespace {

// A premultiplied BGRA buffer with pixels set as premultiplied colours.
struct Buffer {
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;

    Buffer(int width, int height) : w(width), h(height), bgra(size_t(width) * height * 4) {}
    void set(int x, int y, Color premultiplied) {
        uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
        p[0] = premultiplied.b;
        p[1] = premultiplied.g;
        p[2] = premultiplied.r;
        p[3] = premultiplied.a;
    }
    Color at(int x, int y) const {
        const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
        return {p[2], p[1], p[0], p[3]};
    }
    void fill(Color premultiplied) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                set(x, y, premultiplied);
    }
};

// Straight colour `c` at alpha `a`, premultiplied the way the buffer wants it.
Color premul(Color c, int a) {
    auto m = [a](int v) { return uint8_t((v * a + 127) / 255); };
    return {m(c.r), m(c.g), m(c.b), uint8_t(a)};
}

// What a compositor shows for premultiplied `src` over the opaque `below`.
Color over(Color src, Color below) {
    auto o = [&](int s, int d) {
        return uint8_t(std::min(255, s + (d * (255 - src.a) + 127) / 255));
    };
    return Color::rgb(o(src.r, below.r), o(src.g, below.g), o(src.b, below.b));
}

bool near(Color a, Color b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string str(Color c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The overlay's events, in order; the callback runs on the overlay's thread.
class Recorder {
  public:
    std::function<void(const OverlayEvent&)> callback() {
        return [this](const OverlayEvent& e) {
            std::lock_guard l(mu_);
            events_.push_back(e);
        };
    }
    std::vector<OverlayEvent> events() const {
        std::lock_guard l(mu_);
        return events_;
    }
    size_t count(OverlayEventKind kind) const {
        std::lock_guard l(mu_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.kind == kind;
        return n;
    }
    bool wait_count(OverlayEventKind kind, size_t n) const {
        return wait_until([&] { return count(kind) >= n; }, kWaitMs);
    }

  private:
    mutable std::mutex mu_;
    std::vector<OverlayEvent> events_;
};

// Each test starts its session with or without a compositor.
class OverlayXvfb : public dtest::XvfbTest {
  protected:
    OverlayXvfb() : XvfbTest("dgui-overlay", std::nullopt) {}

    std::unique_ptr<OverlayWindow> overlay(IRect rect, Recorder* events, uint8_t threshold = 0) {
        OverlayOptions o;
        o.rect = rect;
        o.title = "覆盖测试";
        o.shape_alpha_threshold = threshold;
        if (events)
            o.on_event = events->callback();
        auto w = OverlayWindow::create(std::move(o));
        EXPECT_TRUE(w) << w.error().message();
        return w ? std::move(*w) : nullptr;
    }

    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(x().run(argv), 0);
    }
    void click_at(int px, int py, int button = 1) {
        xdotool(
            {"mousemove", std::to_string(px), std::to_string(py), "click", std::to_string(button)});
    }
    std::string query(const std::vector<std::string>& argv) {
        std::string out;
        EXPECT_EQ(x().run(argv, &out), 0);
        return out;
    }

    // Waits until the screen over `r` shows `expected(x, y)` within `tolerance` everywhere;
    // fails with the first pixel that does not, and returns whether it came.
    bool expect_screen(IRect r, const std::function<Color(int, int)>& expected, int tolerance) {
        std::string first_bad;
        bool ok = wait_until(
            [&] {
                auto img = x().capture(r);
                if (!img)
                    return false;
                first_bad.clear();
                int bad = 0;
                for (int yy = 0; yy < r.h; ++yy) {
                    for (int xx = 0; xx < r.w; ++xx) {
                        Color want = expected(xx, yy), got = img->at(xx, yy);
                        if (!near(got, want, tolerance) && bad++ == 0) {
                            first_bad = "at " + std::to_string(xx) + "," + std::to_string(yy) +
                                        " got " + str(got) + " want " + str(want);
                        }
                    }
                }
                if (bad)
                    first_bad += " (" + std::to_string(bad) + " pixels differ)";
                return bad == 0;
            },
            kWaitMs);
        EXPECT_TRUE(ok) << first_bad;
        return ok;
    }
};

}  // namespace

// Opaque, translucent and transparent pixels over a window of a known colour, then a new
// place and a smaller buffer, queued from another thread.
TEST_F(OverlayXvfb, ComposedPixelsAreTheBufferOverTheWindowBelow) {
    start(Compositor::run);
    const Color below_color = Color::rgb(32, 64, 96);
    const IRect rect{300, 200, 84, 80};
    auto below = ColorWindow::open(x(), IRect{280, 180, 124, 120}, below_color);
    ASSERT_TRUE(below) << below.error().message();

    Buffer buf(84, 80);
    for (int y = 0; y < buf.h; ++y) {
        for (int xx = 0; xx < buf.w; ++xx) {
            if (xx < 20)
                buf.set(xx, y, Color::rgba(uint8_t(xx * 12), uint8_t(y * 3), 200, 255));
            else if (xx < 40)
                buf.set(xx, y, premul(Color::rgb(250, 120, 10), 40 + y * 2));
            else if (xx < 50)
                buf.set(xx, y, Color::rgba(0, 0, 0, 0));
            else
                buf.set(xx, y, premul(Color::rgb(255, 255, 255), (xx - 50) * 7));
        }
    }
    auto w = overlay(rect, nullptr);
    ASSERT_TRUE(w);
    w->paint(buf.bgra, buf.w, buf.h);
    w->show();
    ASSERT_TRUE(w->sync());
    // Opaque and transparent pixels exact; blended ones within the compositor's rounding.
    expect_screen(
        rect, [&](int xx, int y) { return over(buf.at(xx, y), below_color); }, 1);
    auto exact = x().capture(rect);
    ASSERT_TRUE(exact);
    for (int y = 0; y < buf.h; y += 7) {
        EXPECT_EQ(exact->at(5, y), Color::rgb(60, uint8_t(y * 3), 200));
        EXPECT_EQ(exact->at(45, y), below_color);
    }

    // A 60 x 50 buffer at a new place, all queued from another thread.
    Buffer small(60, 50);
    small.fill(Color::rgba(10, 200, 30, 255));
    const IRect moved{700, 500, 84, 80};
    std::thread painter([&] {
        w->place(moved);
        w->paint(small.bgra, small.w, small.h);
        w->raise();
        EXPECT_TRUE(w->sync());
    });
    painter.join();
    expect_screen(
        IRect{moved.x, moved.y, 60, 50}, [](int, int) { return Color::rgb(10, 200, 30); }, 0);
    // The old place shows the window below again; the window shrank to the buffer's size.
    expect_screen(
        rect, [&](int, int) { return below_color; }, 0);
    auto g = x().geometry(w->native_id());
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (IRect{moved.x, moved.y, 60, 50}));
}

// The shape follows the alpha threshold while no compositor runs, goes when one starts and
// comes back when it stops.
TEST_F(OverlayXvfb, WithoutCompositorClicksOutsideTheShapeReachTheWindowBelow) {
    start(Compositor::none);
    const Color red = Color::rgb(200, 40, 40);
    auto below = ColorWindow::open(x(), IRect{400, 300, 200, 200}, red);
    ASSERT_TRUE(below) << below.error().message();
    const IRect rect{450, 350, 84, 80};
    // Left half: alpha 100 (rows 0-9, below the threshold), 200 (rows 10-19), opaque below;
    // right half transparent.
    Buffer buf(84, 80);
    for (int y = 0; y < buf.h; ++y) {
        for (int xx = 0; xx < 42; ++xx) {
            int a = y < 10 ? 100 : y < 20 ? 200 : 255;
            buf.set(xx, y, premul(Color::rgb(0, 160, 0), a));
        }
    }
    Recorder events;
    auto w = overlay(rect, &events, 127);
    ASSERT_TRUE(w);
    w->paint(buf.bgra, buf.w, buf.h);
    w->show();
    ASSERT_TRUE(w->sync());
    // Each state is waited for once: the first that does not come ends the test, so that
    // it fails within one wait's bound. Without a compositor the window's bytes are shown
    // as they are, the window below where they are below the threshold.
    if (!expect_screen(
            rect,
            [&](int xx, int y) {
                Color c = buf.at(xx, y);
                return c.a > 127 ? Color::rgb(c.r, c.g, c.b) : red;
            },
            0))
        return;

    auto releases = [&] { return events.count(OverlayEventKind::button_release); };
    // What a failed wait leaves to go on: where the pointer is, over which window, and
    // whether a compositor owns the screen.
    auto seen = [&] {
        return " (" + query({"xdotool", "getmouselocation"}) +
               "a compositor: " + (x().has_compositor() ? "yes" : "no") + ")";
    };
    click_at(rect.x + 60, rect.y + 40);  // transparent
    ASSERT_TRUE(wait_until([&] { return (*below)->presses() >= 1; }, kWaitMs))
        << "a click on the transparent half never reached the window below" << seen();
    click_at(rect.x + 20, rect.y + 5);  // alpha 100
    ASSERT_TRUE(wait_until([&] { return (*below)->presses() >= 2; }, kWaitMs))
        << "a click below the threshold never reached the window below" << seen();
    click_at(rect.x + 20, rect.y + 15);  // alpha 200
    ASSERT_TRUE(events.wait_count(OverlayEventKind::button_release, 1));
    click_at(rect.x + 20, rect.y + 40);  // opaque
    ASSERT_TRUE(events.wait_count(OverlayEventKind::button_release, 2));
    EXPECT_EQ((*below)->presses(), 2);
    auto ev = events.events();
    EXPECT_EQ(ev.back().position, (IPoint{20, 40}));

    // A compositor starts: the whole rectangle takes clicks.
    ASSERT_TRUE(x().start_compositor());
    size_t before = releases();
    ASSERT_TRUE(wait_until(
        [&] {
            click_at(rect.x + 60, rect.y + 40);
            return wait_until([&] { return releases() > before; }, 1000);
        },
        kWaitMs))
        << "with a compositor the transparent half never took a click" << seen();
    // It stops: the transparent half lets clicks through again.
    ASSERT_TRUE(x().stop_compositor());
    int presses = (*below)->presses();
    ASSERT_TRUE(wait_until(
        [&] {
            click_at(rect.x + 60, rect.y + 40);
            return wait_until([&] { return (*below)->presses() > presses; }, 1000);
        },
        kWaitMs))
        << "after the compositor stopped the transparent half never let a click through" << seen();
}

// Entering, buttons released over the window, leaving; a press dragged out and released
// outside is no release; clicks never move the focus.
TEST_F(OverlayXvfb, PointerEnterLeaveAndReleasesReachTheOwner) {
    start(Compositor::run);
    auto pid = x().spawn({"xmessage", "-name", "focused", "-title", "focused", "focus stays"}, {},
                         dir() / "xmessage.log");
    ASSERT_TRUE(pid);
    auto focused = x().wait_window("focused", kWaitMs);
    ASSERT_TRUE(focused);
    ASSERT_TRUE(wait_until(
        [&] {
            return query({"xdotool", "getactivewindow"}) == std::to_string(*focused) + "\n";
        },
        kWaitMs));
    const std::string focus_before = query({"xdotool", "getwindowfocus"});

    const IRect rect{900, 600, 84, 80};
    Buffer buf(84, 80);
    buf.fill(Color::rgba(120, 30, 200, 255));
    Recorder events;
    auto w = overlay(rect, &events);
    ASSERT_TRUE(w);
    xdotool({"mousemove", "50", "900"});
    w->paint(buf.bgra, buf.w, buf.h);
    w->show();
    ASSERT_TRUE(w->sync());
    ASSERT_TRUE(wait_until([&] { return x().is_mapped(w->native_id()); }, kWaitMs));

    xdotool({"mousemove", std::to_string(rect.x + 40), std::to_string(rect.y + 40)});
    ASSERT_TRUE(events.wait_count(OverlayEventKind::pointer_enter, 1));
    xdotool({"mousemove", std::to_string(rect.x + 50), std::to_string(rect.y + 45)});
    click_at(rect.x + 50, rect.y + 45, 1);
    ASSERT_TRUE(events.wait_count(OverlayEventKind::button_release, 1));
    click_at(rect.x + 50, rect.y + 45, 3);
    ASSERT_TRUE(events.wait_count(OverlayEventKind::button_release, 2));
    // Pressed inside, released outside.
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "50", "900"});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(events.wait_count(OverlayEventKind::pointer_leave, 1));
    // Coming back orders every earlier event before this enter.
    xdotool({"mousemove", std::to_string(rect.x + 10), std::to_string(rect.y + 10)});
    ASSERT_TRUE(events.wait_count(OverlayEventKind::pointer_enter, 2));

    auto ev = events.events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].kind, OverlayEventKind::pointer_enter);
    EXPECT_EQ(ev[1].kind, OverlayEventKind::button_release);
    EXPECT_EQ(ev[1].button, MouseButton::primary);
    EXPECT_EQ(ev[1].position, (IPoint{50, 45}));
    EXPECT_EQ(ev[2].kind, OverlayEventKind::button_release);
    EXPECT_EQ(ev[2].button, MouseButton::secondary);
    EXPECT_EQ(ev[3].kind, OverlayEventKind::pointer_leave);
    EXPECT_EQ(ev[4].kind, OverlayEventKind::pointer_enter);
    EXPECT_EQ(ev[4].position, (IPoint{10, 10}));

    EXPECT_EQ(query({"xdotool", "getactivewindow"}), std::to_string(*focused) + "\n");
    EXPECT_EQ(query({"xdotool", "getwindowfocus"}), focus_before);
    dtest::kill_child(*pid);
}

// Made a child of another program's window, as a dock holds it: the overlay keeps its
// place on the screen and its colour, moves in root pixels, stays hidden when the parent
// maps all its children, and is reported gone when the parent ends.
TEST_F(OverlayXvfb, EmbeddedInAnotherProgramsWindowItKeepsItsPlaceAndItsVisibility) {
    start(Compositor::run);
    Display* d = XOpenDisplay(x().display().c_str());
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x204060;
    const Window parent =
        XCreateWindow(d, DefaultRootWindow(d), 100, 700, 600, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, parent);
    XSync(d, False);
    auto parent_of = [&](uint64_t w) -> Window {
        Window root = 0, up = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, Window(w), &root, &up, &children, &n))
            return 0;
        if (children)
            XFree(children);
        return up;
    };

    Buffer buf(40, 40);
    buf.fill(Color::rgba(200, 40, 40, 255));
    auto w = overlay({300, 720, 40, 40}, nullptr);
    ASSERT_TRUE(w);
    w->paint(buf.bgra, buf.w, buf.h);
    w->show();
    w->embed(parent);
    ASSERT_TRUE(w->sync());
    EXPECT_EQ(parent_of(w->native_id()), parent);
    EXPECT_EQ(x().geometry(w->native_id()), (IRect{300, 720, 40, 40}));
    expect_screen(
        {300, 720, 40, 40}, [](int, int) { return Color::rgb(200, 40, 40); }, 2);

    w->place({420, 730, 40, 40});
    ASSERT_TRUE(w->sync());
    EXPECT_EQ(x().geometry(w->native_id()), (IRect{420, 730, 40, 40}));

    // The parent shows all its children, as a dock does when it comes back.
    w->hide();
    ASSERT_TRUE(w->sync());
    XMapSubwindows(d, parent);
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return !x().is_mapped(w->native_id()); }, kWaitMs))
        << "a hidden overlay was shown by its parent";
    w->show();
    ASSERT_TRUE(w->sync());
    EXPECT_TRUE(x().is_mapped(w->native_id()));

    // Back to a top-level window at the same place, and in again.
    w->embed(0);
    ASSERT_TRUE(w->sync());
    EXPECT_EQ(parent_of(w->native_id()), DefaultRootWindow(d));
    EXPECT_EQ(x().geometry(w->native_id()), (IRect{420, 730, 40, 40}));
    w->embed(parent);
    ASSERT_TRUE(w->sync());
    EXPECT_FALSE(w->gone());

    XDestroyWindow(d, parent);
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return w->gone(); }, kWaitMs));
    // Work for a window that is gone is dropped.
    w->place({10, 10, 40, 40});
    w->show();
    EXPECT_TRUE(w->sync());
    w.reset();
    XCloseDisplay(d);
}

// Blur behind windows needs both a compositor and a window manager that lists the hint;
// openbox with xcompmgr offers neither blur, so the test lists the hint itself.
TEST_F(OverlayXvfb, BlurBehindNeedsACompositorAndTheListedHint) {
    start(Compositor::run);
    EXPECT_FALSE(desktop_blurs_behind_windows()) << "openbox lists no blur hint";

    Display* d = XOpenDisplay(x().display().c_str());
    ASSERT_NE(d, nullptr);
    Atom hint = XInternAtom(d, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeAppend, reinterpret_cast<unsigned char*>(&hint), 1);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_TRUE(desktop_blurs_behind_windows());

    ASSERT_TRUE(x().stop_compositor());
    EXPECT_FALSE(desktop_blurs_behind_windows()) << "nothing composes, nothing blurs";
}
