// The panel view's frame, header, search row, tab strip, footer, toast and
// dialogs, drawn under the headless harness over a real BoxApp with the fake port: texts
// drawn, actions queued, shapes at points and the organizer file the tab strip writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "app/panel_open.hpp"
#include "dad/category.hpp"
#include "dtest/headless.hpp"
#include "dtest/xsession.hpp"
#include "headless_view_fixture.hpp"
#include "support/box_app_fixture.hpp"
#include "ui/view/dialogs.hpp"
#include "ui/view/footer.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/panel_frame.hpp"
#include "ui/view/tab_bar.hpp"
#include "ui/view/toast.hpp"

namespace doz::box::test {
namespace {

using dgui::Vec2;
using dtest::Headless;

// Passed by PanelViewTest to the base's constructor. Labels outside panel_view_texts(), like the
// ones the overflow test adds, have their glyphs baked later, so a test that measures them must
// wait for the fonts first.
dgui::FontOptions view_fonts() {
    dgui::FontOptions f;
    f.sizes = {12.5f, 9.5f, 11.0f, 15.0f};
    f.text = panel_view_texts();
    return f;
}

// Copies out the alternatives of one type in queue order and leaves the queue as it is. A queue
// without that type gives an empty vector, so checking the size for 1 catches both a missing
// action and a doubled one.
template <class T>
std::vector<T> actions_of(const std::vector<BoxAction>& q) {
    std::vector<T> out;
    for (const auto& a : q)
        if (const auto* t = std::get_if<T>(&a))
            out.push_back(*t);
    return out;
}

// A vertex of colour `col` inside `area`, in any draw list of the frame.
bool painted(ImDrawData* dd, uint32_t col, const dgui::Rect& area) {
    // The packed colour must match exactly, alpha included, and the area's edges count as inside.
    // Only vertices are looked at: a shape that covers the area with its corners all outside is
    // not found, so callers pass an area where a corner of the expected shape must lie.
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        const ImDrawList* l = dd->CmdLists[i];
        for (const ImDrawVert& v : l->VtxBuffer)
            if (v.col == col && contains_closed(area, {v.pos.x, v.pos.y}))
                return true;
    }
    return false;
}

// Fixture for tests that draw the whole panel. A test changes the app's state or the switches at
// the bottom, calls frame(), then reads the drawn texts, the vertices, the view or the queued
// actions.
class PanelViewTest : public HeadlessViewTest {
  protected:
    // The size goes to the base for the window and is also kept, because SetUp() needs it again to
    // lay the panel over the whole window.
    explicit PanelViewTest(Vec2 size = {600, 560})
        : HeadlessViewTest(size, view_fonts()), size_(size) {}

    void SetUp() override {
        make();
        // Tests may overwrite this rectangle between frames; the next frame() then lays the panel
        // out anew.
        panel = {0, 0, size_.x, size_.y};
    }

    void dress(PanelView& v) override {
        // An inside-out rectangle that contains no point, so a list_rect with real numbers after a
        // frame must have been written by the drawing.
        v.list_rect = {INFINITY, INFINITY, -INFINITY, -INFINITY};
        v.files_over = files_over;
        v.drop_target_category = drop_category;
        v.desktop_blurs = desktop_blurs;
    }
    // Null when the last frame drew no such text. Tests lean on both answers, so assert on the
    // pointer before reading its position or colour.
    const dgui::DrawnText* text(std::string_view s) const { return h.find_text(s); }
    // For lines whose tail a test leaves open, such as the about card's count, which is followed
    // by more text.
    bool drawn_starting(std::string_view prefix) const {
        for (const auto& t : h.texts())
            if (t.text.starts_with(prefix))
                return true;
        return false;
    }

