#include "trace.hpp"

#include <string>
#include <system_error>

#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"

namespace doz::search {

std::filesystem::path search_data_dir() {
    return os::data_dir();
}

void search_trace(std::string_view message) {
    std::filesystem::path path = search_data_dir() / "search_trace.log";
    if (auto size = os::file_size(path); size && *size >= kTraceRestartBytes) {
        std::error_code ec;
        std::filesystem::resize_file(path, 0, ec);
    }
    std::string line = "[doz-search] ";
    line.append(message);
    line.push_back('\n');
    (void)os::append_file(path, line);
}

void search_panic_log(std::string_view description) {
    std::string line = "[doz-search] PANIC: ";
    line.append(description);
    line.push_back('\n');
    (void)os::append_file(search_data_dir() / "search_panic.log", line);
}

}  // namespace doz::search
