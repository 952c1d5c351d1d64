// doz-search-window: the search window, started by doz-search in its own place when
// no window-free mode is asked for.

#include <string_view>

#include "doz/thread.hpp"
#include "trace.hpp"
#include "ui/search_window.hpp"

int main() {
    doz::set_panic_reporter([](std::string_view d) { doz::search::search_panic_log(d); });
    doz::install_panic_hooks();
    return doz::search::search_window_main();
}