    Vec2 size_;
    // These switches reach the view through dress(), so setting one has no effect until the next
    // frame() has run.
    bool files_over = false;
    bool desktop_blurs = true;
    std::optional<std::string> drop_category;
};

// --- Shared painters ---------------------------------------------------------------

TEST_F(PanelViewTest, TextLineKeepsOneRowWithinItsWidth) {
    // The third case is elided although 400 points would hold it: the text is cut at the line
    // break and the mark stands for the rest.
    struct Case {
        const char* text;
        float max_width;
        bool elided;
    } cases[] = {
        {"rariv", 200, false},
        {"一个很长很长很长很长很长很长的文件名.txt", 80, true},
        {"first line\nsecond", 400, true},
        {"abcdefghijkl", 40, true},
    };
    for (const auto& c : cases) {
        h.frame([&](const dgui::FrameInput&) {
            dgui::DrawListPainter painter(ImGui::GetWindowDrawList());
            paint_text_line(painter, c.text, 10, 50, c.max_width, 12, dgui::Color::rgb(0, 0, 0));
        });
        // An assertion, not an expectation, since the next line indexes the list. One entry also
        // means the name was not wrapped or split over rows.
        ASSERT_EQ(h.texts().size(), 1u) << c.text;
        const auto& t = h.texts()[0];
        EXPECT_EQ(t.text.ends_with("…"), c.elided) << c.text;
        EXPECT_EQ(t.text.find('\n'), std::string::npos);
        // The width has a floor of kMinTextWidth, and the mark counts towards the limit. The half
        // point allows for rounding in the measured size.
        EXPECT_LE(t.size.x, std::max(c.max_width, kMinTextWidth) + 0.5f) << c.text;
        if (!c.elided) {
            EXPECT_EQ(t.text, c.text);
        }
        // The y given to the painter is the middle of the line, not its top, while x is the left
        // edge.
        EXPECT_NEAR(t.pos.y + t.size.y / 2, 50, 0.5f);
        EXPECT_FLOAT_EQ(t.pos.x, 10);
    }
    // Below 8 the width is 8: nothing but the mark fits.
    for (float w : {-5.0f, 2.0f, 8.0f})
        EXPECT_EQ(elide_line("abcdefghijkl", w, 12), "…") << w;
}

// The bytes of a name that are no text (U+FFFD, which no face draws: the layout keeps it a
// blank em) show as a mark in that em, in rows and wherever the panel draws a line.
// Esc in the search field empties it at the first press, also when the field took the
// keyboard with text in it (the toolkit's edit would put that text back on Esc).
TEST_F(PanelViewTest, EscapeInTheFocusedSearchFieldEmptiesIt) {
    // Both ways for text to be in the field: typed after it took the focus, or already there when
    // it did. In the second case the toolkit's edit starts out with "abc" as the text it would
    // restore.
    for (bool typed_after_focus : {true, false}) {
        SCOPED_TRACE(typed_after_focus);
        app->open_panel(true);
        app->model.search = typed_after_focus ? "" : "abc";
        app->panel.focus_search = true;
        // The first frame consumes the focus request, and after the second the view reports the
        // field as focused.
        frame();
        frame();
        ASSERT_TRUE(view->search_focused);
        if (typed_after_focus) {
            h.type("abc");
            frame();
            ASSERT_EQ(app->model.search, "abc");
        }
        // Esc arrives by two routes, as a key of the panel and as a key event for the toolkit's
        // field. Sending both shows that neither undoes the other's work.
        panel_keys(*app, {BoxKey{BoxKey::Code::escape, false}});
        h.key(dgui::Key::escape);
        frame();
        frame();
        EXPECT_EQ(app->model.search, "");
        // That press of Esc was spent on the search text, so the panel must not have closed on it
        // as well.
        EXPECT_TRUE(app->window.open);
    }
}

TEST_F(PanelViewTest, TheReplacementCharacterIsDrawnVisibly) {
    int inside = 0;
    float x0 = 0, x1 = 0;
    h.frame([&](const dgui::FrameInput&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Vertices already in the list are skipped below, so what is counted comes from this one
        // line of text.
        const int before = dl->VtxBuffer.Size;
        dgui::DrawListPainter painter(dl);
        paint_text_line(painter, "bad\xef\xbf\xbd.txt", 10, 50, 300, 12.5f,
                        dgui::Color::rgb(0, 0, 0));
        // The line starts at x 10, so the mark's em begins where "bad" ends and is as wide as the
        // layout measures the character.
        x0 = 10 + dgui::measure_text("bad", 12.5f).x;
        x1 = x0 + dgui::measure_text("\xef\xbf\xbd", 12.5f).x;
        for (int i = before; i < dl->VtxBuffer.Size; ++i) {
            const ImVec2 p = dl->VtxBuffer[i].pos;
            // Adds one for each vertex in the em. The 2 points trimmed from both sides keep the
            // vertices of the neighbouring letters out, and 8 points around y 50 keep to the row.
            inside += p.x > x0 + 2 && p.x < x1 - 2 && std::abs(p.y - 50) < 8;
        }
    });
    EXPECT_GT(x1 - x0, 8) << "the layout keeps an em for it";
    EXPECT_GT(inside, 0);

    // In the rename field too, where the edit drew the name.
    app->panel.dialog = dlg::Rename{lib / "bad\xff.txt", "bad\xef\xbf\xbd.txt"};
    frame();
    frame();
    // The second argument selects the card by kind of dialog. In these tests 0 is DeleteConfirm, 1
    // Rename, 3 NewCategory and 5 About.
    const dgui::Rect card = dialog_card(panel, 1);
    // x0 - 10 is the width of "bad", and the field's text starts 28 inside the card, so this is
    // the left edge of the same em in the rename field.
    const float gap = card.x0 + 28 + (x0 - 10);
    EXPECT_TRUE(painted(h.draw_data(), im_col(pal.text_strong),
                        {gap + 2, card.y0 + 56, gap + (x1 - x0) - 2, card.y0 + 68}));
}

TEST_F(PanelViewTest, GlyphsBeyondTheTableDrawAsTheEyeAndZeroDrawsNothing) {
    // Returns how many vertices one glyph adds to the list, which is 0 when nothing is drawn.
    auto vertices = [&](uint8_t g) {
        int n = 0;
        h.frame([&](const dgui::FrameInput&) {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int before = dl->VtxBuffer.Size;
            dgui::DrawListPainter painter(dl);
            paint_glyph(painter, {100, 100, 113, 113}, MenuGlyph(g), dgui::Color::rgb(0, 0, 0));
            n = dl->VtxBuffer.Size - before;
        });
        return n;
    };
    EXPECT_EQ(vertices(0), 0);
    EXPECT_GT(vertices(8), 0);
    // Equal vertex counts stand for the same drawing here; the shapes themselves are not compared.
    EXPECT_EQ(vertices(29), vertices(8));
    EXPECT_EQ(vertices(255), vertices(8));
    // The loop runs to kGlyphCount, so an entry added to the table without a shape of its own
    // fails here.
    for (uint8_t g = 1; g < kGlyphCount; ++g)
        EXPECT_GT(vertices(g), 0) << int(g);
}

TEST_F(PanelViewTest, DialogButtonsPaintTheStyleAndAnswerOnlyPrimaryClicks) {
    for (const BoxPalette& p : {light_palette(), dark_palette()}) {
        // Style 1 paints the confirm button in the danger colour and style 0 in the accent.
        for (uint8_t style : {uint8_t(0), uint8_t(1)}) {
            // Overwritten by each frame that runs the body, so a check below sees the answer of
            // the latest frame, not a sum over several.
            DialogButtonsResult r;
            auto body = [&](const dgui::FrameInput&) {
                // The first two arguments are the card's right and bottom edges, the same pair
                // that the two rectangle functions below take.
                r = dialog_buttons(400, 300, p, "删除", style);
            };
            const dgui::Rect ok = dialog_confirm_rect(400, 300), no = dialog_cancel_rect(400, 300);
            h.move_mouse({ok.x0 + 5, ok.y0 + 5});
            h.frame(body);
            EXPECT_TRUE(painted(h.draw_data(), im_col(style == 1 ? p.danger : p.accent), ok));
            ASSERT_NE(h.find_text("取消"), nullptr);
            EXPECT_EQ(h.find_text("删除")->color, dgui::Color::rgb(255, 255, 255));
            // A secondary click on either button is no click.
            for (const dgui::Rect& b : {ok, no}) {
                h.move_mouse({b.x0 + 5, b.y0 + 5});
                // The frame of the press and that of the release are checked apart, so a button
                // that answered to either half of a secondary click would be caught.
                h.mouse_down(dgui::MouseButton::secondary);
                h.frame(body);
                EXPECT_FALSE(r.confirm || r.cancel);
                h.mouse_up(dgui::MouseButton::secondary);
                h.frame(body);
                EXPECT_FALSE(r.confirm || r.cancel);
            }
            h.click({ok.x0 + 5, ok.y0 + 5}, body);
            EXPECT_TRUE(r.confirm && !r.cancel);
            h.click({no.x0 + 5, no.y0 + 5}, body);
            EXPECT_TRUE(r.cancel && !r.confirm);
        }
    }
}

// The scaling covers alpha too. 215 * 0.65 = 139.75 gives 140 and 255 * 0.65 = 165.75 gives 166,
// so plain truncation would fail; 200 * 1.5 = 300 must stop at 255 and not wrap round.
TEST(PanelColours, ByteScalingRoundsAndClamps) {
    EXPECT_EQ(scale_bytes({0, 120, 215, 255}, 0.65f), (Rgba8{0, 78, 140, 166}));
    EXPECT_EQ(scale_bytes({100, 20, 200, 40}, 0.45f), (Rgba8{45, 9, 90, 18}));
    EXPECT_EQ(scale_bytes({200, 250, 255, 255}, 1.5f), (Rgba8{255, 255, 255, 255}));
}

// --- Frame and header --------------------------------------------------------------

class WidePanelTest : public PanelViewTest {
  protected:
    // Wide enough for the header test's widest panel, which starts at x 20 and is 1000 across.
    WidePanelTest() : PanelViewTest({1100, 600}) {}
};

TEST_F(WidePanelTest, HeaderFormFollowsTheWidthAt560) {
    // The width decides between two header forms, and 560 itself belongs to the wide one. Its
    // buttons and pill reserve 214 at the right; the narrow form, without the pill, reserves 158.
    struct Case {
        float width;
        float reserve;
        bool pill;
    } cases[] = {{560, 214, true}, {559.9f, 158, false}, {1000, 214, true}, {320, 158, false}};
    for (const BoxPalette& p : {light_palette(), dark_palette()}) {
        pal = p;
        for (const auto& c : cases) {
            // The panel is moved off the window's origin, so a coordinate measured from the window
            // instead of the panel shows up as a difference of 20 or 10.
            panel = {20, 10, 20 + c.width, 550};
            frame();
            // The draggable part ends 8 short of the reserve: at width 560 the panel ends at 580,
            // so the edge is 580 - 214 - 8 = 358.
            EXPECT_FLOAT_EQ(view->header_drag_rect.x1, panel.x1 - c.reserve - 8) << c.width;
            EXPECT_FLOAT_EQ(view->header_drag_rect.x0, panel.x0 + 8);
            // Header, search row and tabs take 132 from the top and the footer 32 from the bottom,
            // and 550 - 32 = 518.
            EXPECT_EQ(view->list_rect, (dgui::Rect{panel.x0, panel.y0 + 132, panel.x1, 518}));
            EXPECT_EQ(text("排序") != nullptr, c.pill) << c.width;
            // The badge's accent at (L + 17, T + 25).
            EXPECT_TRUE(painted(h.draw_data(), im_col(p.accent),
                                {panel.x0 + 13, panel.y0 + 12, panel.x0 + 39, panel.y0 + 38}));
        }
    }
}

TEST_F(WidePanelTest, TitleKeepsAtLeast24Points) {
    // With 158 reserved at the right, a 200-wide panel has room only up to x 42, which is left of
    // the title's start at 48. The width left is negative, so the minimum has to apply.
    panel = {0, 0, 200, 400};
    frame();
    bool found = false;
    for (const auto& t : h.texts()) {
        // The title is cut, so it cannot be looked up by its text; its left edge and font size
        // single it out.
        if (t.pos.x == 48 && t.em == 13.5f) {
            found = true;
            EXPECT_TRUE(t.text.ends_with("…")) << t.text;
            EXPECT_LE(t.size.x, 24.5f);
        }
    }
    // Without this the test would pass when no text matched and the checks inside the loop never
    // ran.
    EXPECT_TRUE(found);
}

TEST_F(PanelViewTest, AcrylicAlphaIsKeptWithin120And255) {
    // The stored value has 16 bits and the drawn alpha 8. Cutting 400 down to 8 bits would give
    // 144, so that case shows that the clamp comes before the narrowing. With acrylic off the
    // stored value has no say and the result is 255.
    struct Case {
        bool acrylic;
        uint16_t stored;
        uint8_t alpha;
    } cases[] = {{true, 0, 120},   {true, 100, 120}, {true, 120, 120}, {true, 200, 200},
                 {true, 255, 255}, {true, 400, 255}, {false, 50, 255}};
    for (const BoxPalette& p : {light_palette(), dark_palette()}) {
        pal = p;
        for (const auto& c : cases) {
            app->model.config().acrylic = c.acrylic;
            app->model.config().acrylic_alpha = c.stored;
            frame();
            const uint32_t want = c.alpha == 255 ? im_col(p.background)
                                                 : dgui::Color::rgba(p.background.r, p.background.g,
                                                                     p.background.b, c.alpha)
                                                       .to_u32();
            // The frame's fill at its rounded corner.
            EXPECT_TRUE(painted(h.draw_data(), want, {0, 0, 13, 13}))
                << c.acrylic << " " << c.stored;
        }
    }
    EXPECT_EQ(acrylic_alpha(0), 120);
    EXPECT_EQ(acrylic_alpha(65535), 255);
}

TEST_F(PanelViewTest, WithoutBlurBehindTheAcrylicGivesWayToTheOpaqueBackground) {
    app->model.config().acrylic = true;
    app->model.config().acrylic_alpha = 170;
    desktop_blurs = false;
    frame();
    EXPECT_TRUE(painted(h.draw_data(), im_col(pal.background), {0, 0, 13, 13}));
    // The stored alpha of 170 comes back on the next frame with no other change, so going opaque
    // is decided when drawing and does not touch the config.
    desktop_blurs = true;
    frame();
    EXPECT_TRUE(painted(
        h.draw_data(),
        dgui::Color::rgba(pal.background.r, pal.background.g, pal.background.b, 170).to_u32(),
        {0, 0, 13, 13}));
}

TEST_F(PanelViewTest, HeaderButtonsQueueActionsOpenMenusAndIgnoreBlockedClicks) {
    const float R = 600, yc = 25;
    // The button centres lie 30 apart, at 21, 51, 81 and 111 from the panel's right edge. Moving
    // or adding a header button shifts these numbers and the reserve checked by the width test.
    click(R - 21, yc);   // close
    click(R - 111, yc);  // view
    EXPECT_EQ(actions_of<act::ClosePanel>(app->panel.pending_actions).size(), 1u);
    EXPECT_EQ(actions_of<act::ToggleViewMode>(app->panel.pending_actions).size(), 1u);
    // Emptied so that the later check for an empty queue speaks of the blocked clicks alone.
    app->panel.pending_actions.clear();

    click(R - 81, yc);  // display
    ASSERT_TRUE(app->panel.menu);
    EXPECT_EQ(app->panel.menu->title, "显示");
    std::vector<std::string> labels;
    for (const auto& e : app->panel.menu->entries)
        labels.push_back(e.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"显示时间", "显示大小", "显示文件夹", "隐藏扩展名"}));
    // The menu hangs below its button: its right edge is 13 right of the button's centre at R -
    // 81, and its top is 16 below the centre line.
    EXPECT_FLOAT_EQ(app->panel.menu->x + app->panel.menu->width, R - 68);
    EXPECT_FLOAT_EQ(app->panel.menu->y, 41);
    EXPECT_GE(app->panel.menu->width, 150);

    // With the menu open the other buttons do nothing.
    const OpenMenu before = *app->panel.menu;
    click(R - 51, yc);  // more
    click(R - 21, yc);  // close
    ASSERT_TRUE(app->panel.menu);
    EXPECT_EQ(app->panel.menu->title, before.title);
    EXPECT_TRUE(app->panel.pending_actions.empty());

    app->panel.menu.reset();
    // The menu is gone by now, so the dialog alone has to keep the click from the close button.
    app->panel.dialog = dlg::About{};
    click(R - 21, yc);
    EXPECT_TRUE(actions_of<act::ClosePanel>(app->panel.pending_actions).empty());
}

