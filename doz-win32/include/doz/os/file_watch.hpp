#pragma once
// Hearing that a few files of one folder changed, instead of asking for their times on a
// timer: a thread of the watch's own waits on the kernel's change queue and calls
// `changed` after each batch of reports that names one of the files (written, replaced,
// created, removed or touched), and also when the folder itself goes away, so that the
// caller looks once more. The caller still reads the files itself; the watch only says
// when that is worth doing, and whether it still can (listening).
//
// Threads: `changed` runs on the watch's thread; the handle belongs to one owner, whose
// destruction stops and joins the thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doz/error.hpp"

namespace doz::os {

class FileWatch {
  public:
    // Watches `names` (plain file names) inside `dir`, which must exist. Fails when the
    // system has no change queue to give or the folder cannot be watched.
    static Result<std::unique_ptr<FileWatch>> create(const std::filesystem::path& dir,
                                                     std::vector<std::string> names,
                                                     std::function<void()> changed);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // False once the folder went away or the queue failed: nothing more will be heard,
    // and the caller goes back to looking on its own timer.
    bool listening() const;

    struct Impl;

  private:
    explicit FileWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace doz::os
