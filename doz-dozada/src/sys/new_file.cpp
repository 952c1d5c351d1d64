#include "sys/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

namespace doz::dozada::win {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail_os(fmt::format("create {}", path.string()));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(Error::from_os(err, fmt::format("write {}", path.string())));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        return fail_os(fmt::format("close {}", path.string()));
    return {};
}

}  // namespace doz::dozada::win
