// The panel's actions on a whole application: a window port that records redraws, no
// worker threads, a private data folder and hand-driven clocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_support.hpp"
#include "api/routes.hpp"
#include "app/apply_action.hpp"
#include "app/island_passes.hpp"
#include "app/trust_status.hpp"
#include "doz/config_store.hpp"
#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "dtest/desktop_windows_fake.hpp"
#include "passes/zorder_guard.hpp"

namespace doz::dozada {
namespace {

using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;
using namespace action;

// Stands in for the island window. Its one recorded effect is the redraw count; the other calls
// return fixed answers or do nothing, so a test needs no real window.
class RecordingPort final : public IslandPort {
  public:
    int redraws = 0;
    // Zero stands for a window that does not exist yet. WindowIsAdoptedThenGuarded raises it to 42
    // to let the adoption happen.
    uint64_t id = 0;
    uint64_t window_id() override { return id; }
    FocusReport focus_report() override { return FocusReport::none; }
    float window_scale() override { return 1.0f; }
    float drawing_scale() override { return 1.0f; }
    void set_drawing_scale(float) override {}
    // One monitor whose two rectangles are equal, so nothing is reserved at the screen edges.
    std::optional<MonitorInfo> monitor() override {
        return MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96};
    }
    void place(dgui::IRect) override {}
    void park(dgui::IRect) override {}
    void focus() override {}
    // The requested delay is dropped and the request is counted at once; Actions::apply compares
    // this count before and after an action.
    void request_redraw_after(int) override { ++redraws; }
    std::function<void()> waker() override { return {}; }
    void close() override {}
    bool file_drag_over() override { return false; }
    std::unique_ptr<IslandTexture> upload_texture(std::string, int, int,
                                                  std::span<const uint8_t>) override {
        return nullptr;
    }
    int font_swaps() override { return 0; }
};

// Builds a whole application around the fakes. The order of the members matters: dir comes before
// data_env, which points the data folder into it, and both come before app, so the application is
// destroyed first, then the port it refers to, then the environment override, then the folder.
class Actions : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv data_env{"LOCALAPPDATA", dir.path().string()};
    RecordingPort port;
    // The monotonic clock. It moves only when apply or a test adds to it, so stamps can be
    // compared for exact equality.
    Instant t = Instant(100h);
    // Noon on 7 March 2026 in local time. Going through the local conversion keeps day names and
    // task times the same in whatever time zone the tests run.
    SystemTime wall =
        SystemTime(std::chrono::seconds(os::unix_from_local(2026, 3, 7, 12, 0, 0).value_or(0)));
    std::optional<Receiver<MediaCommand>> media_commands;
    // The same object that the fake server holds, kept here so that a test can fill and inspect
    // the card list on the API side.
    std::shared_ptr<ApiShared> api_shared;
    std::unique_ptr<DozadaApp> app;
    // Empty at first, so an action meets a missing service unless the test sets one. It is handed
    // over anew at each apply, so a service set in the middle of a test counts from the next
    // action on.
    ActionServices services;

    void SetUp() override {
        DozadaConfig config;
        config.enabled = true;
        config.clipboard.enabled = false;
        DozadaAppDeps deps;
        // Both clocks are read through the fixture at the time of the call, so changing t or wall
        // is seen by the application at once.
        deps.now = [this] { return t; };
        deps.wall_now = [this] { return wall; };
        // Must run after data_env has taken effect, which holds because members are constructed
        // before SetUp; otherwise the paths would not lie in the private folder.
        deps.paths = dozada_paths();
        deps.start_workers = false;
        // Gives the application a server object over an ordinary channel, without opening a port.
        // ApiShared takes the sending end and the server the receiving end.
        deps.start_api = [this](bool, uint16_t) -> std::optional<ApiServer> {
            auto [tx, rx] = make_unbounded_channel<ApiEvent>();
            api_shared = std::make_shared<ApiShared>(tx);
            return ApiServer(std::move(rx), api_shared, std::make_shared<std::atomic<bool>>(false),
                             1);
        };
        // The command channel is split the other way round from the update channel: the
        // application keeps the sender and the test keeps the receiver, so MediaControl can be
        // checked by what arrives.
        deps.start_media = [this](bool) -> std::optional<MediaWorker> {
            auto [tx, rx] = make_unbounded_channel<MediaUpdate>();
            auto [ctx, crx] = make_unbounded_channel<MediaCommand>();
            media_commands = std::move(crx);
            return MediaWorker(std::move(rx), std::move(ctx),
                               std::make_shared<std::atomic<bool>>(false));
        };
        app = DozadaApp::create(config, port, deps);
        // No reminder pass has run yet, so the current day is set by hand. It matches wall, and
        // the tests expect new tasks and the export file to carry it.
        app->reminders.today = "2026-03-07";
    }

