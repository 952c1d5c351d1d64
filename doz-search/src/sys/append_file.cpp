#include "sys/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace doz::search::sys {

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail_os("open " + path.string());
    }
    return AppendFile(fd);
}

Status AppendFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail_os("write");
        }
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
