// The desktop-windows layer against a real X server and window manager: windows made by
// the test, changed with wmctrl and xprop, and a tint2 dock.

#include "ddesk/desktop_windows.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dtest/desktop_windows_fake.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

using namespace dgui;
using dtest::FakeDesktopWindows;
using dtest::kWaitMs;
using dtest::TestWindow;
using dtest::TestWindowOptions;
using dtest::wait_until;
using dtest::XSession;

namespace {

std::string hex(uint64_t id) {
    std::ostringstream s;
    s << "0x" << std::hex << id;
    return s.str();
}

// The kind of a failure; nullopt for a success.
template <class R>
std::optional<doz::ErrorKind> failure(const R& r) {
    if (r)
        return std::nullopt;
    return r.error().kind();
}

std::optional<WindowInfo> find(const std::vector<WindowInfo>& all, WindowId id) {
    // Returns a copy, which stays valid after the pass it came from is replaced by the next poll;
    // nullopt means the pass did not list the window.
    for (const auto& w : all) {
        if (w.id == id)
            return w;
    }
    return std::nullopt;
}

// Numbers of an xprop line "NAME(TYPE) = 1, 2, 3".
std::vector<int> xprop_numbers(const XSession& x, uint64_t id, const std::string& prop) {
    std::string out;
    x.run({"xprop", "-id", hex(id), prop}, &out);
    std::vector<int> v;
    // xprop prints no equals sign for a property the window lacks, so that case gives an empty
    // vector and the caller checks the size before indexing.
    auto eq = out.find(" = ");
    if (eq == std::string::npos)
        return v;
    std::istringstream in(out.substr(eq + 3));
    std::string item;
    // From "= 1, 1, 20, 5" the items are "1", " 1", " 20" and " 5"; stoi skips the leading blank
    // and would throw on text that is not a number.
    while (std::getline(in, item, ','))
        v.push_back(std::stoi(item));
    return v;
}

// Checks that `part`, read asking `want`, holds the facts of `full` that were asked and the
// defaults of the others.
void expect_only(const WindowInfo& full, const WindowInfo& part, WindowFacts want) {
    const WindowInfo none;
    // Returns a reference, to the full read for an asked fact and to a default WindowInfo
    // otherwise, so an unasked fact that was filled in anyway fails the comparison as well.
    auto pick = [&](WindowFact f) -> const WindowInfo& { return want.has(f) ? full : none; };
    EXPECT_EQ(part.id, full.id);
    EXPECT_EQ(part.frame, pick(WindowFact::place).frame);
    EXPECT_EQ(part.viewable, pick(WindowFact::place).viewable);
    EXPECT_EQ(part.pid, pick(WindowFact::pid).pid);
    EXPECT_EQ(part.instance, pick(WindowFact::wm_class).instance);
    EXPECT_EQ(part.class_name, pick(WindowFact::wm_class).class_name);
    EXPECT_EQ(part.title, pick(WindowFact::title).title);
    EXPECT_EQ(part.state, pick(WindowFact::client_state).state);
    EXPECT_EQ(part.transient_for, pick(WindowFact::transient_for).transient_for);
    EXPECT_EQ(part.states, pick(WindowFact::states).states);
    // Asking for struts brings the type along, so the type is expected when either of the two was
    // asked.
    const bool typed = want.has(WindowFact::type) || want.has(WindowFact::struts);
    EXPECT_EQ(part.type, typed ? full.type : none.type);
    EXPECT_EQ(part.struts, pick(WindowFact::struts).struts);
}

// Reads of a few facts, each against the full read of the same windows.
const WindowFacts kFewFacts[] = {
    {},
    {WindowFact::place, WindowFact::type},
    {WindowFact::title},
    {WindowFact::pid, WindowFact::wm_class, WindowFact::client_state, WindowFact::transient_for},
    {WindowFact::states, WindowFact::struts},
};

// The facts the window manager may still be changing.
bool same_moving_facts(const std::optional<WindowInfo>& a, const std::optional<WindowInfo>& b) {
    // A window absent from either pass counts as changed, which makes the caller read again.
    return a && b && a->frame == b->frame && a->viewable == b->viewable && a->states == b->states &&
           a->state == b->state;
}

// Brackets the partial reads between two full passes and accepts them when the moving facts agree
// in both, since a window moved in between would make a correct partial read look wrong. It takes
// the interface, so the X server tests and the fake are held to the same rule.
void expect_reads_of_few_facts(DesktopWindows& desk, const std::vector<WindowId>& ids) {
    for (WindowFacts want : kFewFacts) {
        SCOPED_TRACE("facts " + std::to_string(want.bits()));
        // Read again while the manager moved a window between the full reads around them.
        doz::Result<std::vector<WindowInfo>> all, part;
        std::vector<std::optional<WindowInfo>> ones;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (true) {
            all = desk.windows();
            part = desk.windows(want);
            ones.clear();
            for (WindowId id : ids) {
                // A failed read is kept as nullopt, so that ones[i] still belongs to ids[i] in the
                // comparison below.
                auto one = desk.info(id, want);
                ones.push_back(one ? std::optional<WindowInfo>(*one) : std::nullopt);
            }
            auto after = desk.windows();
            ASSERT_TRUE(all && part && after);
            // At the deadline the last reads are compared even if the window is still changing, so
            // the loop ends and a real difference is reported by expect_only.
            if (std::all_of(ids.begin(), ids.end(),
                            [&](WindowId id) {
                                return same_moving_facts(find(*all, id), find(*after, id));
                            }) ||
                std::chrono::steady_clock::now() >= end)
                break;
            usleep(100000);
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            auto f = find(*all, ids[i]);
            auto p = find(*part, ids[i]);
            ASSERT_TRUE(f && p && ones[i]) << ids[i];
            expect_only(*f, *p, want);
            expect_only(*f, *ones[i], want);
        }
    }
}

}  // namespace

