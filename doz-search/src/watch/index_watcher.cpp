#include "watch/index_watcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "index/scope.hpp"
#include "sys/low_priority.hpp"
#include "sys/scan_file.hpp"
#include "sys/walk.hpp"
#include "trace.hpp"
#include "watch/entry_folders.hpp"

namespace doz::search {

namespace {

std::string path_text(std::string_view path) {
    return is_valid_utf8(path) ? std::string(path) : decode_utf8_lossy(path);
}

bool is_folder(std::string_view path) {
    auto st = sys::stat_path(path);
    return st && st->is_folder;
}

// Paths stand for files here, so folder tests compare exact bytes.
bool lies_under(std::string_view path, std::string_view dir) {
    std::string_view d = dir;
    while (!d.empty() && d.back() == '/') {
        d.remove_suffix(1);
    }
    return path.size() > d.size() + 1 && path.starts_with(d) && path[d.size()] == '/';
}

bool passes_filters(std::string_view path, const std::vector<std::string>& exclude,
                    bool include_hidden) {
    if (is_excluded(path, exclude)) {
        return false;
    }
    return include_hidden || !is_hidden(path);
}

// Marks every listed path deleted (each is a live entry's exact bytes).
void remove_all(SearchIndex& index, const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        index.remove(p);
    }
}

struct WatchState {
    const WatchStart& start;
    std::vector<std::string> pending_removes;
    std::vector<std::string> pending_from;
    EntryFolders folders;
    // Folders (with their trees) the watch limit left unwatched, and roots that could not
    // be watched; re-scanned now and then, since no change there is reported.
    std::vector<std::string> unwatched;
    bool limit_told = false;
};

// The limit is told once per generation: in the trace and to the window. A root that
// failed for another reason is only listed.
void note_unwatched(WatchState& st, std::vector<std::string> folders, bool for_limit = true) {
    if (folders.empty()) {
        return;
    }
    for (std::string& f : folders) {
        st.unwatched.push_back(std::move(f));
    }
    if (for_limit && !st.limit_told) {
        st.limit_told = true;
        search_trace(fmt::format(kWatchLimitTrace, st.unwatched.size()));
        st.start.tx(WatchLimited{st.start.own_generation});
    }
}

// The write lock, with the folder counts (when kept) caught up. Most entries are counted
// under the read lock first, so the write lock holds searches up only for the few added since.
LockedIndex::Writer write_counted(LockedIndex& index, EntryFolders* folders) {
    if (folders != nullptr) {
        auto r = index.read();
        if (!r.poisoned())
            folders->catch_up(*r);
    }
    auto w = index.write();
    if (folders != nullptr && !w.poisoned())
        folders->catch_up(*w);
    return w;
}

void mark_dirty(const WatchStart& start) {
    start.dirty->store(true);
}

void handle_event(WatchState& st, sys::ChangeEvent ev) {
    const WatchStart& s = st.start;
    LockedIndex& index = *s.index;
    const auto& exclude = s.settings.scope.exclude;
    const bool hidden_ok = s.settings.scope.include_hidden;
    using sys::ChangeKind;

    if (ev.needs_rescan) {
        search_trace(kWatcherOverflowTrace);
        mark_dirty(s);
        s.tx(RebuildRequest{s.own_generation, std::string(kWatcherOverflowReason)});
        return;
    }
    // Queued removals go before anything that inserts: a path removed and then created
    // again (an editor's save, a rename onto it) must stay. They also go before a folder's
    // removal: files removed inside it leave its count, and a folder left empty costs no scan.
    if (ev.kind == ChangeKind::created || ev.kind == ChangeKind::renamed_to ||
        ev.kind == ChangeKind::renamed_both || ev.kind == ChangeKind::renamed_other ||
        ev.kind == ChangeKind::folder_removed) {
        apply_pending_removes(index, st.pending_removes, &st.folders);
    }
    switch (ev.kind) {
        case ChangeKind::created: {
            mark_dirty(s);
            std::vector<std::string> kept;
            for (const std::string& p : ev.paths) {
                if (!is_folder(p) && passes_filters(p, exclude, hidden_ok)) {
                    kept.push_back(path_text(p));
                }
            }
            if (!kept.empty()) {
                auto w = index.write();
                if (!w.poisoned()) {
                    for (const std::string& p : kept) {
                        w->insert(p);
                    }
                }
            }
            break;
        }
        case ChangeKind::folder_removed: {
            mark_dirty(s);
            auto w = write_counted(index, &st.folders);
            if (!w.poisoned()) {
                for (const std::string& p : ev.paths) {
                    std::string text = path_text(p);
                    if (st.folders.may_hold(text)) {
                        w->remove_prefix(text);
                    }
                }
            }
            break;
        }
        case ChangeKind::removed:
            mark_dirty(s);
            for (std::string& p : ev.paths) {
                st.pending_removes.push_back(std::move(p));
            }
            if (st.pending_removes.size() > kPendingRemoveLimit) {
                apply_pending_removes(index, st.pending_removes, &st.folders);
            }
            break;
        case ChangeKind::renamed_from:
            mark_dirty(s);
            st.pending_from = std::move(ev.paths);
            break;
        case ChangeKind::renamed_to:
            mark_dirty(s);
            if (!st.pending_from.empty()) {
                std::string from = std::move(st.pending_from.back());
                st.pending_from.pop_back();
                if (!ev.paths.empty()) {
                    apply_rename(index, from, ev.paths.front(), exclude, hidden_ok, &st.folders);
                }
            } else if (!ev.paths.empty()) {
                add_created_path(index, ev.paths.front(), exclude, hidden_ok);
            }
            break;
        case ChangeKind::renamed_both:
            mark_dirty(s);
            if (ev.paths.size() >= 2) {
                apply_rename(index, ev.paths[0], ev.paths[1], exclude, hidden_ok, &st.folders);
            }
            break;
        case ChangeKind::renamed_other:
            mark_dirty(s);
            if (ev.paths.size() > 1) {
                apply_rename(index, ev.paths[0], ev.paths[1], exclude, hidden_ok, &st.folders);
            } else {
                st.pending_from = std::move(ev.paths);
            }
            break;
        case ChangeKind::unwatched:
            note_unwatched(st, std::move(ev.paths));
            break;
        case ChangeKind::other:
            break;
    }
}

// Brings the index in line with the disk under each unwatched folder, and tries once
// more to watch it (watches may have been freed since).
void rescan_unwatched(WatchState& st, sys::ChangeWatcher& watcher,
                      const std::function<bool()>& cancelled) {
    const WatchStart& s = st.start;
    std::vector<std::string> folders;
    folders.swap(st.unwatched);
    std::vector<std::string> still;
    for (const std::string& f : folders) {
        if (auto tw = watcher.watch_recursive(f, cancelled)) {
            for (std::string& u : tw->unwatched)
                still.push_back(std::move(u));
        } else {
            still.push_back(f);
        }
    }
    apply_pending_removes(*s.index, st.pending_removes, &st.folders);
    const ExcludeMatcher exclude(s.settings.scope.exclude);
    for (const std::string& f : folders) {
        if (cancelled()) {
            break;
        }
        // The walk yields to the rest of the machine; the index is edited here, at the
        // thread's own priority, so a search never waits on a starved writer.
        std::vector<std::string> found;
        std::mutex mu;
        sys::run_at_low_priority([&] {
            sys::walk(sys::WalkOptions{{f}, false, 1},
                      [&](int, const sys::WalkItem* item, std::string_view) {
                          if (cancelled()) {
                              return sys::WalkStep::Quit;
                          }
                          if (item == nullptr) {
                              return sys::WalkStep::Continue;
                          }
                          const std::string text = path_text(item->path);
                          if (exclude.matches(text)) {
                              return sys::WalkStep::Skip;
                          }
                          if (item->kind != sys::WalkKind::folder &&
                              (s.settings.scope.include_hidden || !item->hidden)) {
                              std::lock_guard lock(mu);
                              found.push_back(text);
                          }
                          return sys::WalkStep::Continue;
                      });
        });
        if (cancelled()) {
            break;
        }
        auto w = write_counted(*s.index, &st.folders);
        if (w.poisoned()) {
            continue;
        }
        const uint64_t before = w->live();
        w->remove_prefix(path_text(f));
        for (const std::string& p : found) {
            w->insert(p);
        }
        if (!found.empty() || w->live() != before) {
            mark_dirty(s);
        }
    }
    st.unwatched = std::move(still);
}

// The roots in the order they are watched: the custom roots first (each that no earlier
// one covers), since the watch limit may run out in a drive's tree; then the drives.
// A root the exclusions leave out is not watched, as the walk does not enter it.
std::vector<std::string> watch_order(const WatchStart& s) {
    const auto& scope = s.settings.scope;
    std::vector<std::string> roots = scope_roots(ComputerScope{}, scope.custom_roots, {});
    for (const DriveInfo& d : s.drives) {
        if (std::find(roots.begin(), roots.end(), d.root) == roots.end()) {
            roots.push_back(d.root);
        }
    }
    std::erase_if(roots,
                  [&](const std::string& r) { return is_excluded(path_text(r), scope.exclude); });
    return roots;
}

// One watcher generation at a time holds the system's watches: a new generation sets up
// its own only once the old one has let go of its watches.
std::timed_mutex g_generation_baton;

}  // namespace

