// The start of the island's application state: the workers in their order, the empty
// records of a fresh data folder, the settings it derives, and a broken record file that
// no later save may overwrite.

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace doz::dozada::testing {
namespace {

TEST_F(IslandApp, FreshStartStartsTheWorkersInOrderOverEmptyRecords) {
    config.inbox.keep = 50;
    config.metrics.interval_secs = 4;
    config.ui.last_tab = "Perf";  // not a key: case matters
    config.ui.theme = "dark";
    make();
    EXPECT_EQ(starts, (std::vector<std::string>{"inbox", "api:9841", "media:true"}));
    EXPECT_TRUE(app->api);
    EXPECT_TRUE(app->media);
    EXPECT_TRUE(app->tasks.file.tasks.empty());
    EXPECT_TRUE(app->clips.file.items.empty());
    EXPECT_TRUE(std::filesystem::is_directory(data() / "dozada_clipboard"));
    EXPECT_EQ(app->today, "2026-03-07");
    EXPECT_EQ(app->tab, PanelTab::Tasks);
    EXPECT_EQ(app->inbox.capacity, 50u);
    EXPECT_EQ(app->metrics_shared->interval_ms(), 4000u);
    EXPECT_FALSE(app->palette.light);
    EXPECT_EQ(app->monitor_rect, (dgui::IRect{0, 0, 1920, 1080}));
    // Switched-on sources without a listener say so from the first frame.
    EXPECT_EQ(app->inbox.status_of(InboxSource::wechat)->state.tag, SourceState::Tag::unavailable);
    EXPECT_EQ(app->inbox.status_of(InboxSource::qq)->state.tag, SourceState::Tag::off);
    EXPECT_FALSE(app->clipboard_listener);
    EXPECT_FALSE(app->save_due_at());
}

TEST_F(IslandApp, UnparsableTasksFileSurvivesEverySave) {
    const auto tasks = data() / "dozada_tasks.json";
    write_file(tasks, "{\"tasks\": [");
    make();
    EXPECT_TRUE(app->tasks.file.tasks.empty());
    add_task("new");
    app->on_exit();
    EXPECT_EQ(read_all(tasks), "{\"tasks\": [");
    EXPECT_TRUE(app->tasks.save_error);
}

}  // namespace
}  // namespace doz::dozada::testing
