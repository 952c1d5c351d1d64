/*
 * Walks folder trees on several threads and reports what they hold to a visitor. run() reports the
 * roots on the calling thread and queues the folders among them, then starts the workers. A worker
 * lists one folder at a time and keeps the subfolders on a local stack; the stack under mu_ feeds
 * threads that have run out. The walk ends when all threads are idle and that stack is empty, or
 * after the visitor returns Quit.
 */
#include "sys/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    // Device and inode together identify a folder, whatever path led to it.
    dev_t dev;
    ino_t ino;
    // Folders below the same parent share this chain, which is freed with the last task that holds
    // it.
    std::shared_ptr<const Ancestor> parent;
};

// A getdents64 record: inode (8 bytes), offset (8), record length (2), type (1), then
// the name and its NUL.
constexpr size_t kDentReclenAt = 16;
constexpr size_t kDentTypeAt = 18;
constexpr size_t kDentNameAt = 19;
constexpr size_t kDentsBytes = 32 << 10;

// A folder still to be listed. root_dev is the file system its walk must stay on; via_link allows
// the last part of the path to be a link.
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
    // "/a" becomes "/a/" and gives 3; "/" stays as it is and gives 1.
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
        // worker() must arrive at the same number, since it takes the walk as finished when that
        // many threads are idle.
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
        // One Quit stops the whole walk: the other threads see quit_ before their next item or
        // task. Callers that pass an error can therefore ignore the step returned.
        if (step == WalkStep::Quit) {
            quit_ = true;
            cv_.notify_all();
        }
        return step;
    }

    // Roots are reported and queued on the calling thread, before the workers start.
    void start_root(const std::string& root) {
        // stat follows links, so a root that is a link to a folder is reported and walked as a
        // folder.
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) {
            visit(0, nullptr, os_error_text("cannot read", root, errno));
            return;
        }
        bool folder = S_ISDIR(st.st_mode);
        // Thread index 0 is free to use here because no worker runs yet. A root is never marked
        // hidden, even with a dot name.
        WalkItem item{root, folder ? WalkKind::folder : WalkKind::other, false};
        if (visit(0, &item, {}) != WalkStep::Continue || !folder)
            return;
        std::lock_guard lock(mu_);
        // Marked as root and as reached by a link, so that list_folder() opens a linked root and
        // skips the file system test.
        stack_.push_back(Task{root, st.st_dev, true, true, nullptr});
    }

    // Each thread walks the folders it finds itself, deepest first, and hands some to the
    // shared stack only while another thread waits for work: on deep trees of small
    // folders a lock and a wake-up for every folder cost more than listing it.
    void worker(int thread) {
        const int threads = std::max(1, options_.threads);
        std::vector<Task> local;
        std::vector<Task> found;
        // Allocated as 64-bit words to give the kernel's records the alignment they need; 32 KiB
        // makes 4096 words.
        auto dents = std::make_unique<uint64_t[]>(kDentsBytes / sizeof(uint64_t));
        for (;;) {
            Task task;
            // After a Quit the local folders are left alone and the thread goes to the branch
            // below, where it returns.
            if (!local.empty() && !quit_) {
                task = std::move(local.back());
                local.pop_back();
            } else {
                std::unique_lock lock(mu_);
                ++idle_;
                waiting_.store(idle_, std::memory_order_relaxed);
                // The last thread to run out wakes the others so that they can end. A thread still
                // listing is not counted as idle, so folders it may yet share are not missed.
                if (idle_ == threads && stack_.empty())
                    cv_.notify_all();
                cv_.wait(lock, [&] { return quit_ || !stack_.empty() || idle_ == threads; });
                // idle_ stays raised on the way out; lowering it would make the end condition
                // false for threads that have not checked it yet.
                if (quit_ || stack_.empty())
                    return;
                --idle_;
                waiting_.store(idle_, std::memory_order_relaxed);
                task = std::move(stack_.back());
                stack_.pop_back();
            }
            found.clear();
            list_folder(thread, task, found, dents.get());
            for (auto& f : found)
                local.push_back(std::move(f));
            // A stale count does no harm: folders are shared a little early or late, and the stack
            // itself is only touched under the lock. At least one folder stays with this thread.
            if (local.size() > 1 && waiting_.load(std::memory_order_relaxed) > 0)
                share(local);
        }
    }

    // Moves the shallower half of a thread's folders, the larger parts of the tree, to the
    // shared stack.
    void share(std::vector<Task>& local) {
        // The front holds the folders found earliest. Of 5 folders, the first 2 are given away and
        // the last 3 stay.
        const size_t give = local.size() / 2;
        {
            std::lock_guard lock(mu_);
            for (size_t i = 0; i < give; ++i)
                stack_.push_back(std::move(local[i]));
        }
        local.erase(local.begin(), local.begin() + static_cast<std::ptrdiff_t>(give));
        cv_.notify_all();
    }

    void list_folder(int thread, const Task& task, std::vector<Task>& found, uint64_t* dents) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // If the folder was replaced by a link since it was listed, the open fails instead of
        // following it.
        if (!task.via_link)
            flags |= O_NOFOLLOW;
        int fd = ::open(task.path.c_str(), flags);
        if (fd < 0) {
            visit(thread, nullptr, os_error_text("cannot open folder", task.path, errno));
            return;
        }
        // Taken from the open handle, so the tests below judge the very folder that will be
        // listed.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            // Saved because close may change errno.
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
        // Only folders on the way down to this one count. With a link /a/b to /a, opening /a/b
        // finds the identity of /a in the chain and stops. A folder reached by two separate
        // branches is walked in both.
        for (const Ancestor* a = task.ancestors.get(); a; a = a->parent.get()) {
            if (a->dev == st.st_dev && a->ino == st.st_ino) {
                ::close(fd);
                visit(thread, nullptr, fmt::format("link loop at {}", task.path));
                return;
            }
        }
        auto self =
            std::make_shared<const Ancestor>(Ancestor{st.st_dev, st.st_ino, task.ancestors});

        // The entries straight from the kernel into this thread's buffer: opening a stream
        // on the folder would cost two more calls each, a lot when most folders hold a
        // few files.
        // The names back to back in one buffer: one allocation per folder, not per entry.
        struct Item {
            // Offsets rather than pointers, because `names` may move as it grows.
            uint32_t off;
            uint32_t len;
            unsigned char type;
        };
        std::vector<Item> items;
        std::string names;
        bool has_hidden_file = false;
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, dents, kDentsBytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // Entries read before the failure are still reported below.
                visit(thread, nullptr, os_error_text("cannot list", task.path, errno));
                break;
            }
            if (got == 0)
                break;
            for (long at = 0; at < got;) {
                const char* d = reinterpret_cast<const char*>(dents) + at;
                unsigned short reclen;
                std::memcpy(&reclen, d + kDentReclenAt, sizeof reclen);
                // Advanced before the name is looked at, so that skipping "." or ".." still moves
                // to the next record.
                at += reclen;
                const char* n = d + kDentNameAt;
                if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                    continue;
                // Noted here so that folders without the file are spared an attempt to open it. It
                // has to be read before the first item is reported, as it may name any of them.
                if (n[0] == '.' && std::strcmp(n, ".hidden") == 0)
                    has_hidden_file = true;
                const size_t len = std::strlen(n);
                items.push_back(Item{static_cast<uint32_t>(names.size()),
                                     static_cast<uint32_t>(len),
                                     static_cast<unsigned char>(d[kDentTypeAt])});
                names.append(n, len + 1);  // with its NUL, for the calls below
            }
        }

        std::unordered_set<std::string> listed;
        if (has_hidden_file)
            listed = read_hidden(fd);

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
            // Some file systems leave the type out. If the lookup fails as well, the entry is
            // reported as `other`.
            if (type == DT_UNKNOWN) {
                if (::fstatat(fd, name, &est, AT_SYMLINK_NOFOLLOW) == 0) {
                    have_stat = true;
                    type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISLNK(est.st_mode) ? DT_LNK : DT_REG;
                }
            }
            WalkKind kind = type == DT_DIR   ? WalkKind::folder
                            : type == DT_LNK ? WalkKind::link
                                             : WalkKind::other;
            bool enter_via_link = false;
            if (kind == WalkKind::link && options_.follow_links) {
                // Looks at the link's target. A broken link fails here and stays a `link`.
                if (::fstatat(fd, name, &est, 0) == 0) {
                    kind = S_ISDIR(est.st_mode) ? WalkKind::folder : WalkKind::other;
                    enter_via_link = kind == WalkKind::folder;
                }
            }
            (void)have_stat;
            // One buffer serves all items, so the path given to the visitor holds only during the
            // call.
            path.resize(name_at);
            path.append(name_view);
            bool hidden =
                name[0] == '.' || (!listed.empty() && listed.count(std::string(name_view)) != 0);
            // For "b" in "/a", parent_len is 2 and name_at is 3; in "/" both are 1.
            WalkItem item{path, kind, hidden, task.path.size(), name_at};
            WalkStep step = visit(thread, &item, {});
            if (step == WalkStep::Quit)
                break;
            if (step == WalkStep::Skip || kind != WalkKind::folder)
                continue;
            // Mount points are queued too, and turned away once opened, by the device test above.
            found.push_back(Task{path, task.root_dev, false, enter_via_link, self});
        }
        ::close(fd);
    }

    // One name per line. An unreadable file gives an empty set, and a read error keeps the names
    // read so far.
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
            // The size is tested before appending, so the text ends at 1 MiB plus one buffer at
            // most.
            if (n <= 0 || text.size() > (1 << 20))
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            // The last line needs no newline: "a\r\nb" gives "a" and "b".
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

    // Held by reference: run() joins its threads before walk() returns, so both outlive their use.
    const WalkOptions& options_;
    const WalkVisitor& visitor_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Task> stack_;      // guarded by mu_
    int idle_ = 0;                 // guarded by mu_
    std::atomic<int> waiting_{0};  // idle_, for a look without the lock
    std::atomic<bool> quit_{false};
};

}  // namespace

void walk(const WalkOptions& options, const WalkVisitor& visitor) {
    Walker walker(options, visitor);
    walker.run();
}

}  // namespace doz::search::sys