// Runs each test with its own connection to the display of the base fixture's session, and keeps
// the test windows open until TearDown. Changes go through the window manager, which acts in its
// own time, so the wait helpers poll desk() until the expected facts appear.
class DesktopWindowsXvfb : public dtest::XvfbTest {
  protected:
    DesktopWindowsXvfb() : XvfbTest("dgui-deskwin") {}
    void SetUp() override {
        dtest::XvfbTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; going on would ask
        // for the display of a session that may not exist.
        if (HasFatalFailure())
            return;
        auto desk = DesktopWindows::create(x().display());
        ASSERT_TRUE(desk) << desk.error().message();
        desk_ = std::move(*desk);
    }
    void TearDown() override {
        // The windows and the connection go while the X server still runs. Left to the destructor
        // they would outlive the session the base class ends here.
        windows_.clear();
        desk_.reset();
        dtest::XvfbTest::TearDown();
    }

    DesktopWindows& desk() { return *desk_; }

    TestWindow& open(const TestWindowOptions& o) {
        auto w = TestWindow::open(x(), o);
        // Thrown, so that the test fails and the session still ends in TearDown.
        if (!w)
            throw std::runtime_error("test window: " + w.error().message());
        // The vector owns the window through a pointer, so the returned reference stays valid when
        // later calls make the vector grow.
        windows_.push_back(std::move(*w));
        return *windows_.back();
    }

    // Polls one pass until `pred` holds for window `id`; returns the last facts seen.
    std::optional<WindowInfo> wait_info(WindowId id,
                                        const std::function<bool(const WindowInfo&)>& pred) {
        // Holds what the latest poll saw, also after a timeout: a value shows that the window was
        // listed, not that pred held, so the condition has to be checked on the result. A failed
        // pass or a missing window resets it to nullopt.
        std::optional<WindowInfo> last;
        wait_until(
            [&] {
                auto all = desk().windows();
                last = all ? find(*all, id) : std::nullopt;
                return last && pred(*last);
            },
            kWaitMs);
        return last;
    }

    bool wait_top(WindowId id) {
        return wait_until(
            [&] {
                // stacking() lists windows from bottom to top, so the topmost one is the last; the
                // empty check has to come before back().
                auto s = desk().stacking();
                return s && !s->empty() && s->back() == id;
            },
            kWaitMs);
    }

    int wmctrl(uint64_t id, const std::string& change) {
        // Returns wmctrl's exit status. Zero means the request went out; the manager applies it
        // later, so a test waits for the state itself.
        return x().run({"wmctrl", "-i", "-r", hex(id), "-b", change});
    }

  private:
    std::unique_ptr<DesktopWindows> desk_;
    std::vector<std::unique_ptr<TestWindow>> windows_;
};

