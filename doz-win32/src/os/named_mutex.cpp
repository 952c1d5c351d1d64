#include "doz/os/named_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "doz/os/folders.hpp"

// A named mutex is an flock() on a lock file in the private runtime folder. flock locks
// belong to an open file description, so two opens in one process exclude each other
// like two processes do; the kernel drops the lock when its holder dies. Re-entry by the
// owning thread is counted in a process table, since a second flock from the same
// thread would deadlock against itself.

namespace doz::os {
namespace {

struct Held {
    std::thread::id owner;
    int fd = -1;
    int count = 0;
};

std::mutex& table_mu() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, Held>& table() {  // guarded by table_mu()
    static std::map<std::string, Held> t;
    return t;
}

// The runtime folder; without XDG_RUNTIME_DIR a /tmp/doz-<uid> that someone else made is
// refused there, and the locks go to a private folder under the data folder instead, so
// another user squatting the name cannot stop every save.
Result<std::filesystem::path> lock_dir() {
    auto dir = runtime_dir();
    if (dir || env("XDG_RUNTIME_DIR") || dir.error().kind() != ErrorKind::invalid_data)
        return dir;
    return ensure_private_dir(data_dir() / "locks");
}

std::string lock_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\' || c == '/')
            c = '_';
    return out + ".lock";
}

}  // namespace

Result<NamedMutex> NamedMutex::acquire(std::string_view name, std::chrono::milliseconds timeout) {
    std::string key(name);
    {
        std::lock_guard lk(table_mu());
        auto it = table().find(key);
        if (it != table().end() && it->second.owner == std::this_thread::get_id()) {
            ++it->second.count;
            NamedMutex m(key);
            m.owned_ = true;
            return m;
        }
    }

    auto dir = DOZ_TRY(lock_dir());
    auto path = dir / lock_file_name(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail_os(fmt::format("open lock {}", path.string()));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto slice = std::chrono::milliseconds(2);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            Error e = Error::last_os(fmt::format("lock {}", key));
            ::close(fd);
            return fail(e);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return fail(ErrorKind::would_block, fmt::format("timed out waiting for {}", key));
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(slice, deadline - now));
        slice = std::min(slice * 2, std::chrono::milliseconds(20));
    }

    {
        std::lock_guard lk(table_mu());
        table()[key] = Held{std::this_thread::get_id(), fd, 1};
    }
    NamedMutex m(key);
    m.owned_ = true;
    return m;
}

NamedMutex::NamedMutex(NamedMutex&& o) noexcept : name_(std::move(o.name_)), owned_(o.owned_) {
    o.owned_ = false;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept {
    if (this != &o) {
        release();
        name_ = std::move(o.name_);
        owned_ = o.owned_;
        o.owned_ = false;
    }
    return *this;
}

NamedMutex::~NamedMutex() {
    release();
}

void NamedMutex::release() noexcept {
    if (!owned_)
        return;
    owned_ = false;
    std::lock_guard lk(table_mu());
    auto it = table().find(name_);
    if (it == table().end())
        return;
    if (--it->second.count > 0)
        return;
    ::flock(it->second.fd, LOCK_UN);
    ::close(it->second.fd);
    table().erase(it);
}

}  // namespace doz::os