TEST_F(PanelViewTest, SortMenuDirectionLineKeepsTheKey) {
    for (bool desc : {false, true}) {
        for (auto key : {dad::SortBy::name, dad::SortBy::size, dad::SortBy::type}) {
            app->model.config().sort_by = key;
            app->model.config().sort_desc = desc;
            // An open menu blocks the header's buttons, so the one from the previous round has to
            // go before the pill can be clicked again.
            app->panel.menu.reset();
            // The pill of a 600-wide panel.
            click(600 - 170, 25);
            ASSERT_TRUE(app->panel.menu);
            EXPECT_EQ(app->panel.menu->title, "排序方式");
            // x is 390 and the width 188, so the menu ends at 578, inside the 600-wide panel.
            EXPECT_FLOAT_EQ(app->panel.menu->x, 600 - 128 - 82);
            EXPECT_FLOAT_EQ(app->panel.menu->width, 188);
            EXPECT_FLOAT_EQ(app->panel.menu->y, 42);
            ASSERT_EQ(app->panel.menu->entries.size(), 5u);
            const MenuEntry& last = app->panel.menu->entries[4];
            EXPECT_EQ(last.label, desc ? "当前：降序 · 点此改为升序" : "当前：升序 · 点此改为降序");
            EXPECT_FALSE(last.ticked);
            ASSERT_TRUE(last.action);
            // The direction line carries a full sort setting, so it has to repeat the current key.
            // With another key in it, turning the direction would also change what the list is
            // sorted by.
            EXPECT_EQ(std::get<act::SetSort>(*last.action).sort_by, key);
            int ticked = 0;
            for (const auto& e : app->panel.menu->entries)
                ticked += e.ticked;
            // The direction line was just shown to be unticked, so the single tick is on one of
            // the four key entries.
            EXPECT_EQ(ticked, 1);
        }
    }
}