TEST_F(DesktopWindowsXvfb, ClientsCarryTheirIdentityFrameAndOwner) {
    auto& owner = open({.title = "主窗口 owner",
                        .instance = "alpha",
                        .class_name = "Alpha",
                        .pid = 4242,
                        .rect = {200, 150, 320, 200}});
    auto& dialog = open({.title = "dialog",
                         .instance = "alpha-dialog",
                         .class_name = "Alpha",
                         .pid = 4242,
                         .rect = {260, 200, 160, 90},
                         .transient_for = owner.id()});
    auto& legacy =
        open({.title = "", .instance = "old", .class_name = "Old", .rect = {700, 150, 100, 80}});
    // A client that names itself only through a Latin-1 WM_NAME.
    ASSERT_EQ(x().run({"xprop", "-id", hex(legacy.id()), "-remove", "_NET_WM_NAME"}), 0);
    // Format 8s writes an eight-bit string, so the single byte 0xE9, é in Latin-1, reaches the
    // property without being valid UTF-8.
    ASSERT_EQ(x().run({"xprop", "-id", hex(legacy.id()), "-f", "WM_NAME", "8s", "-set", "WM_NAME",
                       "caf\xe9"}),
              0);

    auto last = wait_info(legacy.id(), [](const WindowInfo& w) { return !w.title.empty(); });
    ASSERT_TRUE(last);
    // Latin-1 0xE9 is U+00E9, which UTF-8 writes as C3 A9: the fallback title is converted, not
    // passed through.
    EXPECT_EQ(last->title, "caf\xc3\xa9");
    EXPECT_EQ(last->pid, 0u);

    auto all = desk().windows();
    ASSERT_TRUE(all) << all.error().message();
    auto o = find(*all, owner.id());
    auto d = find(*all, dialog.id());
    ASSERT_TRUE(o && d);
    EXPECT_EQ(o->instance, "alpha");
    EXPECT_EQ(o->class_name, "Alpha");
    EXPECT_EQ(o->title, "主窗口 owner");
    EXPECT_EQ(o->pid, 4242u);
    EXPECT_EQ(o->state, ClientState::normal);
    EXPECT_TRUE(o->viewable);
    EXPECT_EQ(o->transient_for, 0u);
    EXPECT_EQ(o->type, WindowType::normal);
    EXPECT_FALSE(o->struts);
    EXPECT_EQ(d->transient_for, owner.id());
    EXPECT_EQ(d->instance, "alpha-dialog");

    // The frame is the client's rectangle grown by the manager's decorations.
    auto client = x().geometry(owner.id());
    auto ext = xprop_numbers(x(), owner.id(), "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    ASSERT_TRUE(client);
    ASSERT_EQ(ext.size(), 4u);
    EXPECT_GT(ext[2], 0) << "openbox draws a title bar";
    // With extents 1, 1, 20, 5 a client at 200,150 of 320x200 would have its frame at 199,130 with
    // a size of 322x225. The extents are read from the window because they depend on the manager's
    // theme.
    EXPECT_EQ(o->frame, (IRect{client->x - ext[0], client->y - ext[2], client->w + ext[0] + ext[1],
                               client->h + ext[2] + ext[3]}));

    // One window alone reads as it does in the pass; later windows stack higher.
    auto one = desk().info(owner.id());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->frame, o->frame);
    EXPECT_EQ(one->title, o->title);
    auto order = desk().stacking();
    ASSERT_TRUE(order);
    auto pos = [&](WindowId id) { return std::find(order->begin(), order->end(), id); };
    EXPECT_LT(pos(owner.id()), pos(dialog.id()));
    EXPECT_NE(pos(legacy.id()), order->end());
    ASSERT_EQ(all->size(), order->size());
    for (size_t i = 0; i < order->size(); ++i)
        EXPECT_EQ((*all)[i].id, (*order)[i]) << "the pass keeps the stacking order";

    // A read of a few facts answers those alone, the older title included.
    expect_reads_of_few_facts(desk(), {owner.id(), dialog.id(), legacy.id()});
}

