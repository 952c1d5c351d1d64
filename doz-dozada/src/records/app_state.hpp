#pragma once
// The part of the island's application state that the settings save and the record
// saves work on. The application object holds one DozadaState (or derives from it).
//
// Threads: the island's GUI thread alone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/clip.hpp"
#include "records/task.hpp"
#include "settings/config.hpp"

namespace doz::dozada {

struct DozadaState {
    DozadaConfig config;                  // settings in force
    std::filesystem::path config_path;    // dozada.toml
    std::optional<int64_t> config_mtime;  // last-seen modification time (Unix ms)
    std::string saved_tab;                // tab last written to dozada.toml
    float saved_panel_width = 0;          // panel size last written
    float saved_panel_height = 0;
    TaskStore tasks;
    ClipStore clips;
    std::optional<int64_t> records_changed_at;  // monotonic ms of the last record change
};

// The status line when a task or a clipboard entry joins a list whose file failed to
// load: that file is kept for the user, so its saves are refused and the entry is gone
// at exit.
inline constexpr std::string_view kTasksNotKeptStatus = "任务文件无法解析，新任务不会保存";
inline constexpr std::string_view kClipsNotKeptStatus = "剪贴板记录文件无法解析，新条目不会保存";

// Where the state keeps its files; dozada_paths() gives those of the data folder.
struct DozadaPaths {
    std::filesystem::path config;
    std::filesystem::path tasks;
    std::filesystem::path clips;
    std::filesystem::path clip_images;
};
DozadaPaths dozada_paths();

// The start of the application: the settings pieces from `config` (last-saved tab and
// size, the file's modification time), the reminders (carried over to `today` when the
// settings allow, logging "carried over {} tasks"), the side files of unsaved tasks that
// an earlier run left (each logged: "unsaved tasks of an earlier run kept in {}"), the
// clipboard history trimmed to the loaded bounds.
DozadaState load_dozada_state(DozadaConfig config, const DozadaPaths& paths,
                              std::string_view today);

// Writes whichever record file is dirty, each under its own lock, clears
// records_changed_at and logs a failure when its text is new ("tasks save failed: {}",
// "clipboard save failed: {}"), so a save retried while the file stays unwritable does not
// repeat the line.
void save_dozada_state(DozadaState& state);

// Whether a record save failed in a way a later try may mend (a lock time-out, a file
// that cannot be written now); a file kept for the user after a failed parse never is.
bool records_save_retryable(const DozadaState& state);

// The side files of `tasks` in the order they are taken: "{name}.unsaved", then
// "{name}.unsaved.2" up to ".unsaved.99".
std::vector<std::filesystem::path> unsaved_tasks_candidates(const std::filesystem::path& tasks);

// At exit, when the tasks are still not saved: writes them in the tasks file's form to
// the first side file that does not exist yet (earlier ones are the user's to read), and
// logs "tasks not saved; kept in {}". Returns the file written, nullopt when nothing
// needed keeping or no side file could be written (logged too).
std::optional<std::filesystem::path> keep_unsaved_tasks(TaskStore& tasks);

// Writes the panel's tab (by index: tasks, clip, inbox, perf, live, search) and the
// panel size of state.config back into dozada.toml when they changed, merging into the
// file's current content under its lock; logs "ui save failed: {}" on failure.
void save_dozada_settings(DozadaState& state, size_t tab_index);

}  // namespace doz::dozada
