// The island as a program on a private display (openbox, xcompmgr) with its own bus and
// folders, against the windows of other programs: the z-order guard and the restyling,
// parking behind full-screen and maximised windows, the clipboard history, a due
// reminder, and the window answering the window manager's pings while a large image is
// captured and while one is copied back.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/peers.hpp"
#include "clipboard/image.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "island_program_fixture.hpp"

// Last: Xlib defines Status, Bool, True and False as macros.
#include <X11/Xlib.h>

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using dgui::IRect;

class IslandDesktop : public IslandXvfbTest {
  protected:
    IslandDesktop() : IslandXvfbTest("doz-island2-xvfb") {}

    void SetUp() override {
        IslandXvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        // Opaque, the API off (its token file is still read by the intake).
        std::ofstream(data() / "dozada.toml")
            << "enabled = true\n\n[behavior]\nopacity = 1.0\n\n[api]\nenabled = false\n";
    }

    void TearDown() override {
        stop_programs();
        if (HasFailure())
            std::cerr << "---- dozada.log\n" << slurp(log_path()).substr(0, 6000) << "\n";
        bus_.reset();
        dtest::XvfbTest::TearDown();
    }

    fs::path log_path() const { return data() / "dozada.log"; }
    std::string log() const { return slurp(log_path()); }

    uint64_t launch_island() {
        auto pid = x().spawn({DOZ_DOZADA_BINARY}, env_, dir() / "program.log");
        EXPECT_TRUE(pid) << pid.error().message();
        if (!pid)
            return 0;
        pids_.push_back(*pid);
        auto w = x().wait_window("zudor", kWait);
        EXPECT_TRUE(w) << "no window titled zudor";
        if (w) {
            EXPECT_TRUE(wait_until([&] { return x().geometry(*w) == kCollapsed; }, kWait));
        }
        return w.value_or(0);
    }
    // An xmessage at `geometry` titled `title`, optionally always on top.
    uint64_t other_window(const std::string& title, const std::string& geometry, bool above) {
        auto pid = x().spawn({"xmessage", "-title", title, "-geometry", geometry, title}, {},
                             dir() / (title + ".log"));
        EXPECT_TRUE(pid);
        if (!pid)
            return 0;
        pids_.push_back(*pid);
        auto w = x().wait_window(title, kWait);
        EXPECT_TRUE(w) << title;
        if (w && above)
            wmctrl(*w, "add,above");
        return w.value_or(0);
    }
    void wmctrl(uint64_t w, const std::string& change) {
        EXPECT_EQ(x().run({"wmctrl", "-i", "-r", std::to_string(w), "-b", change}), 0) << change;
    }
    std::string prop(uint64_t w, const char* name) {
        std::string out;
        x().run({"xprop", "-id", std::to_string(w), name}, &out);
        return out;
    }
    // Whether `top` is stacked above `below` among the managed clients.
    bool stacked_above(uint64_t top, uint64_t below) {
        std::string out;
        x().run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &out);
        size_t t = out.find(fmt::format("0x{:x}", top)), b = out.find(fmt::format("0x{:x}", below));
        return t != std::string::npos && b != std::string::npos && t > b;
    }
    bool log_has(const std::string& line) {
        return wait_until([&] { return log().find(line) != std::string::npos; }, kWait);
    }

    static constexpr IRect kCollapsed{810, 8, 300, 34};
};

