#include "options/box_options_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "dad/paths.hpp"
#include "doz/config_store.hpp"
#include "dtest/waits.hpp"
#include "ops/item_ops.hpp"
#include "support/ops_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::write_text;
using test::OpsFolders;

class BoxOptions : public ::testing::Test, protected OpsFolders {};

TEST_F(BoxOptions, SaveKeepsOtherProgramsEdits) {
    write_config(dad::OrganizerConfig::defaults());
    BoxOptionsBase base;
    ItemModel m = start(base);

    // Another program changes a field of its own and a box-owned one.
    auto other = dad::OrganizerConfig::load();
    other.enabled = false;
    other.confirm_delete = false;
    write_config(other);

    m.config().show_time = !m.config().show_time;
    m.config().sort_by = dad::SortBy::size;
    m.config().ignore = {"*.tmp"};
    ASSERT_TRUE(save_box_options(m, base));
    auto disk = dad::OrganizerConfig::load();
    EXPECT_FALSE(disk.enabled);
    EXPECT_FALSE(disk.confirm_delete);
    EXPECT_EQ(disk.show_time, m.config().show_time);
    EXPECT_EQ(disk.sort_by, dad::SortBy::size);
    // The listing options follow cfg; the stamp is the file's after the write.
    EXPECT_EQ(m.org.config.sort_by, dad::SortBy::size);
    EXPECT_EQ(m.org.config.ignore, std::vector<std::string>{"*.tmp"});
    EXPECT_EQ(m.organizer_stamp, organizer_toml_stamp(toml()));

    // A later save of an unrelated change still leaves the outside edit alone.
    m.config().hide_ext = !m.config().hide_ext;
    ASSERT_TRUE(save_box_options(m, base));
    disk = dad::OrganizerConfig::load();
    EXPECT_FALSE(disk.confirm_delete);
    EXPECT_EQ(disk.hide_ext, m.config().hide_ext);
}

TEST_F(BoxOptions, SaveCopiesTheLastTabWhole) {
    auto c = dad::OrganizerConfig::defaults();
    c.last_tab = "doc";
    write_config(c);
    BoxOptionsBase base;
    ItemModel m = start(base);
    m.config().last_tab.reset();
    ASSERT_TRUE(save_box_options(m, base));
    EXPECT_FALSE(dad::OrganizerConfig::load().last_tab);
}

// A save whose values the file already holds leaves the file alone (an atomic write
// would give it a new inode), yet the listing options and the stamp still follow.
TEST_F(BoxOptions, SaveOfValuesTheFileHoldsWritesNothing) {
    struct Case {
        const char* what;
        bool elsewhere;  // another program set the value the box then chose too
    };
    for (const Case& k : {Case{"turned back before the save", false},
                          Case{"set to the same value elsewhere", true}}) {
        SCOPED_TRACE(k.what);
        write_config(dad::OrganizerConfig::defaults());
        BoxOptionsBase base;
        ItemModel m = start(base);
        const bool flipped = !m.config().show_time;
        if (k.elsewhere) {
            auto other = dad::OrganizerConfig::load();
            other.show_time = flipped;
            write_config(other);
            m.config().show_time = flipped;
        } else {
            m.config().show_time = flipped;
            m.config().show_time = !flipped;
        }
        m.config().ignore = {"*.part"};  // not box-owned: never written by this save
        const std::string before = read_text(toml());
        struct stat st_before {};
        ASSERT_EQ(::stat(toml().c_str(), &st_before), 0);

        ASSERT_TRUE(save_box_options(m, base));
        struct stat st_after {};
        ASSERT_EQ(::stat(toml().c_str(), &st_after), 0);
        EXPECT_EQ(st_after.st_ino, st_before.st_ino);
        EXPECT_EQ(read_text(toml()), before);
        EXPECT_EQ(m.org.config.ignore, std::vector<std::string>{"*.part"});
        EXPECT_EQ(m.organizer_stamp, organizer_toml_stamp(toml()));

        // The next real change is written.
        m.config().hide_ext = !m.config().hide_ext;
        ASSERT_TRUE(save_box_options(m, base));
        EXPECT_EQ(dad::OrganizerConfig::load().hide_ext, m.config().hide_ext);
        EXPECT_EQ(dad::OrganizerConfig::load().show_time, m.config().show_time);
    }
}

