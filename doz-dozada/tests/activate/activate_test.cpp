// Bringing a message source's window forward: the choice among the desktop's windows over
// the fake desktop, and the whole way against openbox under Xvfb with the test window
// copied under chat clients' names.
#include <gtest/gtest.h>

#include <map>

#include "../support/test_support.hpp"
#include "activate/source_window.hpp"
#include "dtest/desktop_windows_fake.hpp"
#include "dtest/xvfb_fixture.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using dgui::ClientState;
using dgui::WindowId;
using dgui::WindowInfo;

// Follows a message source to the one window that is brought forward, in three stages: which
// program names belong to the source, which of several windows is chosen, and whether that window
// really comes to the front. The middle stage hands in its own lookup from pid to program and
// reads back the requests the fake desktop kept, so it needs no processes. The last stage starts
// real ones from copies of one test program, because the name of the running file ties a window to
// its source, and it leaves the lookup out of the call.
TEST(SourcePrograms, NamesInAnyCaseWithOrWithoutExe) {
    struct Case {
        InboxSource source;
        std::string path;
        bool belongs;
    };
    // Only the last part of the path counts, after a slash or a backslash, and it has to match
    // whole once a trailing .exe is dropped. So QQNT.exe matches as qqnt, while qqmusic and
    // wxwork.exe.bak do not, and a folder called wechat does not help wxwork. Mail and system are
    // refused even for programs that look fitting.
    const Case cases[] = {
        {InboxSource::qq, "/opt/qq/qq", true},
        {InboxSource::qq, "C:\\Program Files\\Tencent\\QQNT.exe", true},
        {InboxSource::qq, "/usr/bin/TIM.EXE", true},
        {InboxSource::qq, "/usr/bin/qqmusic", false},
        {InboxSource::wechat, "/opt/x/WeChat.EXE", true},
        {InboxSource::wechat, "weixin", true},
        {InboxSource::wechat, "/opt/x/wechat_old", false},
        {InboxSource::wechat, "/opt/wechat/wxwork", false},
        {InboxSource::wecom, "/opt/wecom/WXWork.exe", true},
        {InboxSource::wecom, "/opt/wecom/wxwork.exe.bak", false},
        {InboxSource::mail, "/usr/bin/thunderbird", false},
        {InboxSource::system, "/usr/bin/wechat", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_belongs_to(c.source, c.path), c.belongs) << c.path;
}

// A client window for the fake desktop, `w` × `h` at the origin.
WindowInfo client(WindowId id, uint32_t pid, int w, int h, std::string title = "chat",
                  ClientState state = ClientState::normal, WindowId owner = 0) {
    WindowInfo info;
    info.id = id;
    info.pid = pid;
    info.title = std::move(title);
    info.class_name = "Chat" + std::to_string(id);
    info.state = state;
    info.transient_for = owner;
    info.frame = {0, 0, w, h};
    // Minimised and withdrawn windows come out as not viewable, so a choice that relied on this
    // flag would miss the minimised case below.
    info.viewable = state == ClientState::normal;
    return info;
}

TEST(SourceWindowChoice, TheLargestQualifyingWindowIsActivated) {
    // pid → program; pid 9 has no readable image.
    const std::map<uint32_t, std::string> programs{{1, "/opt/wechat/wechat"},
                                                   {2, "/opt/wechat/WeChat.EXE"},
                                                   {3, "/opt/wechat/wechat_old"},
                                                   {4, "/opt/qq/qq"},
                                                   {5, "/opt/wecom/wxwork"}};
    // Nullopt stands for a process whose program cannot be read. Pid 0 is not in the map either.
    ImagePathLookup lookup = [&](uint32_t pid) -> std::optional<std::string> {
        auto it = programs.find(pid);
        if (it == programs.end())
            return std::nullopt;
        return it->second;
    };
    struct Case {
        const char* name;
        std::vector<WindowInfo> bottom_to_top;
        InboxSource source;
        std::optional<WindowId> chosen;
    };
    // Windows that must be passed over are larger than the right one, 900 × 900 or 1000 × 900
    // against 300 × 200, so one that slipped through would win and fail the case. Size comes
    // before stacking, and stacking only settles a tie: of two 400 × 300 windows the later, upper
    // one is chosen.
    const Case cases[] = {
        {"largest of two",
         {client(10, 1, 300, 200), client(11, 2, 800, 600)},
         InboxSource::wechat,
         11},
        {"larger below a smaller one",
         {client(11, 2, 800, 600), client(10, 1, 300, 200)},
         InboxSource::wechat,
         11},
        {"equal frames: the upper one",
         {client(10, 1, 400, 300), client(11, 2, 400, 300)},
         InboxSource::wechat,
         11},
        {"other names never",
         {client(10, 1, 300, 200), client(12, 3, 1000, 900), client(13, 4, 1000, 900),
          client(14, 5, 1000, 900)},
         InboxSource::wechat,
         10},
        {"skipped: withdrawn, transient, untitled, no pid, unreadable image",
         {client(10, 1, 300, 200), client(20, 1, 900, 900, "chat", ClientState::withdrawn),
          client(21, 1, 900, 900, "chat", ClientState::normal, 10), client(22, 1, 900, 900, ""),
          client(23, 0, 900, 900), client(24, 9, 900, 900)},
         InboxSource::wechat,
         10},
        {"a minimised window counts",
         {client(10, 1, 300, 200), client(11, 2, 800, 600, "chat", ClientState::iconic)},
         InboxSource::wechat,
         11},
        {"no window of the source", {client(10, 1, 300, 200)}, InboxSource::qq, std::nullopt},
        {"mail never finds one", {client(13, 4, 300, 200)}, InboxSource::mail, std::nullopt},
    };
    for (const auto& c : cases) {
        dtest::FakeDesktopWindows desktop;
        // Adding in list order makes each window lie above the ones before it.
        for (const auto& w : c.bottom_to_top)
            desktop.add_window(w);
        EXPECT_EQ(activate_source_window(desktop, c.source, lookup), c.chosen) << c.name;
        auto requests = desktop.requests();
        // Without a match the desktop must be left alone, which the return value by itself would
        // not show.
        if (!c.chosen) {
            EXPECT_TRUE(requests.empty()) << c.name;
            continue;
        }
        // An assertion, because the lines below read the first request and must not run on an
        // empty list.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].kind, dtest::FakeDesktopWindows::Request::Kind::activate) << c.name;
        EXPECT_EQ(requests[0].id, *c.chosen) << c.name;
    }
}

TEST(SourceWindowChoice, ALostDisplayFindsNothing) {
    dtest::FakeDesktopWindows desktop;
    desktop.add_window(client(10, 1, 300, 200));
    desktop.set_connection_lost(true);
    // The window is sound and the lookup names a matching program for any pid, so the empty result
    // can come only from the lost connection.
    EXPECT_EQ(activate_source_window(desktop, InboxSource::wechat,
                                     [](uint32_t) { return std::string("/x/wechat"); }),
              std::nullopt);
}

class SourceWindowX11 : public dtest::XvfbTest {
  protected:
    SourceWindowX11() : XvfbTest("doz-activate", dtest::Compositor::none) {}

    // The base goes first because dir() is used right after it. The log that the test reads at its
    // end lies under this folder, so the variable must be set before anything is activated.
    void SetUp() override {
        dtest::XvfbTest::SetUp();
        data_.emplace("LOCALAPPDATA", (dir() / "data").string());
    }
    void TearDown() override {
        // The test windows are ended before the base fixture is torn down.
        for (int pid : pids_)
            dtest::kill_child(pid);
        data_.reset();
        dtest::XvfbTest::TearDown();
    }

    // Runs the test window as program `name` with `title`, sized `w` × `h`; its client id.
    WindowId open_as(const std::string& name, const std::string& title, int w, int h) {
        fs::create_directories(dir() / "bin");
        fs::path program = dir() / "bin" / name;
        fs::copy_file(DOZ_FLASH_WINDOW_BIN, program, fs::copy_options::overwrite_existing);
        auto pid = x().spawn({program.string(), title}, {}, dir() / (name + ".log"));
        EXPECT_TRUE(pid) << pid.error().message();
        // Zero stands for failure, as no X window has that id; the test checks all its ids before
        // using them.
        if (!pid)
            return 0;
        pids_.push_back(*pid);
        // The window is found by its title, so each one opened in a test needs a title of its own.
        auto id = x().wait_window(title, dtest::kWaitMs);
        EXPECT_TRUE(id) << title;
        if (!id)
            return 0;
        EXPECT_EQ(x().run({"xdotool", "windowsize", std::to_string(*id), std::to_string(w),
                           std::to_string(h)}),
                  0);
        // The window manager applies the new size some time after the request. Without this wait
        // the choice by size could still see the old one.
        EXPECT_TRUE(dtest::wait_until(
            [&] {
                auto g = x().geometry(*id);
                return g && g->w == w && g->h == h;
            },
            dtest::kWaitMs))
            << title;
        return *id;
    }

    std::vector<int> pids_;
    std::optional<testing::ScopedEnv> data_;
};

TEST_F(SourceWindowX11, TheLargerChatWindowComesForwardRestored) {
    WindowId small = open_as("wechat", "small chat", 300, 200);
    WindowId large = open_as("WeChat.EXE", "large chat", 640, 480);
    // The largest of the three, 900 × 700 against 640 × 480, so it would win if a name only had to
    // begin with "wechat".
    WindowId old = open_as("wechat_old", "old chat", 900, 700);
    ASSERT_TRUE(small && large && old);
    auto desktop = dgui::DesktopWindows::create();
    ASSERT_TRUE(desktop) << desktop.error().message();
    ASSERT_EQ(x().run({"xdotool", "windowminimize", std::to_string(large)}), 0);
    ASSERT_TRUE(dtest::wait_until(
        [&] {
            auto info = (*desktop)->info(large);
            return info && info->state == ClientState::iconic;
        },
        dtest::kWaitMs));
    // Someone else is in front.
    ASSERT_EQ(x().run({"xdotool", "windowactivate", std::to_string(old)}), 0);
    // If this activation were still under way, it could take the front back after the call under
    // test, so it has to be seen first.
    ASSERT_TRUE(dtest::wait_until([&] { return (*desktop)->active() == old; }, dtest::kWaitMs));

    EXPECT_EQ(activate_source_window(**desktop, InboxSource::wechat), large);
    // The call returns the window it asked for, and the window manager acts later. State,
    // visibility and focus are tested together, so all three must hold at the same moment.
    EXPECT_TRUE(dtest::wait_until(
        [&] {
            auto info = (*desktop)->info(large);
            return info && info->state == ClientState::normal && info->viewable &&
                   (*desktop)->active() == large;
        },
        dtest::kWaitMs));
    std::string log = testing::read_all(dir() / "data" / "doz" / "dozada.log");
    // The id is written in decimal, and the " class=" after it makes the whole number match, not
    // just its first digits. The class name itself is left open.
    EXPECT_NE(log.find("activate wechat → hwnd=" + std::to_string(large) + " class="),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace doz::dozada
