// The panel's frame, the tasks, clipboard and messages tabs and the shared widgets under the
// headless harness: the texts drawn, where they are, and the actions that clicks at the
// layout's coordinates append.

#include <imgui.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <set>

#include "../support/fake_island_port.hpp"
#include "../support/test_support.hpp"
#include "app/island_state.hpp"
#include "app/panel_view.hpp"
#include "clipboard/image.hpp"
#include "dgui/layer.hpp"
#include "dtest/headless.hpp"
#include "records/app_state.hpp"
#include "ui/island_fonts.hpp"
#include "ui/panel/clip_tab.hpp"
#include "ui/panel/inbox_tab.hpp"
#include "ui/panel/panel_frame.hpp"
#include "ui/panel/tasks_tab.hpp"

namespace doz::dozada::testing {
namespace {

using dtest::Headless;

// Starts from the island's own options, so the tabs find the sizes they draw with, then turns off
// common_cjk and drops the seen_file path.
dgui::FontOptions panel_fonts() {
    dgui::FontOptions f = island_font_options();
    f.common_cjk = false;
    f.seen_file.clear();
    return f;
}

Task task(uint64_t id, std::string title, std::optional<uint32_t> at = std::nullopt) {
    Task t;
    t.id = id;
    t.title = std::move(title);
    // The same day as the fixture's today and local_date. A task of another day is left out of the
    // tab's count and is not due.
    t.day = "2026-03-07";
    t.at = at;
    return t;
}

// A panel over records the test owns, drawn into (0, 0)..size.
class Panel : public ::testing::Test {
  protected:
    Headless h{{388, 436}, panel_fonts()};
    // Starts at the harness's own size. Tests change only this to make the panel narrower, wider
    // or shorter, since body() reads it anew in each frame.
    dgui::Vec2 size{388, 436};
    DozadaPalette pal = light_palette();
    FakeIslandPort port;
    TempDir dir;
    IslandParts parts;  // the view's parts, empty until a test fills them
    // These references alias fields of parts, so parts must be declared before them. What a test
    // writes through one is seen by the next frame, because view() builds from parts each time.
    std::vector<Task>& tasks = parts.stored.tasks.file.tasks;
    std::vector<ClipItem>& clips = parts.stored.clips.file.items;
    Inbox& inbox = parts.messages.inbox;
    std::vector<PushCard>& cards = parts.live.push_cards;
    std::optional<MediaState>& media = parts.live.now_playing;
    std::string &task_input = parts.reminders_tab.task_input, &clip_query = parts.clip_tab.query;
    Repeat& repeat = parts.reminders_tab.repeat_choice;
    uint32_t& interval = parts.reminders_tab.interval_choice;
    ClipThumbnails& thumbs = parts.clip_tab.thumbs;
    std::set<uint64_t> drawn_textures;  // the texture ids the last frame drew
    // The tests of the tasks tab leave this at its default.
    PanelTab& tab = parts.window.tab;
    std::optional<std::string>&status = parts.status.text, &dispatch = parts.dispatch.result;
    // Not fields of parts: view() copies them into the facts, so they too can change between
    // frames.
    std::optional<std::string> tasks_notice, clip_notice;
    // The panel only appends here, and nothing in the fixture carries the actions out or clears
    // them. A click on a button therefore leaves the records and the layout as they were.
    PanelActions actions;

