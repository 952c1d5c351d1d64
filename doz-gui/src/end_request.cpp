/*
 * Keeps a process-wide end flag, set before the shell is woken so that woken code sees it.
 */
#include "dgui/end_request.hpp"

#include <atomic>

#include "dgui/window.hpp"

namespace dgui {

namespace {
std::atomic<bool> g_end_requested{false};
}  // namespace

void request_end() {
    g_end_requested.store(true);
    Shell::wake();
}

bool end_requested() {
    return g_end_requested.load();
}

}  // namespace dgui
