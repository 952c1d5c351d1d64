#pragma once
// The file-system change watcher facility: watches folder trees and reports creations,
// removals and renames (both names paired when the system tells which halves belong
// together), plus a mark when the system dropped changes and a rescan is needed.
//
// Threads: the watcher runs one thread of its own, which calls the handler for every
// report; the handler must not block for long. Destroying the watcher stops that
// thread (and destroys the handler) before it returns. watch_recursive may be called
// from any one thread while the watcher runs.

#include <functional>
#include <memory>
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

class ChangeWatcher {
  public:
    virtual ~ChangeWatcher() = default;
    // Watches `root` and every folder below it, including folders that appear later
    // (whose existing contents are then reported as created). Fails when the root
    // itself cannot be watched; folders below it that cannot be are reported as errors.
    virtual Status watch_recursive(std::string_view root) = 0;
};

using ChangeWatcherFactory = std::function<Result<std::unique_ptr<ChangeWatcher>>(ChangeHandler)>;

// The system's watcher.
Result<std::unique_ptr<ChangeWatcher>> create_change_watcher(ChangeHandler handler);

}  // namespace doz::search::sys
