#pragma once
// The window mode of doz-search: single instance, show signal, the window shell and the
// frame loop around SearchApp. Returns the process exit code.

namespace doz::search {
int search_window_main();
}