    Panel() {
        // The clipboard's images are looked up here, so a test makes one available by writing it
        // into the temporary directory.
        parts.stored.clips.image_dir = dir.path();
        parts.reminders.today = "2026-03-07";
        inbox = Inbox::create(50);
    }
    // The clock is fixed at noon of the tasks' day, so due colours do not depend on when the tests
    // run.
    PanelView view() {
        PanelFacts f;
        f.local_date = "2026-03-07";
        f.local_secs = 12 * 3600;
        f.tasks_notice = tasks_notice;
        f.clip_notice = clip_notice;
        return build_panel_view(parts, std::move(f));
    }
    // The closure rebuilds the view inside the frame rather than holding one, so changes made
    // since the last frame are drawn. The harness calls it while an ImGui window is current, which
    // the draw list needs.
    std::function<void(const dgui::FrameInput&)> body() {
        return [this](const dgui::FrameInput& in) {
            DrawListPainter painter(ImGui::GetWindowDrawList());
            PanelUi ui{painter, ImGui::GetWindowDrawList(), in};
            PanelView v = view();
            draw_dozada_panel(ui, {0, 0, size.x, size.y}, v, pal, actions);
            // Read after the panel has drawn, from this frame's commands alone. The set holds
            // whatever textures they use, the font's among them, so tests ask whether it contains
            // an id, not for its size.
            drawn_textures.clear();
            for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer)
                drawn_textures.insert(uint64_t(uintptr_t(cmd.TextureId)));
        };
    }
    void frame() { h.frame(body()); }
    // A character queued as the window queues it, and frames until it is handed out.
    void type_queued(char32_t c) {
        h.queue(dgui::RawInput::text_event(c, h.now_secs()));
        // At most 8 frames, so a queue that does not empty fails the test's own check instead of
        // hanging it.
        for (int i = 0; i < 8 && h.queued(); ++i)
            frame();
        // One more frame once the queue has run empty, so that the field has had the character
        // before the test reads it.
        frame();
    }
    // The pointer rests on the spot for a frame before the press, so hover is settled first; some
    // buttons belong to the hovered row.
    void click(dgui::Vec2 p) {
        h.move_mouse(p);
        frame();
        h.click(p, body());
    }
    const dgui::DrawnText* text(std::string_view s) { return h.find_text(s); }
    bool drawn_prefix(std::string_view prefix) {
        for (const dgui::DrawnText& t : h.texts())
            if (t.text.starts_with(prefix))
                return true;
        return false;
    }
    // Copies the actions of one kind in the order they were appended. It does not empty the list,
    // so a size covers everything since the test began or last cleared it.
    template <class A>
    std::vector<A> taken() {
        std::vector<A> out;
        for (const PanelAction& a : actions)
            if (const A* x = std::get_if<A>(&a))
                out.push_back(*x);
        return out;
    }
};

// ---- frame

TEST_F(Panel, TabLabelsCarryCountsCappedAt99) {
    struct Case {
        int open_tasks, done_tasks, unread, read, cards;
        const char *tasks_label, *inbox_label, *live_label;
    };
    // The first case has nothing to count, so the labels stay bare although a done task and a read
    // message exist. In the second, 150 open tasks show as 99.
    const Case cases[] = {
        {0, 2, 0, 1, 0, "任务", "消息", "动态"},
        {150, 1, 3, 2, 16, "任务 99", "消息 3", "动态 16"},
    };
    for (const Case& c : cases) {
        tasks.clear();
        inbox.messages.clear();
        cards.assign(size_t(c.cards), PushCard{});
        for (int i = 0; i < c.open_tasks + c.done_tasks; ++i) {
            tasks.push_back(task(uint64_t(i + 1), "t"));
            // The first open_tasks entries stay open and the rest are done; the messages below are
            // split into unread and read in the same way.
            tasks.back().done = i >= c.open_tasks;
        }
        // Open, but of the day before. In the first case it would turn "任务" into "任务 1" if it were
        // counted.
        tasks.push_back(task(999, "yesterday"));
        tasks.back().day = "2026-03-06";
        for (int i = 0; i < c.unread + c.read; ++i) {
            InboxMessage m;
            m.id = uint64_t(i + 1);
            m.read = i >= c.unread;
            inbox.messages.push_back(m);
        }
        frame();
        EXPECT_TRUE(text(c.tasks_label)) << c.tasks_label;
        EXPECT_TRUE(text(c.inbox_label)) << c.inbox_label;
        EXPECT_TRUE(text(c.live_label)) << c.live_label;
        EXPECT_TRUE(text("剪贴板") && text("性能") && text("搜索"));
    }
}

TEST_F(Panel, EveryTabClickSelectsItsTabTheCurrentOneToo) {
    tab = PanelTab::Clip;
    for (PanelTab t : kPanelTabs) {
        actions.clear();
        // The six tabs share the width equally, 388 / 6 = 64.67 each, so the centres are at 32.3,
        // 97.0 and so on. y 19 is inside the 42-point strip of tabs.
        click({388.0f / 6 * (float(int(t)) + 0.5f), 19});
        auto sel = taken<action::SelectTab>();
        ASSERT_EQ(sel.size(), 1u) << int(t);
        EXPECT_EQ(sel[0].tab, t);
    }
    // The clicks only appended actions, so the clipboard tab is still the current one and its
    // label has the accent colour. It is the second tab, hence the centre at 1.5 widths.
    frame();
    const dgui::DrawnText* current = text("剪贴板");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->color, pal.accent);
    EXPECT_NEAR(current->pos.x + current->size.x / 2, 388.0f / 6 * 1.5f, 0.5f);
}

TEST_F(Panel, FooterShowsStatusOverHintAndTheDispatchResultOnEveryTab) {
    dispatch = "已推送：买菜";
    for (PanelTab t : kPanelTabs) {
        tab = t;
        // The pass before this one left a status set, which would hide the hint.
        status.reset();
        frame();
        const dgui::DrawnText* hint = text(panel_tab_hint(t));
        ASSERT_TRUE(hint) << int(t);
        EXPECT_EQ(hint->color, pal.text_faint);
        EXPECT_NEAR(hint->pos.x, 16, 0.01);
        EXPECT_NEAR(hint->pos.y + hint->size.y / 2, 436 - 13, 0.5);
        const dgui::DrawnText* result = text("已推送：买菜");
        ASSERT_TRUE(result) << int(t);
        // The result is aligned to the right edge with the same margin of 16 that the hint has on
        // the left.
        EXPECT_NEAR(result->pos.x + result->size.x, 388 - 16, 0.5);
        EXPECT_EQ(result->em, 10);

        status = "已复制";
        frame();
        // The status takes the hint's place, but the result on the right stays beside it.
        EXPECT_FALSE(text(panel_tab_hint(t)));
        ASSERT_TRUE(text("已复制"));
        EXPECT_EQ(text("已复制")->color, pal.accent);
        EXPECT_TRUE(text("已推送：买菜"));
    }
}

TEST_F(Panel, MediaMovesTheBodyDown54AndAShortPanelDrawsNoBody) {
    tasks = {task(1, "开会")};
    frame();
    ASSERT_TRUE(text("开会"));
    const float y_plain = text("开会")->pos.y;
    // An empty state is enough: it is the presence of the media that moves the body, not what it
    // holds.
    media = MediaState{};
    frame();
    ASSERT_TRUE(text("开会"));
    EXPECT_NEAR(text("开会")->pos.y - y_plain, 54, 0.01);
    EXPECT_EQ(panel_body_rect({0, 0, 388, 436}, true).y0, 42 + 54);

    // Body = (y1 - 30) - (y0 + 42 + 54): 8 points draws no body (no chip), 9 does.
    for (auto [height, body_drawn] : {std::pair{134.0f, false}, std::pair{135.0f, true}}) {
        size.y = height;
        frame();
        // The repeat chip belongs to the tasks tab's add box, so its label tells whether the body
        // was drawn. The tabs and the footer are drawn at both heights.
        EXPECT_EQ(text("不重复") != nullptr, body_drawn) << height;
        EXPECT_TRUE(text("任务 1"));
        EXPECT_TRUE(text(panel_tab_hint(PanelTab::Tasks)));
    }
}