    // Applies one action; returns whether it asked for a redraw.
    bool apply(const PanelAction& a) {
        const int before = port.redraws;
        // The clock moves before the action, so last_interaction can equal t only if this very
        // action stamped it; an older stamp would be 10 ms behind.
        t += 10ms;
        apply_action(*app, a, services);
        EXPECT_EQ(app->timers.last_interaction, t);
        return port.redraws > before;
    }
    // Refers to the live list. References to its elements end when a later add makes the vector
    // grow, which is why the tests copy ids or index again.
    std::vector<Task>& tasks() { return app->stored.tasks.file.tasks; }
    // The clipboard intake's and the reminder pass's parts of the app.
    ClipIntakeParts intake_parts() { return {app->stored, app->timers, app->status, port}; }
    // Runs one pass at the present t and wall without moving either. A test that lets time go by
    // must advance both clocks itself.
    void reminder_pass() {
        island_reminder_pass(
            {app->reminders, app->dispatch, app->stored, app->timers, app->status, port}, t, wall,
            nullptr);
    }
    std::optional<std::string> status() const { return app->status.text; }
    // Fills in the form and submits it, as the panel does. The title must not be blank and the
    // time must be readable: a refused task adds nothing, and back() would then give an earlier
    // task or, on an empty list, be undefined. The returned reference holds until the list next
    // changes.
    Task& add(std::string title, std::string time = "", uint32_t interval = 0,
              Repeat repeat = Repeat::once) {
        app->reminders_tab.task_input = std::move(title);
        app->reminders_tab.time_input = std::move(time);
        app->reminders_tab.interval_choice = interval;
        app->reminders_tab.repeat_choice = repeat;
        apply(AddTask{});
        return tasks().back();
    }
};

