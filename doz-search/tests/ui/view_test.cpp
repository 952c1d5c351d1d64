/*
 * Draws the search window headlessly at 880 x 620 and checks what appears and what input does to
 * the app's state. Tests write that state by hand, run frames, then look up drawn texts by content
 * and use their positions as click targets. The drawing code edits some state itself, such as sort
 * order, selection and scope, and returns other requests as actions; these are collected for
 * checking and are not applied to the app. The frames here don't run the app's own begin and end
 * steps, so hand-set fields such as the searching flag aren't advanced by them.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ddesk/file_icon.hpp"

#include "../support/fake_port.hpp"
#include "dtest/headless.hpp"
#include "ui/search_views.hpp"
#include "ui/text_fit.hpp"

using namespace doz::search;
using namespace doz::search::testing;
using dtest::Headless;

namespace {

struct View {
    TempData data;
    FakePort port;
    // Must stay below the port: members are built in declaration order and destroyed in reverse,
    // so the port exists before the app is made from it and outlives it.
    std::unique_ptr<SearchApp> app = make_app(port);
    Headless h{{880, 620}, fonts()};
    HitIcons icons;
    std::vector<SearchAction> actions;
    SearchPalette pal = SearchPalette::light();

    static dgui::FontOptions fonts() {
        dgui::FontOptions f;
        f.sizes = {13, 11, 11.5f, 12, 14, 15};
        f.text = search_window_texts();
        return f;
    }
    // The returned function captures this View by pointer, so it must not outlive it. Actions are
    // appended over all frames, so a test that counts them for one gesture has to clear the list
    // first.
    std::function<void(const dgui::FrameInput&)> body() {
        return [this](const dgui::FrameInput&) {
            auto a = draw_main_window(app->view(), icons, pal, dgui::Rect{0, 0, 880, 620});
            actions.insert(actions.end(), a.begin(), a.end());
        };
    }
    void frame() { h.frame(body()); }
    // Frames until no icon is on its way, the pictures that came back drawn.
    void settle_icons() {
        frame();
        // A frame can ask for further icons, so waiting and drawing alternate until none is
        // pending. The limit of 100 rounds makes a loader that never finishes fail the expectation
        // below instead of looping forever.
        for (int i = 0; i < 100 && icons.pending(); ++i) {
            icons.wait_idle(std::chrono::seconds(30));
            frame();
        }
        // A picture may have come back midway through the last frame, after some rows
        // were drawn without it; the loader's wake gives one more frame, as here.
        frame();
        EXPECT_FALSE(icons.pending());
    }
    // Result body: below the top bar, the categories and the header.
    static constexpr float kRowsTop = 10 + 56 + 4 + 66 + 4 + 30;
};

}  // namespace

// One View serves all cases, so each case sets every field it depends on. With indexing and
// searching both on, the searching text wins, and a query of blanks alone counts as empty.
TEST(SearchView, EmptyStatesFollowIndexingQueryAndSearching) {
    View v;
    struct Case {
        bool indexing;
        const char* query;
        bool searching;
        const char* title;
        const char* subtitle;
    } cases[] = {
        {true, "", false, "正在建立文件索引…", "已扫描 42 项，索引就绪后结果会自动刷新"},
        {true, "abc", true, "正在检索…", "按 Esc 可取消本次检索"},
        {false, "abc", false, "没有找到匹配的文件",
         "试试更短的关键词、去掉通配符，或切换检索范围与分类"},
        {false, "  ", false, "输入关键词开始检索",
         "支持 * ? 通配符、空格 AND，以及 ext: path: regex: 前缀"},
    };
    for (const auto& c : cases) {
        v.app->index.indexing = c.indexing;
        v.app->input.query = c.query;
        v.app->run.searching = c.searching;
        v.app->index.progress_count = 42;
        v.frame();
        const dgui::DrawnText* t = v.h.find_text(c.title);
        ASSERT_NE(t, nullptr) << c.title;
        ASSERT_NE(v.h.find_text(c.subtitle), nullptr) << c.subtitle;
        // The body runs from 170 to 590, which puts its centre at 380; the title's own centre lies
        // 12 px above that, at 368. Horizontally it sits at 440, half the window's width.
        float body_center = (View::kRowsTop + (620 - 30)) / 2;
        EXPECT_NEAR(t->pos.y + t->size.y / 2, body_center - 12, 0.5) << c.title;
        EXPECT_NEAR(t->pos.x + t->size.x / 2, 440, 0.5);
    }
}

// Thirty rows over the paths /f0 to /f3 tell the two counts apart: name mode reports the 30 rows,
// content mode the 4 distinct listed paths.
TEST(SearchView, StatusBarCountsRowsOrFiles) {
    View v;
    v.app->index.indexing = false;
    v.app->index.index_count = 1234;
    v.app->run.last_search_ms = 7;
    for (int i = 0; i < 30; ++i) {
        v.app->rows.results.push_back(hit("/f" + std::to_string(i % 4), 0, {}, uint64_t(i)));
        v.app->rows.listed_paths.insert("/f" + std::to_string(i % 4));
    }
    v.frame();
    EXPECT_NE(v.h.find_text("[此电脑] 共匹配 30 个文件"), nullptr);
    EXPECT_NE(v.h.find_text("文件名检索 · 索引 1234 项 · 用时 7 ms"), nullptr);
    v.app->input.content_mode = true;
    v.app->run.partial = true;
    // A status message is shown centred in the notice colour.
    v.app->run.status = "已复制路径";
    v.frame();
    EXPECT_NE(v.h.find_text("[此电脑] 共匹配 4 个文件（结果已截断，请细化关键词）"), nullptr);
    const dgui::DrawnText* s = v.h.find_text("已复制路径");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->color, v.pal.notice);
    EXPECT_NEAR(s->pos.x + s->size.x / 2, 440, 0.5);
}

TEST(SearchView, HeaderSortsRowsAndClicksEmitActions) {
    View v;
    v.app->index.indexing = false;
    v.app->rows.results = {hit("/d/b.txt", 0, 300), hit("/d/a.txt", 0, 100),
                           hit("/d/c.txt", 0, 200)};
    v.frame();
    const dgui::DrawnText* size_label = v.h.find_text("大小");
    ASSERT_NE(size_label, nullptr);
    dgui::Vec2 at{size_label->pos.x + 2, size_label->pos.y + 4};
    v.h.click(at, v.body());
    // The first click sorts ascending, giving sizes 100, 200, 300 with a.txt on top. The second
    // click on the same label reverses the order and brings b.txt up.
    EXPECT_EQ(v.app->rows.sort_column, SortColumn::Size);
    EXPECT_EQ(v.app->rows.results[0].path, "/d/a.txt");
    v.h.click(at, v.body());
    EXPECT_TRUE(v.app->rows.sort_desc);
    EXPECT_EQ(v.app->rows.results[0].path, "/d/b.txt");
    EXPECT_EQ(std::count(v.actions.begin(), v.actions.end(), SearchAction{ActionTag::UiChanged}),
              2);

    v.actions.clear();
    // Rows are 36 px high, so this is the middle of the second row: 170 + 36 + 18 = 224.
    float row1 = View::kRowsTop + 36 + 18;
    v.h.double_click({300, row1}, v.body());
    EXPECT_EQ(v.app->rows.selected, 1u);
    // Exactly one action: the first click of the pair selects the row without emitting anything.
    ASSERT_EQ(v.actions.size(), 1u);
    EXPECT_EQ(v.actions[0], (SearchAction{ActionTag::Open, 1}));

    // The context menu's "复制所在目录" emits CopyDir for the row.
    v.actions.clear();
    // One row further down is index 2, so the action below must carry the row under the pointer
    // and not row 1, which the double click selected. Press and release go in separate frames so
    // that each is seen, and the menu's text is looked up only after a further frame.
    v.h.move_mouse({300, row1 + 36});
    v.frame();
    v.h.mouse_down(dgui::MouseButton::secondary);
    v.frame();
    v.h.mouse_up(dgui::MouseButton::secondary);
    v.frame();
    v.frame();
    const dgui::DrawnText* entry = v.h.find_text("复制所在目录");
    ASSERT_NE(entry, nullptr) << "context menu not open";
    dgui::Vec2 copy_dir{entry->pos.x + 4, entry->pos.y + 6};
    v.h.click(copy_dir, v.body());
    ASSERT_FALSE(v.actions.empty());
    EXPECT_EQ(v.actions.back(), (SearchAction{ActionTag::CopyDir, 2}));
}

TEST(SearchView, ScopeChipTogglesThePopupAndChoosingEmptiesTheRows) {
    View v;
    v.app->scope_panel.options = scope_options({}, {"/srv/work"});
    v.app->rows.results = {hit("/srv/work/a")};
    v.frame();
    const dgui::DrawnText* chip = v.h.find_text("此电脑");
    ASSERT_NE(chip, nullptr);
    dgui::Vec2 at{chip->pos.x + 4, chip->pos.y + 6};
    v.h.click(at, v.body());
    EXPECT_TRUE(v.app->scope_panel.open);
    EXPECT_EQ(v.actions, (std::vector<SearchAction>{{ActionTag::RefreshScopes}}));
    // The popup's entries are looked up after one more frame. The folder is listed by its last
    // path component.
    v.frame();
    const dgui::DrawnText* work = v.h.find_text("work");
    ASSERT_NE(work, nullptr);
    v.h.click({work->pos.x + 4, work->pos.y + 6}, v.body());
    EXPECT_FALSE(v.app->scope_panel.open);
    EXPECT_EQ(std::get<FolderScope>(v.app->input.scope).path, "/srv/work");
    EXPECT_TRUE(v.app->rows.results.empty());
    EXPECT_EQ(v.actions.back(), SearchAction{ActionTag::UiChanged});
}

TEST(SearchView, TheScopeListScrollsOnlyPast310Px) {
    struct Case {
        int roots;
        bool scrolls;
    } cases[] = {{0, false}, {7, false}, {8, true}};  // 2 + roots entries of 34 px
    for (const Case& c : cases) {
        View v;
        std::vector<std::string> roots;
        for (int i = 0; i < c.roots; ++i)
            roots.push_back("/srv/r" + std::to_string(i));
        v.app->scope_panel.options = scope_options({}, roots);
        v.app->scope_panel.open = true;
        v.frame();
        // ImGui derives the scroll range from the content size of the previous frame, so ScrollMax
        // is only meaningful from the second frame on.
        v.frame();
        ImGuiWindow* list = nullptr;
        // A child window's full name also holds its parent's name and an id, hence the search for
        // a part of it.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("scope_list") != std::string_view::npos)
                list = w;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ScrollMax.y > 0, c.scrolls) << c.roots << " roots";
        const dgui::DrawnText* pick = v.h.find_text("选择文件夹…");
        ASSERT_NE(pick, nullptr);
        // The picker row stays below the list, whatever its length.
        EXPECT_GT(pick->pos.y, list->Pos.y + list->Size.y) << c.roots << " roots";
    }
}

TEST(SearchView, LongNamesAreCutWithAnEllipsis) {
    View v;
    v.frame();
    std::string s = truncate_to_width("一个非常非常长的文件夹名字用来测试截断效果", 13, 100);
    EXPECT_TRUE(s.ends_with("…"));
    // The limit covers the ellipsis too. Text that fits comes back unchanged, and a width of zero
    // gives an empty string without even an ellipsis.
    EXPECT_LE(dgui::measure_text(s, 13).x, 100);
    EXPECT_EQ(truncate_to_width("short", 13, 100), "short");
    EXPECT_EQ(truncate_to_width("x", 13, 0), "");
}

TEST(SearchView, TypedQueryReachesTheAppAndSurvivesEscape) {
    View v;
    v.frame();
    const dgui::DrawnText* hint =
        v.h.find_text("输入关键词快速查找本地文件，支持系统通配符 ? 和 *，例如：我的工作计划");
    ASSERT_NE(hint, nullptr);
    v.h.click({hint->pos.x + 20, hint->pos.y + 8}, v.body());
    v.h.type("报告 q");
    v.frame();
    EXPECT_EQ(v.app->input.query, "报告 q");
    EXPECT_FALSE(v.app->rows.selected.has_value());
    // Escape must not put the field back to the empty text it had when it was clicked; the extra
    // frames would let such a revert reach the query.
    v.h.key(dgui::Key::escape);
    v.frame();
    v.frame();
    EXPECT_EQ(v.app->input.query, "报告 q");
}

TEST(SearchView, RowsShowTheThemeIconForKnownTypesAndTheDrawnTileOtherwise) {
    // Whole-texture 18 px quads: the icons (glyphs and fills use parts of the font atlas).
    auto icon_quads = [](View& v) {
        std::vector<ImVec2> at;
        ImDrawData* dd = v.h.draw_data();
        for (int l = 0; l < dd->CmdListsCount; ++l) {
            const ImVector<ImDrawVert>& vx = dd->CmdLists[l]->VtxBuffer;
            // Corners i and i + 2 are opposite ones of a quad. Every offset is tried, since other
            // shapes in the list need not use four vertices each.
            for (int i = 0; i + 3 < vx.Size; ++i) {
                if (vx[i].uv.x == 0 && vx[i].uv.y == 0 && vx[i + 2].uv.x == 1 &&
                    vx[i + 2].uv.y == 1 && ImFabs(vx[i + 2].pos.x - vx[i].pos.x - 18) < 0.01f &&
                    ImFabs(vx[i + 2].pos.y - vx[i].pos.y - 18) < 0.01f)
                    at.push_back(vx[i].pos);
            }
        }
        return at;
    };
    View v;
    v.app->index.indexing = false;
    // The theme's pictures are held back until `open`, so the first frames run without.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    // Shared with the loader function, so the gate lives as long as either side still uses it.
    auto gate = std::make_shared<Gate>();
    v.icons = HitIcons({}, [gate](const std::string& path, bool folder) {
        std::unique_lock lock(gate->mu);
        // The predicate also covers a load that starts after the gate was opened: it finds the
        // flag set and doesn't wait for a notification it has missed.
        gate->cv.wait(lock, [&] { return gate->open; });
        return dgui::file_icon(path, folder);
    });
    v.app->rows.results = {hit("/w/notes.txt"), hit("/w/more.txt"), hit("/w/blob.zzqx")};
    v.frame();
    v.frame();
    // Before the pictures come back every row draws its tile, the names where they stay.
    EXPECT_TRUE(icon_quads(v).empty());
    const dgui::DrawnText* before = v.h.find_text("notes.txt");
    // Not an ASSERT: returning here would leave the gate shut with loads still waiting on it.
    EXPECT_NE(before, nullptr);
    const dgui::Vec2 name_at = before ? before->pos : dgui::Vec2{};
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
        gate->cv.notify_all();
    }
    v.settle_icons();
    ASSERT_NE(v.h.find_text("notes.txt"), nullptr);
    // The picture takes the tile's place without shifting the name.
    EXPECT_EQ(v.h.find_text("notes.txt")->pos, name_at);
    std::vector<ImVec2> quads = icon_quads(v);
    // The first two rows (adwaita-icon-theme is installed by the setup).
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_LT(quads[0].y, quads[1].y);
    EXPECT_LT(quads[0].x, v.h.find_text("notes.txt")->pos.x);

    // Both types are unknown now, so no picture may be drawn, although those for the earlier rows
    // have been loaded.
    v.app->rows.results = {hit("/w/blob.zzqx"), hit("/w/notes.zzqy")};
    v.settle_icons();
    EXPECT_EQ(v.h.find_text("notes.txt"), nullptr);
    EXPECT_NE(v.h.find_text("blob.zzqx"), nullptr);
    EXPECT_TRUE(icon_quads(v).empty());
}