// ---- tasks

TEST(TaskChips, CycleThroughTheirLabels) {
    const std::pair<Repeat, const char*> repeats[] = {{Repeat::daily, "每天"},
                                                      {Repeat::workdays, "工作日"},
                                                      {Repeat::weekly, "每周"},
                                                      {Repeat::once, "不重复"}};
    // Each choice is made from the one before it, so the arrays fix the order of the cycle, and
    // their last entries show that it closes where it began.
    Repeat r = Repeat::once;
    for (auto [want, label] : repeats) {
        r = next_repeat_choice(r);
        EXPECT_EQ(r, want);
        EXPECT_EQ(repeat_chip_label(r), label);
    }
    const std::pair<uint32_t, const char*> intervals[] = {
        {15, "15分"}, {30, "30分"}, {60, "1时"}, {120, "2时"}, {0, "单次"}};
    uint32_t m = 0;
    for (auto [want, label] : intervals) {
        m = next_interval_choice(m);
        EXPECT_EQ(m, want);
        EXPECT_EQ(interval_chip_label(m), label);
    }
    // 45 is not a step of the cycle: the next choice falls back to 0, and the label is that of a
    // single reminder.
    EXPECT_EQ(next_interval_choice(45), 0u);
    EXPECT_EQ(interval_chip_label(45), "单次");
}

TEST_F(Panel, ChipClicksAdvanceTheChoices) {
    // Body x1 = 374: repeat chip 220..268, interval chip 270..316, both y 46..72.
    click({244, 59});
    click({293, 59});
    // The repeat choice goes from once to daily with one click, the interval from 0 over 15 to 30
    // with two. The chips write the choice during the frame, as no action is carried out here.
    click({293, 59});
    EXPECT_EQ(repeat, Repeat::daily);
    EXPECT_EQ(interval, 30u);
    frame();
    EXPECT_TRUE(text("每天"));
    ASSERT_TRUE(text("30分"));
    EXPECT_EQ(text("30分")->color, pal.accent);  // selected
}

TEST(TaskHint, NeedsATitleFieldWiderThan118) {
    // The field spans body width - 232.
    EXPECT_EQ(task_title_hint(350), "新任务");
    EXPECT_EQ(task_title_hint(351), "添加任务，回车确认");
}