TEST_F(IslandDesktop, GuardRaisesOverAWindowOnItsCentreAndRestoresItsStyles) {
    uint64_t w = launch_island();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(log_has(fmt::format("window ready hwnd={}", w)));

    // Over the capsule's left edge only: not covering. It stands a few guard periods
    // before the covering one comes, so a wrong answer would be logged first.
    uint64_t edge = other_window("edge", "60x30+780+10", true);
    ASSERT_NE(edge, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    uint64_t centre = other_window("centre", "100x30+910+10", true);
    ASSERT_NE(centre, 0u);
    EXPECT_TRUE(log_has("re-raising"));
    EXPECT_NE(log().find("z-order: covered by "), std::string::npos);
    EXPECT_EQ(log().find(fmt::format("(hwnd={})", edge)), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return stacked_above(w, centre); }, kWait));

    // Styles taken away by others come back.
    const size_t stripped = count_of(log(), "frame styles stripped");
    wmctrl(w, "remove,skip_taskbar");
    EXPECT_TRUE(wait_until(
        [&] {
            return prop(w, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
        },
        kWait));
    ASSERT_EQ(x().run({"xprop", "-id", std::to_string(w), "-f", "_MOTIF_WM_HINTS", "32c", "-set",
                       "_MOTIF_WM_HINTS", "2, 0, 1, 0, 0"}),
              0);
    EXPECT_TRUE(
        wait_until([&] { return count_of(log(), "frame styles stripped") > stripped; }, kWait));
    EXPECT_TRUE(wait_until(
        [&] { return prop(w, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0") != std::string::npos; },
        kWait))
        << prop(w, "_MOTIF_WM_HINTS");
}

TEST_F(IslandDesktop, FullScreenAndMaximisedWindowsParkTheCapsule) {
    uint64_t w = launch_island();
    ASSERT_NE(w, 0u);
    uint64_t other = other_window("player", "200x100+200+300", false);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(x().run({"xdotool", "windowactivate", std::to_string(other)}), 0);

    wmctrl(other, "add,fullscreen");
    EXPECT_TRUE(wait_until([&] { return !x().is_mapped(w); }, kWait)) << "full screen";
    EXPECT_TRUE(log_has("fullscreen=true → parked"));

    wmctrl(other, "remove,fullscreen");
    EXPECT_TRUE(
        wait_until([&] { return x().is_mapped(w) && x().geometry(w) == kCollapsed; }, kWait))
        << "back home";

    wmctrl(other, "add,maximized_vert,maximized_horz");
    EXPECT_TRUE(wait_until([&] { return !x().is_mapped(w); }, kWait)) << "maximised";
}

TEST_F(IslandDesktop, CopiesAreKeptWithoutTheTokenAndADueReminderRings) {
    const std::string token = "tok-3f9a1c7e5b2d";
    std::ofstream(data() / "dozada_api_token.txt") << token << "\n";
    // A task due two seconds after the start, today.
    std::time_t t = std::time(nullptr) + 2;
    std::tm lt{};
    ::localtime_r(&t, &lt);
    const uint32_t at = uint32_t(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec);
    const std::string day =
        fmt::format("{:04}-{:02}-{:02}", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    std::ofstream(data() / "dozada_tasks.json") << fmt::format(
        R"({{"next_id":2,"tasks":[{{"id":1,"title":"喝水","day":"{}","at":{}}}]}})", day, at);
    uint64_t w = launch_island();
    ASSERT_NE(w, 0u);

    EXPECT_TRUE(wait_until(
        [&] {
            return slurp(data() / "dozada_tasks.json").find("\"fired_on\"") != std::string::npos;
        },
        kWait))
        << slurp(data() / "dozada_tasks.json");
    EXPECT_TRUE(log_has("chime: PlaySound refused the in-memory WAV; fell back to MessageBeep"));

    auto copy = [&](const std::string& name, const std::string& text) {
        const fs::path f = dir() / name;
        std::ofstream(f) << text;
        EXPECT_EQ(x().run({"xclip", "-selection", "clipboard", "-i", f.string()}), 0);
    };
    auto history_has = [&](const std::string& text) {
        return wait_until(
            [&] { return slurp(data() / "dozada_clipboard.json").find(text) != std::string::npos; },
            kWait);
    };
    copy("first.txt", "第一段 copied text");
    EXPECT_TRUE(history_has("第一段 copied text"));
    // The token goes in before a marker: once the marker is kept, the token was seen.
    copy("token.txt", "Bearer " + token);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    copy("marker.txt", "after the token");
    EXPECT_TRUE(history_has("after the token"));
    EXPECT_EQ(slurp(data() / "dozada_clipboard.json").find(token), std::string::npos);
}

// Sends _NET_WM_PING to a window on a connection of its own and times the replies, which
// the client sends back to the root window (seen here through SubstructureNotify).
class Pinger {
  public:
    Pinger(const std::string& display, uint64_t window) : window_(window) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_)
            return;
        protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~Pinger() {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    void send() {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = Window(window_);
        ev.xclient.message_type = protocols_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(ping_);
        ev.xclient.data.l[1] = long(++stamp_);
        ev.xclient.data.l[2] = long(window_);
        sent_[stamp_] = std::chrono::steady_clock::now();
        XSendEvent(dpy_, Window(window_), False, NoEventMask, &ev);
        XFlush(dpy_);
    }
    // Takes the replies that have arrived.
    void collect() {
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != protocols_ ||
                Atom(ev.xclient.data.l[0]) != ping_)
                continue;
            auto it = sent_.find(ev.xclient.data.l[1]);
            if (it == sent_.end())
                continue;
            replies_ms_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - it->second)
                                      .count());
            replied_.push_back(it->first);
            sent_.erase(it);
        }
    }
    // The longest any ping sent so far has waited, answered or not.
    int64_t longest_wait_ms() const {
        int64_t longest =
            replies_ms_.empty() ? 0 : *std::max_element(replies_ms_.begin(), replies_ms_.end());
        for (const auto& [stamp, at] : sent_)
            longest =
                std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - at)
                                               .count());
        return longest;
    }
    // Takes replies as they come for `ms`, so each is timed when it arrives.
    void collect_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::vector<int64_t>& replies_ms() const { return replies_ms_; }
    size_t unanswered() const { return sent_.size(); }
    // The stamp of the last ping sent, and how many of those sent after `stamp` are answered.
    long last_stamp() const { return stamp_; }
    size_t answered_after(long stamp) const {
        return size_t(
            std::count_if(replied_.begin(), replied_.end(), [stamp](long s) { return s > stamp; }));
    }

  private:
    Display* dpy_ = nullptr;
    uint64_t window_ = 0;
    Atom protocols_ = 0, ping_ = 0;
    long stamp_ = 0;
    std::map<long, std::chrono::steady_clock::time_point> sent_;
    std::vector<int64_t> replies_ms_;
    std::vector<long> replied_;
};

