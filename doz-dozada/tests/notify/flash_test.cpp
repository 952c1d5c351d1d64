// The taskbar-flash listener: classification, the repeat rule, and real windows under
// Xvfb with openbox asking for attention.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "notify/listeners.hpp"
#include "notify/shell_hook.hpp"
#include "peers.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

using namespace testing;

TEST(Flash, ChatClientsAreKnownByTheirImageName) {
    struct Case {
        const char* path;
        std::optional<InboxSource> source;
    } cases[] = {
        {"/opt/wechat/WeChat", InboxSource::wechat},
        {"C:\\Program Files\\Tencent\\WECHAT.EXE", InboxSource::wechat},
        {"/usr/bin/weixin", InboxSource::wechat},
        {"/opt/WXWork.exe", InboxSource::wecom},
        {"/opt/qq/QQ.exe", std::nullopt},
        {"/opt/wechat-helper", std::nullopt},
        {"wechat.exe.bak", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_image_name(c.path), c.source) << c.path;
}

TEST(Flash, RepeatsOfOneSourceWithinFiveWholeSecondsAreDropped) {
    using S = InboxSource;
    struct Step {
        S source;
        int64_t at_ms;
        bool reported;
    };
    const std::vector<std::vector<Step>> runs = {
        {{S::wechat, 0, true}, {S::wechat, 5900, false}},
        {{S::wechat, 0, true}, {S::wechat, 6000, true}},
        {{S::wechat, 0, true}, {S::wecom, 1000, true}, {S::wechat, 2000, true}},
        // A dropped repeat keeps the old time: 4 s then 7 s after the first.
        {{S::wecom, 0, true}, {S::wecom, 4000, false}, {S::wecom, 7000, true}},
    };
    for (const auto& run : runs) {
        LastFlash last;
        for (const auto& s : run)
            EXPECT_EQ(flash_should_report(last, s.source, s.at_ms), s.reported) << s.at_ms;
    }
}

std::string window_id(const std::string& title) {
    std::string out = run_output(fmt::format("wmctrl -l | awk '$NF==\"{}\"{{print $1}}'", title));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST(Flash, WindowOfAChatClientAskingForAttentionGivesOneFlash) {
    Desktop desktop(/*window_manager=*/true);
    ASSERT_TRUE(desktop.ok());
    TempDir dir;
    fs::copy_file(DOZ_FLASH_WINDOW_BIN, dir.path() / "WeChat");
    fs::copy_file(DOZ_FLASH_WINDOW_BIN, dir.path() / "editor");
    auto chat = win::ChildProcess::spawn(dir.path() / "WeChat", {"doz-chat"});
    auto other = win::ChildProcess::spawn(dir.path() / "editor", {"doz-editor"});
    ASSERT_TRUE(chat && other);
    std::string chat_id, other_id;
    ASSERT_TRUE(eventually([&] {
        chat_id = window_id("doz-chat");
        other_id = window_id("doz-editor");
        return !chat_id.empty() && !other_id.empty();
    }));

    DozadaConfig cfg;
    cfg.inbox = InboxCfg{.wechat = false, .wecom = true};  // reports WeChat all the same
    {
        InboxListeners l = start_inbox_listeners(cfg, std::nullopt);
        ASSERT_TRUE(l.taskbar);
        ASSERT_TRUE(eventually([&] { return l.taskbar->window->filled(); }));
        EXPECT_EQ(threads_named("doz-island-shellhook"), 1);

        // openbox ignores attention on the active window.
        ASSERT_TRUE(run_ok("wmctrl -i -a " + other_id));
        ASSERT_TRUE(run_ok("wmctrl -i -r " + chat_id + " -b add,demands_attention"));
        auto got = l.taskbar->receiver.recv_timeout(std::chrono::seconds(60));
        ASSERT_TRUE(got);
        EXPECT_EQ(got.value->source, InboxSource::wechat);
        EXPECT_EQ(got.value->exe_path, (dir.path() / "WeChat").string());

        // Flashing again at once is a repeat; another program's window is not a chat.
        ASSERT_TRUE(run_ok("wmctrl -i -r " + chat_id + " -b remove,demands_attention"));
        ASSERT_TRUE(run_ok("wmctrl -i -r " + chat_id + " -b add,demands_attention"));
        ASSERT_TRUE(run_ok("wmctrl -i -a " + chat_id));
        ASSERT_TRUE(run_ok("wmctrl -i -r " + other_id + " -b add,demands_attention"));
        EXPECT_EQ(l.taskbar->receiver.recv_timeout(std::chrono::milliseconds(1500)).status,
                  RecvStatus::timeout);
    }
    // The dropped handle wakes the thread, which then ends.
    EXPECT_TRUE(eventually([] { return threads_named("doz-island-shellhook") == 0; },
                           std::chrono::seconds(3)));

    // A handle dropped before the thread stored its waker ends the thread all the same.
    { InboxListeners early = start_inbox_listeners(cfg, std::nullopt); }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it reach its wait
    EXPECT_TRUE(eventually([] { return threads_named("doz-island-shellhook") == 0; },
                           std::chrono::seconds(3)));
}

}  // namespace
}  // namespace doz::dozada
