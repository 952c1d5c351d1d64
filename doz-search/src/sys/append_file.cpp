/*
 * Appends byte runs through one descriptor that stays open, and measures or empties the file
 * through that same descriptor.
 */
#include "sys/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "doz/os/own_files.hpp"

namespace doz::search::sys {

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    // Never through a planted link or into another user's file.
    auto file = os::OwnFile::open(path, os::OwnOpen::append);
    if (!file) {
        return fail(file.error());
    }
    // release gives up the descriptor, so the AppendFile alone closes it.
    return AppendFile(static_cast<int>(file->release()));
}

Status AppendFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            // A signal came before any byte was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            return fail_os("write");
        }
        // After a short write the loop sends the rest: 4 of 10 bytes written leaves 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

uint64_t AppendFile::size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

void AppendFile::truncate() {
    (void)::ftruncate(fd_.get(), 0);
}

}  // namespace doz::search::sys
