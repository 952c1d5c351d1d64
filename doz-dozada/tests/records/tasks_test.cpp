// dozada_tasks.json: reading rules, the written form, the id repair, and the saves of
// save_dozada_state with their refusals and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/data_dir_fixture.hpp"
#include "doz/config_store.hpp"
#include "records/app_state.hpp"
#include "records/schedule.hpp"

namespace doz::dozada {
namespace {

using testing::DataDirTest;
using ::testing::HasSubstr;

// Gives all 13 fields a value. The title carries quotes, a backslash and Chinese text, and the
// note a newline and a tab, so the written form has to escape the first kinds and keep the rest
// readable.
Task full_task() {
    Task t;
    t.id = 7;
    t.title = "写周报 \"draft\"\\";
    t.note = "line\nnext\t";
    t.day = "2025-03-10";
    // Seconds since midnight: 32400 is 9 × 3600, so 09:00, the same time that fired_on names
    // below; 63000 is 17:30.
    t.at = 32400;
    t.every = 30;
    t.until = 63000;
    t.repeat = Repeat::workdays;
    t.done = true;
    t.current = false;
    t.created_at = 1741564800;
    t.done_at = 1741600000;
    t.fired_on = "2025-03-10@09:00";
    return t;
}

// Pairs a task that has only id, title and day with the full one, so one file shows both defaults
// and set values. The next id 8 is one above the largest id, 7.
TaskFile sample_tasks() {
    Task bare;
    bare.id = 3;
    bare.title = "buy milk";
    bare.day = "2025-03-09";
    return TaskFile{8, {bare, full_task()}};
}

TEST(TaskFileJson, WrittenFormMatchesTheGoldenFile) {
    EXPECT_EQ(serialize_task_file(sample_tasks()), testing::golden("dozada_tasks.json"));
    // An empty list stays on one line as [], and the text ends at the brace without a final
    // newline.
    EXPECT_EQ(serialize_task_file(TaskFile{1, {}}), "{\n  \"next_id\": 1,\n  \"tasks\": []\n}");
    // Reading the same golden file back ties the reader to the writer: a field lost on either side
    // breaks the equality.
    auto back = parse_task_file(testing::golden("dozada_tasks.json"));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, sample_tasks());
}

TEST(TaskFileJson, MinimalTaskTakesTheDefaults) {
    // Keys may come in any order, and an unknown key is skipped whatever its value, here an array.
    auto f = parse_task_file(R"({"tasks":[{"day":"2025-01-02","title":"x","id":4,"extra":[1]}]})");
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_EQ(f->tasks.size(), 1u);
    Task expected;
    expected.id = 4;
    expected.title = "x";
    expected.day = "2025-01-02";
    EXPECT_EQ(f->tasks[0], expected);
    // The parser reports a missing next_id as 0 and leaves it there; raising it is the work of
    // load_task_file, tested further down.
    EXPECT_EQ(f->next_id, 0u);
}

TEST(TaskFileJson, AlternativeFormsAreAccepted) {
    // Objects may also be written as arrays in field order. The outer one is next_id, then tasks;
    // the inner one gives ten of the 13 task fields, so created_at and those after it take their
    // defaults.
    auto positional = parse_task_file(
        R"([5, [[1, "a", "n", "2025-01-02", 60, null, null, "weekly", false, true]]])");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(positional->next_id, 5u);
    EXPECT_EQ(positional->tasks[0].at, 60u);
    EXPECT_EQ(positional->tasks[0].repeat, Repeat::weekly);
    EXPECT_TRUE(positional->tasks[0].current);
    EXPECT_EQ(positional->tasks[0].created_at, 0u);

    // A repeat value may also be an object whose single key is the variant and whose value is
    // null. The day "d" passes too, so the parser does not check that a day is a date.
    auto object_variant =
        parse_task_file(R"({"tasks":[{"id":1,"title":"a","day":"d","repeat":{"daily":null}}]})");
    ASSERT_TRUE(object_variant) << object_variant.error().text();
    EXPECT_EQ(object_variant->tasks[0].repeat, Repeat::daily);
}

// Each text must be refused, and the message must contain the given part. An empty part matches
// whatever the message says, so those rows check only the refusal.
TEST(TaskFileJson, MalformedFilesFailWithTheReadersText) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Some rows sit right at a limit: 4294967296 is 2^32, one more than 32 bits hold, and a task
    // array of three elements stops just before the required day.
    const std::vector<Case> cases = {
        {R"({"tasks":[{"id":1,"title":"a"}]})", "missing field `day`"},
        {R"({"tasks":[{"title":"a","day":"d"}]})", "missing field `id`"},
        {R"({"tasks":[{"id":1,"title":"a","day":"d","repeat":"monthly"}]})",
         "unknown variant `monthly`, expected one of `once`, `daily`, `workdays`, `weekly`"},
        {R"({"tasks":[{"id":1,"title":"a","title":"b","day":"d"}]})", "duplicate field `title`"},
        {R"({"next_id":1,"next_id":2})", "duplicate field `next_id`"},
        {R"({"tasks":[[1,"a","n"]]})", "invalid length 3, expected struct Task with 13 elements"},
        {R"({"tasks":[{"id":-1,"title":"a","day":"d"}]})", "-1"},
        {R"({"tasks":[{"id":1,"title":"a","day":"d","at":4294967296}]})", "4294967296"},
        {R"({"tasks":[{"id":1,"title":5,"day":"d"}]})", "invalid type"},
        {R"({"tasks":[{"id":1.5,"title":"a","day":"d"}]})", "invalid type"},
        {R"({"next_id":1} x)", ""},
        {"\xEF\xBB\xBF{\"next_id\":1}", ""},
        {"", ""},
        {"  \n ", ""},
        {"[1, 2", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_task_file(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.text;
    }
}

class TaskFileLoad : public DataDirTest {};

// The loaded next_id is the larger of the stored value and the largest id plus one, wherever that
// id stands in the list. Ids 3 and 7 with a stored 0 give 8, a stored 20 stays 20, and no tasks
// give 1. Without this a new task could receive an id already in use.
TEST_F(TaskFileLoad, NextIdIsNeverBelowTheLargestIdPlusOne) {
    struct Case {
        std::string text;
        uint64_t next_id;
    };
    const std::vector<Case> cases = {
        {R"({"next_id":0,"tasks":[{"id":3,"title":"a","day":"d"},{"id":7,"title":"b","day":"d"}]})",
         8},
        {R"({"tasks":[{"id":7,"title":"b","day":"d"},{"id":3,"title":"a","day":"d"}]})", 8},
        {R"({"next_id":0,"tasks":[]})", 1},
        {R"({})", 1},
        {R"({"next_id":3,"tasks":[{"id":7,"title":"b","day":"d"}]})", 8},
        {R"({"next_id":20,"tasks":[{"id":7,"title":"b","day":"d"}]})", 20},
    };
    const auto path = dozada_tasks_path();
    for (const auto& c : cases) {
        write(path, c.text);
        EXPECT_EQ(load_task_file().next_id, c.next_id) << c.text;
    }
}

// Having no file yet is an ordinary start, so it must neither print a message nor mark the path
// read-only; the mark would make later saves refuse to create the file.
TEST_F(TaskFileLoad, MissingFileIsEmptyWithoutAMessage) {
    ::testing::internal::CaptureStderr();
    TaskFile f = load_task_file();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f, (TaskFile{1, {}}));
    EXPECT_FALSE(is_read_only(dozada_tasks_path()));
}

// A reminders file that cannot be used must come through any number of saves unchanged,
// while the clipboard half of the same saves still works.
TEST_F(TaskFileLoad, DamagedFileSurvivesEverySave) {
    const std::vector<std::string> damaged = {
        R"({"tasks":[{"id":1,"title":"a"}]})",  // no day
        "\xEF\xBB\xBF{\"next_id\":1}",          // byte-order mark
        "",                                     // empty
        "{\"next_id\":1,\"tasks\":[{\"id\":1,\"title\":\"\xff\",\"day\":\"d\"}]}",  // not UTF-8
    };
    for (const auto& bytes : damaged) {
        // Each round begins with an empty folder, so that a clipboard file or log left by the
        // round before cannot satisfy the checks below.
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        const auto path = dozada_tasks_path();
        write(path, bytes);
        ::testing::internal::CaptureStderr();
        DozadaState s = load_dozada_state(DozadaConfig{}, dozada_paths(), "2025-03-10");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, ::testing::StartsWith("[doz-island] tasks parse failed (")) << bytes;
        EXPECT_TRUE(s.tasks.file.tasks.empty());
        EXPECT_EQ(s.tasks.file.next_id, 1u);

        // Adding still works in memory after a failed load. It gives the store something to save,
        // which is what would overwrite the damaged file if the save did not refuse.
        ASSERT_TRUE(add_task(s.tasks, {.title = "new", .day = "2025-03-10"}));
        s.clips.dirty = true;
        for (int i = 0; i < 3; ++i)
            save_dozada_state(s);
        EXPECT_EQ(read(path), bytes);
        // A refused save leaves the store dirty and keeps the reason in save_error, while the
        // clipboard store, saved by the same calls, becomes clean.
        EXPECT_TRUE(s.tasks.dirty);
        EXPECT_EQ(s.tasks.save_error, read_only_error(path).message());
        EXPECT_FALSE(s.clips.dirty);
        EXPECT_TRUE(std::filesystem::exists(dozada_clipboard_path()));
        EXPECT_THAT(log_text(), HasSubstr("tasks save failed: " + read_only_error(path).message()));
        // The read-only mark belongs to the path and not to the state object, and the next round
        // uses the same path, so it is cleared here.
        clear_read_only(path);
    }
}

