// The change watcher on inotify: one watch per folder, rename halves paired by their
// cookie, IN_Q_OVERFLOW as the rescan mark. The watches in use are counted from the
// inotify lines of /proc/<pid>/fdinfo of the user's processes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "doz/thread.hpp"
#include "sys/change_watcher.hpp"

namespace doz::search::sys {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// How long the first half of a rename waits for its second half before it counts as
// a move out of the watched trees.
constexpr int kRenamePairWaitMs = 10;

bool is_under(std::string_view path, std::string_view dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

// The inotify lines (one per watch) of an open fdinfo file.
size_t count_watch_lines(int fd) {
    size_t count = 0;
    char buf[4096];
    bool line_start = true;
    // "inotify " at a line's start; a line may be cut between reads.
    size_t matched = 0;
    static constexpr std::string_view kTag = "inotify ";
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (line_start || matched > 0) {
                if (matched < kTag.size() && c == kTag[matched]) {
                    if (++matched == kTag.size()) {
                        ++count;
                        matched = 0;
                    }
                } else {
                    matched = 0;
                }
            }
            line_start = c == '\n';
        }
    }
    return count;
}

// The watches held by the inotify instances of one process.
size_t process_watches(int proc_fd, const char* pid) {
    std::string fd_dir = std::string(pid) + "/fd";
    int dir_fd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return 0;
    }
    DIR* d = ::fdopendir(dir_fd);
    if (d == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    size_t count = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        char target[64];
        ssize_t n = ::readlinkat(dir_fd, e->d_name, target, sizeof target - 1);
        if (n <= 0 || std::string_view(target, static_cast<size_t>(n)) != "anon_inode:inotify") {
            continue;
        }
        std::string info = std::string(pid) + "/fdinfo/" + e->d_name;
        int fd = ::openat(proc_fd, info.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            count += count_watch_lines(fd);
            ::close(fd);
        }
    }
    ::closedir(d);
    return count;
}

class InotifyWatcher final : public ChangeWatcher {
  public:
    InotifyWatcher(int fd, int wake_fd, ChangeHandler handler, WatcherOptions options)
        : fd_(fd), wake_fd_(wake_fd), handler_(std::move(handler)), options_(std::move(options)) {}

    ~InotifyWatcher() override {
        stop_.store(true);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
        if (thread_.joinable()) {
            thread_.join();
        }
        handler_ = nullptr;
        ::close(fd_);
        ::close(wake_fd_);
    }

    void start() {
        thread_ = std::thread([this] { guarded_run(); });
    }

    Result<TreeWatch> watch_recursive(std::string_view root,
                                      const std::function<bool()>& cancelled) override {
        std::string top(root);
        while (top.size() > 1 && top.back() == '/') {
            top.pop_back();
        }
        struct stat st {};
        if (::stat(top.c_str(), &st) != 0) {
            return fail_os("");  // the caller names the root
        }
        refresh_budget();
        if (add_watch(top) < 0) {
            return fail_os("");  // the caller names the root
        }
        TreeWatch out;
        add_tree(top, st.st_dev, nullptr, out, cancelled, true);
        if (!out.cancelled) {
            std::lock_guard lock(mu_);
            done_roots_.insert(top);
        }
        return out;
    }

  private:
    struct PendingMove {
        uint32_t cookie = 0;
        std::string path;
        bool is_folder = false;
    };

    void guarded_run() {
        try {
            run();
        } catch (const std::exception& e) {
            report_panic(e.what());
        }
    }

    void emit(ChangeKind kind, std::vector<std::string> paths) {
        handler_(ChangeEvent{kind, std::move(paths), false});
    }

    // One watch, made and recorded under the lock, so that the reader never sees an
    // event of a watch it cannot name. Gives the watch, or -1 with errno set.
    int add_watch(const std::string& path) {
        std::lock_guard lock(mu_);
        if (paths_.size() >= std::min(options_.watch_limit, budget_)) {
            errno = ENOSPC;
            return -1;
        }
        int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
        if (wd >= 0) {
            paths_[wd] = path;
        }
        return wd;
    }