TEST(TaskDue, ColourWindowIn64Bits) {
    // Seconds since midnight, the unit of a task's at and until; every is in minutes.
    auto at = [](int h, int m = 0, int s = 0) { return uint32_t(h * 3600 + m * 60 + s); };
    Task plain = task(1, "t", at(9));
    Task every30 = plain;
    every30.every = 30;
    every30.until = at(18);
    // It has a step but no end, so it gets the 300 s of its first slot and no later slots.
    Task open_ended = plain;
    open_ended.every = 30;
    // This many minutes does not fit into 32 bits once turned into seconds.
    Task huge = plain;
    huge.every = UINT32_MAX;
    huge.until = at(23);
    Task done = plain;
    done.done = true;
    struct Case {
        const Task* t;
        uint32_t now;
        bool due;
        const char* what;
    };
    // A task without a step is due for 30 minutes from its start. One with a step and an end is
    // due for the first 300 s of each slot: 9:35 is 2100 s after 9:00, so 300 s into the second
    // slot of 1800 s, and still due. The slot that starts at 18:00 counts too, which makes 18:05
    // due.
    const Case cases[] = {
        {&plain, at(8, 59, 59), false, "before the start"},
        {&plain, at(9), true, "at the start"},
        {&plain, at(9, 30), true, "30 minutes on, inclusive"},
        {&plain, at(9, 30, 1), false, "past 30 minutes"},
        {&done, at(9, 1), false, "done"},
        {&every30, at(9, 35), true, "300 s into a slot"},
        {&every30, at(9, 35, 1), false, "past 300 s of a slot"},
        {&every30, at(17, 30, 10), true, "the last slot"},
        {&every30, at(18, 5), true, "after the end, 300 s past the last slot start"},
        {&every30, at(18, 5, 1), false, "after the end, later"},
        {&open_ended, at(9, 5), true, "no end: the first 300 s"},
        {&open_ended, at(9, 30, 10), false, "no end: no further slots"},
        {&huge, at(9, 4), true, "a huge interval does not overflow"},
        {&huge, at(22), false, "a huge interval has one slot"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(task_due_now(*c.t, "2026-03-07", c.now), c.due) << c.what;
    EXPECT_FALSE(task_due_now(plain, "2026-03-08", at(9, 1))) << "a listed task of yesterday";
    Task zero = plain;
    zero.every = 0;
    // 9:20 is 1200 s after the start, past the 300 s of a stepped task, so being due shows that
    // the 30-minute window applies.
    EXPECT_TRUE(task_due_now(zero, "2026-03-07", at(9, 20))) << "a zero step counts as none";
}

TEST_F(Panel, RowsShowDueColourCheckAndStrikeThrough) {
    tasks = {task(1, "开会", 11 * 3600 + 45 * 60), task(2, "买菜", 9 * 3600)};
    tasks[1].done = true;
    // It started 20 minutes before the fixed noon. Without its step it would still be in the
    // 30-minute window; with it, the 300 s of the slot are over and the time is dim.
    tasks.push_back(task(3, "每日站会", 11 * 3600 + 40 * 60));
    tasks.back().every = 60;
    tasks.back().until = 18 * 3600;
    tasks.back().repeat = Repeat::workdays;
    frame();  // local clock 12:00
    ASSERT_TRUE(text("11:45"));
    EXPECT_EQ(text("11:45")->color, pal.danger);
    ASSERT_TRUE(text("09:00"));
    EXPECT_EQ(text("09:00")->color, pal.text_dim);
    ASSERT_TRUE(text("买菜"));
    EXPECT_EQ(text("买菜")->color, pal.text_faint);
    EXPECT_EQ(text("开会")->color, pal.text);
    EXPECT_TRUE(text("工作日 · 每1时"));
    ASSERT_TRUE(text("11:40–18:00"));
    EXPECT_EQ(text("11:40–18:00")->color, pal.text_dim);  // 12:00 is 20 min into its slot

    // Row 1 spans y 84..122 in the body from (14, 42): circle at (30, 103), title right of it.
    // Rows by time, done last: 3 (11:40), 1 (11:45), 2.
    click({30, 103});
    // The second row's middle: 84 + 38 + 19 = 141. The toggle above was only recorded, so the rows
    // have kept their places.
    click({100, 141});
    ASSERT_EQ(taken<action::ToggleTaskDone>().size(), 1u);
    EXPECT_EQ(taken<action::ToggleTaskDone>()[0].id, 3u);
    ASSERT_EQ(taken<action::SetCurrentTask>().size(), 1u);
    EXPECT_EQ(taken<action::SetCurrentTask>()[0].id, 1u);
    click({374 - 20, 103});  // the row's trash button
    ASSERT_EQ(taken<action::DeleteTask>().size(), 1u);
    EXPECT_EQ(taken<action::DeleteTask>()[0].id, 3u);
}

TEST_F(Panel, LongTitlesKeepToTheLinesOfTheirRowAndEndInAnEllipsis) {
    const std::string title =
        "整理第四季度的项目预算报表并发送给财务部门审核，同时抄送给部门经理和项目负责人确认";
    tasks = {task(1, title, 9 * 3600), task(2, title, 9 * 3600)};
    // The second row also has a repeat to show, so the title's fit is checked for both kinds of
    // row.
    tasks[1].every = 30;
    tasks[1].until = 18 * 3600;
    frame();
    // Rows of 38 from y 84 (the body starts at 42, the add box takes 42).
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const float top = 84 + 38.0f * float(row);
        std::string shown;
        for (const dgui::DrawnText& t : h.texts()) {
            // A title is told from the other texts by its size, 12.5, and its row by y; the point
            // of slack at the top lets the check below catch a line that starts too high.
            if (t.em != 12.5f || t.pos.y < top - 1 || t.pos.y >= top + 38)
                continue;
            EXPECT_GE(t.pos.y, top);
            EXPECT_LE(t.pos.y + t.size.y, top + 38);
            // A wrapped title is drawn as several texts; joined in drawing order they give back
            // what the row shows.
            shown += t.text;
        }
        ASSERT_TRUE(shown.ends_with("…")) << shown;
        // What is left without the ellipsis must be a prefix of the title, so no character was
        // lost where the line broke.
        EXPECT_TRUE(title.starts_with(shown.substr(0, shown.size() - std::string("…").size())));
    }

    // The whole title is in the row's tooltip.
    h.move_mouse({100, 103});
    frame();
    // A second frame, because a tooltip is hidden in its first.
    frame();
    std::string tip;
    for (const dgui::DrawnText& t : h.texts())
        if (t.em == 12 && t.pos.y > 103)
            tip += t.text;
    EXPECT_EQ(tip, title);

    // A short title is drawn whole, without a tooltip.
    tasks = {task(1, "开会", 9 * 3600)};
    frame();
    EXPECT_TRUE(text("开会"));
}

TEST_F(Panel, EnterAddsTheTaskAndKeepsTheFocusEvenWhenEmpty) {
    // A point in the title field, at the left of the add box; the click gives it the keyboard.
    click({60, 59});
    h.type("买菜");
    frame();
    EXPECT_EQ(task_input, "买菜");
    h.key(dgui::Key::enter);
    frame();
    EXPECT_EQ(taken<action::AddTask>().size(), 1u);
    // The panel leaves the text in place after Enter, so the test clears it as carrying out the
    // action would.
    task_input.clear();  // the action ran after the frame
    // Typed straight after Enter: the character waits while the field takes the keyboard
    // back, as the window's queue hands it out, and is not lost.
    type_queued('x');
    EXPECT_EQ(task_input, "x") << "the field has the keyboard again";

    // Takes the x away again, so that the second Enter meets an empty title.
    h.key(dgui::Key::backspace);
    frame();
    ASSERT_EQ(task_input, "");
    h.key(dgui::Key::enter);
    frame();
    EXPECT_EQ(taken<action::AddTask>().size(), 2u) << "an empty title is the action's to refuse";
    type_queued('y');
    EXPECT_EQ(task_input, "y");
}

TEST_F(Panel, EnterHeldThroughSlowFramesLeavesTheFieldWithTheKeyboard) {
    click({60, 59});
    h.type("买菜");
    frame();
    // On a loaded machine the frames come far apart and the toolkit repeats the held key,
    // which gives up the keyboard again.
    h.set_frame_secs(0.4);
    // Only the press is queued: the key stays down through the frames that follow, until the
    // release below.
    h.queue(dgui::RawInput::key_event(dgui::KeyEvent{dgui::Key::enter, true, false, {}},
                                      dtest::Headless::native_key(dgui::Key::enter), h.now_secs()));
    frame();
    ASSERT_EQ(taken<action::AddTask>().size(), 1u);
    task_input.clear();  // the action ran after the frame
    // At 0.4 s a frame the key is held for another 1.2 s.
    for (int i = 0; i < 3; ++i)
        frame();
    h.queue(dgui::RawInput::key_event(dgui::KeyEvent{dgui::Key::enter, false, false, {}},
                                      dtest::Headless::native_key(dgui::Key::enter), h.now_secs()));
    frame();
    h.set_frame_secs(1.0 / 60);
    type_queued('x');
    EXPECT_EQ(task_input, "x") << "the field has the keyboard after the key comes up";
}

TEST_F(Panel, EmptyTaskListShowsTheEmptyState) {
    frame();
    ASSERT_TRUE(text("今天还没有任务"));
    EXPECT_TRUE(text("在上方输入内容后回车"));
    // Centred between y 84 and 406: title 9 above the middle.
    EXPECT_NEAR(text("今天还没有任务")->pos.y + text("今天还没有任务")->size.y / 2, 245 - 9, 0.5);
}

// ---- clipboard

ClipItem text_clip(uint64_t id, std::string text, std::string note = {}) {
    ClipItem c;
    c.id = id;
    c.text = std::move(text);
    c.note = std::move(note);
    return c;
}

ClipItem image_clip(uint64_t id, uint32_t w, uint32_t hgt) {
    ClipItem c;
    c.id = id;
    c.kind = ClipKind::image;
    // The file name has to be the one derived from the id: a thumbnail is refused for another
    // name.
    c.image = clip_image_name(id);
    c.width = w;
    c.height = hgt;
    return c;
}

void write_png(const std::filesystem::path& p, uint32_t w, uint32_t hgt) {
    RgbaImage img;
    img.width = w;
    img.height = hgt;
    img.rgba = PixelBuffer(size_t(w) * hgt * 4);
    // The pixels do not matter, only the size does. A failed encoding ends the test here rather
    // than leaving an empty file.
    std::ofstream(p, std::ios::binary) << encode_png(img).value();
}

TEST_F(Panel, ClipFilterTrimsFoldsCaseAndReadsNotesNotFileNames) {
    tab = PanelTab::Clip;
    clips = {text_clip(1, "Hello WORLD"), text_clip(2, "other", "Meeting note"),
             image_clip(3, 10, 10)};
    struct Case {
        const char* query;
        std::vector<std::string> shown;
    };
    // "  world " is trimmed and matches "Hello WORLD" whatever the case. "MEETING" is found in the
    // second clip's note, though its text is what is drawn. "3.png" is the image's file name and
    // must match nothing.
    const Case cases[] = {
        {"", {"Hello WORLD", "other", "图片 · 10×10"}},
        {"   ", {"Hello WORLD", "other", "图片 · 10×10"}},
        {"  world ", {"Hello WORLD"}},
        {"MEETING", {"other"}},
        {"3.png", {}},
    };
    for (const Case& c : cases) {
        clip_query = c.query;
        frame();
        for (const char* label : {"Hello WORLD", "other", "图片 · 10×10"}) {
            const bool want = std::ranges::find(c.shown, label) != c.shown.end();
            EXPECT_EQ(text(label) != nullptr, want) << c.query << " / " << label;
        }
        EXPECT_EQ(text("没有匹配的条目") != nullptr, c.shown.empty()) << c.query;
    }
    // With no clips at all, a blank query gives the message for an empty clipboard, not the one
    // for a search without matches.
    clips.clear();
    clip_query = "  ";
    frame();
    EXPECT_TRUE(text("剪贴板是空的"));
}

// Takes what the thumbnail worker has finished until `done` holds.
bool thumbs_until(ClipThumbnails& thumbs, FakeIslandPort& port, const std::function<bool()>& done) {
    // Finished thumbnails reach the cache and the port only in take_ready, so it runs on each try,
    // before the condition is read.
    return eventually([&] {
        thumbs.take_ready(port);
        return done();
    });
}

TEST_F(Panel, ThumbnailsArriveFromTheWorkerWithTheEmptyBoxMeanwhile) {
    tab = PanelTab::Clip;
    write_png(dir.path() / "1.png", 3000, 2000);
    clips = {image_clip(1, 3000, 2000)};
    frame();
    // The frame only asked: nothing decoded or uploaded on its thread, the box is empty.
    EXPECT_TRUE(thumbs.pending());
    EXPECT_TRUE(port.uploads.empty());
    ASSERT_TRUE(text("图片 · 3000×2000"));
    frame();
    EXPECT_TRUE(port.uploads.empty()) << "a pending thumbnail is not asked for twice";

    ASSERT_TRUE(thumbs_until(thumbs, port, [&] { return !port.uploads.empty(); }));
    EXPECT_EQ(port.uploads, std::vector<std::string>{"clip-1"});
    EXPECT_FALSE(thumbs.pending());
    const IslandTexture* t = thumbs.find_or_request(clips[0], dir.path());
    ASSERT_TRUE(t);
    // The picture is scaled to a width of 160 with its proportions kept: 2000 * 160 / 3000 =
    // 106.67, rounded to 107.
    EXPECT_EQ(t->width(), 160);
    EXPECT_EQ(t->height(), 107);
    frame();
    EXPECT_TRUE(drawn_textures.contains(t->id())) << "the arrived thumbnail is drawn";
    EXPECT_EQ(port.uploads.size(), 1u) << "a cached thumbnail is not loaded again";
}

TEST_F(Panel, ThumbnailCacheDropsWholeAt25AndFailuresCacheNothing) {
    for (uint64_t id = 1; id <= 26; ++id) {
        write_png(dir.path() / clip_image_name(id), 4, 4);
        // The first request for an entry returns nothing, as decoding is the worker's.
        ASSERT_FALSE(thumbs.find_or_request(image_clip(id, 4, 4), dir.path()));
        // Each thumbnail is waited for before the next is asked for, so the size after each step
        // is exact.
        ASSERT_TRUE(thumbs_until(thumbs, port, [&] { return !thumbs.pending(); }));
        // The size grows to 25; the 26th arrival empties the cache first and is then alone in it.
        EXPECT_EQ(thumbs.size(), id <= 25 ? id : 1u) << id;
    }

    // A missing file, and a name other than the entry's own, leave the box empty and
    // nothing cached; the failed one is not read again on the very next frame.
    ClipItem missing = image_clip(40, 5, 5);
    ClipItem foreign = image_clip(41, 5, 5);
    // Not the name that belongs to id 41, and one that leads out of the directory passed in.
    foreign.image = "../1.png";
    const size_t uploads = port.uploads.size();
    EXPECT_FALSE(thumbs.find_or_request(missing, dir.path()));
    EXPECT_FALSE(thumbs.find_or_request(foreign, dir.path() / "sub"));
    ASSERT_TRUE(thumbs_until(thumbs, port, [&] { return !thumbs.pending(); }));
    // Still just the 26th thumbnail.
    EXPECT_EQ(thumbs.size(), 1u);
    EXPECT_EQ(port.uploads.size(), uploads);
    // The missing file gives no texture again, and this time no new request is started either.
    EXPECT_FALSE(thumbs.find_or_request(missing, dir.path()));
    EXPECT_FALSE(thumbs.pending());
}

TEST_F(Panel, ClipRowsHaveTheirHeightsAndClicksTheirActions) {
    // An image row has a fixed height; a text row grows with its wrapped lines.
    EXPECT_EQ(clip_row_height(image_clip(1, 1, 1), 360), 52);
    EXPECT_EQ(clip_row_height(text_clip(1, "short"), 360), 34);
    std::string long_text;
    for (int i = 0; i < 60; ++i)
        long_text += "long words ";
    const float long_h = clip_row_height(text_clip(1, long_text), 360);
    EXPECT_GT(long_h, 34);
    // The 660 characters need more than three lines at this width, but the row stops at three and
    // a margin of 8. The 0.01 is for float rounding.
    EXPECT_LE(long_h, 3 * std::max(dgui::measure_text("Ag", 12).y, 12.0f) + 8 + 0.01f);

    tab = PanelTab::Clip;
    clips = {text_clip(7, "first"), image_clip(8, 30, 20)};  // 8.png does not exist
    clips[0].pinned = true;
    frame();
    ASSERT_TRUE(text("first"));
    EXPECT_EQ(text("first")->color, pal.text);
    ASSERT_TRUE(text("图片 · 30×20"));
    EXPECT_EQ(text("图片 · 30×20")->color, pal.text_dim);
    // The label starts to the right of the thumbnail's box, which keeps its space though the file
    // does not exist.
    EXPECT_NEAR(text("图片 · 30×20")->pos.x, 14 + 62, 0.01);
    // Viewport from y 80: row 7 is 80..114 (centre 97), row 8 114..166 (centre 140).
    click({100, 97});
    click({100, 140});
    // The row's buttons are placed from the body's right edge, x 374.
    click({374 - 38, 97});   // pin
    click({374 - 60, 140});  // store
    click({374 - 16, 140});  // trash of the hovered row
    click({374 - 14, 57});   // clear unpinned
    // Two copies, one for each click on a row itself: the clicks on pin, store and trash must not
    // copy the clip as well.
    ASSERT_EQ(taken<action::CopyClipBack>().size(), 2u);
    EXPECT_EQ(taken<action::CopyClipBack>()[0].id, 7u);
    EXPECT_EQ(taken<action::CopyClipBack>()[1].id, 8u);
    ASSERT_EQ(taken<action::TogglePinClip>().size(), 1u);
    EXPECT_EQ(taken<action::TogglePinClip>()[0].id, 7u);
    ASSERT_EQ(taken<action::StoreClipInLibrary>().size(), 1u);
    EXPECT_EQ(taken<action::StoreClipInLibrary>()[0].id, 8u);
    ASSERT_EQ(taken<action::DeleteClip>().size(), 1u);
    EXPECT_EQ(taken<action::DeleteClip>()[0].id, 8u);
    EXPECT_EQ(taken<action::ClearUnpinnedClips>().size(), 1u);
    EXPECT_TRUE(port.uploads.empty()) << "the missing file uploads nothing";
}

// A record that is not saved is said while it lasts: in the empty state's place, or on a
// line above the rows of the tasks and the clipboard tab.
TEST_F(Panel, UnsavedRecordsAreSaidInTheirTabs) {
    // The list is empty here, so the notice takes the empty state's title and the line below it
    // says what to do.
    tasks_notice = std::string(kTasksNotKeptStatus);
    frame();
    ASSERT_TRUE(text(kTasksNotKeptStatus));
    EXPECT_FALSE(text("今天还没有任务"));
    EXPECT_TRUE(text("请修复或删除该文件后重启"));

    tasks = {task(1, "买菜")};
    tasks_notice = "写入任务失败：Operation not permitted";
    frame();
    const dgui::DrawnText* notice = text(*tasks_notice);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->color, pal.danger);
    ASSERT_TRUE(text("买菜"));
    // The rows begin below the notice instead of under it.
    EXPECT_GT(text("买菜")->pos.y, notice->pos.y + notice->size.y);
    // Too long for the line: cut, the whole text on hover.
    tasks_notice = std::string(40, 'x') + std::string(kTasksNotKeptStatus);
    frame();
    EXPECT_FALSE(text(*tasks_notice));
    EXPECT_TRUE(drawn_prefix("xxxx"));

    tab = PanelTab::Clip;
    clips = {text_clip(7, "first")};
    clip_notice = "保存图片失败：No space left on device";
    frame();
    ASSERT_TRUE(text(*clip_notice));
    EXPECT_EQ(text(*clip_notice)->color, pal.danger);
    ASSERT_TRUE(text("first"));
    EXPECT_GT(text("first")->pos.y, text(*clip_notice)->pos.y + text(*clip_notice)->size.y);
}

