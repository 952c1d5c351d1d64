#include "ddesk/xdnd.hpp"
#include "ddesk/xdnd_source.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) break its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on
#undef Status
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dgui/window.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

// The software GL driver leaves two records of its JIT threads at exit, reported without
// a stack; the layer's own leaks are checked by the headless tests.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

using namespace dgui;
using dtest::kWaitMs;
using dtest::wait_until;
using dtest::XSession;

namespace {

// An XDND source as a file manager runs it: finds the proxy through the target's
// XdndProxy, sends Enter, Position and Drop there on behalf of the target, and serves
// the uri list from the XdndSelection. Some sources ignore the proxy and send to the
// target itself.
enum class Proxy { honoured, ignored };

class Source {
  public:
    explicit Source(unsigned long target, Proxy proxy = Proxy::honoured)
        : target_(target), proxy_use_(proxy) {
        d_ = XOpenDisplay(nullptr);
        root_ = DefaultRootWindow(d_);
        window_ = XCreateSimpleWindow(d_, root_, -10, -10, 1, 1, 0, 0, 0);
        for (auto [atom, name] : {std::pair{&aware_, "XdndAware"},
                                  {&proxy_, "XdndProxy"},
                                  {&enter_, "XdndEnter"},
                                  {&position_, "XdndPosition"},
                                  {&status_, "XdndStatus"},
                                  {&leave_, "XdndLeave"},
                                  {&drop_, "XdndDrop"},
                                  {&finished_, "XdndFinished"},
                                  {&selection_, "XdndSelection"},
                                  {&copy_, "XdndActionCopy"},
                                  {&uri_list_, "text/uri-list"}}) {
            *atom = XInternAtom(d_, name, False);
        }
    }
    ~Source() {
        XDestroyWindow(d_, window_);
        XCloseDisplay(d_);
    }

    // The window the protocol goes to: the target's proxy when the proxy names itself.
    std::optional<Window> destination() {
        auto p = window_property(target_, proxy_);
        if (!p)
            return aware(target_) ? std::optional<Window>(target_) : std::nullopt;
        auto self = window_property(*p, proxy_);
        if (!self || *self != *p || !aware(*p))
            return std::nullopt;
        return *p;
    }

    void enter(std::vector<std::string> types) {
        dest_ = proxy_use_ == Proxy::ignored ? target_ : destination().value_or(target_);
        long l[5] = {long(window_), 5L << 24, 0, 0, 0};
        for (size_t i = 0; i < types.size() && i < 3; ++i)
            l[2 + i] = long(XInternAtom(d_, types[i].c_str(), False));
        send(enter_, l);
    }
    // Sends a position and returns the target's status: accepted, and the action.
    std::optional<std::pair<bool, Atom>> position(int root_x, int root_y) {
        long l[5] = {long(window_), 0, (long(root_x) << 16) | root_y, CurrentTime, long(copy_)};
        send(position_, l);
        auto m = wait_message(status_);
        if (!m)
            return std::nullopt;
        return std::pair{(m->data.l[1] & 1) != 0, Atom(m->data.l[4])};
    }
    void leave() {
        long l[5] = {long(window_), 0, 0, 0, 0};
        send(leave_, l);
    }
    // Drops `uris` and returns whether the target finished with success.
    std::optional<bool> drop(const std::vector<std::string>& uris) {
        data_.clear();
        for (const auto& u : uris)
            data_ += u + "\r\n";
        XSetSelectionOwner(d_, selection_, window_, CurrentTime);
        long l[5] = {long(window_), 0, CurrentTime, 0, 0};
        send(drop_, l);
        auto m = wait_message(finished_);
        if (!m)
            return std::nullopt;
        return (m->data.l[1] & 1) != 0;
    }

    Atom copy_action() const { return copy_; }

  private:
    bool aware(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(d_, w, aware_, 0, 1, False, XA_ATOM, &type, &format, &n,
                                     &after, &data) == Success &&
                  n == 1 && *reinterpret_cast<unsigned long*>(data) >= 5;
        if (data)
            XFree(data);
        return ok;
    }
    std::optional<Window> window_property(Window w, Atom prop) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Window> out;
        if (XGetWindowProperty(d_, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                               &data) == Success &&
            n == 1)
            out = Window(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return out;
    }
    void send(Atom type, const long l[5]) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target_;  // on behalf of the target, also when sent to its proxy
        e.xclient.message_type = type;
        e.xclient.format = 32;
        for (int i = 0; i < 5; ++i)
            e.xclient.data.l[i] = l[i];
        XSendEvent(d_, dest_, False, NoEventMask, &e);
        XFlush(d_);
    }
    // Serves selection requests until a message of `type` arrives (kWaitMs at most).
    std::optional<XClientMessageEvent> wait_message(Atom type) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == type)
                    return e.xclient;
                if (e.type == SelectionRequest)
                    serve(e.xselectionrequest);
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, 50);
        }
        return std::nullopt;
    }
    void serve(const XSelectionRequestEvent& r) {
        XEvent n{};
        n.xselection.type = SelectionNotify;
        n.xselection.requestor = r.requestor;
        n.xselection.selection = r.selection;
        n.xselection.target = r.target;
        n.xselection.time = r.time;
        n.xselection.property = None;
        if (r.target == uri_list_) {
            XChangeProperty(d_, r.requestor, r.property, uri_list_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data_.data()),
                            int(data_.size()));
            n.xselection.property = r.property;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, &n);
        XFlush(d_);
    }

    Display* d_ = nullptr;
    Window root_ = 0, window_ = 0, target_ = 0, dest_ = 0;
    Proxy proxy_use_ = Proxy::honoured;
    Atom aware_, proxy_, enter_, position_, status_, leave_, drop_, finished_, selection_, copy_,
        uri_list_;
    std::string data_;
};

