/*
 * Keeps a process-wide, mutex-guarded list of nonzero window ids, free of duplicates and in the
 * order added; readers get a copy, so later changes don't reach it.
 */
#include "ddesk/own_windows.hpp"

#include <algorithm>
#include <mutex>

namespace dgui {

namespace {
std::mutex g_own_mutex;
std::vector<uint64_t> g_own_windows;
}  // namespace

std::vector<uint64_t> own_windows() {
    std::lock_guard lock(g_own_mutex);
    return g_own_windows;
}

void add_own_window(uint64_t id) {
    if (!id)
        return;
    std::lock_guard lock(g_own_mutex);
    if (std::find(g_own_windows.begin(), g_own_windows.end(), id) == g_own_windows.end())
        g_own_windows.push_back(id);
}

void remove_own_window(uint64_t id) {
    std::lock_guard lock(g_own_mutex);
    // An id that isn't listed leaves the list unchanged.
    g_own_windows.erase(std::remove(g_own_windows.begin(), g_own_windows.end(), id),
                        g_own_windows.end());
}

}  // namespace dgui