TEST_F(DesktopWindowsXvfb, FullScreenMaximisedAndIconicStatesAsTheManagerSetsThem) {
    auto& w = open(
        {.title = "states", .instance = "st", .class_name = "St", .rect = {300, 300, 200, 100}});

    ASSERT_EQ(wmctrl(w.id(), "add,fullscreen"), 0);
    // Waits for the state and the frame together, because the manager may set the property before
    // it has resized the window, or after.
    auto full = wait_info(w.id(), [](const WindowInfo& i) {
        return i.fullscreen() && i.frame == IRect{0, 0, 1920, 1080};
    });
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->fullscreen());
    EXPECT_EQ(full->frame, (IRect{0, 0, 1920, 1080}));
    EXPECT_FALSE(full->maximized());
    ASSERT_EQ(wmctrl(w.id(), "remove,fullscreen"), 0);

    // Maximised counts only in both directions.
    ASSERT_EQ(wmctrl(w.id(), "add,maximized_vert"), 0);
    // The previous removal has to have arrived too; otherwise the maximised check could run on a
    // window that is still full screen.
    auto vert = wait_info(w.id(), [](const WindowInfo& i) {
        return !i.fullscreen() && i.states.has(WmState::maximized_vert);
    });
    ASSERT_TRUE(vert);
    EXPECT_FALSE(vert->maximized());
    ASSERT_EQ(wmctrl(w.id(), "add,maximized_horz"), 0);
    // No dock reserves space in this test, so a maximised frame, decorations included, covers the
    // whole 1920x1080 screen.
    auto both = wait_info(w.id(), [](const WindowInfo& i) {
        return i.maximized() && i.frame == IRect{0, 0, 1920, 1080};
    });
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->maximized());
    EXPECT_EQ(both->frame, (IRect{0, 0, 1920, 1080}));

    ASSERT_EQ(x().run({"xdotool", "windowminimize", std::to_string(w.id())}), 0);
    auto iconic =
        wait_info(w.id(), [](const WindowInfo& i) { return i.state == ClientState::iconic; });
    ASSERT_TRUE(iconic);
    EXPECT_EQ(iconic->state, ClientState::iconic);
    EXPECT_FALSE(iconic->viewable);
    EXPECT_TRUE(iconic->states.has(WmState::hidden));
}