// ---- messages

TEST_F(Panel, MessageRowsHeightsAndNames) {
    // A line counts at least 12 points for the source and the body and 15 for the title. At those
    // minimums a bare message needs 8 + 12 + 15 = 35 and is raised to 40, while one with a body
    // needs 47.
    const float a = std::max(dgui::measure_text("Ag", 9.5f).y, 12.0f);
    const float b = std::max(dgui::measure_text("Ag", 12).y, 15.0f);
    InboxMessage bare, with_body;
    with_body.body = "正文";
    EXPECT_EQ(inbox_row_height(bare), std::max(8 + a + b, 40.0f));
    EXPECT_EQ(inbox_row_height(with_body), std::max(8 + 2 * a + b, 40.0f));

    InboxMessage sys;
    sys.source = InboxSource::system;
    EXPECT_EQ(message_source_name(sys), "系统");
    sys.extra = "Thunar";
    EXPECT_EQ(message_source_name(sys), "Thunar");
    // extra is still set, but it names the sender only for the system source; mail keeps its own
    // name.
    sys.source = InboxSource::mail;
    EXPECT_EQ(message_source_name(sys), "邮箱");
}

TEST_F(Panel, SourcePillsCountAndTooltips) {
    tab = PanelTab::Inbox;
    // Wide enough for the count to fit beside the pills.
    size.x = 480;
    frame();
    ASSERT_TRUE(text("5 个渠道未接入"));
    EXPECT_EQ(text("5 个渠道未接入")->color, pal.warn);
    EXPECT_TRUE(text("没有新消息提醒"));

    InboxSourceStatus* mail = inbox.status_of(InboxSource::mail);
    mail->state = SourceState::failed("登录失败");
    // The name and the state with its reason come first, then a line that explains the source.
    EXPECT_EQ(source_tooltip(*mail), "邮箱 · 错误：登录失败\nIMAP 仅同步邮件头，正文按需读取");
    InboxSourceStatus* wechat = inbox.status_of(InboxSource::wechat);
    wechat->state = SourceState::connected();
    EXPECT_EQ(source_status_text(*wechat), "已接入 · 尚未收到信号");
    inbox.status_of(InboxSource::wecom)->state = SourceState::starting();
    frame();
    EXPECT_TRUE(text("3 个渠道未接入"));

    // Narrow: the pills that fit come first and the count text is left out.
    size.x = 320;
    frame();
    EXPECT_FALSE(drawn_prefix("3 个渠道")) << "no room for the count";
}

