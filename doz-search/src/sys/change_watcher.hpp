#pragma once
// The file-system change watcher facility: watches folder trees and reports creations,
// removals and renames (both names paired when the system tells which halves belong
// together), plus a mark when the system dropped changes and a rescan is needed.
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
    // system's watch limit was reached: changes there are not reported.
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
    // itself cannot be watched. Changes keep being reported while the tree is set up;
    // `cancelled` (when given) is asked between folders and ends the set-up early.
    virtual Result<TreeWatch> watch_recursive(std::string_view root,
                                              const std::function<bool()>& cancelled = {}) = 0;
};

using ChangeWatcherFactory = std::function<Result<std::unique_ptr<ChangeWatcher>>(ChangeHandler)>;

struct WatcherOptions {
    // At most this many watches, as if the system's limit were reached beyond (tests).
    size_t watch_limit = SIZE_MAX;
    // Called by watch_recursive after each folder it watched, with the count so far (tests).
    std::function<void(size_t)> on_setup_folder;
};

// The system's watcher.
Result<std::unique_ptr<ChangeWatcher>> create_change_watcher(ChangeHandler handler);
// The same with options.
Result<std::unique_ptr<ChangeWatcher>> create_change_watcher_with(ChangeHandler handler,
                                                                  WatcherOptions options);

}  // namespace doz::search::sys
