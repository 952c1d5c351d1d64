#pragma once
// The change watcher of one index generation: turns the file-system watcher's reports
// into edits of the index, queues removals to apply them in batches, pairs rename
// halves, marks the index dirty for the snapshot, and asks the window for a full
// rebuild when changes were lost.
//
// Only the folders the index holds are watched: its roots, custom roots first, and below
// them every folder the walk enters (excluded folders are not). Folders the watch limit
// leaves unwatched, and roots that cannot be watched, are scanned again every few
// minutes at low priority.
//
// Threads: index_watcher_thread runs on a thread of its own and ends by itself within
// 250 ms once the shared generation moves on or its stop flag is raised. The edit
// functions take the index's write lock themselves; call them without holding it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "doz/channel.hpp"
#include "index/build.hpp"
#include "sys/change_watcher.hpp"
#include "watch/entry_folders.hpp"

namespace doz::search {

inline constexpr std::string_view kWatcherOverflowTrace =
    "watcher overflow — requesting index rebuild";
inline constexpr std::string_view kWatcherOverflowReason = "文件变更过多";
// More queued removals than this are applied at once.
inline constexpr size_t kPendingRemoveLimit = 255;
inline constexpr long long kWatchWaitMs = 250;
// The trace line when the system's watch limit left folders unwatched ({}: how many).
inline constexpr std::string_view kWatchLimitTrace =
    "watch limit reached: {} folders are not watched live";
// The window's status text for the same.
inline constexpr std::string_view kWatchLimitStatus = "部分文件夹无法实时监视（系统监视数已用尽）";

// Unwatched folders are scanned again this long after the last scan ended, or ten times
// as long as that scan took, whichever is longer.
inline constexpr std::chrono::milliseconds kRescanEvery = std::chrono::minutes(3);

// The thread body. `make_watcher` is the system's watcher outside tests.
void index_watcher_thread(WatchStart start,
                          sys::ChangeWatcherFactory make_watcher = sys::create_change_watcher,
                          std::chrono::milliseconds rescan_every = kRescanEvery);

// IndexHandle::start_watcher for the window: each watcher runs on a new unnamed thread
// that the returned function's last copy stops and waits for.
std::function<void(WatchStart)> owned_watcher_starter(
    sys::ChangeWatcherFactory make_watcher = sys::create_change_watcher);

// The watcher's handler: passes every report unchanged into the thread's channel.
void forward_watch_event(Sender<sys::ChangeReport>& tx, sys::ChangeReport report);

// Indexes one created path unless it is a folder, excluded or (without include_hidden)
// hidden.
void add_created_path(LockedIndex& index, std::string_view path,
                      const std::vector<std::string>& exclude, bool include_hidden);

// Applies one rename: a file is removed and re-added; a folder moves every entry below
// it, unless its new name is excluded or hidden, which drops them. `known_folders` is
// told of the entries removed.
void apply_rename(LockedIndex& index, std::string_view from, std::string_view to,
                  const std::vector<std::string>& exclude, bool include_hidden,
                  EntryFolders* known_folders = nullptr);

// Applies and empties the queued removals: exact paths first, then every other path
// as a folder whose entries go in one scan. With `known_folders`, which is told of the
// exact removals, folders that hold no live entry are left out of the scan (none left:
// no scan). With a poisoned lock the queue stays.
void apply_pending_removes(LockedIndex& index, std::vector<std::string>& pending_removes,
                           EntryFolders* known_folders = nullptr);

}  // namespace doz::search
