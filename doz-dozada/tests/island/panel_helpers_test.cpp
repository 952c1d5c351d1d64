/*
 * Checks the panel's helpers as plain functions, with no app or window: the tab keys, labels and
 * hints, the wording of relative times, and the clip filter. The tables pin both sides of each
 * boundary, so a shifted comparison shows up as a wrong text. Times are passed in as fixed moments
 * wherever the result depends on them, which leaves one case on the real clock.
 */
#include "app/panel_helpers.hpp"

#include <gtest/gtest.h>

#include "settings/config.hpp"

namespace doz::dozada {
namespace {

using namespace std::chrono_literals;

TEST(PanelTabs, KeysLabelsAndHintsInBarOrder) {
    const char* keys[] = {"tasks", "clip", "inbox", "perf", "live", "search"};
    const char* labels[] = {"任务", "剪贴板", "消息", "性能", "动态", "搜索"};
    for (size_t i = 0; i < kPanelTabs.size(); ++i) {
        PanelTab tab = kPanelTabs[i];
        // The enum value doubles as the position in the bar, so reordering one without the other
        // breaks this.
        EXPECT_EQ(size_t(tab), i);
        EXPECT_EQ(panel_tab_key(tab), keys[i]);
        EXPECT_EQ(panel_tab_key(tab), kPanelTabNames[i]);  // as dozada.toml names them
        EXPECT_EQ(panel_tab_label(tab), labels[i]);
        EXPECT_EQ(parse_panel_tab(keys[i]), tab);
        EXPECT_TRUE(is_panel_tab_key(keys[i]));
    }
    EXPECT_EQ(panel_tab_hint(PanelTab::Tasks), "Enter 添加 · 点标题设为当前 · Esc 收起");
    EXPECT_EQ(panel_tab_hint(PanelTab::Search), "Enter 打开首项 · Ctrl+Enter 定位");
}

TEST(PanelTabs, ParseAndCheckAreExact) {
    const char* others[] = {"Search", " search", "search ", "", "TASKS", "clipboard", "liv"};
    for (const char* key : others) {
        // An unknown key falls back to Tasks, so the parsed value alone cannot tell "tasks" from a
        // bad key; is_panel_tab_key can.
        EXPECT_EQ(parse_panel_tab(key), PanelTab::Tasks) << key;
        EXPECT_FALSE(is_panel_tab_key(key)) << key;
    }
    // The explicit length keeps the trailing NUL in the view. Built from the pointer alone, it
    // would end at "clip", which is a valid key.
    EXPECT_FALSE(is_panel_tab_key(std::string_view("clip\0", 5)));
}

TEST(RelativeTime, Ranges) {
    struct Case {
        uint64_t s;
        const char* want;
    };
    // Units are whole and rounded down: 172799 / 86400 gives 1 day, and one second more gives 2.
    const Case cases[] = {
        {0, "刚刚"},         {59, "刚刚"},       {60, "1 分钟前"},
        {3599, "59 分钟前"}, {3600, "1 小时前"}, {86399, "23 小时前"},
        {86400, "1 天前"},   {172799, "1 天前"}, {172800, "2 天前"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_relative_time(c.s), c.want) << c.s;
}

TEST(RelativeTime, FromMoments) {
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(relative_time(1'700'000'000 + 10, now), "刚刚");  // in the future
    EXPECT_EQ(relative_time(1'700'000'000 - 7200, now), "2 小时前");
    auto before_1970 = std::chrono::system_clock::time_point(-std::chrono::seconds(5));
    EXPECT_EQ(relative_time(0, before_1970), "刚刚");
    // Without a second argument the present moment is used. Plain unsigned subtraction would wrap
    // for so late a moment and give a huge age.
    EXPECT_EQ(relative_time(UINT64_MAX), "刚刚");
}

TEST(ClipFilter, MatchesLowerCasedTextOrNote) {
    auto item = [](uint64_t id, std::string text, std::string note = {}) {
        ClipItem c;
        c.id = id;
        c.text = std::move(text);
        c.note = std::move(note);
        return c;
    };
    const std::vector<ClipItem> items = {
        item(1, "HELLOWORLD"),
        item(2, "nothing here", "Hello note"),
        item(3, "ÄRGER"),  // lower-cased beyond ASCII
        item(4, "other"),
    };
    auto ids = [&](std::string_view q) {
        std::vector<uint64_t> out;
        // The result points into items, so the ids are read while that vector is alive; they come
        // out in its order.
        for (const ClipItem* c : matches_query(items, q))
            out.push_back(c->id);
        return out;
    };
    EXPECT_EQ(ids(""), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(ids("hello"), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(ids("lowo"), (std::vector<uint64_t>{1}));
    EXPECT_EQ(ids("ärg"), (std::vector<uint64_t>{3}));
    EXPECT_EQ(ids("HELLO"), (std::vector<uint64_t>{}));  // the query is not lower-cased here
    EXPECT_EQ(ids("zzz"), (std::vector<uint64_t>{}));
}

}  // namespace
}  // namespace doz::dozada