TEST_F(Actions, AddTaskRows) {
    struct Case {
        const char* title;
        const char* time;
        uint32_t interval;
        Repeat repeat;
        // at and until are seconds since midnight, while every is in minutes: 9:00 is 32400, and a
        // half-hour step is 30.
        std::optional<uint32_t> at, until, every;
        std::optional<std::string> status;
    };
    // The rows show how missing parts are filled in. A range without an interval repeats every 30
    // minutes. A single time with an interval gets an end eight hours later: 08:30 with 60 runs
    // until 16:30, and 12:00 with 90 until 20:00. A single time without an interval rings once and
    // leaves no status text. An interval without a time is dropped, so 散步 with 15 has none of the
    // three values.
    const Case cases[] = {
        {"站会", "9:00-18:00", 0, Repeat::once, 9 * 3600, 18 * 3600, 30,
         "已添加：不重复 09:00–18:00 每 30 分钟"},
        {"喝水", "08:30", 60, Repeat::daily, 8 * 3600 + 1800, 16 * 3600 + 1800, 60,
         "已添加：每天 08:30–16:30 每 1 小时"},
        {"午饭", "12:00", 90, Repeat::workdays, 12 * 3600, 20 * 3600, 90,
         "已添加：工作日 12:00–20:00 每 1 小时 30 分"},
        {"周会", "10:00", 0, Repeat::weekly, 10 * 3600, std::nullopt, std::nullopt, std::nullopt},
        {"  散步  ", "", 15, Repeat::once, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Cleared for each row, so that a row expecting no text is not met by the text of the row
        // before.
        app->status.text.reset();
        const size_t before = tasks().size();
        // This t is the task and hides the fixture's clock inside the loop.
        Task& t = add(c.title, c.time, c.interval, c.repeat);
        ASSERT_EQ(tasks().size(), before + 1);
        // The stored title is trimmed: the last row types spaces on both sides of 散步 and they must
        // not be kept.
        EXPECT_EQ(t.title, std::string(trim_white_space(c.title)));
        EXPECT_EQ(t.day, "2026-03-07");
        EXPECT_EQ(t.at, c.at);
        EXPECT_EQ(t.until, c.until);
        EXPECT_EQ(t.every, c.every);
        EXPECT_EQ(t.repeat, c.repeat);
        EXPECT_EQ(status(), c.status);
        // A successful add empties the whole form, so one task's interval or repeat choice does
        // not carry over to the next.
        EXPECT_TRUE(app->reminders_tab.task_input.empty());
        EXPECT_TRUE(app->reminders_tab.time_input.empty());
        EXPECT_EQ(app->reminders_tab.interval_choice, 0u);
        EXPECT_EQ(app->reminders_tab.repeat_choice, Repeat::once);
        // The new task must also have scheduled a save, or it would live in memory only.
        EXPECT_TRUE(app->save_due_at());
    }
}

// Two kinds of refusal. A blank title is ignored silently, without even a redraw, while a bad time
// is reported. In both cases the form keeps what was typed, so the user can correct it.
TEST_F(Actions, AddTaskThatDoesNothing) {
    app->reminders_tab.task_input = " \t ";
    app->reminders_tab.time_input = "9:00";
    EXPECT_FALSE(apply(AddTask{}));
    EXPECT_TRUE(tasks().empty());
    EXPECT_EQ(app->reminders_tab.time_input, "9:00");

    app->reminders_tab.task_input = "Work";
    // There is no hour 25, so the text has the right shape but is out of range.
    app->reminders_tab.time_input = "25:00";
    app->reminders_tab.interval_choice = 30;
    EXPECT_TRUE(apply(AddTask{}));
    EXPECT_TRUE(tasks().empty());
    EXPECT_EQ(status(), "时间格式应为 09:00 或 09:00-18:00");
    EXPECT_EQ(app->reminders_tab.task_input, "Work");
    EXPECT_EQ(app->reminders_tab.time_input, "25:00");
    EXPECT_EQ(app->reminders_tab.interval_choice, 30u);
}

// A record file that did not load is kept for the user and its saves are refused: each
// new entry says that it will not be kept, while a healthy file says nothing of the kind.
TEST_F(Actions, EntriesOfARecordThatDidNotLoadSayTheyAreNotKept) {
    // JSON cut off in the middle of the task list, so parsing must fail.
    const std::string broken = "{\"next_id\": 1, \"tasks\": [";
    testing::write_file(app->stored.tasks.path, broken);
    // Loading is what marks the path as read-only. The mark belongs to the path rather than to the
    // returned file, which is why it is tested and later cleared by path.
    app->stored.tasks.file = load_task_file_from(app->stored.tasks.path);
    ASSERT_TRUE(is_read_only(app->stored.tasks.path));

    // A task without a time normally leaves no status text, so the text seen here can only be the
    // warning.
    add("交周报");
    EXPECT_EQ(status(), "任务文件无法解析，新任务不会保存");
    app->status.text.reset();
    // A range normally reports 已添加 with its times; the warning has to win over that text.
    add("站会", "9:00-18:00");
    EXPECT_EQ(status(), "任务文件无法解析，新任务不会保存") << "timed tasks too, every time";
    // The refused save must set an error and leave the broken file byte for byte as it was, since
    // it is the user's only copy.
    save_dozada_state(app->stored);
    EXPECT_TRUE(app->stored.tasks.save_error);
    EXPECT_EQ(read_all(app->stored.tasks.path), broken);

    testing::write_file(app->stored.clips.path, "{\"items\": [");
    app->stored.clips.file =
        load_clip_file_from(app->stored.clips.path, app->stored.clips.image_dir);
    ASSERT_TRUE(is_read_only(app->stored.clips.path));
    ClipItem item;
    item.id = 1;
    // The entry is put in the list directly, because island_clips_added is told of entries that
    // are already there.
    app->stored.clips.file.items.push_back(item);
    app->status.text.reset();
    island_clips_added(intake_parts(), t);
    EXPECT_EQ(status(), "剪贴板记录文件无法解析，新条目不会保存");

    // Healthy files again: the usual texts only.
    clear_read_only(app->stored.tasks.path);
    // With both marks gone, the same two calls must fall silent, which shows that the warning
    // depends on the mark and not on the earlier failure to load.
    clear_read_only(app->stored.clips.path);
    app->status.text.reset();
    add("喝水");
    EXPECT_EQ(status(), std::nullopt);
    island_clips_added(intake_parts(), t);
    EXPECT_EQ(status(), std::nullopt);
}

// What the data folder's check finds reaches the log and the status line.
TEST_F(Actions, DataFolderFindingsAreLoggedAndShown) {
    // Routes the findings of the folder check into the application's log and status. The sink is
    // set for the whole process, so it has to be installed before the check and emptied at the
    // end.
    install_trust_sink();
    const std::filesystem::path loose = dir.path() / "loose";
    std::filesystem::create_directory(loose);
    // Mode 0777, so group and others can write. The check is expected to bring it back to 0700.
    std::filesystem::permissions(loose, std::filesystem::perms::all);
    os::check_data_folder(loose);
    // The status is read only after the worker channels are drained, the step that brings the
    // finding to the panel.
    app->drain_worker_channels();
    EXPECT_EQ(status(), "数据文件夹曾允许其他用户写入，已改回仅本人可用");
    EXPECT_EQ(std::filesystem::status(loose).permissions(), std::filesystem::perms::owner_all);
    EXPECT_NE(read_all(dir.path() / "doz" / "dozada.log")
                  .find("data folder " + loose.string() + " was writable by other users"),
              std::string::npos);

    // The notices about foreign owners are built by hand, since an ordinary user cannot create a
    // file that belongs to someone else. The text names only the last part of the path.
    os::TrustNotice file{os::TrustNotice::Kind::file_foreign, dir.path() / "doz" / "dozada.toml",
                         65534};
    EXPECT_EQ(trust_status_text(file), "dozada.toml 属于其他用户，未被使用");
    os::TrustNotice folder{os::TrustNotice::Kind::folder_foreign, dir.path() / "doz", 65534};
    EXPECT_EQ(trust_status_text(folder), "数据文件夹属于其他用户，其中的设置与记录未被使用");
    // Leaves no sink behind for later tests in the same process.
    os::set_trust_sink({});
}

// At most one task carries the current mark. The first task added to an empty list gets it, and
// later ones do not take it away.
TEST_F(Actions, FirstTaskBecomesCurrentAndKeepsTheMark) {
    // Only the id is kept, because the next add may move the tasks in memory.
    uint64_t first = add("one").id;
    uint64_t second = add("two").id;
    EXPECT_TRUE(tasks()[0].current);
    EXPECT_FALSE(tasks()[1].current);
    // A done task cannot become current; choosing one clears the mark everywhere.
    apply(ToggleTaskDone{second});
    // The chosen task is done, so it does not get the mark, yet the mark is still taken from the
    // first one: the list ends with no current task.
    apply(SetCurrentTask{second});
    EXPECT_FALSE(tasks()[0].current);
    EXPECT_FALSE(tasks()[1].current);
    apply(SetCurrentTask{first});
    EXPECT_TRUE(tasks()[0].current);
    apply(DeleteTask{first});
    // An unknown id removes nothing, so exactly one task is left after both deletions.
    apply(DeleteTask{999});
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].id, second);
    EXPECT_TRUE(app->stored.tasks.dirty);
}