// A 3000 x 2000 screenshot copied while the window manager pings the island every 50 ms:
// the image is hashed, encoded and written off the GUI thread, so the pings keep being
// answered. Reply times depend on the machine's load, so they are printed, not held: the
// test holds that every ping sent during the capture is answered.
TEST_F(IslandDesktop, PingsAreAnsweredWhileALargeImageIsCaptured) {
    uint64_t w = launch_island();
    ASSERT_NE(w, 0u);
    Pinger pinger(x().display(), w);
    ASSERT_TRUE(pinger.ok());
    // The window answers at all before the copy.
    ASSERT_TRUE(wait_until(
        [&] {
            pinger.send();
            pinger.collect_for(50);
            return !pinger.replies_ms().empty();
        },
        kWait));

    RgbaImage shot{PixelBuffer(size_t(3000) * 2000 * 4), 3000, 2000};
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
            uint8_t* p = shot.rgba.data() + (size_t(y) * shot.width + x) * 4;
            p[0] = uint8_t(x * 7 ^ y * 13), p[1] = uint8_t(x + y), p[2] = uint8_t(x * y >> 5);
            p[3] = 255;
        }
    const fs::path png = dir() / "shot.png";
    std::ofstream(png, std::ios::binary) << encode_png(shot).value();

    Pinger during(x().display(), w);
    ASSERT_TRUE(during.ok());
    auto owner = x().spawn(
        {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", "-quiet", png.string()}, {},
        dir() / "xclip.log");
    ASSERT_TRUE(owner);
    pids_.push_back(*owner);
    const auto stored = [&] {
        return slurp(data() / "dozada_clipboard.json").find("3000") != std::string::npos;
    };
    std::optional<std::chrono::steady_clock::time_point> stored_at;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    // Pings run from the copy until half a second after the entry is saved.
    while (std::chrono::steady_clock::now() < limit &&
           (!stored_at ||
            std::chrono::steady_clock::now() - *stored_at < std::chrono::milliseconds(500))) {
        during.send();
        during.collect_for(50);
        if (!stored_at && stored())
            stored_at = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(stored_at) << "the image entry was saved";
    // The last pings get their time to be answered.
    wait_until(
        [&] {
            during.collect();
            return during.unanswered() == 0;
        },
        kWait);
    std::vector<int64_t> ms = during.replies_ms();
    ASSERT_GE(ms.size(), 10u);
    std::sort(ms.begin(), ms.end());
    const int64_t p90 = ms[ms.size() * 9 / 10];
    EXPECT_EQ(during.unanswered(), 0u);
    std::cerr << "ping replies: " << ms.size() << ", median " << ms[ms.size() / 2] << " ms, p90 "
              << p90 << " ms, longest " << ms.back() << " ms, longest unanswered stretch "
              << during.longest_wait_ms() << " ms\n";
}

// Private memory of a process (resident anonymous and private file pages), in MB.
double private_mb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kb = 0;
    for (std::string key; in >> key;) {
        long v = 0;
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            in >> v;
            kb += double(v);
        }
        in.ignore(1 << 20, '\n');
    }
    return kb / 1024;
}

