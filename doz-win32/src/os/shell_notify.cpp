/*
 * Counts directory-change notices in one process-wide atomic; the path is ignored, so only the
 * total can be read.
 */
#include "doz/os/shell_notify.hpp"

#include <atomic>

namespace doz::os {
namespace {
std::atomic<uint64_t> g_notifications{0};
}

void notify_dir_changed(const std::filesystem::path&) {
    g_notifications.fetch_add(1);
}

uint64_t dir_change_notifications() {
    return g_notifications.load();
}

}  // namespace doz::os
