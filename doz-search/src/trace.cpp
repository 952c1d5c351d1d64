/*
 * Each log line is built here with its tag and newline, then handed to an append. The one-shot
 * call and the kept-open log share one path and one size limit; panics go to a second file with no
 * limit.
 */
#include "trace.hpp"

#include <string>

#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"

namespace doz::search {

namespace {

std::filesystem::path trace_path() {
    return search_data_dir() / "search_trace.log";
}

std::string trace_line(std::string_view message) {
    std::string line = "[doz-search] ";
    line.append(message);
    line.push_back('\n');
    return line;
}

}  // namespace

std::filesystem::path search_data_dir() {
    return os::data_dir();
}

void search_trace(std::string_view message) {
    append_log_line(trace_path(), kTraceLimitBytes, trace_line(message));
}

// Hands over the function itself, not its result: calling it creates the data folder, which must
// wait for the first line.
TraceLog::TraceLog() : log_(trace_path, kTraceLimitBytes) {}

void TraceLog::line(std::string_view message) {
    log_.append(trace_line(message));
}

void search_panic_log(std::string_view description) {
    std::string line = "[doz-search] PANIC: ";
    line.append(description);
    line.push_back('\n');
    (void)os::append_file(search_data_dir() / "search_panic.log", line);
}

}  // namespace doz::search