void forward_watch_event(Sender<sys::ChangeReport>& tx, sys::ChangeReport report) {
    // The thread's channel is unbounded: the watcher's own thread must never wait on
    // the index, or the system's event queue would overflow behind it.
    tx.send(std::move(report));
}

void add_created_path(LockedIndex& index, std::string_view path,
                      const std::vector<std::string>& exclude, bool include_hidden) {
    if (is_folder(path) || !passes_filters(path, exclude, include_hidden)) {
        return;
    }
    std::string text = path_text(path);
    auto w = index.write();
    if (!w.poisoned()) {
        w->insert(text);
    }
}

void apply_rename(LockedIndex& index, std::string_view from, std::string_view to,
                  const std::vector<std::string>& exclude, bool include_hidden,
                  EntryFolders* known_folders) {
    const std::string from_text = path_text(from);
    if (!is_folder(to)) {
        {
            auto w = write_counted(index, known_folders);
            if (!w.poisoned()) {
                if (w->remove(from_text) && known_folders != nullptr) {
                    known_folders->removed(from_text);
                }
            }
        }
        add_created_path(index, to, exclude, include_hidden);
        return;
    }
    if (!passes_filters(to, exclude, include_hidden)) {
        auto w = index.write();
        if (!w.poisoned()) {
            w->remove_prefix(from_text);
        }
        return;
    }
    const std::string to_text = path_text(to);
    auto w = write_counted(index, known_folders);
    if (w.poisoned() || from_text == to_text) {
        return;
    }
    std::vector<std::string> old_paths;
    std::vector<std::string> new_paths;
    const SearchIndex& idx = *w;
    const auto entries = idx.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].deleted) {
            continue;
        }
        std::string_view p = idx.entry_path(i);
        if (p == from_text || lies_under(p, from_text)) {
            old_paths.emplace_back(p);
            new_paths.push_back(to_text + std::string(p.substr(from_text.size())));
        }
    }
    remove_all(*w, old_paths);
    if (known_folders != nullptr) {
        for (const std::string& p : old_paths) {
            known_folders->removed(p);
        }
    }
    for (const std::string& p : new_paths) {
        w->insert(p);
    }
}