// Ticking off a repeating task moves it to its next day instead of marking it done; a task that
// does not repeat is marked done and gets a time.
TEST_F(Actions, ToggleDoneOfRepeatingAndOnceTasks) {
    const uint64_t id = add("daily", "9:00", 0, Repeat::daily).id;
    // A ring already noted for this day, written as day and slot. It must be cleared when the day
    // moves on, since it describes the old day.
    tasks()[0].fired_on = "2026-03-07@09:00";
    apply(ToggleTaskDone{id});
    EXPECT_EQ(tasks()[0].day, "2026-03-08");
    EXPECT_FALSE(tasks()[0].done);
    EXPECT_FALSE(tasks()[0].done_at);
    EXPECT_FALSE(tasks()[0].fired_on);
    // The step counts from the task's own day, not from today: a second toggle on 7 March goes
    // from the 8th to the 9th.
    apply(ToggleTaskDone{id});
    EXPECT_EQ(tasks()[0].day, "2026-03-09");

    const uint64_t once = add("once").id;
    apply(ToggleTaskDone{once});
    EXPECT_TRUE(tasks()[1].done);
    // done_at is wall time in whole Unix seconds, not a value of the monotonic clock.
    EXPECT_EQ(
        tasks()[1].done_at,
        uint64_t(
            std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count()));
    // Undoing takes the time away as well, so a task that is not done has no done_at.
    apply(ToggleTaskDone{once});
    EXPECT_FALSE(tasks()[1].done);
    EXPECT_FALSE(tasks()[1].done_at);
    EXPECT_EQ(tasks()[1].day, "2026-03-07");

    // A repeating task that is done (no next day exists) toggled back comes to today.
    tasks()[0].done = true;
    // An unreadable day, from which no next day can be worked out. Undoing replaces it with today
    // rather than stepping on from it.
    tasks()[0].day = "bad day";
    apply(ToggleTaskDone{id});
    EXPECT_EQ(tasks()[0].day, "2026-03-07");
}

// The export covers the tasks of the current day only and rewrites the day's file each time, so
// the second export replaces the line for no tasks.
TEST_F(Actions, ExportWritesTodaysTasksAsMarkdown) {
    apply(ExportTodayTasks{});
    EXPECT_EQ(status(), "未设置归档目录");

    // Neither of the two folders exists yet, so the export has to create both, one of them with a
    // name outside ASCII.
    const auto archive = dir.path() / "归档" / "tasks";
    app->stored.config.tasks.archive_dir = archive.string();
    apply(ExportTodayTasks{});
    const auto file = archive / "2026-03-07.md";
    EXPECT_EQ(read_all(file), "# 2026-03-07\n\n（无任务）\n");
    EXPECT_EQ(status(), "已归档到 " + file.string());

    add("晨会", "09:05");
    add("写周报");
    // Notes are trimmed and follow a dash. The next task's note is only spaces, so its line must
    // end after the title with no dash left over.
    tasks().back().note = "  给老板  ";
    add("blank note");
    tasks().back().note = "   ";
    add("done one", "08:00");
    // Gives a ticked line. It stays below the 09:05 task although its time is 08:00: the lines
    // come in the order the tasks were added.
    apply(ToggleTaskDone{tasks().back().id});
    add("tomorrow");
    // Moved to the next day by hand; its absence from the file shows that the day decides what is
    // exported.
    tasks().back().day = "2026-03-08";
    apply(ExportTodayTasks{});
    EXPECT_EQ(read_all(file),
              "# 2026-03-07\n\n"
              "- [ ] 晨会 09:05\n"
              "- [ ] 写周报 — 给老板\n"
              "- [ ] blank note\n"
              "- [x] done one 08:00\n");
}