// A program asking for the clipboard's data in one format, on a connection of its own. The
// owner's answer (the selection notice) comes once the data is made; the bytes follow, in
// pieces when large.
class ClipboardRequest {
  public:
    ClipboardRequest(const std::string& display, const char* target) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_)
            return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, win_, PropertyChangeMask);
        prop_ = XInternAtom(dpy_, "DOZ_PASTED", False);
        incr_ = XInternAtom(dpy_, "INCR", False);
        XConvertSelection(dpy_, XInternAtom(dpy_, "CLIPBOARD", False),
                          XInternAtom(dpy_, target, False), prop_, win_, CurrentTime);
        XFlush(dpy_);
    }
    ~ClipboardRequest() {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // Whether the owner has answered.
    bool answered() {
        XEvent ev;
        if (!answered_ && XCheckTypedWindowEvent(dpy_, win_, SelectionNotify, &ev)) {
            answered_ = true;
            refused_ = ev.xselection.property == None;
        }
        return answered_;
    }
    // The data, once answered; nullopt when refused or when a piece does not come.
    std::optional<std::string> read(int timeout_ms) {
        if (!answered_ || refused_)
            return std::nullopt;
        Atom type = None;
        std::string first = take(&type);
        if (type != incr_)
            return first;
        // Pieces: each is announced by a new value, after the delete that asked for it.
        std::string out;
        bool asked = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < limit) {
            XEvent ev;
            if (!XCheckTypedWindowEvent(dpy_, win_, PropertyNotify, &ev)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (ev.xproperty.atom != prop_)
                continue;
            if (ev.xproperty.state == PropertyDelete) {
                asked = true;
                continue;
            }
            if (!asked)
                continue;
            std::string piece = take(&type);
            if (piece.empty())
                return out;
            out += piece;
        }
        return std::nullopt;
    }

  private:
    // The property's bytes, deleted as they are read.
    std::string take(Atom* type) {
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(dpy_, win_, prop_, 0, 0x1FFFFFFF, True, AnyPropertyType, type,
                               &format, &n, &after, &data) == Success &&
            data) {
            out.assign(reinterpret_cast<const char*>(data), n * size_t(format / 8));
            XFree(data);
        }
        XFlush(dpy_);
        return out;
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    Atom prop_ = 0, incr_ = 0;
    bool answered_ = false, refused_ = false;
};

