#include "sys/scan_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "doz/os/files.hpp"

namespace doz::search::sys {

namespace {

// What a path's and an open file's metadata both give.
PathStat path_stat_of(const struct stat& st) {
    PathStat out;
    out.size_bytes = static_cast<uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        out.mtime_secs = static_cast<uint64_t>(st.st_mtim.tv_sec);
    }
    out.is_folder = S_ISDIR(st.st_mode);
    return out;
}

}  // namespace

std::optional<PathStat> stat_path(std::string_view path) {
    // A path holding a NUL byte names no file; the system would look up the part before it.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) {
        return std::nullopt;
    }
    return path_stat_of(st);
}

Result<ScanFile> ScanFile::open(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return fail(ErrorKind::invalid_input, "path holds a NUL byte");
    // Links are followed like any reader would; a FIFO or device is refused without
    // hanging the open, as is everything but a regular file.
    os::ReadHandle file = DOZ_TRY(os::open_regular(std::filesystem::path(std::string(path))));
    return ScanFile(static_cast<int>(file.release()));
}

Result<OpenedScanFile> ScanFile::open_with_meta(const std::string& path) {
    if (path.find('\0') != std::string_view::npos)
        return fail(ErrorKind::invalid_input, "path holds a NUL byte");
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail_os("open");
    ScanFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail_os("fstat");
    return OpenedScanFile{std::move(file), path_stat_of(st), S_ISREG(st.st_mode)};
}

Status ScanFile::rewind() {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0)
        return fail_os("lseek");
    return {};
}

Result<size_t> ScanFile::read(std::span<char> buf) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return fail_os("read");
        }
    }
}

}  // namespace doz::search::sys
