/*
 * Checks the counting of desktop and library items and the moving of files into the library,
 * against a home folder made for each test. The plain functions count_library, library_count_due
 * and run_organize_job are tested directly, then the two workers that send such results through a
 * channel. No test passes the desktop, library or settings paths to the code as configuration; it
 * has to find them through the environment variables the fixture sets.
 */
#include "services/organizer_workers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dad/config.hpp"
#include "doz/config_store.hpp"
#include "peers.hpp"

namespace doz::dozada {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A user of our own: data folder, home with its desktop and documents.
class OrganizerHome : public ::testing::Test {
  protected:
    // Must stay the first member: the initialisers below read it, and members are built in the
    // order they are declared.
    TempDir d_;
    ScopedEnv local_{"LOCALAPPDATA", (d_ / "local").string()};
    ScopedEnv profile_{"USERPROFILE", (d_ / "home").string()};
    ScopedEnv home_{"HOME", (d_ / "home").string()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (d_ / "cfg").string()};
    fs::path desktop_ = d_ / "home/Desktop";
    // Repeats the location the code under test works out for itself, so the two have to change
    // together.
    fs::path library_ = d_ / "home/Documents/doz收纳";
    fs::path toml_ = d_ / "local/doz/organizer.toml";

    // Creates the desktop alone. Where a test does not make the library folder, the code has to
    // cope with its absence.
    void SetUp() override { fs::create_directories(desktop_); }
};

TEST_F(OrganizerHome, CountsListedItemsOfDesktopAndLibrary) {
    write_file(desktop_ / "a.txt", "a");
    write_file(desktop_ / "b.png", "b");
    write_file(desktop_ / ".dot", "hidden by its name");
    write_file(desktop_ / "skip.tmp", "ignored below");
    fs::create_directories(library_ / "folder");
    write_file(library_ / "c.zip", "c");
    write_file(toml_, "ignore = [\"*.tmp\"]\n");
    // On the desktop a.txt and b.png remain after the dot file and the ignored *.tmp. In the
    // library the folder counts as one item beside c.zip.
    EXPECT_EQ(count_library(), (LibrarySnapshot{2, 2}));
}

TEST_F(OrganizerHome, CountDueRules) {
    LibraryScanState never;
    EXPECT_TRUE(library_count_due(never, 0, false, std::nullopt));

    // Last counted at 1000 ms, with the settings file present and its modification time 77. At
    // 6000 exactly 5000 ms have passed and a count is due; at 5999 it is not.
    LibraryScanState s{1000, true, 77};
    struct Case {
        const char* what;
        int64_t now;
        bool present;
        std::optional<int64_t> mtime;
        bool due;
    } cases[] = {
        {"nothing changed", 2000, true, 77, false},
        {"five whole seconds", 6000, true, 77, true},
        {"just under five seconds", 5999, true, 77, false},
        {"file written", 1250, true, 78, true},
        {"file deleted", 1250, false, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library_count_due(s, c.now, c.present, c.mtime), c.due) << c.what;
    // The modification time is equal on both sides, so the file's appearance alone must make the
    // count due.
    LibraryScanState absent{1000, false, 77};
    EXPECT_TRUE(library_count_due(absent, 1250, true, 77)) << "file created";
}

TEST_F(OrganizerHome, ScanWorkerSendsAtOnceRecountsOnEditsAndStopsWhenDropped) {
    write_file(desktop_ / "a.txt", "a");
    write_file(desktop_ / "b.txt", "b");
    auto [tx, rx] = make_unbounded_channel<LibrarySnapshot>();
    {
        auto worker = start_organizer_scan(std::move(tx));
        ASSERT_TRUE(worker);
        auto first = rx.recv_timeout(std::chrono::seconds(60));
        ASSERT_TRUE(first);
        // The library folder does not exist yet and counts as 0 instead of stopping the count.
        EXPECT_EQ(*first.value, (LibrarySnapshot{2, 0}));
        // A new ignore pattern hides one desktop file: a fresh count follows.
        write_file(toml_, "ignore = [\"b.*\"]\n");
        bool seen = testing::eventually(
            [&] {
                // Each poll takes one message from the channel, so an older count still queued is
                // passed over until the new one arrives.
                auto r = rx.try_recv();
                return r && *r.value == LibrarySnapshot{1, 0};
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(seen);
    }
    EXPECT_TRUE(testing::eventually(
        [] { return testing::threads_named("doz-island-library") == 0; }, std::chrono::seconds(2)));
}

TEST_F(OrganizerHome, MoveJobCollectsRefusesAndReportsTheSave) {
    write_file(desktop_ / "report.docx", "r");
    write_file(d_ / "elsewhere/notes.md", "n");
    fs::create_directories(library_);
    write_file(library_ / "inside.txt", "i");
    // Three of the seven paths are collected, among them inside.txt, which already lies in the
    // library and stays there. The library, the desktop, the root and the empty path are refused.
    auto out = run_organize_job({desktop_ / "report.docx", d_ / "elsewhere/notes.md",
                                 library_ / "inside.txt", library_, desktop_, "/", ""},
                                false);
    EXPECT_EQ(out.collected, 3u);
    EXPECT_TRUE(out.saved);
    EXPECT_FALSE(out.from_clipboard);
    // The message names the first refused path with its reason, then the number of refusals, so
    // the order of the list above matters.
    EXPECT_EQ(out.skipped, fmt::format("「{}」等 4 项未收纳：不能把收纳库本身移入收纳库",
                                       library_.filename().string()));
    EXPECT_TRUE(fs::exists(library_ / "report.docx"));
    EXPECT_TRUE(fs::exists(library_ / "notes.md"));
    EXPECT_FALSE(fs::exists(desktop_ / "report.docx"));
    EXPECT_TRUE(fs::exists(library_ / "inside.txt"));
}

TEST_F(OrganizerHome, MoveJobEdgeOutcomes) {
    // Nothing to move still reports a successful save, and the second argument comes back as
    // from_clipboard.
    EXPECT_EQ(run_organize_job({}, true), (OrganizeOutcome{0, true, true, {}}));
    // A refusal is what the status line says.
    EXPECT_EQ(run_organize_job({desktop_}, false),
              (OrganizeOutcome{0, true, false, "「Desktop」未收纳：不能移动桌面目录本身"}));

    // organizer.toml that does not parse is read-only: files still move, the save fails.
    write_file(toml_, "this is [ not toml");
    write_file(desktop_ / "x.txt", "x");
    auto out = run_organize_job({desktop_ / "x.txt"}, true);
    EXPECT_EQ(out, (OrganizeOutcome{1, false, true, {}}));
    EXPECT_TRUE(fs::exists(library_ / "x.txt"));
    // The failed save must leave the user's broken text exactly as it was.
    EXPECT_EQ(testing::read_all(toml_), "this is [ not toml");
}

TEST_F(OrganizerHome, MoveWorkerSendsItsOneOutcome) {
    write_file(desktop_ / "y.txt", "y");
    auto [tx, rx] = make_unbounded_channel<OrganizeOutcome>();
    // The return value is tested but not kept, and the outcome must still arrive.
    ASSERT_TRUE(start_organizer_move(std::move(tx), {desktop_ / "y.txt"}, true));
    auto got = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, (OrganizeOutcome{1, true, true, {}}));
    // The worker gives up its sender after one message, so the wait ends as disconnected, not by
    // timeout.
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(60)).status, RecvStatus::disconnected);
}

}  // namespace
}  // namespace doz::dozada