TEST_F(Actions, ExportFailuresAreStatusLines) {
    testing::write_file(dir.path() / "file", "x");
    // The parent is a regular file, so the folder below it cannot be created. Only the start of
    // the status is compared, because the rest carries the system's own error text.
    app->stored.config.tasks.archive_dir = (dir.path() / "file" / "sub").string();
    apply(ExportTodayTasks{});
    ASSERT_TRUE(status());
    EXPECT_TRUE(status()->starts_with("无法创建归档目录：")) << *status();

    // A folder occupies the name of the export file. The archive folder itself is fine here, so
    // the failure comes from the write and not from creating it.
    std::filesystem::create_directories(dir.path() / "arch" / "2026-03-07.md");
    app->stored.config.tasks.archive_dir = (dir.path() / "arch").string();
    apply(ExportTodayTasks{});
    EXPECT_TRUE(status()->starts_with("写入归档失败：")) << *status();
}

TEST_F(Actions, InboxActions) {
    // New messages go to the front, so after three calls the list reads qq, system, wechat. That
    // is why index 1 is the system message and index 2 the one added first.
    inbox_add(app->messages.inbox, InboxSource::wechat, "", "a", "", "k1");
    inbox_add(app->messages.inbox, InboxSource::system, "", "b", "", "k2");
    inbox_add(app->messages.inbox, InboxSource::qq, "", "c", "", "k3");
    const uint64_t r0 = app->messages.inbox.revision;
    const uint64_t system_id = app->messages.inbox.messages[1].id;
    const uint64_t wechat_id = app->messages.inbox.messages[2].id;

    // A system message has no window to bring up, so opening it only marks it read, raises the
    // revision by one and reports nothing.
    apply(OpenMessageSource{InboxSource::system, system_id});
    EXPECT_TRUE(app->messages.inbox.messages[1].read);
    EXPECT_EQ(app->messages.inbox.revision, r0 + 1);
    EXPECT_FALSE(status());

    // No activate_source service is set yet, and this counts as a window that was not found.
    apply(OpenMessageSource{InboxSource::wechat, wechat_id});
    EXPECT_EQ(status(), "没有找到正在运行的「微信」窗口");
    app->window.expanded = true;
    std::vector<InboxSource> asked;
    // Records the source and reports success. Only after a success does the panel collapse, which
    // is why expanded is set just before.
    services.activate_source = [&](InboxSource s) { return asked.push_back(s), true; };
    apply(OpenMessageSource{InboxSource::qq, app->messages.inbox.messages[0].id});
    EXPECT_EQ(asked, std::vector<InboxSource>{InboxSource::qq});
    EXPECT_FALSE(app->window.expanded);

    apply(DismissMessage{wechat_id});
    // An unknown id leaves the list alone, so two of the three messages remain.
    apply(DismissMessage{12345});
    EXPECT_EQ(app->messages.inbox.messages.size(), 2u);
    apply(MarkAllRead{});
    EXPECT_TRUE(std::all_of(app->messages.inbox.messages.begin(),
                            app->messages.inbox.messages.end(),
                            [](const InboxMessage& m) { return m.read; }));
    apply(ClearInbox{});
    EXPECT_TRUE(app->messages.inbox.messages.empty());
    apply(ClearInbox{});
    // Eight inbox actions have run since r0 was read and the revision is eight higher. This fits
    // one step for each, including the dismissal of an unknown id and the clearing of an empty
    // inbox.
    EXPECT_EQ(app->messages.inbox.revision, r0 + 1 + 1 + 2 + 2 + 2);
}

// A card with just an id, a fixed title and perhaps an action; the tests tell cards apart by id.
PushCard card(std::string id, std::optional<PushAction> action = std::nullopt) {
    PushCard c;
    c.id = std::move(id);
    c.title = "t";
    c.action = std::move(action);
    return c;
}

// The panel and the API hold separate lists of the same cards. Removing a card has to reach both,
// or API clients would still be shown a card that is gone from the panel.
TEST_F(Actions, CardsRemoveAlsoFromTheApiListAndRunTheirAction) {
    ASSERT_TRUE(app->workers.api);
    app->live.push_cards = {card("a"), card("b")};
    api_shared->cards = {card("a"), card("b")};
    apply(RemoveCard{"a"});
    ASSERT_EQ(app->live.push_cards.size(), 1u);
    EXPECT_EQ(app->live.push_cards[0].id, "b");
    ASSERT_EQ(api_shared->cards.size(), 1u);
    EXPECT_EQ(api_shared->cards[0].id, "b");

    // One card for each case: a known tab, a tab name that does not exist, a link and no action at
    // all.
    app->live.push_cards = {card("show", PushAction::show_panel("inbox")),
                            card("bad-tab", PushAction::show_panel("nope")),
                            card("url", PushAction::open_url("https://example.invalid/")),
                            card("plain")};
    // Showing a tab from a card does three things: it selects the tab, remembers it in the
    // settings and opens the panel.
    apply(RunCardAction{"show"});
    EXPECT_EQ(app->window.tab, PanelTab::Inbox);
    EXPECT_EQ(app->stored.config.ui.last_tab, "inbox");
    EXPECT_TRUE(app->window.expanded);
    // The tab is Inbox at this point, so landing on Tasks proves that an unknown name falls back
    // to it and is not ignored.
    apply(RunCardAction{"bad-tab"});
    EXPECT_EQ(app->window.tab, PanelTab::Tasks);

    std::vector<std::string> opened;
    // A returned text means failure and becomes the status; an empty result means that the link
    // was opened.
    services.open_link = [&](const PushAction& a) -> std::optional<std::string> {
        opened.push_back(a.text);
        return "打开失败：x";
    };
    apply(RunCardAction{"url"});
    // A card without an action and an id without a card must not reach the service, and must leave
    // the earlier failure text in place.
    apply(RunCardAction{"plain"});
    apply(RunCardAction{"missing"});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/"});
    EXPECT_EQ(status(), "打开失败：x");
    EXPECT_EQ(app->live.push_cards.size(), 4u);  // the cards stay
}