TEST_F(Panel, NotConnectedCountIsWholeOrLeftOut) {
    tab = PanelTab::Inbox;
    // From the default width, where five pills leave too little room, to a wide panel.
    bool shown_narrow = true, shown_wide = false;
    for (float width = 388; width <= 480; width += 4) {
        SCOPED_TRACE(width);
        size.x = width;
        frame();
        const dgui::DrawnText* read = text("全部已读");
        ASSERT_TRUE(read);
        const dgui::DrawnText* count = nullptr;
        // A text that ends in an ellipsis is taken as well, so a count that was cut is found and
        // fails the comparison below.
        for (const dgui::DrawnText& t : h.texts())
            if (t.text.find("个渠道") != std::string::npos || t.text.ends_with("…"))
                count = &t;
        if (count) {
            EXPECT_EQ(count->text, "5 个渠道未接入");
            EXPECT_LE(count->pos.x + count->size.x, read->pos.x - 8);
            // Five pills, 37 apart from x 14, and a gap of 4: the count may not start before 14 +
            // 185 + 4 = 203.
            EXPECT_GE(count->pos.x, 14 + 5 * 37 + 4 - 0.01f);
            EXPECT_EQ(count->color, pal.warn);
        }
        // shown_narrow keeps the first width's result. shown_wide is overwritten in each pass and
        // ends with that of 480, which the steps of 4 reach exactly.
        if (width == 388)
            shown_narrow = count != nullptr;
        shown_wide = count != nullptr;
    }
    EXPECT_FALSE(shown_narrow) << "no room for the whole count at the default width";
    EXPECT_TRUE(shown_wide);
}