// A mapped plain window at a known place, on a connection of the test.
class TargetWindow {
  public:
    TargetWindow(int x, int y) {
        d_ = XOpenDisplay(nullptr);
        XSetWindowAttributes a{};
        a.override_redirect = True;  // placed exactly where asked
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, 300, 200, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapWindow(d_, w_);
        XSync(d_, False);
    }
    ~TargetWindow() {
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    unsigned long id() const { return w_; }
    // Declares the window a drop target that never answers.
    void declare_aware() {
        long version = 5;
        XChangeProperty(d_, w_, XInternAtom(d_, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
        XSync(d_, False);
    }
    bool has_property(const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d_, w_, XInternAtom(d_, name, False), 0, 1, False, AnyPropertyType,
                           &type, &format, &n, &after, &data);
        if (data)
            XFree(data);
        return type != None;
    }

  private:
    Display* d_ = nullptr;
    Window w_ = 0;
};

class XdndXvfb : public dtest::XvfbTest {
  protected:
    XdndXvfb() : XvfbTest("dgui-xdnd") {}
};

}  // namespace

TEST(UriList, KeepsDecodedLocalFilesOnly) {
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n", {"/tmp/a.txt", "/tmp/b.txt"}},
        // Percent-encoded UTF-8 and a space; the last line without its line end.
        {"file:///home/u/%E6%8A%A5%E5%91%8A%201.txt", {"/home/u/报告 1.txt"}},
        {"file://localhost/srv/x\nFILE:/srv/y\n", {"/srv/x", "/srv/y"}},
        // Other schemes, remote hosts, comments and an encoded NUL are no local files.
        {"https://example.invalid/a\r\nfile://other-host/etc/x\r\n# file:///c\r\n"
         "file:///a%00b\r\nfile:///ok\r\n",
         {"/ok"}},
        // A stray percent sign stays as it is.
        {"file:///50%25%zz%4", {"/50%%zz%4"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST_F(XdndXvfb, HoverFollowsTheDragAndTheDropBringsTheLocalPaths) {
    TargetWindow win(200, 100);
    std::atomic<int> wakes{0};
    auto target = DropTarget::create(win.id(), [&] { ++wakes; });
    ASSERT_TRUE(target) << target.error().message();

    Source src(win.id());
    ASSERT_TRUE(src.destination());
    EXPECT_NE(*src.destination(), win.id()) << "the protocol goes to the proxy";
    EXPECT_FALSE((*target)->take().hovering);

    src.enter({"text/uri-list"});
    for (IPoint p : {IPoint{210, 110}, IPoint{350, 180}, IPoint{499, 299}}) {
        auto status = src.position(p.x, p.y);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->first);
        EXPECT_EQ(status->second, src.copy_action());
        DropState s = (*target)->take();
        EXPECT_TRUE(s.hovering);
        EXPECT_EQ(s.root, p);
        EXPECT_EQ(s.in_window, (IPoint{p.x - 200, p.y - 100}));
        EXPECT_TRUE(s.drops.empty());
    }
    EXPECT_GE(wakes.load(), 3);

    auto ok = src.drop({"file:///tmp/%E9%A1%B9%E7%9B%AE%20dir/note.txt",
                        "https://example.invalid/x", "file:///tmp/b.txt"});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    DropState s = (*target)->take();
    EXPECT_FALSE(s.hovering);
    ASSERT_EQ(s.drops.size(), 1u);
    EXPECT_EQ(s.drops[0], (std::vector<std::string>{"/tmp/项目 dir/note.txt", "/tmp/b.txt"}));
    EXPECT_TRUE((*target)->take().drops.empty()) << "a drop is handed out once";
}

TEST_F(XdndXvfb, LeaveOrAVanishedSourceEndsTheHoverAndOtherDataIsRefused) {
    TargetWindow win(0, 0);
    auto target = DropTarget::create(win.id(), nullptr);
    ASSERT_TRUE(target) << target.error().message();
    Source src(win.id());

    src.enter({"text/uri-list"});
    ASSERT_TRUE(src.position(50, 60));
    EXPECT_TRUE((*target)->take().hovering);
    src.leave();
    EXPECT_TRUE(wait_until([&] { return !(*target)->take().hovering; }, kWaitMs));

    // A source that goes away mid-drag sends no Leave.
    {
        Source gone(win.id());
        gone.enter({"text/uri-list"});
        ASSERT_TRUE(gone.position(70, 80));
        EXPECT_TRUE((*target)->take().hovering);
    }
    EXPECT_TRUE(wait_until([&] { return !(*target)->take().hovering; }, kWaitMs));

    // Text alone is no file: refused, no hover.
    src.enter({"text/plain", "UTF8_STRING"});
    auto status = src.position(50, 60);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->first);
    EXPECT_FALSE((*target)->take().hovering);
    src.leave();

    // A list without a local file: the drop fails and nothing is reported.
    src.enter({"text/uri-list"});
    ASSERT_TRUE(src.position(50, 60));
    auto ok = src.drop({"https://example.invalid/a"});
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
    DropState s = (*target)->take();
    EXPECT_FALSE(s.hovering);
    EXPECT_TRUE(s.drops.empty());
}

TEST_F(XdndXvfb, TheRedirectionGoesWithTheTarget) {
    TargetWindow win(0, 0);
    EXPECT_FALSE(win.has_property("XdndProxy"));
    {
        auto target = DropTarget::create(win.id(), nullptr);
        ASSERT_TRUE(target) << target.error().message();
        EXPECT_TRUE(win.has_property("XdndProxy"));
        EXPECT_TRUE(win.has_property("XdndAware"));
    }
    EXPECT_FALSE(win.has_property("XdndProxy"));
    EXPECT_FALSE(DropTarget::create(0, nullptr));
}

namespace {

// What the frames saw of a drag and what the source was told.
struct DragSeen {
    std::mutex mu;
    std::vector<Vec2> hovers;                     // guarded by mu
    std::vector<std::vector<std::string>> drops;  // guarded by mu
    std::optional<Vec2> last_hover;               // the last frame's
    bool hovered_first = false, hovered_second = false;
    std::optional<bool> dropped;

    bool saw_hover(Vec2 p) {
        std::lock_guard lock(mu);
        return std::find(hovers.begin(), hovers.end(), p) != hovers.end();
    }
};

// Records the frames and drives an XDND source from a thread of its own once the window
// is on screen; closes when the source is done or after about 30 s of frames.
class DragWatcher : public App {
  public:
    explicit DragWatcher(DragSeen& seen, Proxy proxy = Proxy::honoured)
        : seen_(seen), proxy_(proxy) {}
    ~DragWatcher() override {
        if (source_.joinable())
            source_.join();
    }

    void frame(Shell& shell, const Frame& f) override {
        {
            std::lock_guard lock(seen_.mu);
            if (f.drag_over)
                seen_.hovers.push_back(*f.drag_over);
            seen_.last_hover = f.drag_over;
            for (const InputEvent& e : f.input.events) {
                if (auto* d = std::get_if<DropEvent>(&e))
                    seen_.drops.push_back(d->paths);
            }
        }
        if (!source_.joinable() && f.visible) {
            if (auto r = shell.window_rect())
                source_ = std::thread([this, id = shell.native_id(), r = *r] { drive(id, r); });
        }
        // One more frame after the source finished, for the drop to arrive.
        if (finished_ && ++frames_after_ > 1)
            shell.request_close();
        if (f.number > 3000)
            shell.request_close();
        shell.request_redraw_after(10);
    }

  private:
    void drive(uint64_t window, IRect r) {
        Source src(window, proxy_);
        src.enter({"text/uri-list"});
        if (!hover_) {
            // Without the hover the frames show nothing of the drag: the status is the sign.
            seen_.hovered_first = src.position(r.x + 30, r.y + 40) ==
                                  std::optional(std::pair{true, src.copy_action()});
            seen_.dropped = src.drop({"file:///srv/%E6%96%87%E4%BB%B6%20a.txt"});
            finished_ = true;
            return;
        }
        src.position(r.x + 30, r.y + 40);
        seen_.hovered_first = wait_until([&] { return seen_.saw_hover({30, 40}); }, kWaitMs);
        src.position(r.x + 130, r.y + 100);
        seen_.hovered_second = wait_until([&] { return seen_.saw_hover({130, 100}); }, kWaitMs);
        seen_.dropped = src.drop({"file:///srv/%E6%96%87%E4%BB%B6%20a.txt", "trash:///x"});
        finished_ = true;
    }

  public:
    bool hover_ = true;

  private:
    DragSeen& seen_;
    Proxy proxy_;
    std::thread source_;
    std::atomic<bool> finished_{false};
    int frames_after_ = 0;
};

}  // namespace

TEST_F(XdndXvfb, TheShellReportsTheHoverInPointsAndTheDropAsAnEvent) {
    WindowOptions o;
    o.title = "拖放测试";
    o.inner_size = {300, 200};
    o.position = IPoint{200, 150};
    o.file_drag_hover = true;
    auto shell = Shell::create(o, FontOptions{});
    ASSERT_TRUE(shell) << shell.error().message();
    DragSeen seen;
    (*shell)->run([&](Shell&) { return std::make_unique<DragWatcher>(seen); });
    shell->reset();
    EXPECT_TRUE(seen.hovered_first);
    EXPECT_TRUE(seen.hovered_second);
    EXPECT_EQ(seen.dropped, std::optional<bool>(true));
    EXPECT_EQ(seen.drops, (std::vector<std::vector<std::string>>{{"/srv/文件 a.txt"}}));
    EXPECT_FALSE(seen.last_hover) << "the hover ends with the drop";
}

// A source that ignores the proxy reaches the window's own connection: the drop is still
// answered by our target, accepted, with or without the hover.
TEST_F(XdndXvfb, ASourceThatIgnoresTheProxyIsAnsweredAsAccepted) {
    for (bool hover : {true, false}) {
        WindowOptions o;
        o.title = "拖放测试";
        o.inner_size = {300, 200};
        o.position = IPoint{200, 150};
        o.file_drag_hover = hover;
        auto shell = Shell::create(o, FontOptions{});
        ASSERT_TRUE(shell) << shell.error().message();
        DragSeen seen;
        (*shell)->run([&](Shell&) {
            auto w = std::make_unique<DragWatcher>(seen, Proxy::ignored);
            w->hover_ = hover;
            return w;
        });
        shell->reset();
        EXPECT_TRUE(seen.hovered_first) << "hover " << hover;
        EXPECT_EQ(seen.dropped, std::optional<bool>(true)) << "hover " << hover;
        EXPECT_EQ(seen.drops, (std::vector<std::vector<std::string>>{{"/srv/文件 a.txt"}}))
            << "hover " << hover;
    }
}

TEST(UriList, EncodesEveryByteAPathMayHoldAndReadsBackTheSame) {
    const std::vector<std::string> paths{"/tmp/报告 1.txt", "/tmp/bad\xff%#?.txt", "/a-b_c.~d"};
    const std::string list = uri_list_of(paths);
    EXPECT_EQ(list.substr(0, list.find('\r')), "file:///tmp/%E6%8A%A5%E5%91%8A%201.txt");
    EXPECT_NE(list.find("file:///tmp/bad%FF%25%23%3F.txt\r\n"), std::string::npos) << list;
    EXPECT_EQ(paths_from_uri_list(list), paths);
}

// The end of a drag the program followed itself: dropped on a window served by a drop
// target (through its proxy), which takes files as a copy, the paths arrive as they were
// and the sender learns it was a copy. A window that takes no drops gets nothing; one that
// says it takes them but never answers ends as no answer.
TEST_F(XdndXvfb, ASenderDropsOnATargetAndLearnsWhatItDid) {
    TargetWindow win(300, 200);
    auto target = DropTarget::create(win.id(), nullptr);
    ASSERT_TRUE(target) << target.error().message();
    auto sender = DropSender::create(nullptr);
    ASSERT_TRUE(sender) << sender.error().message();
    const IPoint at{400, 250};
    const std::vector<std::string> paths{"/tmp/报告 1.txt", "/tmp/bad\xff.txt"};
    ASSERT_TRUE((*sender)->takes_drops(win.id(), at));
    ASSERT_TRUE((*sender)->send(win.id(), at, paths));
    std::optional<DropOutcome> out;
    ASSERT_TRUE(wait_until([&] { return (out = (*sender)->take()).has_value(); }, kWaitMs));
    EXPECT_EQ(*out, DropOutcome::copied);
    const DropState st = (*target)->take();
    ASSERT_EQ(st.drops.size(), 1u);
    EXPECT_EQ(st.drops[0], paths);

    TargetWindow plain(800, 200);
    EXPECT_FALSE((*sender)->takes_drops(plain.id(), {900, 250}));
    EXPECT_FALSE((*sender)->send(plain.id(), {900, 250}, paths));
    plain.declare_aware();
    ASSERT_TRUE((*sender)->send(plain.id(), {900, 250}, paths, 300));
    ASSERT_TRUE(wait_until([&] { return (out = (*sender)->take()).has_value(); }, kWaitMs));
    EXPECT_EQ(*out, DropOutcome::no_answer);
}