// Each way the box writes records takes the file back, yet an option not saved yet (the
// transparency slider saves a moment later) stays the box's, and its save writes it.
TEST_F(BoxOptions, AnOptionNotSavedYetOutlivesTheRecordsWrittenMeanwhile) {
    struct Case {
        const char* what;
        std::function<void(ItemModel&)> write_records;
    };
    const Case cases[] = {
        {"a category assigned",
         [&](ItemModel& m) { (void)assign_to_category(m, {lib / "a.txt"}, "doc"); }},
        {"a collect run here",
         [&](ItemModel& m) { (void)collect_into_category(m, {desk / "b.txt"}, "doc"); }},
        {"a listing that unhides a recorded item",
         [&](ItemModel& m) {
             m.config().hidden.insert(dad::path_key(desk / "c.txt"));
             m.reload_items();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(dad::OrganizerConfig::defaults());
        for (const fs::path& p : {lib / "a.txt", desk / "b.txt", desk / "c.txt"})
            dtest::write_text(p, "x");
        BoxOptionsBase base;
        ItemModel m = start(base);
        m.config().acrylic_alpha = 200;
        struct stat before {};
        ASSERT_EQ(::stat(toml().c_str(), &before), 0);
        c.write_records(m);
        struct stat after {};
        ASSERT_EQ(::stat(toml().c_str(), &after), 0);
        ASSERT_NE(after.st_ino, before.st_ino) << "the records were written";
        EXPECT_EQ(m.config().acrylic_alpha, 200);

        ASSERT_TRUE(save_box_options(m, base));
        EXPECT_EQ(dad::OrganizerConfig::load().acrylic_alpha, 200);
    }
}

TEST_F(BoxOptions, LockHeldElsewhereWritesNothingAndTheNextSaveWrites) {
    write_config(dad::OrganizerConfig::defaults());
    BoxOptionsBase base;
    ItemModel m = start(base);
    const std::string before = read_text(toml());

    std::string lock_file = doz::config_lock_name(toml());
    for (char& ch : lock_file)
        if (ch == '\\' || ch == '/')
            ch = '_';
    const fs::path lock_path = test::ops_env().runtime / "doz" / (lock_file + ".lock");
    fs::create_directories(lock_path.parent_path());
    // The holder keeps the lock for 3.5 s at least, and on until the test has seen its save
    // fail, so a slow start of the save cannot let it take the lock.
    const fs::path started = dir / "held";
    const fs::path release = dir / "release";
    const std::string cmd = "flock '" + lock_path.string() + "' sh -c 'touch \"" +
                            started.string() + "\"; sleep 3.5; i=0; while [ ! -e \"" +
                            release.string() +
                            "\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done'";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(dtest::wait_until([&] { return fs::exists(started); }, dtest::kWaitMs));

    m.config().show_size = !m.config().show_size;
    auto st = save_box_options(m, base);
    EXPECT_FALSE(st);
    EXPECT_EQ(read_text(toml()), before);
    dtest::write_text(release, "");
    dtest::wait_child(pid, dtest::kWaitMs);

    ASSERT_TRUE(save_box_options(m, base));
    EXPECT_EQ(dad::OrganizerConfig::load().show_size, m.config().show_size);
}

TEST_F(BoxOptions, SaveRefusesAFileThatFailedToParse) {
    write_text(toml(), "enabled = [broken\n");
    BoxOptionsBase base;
    ItemModel m = start(base);
    m.config().show_size = !m.config().show_size;
    EXPECT_FALSE(save_box_options(m, base));
    EXPECT_EQ(read_text(toml()), "enabled = [broken\n");
}

TEST_F(BoxOptions, ReloadLeavesAVanishedCategory) {
    auto c = dad::OrganizerConfig::defaults();
    c.categories.push_back(dad::Category::make("mine", "我的", {"abc"}));
    write_config(c);
    BoxOptionsBase base;
    ItemModel m = start(base);
    m.page = Page::category("mine");
    c.categories.pop_back();
    c.close_on_outside = false;
    write_config(c);
    reload_box_options(m, base);
    EXPECT_EQ(m.page, Page::all());
    EXPECT_FALSE(m.config().close_on_outside);
    EXPECT_FALSE(base.last.close_on_outside);
    EXPECT_EQ(m.organizer_stamp, organizer_toml_stamp(toml()));
    m.page = Page::category("doc");
    reload_box_options(m, base);
    EXPECT_EQ(m.page, Page::category("doc"));
}

}  // namespace
}  // namespace doz::box