TEST_F(DesktopWindowsXvfb, WindowTypesAndStrutsOfAFakeDock) {
    auto& w = open(
        {.title = "typed", .instance = "ty", .class_name = "Ty", .rect = {100, 100, 100, 100}});
    struct Case {
        std::string atoms;
        WindowType type;
    };
    // Neighbouring cases differ in type, so each wait has to see the new property rather than the
    // value left by the case before. DIALOG has no value of its own here and reads as other.
    const Case cases[] = {
        {"_NET_WM_WINDOW_TYPE_DESKTOP", WindowType::desktop},
        {"_NET_WM_WINDOW_TYPE_DOCK", WindowType::dock},
        {"_NET_WM_WINDOW_TYPE_DIALOG", WindowType::other},
        {"_NET_WM_WINDOW_TYPE_NORMAL", WindowType::normal},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(x().run({"xprop", "-id", hex(w.id()), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                           "_NET_WM_WINDOW_TYPE", c.atoms}),
                  0);
        auto got = wait_info(w.id(), [&](const WindowInfo& i) { return i.type == c.type; });
        ASSERT_TRUE(got);
        EXPECT_EQ(got->type, c.type) << c.atoms;
    }

    // A dock's struts: the older four-value strut spans the whole edge; the partial one,
    // when both are set, is the one that counts.
    ASSERT_EQ(x().run({"xprop", "-id", hex(w.id()), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                       "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK"}),
              0);
    ASSERT_EQ(x().run({"xprop", "-id", hex(w.id()), "-f", "_NET_WM_STRUT", "32c", "-set",
                       "_NET_WM_STRUT", "0, 0, 30, 0"}),
              0);
    auto plain = wait_info(w.id(), [](const WindowInfo& i) { return i.struts.has_value(); });
    ASSERT_TRUE(plain && plain->struts);
    // After the four widths come start and end pairs for left, right, top and bottom. The old
    // strut has no ranges, so they are filled from the 1920x1080 screen with inclusive ends: 0 to
    // 1079 for the sides, 0 to 1919 for top and bottom.
    Struts want{0, 0, 30, 0, 0, 1079, 0, 1079, 0, 1919, 0, 1919};
    EXPECT_EQ(*plain->struts, want);
    ASSERT_EQ(x().run({"xprop", "-id", hex(w.id()), "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                       "_NET_WM_STRUT_PARTIAL", "0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 100, 499"}),
              0);
    // The window already has struts from the older property, so waiting for any struts would
    // return the stale ones; a bottom of 25 marks the new read.
    auto partial =
        wait_info(w.id(), [](const WindowInfo& i) { return i.struts && i.struts->bottom == 25; });
    ASSERT_TRUE(partial && partial->struts);
    // The top value of 30 from the older strut is gone: the two properties are not merged. The
    // bottom range 100 to 499 covers 400 pixels.
    EXPECT_EQ(*partial->struts, (Struts{0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 100, 499}));
    // Asked alone, the struts come with the type that tells a dock.
    expect_reads_of_few_facts(desk(), {w.id()});
}

TEST_F(DesktopWindowsXvfb, Tint2IsADockWithItsStrut) {
    std::filesystem::path rc = dir() / "tint2rc";
    std::ofstream(rc) << "panel_items = T\npanel_size = 100% 40\npanel_margin = 0 0\n"
                         "panel_padding = 0 0 0\npanel_position = bottom center horizontal\n"
                         "panel_layer = top\npanel_dock = 0\nwm_menu = 0\n"
                         "strut_policy = follow_size\nautohide = 0\n";
    auto pid = x().spawn({"tint2", "-c", rc.string()}, {}, dir() / "tint2.log");
    ASSERT_TRUE(pid);
    std::optional<WindowInfo> dock;
    // tint2 sets its strut before it has moved to the bottom edge: wait for both.
    wait_until(
        [&] {
            auto all = desk().windows();
            if (!all)
                return false;
            for (const auto& w : *all) {
                // The strut alone may match while the panel is still elsewhere; each pass copies
                // the panel again, so the frame test below sees its latest position.
                if (w.class_name == "Tint2" && w.struts && w.struts->bottom == 40)
                    dock = w;
            }
            return dock && dock->frame == IRect{0, 1040, 1920, 40};
        },
        kWaitMs);
    ASSERT_TRUE(dock) << "no tint2 dock with a strut";
    EXPECT_EQ(dock->type, WindowType::dock);
    // A 40 pixel panel at the bottom of a 1080 pixel screen starts at 1080 - 40 = 1040.
    EXPECT_EQ(dock->frame, (IRect{0, 1040, 1920, 40}));
    EXPECT_EQ(*dock->struts, (Struts{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919}));
    EXPECT_EQ(dock->pid, uint32_t(*pid));
    dtest::kill_child(*pid);
}

TEST_F(DesktopWindowsXvfb, RaiseRestacksWithoutFocusAndActivateFocusesAndRestores) {
    auto& a =
        open({.title = "A", .instance = "a", .class_name = "A", .rect = {100, 100, 300, 200}});
    auto& b =
        open({.title = "B", .instance = "b", .class_name = "B", .rect = {150, 150, 300, 200}});
    // Both the order and the focus must settle on B before A is raised; a late focus change from
    // opening B could otherwise be taken for an effect of the raise.
    ASSERT_TRUE(wait_top(b.id()));
    ASSERT_TRUE(wait_until(
        [&] {
            auto act = desk().active();
            return act && *act == b.id();
        },
        kWaitMs))
        << "the manager focuses the newest window";

    ASSERT_TRUE(desk().raise(a.id()));
    EXPECT_TRUE(wait_top(a.id()));
    auto act = desk().active();
    ASSERT_TRUE(act);
    EXPECT_EQ(*act, b.id()) << "a raise leaves the focus where it was";

    // Puts B back on top with the focus still on it, so that activating A has to change both the
    // order and the focus.
    ASSERT_TRUE(desk().raise(b.id()));
    EXPECT_TRUE(wait_top(b.id()));
    ASSERT_TRUE(desk().activate(a.id()));
    EXPECT_TRUE(wait_until(
        [&] {
            auto act = desk().active();
            return act && *act == a.id();
        },
        kWaitMs));
    EXPECT_TRUE(wait_top(a.id()));

    // An iconified window comes back.
    ASSERT_EQ(x().run({"xdotool", "windowminimize", std::to_string(a.id())}), 0);
    ASSERT_TRUE(
        wait_info(a.id(), [](const WindowInfo& i) { return i.state == ClientState::iconic; }));
    ASSERT_TRUE(desk().activate(a.id()));
    auto back = wait_info(
        a.id(), [](const WindowInfo& i) { return i.state == ClientState::normal && i.viewable; });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, ClientState::normal);
    EXPECT_TRUE(back->viewable);
    EXPECT_FALSE(back->states.has(WmState::hidden));
}

TEST_F(DesktopWindowsXvfb, TopmostAtAPointWalksViewableFramesTopDown) {
    // Without decorations A covers x 100 to 399 and y 100 to 299, B x 300 to 599 and y 200 to 399.
    // They share 300 to 399 by 200 to 299, which holds the point 350,250.
    auto& a = open({.title = "A",
                    .instance = "a",
                    .class_name = "A",
                    .pid = 111,
                    .rect = {100, 100, 300, 200}});
    auto& b = open({.title = "B",
                    .instance = "b",
                    .class_name = "B",
                    .pid = 222,
                    .rect = {300, 200, 300, 200}});
    ASSERT_TRUE(wait_top(b.id()));
    auto ga = desk().info(a.id());
    ASSERT_TRUE(ga);
    const IRect fa = ga->frame;

    struct Case {
        IPoint p;
        std::optional<PointHit> want;
        const char* what;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // A point over no window is a successful answer holding nullopt, so the call's success
            // and the hit are checked apart.
            auto hit = desk().topmost_at(c.p);
            ASSERT_TRUE(hit) << hit.error().message();
            EXPECT_EQ(*hit, c.want) << c.what;
        }
    };
    // The right edge is exclusive: a frame at x 99 of width 302 covers 99 to 400, so fa.x + fa.w,
    // 401, is the first column outside it.
    check({
        {{150, 150}, PointHit{a.id(), 111}, "only A"},
        {{350, 250}, PointHit{b.id(), 222}, "both: B is on top"},
        {{fa.x + 10, fa.y + 2}, PointHit{a.id(), 111}, "A's title bar belongs to its frame"},
        {{fa.x + fa.w, fa.y + 10}, std::nullopt, "just right of A's frame"},
        {{1500, 900}, std::nullopt, "the bare root"},
    });

    ASSERT_TRUE(desk().raise(a.id()));
    ASSERT_TRUE(wait_top(a.id()));
    check({{{350, 250}, PointHit{a.id(), 111}, "both, after A was raised"}});

    ASSERT_EQ(x().run({"xdotool", "windowminimize", std::to_string(a.id())}), 0);
    ASSERT_TRUE(wait_info(a.id(), [](const WindowInfo& i) { return !i.viewable; }));
    check({
        {{350, 250}, PointHit{b.id(), 222}, "A iconified"},
        {{150, 150}, std::nullopt, "A iconified, nothing else there"},
    });
}

