/*
 * Fills a buffer with random bytes from the kernel, looping because one getrandom call may return
 * fewer bytes than asked or be interrupted.
 */
#include "doz/os/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace doz::os {

Status random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os("getrandom");
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace doz::os
