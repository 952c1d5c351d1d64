/*
 * Builds the application state at start and writes its parts back: the two record files, a side
 * copy of tasks that could not be saved, and the panel's tab and size. Loading fills the paths and
 * stores that the save functions later work from. A record save is driven by each store's dirty
 * flag and leaves its outcome in save_error, which the retry check and the exit-time side copy
 * read afterwards. The settings save instead compares against the saved_* fields and merges into
 * the file under its lock.
 */
#include "records/app_state.hpp"

#include <fmt/format.h>

#include <cmath>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "log.hpp"
#include "records/record_file.hpp"
#include "records/schedule.hpp"

namespace doz::dozada {
namespace {

constexpr RecordSaveTexts kTaskTexts{"任务文件被占用：", "写入任务失败："};
constexpr RecordSaveTexts kClipTexts{"剪贴板索引被占用：", "写入剪贴板失败："};

// Returns whether a failure was stored whose text differs from the one before.
template <class Store, class Serialize>
bool save_store(Store& store, const RecordSaveTexts& texts, Serialize serialize) {
    // A clean store returns before serializing. On failure dirty stays set, which is what lets
    // records_save_retryable and keep_unsaved_tasks see the unsaved data.
    if (!store.dirty)
        return false;
    if (auto error = save_record_file(store.path, serialize(store.file), texts)) {
        // Compared before the old text is overwritten: the first failure returns true, a second
        // one with the same text returns false, and a different text returns true again.
        const bool fresh = store.save_error != error;
        store.save_error = std::move(*error);
        return fresh;
    }
    store.dirty = false;
    store.save_error.reset();
    return false;
}

// Gives the path as UTF-8 bytes for the log, whatever the platform's native path encoding is.
std::string path_text(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace

DozadaPaths dozada_paths() {
    return {dozada_toml_path(), dozada_tasks_path(), dozada_clipboard_path(),
            dozada_clipboard_image_dir()};
}

DozadaState load_dozada_state(DozadaConfig config, const DozadaPaths& paths,
                              std::string_view today) {
    DozadaState s;
    s.config_path = paths.config;
    s.config_mtime = os::modified_ms(paths.config);
    // These three are the baseline that save_dozada_settings compares with, so an untouched panel
    // causes no write.
    s.saved_tab = config.ui.last_tab;
    s.saved_panel_width = config.ui.panel_width;
    s.saved_panel_height = config.ui.panel_height;

    s.tasks.path = paths.tasks;
    s.tasks.file = load_task_file_from(paths.tasks);
    // Goes through every candidate name rather than stopping at the first absent one, because the
    // user may have deleted a side file from the middle of the series.
    for (const std::filesystem::path& side : unsaved_tasks_candidates(paths.tasks)) {
        if (!os::file_size(side))
            continue;
        ::dozada::dozada_log(
            fmt::format("unsaved tasks of an earlier run kept in {}", path_text(side)));
        s.tasks.unsaved_files.push_back(side);
    }
    // Reads the parameter, not s.config, which is filled only at the end of this function.
    if (config.tasks.carry_over) {
        if (uint64_t moved = carry_over_tasks(s.tasks, today); moved > 0)
            ::dozada::dozada_log(fmt::format("carried over {} tasks", moved));
    }

    s.clips.path = paths.clips;
    s.clips.image_dir = paths.clip_images;
    s.clips.file = load_clip_file_from(paths.clips, paths.clip_images);
    // May delete image files right away and then leaves the store dirty, so the shortened index
    // still has to be saved.
    trim_clip_history(s.clips, config.clipboard.max_items, config.clipboard.max_image_mb);

    // Moved last, since the steps above still read from config.
    s.config = std::move(config);
    return s;
}

// Both stores are tried before anything is logged, so a failure of the tasks does not hold back
// the clipboard. The change stamp is cleared even after a failure; from then on
// records_save_retryable tells whether another try makes sense.
void save_dozada_state(DozadaState& state) {
    const bool tasks_failed = save_store(state.tasks, kTaskTexts, serialize_task_file);
    const bool clips_failed = save_store(state.clips, kClipTexts, serialize_clip_file);
    state.records_changed_at.reset();
    // save_store returns true only after storing an error, so save_error holds a value here.
    if (tasks_failed)
        ::dozada::dozada_log(fmt::format("tasks save failed: {}", *state.tasks.save_error));
    if (clips_failed)
        ::dozada::dozada_log(fmt::format("clipboard save failed: {}", *state.clips.save_error));
}

// One retryable store is enough. Each needs unsaved data, a recorded failure and a path not marked
// read-only.
bool records_save_retryable(const DozadaState& state) {
    return (state.tasks.dirty && state.tasks.save_error && !is_read_only(state.tasks.path)) ||
           (state.clips.dirty && state.clips.save_error && !is_read_only(state.clips.path));
}

std::vector<std::filesystem::path> unsaved_tasks_candidates(const std::filesystem::path& tasks) {
    std::vector<std::filesystem::path> out;
    out.reserve(99);
    std::filesystem::path first = tasks;
    first += ".unsaved";
    out.push_back(first);
    // The plain name plus the numbers 2 to 99 make the 99 entries reserved above. Each is built
    // from the first name, so the suffixes do not pile up.
    for (int n = 2; n <= 99; ++n) {
        std::filesystem::path next = first;
        next += fmt::format(".{}", n);
        out.push_back(std::move(next));
    }
    return out;
}

std::optional<std::filesystem::path> keep_unsaved_tasks(TaskStore& tasks) {
    // Needs a save that was tried and failed; dirty tasks without a recorded error are not copied.
    if (!tasks.dirty || !tasks.save_error)
        return std::nullopt;
    const std::string bytes = serialize_task_file(tasks.file);
    for (const std::filesystem::path& side : unsaved_tasks_candidates(tasks.path)) {
        // Tests for existence, not content: an empty file also has a size and counts as taken.
        if (os::file_size(side))
            continue;
        // A failed write ends the search; no further name is tried.
        if (auto st = atomic_write(side, bytes); !st) {
            ::dozada::dozada_log(
                fmt::format("tasks not saved; side file failed: {}", st.error().message()));
            return std::nullopt;
        }
        ::dozada::dozada_log(fmt::format("tasks not saved; kept in {}", path_text(side)));
        return side;
    }
    ::dozada::dozada_log("tasks not saved; every side file is taken");
    return std::nullopt;
}

void save_dozada_settings(DozadaState& state, size_t tab_index) {
    const std::string tab(panel_tab_name(tab_index));
    const float width = state.config.ui.panel_width;
    const float height = state.config.ui.panel_height;
    // Size changes under half a unit do not count: 400.0 to 400.4 writes nothing, 400.0 to 400.5
    // does.
    if (tab == state.saved_tab && std::fabs(width - state.saved_panel_width) < 0.5f &&
        std::fabs(height - state.saved_panel_height) < 0.5f)
        return;

    const std::filesystem::path& path = state.config_path;
    // The texts quote the cause whole, so they are no longer OS errors themselves.
    auto attempt = [&]() -> Result<DozadaConfig> {
        // Held until the lambda returns, so the load, the merge and the write all happen under one
        // lock.
        auto lock = lock_config(path);
        if (!lock) {
            const ErrorKind kind =
                lock.error().kind() == ErrorKind::os ? ErrorKind::other : lock.error().kind();
            return fail(kind, fmt::format("配置文件被占用：{}", lock.error().message()));
        }
        if (is_read_only(path))
            return fail(read_only_error(path));
        // Merge into what the file holds now, so other programs' edits survive.
        DozadaConfig merged = DozadaConfig::load_from(path);
        // Asked again after the load, so that a read-only mark set while reading still stops the
        // write.
        if (is_read_only(path))
            return fail(read_only_error(path));
        merged.ui.last_tab = tab;
        merged.ui.panel_width = width;
        merged.ui.panel_height = height;
        merged.sanitize();
        auto text = serialize_dozada_config(merged);
        if (!text)
            return fail(ErrorKind::invalid_data,
                        fmt::format("序列化失败：{}", text.error().message()));
        if (auto st = atomic_write(path, *text); !st)
            return fail(ErrorKind::other, fmt::format("写入失败：{}", st.error().message()));
        return merged;
    };

    auto merged = attempt();
    if (!merged) {
        ::dozada::dozada_log(fmt::format("ui save failed: {}", merged.error().text()));
        // An empty saved tab differs from any named tab, so the next call tries again even if the
        // panel has returned to its earlier tab and size.
        state.saved_tab.clear();
        return;
    }
    state.saved_tab = tab;
    state.saved_panel_width = width;
    state.saved_panel_height = height;
    state.config.ui.last_tab = tab;
    // Only our own write may be hidden from the periodic reload. When the merged record
    // shows changes that another program made, the last-seen time stays as it was, so
    // the reload picks them up through its usual path.
    DozadaConfig ours = state.config;
    // Takes the panel fields from the merged record because sanitize may have adjusted them; such
    // an adjustment must not look like another program's edit in the comparison below.
    ours.ui.last_tab = merged->ui.last_tab;
    ours.ui.panel_width = merged->ui.panel_width;
    ours.ui.panel_height = merged->ui.panel_height;
    if (ours == *merged)
        state.config_mtime = os::modified_ms(path);
}

}  // namespace doz::dozada
