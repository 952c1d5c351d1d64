// The folder watch over inotify: one watch descriptor for the folder, and an eventfd
// that ends the thread's wait when the handle goes.

#include "doz/os/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "doz/thread.hpp"

namespace doz::os {

namespace {

constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MODIFY;
// A change is told once it has been quiet this long (at most kSettleRounds times over):
// an owner that looked in the middle of one (after the create, before the touch or the
// last write) would read a time or a text that is about to change again.
constexpr int kQuietMs = 20;
constexpr int kSettleRounds = 10;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

struct WatchFd {
    int fd = -1;
    explicit WatchFd(int f) : fd(f) {}
    ~WatchFd() {
        if (fd >= 0)
            ::close(fd);
    }
    WatchFd(const WatchFd&) = delete;
    WatchFd& operator=(const WatchFd&) = delete;
};

}  // namespace

struct FileWatch::Impl {
    WatchFd queue;
    WatchFd stop;
    std::vector<std::string> names;
    std::function<void()> changed;
    std::thread thread;
    std::atomic<bool> listening{true};

    Impl(int q, int s) : queue(q), stop(s) {}

    bool names_one(std::string_view name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // Reads what is queued; true when a report names a watched file or the folder.
    bool read_reports() {
        alignas(inotify_event) std::array<char, 4096> buf;
        bool hit = false;
        for (;;) {
            ssize_t n = ::read(queue.fd, buf.data(), buf.size());
            if (n <= 0)
                return hit;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + at);
                if ((ev->mask & kFolderGone) != 0) {
                    listening = false;
                    hit = true;
                } else if (ev->len > 0 && names_one(ev->name))
                    hit = true;
                at += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
    }

    void run() {
        std::array<pollfd, 2> fds{pollfd{queue.fd, POLLIN, 0}, pollfd{stop.fd, POLLIN, 0}};
        while (listening) {
            int r = ::poll(fds.data(), fds.size(), -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN) != 0)
                break;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                break;
            if ((fds[0].revents & POLLIN) == 0 || !read_reports())
                continue;
            for (int round = 0; round < kSettleRounds && listening; ++round) {
                pollfd q{queue.fd, POLLIN, 0};
                if (::poll(&q, 1, kQuietMs) <= 0)
                    break;
                (void)read_reports();
            }
            if (changed)
                changed();
        }
        listening = false;
    }
};

FileWatch::FileWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool FileWatch::listening() const {
    return impl_->listening.load();
}

FileWatch::~FileWatch() {
    if (!impl_)
        return;
    const uint64_t one = 1;
    (void)!::write(impl_->stop.fd, &one, sizeof one);
    if (impl_->thread.joinable())
        impl_->thread.join();
}

Result<std::unique_ptr<FileWatch>> FileWatch::create(const std::filesystem::path& dir,
                                                     std::vector<std::string> names,
                                                     std::function<void()> changed) {
    int q = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (q < 0)
        return fail(Error::from_os(errno, "file watch: no change queue"));
    int s = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s < 0) {
        int e = errno;
        ::close(q);
        return fail(Error::from_os(e, "file watch: no stop event"));
    }
    auto impl = std::make_unique<Impl>(q, s);
    if (::inotify_add_watch(q, dir.c_str(),
                            kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
        return fail(Error::from_os(errno, "file watch: cannot watch " + dir.string()));
    impl->names = std::move(names);
    impl->changed = std::move(changed);
    Impl* raw = impl.get();
    auto t = DOZ_TRY(spawn_joinable("doz-file-watch", [raw] { raw->run(); }));
    impl->thread = std::move(t);
    return std::unique_ptr<FileWatch>(new FileWatch(std::move(impl)));
}

}  // namespace doz::os
