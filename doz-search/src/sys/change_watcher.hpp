#pragma once
// The file-system change watcher facility: watches folder trees and reports creations,
// removals and renames (both names paired when the system tells which halves belong
// together), plus a mark when the system dropped changes and a rescan is needed.
//
// Only folders the caller lets in are watched (and entered), and the watcher keeps a
// quarter of the user's watch limit, less the watches the user's programs hold, to those
// programs: folders past that are listed as unwatched, as at the system's own limit.
//
// Threads: the watcher runs one thread of its own, which calls the handler for every
// report; the handler must not block for long. Destroying the watcher stops that
// thread (and destroys the handler) before it returns. watch_recursive may be called
// from any one thread while the watcher runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"

namespace doz::search::sys {

enum class ChangeKind {
    created,         // an item appeared
    folder_removed,  // a folder was removed (reported as such)
    removed,         // an item was removed (file or folder not told)
    renamed_from,    // first half of a rename: the old path
    renamed_to,      // second half of a rename: the new path
    renamed_both,    // a rename with the old and the new path
    renamed_other,   // a rename without telling which name the path is
    unwatched,       // a folder that appeared could not be watched (the system's limit)
    other,           // anything else: changes nothing in the index
};

struct ChangeEvent {
    ChangeKind kind = ChangeKind::other;
    std::vector<std::string> paths;
    bool needs_rescan = false;  // changes were lost
};

// One report: an event, or an error of the watcher itself.
using ChangeReport = Result<ChangeEvent>;
using ChangeHandler = std::function<void(ChangeReport)>;

// What watching a tree left undone.
struct TreeWatch {
    // Folders below the root, each with its tree, left without a watch because the
    // watch limit (the system's or the share left to other programs) was reached:
    // changes there are not reported.
    std::vector<std::string> unwatched;
    // The first folder that could not be watched for another reason.
    std::optional<Error> first_error;
    // The set-up was stopped by its caller before the tree was done.
    bool cancelled = false;
};

class ChangeWatcher {
  public:
    virtual ~ChangeWatcher() = default;
    // Watches `root` and every folder below it, including folders that appear later
    // (whose existing contents are then reported as created). Fails when the root
    // itself cannot be watched (is_watch_limit tells the limit from other causes).
    // Changes keep being reported while the tree is set up; `cancelled` (when given) is
    // asked between folders and ends the set-up early. A root watched by an earlier call
    // is not entered again when a later tree holds it.
    virtual Result<TreeWatch> watch_recursive(std::string_view root,
                                              const std::function<bool()>& cancelled = {}) = 0;
};

// True for the failure of a watch refused for the watch limit.
bool is_watch_limit(const Error& error);

// The user's watch limit and the watches the user's programs hold now (all of them,
// this watcher's own included).
struct WatchUsage {
    size_t user_limit = 0;
    size_t in_use = 0;
};
// The system's figures; none when they cannot be read.
std::optional<WatchUsage> read_watch_usage();

// The watches a watcher may hold when it holds `own` now: a quarter of the limit stays
// free for the user's other programs.
size_t watch_budget(const WatchUsage& usage, size_t own);

// Folders for which this is false get no watch and are not entered.
using FolderFilter = std::function<bool(std::string_view folder)>;

using ChangeWatcherFactory =
    std::function<Result<std::unique_ptr<ChangeWatcher>>(ChangeHandler, FolderFilter)>;

struct WatcherOptions {
    // At most this many watches, as if the system's limit were reached beyond (tests).
    size_t watch_limit = SIZE_MAX;
    // The limit and the watches in use, read when a tree's set-up starts (a few seconds
    // apart at most); tests give their own figures. Empty or none: no share is kept.
    std::function<std::optional<WatchUsage>()> usage = read_watch_usage;
    FolderFilter enter;
    // Called by watch_recursive after each folder it watched, with the count so far (tests).
    std::function<void(size_t)> on_setup_folder;
};

// The system's watcher.
Result<std::unique_ptr<ChangeWatcher>> create_change_watcher(ChangeHandler handler,
                                                             FolderFilter enter = {});
// The same with options.
Result<std::unique_ptr<ChangeWatcher>> create_change_watcher_with(ChangeHandler handler,
                                                                  WatcherOptions options);

}  // namespace doz::search::sys