TEST_F(PanelViewTest, SearchEditsAndClearEmptyTheSelectionAndTheBadgeFollowsTheFocus) {
    fs::path f = lib / "a.txt";
    { std::ofstream(f) << "x"; }
    // The file has to be in the model's items before the search and the selection can refer to it.
    app->reload_items();
    frame();
    ASSERT_NE(text("Ctrl F"), nullptr);
    EXPECT_FALSE(view->search_focused);

    app->model.selection.insert(f);
    app->panel.focus_search = true;
    frame();
    // The request is used up by one frame. Were it left set, the field would take the keyboard
    // back again and again.
    EXPECT_FALSE(app->panel.focus_search);
    frame();
    EXPECT_TRUE(view->search_focused);
    EXPECT_EQ(text("Ctrl F"), nullptr);
    // The focused field is marked in the accent colour scaled by 0.65, alpha included, somewhere
    // within the search row.
    EXPECT_TRUE(painted(h.draw_data(), im_col(scale_bytes(pal.accent, 0.65f)), {12, 55, 600, 85}));
    h.type("a");
    frame();
    EXPECT_EQ(app->model.search, "a");
    EXPECT_TRUE(app->model.selection.empty());

    // The clear button at (R-28, T+70).
    app->model.selection.insert(f);
    // The file was selected again just above because the typed letter had already emptied the
    // selection; the clear button has to empty it by itself.
    click(600 - 28, 70);
    EXPECT_TRUE(app->model.search.empty());
    EXPECT_TRUE(app->model.selection.empty());
}

// --- Empty states, footer, toast ---------------------------------------------------

TEST_F(PanelViewTest, EmptyStatesAndFooterLineFollowPageSearchAndDrops) {
    const std::string cat_label = app->model.config().categories[1].label;
    const std::string cat_key = app->model.config().categories[1].key;
    // Dragged files come before the other reasons for an empty list. A search of blanks counts as
    // no search, so the desktop case gets the plain title, and a category key that is not in the
    // config is shown as the key itself.
    struct Case {
        Page page;
        const char* search;
        bool files_over;
        bool library_item;  // a library item exists but is hidden
        const char* title;
        std::string status;
    } cases[] = {
        {Page::desktop(), "", true, false, "松手即可收纳到盒子",
         "松手收纳到盒子 · 拖到分类标签可指定分类"},
        {Page::all(), "zz", false, false, "没有匹配的文件", "搜索结果 · 0 项 · 0 B"},
        {Page::desktop(), "  ", false, false, "桌面上没有项目", "桌面 · 0 项 · 0 B"},
        {Page::all(), "", false, false, "收纳库还是空的", "全部 · 0 项 · 0 B"},
        {Page::all(), "", false, true, "这个分类下暂时没有文件", "全部 · 0 项 · 0 B"},
        {Page::recent(), "", false, false, "这个分类下暂时没有文件", "最近 7 天 · 0 项 · 0 B"},
        {Page::category(cat_key), "", false, false, "这个分类下暂时没有文件",
         cat_label + " · 0 项 · 0 B"},
        {Page::category("gone"), "", false, false, "这个分类下暂时没有文件", "gone · 0 项 · 0 B"},
    };
    for (const auto& c : cases) {
        app->model.page = c.page;
        app->model.search = c.search;
        Entries items;
        if (c.library_item) {
            dad::LibraryEntry e;
            e.path = lib / "sub";
            e.name = "sub";
            e.is_dir = true;
            items.push_back(e);
        }
        app->model.library_items = share_entries(std::move(items));
        // The list is emptied by hand while library_items stays as set, which is how an empty
        // library is told apart from one whose item is merely not shown.
        app->model.visible.clear();
        files_over = c.files_over;
        frame();
        const auto* t = text(c.title);
        ASSERT_NE(t, nullptr) << c.title;
        EXPECT_NEAR(t->pos.x + t->size.x / 2, 300, 0.5f);
        // The title sits 11 above the middle of the list area: (132 + 528) / 2 - 11 = 319.
        EXPECT_NEAR(t->pos.y + t->size.y / 2, ((132.0f) + (560 - 32.0f)) / 2 - 11, 0.5f);
        const auto* s = text(c.status);
        ASSERT_NE(s, nullptr) << c.status;
        EXPECT_EQ(s->color, box_color(c.files_over ? pal.accent : pal.text));
        EXPECT_FLOAT_EQ(s->pos.x, 14);
    }
}

TEST_F(PanelViewTest, FooterCountsTopLevelRowsAndSumsFiles) {
    // Builds a list row without any file on disk. The depth is 0 for a top-level row and 1 for one
    // inside an opened folder.
    auto row = [](const char* name, bool dir, uint64_t size, uint8_t depth) {
        dad::LibraryEntry e;
        e.name = name;
        e.path = name;
        e.is_dir = dir;
        e.size = size;
        VisibleItem v;
        v.entry = std::make_shared<const dad::LibraryEntry>(std::move(e));
        v.depth = depth;
        return v;
    };
    app->model.page = Page::all();
    app->model.visible = {row("d", true, 4096, 0), row("d/in.bin", false, 5000, 1),
                          row("a.bin", false, 1024, 0), row("b.bin", false, 1024, 0)};
    // Three rows have depth 0. The size is 1024 + 1024 = 2048, or 2 KB: neither the folder's own
    // 4096 nor the 5000 of the nested file is added.
    EXPECT_EQ(footer_status(app->model, false), "全部 · 3 项 · 2 KB");
    app->model.selection.insert("a.bin");
    EXPECT_EQ(footer_status(app->model, false), "已选中 1 项");
    // "a.bin" is still selected here, so the hint for dragged files comes before the selection's
    // count, which in turn comes before the totals.
    EXPECT_EQ(footer_status(app->model, true), "松手收纳到盒子 · 拖到分类标签可指定分类");
}

TEST_F(PanelViewTest, ManualCountHidesWhileSomethingIsSelected) {
    app->model.org.config.overrides = {{"/x/a", "doc"}, {"/x/b", "image"}};
    frame();
    const auto* t = text("手动分类 2 项");
    ASSERT_NE(t, nullptr);
    // The count is aligned by its right edge, 162 from the panel's right side, so a longer number
    // grows to the left.
    EXPECT_NEAR(t->pos.x + t->size.x, 600 - 162, 0.5f);
    app->model.selection.insert("/x/a");
    frame();
    EXPECT_EQ(text("手动分类 2 项"), nullptr);
}

TEST_F(PanelViewTest, LibraryButtonCopiesOnAClickAndOpensOnTheSecondOfADouble) {
    const float x = 600 - 41, y = 560 - 16;
    click(x, y);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<act::CopyLibraryPath>(app->panel.pending_actions[0]));
    app->panel.pending_actions.clear();
    for (int i = 0; i < 40; ++i)  // past the toolkit's double-click time
        frame();
    // double_click() takes the frame body from the caller, so the view is filled in here by hand
    // with what the drawing needs: palette, rectangle and pointer. The fixture's dress() plays no
    // part in these frames.
    h.double_click({x, y}, [&](const dgui::FrameInput& in) {
        PanelView v = app->panel_view();
        v.palette = &pal;
        v.panel_rect = panel;
        v.pointer = dgui::Vec2{x, y};
        PanelFrame f{in, std::nullopt};
        draw_box_panel(v, f);
    });
    // The first click of the pair acts at once and does not wait to see whether a second follows,
    // so a double click copies the path and then opens the library.
    ASSERT_EQ(app->panel.pending_actions.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<act::CopyLibraryPath>(app->panel.pending_actions[0]));
    EXPECT_TRUE(std::holds_alternative<act::OpenLibrary>(app->panel.pending_actions[1]));
    app->panel.pending_actions.clear();
    click(600 - 114, y);
    EXPECT_EQ(actions_of<act::ReclassifyAll>(app->panel.pending_actions).size(), 1u);
    // An empty menu is enough: what blocks the footer's buttons is that a menu exists, not what it
    // holds.
    app->panel.menu = OpenMenu{};
    app->panel.pending_actions.clear();
    click(600 - 114, y);
    click(x, y);
    EXPECT_TRUE(app->panel.pending_actions.empty());
}

