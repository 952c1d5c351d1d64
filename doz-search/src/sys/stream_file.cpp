/*
 * Writes and reads a file through plain descriptors, repeating calls that a signal interrupts.
 * OutFile starts write-back as data piles up, and close_durable() makes it lasting; the destructor
 * alone closes without a flush. InFile reads in order with read() or at a given place with
 * read_at().
 */
#include "sys/stream_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "doz/os/files.hpp"
#include "doz/os/own_files.hpp"

namespace doz::search::sys {

Result<OutFile> OutFile::create(const std::filesystem::path& path) {
    auto file = os::OwnFile::open(path, os::OwnOpen::truncate);
    if (!file)
        return fail(file.error());
    return OutFile(static_cast<int>(file->release()), path);
}

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// After a failure part of `bytes` may already be in the file, so repeating the call could write
// that part twice.
Status OutFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os("write " + path_.string());
        }
        if (n == 0)
            return fail(ErrorKind::os, "write " + path_.string() + ": no progress");
        // A short write is continued: when 60 of 100 bytes are taken, the next round writes the
        // other 40.
        bytes.remove_prefix(static_cast<size_t>(n));
        written_ += static_cast<uint64_t>(n);
    }
    // The disk starts on what is written while the rest is made, so the flush at the end
    // waits only for the last part.
    if (written_ - started_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(started_),
                          static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
        // The result above is ignored because this is only a head start; the fsync in
        // close_durable() is what reports a failed flush.
        started_ = written_;
    }
    return {};
}

Status OutFile::close_durable() {
    int fd = fd_;
    // Given up first, so the destructor cannot close the same number again after another file has
    // got it.
    fd_ = -1;
    if (::fsync(fd) != 0) {
        // The error is taken before close, which may overwrite errno.
        Error e = Error::last_os("flush " + path_.string());
        ::close(fd);
        return fail(std::move(e));
    }
    // Not repeated on failure: Linux frees the descriptor even then.
    if (::close(fd) != 0)
        return fail_os("close " + path_.string());
    return {};
}

Result<InFile> InFile::open(const std::filesystem::path& path) {
    // A FIFO at the path is refused instead of waiting for a writer; only a regular file
    // is read.
    os::ReadHandle file = DOZ_TRY(os::open_regular(path));
    const int fd = static_cast<int>(file.release());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return InFile(fd, file.size());
}

InFile::~InFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<size_t> InFile::read(char* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_, buf, n);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            return fail_os("read");
    }
}

Status InFile::read_at(uint64_t offset, char* buf, size_t n) const {
    while (n > 0) {
        ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail_os("read");
        }
        // Short reads are continued, so 0 with bytes still wanted means the end of the file came
        // too early.
        if (got == 0)
            return fail(ErrorKind::os, "read: the file is shorter than before");
        buf += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return {};
}

}  // namespace doz::search::sys
