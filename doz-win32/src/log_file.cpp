/*
 * Appends lines to a log that is truncated before a write once its size exceeds a byte limit,
 * either opening the file per line or keeping it open under a mutex.
 */
#include "doz/log_file.hpp"

namespace doz {

void append_log_line(const std::filesystem::path& file, uint64_t limit_bytes,
                     std::string_view line) {
    auto f = os::OwnFile::open(file, os::OwnOpen::append);
    if (!f)
        return;
    if (f->size() > limit_bytes)
        (void)f->truncate();
    (void)f->write(line);
}

void OpenLog::append(std::string_view line) {
    std::lock_guard lock(mu_);
    // The path is asked for and opened once; if that fails, later lines are dropped without
    // another try.
    if (!opened_) {
        opened_ = true;
        if (auto f = os::OwnFile::open(where_(), os::OwnOpen::append)) {
            file_.emplace(std::move(*f));
            size_bytes_ = file_->size();
        }
    }
    if (!file_)
        return;
    if (size_bytes_ > limit_bytes_) {
        (void)file_->truncate();
        size_bytes_ = 0;
    }
    if (file_->write(line))
        size_bytes_ += line.size();
}

}  // namespace doz