void apply_pending_removes(LockedIndex& index, std::vector<std::string>& pending_removes,
                           EntryFolders* known_folders) {
    if (pending_removes.empty()) {
        return;
    }
    auto w = write_counted(index, known_folders);
    if (w.poisoned()) {
        return;
    }
    std::vector<std::string> queued;
    queued.swap(pending_removes);
    std::vector<std::string> folders;
    for (const std::string& p : queued) {
        std::string text = path_text(p);
        if (w->remove(text)) {
            if (known_folders != nullptr) {
                known_folders->removed(text);
            }
        } else {
            folders.push_back(std::move(text));
        }
    }
    // A path that no live entry lies below (a hidden or excluded file, a file never
    // indexed, a folder whose files went first) needs no scan.
    if (known_folders != nullptr) {
        std::erase_if(folders,
                      [&](const std::string& dir) { return !known_folders->may_hold(dir); });
    }
    if (folders.empty()) {
        return;
    }
    std::vector<std::string> doomed;
    const SearchIndex& idx = *w;
    const auto entries = idx.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].deleted) {
            continue;
        }
        std::string_view p = idx.entry_path(i);
        for (const std::string& dir : folders) {
            if (lies_under(p, dir)) {
                doomed.emplace_back(p);
                break;
            }
        }
    }
    remove_all(*w, doomed);
}

