#include "doz/os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "doz/os/data_trust.hpp"
#include "doz/os/own_files.hpp"

namespace doz::os {
namespace fs = std::filesystem;

namespace {}  // namespace

ReadHandle::~ReadHandle() {
    if (native_ >= 0)
        ::close(static_cast<int>(native_));
}

Result<ReadHandle> open_regular(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return fail(
                Error(ErrorKind::not_found, fmt::format("{} not found", path.string()), errno));
        return fail_os(fmt::format("open {}", path.string()));
    }
    ReadHandle file(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(Error::last_os(fmt::format("stat {}", path.string())));
    if (!S_ISREG(st.st_mode)) {
        return fail(ErrorKind::invalid_data,
                    fmt::format("{} is not a regular file", path.string()));
    }
    file.size_ = static_cast<uint64_t>(st.st_size);
    file.owner_ = static_cast<uint32_t>(st.st_uid);
    return file;
}

std::string size_cap_text(uint64_t bytes) {
    constexpr uint64_t kMiB = 1ull << 20;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return fmt::format("{} MB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

namespace {

Result<std::string> read_open_file(ReadHandle& file, const fs::path& path, uint64_t max_bytes) {
    const int fd = static_cast<int>(file.native());
    auto too_large = [&] {
        return Error(ErrorKind::invalid_data,
                     fmt::format("{} is larger than {}", path.string(), size_cap_text(max_bytes)));
    };
    if (file.size() > max_bytes)
        return fail(too_large());
    std::string out;
    if (file.size() > 0)
        out.reserve(static_cast<size_t>(file.size()));
    // Sizes of /proc and /sys files read as 0 and a file may grow while it is read: the cap
    // is checked on what arrives too.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::last_os(fmt::format("read {}", path.string())));
        }
        if (n == 0)
            break;
        if (static_cast<uint64_t>(n) > max_bytes - out.size())
            return fail(too_large());
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, uint64_t max_bytes) {
    ReadHandle file = DOZ_TRY(open_regular(path));
    return read_open_file(file, path, max_bytes);
}

Result<std::string> read_data_file(const fs::path& path, uint64_t max_bytes) {
    ReadHandle file = DOZ_TRY(open_regular(path));
    // The owner as the open handle sees it: a swap after the check cannot pass it.
    if (auto notice = untrusted_data_file(path, file.owner()))
        return fail(ErrorKind::not_found, notice->text());
    return read_open_file(file, path, max_bytes);
}

Status create_dirs(const fs::path& dir) {
    return make_own_dirs(dir);
}

Status write_durable(const fs::path& tmp, std::string_view bytes, const fs::path& mode_from,
                     const std::function<void()>& meanwhile) {
    // The mode of the file itself, never of what a link there points at: a secret must
    // not take a world-readable mode from a planted link.
    mode_t mode = 0600;
    struct stat st {};
    if (::lstat(mode_from.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        mode = st.st_mode & 07777;
    OwnFile file = DOZ_TRY(OwnFile::open(tmp, OwnOpen::truncate, mode));
    // The umask or an older file of the same name may have left other bits.
    file.set_mode(mode);
    DOZ_TRYV(file.write(bytes));
    if (meanwhile) {
        // Best effort: the flush below waits for the bytes either way.
        (void)::sync_file_range(static_cast<int>(file.native()), 0, 0, SYNC_FILE_RANGE_WRITE);
        meanwhile();
    }
    DOZ_TRYV(file.flush());
    return file.close();
}

Status replace_file(const fs::path& tmp, const fs::path& target) {
    return replace_own(tmp, target);
}

void remove_file_quiet(const fs::path& path) {
    remove_own(path);
}

std::optional<int64_t> modified_ms(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::optional<uint64_t> file_size(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

Status append_file(const fs::path& path, std::string_view bytes) {
    OwnFile file = DOZ_TRY(OwnFile::open(path, OwnOpen::append));
    return file.write(bytes);
}

}  // namespace doz::os
