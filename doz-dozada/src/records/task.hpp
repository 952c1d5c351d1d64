#pragma once
// Reminders and their file dozada_tasks.json. The file is strict JSON with a fixed layout
// (two-space indent, every key present, no line break after the last brace); reading
// accepts the object and the positional array forms.
//
// Threads: the records and the store belong to the island's GUI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"

namespace doz::dozada {

enum class Repeat : uint8_t { once = 0, daily = 1, workdays = 2, weekly = 3 };

// "once", "daily", "workdays", "weekly".
std::string_view repeat_name(Repeat repeat);

struct Task {
    uint64_t id = 0;
    std::string title;
    std::string note;
    std::string day;                // "YYYY-MM-DD", local date
    std::optional<uint32_t> at;     // seconds after local midnight
    std::optional<uint32_t> every;  // minutes; only with `at`, never 0
    std::optional<uint32_t> until;  // seconds after midnight; only with `every`
    Repeat repeat = Repeat::once;
    bool done = false;
    bool current = false;
    uint64_t created_at = 0;  // Unix seconds
    std::optional<uint64_t> done_at;
    std::optional<std::string> fired_on;  // "{day}@HH:MM" of the last slot that fired

    friend bool operator==(const Task&, const Task&) = default;
};

struct TaskFile {
    uint64_t next_id = 0;
    std::vector<Task> tasks;
    friend bool operator==(const TaskFile&, const TaskFile&) = default;
};

// The reminders as the application state holds them.
struct TaskStore {
    TaskFile file;
    std::filesystem::path path;
    std::optional<std::string> save_error;  // text of the last failed save
    bool dirty = false;                     // changed since the last successful save
    // Side files ("{path}.unsaved", ...) that hold the tasks of a run whose last save
    // failed; found at start and kept for the user.
    std::vector<std::filesystem::path> unsaved_files;
};

// Parses the text of dozada_tasks.json; the error is the reader's message.
Result<TaskFile> parse_task_file(std::string_view text);
// The written form.
std::string serialize_task_file(const TaskFile& file);

// dozada_data_dir() / "dozada_tasks.json".
std::filesystem::path dozada_tasks_path();

// Reads the reminders at start; never fails. A missing file gives an empty list. A file
// that exists but cannot be read, is not UTF-8 or does not parse gives an empty list, one
// standard-error line "[doz-island] tasks parse failed ({})" and the read-only mark, so
// no save replaces it. `next_id` is raised to at least the largest stored id + 1.
TaskFile load_task_file();
TaskFile load_task_file_from(const std::filesystem::path& path);

// The smallest id that may be handed out next: at least 1, `next_id`, and every stored
// id + 1. nullopt when the id space is used up.
std::optional<uint64_t> next_free_task_id(const TaskFile& file);

}  // namespace doz::dozada