TEST_F(PanelViewTest, ResizeCursorsAtTheEdges) {
    // Within a few points of two sides the corner's diagonal shape wins over either edge's. The
    // header's free part shows the grab hand, and the middle asks for no shape.
    struct Case {
        float x, y;
        std::optional<dgui::PointerShape> shape;
    } cases[] = {
        {300, 2, dgui::PointerShape::resize_ns},   {300, 558, dgui::PointerShape::resize_ns},
        {2, 300, dgui::PointerShape::resize_ew},   {598, 300, dgui::PointerShape::resize_ew},
        {2, 2, dgui::PointerShape::resize_nwse},   {598, 558, dgui::PointerShape::resize_nwse},
        {598, 2, dgui::PointerShape::resize_nesw}, {2, 558, dgui::PointerShape::resize_nesw},
        {100, 25, dgui::PointerShape::grab},       {300, 300, std::nullopt},
    };
    for (const auto& c : cases) {
        at(c.x, c.y);
        frame();
        EXPECT_EQ(cursor, c.shape) << c.x << "," << c.y;
    }
}

// The fade is linear over 380 ms: at 2410 there are 190 ms left, and 190 / 380 = 0.5.
TEST_F(PanelViewTest, ToastFadesFrom2220AndGoesAt2600) {
    EXPECT_FLOAT_EQ(toast_fade(0), 1);
    EXPECT_FLOAT_EQ(toast_fade(2220), 1);
    EXPECT_NEAR(toast_fade(2410), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(toast_fade(2600), 0);
    struct Case {
        int64_t age;
        bool drawn;
    } cases[] = {{0, true}, {2220, true}, {2599, true}, {2600, false}, {5000, false}};
    for (const auto& c : cases) {
        // The age is made by dating the toast back from the port's clock, so nothing has to wait
        // for real time.
        app->panel.toast = Toast{"已复制路径", port.now_ms - c.age};
        frame();
        EXPECT_EQ(text("已复制路径") != nullptr, c.drawn) << c.age;
        // An expired toast is also removed from the panel's state, not merely left undrawn.
        EXPECT_EQ(app->panel.toast.has_value(), c.drawn) << c.age;
    }
    // Wider than the panel: cut to W - 24 and elided.
    app->panel.toast = Toast{std::string(300, 'w'), port.now_ms};
    frame();
    bool elided = false;
    for (const auto& t : h.texts())
        if (t.text.starts_with("www") && t.text.ends_with("…")) {
            elided = true;
            // The toast may be 600 - 24 = 576 wide, and 20 of that is not available to the text.
            EXPECT_LE(t.size.x, 600 - 24 - 20 + 0.5f);
        }
    EXPECT_TRUE(elided);
}

// --- Dialogs -----------------------------------------------------------------------

dgui::FrameInput enter_input(dgui::Key k) {
    dgui::FrameInput in;
    in.events.push_back(dgui::KeyEvent{k, true, false, {}});
    return in;
}

TEST_F(PanelViewTest, EnterConfirmsOnlyTheTextDialogsWithANonBlankName) {
    const fs::path item = lib / "a.txt";
    struct Case {
        BoxDialog dialog;
        dgui::Key key;
        // The position of the action in the BoxAction variant, empty when nothing may be queued.
        // An alternative inserted before one of them shifts these numbers, and they must then be
        // changed here.
        std::optional<size_t> action_tag;  // of the produced action
    } cases[] = {
        {dlg::Rename{item, "a.txt"}, dgui::Key::enter, 15},
        {dlg::Rename{item, "b.txt"}, dgui::Key::keypad_enter, 15},
        {dlg::Rename{item, "   "}, dgui::Key::enter, std::nullopt},
        {dlg::NewFolder{lib, "新建文件夹"}, dgui::Key::enter, 43},
        {dlg::NewFolder{lib, ""}, dgui::Key::keypad_enter, std::nullopt},
        {dlg::NewCategory{"设计", "psd ai"}, dgui::Key::enter, 17},
        {dlg::NewCategory{" ", "psd"}, dgui::Key::enter, std::nullopt},
        {dlg::DeleteConfirm{{item}}, dgui::Key::enter, std::nullopt},
        {dlg::CollectConfirm{{item}}, dgui::Key::enter, std::nullopt},
    };
    for (const auto& c : cases) {
        // A frame without a dialog between the cases makes each one open afresh, not take over the
        // text field of the one before.
        app->panel.dialog.reset();
        frame();
        app->panel.dialog = c.dialog;
        app->panel.pending_actions.clear();
        const auto in = enter_input(c.key);
        frame(&in);
        if (c.action_tag) {
            ASSERT_EQ(app->panel.pending_actions.size(), 1u) << c.dialog.index();
            EXPECT_EQ(app->panel.pending_actions[0].index(), *c.action_tag);
            EXPECT_FALSE(app->panel.dialog);
        } else {
            // A refused Enter leaves the dialog open. That holds for blank names and for the two
            // confirmations, which react to their buttons and not to this key.
            EXPECT_TRUE(app->panel.pending_actions.empty()) << c.dialog.index();
            EXPECT_TRUE(app->panel.dialog);
        }
    }
    // The unchanged name still renames, as typed.
    app->panel.dialog = dlg::Rename{item, "a.txt"};
    app->panel.pending_actions.clear();
    const auto in = enter_input(dgui::Key::enter);
    frame(&in);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    EXPECT_EQ(std::get<act::Rename>(app->panel.pending_actions[0]).new_name, "a.txt");
}

TEST_F(PanelViewTest, DialogButtonsConfirmAndCancel) {
    const fs::path item = lib / "a.txt";
    app->panel.dialog = dlg::DeleteConfirm{{item, lib / "b.txt"}};
    frame();
    ASSERT_NE(text("将 2 项移入回收站，可在回收站还原。"), nullptr);
    // The buttons are placed from the card's lower right corner, so their rectangles are derived
    // from the card and not written out as numbers.
    const dgui::Rect card = dialog_card(panel, 0);
    EXPECT_TRUE(painted(h.draw_data(), im_col(pal.danger), dialog_confirm_rect(card.x1, card.y1)));
    const dgui::Rect ok = dialog_confirm_rect(card.x1, card.y1);
    click(ok.x0 + 10, ok.y0 + 10);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    // Both paths travel in a single action, so one confirmation stands for the whole set.
    EXPECT_EQ(std::get<act::Delete>(app->panel.pending_actions[0]).paths.size(), 2u);
    EXPECT_FALSE(app->panel.dialog);

    // Blank name: the button does nothing, cancel closes.
    app->panel.pending_actions.clear();
    app->panel.dialog = dlg::Rename{item, "  "};
    const dgui::Rect c1 = dialog_card(panel, 1);
    const dgui::Rect ok1 = dialog_confirm_rect(c1.x1, c1.y1);
    click(ok1.x0 + 10, ok1.y0 + 10);
    // The dialog stays open for the name to be corrected.
    EXPECT_TRUE(app->panel.dialog);
    const dgui::Rect no1 = dialog_cancel_rect(c1.x1, c1.y1);
    click(no1.x0 + 10, no1.y0 + 10);
    EXPECT_FALSE(app->panel.dialog);
    EXPECT_TRUE(app->panel.pending_actions.empty());

    // Enter and a cancel click in one frame: the action wins and the dialog closes.
    app->panel.dialog = dlg::Rename{item, "c.txt"};
    at(no1.x0 + 10, no1.y0 + 10);
    frame();
    h.mouse_down();
    frame();
    h.mouse_up();
    // The release that completes the cancel click and the Enter key are both queued before the
    // same frame, so the dialog sees them together.
    h.key(dgui::Key::enter);
    frame();
    EXPECT_FALSE(app->panel.dialog);
    EXPECT_EQ(actions_of<act::Rename>(app->panel.pending_actions).size(), 1u);
}

TEST_F(PanelViewTest, DialogTextsCardsAndFocus) {
    // A parent other than the desktop is named by its last path component. The root has none, so
    // it falls back to the desktop's wording.
    struct Loc {
        fs::path parent;
        std::string line;
    } locs[] = {{desk, "将在桌面创建"},
                {lib / "项目A", "将在「项目A」中创建"},
                {fs::path("/"), "将在桌面创建"}};
    for (const auto& l : locs)
        EXPECT_EQ(new_folder_location(l.parent, desk), l.line) << l.parent;

    // The about card on a low panel stays 8 inside it.
    for (const auto& [p, want] :
         {std::pair{dgui::Rect{0, 0, 600, 560}, dgui::Rect{120, 128, 480, 432}},
          std::pair{dgui::Rect{0, 0, 600, 300}, dgui::Rect{120, 8, 480, 292}}}) {
        // The card is 360 by 304. In a height of 560 it is centred, (560 - 304) / 2 = 128; a
        // height of 300 cannot hold it, so it shrinks to run from 8 to 292.
        EXPECT_EQ(dialog_card(p, 5), want);
    }
    panel = {0, 0, 600, 300};
    app->panel.dialog = dlg::About{};
    frame();
    ASSERT_NE(text("Ctrl+点击 / Ctrl+F"), nullptr);
    EXPECT_NE(drawn_starting("已收纳 0 项 · "), false);
    // Counted from the lower right corner of the shrunken card worked out above, so the button
    // must have moved along with it.
    click(480 - 60, 292 - 30);  // "知道了"
    EXPECT_FALSE(app->panel.dialog);

    // Collect names the library folder.
    panel = {0, 0, 600, 560};
    app->panel.dialog = dlg::CollectConfirm{{desk / "a", desk / "b", desk / "c"}};
    frame();
    EXPECT_NE(text("将桌面上的 3 项移入收纳库「lib」。"), nullptr);

    // New category: keys go to the name field until the extension field is clicked.
    app->panel.dialog = dlg::NewCategory{};
    // The name field gets the keyboard over these frames; characters typed before that would not
    // land in it.
    frame();
    frame();
    h.type("设计");
    frame();
    const dgui::Rect c3 = dialog_card(panel, 3);
    click(c3.x0 + 40, c3.y0 + 96);
    h.type("psd");
    frame();
    frame();
    ASSERT_TRUE(app->panel.dialog);
    // Refers into the panel's dialog, so it is good only until the dialog is reset or replaced
    // below.
    const auto& d = std::get<dlg::NewCategory>(*app->panel.dialog);
    EXPECT_EQ(d.name, "设计");
    EXPECT_EQ(d.exts, "psd");

    // Rename takes the focus every frame: typing lands in the name.
    app->panel.dialog.reset();
    // The new-category dialog has to be gone for a frame, so that the rename field starts with a
    // focus of its own.
    frame();
    app->panel.dialog = dlg::Rename{lib / "a.txt", "a"};
    frame();
    frame();
    h.type("b");
    frame();
    // The letter is added after the existing "a", so the cursor stood at the end and the old name
    // was not overwritten.
    EXPECT_EQ(std::get<dlg::Rename>(*app->panel.dialog).name, "ab");
}

// --- Tab bar -----------------------------------------------------------------------

TEST(TabBarRules, PageKeysInsertionClampAndCentring) {
    EXPECT_EQ(page_key(Page::desktop()), "desktop");
    EXPECT_EQ(page_key(Page::all()), "all");
    EXPECT_EQ(page_key(Page::recent()), "recent");
    // The prefix keeps category keys apart from the virtual pages: a category whose own key is
    // "all" becomes "k:all".
    EXPECT_EQ(page_key(Page::category("doc")), "k:doc");
    // raw is the slot asked for, n the number of tabs, v the virtual ones in front, and other
    // tells whether the last tab is the fixed one. Slot 9 of 9 becomes 8 with it and stays 9
    // without. With fewer tabs than v the answer is n: 5 of 2 gives 2.
    struct Case {
        size_t raw, n, v;
        bool other;
        size_t slot;
    } cases[] = {{0, 9, 3, true, 3},  {2, 9, 3, true, 3},  {5, 9, 3, true, 5},  {9, 9, 3, true, 8},
                 {9, 9, 3, false, 9}, {0, 3, 3, false, 3}, {5, 2, 3, false, 2}, {1, 3, 3, true, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(clamp_insert_slot(c.raw, c.n, c.v, c.other), c.slot) << c.raw << " " << c.n;
    // A tab 60 wide keeps its whole width inside the span 0 to 100, so its centre stays between 30
    // and 70.
    EXPECT_FLOAT_EQ(dragged_tab_centre(500, 0, 100, 60), 70);
    EXPECT_FLOAT_EQ(dragged_tab_centre(-50, 0, 100, 60), 30);
    EXPECT_FLOAT_EQ(dragged_tab_centre(500, 0, 40, 60), 20);  // narrower span: centred
}

class TabBarTest : public WidePanelTest {
  protected:
    void SetUp() override {
        WidePanelTest::SetUp();
        // The tab rectangles come from the drawing, so one frame has to run before tab() can find
        // anything.
        frame();
    }
    // Gives the rectangle as of the latest frame; after a reorder or a scroll, draw again before
    // asking. An unknown key records a failure and returns an empty rectangle, and the test goes
    // on.
    dgui::Rect tab(std::string_view key) {
        for (const auto& a : view->tab_drop_areas)
            if (page_key(a.page) == key)
                return a.rect;
        ADD_FAILURE() << "no tab " << key;
        return {};
    }
    float cx(const dgui::Rect& r) { return (r.x0 + r.x1) / 2; }
    // Press at `from`, move past the threshold and on to `to`, optionally `meanwhile`
    // before the release; the actions the frames asked for are left in `released`.
    void drag_and_release(dgui::Vec2 from, dgui::Vec2 to,
                          const std::function<void()>& meanwhile = {}) {
        app->panel.pending_actions.clear();
        at(from.x, from.y);
        // The strip follows the button as the port reports it, so a drag is played there. The
        // toolkit's mouse events, which click a tab, are a separate input.
        port.input.primary = true;
        frame();
        // 6 points are past the drag threshold, so the drag has begun before the pointer jumps to
        // its goal.
        at(from.x + 6, from.y);
        frame();
        at(to.x, to.y);
        frame();
        frame();
        if (meanwhile)
            meanwhile();
        port.input.primary = false;
        frame();
        // Taken out before anything is applied, so a test can look at what was asked for while
        // model and file are still untouched. A moved-from vector has no promised content, hence
        // the clear() that follows.
        released = std::move(app->panel.pending_actions);
        app->panel.pending_actions.clear();
    }
    // Then carries them out, as the box's update does after the view.
    void apply_released() {
        for (BoxAction& a : released)
            app->apply_action(std::move(a));
        released.clear();
    }
    void drag(dgui::Vec2 from, dgui::Vec2 to) {
        drag_and_release(from, to);
        apply_released();
    }
    std::vector<BoxAction> released;
    std::vector<std::string> keys(const std::vector<dad::Category>& c) {
        std::vector<std::string> out;
        for (const auto& x : c)
            out.push_back(x.key);
        return out;
    }
};

TEST_F(TabBarTest, DraggingACategoryReordersTheFileAndKeepsAnotherProgramsCategory) {
    const auto before = keys(app->model.config().categories);
    // The swap needs two categories that can move, and the last one is held in place by the fixed
    // tab.
    ASSERT_GE(before.size(), 4u);
    const std::string first = before[0], second = before[1];
    const dgui::Rect a = tab("k:" + first), b = tab("k:" + second);
    // Just right of the second tab's middle once the first has left its place.
    OrganizerStamp added;
    // With the first tab lifted out, the second slides to a.x0 and its middle is at a.x0 +
    // b.width() / 2; 3 points beyond that is enough to swap the two.
    drag_and_release({cx(a), 110}, {a.x0 + b.width() / 2 + 3, 110}, [&] {
        // Another program adds a category while the tab is held.
        EXPECT_TRUE(app->panel.tab_drag);
        // Loaded anew from disk and saved without going through the app, so the model does not
        // know of "cad" when the tab is let go. The new category goes in before the last one,
        // which has to stay last.
        auto file = dad::OrganizerConfig::load();
        file.categories.insert(file.categories.end() - 1,
                               dad::Category::make("cad", "图纸", {"dwg"}));
        ASSERT_TRUE(file.save());
        added = organizer_toml_stamp();
    });
    EXPECT_FALSE(app->panel.tab_drag);
    std::vector<std::string> dropped = before;
    std::swap(dropped[0], dropped[1]);
    // The view only asks for the order; the file is written when the app carries it out.
    const auto asked = actions_of<act::ReorderCategories>(released);
    ASSERT_EQ(asked.size(), 1u);
    // The order asked for lists what the model knew and so lacks "cad". Whoever carries it out
    // must treat it as an order for known keys, not as the full list.
    EXPECT_EQ(asked[0].keys, dropped);
    // Still the stamp taken after the outside save: the release itself wrote nothing.
    EXPECT_EQ(organizer_toml_stamp(), added);
    EXPECT_EQ(keys(app->model.config().categories), before);
    apply_released();

    const auto file = dad::OrganizerConfig::load();
    std::vector<std::string> want = dropped;
    // A category that the asked order does not mention survives, here in its place before the last
    // one. Writing the asked list as it stands would have deleted it.
    want.insert(want.end() - 1, "cad");
    EXPECT_EQ(keys(file.categories), want);
    EXPECT_EQ(keys(app->model.config().categories), want);
    // The model holds the stamp of the file as just written, and its summaries are rebuilt to
    // match the new order and count.
    EXPECT_EQ(app->model.organizer_stamp, organizer_toml_stamp());
    EXPECT_EQ(app->model.category_summaries.size(), want.size());
    EXPECT_EQ(app->model.category_summaries[0].key, second);
    EXPECT_TRUE(app->panel.tab_scrolled_key.empty());
    EXPECT_TRUE(dad::find_category(file.categories, "cad")->exts ==
                std::vector<std::string>{"dwg"});
}

// A slow frame: the window reports the press on the first category's tab while the pointer
// has gone on to the third. The drag is the first's, from where it was pressed.
TEST_F(TabBarTest, APressInASlowFrameCountsWhereItWasMade) {
    const auto before = keys(app->model.config().categories);
    ASSERT_GE(before.size(), 4u);
    const dgui::Rect a = tab("k:" + before[0]), c = tab("k:" + before[2]);
    app->panel.pending_actions.clear();
    at(c.x1 - 4, 110);
    port.input.primary = true;
    // The place where the window saw the button go down, which differs from the pointer's place in
    // the same frame.
    window_press = dgui::Vec2{cx(a), 110};
    frame();
    ASSERT_TRUE(app->panel.tab_press);
    EXPECT_EQ(app->panel.tab_press->key, "k:" + before[0]);
    // The pointer is already far from the pressed spot, so the distance alone starts the drag
    // without any further move.
    frame();
    ASSERT_TRUE(app->panel.tab_drag);
    EXPECT_EQ(app->panel.tab_drag->key, "k:" + before[0]);
    frame();
    port.input.primary = false;
    frame();
    const auto asked = actions_of<act::ReorderCategories>(app->panel.pending_actions);
    ASSERT_EQ(asked.size(), 1u);
    std::vector<std::string> rest = asked[0].keys, want_rest = before;
    std::erase(rest, before[0]);
    std::erase(want_rest, before[0]);
    // With the dragged key removed, the others keep their order, and the full list has changed:
    // the first category moved and nothing else did. The exact slot is left open.
    EXPECT_EQ(rest, want_rest);
    EXPECT_NE(asked[0].keys, before);
}

TEST_F(TabBarTest, DropsClampBetweenTheVirtualTabsAndOther) {
    const auto before = keys(app->model.config().categories);
    const std::string moved = before[2];
    // Left of 「最近」: first among the categories.
    drag({cx(tab("k:" + moved)), 110}, {cx(tab("desktop")), 110});
    EXPECT_EQ(keys(app->model.config().categories)[0], moved);
    // Draws the strip in its new order, because the next positions are read from the tab
    // rectangles.
    frame();
    // Right of everything: just before 「其它」.
    const dgui::Rect plus_area = tab("k:other");
    // 200 points past the last tab is beyond any slot, so the clamp decides where the category
    // lands.
    drag({cx(tab("k:" + moved)), 110}, {plus_area.x1 + 200, 110});
    const auto after = keys(app->model.config().categories);
    EXPECT_EQ(after.back(), "other");
    EXPECT_EQ(after[after.size() - 2], moved);
}

TEST_F(TabBarTest, DroppingATabInItsOwnPlaceWritesNothing) {
    const auto stamp = organizer_toml_stamp();
    const dgui::Rect a = tab("k:" + app->model.config().categories[1].key);
    // The helper first moves 6 to the right, which starts a real drag, and then ends 3 left of the
    // start. The tab's centre never leaves its own slot, so letting go must not touch the file.
    drag({cx(a), 110}, {cx(a) - 3, 110});
    EXPECT_EQ(organizer_toml_stamp(), stamp);
    EXPECT_TRUE(app->panel.tab_scrolled_key.empty());
}

TEST_F(TabBarTest, VirtualTabsAndOtherShowTheirHintOnce) {
    struct Case {
        std::string key;
        const char* hint;
    } cases[] = {{"desktop", "「全部」和「最近」是虚拟页，不参与排序"},
                 {"recent", "「全部」和「最近」是虚拟页，不参与排序"},
                 {"k:other", "「其它」固定排在最后，不参与排序"}};
    const auto stamp = organizer_toml_stamp();
    for (const auto& c : cases) {
        app->panel.toast.reset();
        const dgui::Rect r = tab(c.key);
        at(cx(r), 110);
        port.input.primary = true;
        frame();
        at(cx(r) + 8, 110);
        frame();
        ASSERT_TRUE(app->panel.toast) << c.key;
        EXPECT_EQ(app->panel.toast->text, c.hint);
        // Cleared while the button is still held, so a second hint from the same press would show
        // up after the next move.
        app->panel.toast.reset();
        at(cx(r) + 30, 112);
        frame();
        EXPECT_FALSE(app->panel.toast) << "once per press";
        EXPECT_FALSE(app->panel.tab_drag);
        // The pointer keeps the move shape although these tabs cannot be dragged.
        EXPECT_EQ(cursor, dgui::PointerShape::move);
        port.input.primary = false;
        frame();
        EXPECT_FALSE(app->panel.tab_press);
    }
    EXPECT_EQ(organizer_toml_stamp(), stamp);
}

TEST_F(TabBarTest, OnlyAPressBegunOnATabStartsATabPress) {
    const std::string category = "k:" + app->model.config().categories[1].key;
    // One tab of either kind: a press wrongly accepted would show a hint on the virtual tab and
    // start a drag on the category.
    for (const std::string& key : {std::string("desktop"), category}) {
        SCOPED_TRACE(key);
        const dgui::Rect r = tab(key);
        struct Case {
            const char* what;
            bool reopened;
        } cases[] = {{"a drag from another program comes over the strip", false},
                     {"the panel opened under a held button", true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            app->panel.toast.reset();
            // The button goes down outside the panel, so by the time the pointer reaches the tab
            // it is held but was not pressed there.
            at(-40, -40);
            port.input.primary = true;
            frame();
            if (c.reopened) {
                // Reopening resets what the panel knew about the button, so the held state is news
                // to it and could be taken for a fresh press.
                app->close_panel();
                app->open_panel(false);
            }
            app->drags.files_hovered = !c.reopened;
            // On the tab, just past the drag threshold and well beyond it, so both a press and a
            // drag would have had their chance.
            for (float dx : {0.0f, 8.0f, 30.0f}) {
                at(cx(r) + dx, 110);
                frame();
            }
            EXPECT_FALSE(app->panel.tab_press);
            EXPECT_FALSE(app->panel.tab_drag);
            EXPECT_FALSE(app->panel.toast);
            app->drags.files_hovered = false;
            port.input.primary = false;
            frame();
        }
        // A press that begins on the tab still counts.
        at(cx(r), 110);
        // One frame with the pointer on the tab and the button up, so the next sees the button go
        // down right there.
        frame();
        port.input.primary = true;
        frame();
        EXPECT_TRUE(app->panel.tab_press);
        port.input.primary = false;
        frame();
    }
}

TEST_F(TabBarTest, ClicksSwitchThePageButNotDuringADragNorUnderSearch) {
    const dgui::Rect r = tab("recent");
    click(cx(r), 110);
    EXPECT_EQ(app->model.page, Page::recent());
    // The click changed the page during the previous frames; one more shows the tab in its
    // selected colour.
    frame();
    EXPECT_TRUE(painted(h.draw_data(), im_col(pal.accent_soft), r));

    // While a search is on, no tab is selected.
    app->model.search = "abc";
    frame();
    EXPECT_FALSE(painted(h.draw_data(), im_col(pal.accent_soft), r));
    app->model.search.clear();

    // A drag in progress: clicks change nothing.
    app->panel.tab_drag = TabDrag{"k:" + app->model.config().categories[1].key, 0};
    // The drag lasts while the port reports the button as held, so it must be set for the drag put
    // in by hand to survive the frames below.
    port.input.primary = true;
    const dgui::Rect d = tab("desktop");
    at(cx(d), 110);
    frame();
    h.mouse_down();
    frame();
    h.mouse_up();
    frame();
    EXPECT_EQ(app->model.page, Page::recent());
    port.input.primary = false;
    frame();

    // "+" asks for the new-category dialog.
    app->panel.pending_actions.clear();
    const dgui::Rect other = tab("k:other");
    // The button follows the last tab: a gap of 5, then 14 into the button.
    click(other.x1 + 5 + 14, 110);
    EXPECT_EQ(actions_of<act::BeginNewCategory>(app->panel.pending_actions).size(), 1u);
}

TEST_F(TabBarTest, DropTargetCategoryPaintsAccentWithAWhiteLabel) {
    const auto& c = app->model.config().categories[1];
    drop_category = c.key;
    // Another page is current, so the accent on the tab must come from the hovering files and not
    // from being selected.
    app->model.page = Page::desktop();
    frame();
    const auto* t = text(c.label);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->color, dgui::Color::rgb(255, 255, 255));
    EXPECT_TRUE(painted(h.draw_data(), im_col(pal.accent), tab("k:" + c.key)));
    EXPECT_EQ(text("全部")->color, box_color(pal.text));
}

TEST_F(TabBarTest, OverflowArrowsStepBy90WithinTheEndsAndSmallWheelsDoNothing) {
    // Put straight into the summaries, from which the strip draws its tabs; the config and its
    // file know nothing of them.
    for (int i = 0; i < 12; ++i)
        app->model.category_summaries.push_back(
            {"extra" + std::to_string(i), "额外分类" + std::to_string(i), 0, 0});
    panel = {0, 0, 500, 560};
    app->model.page = Page::all();
    frame();
    // The new labels' glyphs are baked off the frame and swap in a frame later, changing
    // the tabs' widths: the strip is measured with them in.
    ASSERT_TRUE(h.fonts().wait_idle(std::chrono::milliseconds(dtest::kWaitMs)));
    frame();
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, 0);
    const float ay = 90 + 21;
    click(500 - 19, ay);  // right arrow
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, 90);
    // 40 steps of 90 are meant to run into the right end. How far that is depends on the measured
    // labels, so the limit is read from the result and not written as a number.
    for (int i = 0; i < 40; ++i)
        click(500 - 19, ay);
    const float max_scroll = app->panel.tab_scroll_target;
    EXPECT_GT(max_scroll, 90);
    click(500 - 19, ay);
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, max_scroll);
    // Easing reaches the target; how many frames that takes depends on their times, which a
    // loaded machine stretches, so frames run until it settles.
    for (int i = 0; i < 2000 && app->panel.tab_scroll != max_scroll; ++i)
        frame();
    EXPECT_FLOAT_EQ(app->panel.tab_scroll, max_scroll);
    click(19, ay);  // left arrow
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, max_scroll - 90);

    at(250, 110);
    dgui::FrameInput small;
    // A movement this small is dropped and not added to the target.
    small.events.push_back(dgui::WheelEvent{{0, 0.01f}});
    frame(&small);
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, max_scroll - 90);
    dgui::FrameInput notch;
    notch.events.push_back(dgui::WheelEvent{{0, 40}});
    frame(&notch);
    // A wheel step of 40 upwards moves the target 40 to the left, from max_scroll - 90 to
    // max_scroll - 130.
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, max_scroll - 130);
    // Below the strip the wheel is not the strip's.
    at(250, 300);
    // The same event that has just scrolled the strip is sent again, so the pointer's place is the
    // only difference.
    frame(&notch);
    EXPECT_FLOAT_EQ(app->panel.tab_scroll_target, max_scroll - 130);
}

}  // namespace
}  // namespace doz::box::test
