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
    auto file = sys::AppendFile::open(search_data_dir() / "search_trace.log");
    if (!file)
        return;
    if (file->size() >= kTraceRestartBytes)
        file->truncate();
    std::string line = "[doz-search] ";
    line.append(message);
    line.push_back('\n');
    (void)file->append(line);
}

void TraceLog::line(std::string_view message) {
    std::string text = "[doz-search] ";
    text.append(message);
    text.push_back('\n');
    std::lock_guard lock(mu_);
    if (!opened_) {
        opened_ = true;
        if (auto f = sys::AppendFile::open(search_data_dir() / "search_trace.log")) {
            file_.emplace(std::move(*f));
            size_ = file_->size();
        }
    }
    if (!file_) {
        return;
    }
    if (size_ >= kTraceRestartBytes) {
        file_->truncate();
        size_ = 0;
    }
    if (file_->append(text)) {
        size_ += text.size();
    }
}

void search_panic_log(std::string_view description) {
    std::string line = "[doz-search] PANIC: ";
    line.append(description);
    line.push_back('\n');
    (void)os::append_file(search_data_dir() / "search_panic.log", line);
}

}  // namespace doz::search