    // The share of the user's watches this watcher may hold, read again when it is a few
    // seconds old: other programs take and free watches all the time.
    void refresh_budget() {
        if (!options_.usage) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mu_);
            if (budget_read_ && now - *budget_read_ < std::chrono::seconds(2)) {
                return;
            }
        }
        std::optional<WatchUsage> usage = options_.usage();
        std::lock_guard lock(mu_);
        budget_read_ = now;
        budget_ = usage ? watch_budget(*usage, paths_.size()) : SIZE_MAX;
    }

    bool enters(const std::string& folder) const {
        return !options_.enter || options_.enter(folder);
    }

    bool done_root(const std::string& folder) {
        std::lock_guard lock(mu_);
        return !done_roots_.empty() && done_roots_.count(folder) > 0;
    }

    // Watches every folder below `dir` (same device); with `created` set, also lists
    // the files met there, which appeared before their folder's watch did. The lock is
    // taken per watch, never across the walk: events keep flowing while a large tree
    // is set up. Hidden (dot) folders, where caches and version-control stores churn,
    // are set up after every visible folder of the tree, so that a limit runs out in
    // them first. Once the limit is reached no more watches are tried; the folders left
    // are listed as unwatched (their trees with them).
    void add_tree(const std::string& dir, dev_t dev, std::vector<std::string>* created,
                  TreeWatch& out, const std::function<bool()>& cancelled, bool setup) {
        bool exhausted = false;
        size_t watched = 0;
        // Gives whether `folder` is watched now; its tree is listed once it is.
        auto try_watch = [&](std::string& folder) {
            if (exhausted) {
                out.unwatched.push_back(std::move(folder));
                return false;
            }
            if (add_watch(folder) < 0) {
                if (errno == ENOSPC) {
                    exhausted = true;
                    out.unwatched.push_back(std::move(folder));
                } else if (!out.first_error) {
                    out.first_error = Error::last_os("watch " + folder);
                }
                return false;
            }
            ++watched;
            if (setup && options_.on_setup_folder) {
                options_.on_setup_folder(watched);
            }
            return true;
        };
        std::vector<std::string> stack{dir};  // watched, to be listed
        std::vector<std::string> hidden;      // met, to be watched once the stack is done
        while (!stack.empty() || !hidden.empty()) {
            if (stop_.load() || (cancelled && cancelled())) {
                out.cancelled = true;
                return;
            }
            if (stack.empty()) {
                std::string next = std::move(hidden.back());
                hidden.pop_back();
                if (try_watch(next)) {
                    stack.push_back(std::move(next));
                }
                continue;
            }
            std::string cur = std::move(stack.back());
            stack.pop_back();
            DIR* d = ::opendir(cur.c_str());
            if (d == nullptr) {
                continue;
            }
            while (dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                std::string child = join(cur, name);
                bool folder = e->d_type == DT_DIR;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat cs {};
                    folder = ::lstat(child.c_str(), &cs) == 0 && S_ISDIR(cs.st_mode);
                }
                if (!folder) {
                    if (created != nullptr) {
                        created->push_back(std::move(child));
                    }
                    continue;
                }
                struct stat cs {};
                if (::lstat(child.c_str(), &cs) != 0 || cs.st_dev != dev) {
                    continue;  // another volume is not entered
                }
                if (!enters(child) || done_root(child)) {
                    continue;  // left out, or a tree of its own
                }
                if (name.front() == '.' && !exhausted) {
                    hidden.push_back(std::move(child));
                    continue;
                }
                if (stop_.load() || (cancelled && cancelled())) {
                    out.cancelled = true;
                    ::closedir(d);
                    return;
                }
                if (try_watch(child)) {
                    stack.push_back(std::move(child));
                }
            }
            ::closedir(d);
        }
    }

    // A folder appeared (created or moved in): watch it and report what it holds.
    void folder_arrived(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !enters(path)) {
            return;
        }
        TreeWatch out;
        std::vector<std::string> created;
        if (add_watch(path) < 0) {
            if (errno == ENOSPC) {
                out.unwatched.push_back(path);
            } else {
                out.first_error = Error::last_os("watch " + path);
            }
        } else {
            add_tree(path, st.st_dev, &created, out, {}, false);
        }
        if (out.first_error) {
            handler_(std::unexpected(std::move(*out.first_error)));
        }
        for (std::string& p : out.unwatched) {
            emit(ChangeKind::unwatched, {std::move(p)});
        }
        for (std::string& p : created) {
            emit(ChangeKind::created, {std::move(p)});
        }
    }

    // Roots at or below a folder that moved or went are no longer trees of their own.
    void forget_roots_locked(const std::string& dir) {
        std::erase_if(done_roots_,
                      [&](const std::string& r) { return r == dir || is_under(r, dir); });
    }

    void rename_watched(const std::string& from, const std::string& to) {
        std::lock_guard lock(mu_);
        forget_roots_locked(from);
        for (auto& [wd, p] : paths_) {
            if (p == from) {
                p = to;
            } else if (is_under(p, from)) {
                p = to + p.substr(from.size());
            }
        }
    }

    void forget_tree(const std::string& dir) {
        std::lock_guard lock(mu_);
        forget_roots_locked(dir);
        for (auto it = paths_.begin(); it != paths_.end();) {
            if (it->second == dir || is_under(it->second, dir)) {
                ::inotify_rm_watch(fd_, it->first);
                it = paths_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The first half of a rename found no second half: the item left the trees.
    void flush_pending() {
        if (!pending_) {
            return;
        }
        PendingMove m = std::move(*pending_);
        pending_.reset();
        if (m.is_folder) {
            forget_tree(m.path);
            emit(ChangeKind::folder_removed, {std::move(m.path)});
        } else {
            emit(ChangeKind::removed, {std::move(m.path)});
        }
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            handler_(ChangeEvent{ChangeKind::other, {}, true});
            return;
        }
        std::string dir;
        {
            std::lock_guard lock(mu_);
            auto it = paths_.find(ev.wd);
            if (it == paths_.end()) {
                return;
            }
            if (ev.mask & IN_IGNORED) {
                paths_.erase(it);
                return;
            }
            dir = it->second;
        }
        if (ev.len == 0) {
            return;
        }
        std::string path = join(dir, ev.name);
        const bool folder = (ev.mask & IN_ISDIR) != 0;
        if (ev.mask & IN_MOVED_TO) {
            if (pending_ && pending_->cookie == ev.cookie) {
                std::string from = std::move(pending_->path);
                pending_.reset();
                if (folder) {
                    rename_watched(from, path);
                }
                emit(ChangeKind::renamed_both, {std::move(from), std::move(path)});
                return;
            }
            flush_pending();
            emit(ChangeKind::created, {path});
            if (folder) {
                folder_arrived(path);
            }
            return;
        }
        flush_pending();
        if (ev.mask & IN_MOVED_FROM) {
            pending_ = PendingMove{ev.cookie, std::move(path), folder};
        } else if (ev.mask & IN_CREATE) {
            emit(ChangeKind::created, {path});
            if (folder) {
                folder_arrived(path);
            }
        } else if (ev.mask & IN_DELETE) {
            emit(folder ? ChangeKind::folder_removed : ChangeKind::removed, {std::move(path)});
        }
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        while (!stop_.load()) {
            int rc = ::poll(fds, 2, pending_ ? kRenamePairWaitMs : -1);
            if (rc < 0) {
                if (errno == EINTR) {
                    continue;
                }
                handler_(std::unexpected(Error::last_os("poll inotify")));
                return;
            }
            if (rc == 0) {
                flush_pending();
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                handler_(std::unexpected(Error::last_os("read inotify")));
                return;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                handle(*ev);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    const int fd_;
    const int wake_fd_;
    ChangeHandler handler_;
    const WatcherOptions options_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::unordered_map<int, std::string> paths_;  // guarded by mu_: watch -> folder
    std::unordered_set<std::string> done_roots_;  // guarded by mu_: trees set up whole
    size_t budget_ = SIZE_MAX;                    // guarded by mu_
    std::optional<std::chrono::steady_clock::time_point> budget_read_;  // guarded by mu_
    std::optional<PendingMove> pending_;                                // watcher thread only
};

}  // namespace

bool is_watch_limit(const Error& error) {
    return error.kind() == ErrorKind::os && error.os_code() == ENOSPC;
}

std::optional<WatchUsage> read_watch_usage() {
    WatchUsage usage;
    {
        int fd = ::open("/proc/sys/fs/inotify/max_user_watches", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        char text[32] = {};
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) {
            return std::nullopt;
        }
        char* end = nullptr;
        const unsigned long long limit = std::strtoull(text, &end, 10);
        if (end == text) {
            return std::nullopt;
        }
        usage.user_limit = static_cast<size_t>(limit);
    }
    int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) {
        return std::nullopt;
    }
    DIR* d = ::fdopendir(proc_fd);
    if (d == nullptr) {
        ::close(proc_fd);
        return std::nullopt;
    }
    // The user's watches are charged to the effective user of the programs that made them,
    // which owns their /proc folders.
    const uid_t me = ::geteuid();
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') {
            continue;
        }
        struct stat st {};
        if (::fstatat(proc_fd, e->d_name, &st, 0) != 0 || st.st_uid != me) {
            continue;
        }
        usage.in_use += process_watches(proc_fd, e->d_name);
    }
    ::closedir(d);
    return usage;
}

size_t watch_budget(const WatchUsage& usage, size_t own) {
    const size_t others = usage.in_use > own ? usage.in_use - own : 0;
    const size_t reserve = usage.user_limit / 4 + (usage.user_limit % 4 != 0 ? 1 : 0);
    const size_t usable = usage.user_limit - reserve;
    return usable > others ? usable - others : 0;
}

Result<std::unique_ptr<ChangeWatcher>> create_change_watcher(ChangeHandler handler,
                                                             FolderFilter enter) {
    WatcherOptions options;
    options.enter = std::move(enter);
    return create_change_watcher_with(std::move(handler), std::move(options));
}

Result<std::unique_ptr<ChangeWatcher>> create_change_watcher_with(ChangeHandler handler,
                                                                  WatcherOptions options) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return fail_os("inotify_init1");
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        auto err = fail_os("eventfd");
        ::close(fd);
        return err;
    }
    auto w = std::make_unique<InotifyWatcher>(fd, wake, std::move(handler), std::move(options));
    try {
        w->start();
    } catch (const std::system_error& e) {
        return fail(ErrorKind::other, std::string("watcher thread: ") + e.what());
    }
    return std::unique_ptr<ChangeWatcher>(std::move(w));
}

}  // namespace doz::search::sys