void index_watcher_thread(WatchStart start, sys::ChangeWatcherFactory make_watcher,
                          std::chrono::milliseconds rescan_every) {
    const uint64_t g = start.own_generation;
    auto moved_on = [&] {
        return start.generation->load() != g || (start.stop && start.stop->load());
    };
    // Waiting for the old generation, which lets go within its 250 ms; this one's owner
    // may go meanwhile, so the wait is never blind.
    std::unique_lock baton(g_generation_baton, std::defer_lock);
    while (!baton.try_lock_for(std::chrono::milliseconds(kWatchWaitMs))) {
        if (moved_on()) {
            return;
        }
    }
    if (moved_on()) {
        return;
    }
    auto [tx, rx] = make_unbounded_channel<sys::ChangeReport>();
    // The folders the walk enters: not excluded ones (a hidden folder is entered).
    auto exclude = std::make_shared<const ExcludeMatcher>(start.settings.scope.exclude);
    auto watcher = make_watcher(
        [tx = std::move(tx)](sys::ChangeReport r) mutable {
            forward_watch_event(tx, std::move(r));
        },
        [exclude](std::string_view folder) { return !exclude->matches(path_text(folder)); });
    if (!watcher) {
        search_trace(
            fmt::format("watcher unavailable, index stays cold: {}", watcher.error().message()));
        return;
    }
    WatchState st{start, {}, {}, {}, {}, false};
    for (const std::string& root : watch_order(start)) {
        auto tw = (*watcher)->watch_recursive(root, moved_on);
        if (!tw) {
            search_trace(fmt::format("cannot watch {}: {}", root, tw.error().message()));
            // Followed by the scans, like the folders the limit leaves; watched as soon
            // as it can be.
            note_unwatched(st, {root}, sys::is_watch_limit(tw.error()));
            continue;
        }
        if (tw->first_error) {
            search_trace(fmt::format("cannot watch {}: {}", root, tw->first_error->message()));
        }
        note_unwatched(st, std::move(tw->unwatched));
        if (tw->cancelled) {
            break;
        }
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point last_rescan = Clock::now();
    Clock::duration rescan_wait = rescan_every;
    while (!moved_on()) {
        Received<sys::ChangeReport> r = rx.recv_timeout_ms(kWatchWaitMs);
        if (r.status == RecvStatus::value) {
            if (moved_on()) {
                break;
            }
            if (r.value->has_value()) {
                handle_event(st, std::move(**r.value));
            }
        } else if (r.status == RecvStatus::timeout) {
            apply_pending_removes(*start.index, st.pending_removes, &st.folders);
        } else if (r.status == RecvStatus::disconnected) {
            break;
        }
        if (!st.unwatched.empty() && Clock::now() - last_rescan >= rescan_wait) {
            const Clock::time_point began = Clock::now();
            rescan_unwatched(st, **watcher, moved_on);
            last_rescan = Clock::now();
            // A scan of many folders comes round less often: at most a tenth of the time.
            rescan_wait = std::max<Clock::duration>(rescan_every, 9 * (last_rescan - began));
        }
    }
    watcher->reset();
}

std::function<void(WatchStart)> owned_watcher_starter(sys::ChangeWatcherFactory make_watcher) {
    auto threads = std::make_shared<BuildThreads>();
    return [threads, make_watcher = std::move(make_watcher)](WatchStart start) {
        Flag stop = make_flag();
        start.stop = stop;
        threads->start(stop, [start = std::move(start), make_watcher] {
            index_watcher_thread(start, make_watcher);
        });
    };
}

}  // namespace doz::search
