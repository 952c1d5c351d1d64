// The start of the island's application state: the workers in their order, the empty
// records of a fresh data folder, the settings it derives, and a broken record file that
// no later save may overwrite.

#include <gtest/gtest.h>

#include "../support/app_fixture.hpp"
#include "app/panel_view.hpp"
#include "app/tick.hpp"

namespace doz::dozada::testing {
namespace {

TEST_F(IslandApp, FreshStartStartsTheWorkersInOrderOverEmptyRecords) {
    config.inbox.keep = 50;
    config.metrics.interval_secs = 4;
    config.ui.last_tab = "Perf";  // not a key: case matters
    config.ui.theme = "dark";
    make();
    EXPECT_EQ(starts, (std::vector<std::string>{"inbox", "api:9841", "media:true"}));
    EXPECT_TRUE(app->workers.api);
    EXPECT_TRUE(app->workers.media);
    EXPECT_TRUE(app->stored.tasks.file.tasks.empty());
    EXPECT_TRUE(app->stored.clips.file.items.empty());
    EXPECT_TRUE(std::filesystem::is_directory(data() / "dozada_clipboard"));
    EXPECT_EQ(app->reminders.today, "2026-03-07");
    EXPECT_EQ(app->window.tab, PanelTab::Tasks);
    EXPECT_EQ(app->messages.inbox.capacity, 50u);
    EXPECT_EQ(app->perf.metrics->interval_ms(), 4000u);
    EXPECT_FALSE(app->window.palette.light);
    EXPECT_EQ(app->window.monitor_rect, (dgui::IRect{0, 0, 1920, 1080}));
    // Switched-on sources without a listener say so from the first frame.
    EXPECT_EQ(app->messages.inbox.status_of(InboxSource::wechat)->state.tag,
              SourceState::Tag::unavailable);
    EXPECT_EQ(app->messages.inbox.status_of(InboxSource::qq)->state.tag, SourceState::Tag::off);
    EXPECT_FALSE(app->workers.clipboard_listener);
    EXPECT_FALSE(app->save_due_at());
}

TEST_F(IslandApp, UnparsableTasksFileSurvivesEverySaveAndTheTabSaysSo) {
    const auto tasks = data() / "dozada_tasks.json";
    write_file(tasks, "{\"tasks\": [");
    make();
    EXPECT_TRUE(app->stored.tasks.file.tasks.empty());
    // Said from the start, before any add, and for as long as saves are refused.
    EXPECT_EQ(panel_facts(*app).tasks_notice, std::string(kTasksNotKeptStatus));
    add_task("new");
    app->save_records();
    EXPECT_FALSE(app->save_due_at()) << "a refused file is not tried again";
    advance(std::chrono::seconds(30));
    EXPECT_EQ(panel_facts(*app).tasks_notice, std::string(kTasksNotKeptStatus));
    app->on_exit();
    EXPECT_EQ(read_all(tasks), "{\"tasks\": [");
    EXPECT_TRUE(app->stored.tasks.save_error);
    // The task added meanwhile is not lost with the process.
    EXPECT_NE(read_all(data() / "dozada_tasks.json.unsaved").find("\"new\""), std::string::npos);
}

// A tasks file that cannot be written now: the failure is shown while it lasts, retried
// without a change, logged once; at exit the tasks go to a side file, which the next start
// names; a second failed exit takes the next side file.
TEST_F(IslandApp, UnwritableTasksAreRetriedShownAndKeptAtExit) {
    // A folder in the tasks file's place, put there after the start read the folder.
    const auto tasks = data() / "dozada_tasks.json";
    const auto block = [&] { std::filesystem::create_directories(tasks / "in-the-way"); };
    make();
    block();
    add_task("买菜");
    app->save_records();
    ASSERT_TRUE(app->stored.tasks.save_error);
    EXPECT_EQ(panel_facts(*app).tasks_notice, app->stored.tasks.save_error);
    EXPECT_TRUE(app->stored.tasks.save_error->starts_with("写入任务失败："))
        << *app->stored.tasks.save_error;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(app->save_due_at()) << "a retry is due";
        advance(kSaveRetryDelay);
        app->tick();
    }
    const std::string log = log_text();
    size_t lines = 0;
    for (size_t at = log.find("tasks save failed: "); at != std::string::npos;
         at = log.find("tasks save failed: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    app->on_exit();
    const auto side = data() / "dozada_tasks.json.unsaved";
    EXPECT_NE(read_all(side).find("买菜"), std::string::npos);
    EXPECT_NE(log_text().find("tasks not saved; kept in " + side.string()), std::string::npos)
        << log_text();

    // The next start keeps the side file and names it in the log and the tab.
    const std::string kept = read_all(side);
    app.reset();
    std::filesystem::remove_all(tasks);
    make();
    block();
    EXPECT_EQ(read_all(side), kept);
    EXPECT_NE(log_text().find("unsaved tasks of an earlier run kept in " + side.string()),
              std::string::npos);
    EXPECT_EQ(panel_facts(*app).tasks_notice, "上次未能保存的任务留在 " + side.string());
    // Still unwritable: this run's tasks go beside the first side file, not over it.
    add_task("第二次");
    app->on_exit();
    EXPECT_EQ(read_all(side), kept);
    EXPECT_NE(read_all(data() / "dozada_tasks.json.unsaved.2").find("第二次"), std::string::npos);

    // Once the file can be written the retry saves without a further change.
    app.reset();
    std::filesystem::remove_all(tasks);
    make();
    block();
    add_task("写得进");
    app->save_records();
    std::filesystem::remove_all(tasks);
    advance(kSaveRetryDelay);
    app->tick();
    EXPECT_NE(read_all(tasks).find("写得进"), std::string::npos);
    EXPECT_FALSE(app->stored.tasks.save_error);
    EXPECT_FALSE(app->save_due_at());
}

}  // namespace
}  // namespace doz::dozada::testing