TEST_F(DesktopWindowsXvfb, OwnStatesChangeThroughTheManagerAndKeepTheOthers) {
    auto& w = open(
        {.title = "own", .instance = "own", .class_name = "Own", .rect = {100, 100, 200, 100}});
    // Set from outside the layer under test, so the later changes have a state to preserve that
    // they did not add themselves.
    ASSERT_EQ(wmctrl(w.id(), "add,above"), 0);
    ASSERT_TRUE(wait_until(
        [&] {
            auto s = desk().states(w.id());
            return s && s->has(WmState::above);
        },
        kWaitMs));

    ASSERT_TRUE(desk().change_states(w.id(), {WmState::skip_taskbar, WmState::skip_pager}, {}));
    const WmStates want{WmState::above, WmState::skip_taskbar, WmState::skip_pager};
    WmStates got;
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = desk().states(w.id());
            got = s ? *s : WmStates{};
            return got == want;
        },
        kWaitMs))
        << "states " << got.bits();

    // sticky was not set: removing an absent state has to succeed and leave the others alone.
    ASSERT_TRUE(desk().change_states(w.id(), {}, {WmState::skip_pager, WmState::sticky}));
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = desk().states(w.id());
            got = s ? *s : WmStates{};
            return got == WmStates{WmState::above, WmState::skip_taskbar};
        },
        kWaitMs))
        << "states " << got.bits();

    // The manager itself acts on them: full screen takes the screen, and gives it back.
    const IRect before = desk().info(w.id())->frame;
    ASSERT_TRUE(desk().change_states(w.id(), WmState::fullscreen, {}));
    auto full = wait_info(w.id(), [](const WindowInfo& i) {
        return i.fullscreen() && i.frame == IRect{0, 0, 1920, 1080};
    });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->frame, (IRect{0, 0, 1920, 1080}));
    EXPECT_EQ(full->states, (WmStates{WmState::above, WmState::skip_taskbar, WmState::fullscreen}));
    ASSERT_TRUE(desk().change_states(w.id(), {}, WmState::fullscreen));
    auto back = wait_info(w.id(), [&](const WindowInfo& i) { return i.frame == before; });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame, before);
    EXPECT_EQ(back->states, (WmStates{WmState::above, WmState::skip_taskbar}));

    // A withdrawn window's property is written; the manager takes it up at the next map.
    ASSERT_TRUE(w.withdraw());
    ASSERT_TRUE(desk().change_states(w.id(), {WmState::skip_pager, WmState::below}, {}));
    // Read once, without polling: the manager has no part in this write, and the server handles
    // one connection's requests in order.
    auto s = desk().states(w.id());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->has(WmState::skip_pager));
    EXPECT_TRUE(s->has(WmState::below));
    ASSERT_TRUE(w.map());
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = desk().states(w.id());
            return s && s->has(WmState::skip_pager) && s->has(WmState::below);
        },
        kWaitMs));
}

