/*
 * Finds a process's executable by reading its "exe" link under /proc.
 */
#include "sys/notify_process.hpp"

#include <unistd.h>

#include <string>

namespace doz::dozada::win {

std::optional<std::string> process_image_path(uint32_t pid) {
    if (pid == 0)
        return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink cuts a long target silently, so a completely filled buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace doz::dozada::win
