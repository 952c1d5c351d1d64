/*
 * Closes the old descriptor before keeping the new; a negative number means none.
 */
#include "sys/owned_fd.hpp"

#include <unistd.h>

namespace doz::search::sys {

void OwnedFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

}  // namespace doz::search::sys
