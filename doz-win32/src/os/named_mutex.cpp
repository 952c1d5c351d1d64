#include "doz/os/named_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "doz/os/folders.hpp"
#include "doz/os/own_files.hpp"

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

// Whether the open file `fd` is still the one that `path` names.
bool same_file_as_name(int fd, const std::filesystem::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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
    return acquire_in({}, name, timeout);
}

Result<NamedMutex> NamedMutex::acquire_in(const std::filesystem::path& in, std::string_view name,
                                          std::chrono::milliseconds timeout) {
    const std::filesystem::path dir = in.empty() ? DOZ_TRY(lock_dir()) : in;
    const std::filesystem::path path = dir / lock_file_name(name);
    std::string key = path.string();
    {
        std::lock_guard lk(table_mu());
        auto it = table().find(key);
        if (it != table().end() && it->second.owner == std::this_thread::get_id()) {
            ++it->second.count;
            NamedMutex m(std::string(name), key);
            m.owned_ = true;
            return m;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto slice = std::chrono::milliseconds(2);
    int fd = -1;
    for (;;) {
        if (fd < 0) {
            // Never through a planted link or into another user's file.
            auto file = OwnFile::open(path, OwnOpen::keep);
            if (!file)
                return fail(file.error().with_context(fmt::format("open lock {}", path.string())));
            fd = static_cast<int>(file->release());
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A planted file replaced meanwhile leaves the lock on a file that has no name.
            if (same_file_as_name(fd, path))
                break;
            ::close(fd);
            fd = -1;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            Error e = Error::last_os(fmt::format("lock {}", name));
            ::close(fd);
            return fail(e);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return fail(ErrorKind::would_block, fmt::format("timed out waiting for {}", name));
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(slice, deadline - now));
        slice = std::min(slice * 2, std::chrono::milliseconds(20));
    }

    {
        std::lock_guard lk(table_mu());
        table()[key] = Held{std::this_thread::get_id(), fd, 1};
    }
    NamedMutex m(std::string(name), key);
    m.owned_ = true;
    return m;
}

Result<InstanceLock> InstanceLock::try_acquire(std::string_view name) {
    InstanceLock lock(DOZ_TRY(NamedMutex::try_acquire(name)));
    auto dir = ensure_private_dir(data_dir() / "locks");
    auto data = dir ? NamedMutex::acquire_in(*dir, name, std::chrono::milliseconds(0))
                    : Result<NamedMutex>(fail(dir.error()));
    if (data)
        lock.data_.emplace(std::move(*data));
    else if (data.error().kind() != ErrorKind::invalid_data)
        return fail(data.error());
    return lock;
}

NamedMutex::NamedMutex(NamedMutex&& o) noexcept
    : name_(std::move(o.name_)), key_(std::move(o.key_)), owned_(o.owned_) {
    o.owned_ = false;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept {
    if (this != &o) {
        release();
        name_ = std::move(o.name_);
        key_ = std::move(o.key_);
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
    auto it = table().find(key_);
    if (it == table().end())
        return;
    if (--it->second.count > 0)
        return;
    ::flock(it->second.fd, LOCK_UN);
    ::close(it->second.fd);
    table().erase(it);
}

}  // namespace doz::os