// The panel's tooltips go through the GUI layer's popups: shown on hover, held back while
// a popup is up over the panel.
TEST_F(Panel, TooltipsShowOnHoverButNotUnderAPopup) {
    bool popup = false;
    auto with_popup = [&](const dgui::FrameInput& in) {
        body()(in);
        if (popup)
            dgui::PopupLayer layer("##popups");
    };
    const char* tip = "把今天的任务导出为 Markdown";
    // The export button of the add box; the toolkit hides a tooltip in its first frame.
    h.move_mouse({330, 59});
    // The last pass, with the popup gone again, shows that the tooltip comes back without the
    // pointer moving.
    for (bool up : {false, true, false}) {
        popup = up;
        for (int i = 0; i < 3; ++i)
            h.frame(with_popup);
        EXPECT_EQ(text(tip) != nullptr, !up) << up;
    }
}

// In both palettes a tooltip's text, fill and border are the island's, not the toolkit's
// light ones.
TEST_F(Panel, TooltipsAreDrawnInTheIslandsPalette) {
    for (const DozadaPalette& p : {dark_palette(), light_palette()}) {
        pal = p;
        h.move_mouse({330, 59});  // the export button
        for (int i = 0; i < 3; ++i)
            frame();
        const dgui::DrawnText* tip = text("把今天的任务导出为 Markdown");
        ASSERT_TRUE(tip) << pal.light;
        EXPECT_EQ(tip->color, pal.text);
        // The tooltip is the front window: its first shape is its fill, its outline after.
        const ImDrawData* dd = h.draw_data();
        // The tooltip needs a list of its own; with a single one, the front list would be the
        // panel's.
        ASSERT_GT(dd->CmdListsCount, 1);
        const ImDrawList* front = dd->CmdLists[dd->CmdListsCount - 1];
        ASSERT_GT(front->VtxBuffer.Size, 0);
        EXPECT_EQ(front->VtxBuffer[0].col, pal.surface.to_u32()) << pal.light;
        bool outlined = false;
        for (const ImDrawVert& v : front->VtxBuffer)
            outlined = outlined || v.col == pal.outline.to_u32();
        EXPECT_TRUE(outlined) << pal.light;
        // Away from the button, so the tooltip is gone before the next palette's pass.
        h.move_mouse({10, 400});
        frame();
    }
}

