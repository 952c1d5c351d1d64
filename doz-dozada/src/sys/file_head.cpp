/*
 * Fills a buffer sized to the limit through repeated positioned reads, then trims it to what
 * arrived.
 */
#include "sys/file_head.hpp"

#include <unistd.h>

#include <cerrno>

#include "doz/os/files.hpp"

namespace doz::dozada::win {

Result<std::string> read_file_head(const std::filesystem::path& path, size_t max_bytes) {
    auto file = os::open_regular(path);
    if (!file)
        return std::unexpected(file.error());
    std::string out(max_bytes, '\0');
    size_t got = 0;
    while (got < max_bytes) {
        // A read may return fewer bytes than asked: after 100 of 512, the next asks for 412 at
        // offset 100.
        const ssize_t n =
            ::pread(int(file->native()), out.data() + got, max_bytes - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail_os("read");
        if (n == 0)
            break;
        got += size_t(n);
    }
    // Drops the unfilled zero bytes when the file ended early.
    out.resize(got);
    return out;
}

}  // namespace doz::dozada::win
