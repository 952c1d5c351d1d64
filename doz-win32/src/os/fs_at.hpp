#pragma once
// The descriptor-relative halves of fs_ops, shared with the handle-relative operations
// of dir_handle. Linux only: private to the OS layer.

#include <sys/stat.h>

#include <filesystem>

#include "doz/error.hpp"
#include "doz/os/fs_ops.hpp"

namespace doz::os {

// statx of `path` relative to the folder `dir_fd`, a link not followed.
Result<FileMeta> statx_nofollow(int dir_fd, const char* path);

// copy_file_keep_times of the file `from` relative to the folder `from_dir`.
Status copy_file_at(int from_dir, const char* from, const std::filesystem::path& to,
                    CopyFlush flush);

// copy_dir_attributes from the folder metadata `st` already read.
Status copy_dir_attributes_from(const struct stat& st, const std::filesystem::path& to,
                                CopyFlush flush);

// Removes everything in the folder open as `dirfd`; counts what it removed.
void remove_below(int dirfd, RemoveOutcome& out);

}  // namespace doz::os
