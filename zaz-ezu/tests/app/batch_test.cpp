// The batch operations (collect, put back, move into a folder) on their worker: the frames
// go on while one runs, its message and listing come in a later frame as they would have
// come at once, and what is asked meanwhile waits behind it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "app/apply_action.hpp"
#include "dad/paths.hpp"
#include "ops/item_ops.hpp"
#include "support/box_app_fixture.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::write_text;
using test::BoxAppTest;

class BatchTest : public BoxAppTest {
  protected:
    BatchTest() {
        make();
        app->open_panel(true);
        frame();
        settle_listing();
        fs::create_directories(lib / "box");
    }
    std::string toast() const { return app->panel.toast ? app->panel.toast->text : std::string(); }
    bool listed(const fs::path& p) const {
        for (const auto* items : {&app->model.library_items, &app->model.desktop_items})
            for (const auto& e : **items)
                if (e.path == p)
                    return true;
        return false;
    }
};

// Each batch action: nothing is said or listed again in the frame that asked; a later
// frame says what the operation always said and lists the items where they went.
TEST_F(BatchTest, EachBatchEndsInALaterFrameAsItWouldHaveAtOnce) {
    struct Case {
        const char* name;
        fs::path from;
        BoxAction action;
        fs::path to;
        std::string toast;
    };
    const std::string label = [&] {
        for (const auto& c : app->model.config().categories)
            if (c.key == "media")
                return c.label;
        return std::string();
    }();
    const Case cases[] = {
        {"collect", desk / "a.txt", act::Collect{std::nullopt, {desk / "a.txt"}}, lib / "a.txt",
         "已收纳 1 项到收纳库并自动分类"},
        {"confirmed collect", desk / "b.txt", act::ConfirmCollect{{desk / "b.txt"}}, lib / "b.txt",
         "已收纳 1 项到收纳库"},
        {"collect into a category", desk / "c.mp3",
         act::CollectIntoCategory{{desk / "c.mp3"}, "media"}, lib / "c.mp3",
         "已收纳 1 项到收纳库「" + label + "」"},
        {"put back", lib / "d.txt", act::PutBackAt{std::nullopt, {lib / "d.txt"}}, desk / "d.txt",
         "已放回桌面 1 项"},
        {"move into a folder", lib / "e.txt", act::MoveInto{{lib / "e.txt"}, lib / "box"},
         lib / "box" / "e.txt", "已移入 1 项到「box」"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(c.from, "x");
        app->reload_items();
        app->set_toast("");
        app->apply_action(c.action);
        EXPECT_TRUE(app->workers.batch.busy());
        EXPECT_EQ(toast(), "");
        EXPECT_TRUE(listed(c.from));
        settle_batch();
        EXPECT_EQ(toast(), c.toast);
        EXPECT_TRUE(fs::exists(c.to));
        EXPECT_FALSE(fs::exists(c.from));
        if (c.to.parent_path() != lib / "box") {
            EXPECT_TRUE(listed(c.to));
        }
        EXPECT_FALSE(listed(c.from));
        EXPECT_EQ(app->model.organizer_stamp, organizer_toml_stamp())
            << "its own records are not read back";
    }
}

// The work runs on another thread; frames keep coming while it is held, and an operation
// asked meanwhile waits until the first one ended, then runs on the state it left.
TEST_F(BatchTest, FramesGoOnWhileTheWorkRunsAndTheNextOneWaits) {
    write_text(desk / "a.txt", "a");
    write_text(desk / "b.txt", "b");
    app->reload_items();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> ran_here{true};
    const std::thread::id frame_thread = std::this_thread::get_id();
    run_batch(*app, [&, released](dad::Organizer& org) {
        ran_here = std::this_thread::get_id() == frame_thread;
        released.wait();
        return collect_paths_files(org, {desk / "a.txt"});
    });
    app->apply_action(act::Collect{std::nullopt, {desk / "b.txt", desk / "a.txt"}});
    const uint64_t frames = app->timers.frames;
    for (int i = 0; i < 20; ++i)
        frame();
    EXPECT_EQ(app->timers.frames, frames + 20);
    EXPECT_TRUE(app->workers.batch.busy());
    EXPECT_EQ(app->workers.batch.waiting.size(), 1u);
    EXPECT_TRUE(fs::exists(desk / "a.txt")) << "held";
    EXPECT_TRUE(fs::exists(desk / "b.txt")) << "waits";
    go.set_value();
    settle_batch();
    EXPECT_FALSE(ran_here);
    EXPECT_TRUE(app->workers.batch.waiting.empty());
    EXPECT_TRUE(fs::exists(lib / "a.txt"));
    EXPECT_TRUE(fs::exists(lib / "b.txt"));
    EXPECT_FALSE(fs::exists(lib / "a (1).txt")) << "a moved once";
    // The second collect found a.txt gone and said so beside what it did.
    EXPECT_EQ(toast().rfind("已收纳 1 项到收纳库并自动分类；", 0), 0u) << toast();
    EXPECT_TRUE(listed(lib / "a.txt"));
    EXPECT_TRUE(listed(lib / "b.txt"));
}

// The worker gives back only the records it wrote: an option chosen while it ran, after
// it read the file back, is the model's after the end, and the next option save keeps it.
TEST_F(BatchTest, AnOptionChosenWhileABatchRunsOutlivesItsEnd) {
    write_text(desk / "a.txt", "a");
    app->reload_items();
    std::promise<void> persisted, go;
    std::future<void> read_back = persisted.get_future();
    std::shared_future<void> released = go.get_future().share();
    run_batch(*app, [&, released](dad::Organizer& org) {
        BatchEnd end = collect_into_category_files(org, {desk / "a.txt"}, "media");
        persisted.set_value();
        released.wait();
        return end;
    });
    read_back.wait();
    app->apply_action(act::SetSort{dad::SortBy::size});
    go.set_value();
    settle_batch();
    const std::string key = dad::path_key(lib / "a.txt");
    EXPECT_EQ(app->model.config().sort_by, dad::SortBy::size);
    EXPECT_EQ(app->model.config().overrides.at(key), "media");

    app->apply_action(act::ToggleShowTime{});
    const auto disk = dad::OrganizerConfig::load();
    EXPECT_EQ(disk.sort_by, dad::SortBy::size);
    EXPECT_EQ(disk.show_time, app->model.config().show_time);
    EXPECT_EQ(disk.overrides.at(key), "media");
}

}  // namespace
}  // namespace doz::box