TEST_F(Panel, MessageClicksOpenTheSourceAndDismiss) {
    tab = PanelTab::Inbox;
    InboxMessage m;
    m.id = 5;
    m.source = InboxSource::qq;
    m.title = "新消息";
    m.at = 0;
    inbox.messages.push_back(m);
    frame();
    ASSERT_TRUE(text("新消息"));
    EXPECT_EQ(text("新消息")->color, pal.text);
    EXPECT_TRUE(text("QQ"));
    const float row_h = inbox_row_height(m);
    // The tabs take 42 points and the strip with the source pills 34, so the first row starts at
    // 76.
    const float top = 42 + 34;
    click({100, top + row_h / 2});
    click({374 - 14, top + row_h - 13});
    click({374 - 30, 53});  // 清空
    // One opening only: the click on the row's dismiss button must not open the source too.
    ASSERT_EQ(taken<action::OpenMessageSource>().size(), 1u);
    EXPECT_EQ(taken<action::OpenMessageSource>()[0].id, 5u);
    EXPECT_EQ(taken<action::OpenMessageSource>()[0].source, InboxSource::qq);
    ASSERT_EQ(taken<action::DismissMessage>().size(), 1u);
    EXPECT_EQ(taken<action::ClearInbox>().size(), 1u);
}

// ---- widgets

TEST(PanelWidgets, ScrollbarNumbers) {
    // A view of 100 over 2000 points can scroll 1900. The thumb's share would be 100 * 100 / 2000
    // = 5, so it is raised to 18, which leaves 82 to travel; offset 950 is half way, at 41.
    ScrollbarGeometry g = scrollbar_geometry(100, 2000, 950);
    EXPECT_FLOAT_EQ(g.max_scroll, 1900);
    EXPECT_FLOAT_EQ(g.thumb_len, 18);
    EXPECT_FLOAT_EQ(g.travel, 82);
    EXPECT_FLOAT_EQ(g.thumb_top, 41);
    EXPECT_EQ(scrollbar_geometry(100, 100.5f, 0).thumb_len, 0) << "no bar within 0.5";
    EXPECT_FLOAT_EQ(tooltip_width(200), 176);
    EXPECT_FLOAT_EQ(tooltip_width(150), 140);
}

class Widgets : public ::testing::Test {
  protected:
    Headless h{{300, 300}, panel_fonts()};
    DozadaPalette pal = light_palette();
    // Corners, not a size: the view is 100 high, so with content of 2000 the thumb has the same 18
    // points and travel of 82 as in the test above.
    Rect viewport{20, 20, 220, 120};
    float offset = 0;
    float content = 2000;
    bool media_clicked = false;
    float media_x = 0;

    std::function<void(const dgui::FrameInput&)> body() {
        return [this](const dgui::FrameInput& in) {
            DrawListPainter painter(ImGui::GetWindowDrawList());
            PanelUi ui{painter, ImGui::GetWindowDrawList(), in};
            // Wheel and scrollbar work on the same offset in one frame, the wheel first, so the
            // bar is drawn where the wheel has moved the list.
            scroll_by_wheel(ui, viewport, content, offset);
            draw_scrollbar(ui, viewport, pal, content, offset);
            MediaButtonRow row{240, 20, {240, 200, 300, 220}, 4, &pal};
            // The last argument disables the button; the row's x is read afterwards to see how far
            // it moved on.
            media_clicked = paint_media_button(row, ui, IconKind::Play, false);
            media_x = row.x;
        };
    }
};

TEST_F(Widgets, ThumbDragWheelAndDisabledMediaButton) {
    // Thumb at x 228..231 from y 20 (offset 0) to 38; drag it down by 10 points.
    h.move_mouse({229, 25});
    // A frame with the pointer already on the thumb, before the button goes down.
    h.frame(body());
    h.mouse_down();
    h.frame(body());
    h.move_mouse({229, 35});
    h.frame(body());
    h.mouse_up();
    h.frame(body());
    // The thumb's 82 points of travel stand for 1900 of scrolling, so 10 points move the list by
    // about 231.7.
    EXPECT_NEAR(offset, 10 * 1900.0f / 82, 0.05);

    // Wheel over the list: one notch up at offset 10 goes to 0.
    offset = 10;
    h.move_mouse({100, 60});
    h.frame(body());
    h.wheel({0, 1});
    h.frame(body());
    // A notch is worth 40, as the next step shows, so 10 - 40 is held at the top.
    EXPECT_EQ(offset, 0);
    offset = 100;
    h.wheel({0, -1});
    h.frame(body());
    EXPECT_EQ(offset, 140);

    // A shrunk list clamps the offset.
    content = 150;
    h.frame(body());
    // 150 of content in a view of 100 leaves 50 to scroll, so 140 is pulled back without any
    // input.
    EXPECT_EQ(offset, 50);

    // The disabled media button advances, allocates nothing and is never clicked.
    h.move_mouse({250, 210});
    h.frame(body());
    h.click({250, 210}, body());
    EXPECT_FALSE(media_clicked);
    // 240 + 20 for the button + 4 for the gap: a disabled button keeps its place in the row.
    EXPECT_EQ(media_x, 264);
}

}  // namespace
}  // namespace doz::dozada::testing