// The byte is the button's code: 0 is previous, 1 is play or pause and 2 is next. They are sent
// out of numeric order to show that the order of sending is kept.
TEST_F(Actions, MediaControlSendsTheCommandByte) {
    ASSERT_TRUE(app->workers.media && media_commands);
    for (uint8_t c : {uint8_t(2), uint8_t(0), uint8_t(1)})
        apply(MediaControl{c});
    std::vector<MediaCommand> got;
    while (auto m = media_commands->try_recv())
        got.push_back(*m.value);
    EXPECT_EQ(got, (std::vector<MediaCommand>{MediaCommand::Next, MediaCommand::Previous,
                                              MediaCommand::PlayPause}));
    // Dropping the receiver closes the channel, as when the worker has ended. The action must then
    // do nothing worse than ask for its usual redraw.
    media_commands.reset();  // a closed channel is ignored
    EXPECT_TRUE(apply(MediaControl{1}));
}

// The image file of an entry is found from its id and its stored name is not followed as a path,
// because the record file can be edited by hand.
TEST_F(Actions, ClipActionsUseOnlyTheEntrysOwnFile) {
    const auto& images = app->stored.clips.image_dir;
    std::filesystem::create_directories(images);
    // Writes the file under the name made from the id, whatever stored says. For entry 2 the two
    // differ: its own file lies in the image folder while its stored name points outside.
    auto image_item = [&](uint64_t id, std::string stored, bool pinned) {
        ClipItem c;
        c.id = id;
        c.kind = ClipKind::image;
        c.image = std::move(stored);
        c.pinned = pinned;
        testing::write_file(images / clip_image_name(id), "png");
        return c;
    };
    // A hand-edited name that leaves the folder must not be followed.
    testing::write_file(dir.path() / "victim.png", "keep");
    app->stored.clips.file.items = {image_item(1, "1.png", false),
                                    image_item(2, "../../victim.png", false),
                                    image_item(3, "3.png", true)};
    // Cleared by hand, so that the flag seen afterwards comes from the action and not from the
    // setup.
    app->stored.clips.dirty = false;
    apply(ClearUnpinnedClips{});
    ASSERT_EQ(app->stored.clips.file.items.size(), 1u);
    EXPECT_EQ(app->stored.clips.file.items[0].id, 3u);
    EXPECT_FALSE(std::filesystem::exists(images / "1.png"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "victim.png"));
    EXPECT_TRUE(std::filesystem::exists(images / "3.png"));
    EXPECT_TRUE(app->stored.clips.dirty);

    // Only pinned entries: all kept, still marked changed.
    app->stored.clips.dirty = false;
    apply(ClearUnpinnedClips{});
    EXPECT_EQ(app->stored.clips.file.items.size(), 1u);
    EXPECT_TRUE(app->stored.clips.dirty);

    apply(TogglePinClip{3});
    EXPECT_FALSE(app->stored.clips.file.items[0].pinned);
    app->stored.clips.dirty = false;
    // Earlier actions have already scheduled a save, so the stamp is cleared to see whether this
    // one sets it again.
    app->stored.records_changed_at.reset();
    // An unknown id changes no entry, so the store is not dirty, yet the action still schedules a
    // save.
    apply(TogglePinClip{99});
    EXPECT_FALSE(app->stored.clips.dirty);
    EXPECT_TRUE(app->save_due_at());

    apply(DeleteClip{3});
    EXPECT_TRUE(app->stored.clips.file.items.empty());
    EXPECT_FALSE(std::filesystem::exists(images / "3.png"));
}

TEST_F(Actions, ClipItemServicesAndTheirMissingItems) {
    ClipItem text;
    text.id = 5;
    text.text = "hello";
    app->stored.clips.file.items = {text};
    std::vector<uint64_t> copied, stored;
    // Here both the entry and the service are missing, and the user gets the text for a file that
    // is gone.
    apply(CopyClipBack{99});
    EXPECT_EQ(status(), "条目文件已不存在");
    services.copy_clip_back = [&](ClipStore&, const ClipItem& c) {
        copied.push_back(c.id);
        return std::string("已复制");
    };
    services.store_clip_in_library = [&](const ClipStore&, const ClipItem& c) {
        stored.push_back(c.id);
        return ClipStaging{};
    };
    apply(CopyClipBack{5});
    EXPECT_EQ(status(), "已复制") << "the write-back's text is the status";
    // Unlike copying, storing an unknown entry is dropped silently: no redraw, and the service is
    // not called.
    EXPECT_FALSE(apply(StoreClipInLibrary{99}));
    EXPECT_TRUE(apply(StoreClipInLibrary{5}));
    EXPECT_EQ(copied, std::vector<uint64_t>{5});
    EXPECT_EQ(stored, std::vector<uint64_t>{5});
}

