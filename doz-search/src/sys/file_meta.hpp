#pragma once
// Small file queries of the search program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doz::search::sys {

struct FileMeta {
    uint64_t size = 0;
    std::optional<uint64_t> mtime_secs;  // none before 1970
};

// Metadata following links; nullopt when it cannot be read. A path holding a NUL byte
// names no file.
std::optional<FileMeta> file_meta(std::string_view path);

// Last-write time in whole seconds since 1970 (may be negative); nullopt when unknown
// (also for a path holding a NUL byte).
std::optional<int64_t> modified_secs(std::string_view path);

// The names listed in a folder's ".hidden" file (one per line); empty when absent.
std::vector<std::string> hidden_list(std::string_view folder);

// Local mounts: the mount point, file system type, source and device numbers.
struct MountInfo {
    std::string mount_point;
    std::string root;  // the mounted part of the source file system ("/" for a whole one)
    std::string fs_type;
    std::string source;
    uint32_t major = 0;
    uint32_t minor = 0;
    // The subvolume of a file system that has them ("subvolid=" of the super options),
    // empty otherwise. Two views of one device in different subvolumes cover different
    // trees, since a walk does not cross a subvolume boundary.
    std::string subvolume;
};

// The lines of a mountinfo text, escapes decoded.
std::vector<MountInfo> parse_mountinfo(std::string_view text);
// The mounts of this process (empty when they cannot be read).
std::vector<MountInfo> read_mounts();

// Whether the block device (or the disk holding the partition) is removable.
bool device_removable(uint32_t major, uint32_t minor);
// The file-system label of the block device, when the system lists one.
std::optional<std::string> device_label(uint32_t major, uint32_t minor);

// Logical processors this process may run on, or 0 when unknown.
unsigned logical_processors();

}  // namespace doz::search::sys