// A 3000 x 2000 image entry copied back by a click on its row: the claim is made at once
// and the bitmap is made off the GUI thread when a program asks for it, so the window
// answers the window manager's pings from the click on, and a ping sent after the request
// is answered while the bitmap is still being made.
TEST_F(IslandDesktop, PingsAreAnsweredWhileALargeImageIsCopiedBack) {
    constexpr uint32_t kW = 3000, kH = 2000;
    RgbaImage shot{PixelBuffer(size_t(kW) * kH * 4), kW, kH};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* p = shot.rgba.data() + (size_t(y) * kW + x) * 4;
            p[0] = uint8_t(x * 7 ^ y * 13), p[1] = uint8_t(x + y), p[2] = uint8_t(x * y >> 5);
            p[3] = 255;
        }
    fs::create_directories(data() / "dozada_clipboard");
    std::ofstream(data() / "dozada_clipboard" / "1.png", std::ios::binary)
        << encode_png(shot).value();
    std::ofstream(data() / "dozada_clipboard.json")
        << fmt::format(R"({{"next_id": 2, "items": [{{"id": 1, "kind": "image", "text": "",)"
                       R"( "image": "1.png", "width": {}, "height": {}, "hash": 1,)"
                       R"( "created_at": 1, "pinned": false, "note": ""}}]}})",
                       kW, kH);
    std::ofstream(data() / "dozada.toml", std::ios::app) << "\n[ui]\nlast_tab = \"clip\"\n";

    uint64_t w = launch_island();
    ASSERT_NE(w, 0u);
    const int pid = pids_.back();
    EXPECT_EQ(x().run({"xdotool", "mousemove", std::to_string(kCollapsed.x + 150),
                       std::to_string(kCollapsed.y + 17), "sleep", "0.1", "mousedown", "1", "sleep",
                       "0.1", "mouseup", "1"}),
              0);
    const IRect expanded{766, 8, 388, 470};
    ASSERT_TRUE(wait_until([&] { return x().geometry(w) == expanded; }, kWait));
    Pinger pinger(x().display(), w);
    ASSERT_TRUE(pinger.ok());
    ASSERT_TRUE(wait_until(
        [&] {
            pinger.send();
            pinger.collect_for(20);
            return !pinger.replies_ms().empty();
        },
        kWait))
        << "the window answers no ping";
    const double before_mb = private_mb(pid);

    // The click on the image row (the clipboard list starts 38 below the body at 76, the
    // row is 52 high), pinged until the clipboard offers the bitmap.
    auto clicker = x().spawn({"xdotool", "mousemove", std::to_string(expanded.x + 150),
                              std::to_string(expanded.y + 76 + 38 + 26), "sleep", "0.1",
                              "mousedown", "1", "sleep", "0.1", "mouseup", "1"},
                             {}, dir() / "click.log");
    ASSERT_TRUE(clicker);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    bool offered = false;
    while (!offered && std::chrono::steady_clock::now() < limit) {
        pinger.send();
        pinger.collect_for(20);
        std::string out;
        x().run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, &out);
        offered = out.find("image/bmp") != std::string::npos;
    }
    dtest::wait_child(*clicker, kWait);
    ASSERT_TRUE(offered) << "the image was not offered";
    const double owning_mb = private_mb(pid);

    // A program asks for the bitmap; pings go until the owner answers it.
    ClipboardRequest paste(x().display(), "image/bmp");
    ASSERT_TRUE(paste.ok());
    const long asked_at = pinger.last_stamp();
    size_t answered_while_made = 0;
    while (!paste.answered() && std::chrono::steady_clock::now() < limit) {
        pinger.send();
        pinger.collect_for(5);
        if (!paste.answered())
            answered_while_made = pinger.answered_after(asked_at);
    }
    ASSERT_TRUE(paste.answered()) << "the bitmap request was not answered";
    EXPECT_GT(answered_while_made, 0u) << "no ping was answered while the bitmap was made";
    std::optional<std::string> pasted = paste.read(kWait);
    ASSERT_TRUE(pasted) << "the bitmap was not read";
    const double after_mb = private_mb(pid);
    EXPECT_EQ(pasted->size(), 54 + size_t(kW) * kH * 4);
    EXPECT_EQ(pasted->substr(0, 2), "BM");
    // The bitmap's first pixel is the bottom row's first.
    const uint8_t* p = shot.rgba.data() + size_t(kH - 1) * kW * 4;
    if (pasted->size() > 58) {
        EXPECT_EQ(pasted->substr(54, 4),
                  std::string({char(p[2]), char(p[1]), char(p[0]), char(p[3])}));
    }
    // Every ping is answered in the end.
    EXPECT_TRUE(wait_until(
        [&] {
            pinger.collect();
            return pinger.unanswered() == 0;
        },
        kWait));
    std::cerr << "copy-back: " << answered_while_made
              << " pings answered while the bitmap was made; longest ping wait "
              << pinger.longest_wait_ms() << " ms; private memory " << before_mb << " MB before, "
              << owning_mb << " MB owning the image, " << after_mb
              << " MB after the bitmap was read\n";
    RecordProperty("longest_ping_wait_ms", std::to_string(pinger.longest_wait_ms()));
    RecordProperty("private_mb_owning", std::to_string(owning_mb));
}

}  // namespace
}  // namespace doz::dozada