TEST_F(Actions, OpeningActionsReportTheirFailure) {
    std::vector<std::string> calls;
    // These services return a failure text, or nothing on success. Only a failure may touch the
    // status, so after the reset the two successful calls leave it empty.
    services.open_path = [&](const std::filesystem::path& p) -> std::optional<std::string> {
        calls.push_back("open " + p.string());
        return "打开失败（ShellExecute 2）";
    };
    services.reveal_path = [&](const std::filesystem::path& p) -> std::optional<std::string> {
        calls.push_back("reveal " + p.string());
        return std::nullopt;
    };
    services.open_library_folder = [&]() -> std::optional<std::string> {
        calls.push_back("library");
        return std::nullopt;
    };
    apply(OpenPath{"/nope"});
    EXPECT_EQ(status(), "打开失败（ShellExecute 2）");
    app->status.text.reset();
    apply(RevealPath{"/a b"});
    apply(OpenLibraryFolder{});
    EXPECT_FALSE(status());
    EXPECT_EQ(calls, (std::vector<std::string>{"open /nope", "reveal /a b", "library"}));
}

TEST_F(Actions, SelectTabAndCollapseSaveTheSettings) {
    // The settings file is read straight after the action with no save pass between, so choosing a
    // tab has to write it immediately.
    apply(SelectTab{PanelTab::Search});
    EXPECT_EQ(app->window.tab, PanelTab::Search);
    EXPECT_EQ(app->stored.config.ui.last_tab, "search");
    EXPECT_NE(read_all(dozada_toml_path()).find("last_tab = \"search\""), std::string::npos);

    app->window.expanded = true;
    EXPECT_TRUE(apply(Collapse{}));
    EXPECT_FALSE(app->window.expanded);
    EXPECT_TRUE(apply(Collapse{}));  // already collapsed: only the common redraw
}

TEST_F(Actions, SearchQueryEditedStampsAndShortQueriesClear) {
    app->search.hits = {FileHit{"/a", "a", "/", {}, {}}};
    app->search.last_query = "ab";
    // Three letters are enough for a search, so the edit only stamps its time and the old hits
    // stay visible until new ones replace them.
    app->search.input = "abc";
    apply(SearchQueryEdited{});
    EXPECT_EQ(app->search.edited_at, t);
    EXPECT_EQ(app->search.hits.size(), 1u);
    // One letter is too short to search for. The old hits no longer match the input, so they go,
    // together with the query they came from.
    app->search.input = "a";
    apply(SearchQueryEdited{});
    EXPECT_TRUE(app->search.hits.empty());
    EXPECT_TRUE(app->search.last_query.empty());
}

// The passes over the whole application, as the frame and the tick call them.
using Passes = Actions;

// Describes an ordinary visible window; frame is position and then size, so a test names only what
// matters to the pass.
dgui::WindowInfo window(dgui::WindowId id, dgui::IRect frame, std::string cls,
                        dgui::WmStates states = {}) {
    dgui::WindowInfo w;
    w.id = id;
    w.class_name = std::move(cls);
    w.state = dgui::ClientState::normal;
    w.viewable = true;
    w.frame = frame;
    w.states = states;
    return w;
}

// A task due exactly now rings: 12 * 3600 is noon, the time at which wall starts.
TEST_F(Passes, ReminderShowsBannerAndStatusAndStampsTheSave) {
    app->stored.config.tasks.sound = false;
    Task due;
    due.id = 1;
    due.title = "交周报";
    due.day = "2026-03-07";
    due.at = 12 * 3600;
    tasks().push_back(due);
    // The task was put in the list directly and the stamp is cleared, so a save due afterwards can
    // only come from the reminder pass.
    app->stored.records_changed_at.reset();
    reminder_pass();
    ASSERT_TRUE(app->reminders.banner);
    EXPECT_EQ(app->reminders.banner->text, "交周报");
    EXPECT_EQ(status(), "提醒：交周报");
    EXPECT_TRUE(app->save_due_at());
    // The slot is noted with day and time, which keeps later passes from ringing it again.
    EXPECT_EQ(tasks()[0].fired_on, "2026-03-07@12:00");

    // The banner goes once it is more than 12 s old.
    wall += 12s;
    t += 12s;
    reminder_pass();
    EXPECT_TRUE(app->reminders.banner);
    wall += 1s;
    t += 1s;
    reminder_pass();
    EXPECT_FALSE(app->reminders.banner);
}

