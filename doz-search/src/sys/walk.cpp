#include "sys/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

namespace doz::search::sys {

namespace {

// One folder on the current descent, for the loop test.
struct Ancestor {
    dev_t dev;
    ino_t ino;
    std::shared_ptr<const Ancestor> parent;
};

struct Task {
    std::string path;
    dev_t root_dev = 0;
    bool is_root = false;
    bool via_link = false;
    std::shared_ptr<const Ancestor> ancestors;
};

std::string os_error_text(std::string_view what, std::string_view path, int err) {
    return fmt::format("{} {}: {} (os error {})", what, path, std::strerror(err), err);
}

// Sets `out` to the folder and its separator, keeping its buffer; returns where the
// names of its items start.
size_t folder_prefix_into(std::string& out, std::string_view dir) {
    out.assign(dir);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    return out.size();
}

class Walker {
  public:
    Walker(const WalkOptions& options, const WalkVisitor& visitor)
        : options_(options), visitor_(visitor) {}

    void run() {
        for (const std::string& root : options_.roots) {
            if (quit_)
                break;
            start_root(root);
        }
        int n = std::max(1, options_.threads);
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (int t = 0; t < n; ++t)
            threads.emplace_back([this, t] { worker(t); });
        for (auto& th : threads)
            th.join();
    }

  private:
    WalkStep visit(int thread, const WalkItem* item, std::string_view error) {
        WalkStep step = visitor_(thread, item, error);
        if (step == WalkStep::Quit) {
            quit_ = true;
            cv_.notify_all();
        }
        return step;
    }

    // Roots are reported and queued on the calling thread, before the workers start.
    void start_root(const std::string& root) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) {
            visit(0, nullptr, os_error_text("cannot read", root, errno));
            return;
        }
        bool folder = S_ISDIR(st.st_mode);
        WalkItem item{root, folder ? WalkKind::folder : WalkKind::other, false};
        if (visit(0, &item, {}) != WalkStep::Continue || !folder)
            return;
        std::lock_guard lock(mu_);
        stack_.push_back(Task{root, st.st_dev, true, true, nullptr});
    }

    void worker(int thread) {
        std::vector<Task> found;
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mu_);
                ++idle_;
                if (idle_ == std::max(1, options_.threads) && stack_.empty())
                    cv_.notify_all();
                cv_.wait(lock, [&] {
                    return quit_ || !stack_.empty() || idle_ == std::max(1, options_.threads);
                });
                if (quit_ || stack_.empty())
                    return;
                --idle_;
                task = std::move(stack_.back());
                stack_.pop_back();
            }
            found.clear();
            list_folder(thread, task, found);
            if (!found.empty()) {
                std::lock_guard lock(mu_);
                for (auto& f : found)
                    stack_.push_back(std::move(f));
                cv_.notify_all();
            }
        }
    }

    void list_folder(int thread, const Task& task, std::vector<Task>& found) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (!task.via_link)
            flags |= O_NOFOLLOW;
        int fd = ::open(task.path.c_str(), flags);
        if (fd < 0) {
            visit(thread, nullptr, os_error_text("cannot open folder", task.path, errno));
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            visit(thread, nullptr, os_error_text("cannot read", task.path, err));
            return;
        }
        // A folder of another file system is a mount inside this root: not entered.
        if (!task.is_root && st.st_dev != task.root_dev) {
            ::close(fd);
            return;
        }
        for (const Ancestor* a = task.ancestors.get(); a; a = a->parent.get()) {
            if (a->dev == st.st_dev && a->ino == st.st_ino) {
                ::close(fd);
                visit(thread, nullptr, fmt::format("link loop at {}", task.path));
                return;
            }
        }
        auto self =
            std::make_shared<const Ancestor>(Ancestor{st.st_dev, st.st_ino, task.ancestors});

        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            int err = errno;
            ::close(fd);
            visit(thread, nullptr, os_error_text("cannot open folder", task.path, err));
            return;
        }
        // The names back to back in one buffer: one allocation per folder, not per entry.
        struct Item {
            uint32_t off;
            uint32_t len;
            unsigned char type;
        };
        std::vector<Item> items;
        std::string names;
        bool has_hidden_file = false;
        errno = 0;
        while (dirent* d = ::readdir(dir)) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            if (n[0] == '.' && std::strcmp(n, ".hidden") == 0)
                has_hidden_file = true;
            const size_t len = std::strlen(n);
            items.push_back(
                Item{static_cast<uint32_t>(names.size()), static_cast<uint32_t>(len), d->d_type});
            names.append(n, len + 1);  // with its NUL, for the calls below
        }
        if (errno != 0)
            visit(thread, nullptr, os_error_text("cannot list", task.path, errno));

        std::unordered_set<std::string> listed;
        if (has_hidden_file)
            listed = read_hidden(dirfd(dir));

        std::string path;
        const size_t name_at = folder_prefix_into(path, task.path);
        for (const Item& it : items) {
            if (quit_)
                break;
            const char* name = names.data() + it.off;
            const std::string_view name_view(name, it.len);
            unsigned char type = it.type;
            struct stat est {};
            bool have_stat = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(dirfd(dir), name, &est, AT_SYMLINK_NOFOLLOW) == 0) {
                    have_stat = true;
                    type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISLNK(est.st_mode) ? DT_LNK : DT_REG;
                }
            }
            WalkKind kind = type == DT_DIR   ? WalkKind::folder
                            : type == DT_LNK ? WalkKind::link
                                             : WalkKind::other;
            bool enter_via_link = false;
            if (kind == WalkKind::link && options_.follow_links) {
                if (::fstatat(dirfd(dir), name, &est, 0) == 0) {
                    kind = S_ISDIR(est.st_mode) ? WalkKind::folder : WalkKind::other;
                    enter_via_link = kind == WalkKind::folder;
                }
            }
            (void)have_stat;
            path.resize(name_at);
            path.append(name_view);
            bool hidden =
                name[0] == '.' || (!listed.empty() && listed.count(std::string(name_view)) != 0);
            WalkItem item{path, kind, hidden, task.path.size(), name_at};
            WalkStep step = visit(thread, &item, {});
            if (step == WalkStep::Quit)
                break;
            if (step == WalkStep::Skip || kind != WalkKind::folder)
                continue;
            found.push_back(Task{path, task.root_dev, false, enter_via_link, self});
        }
        ::closedir(dir);
    }

    static std::unordered_set<std::string> read_hidden(int dir_fd) {
        std::unordered_set<std::string> names;
        int fd = ::openat(dir_fd, ".hidden", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return names;
        std::string text;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text.size() > (1 << 20))
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                names.insert(std::move(line));
            start = end + 1;
        }
        return names;
    }

    const WalkOptions& options_;
    const WalkVisitor& visitor_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Task> stack_;  // guarded by mu_
    int idle_ = 0;             // guarded by mu_
    std::atomic<bool> quit_{false};
};

}  // namespace

void walk(const WalkOptions& options, const WalkVisitor& visitor) {
    Walker walker(options, visitor);
    walker.run();
}

}  // namespace doz::search::sys