TEST_F(DesktopWindowsXvfb, MotifHintsRoundTripAndTheManagerDropsTheFrame) {
    auto& w = open(
        {.title = "motif", .instance = "mo", .class_name = "Mo", .rect = {100, 100, 200, 100}});
    auto none = desk().motif_hints(w.id());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // The flag says that the decorations value counts, and that value is 0, which asks for none.
    const MotifHints bare{MotifHints::kDecorations, 0, 0};
    ASSERT_TRUE(desk().set_motif_hints(w.id(), bare));
    auto back = desk().motif_hints(w.id());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, bare);
    auto frame = wait_info(w.id(), [&](const WindowInfo& i) {
        // Measured again on each poll, because dropping the decorations can move or resize the
        // client as well.
        auto client = x().geometry(w.id());
        return client && i.frame == *client;
    });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame, *x().geometry(w.id())) << "no decorations: the frame is the client";

    // Hints another program set read the same way.
    ASSERT_EQ(x().run({"xprop", "-id", hex(w.id()), "-f", "_MOTIF_WM_HINTS", "32c", "-set",
                       "_MOTIF_WM_HINTS", "3, 4, 1, 0, 0"}),
              0);
    back = desk().motif_hints(w.id());
    ASSERT_TRUE(back && *back);
    // The property has five values; the first three, flags 3, functions 4 and decorations 1, are
    // the ones compared here.
    EXPECT_EQ(**back, (MotifHints{3, 4, 1}));
}

TEST_F(DesktopWindowsXvfb, AVanishedWindowFailsQueriesAndLeavesTheConnectionWorking) {
    // Opened first: the server hands a closed connection's window ids out again.
    auto& alive = open({.title = "alive", .instance = "al", .class_name = "Al"});
    WindowId gone = 0;
    {
        auto w = TestWindow::open(x(), {.title = "brief", .instance = "br", .class_name = "Br"});
        ASSERT_TRUE(w);
        gone = (*w)->id();
    }
    ASSERT_TRUE(wait_until(
        [&] {
            auto s = desk().stacking();
            return s && std::find(s->begin(), s->end(), gone) == s->end();
        },
        kWaitMs));

    // These calls report the window's absence as not_found. The requests further down get no such
    // answer, and their success means that they were sent, not that a window changed.
    EXPECT_EQ(failure(desk().info(gone)), doz::ErrorKind::not_found);
    EXPECT_EQ(failure(desk().states(gone)), doz::ErrorKind::not_found);
    EXPECT_EQ(failure(desk().motif_hints(gone)), doz::ErrorKind::not_found);
    EXPECT_EQ(failure(desk().change_states(gone, WmState::above, {})), doz::ErrorKind::not_found);
    // Requests draw errors from the display; they go to the shared policy, not to exit.
    EXPECT_TRUE(desk().raise(gone));
    EXPECT_TRUE(desk().activate(gone));
    EXPECT_TRUE(desk().set_motif_hints(gone, MotifHints{MotifHints::kDecorations, 0, 0}));

    // This pass needs replies over the same connection after the failed requests, so it shows that
    // their errors did not end it.
    auto all = desk().windows();
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_TRUE(find(*all, alive.id()));
    EXPECT_FALSE(find(*all, gone));
}

