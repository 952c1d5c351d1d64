#include "sys/scan_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace doz::search::sys {

std::optional<PathStat> stat_path(std::string_view path) {
    // A path holding a NUL byte names no file; the system would look up the part before it.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) {
        return std::nullopt;
    }
    PathStat out;
    out.size_bytes = static_cast<uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        out.mtime_secs = static_cast<uint64_t>(st.st_mtim.tv_sec);
    }
    out.is_folder = S_ISDIR(st.st_mode);
    return out;
}

Result<ScanFile> ScanFile::open(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return fail(ErrorKind::invalid_input, "path holds a NUL byte");
    std::string p(path);
    // Links are followed like any reader would; O_NONBLOCK keeps a FIFO or device from
    // hanging the open, and the fstat below refuses everything but regular files.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return fail_os("open " + p);
    }
    ScanFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail_os("stat " + p);
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(ErrorKind::invalid_input, "not a regular file: " + p);
    }
    return file;
}

ScanFile& ScanFile::operator=(ScanFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ScanFile::~ScanFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<size_t> ScanFile::read(std::span<char> buf) {
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return fail_os("read");
        }
    }
}

}  // namespace doz::search::sys