TEST_F(TaskFileLoad, SaveWritesDirtyStoresAndRetriesAfterAFailure) {
    DozadaState s = load_dozada_state(DozadaConfig{}, dozada_paths(), "2025-03-10");
    // Nothing dirty: nothing is touched.
    s.records_changed_at = 5;
    save_dozada_state(s);
    EXPECT_FALSE(s.records_changed_at);
    EXPECT_FALSE(std::filesystem::exists(s.tasks.path));
    EXPECT_FALSE(std::filesystem::exists(s.clips.path));

    // The reminders cannot be written (a folder stands in the way); the clipboard can.
    std::filesystem::create_directories(s.tasks.path / "in-the-way");
    s.tasks.file = sample_tasks();
    s.tasks.dirty = true;
    s.clips.dirty = true;
    save_dozada_state(s);
    // Each store has its own dirty flag and error, so the failed tasks write neither stops the
    // clipboard write nor is hidden by its success.
    EXPECT_TRUE(s.tasks.dirty);
    ASSERT_TRUE(s.tasks.save_error);
    EXPECT_THAT(*s.tasks.save_error, ::testing::StartsWith("写入任务失败："));
    EXPECT_FALSE(s.clips.dirty);
    EXPECT_EQ(read(s.clips.path), "{\n  \"next_id\": 1,\n  \"items\": []\n}");
    EXPECT_THAT(log_text(), HasSubstr("tasks save failed: 写入任务失败："));
    EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("clipboard save failed")));

    // With no further change the next call tries again and succeeds.
    std::filesystem::remove_all(s.tasks.path);
    // Nothing is marked again before this call; the dirty flag kept from the failure is what
    // brings about the new attempt, and success clears both the flag and the error.
    save_dozada_state(s);
    EXPECT_FALSE(s.tasks.dirty);
    EXPECT_FALSE(s.tasks.save_error);
    EXPECT_EQ(read(s.tasks.path), testing::golden("dozada_tasks.json"));
    // Masking with perms::all leaves the permission bits alone; the file must be readable and
    // writable by its owner only.
    EXPECT_EQ(std::filesystem::status(s.tasks.path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TaskFileLoad, StartCarriesOverAndLogsTheCount) {
    // With 2025-03-10 as today, the open task 1 moves to that day and the done task 2 keeps its
    // own, which gives the logged count of 1.
    write(dozada_tasks_path(), R"({"next_id":3,"tasks":[{"id":1,"title":"a","day":"2025-03-01"},)"
                               R"({"id":2,"title":"b","day":"2025-03-01","done":true}]})");
    DozadaState s = load_dozada_state(DozadaConfig{}, dozada_paths(), "2025-03-10");
    EXPECT_EQ(s.tasks.file.tasks[0].day, "2025-03-10");
    EXPECT_EQ(s.tasks.file.tasks[1].day, "2025-03-01");
    // The move happens in memory, so the store must be dirty for a later save to write it.
    EXPECT_TRUE(s.tasks.dirty);
    EXPECT_THAT(log_text(), HasSubstr(" carried over 1 tasks\n"));

    DozadaConfig off;
    off.tasks.carry_over = false;
    // Removing the log leaves the last check with only what the second load writes. The first
    // load's change was never saved, so the file still holds 2025-03-01.
    std::filesystem::remove(data_ / "dozada.log");
    DozadaState kept = load_dozada_state(off, dozada_paths(), "2025-03-10");
    EXPECT_EQ(kept.tasks.file.tasks[0].day, "2025-03-01");
    EXPECT_FALSE(kept.tasks.dirty);
    EXPECT_EQ(log_text(), "");
}

}  // namespace
}  // namespace doz::dozada