TEST_F(Passes, ANewTaskRingsOnlyForSlotsFromItsCreationOn) {
    app->stored.config.tasks.sound = false;
    // Turns a local time on the test day into wall time, so each row can choose the moment at
    // which its task is added.
    auto at_clock = [](int h, int m, int s) {
        return SystemTime(
            std::chrono::seconds(os::unix_from_local(2026, 3, 7, h, m, s).value_or(0)));
    };
    struct Case {
        const char* time;
        int h, m, s;  // when the task is added
        bool rings_at_once;
    };
    const Case cases[] = {
        {"9:00-18:00", 13, 54, 0, false},  // the 13:30 slot began before the task existed
        {"13:00", 13, 54, 0, false},       // more than 30 minutes late: marked only
        {"13:24", 13, 54, 0, true},        // exactly 30 minutes late still rings
        {"13:24", 13, 54, 1, false},      {"03:12", 3, 17, 0, true},  // a time just passed
        {"13:54", 13, 54, 30, true},  // typed within the minute it names
        {"14:30", 13, 54, 0, false},  // not yet due
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Each row starts with no tasks and no banner, and wall may jump backwards between rows,
        // so nothing may be left from the row before.
        tasks().clear();
        app->reminders.banner.reset();
        wall = at_clock(c.h, c.m, c.s);
        add("站会", c.time);
        // The text of an earlier row's reminder may still stand here. A silent pass is therefore
        // recognised by an unchanged text, not by an empty one.
        const std::optional<std::string> added = status();
        reminder_pass();
        EXPECT_EQ(bool(app->reminders.banner), c.rings_at_once);
        if (!c.rings_at_once) {
            EXPECT_EQ(status(), added);
        }
        // Once: a later pass of the same slot stays silent.
        app->reminders.banner.reset();
        // One second later the slot is the same. A task that rang must not ring twice, and one
        // passed over must not ring late.
        wall += 1s;
        reminder_pass();
        EXPECT_FALSE(app->reminders.banner);
    }

    // The range task still rings for its next slot.
    tasks().clear();
    wall = at_clock(13, 54, 0);
    add("站会", "9:00-18:00");
    EXPECT_EQ(status(), "已添加：不重复 09:00–18:00 每 30 分钟");
    reminder_pass();
    EXPECT_FALSE(app->reminders.banner);
    // From 13:54 to 14:00 is six minutes, so both clocks are moved by that much. 14:00 is the
    // first half-hour slot after the task was added.
    wall = at_clock(14, 0, 0);
    t += 6min;
    reminder_pass();
    ASSERT_TRUE(app->reminders.banner);
    EXPECT_EQ(status(), "提醒：站会");
    EXPECT_EQ(tasks()[0].fired_on, "2026-03-07@14:00");
}

TEST_F(Passes, FullScreenParksAndComesBack) {
    dtest::FakeDesktopWindows desk;
    // The active window has the full-screen state and covers the whole screen, so the island has
    // to get out of the way.
    desk.add_window(window(7, {0, 0, 1920, 1080}, "mpv", {dgui::WmState::fullscreen}));
    desk.set_active(7);
    island_check_fullscreen(app->window, app->stored.config, &desk);
    EXPECT_TRUE(app->window.parked);
    // The same window leaves full screen and shrinks to 400 by 300, and the next check must bring
    // the island back.
    desk.change_states(7, {}, {dgui::WmState::fullscreen});
    desk.add_window(window(7, {100, 100, 400, 300}, "mpv"));
    island_check_fullscreen(app->window, app->stored.config, &desk);
    EXPECT_FALSE(app->window.parked);
    // Without a desktop nothing counts as full screen.
    app->window.parked = true;
    island_check_fullscreen(app->window, app->stored.config, nullptr);
    EXPECT_FALSE(app->window.parked);
}

TEST_F(Passes, WindowIsAdoptedThenGuarded) {
    dtest::FakeDesktopWindows desk;
    desk.add_window(window(42, {810, 8, 300, 34}, "doz-dozada"));
    // The port still answers 0, so there is nothing to adopt and the desktop is left alone.
    island_adopt_window(app->window, app->timers, port.window_id(), &desk);
    EXPECT_EQ(app->window.hwnd, 0u) << "no window yet";
    port.id = 42;
    island_adopt_window(app->window, app->timers, port.window_id(), &desk);
    EXPECT_EQ(app->window.hwnd, 42u);
    // Adoption also sets the island's window states. Taking the window's states from the required
    // ones leaves nothing, so none is missing; additional ones would be allowed.
    EXPECT_TRUE((kIslandStates - desk.window(42)->states).empty());

    // Added later, kept above others and overlapping the island: it spans 900 to 1100 across, the
    // island 810 to 1110. The guard has to raise the island over it.
    desk.add_window(window(9, {900, 0, 200, 100}, "Xmessage", {dgui::WmState::above}));
    island_guard_window(app->window, app->timers, &desk, t);
    // The last entry of the stacking list is the topmost window.
    EXPECT_EQ(desk.stacking()->back(), 42u);
    EXPECT_EQ(app->timers.zorder_checked_at, t);
    EXPECT_EQ(app->timers.dwm_applied_at, t);
}

}  // namespace
}  // namespace doz::dozada