// The fake keeps the window manager's layers, so logic tests see what a real desktop does.
TEST(FakeDesktopWindows, RaiseKeepsLayersActivateRestoresAndTheWalkUsesTheResult) {
    FakeDesktopWindows fake;
    // The pid is ten times the id, so a hit such as {2, 20} shows that both values come from the
    // same window.
    auto win = [](WindowId id, WmStates s, IRect frame) {
        WindowInfo w;
        w.id = id;
        w.states = s;
        w.frame = frame;
        w.viewable = true;
        w.state = ClientState::normal;
        w.pid = uint32_t(id * 10);
        return w;
    };
    // Added from the top layer down, which is the reverse of the expected order: the layers
    // decide, not the order of adding.
    fake.add_window(win(1, WmState::above, {0, 0, 100, 100}));
    fake.add_window(win(2, {}, {0, 0, 100, 100}));
    fake.add_window(win(3, WmState::below, {0, 0, 100, 100}));
    auto order = [&] { return *fake.stacking(); };
    EXPECT_EQ(order(), (std::vector<WindowId>{3, 2, 1}));

    ASSERT_TRUE(fake.raise(3));
    EXPECT_EQ(order(), (std::vector<WindowId>{3, 2, 1})) << "a below window stays below";
    // Window 2 enters the above layer on top of window 1, which was there already: 3, 2, 1 becomes
    // 3, 1, 2.
    ASSERT_TRUE(fake.change_states(2, {WmState::above, WmState::skip_taskbar}, {}));
    EXPECT_EQ(order(), (std::vector<WindowId>{3, 1, 2}));
    EXPECT_EQ(*fake.topmost_at({50, 50}), (PointHit{2, 20}));
    ASSERT_TRUE(fake.raise(1));
    EXPECT_EQ(*fake.topmost_at({50, 50}), (PointHit{1, 10}));

    // Its frame, x 200 to 299, overlaps no other window, so the point 250,50 hits window 4 or
    // nothing.
    WindowInfo icon = win(4, WmState::hidden, {200, 0, 100, 100});
    icon.state = ClientState::iconic;
    icon.viewable = false;
    fake.add_window(icon);
    EXPECT_EQ(*fake.topmost_at({250, 50}), std::nullopt) << "an iconic window is not hit";
    ASSERT_TRUE(fake.activate(4));
    EXPECT_EQ(*fake.active(), 4u);
    EXPECT_EQ(*fake.topmost_at({250, 50}), (PointHit{4, 40}));
    EXPECT_EQ(fake.window(4)->state, ClientState::normal);
    // Window 4 is the sole member of the normal layer now, since 2 moved to above: it lands over 3
    // and under 2 and 1.
    EXPECT_EQ(order(), (std::vector<WindowId>{3, 4, 2, 1})) << "activated within its layer";

    fake.remove_window(4);
    EXPECT_EQ(failure(fake.info(4)), doz::ErrorKind::not_found);
    EXPECT_EQ(*fake.active(), 0u);
    using Kind = FakeDesktopWindows::Request::Kind;
    auto reqs = fake.requests();
    // The four are raise 3, change_states 2, raise 1 and activate 4; the reads and the adding and
    // removing of windows are not recorded.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].kind, Kind::change_states);
    EXPECT_EQ(reqs[1].add, (WmStates{WmState::above, WmState::skip_taskbar}));
    EXPECT_EQ(reqs[3].kind, Kind::activate);
    fake.set_connection_lost(true);
    EXPECT_EQ(failure(fake.windows()), doz::ErrorKind::other);
}

// The fake answers only the facts asked, as the real desktop does, so that a caller that
// reads a fact it did not ask for fails its logic tests.
TEST(FakeDesktopWindows, ReadsAnswerOnlyTheFactsAsked) {
    FakeDesktopWindows fake;
    // The fields are filled in so that a fact answered without being asked differs from the
    // default WindowInfo that expect_only compares with.
    WindowInfo dock;
    dock.id = 7;
    dock.instance = "tint2";
    dock.class_name = "Tint2";
    dock.title = "tint2";
    dock.pid = 70;
    dock.state = ClientState::normal;
    dock.transient_for = 3;
    dock.frame = {0, 1040, 1920, 40};
    dock.viewable = true;
    dock.states = {WmState::sticky, WmState::skip_taskbar};
    dock.type = WindowType::dock;
    dock.struts = Struts{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919};
    fake.add_window(dock);
    // Nothing changes the fake between reads, so the full passes agree and the retry loop ends in
    // its first round.
    expect_reads_of_few_facts(fake, {7});
}
