#pragma once
// What the index covers: the drives (local mounts), the user's desktop folder, the
// walk roots of a scope, the exclusion and hidden filters and the scope signature that
// ties a snapshot to all of these.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace doz::search {

struct SearchConfig;

struct DesktopScope {
    friend bool operator==(const DesktopScope&, const DesktopScope&) = default;
};
struct ComputerScope {
    friend bool operator==(const ComputerScope&, const ComputerScope&) = default;
};
struct FolderScope {
    std::string path;
    friend bool operator==(const FolderScope&, const FolderScope&) = default;
};
// Where a search looks; the index itself always covers the computer.
using SearchScope = std::variant<DesktopScope, ComputerScope, FolderScope>;

struct DriveInfo {
    std::string root;   // the mount point, e.g. "/" or "/home"
    std::string label;  // "{volume} ({root})" or "本地磁盘 ({root})"
    bool removable = false;
    friend bool operator==(const DriveInfo&, const DriveInfo&) = default;
};

// The removable and fixed drives present now, ordered by root bytes. Never fails.
std::vector<DriveInfo> list_drives();
// The same drives with their roots only (no label, not marked removable): what the
// scope signature needs, without asking the devices.
std::vector<DriveInfo> list_drive_roots();

namespace sys {
struct MountInfo;
}
// The mounts that stand for drives, in mountinfo order: local disk file systems, one per
// mount point (the last mount there, which hides the others), and one per view of a
// file system: a mount of a sub-tree that another kept mount of the same device and
// subvolume already shows is left out, while separate subvolumes are kept.
std::vector<const sys::MountInfo*> drive_mounts(const std::vector<sys::MountInfo>& mounts);

// The user's desktop folder; never fails ("." as the last fallback).
std::string desktop_dir();

// True when `root` equals `path` or is a whole-component prefix of it ("/srv/share"
// contains "/srv/share/x", not "/srv/share2"). Exact bytes.
bool path_contains(std::string_view root, std::string_view path);

// Roots of a scope in walk order. For the computer: every drive root, then each custom
// root that no earlier root covers. A root covers a custom root only when it contains
// it and the walk from it would reach it, i.e. no mount point in `mount_points` lies
// strictly between them (the walk stays on one file system).
std::vector<std::string> scope_roots(const SearchScope& scope,
                                     const std::vector<std::string>& custom_roots,
                                     const std::vector<DriveInfo>& drives,
                                     const std::vector<std::string>& mount_points);
// Same with the mount points of the running system.
std::vector<std::string> scope_roots(const SearchScope& scope,
                                     const std::vector<std::string>& custom_roots,
                                     const std::vector<DriveInfo>& drives);

// Some pattern of 1..len bytes occurs in the path, ASCII case ignored.
bool is_excluded(std::string_view path, const std::vector<std::string>& patterns);

// The same test with the patterns lowered once, for the walk.
class ExcludeMatcher {
  public:
    explicit ExcludeMatcher(const std::vector<std::string>& patterns);
    bool matches(std::string_view path) const;
    // matches() for a path whose first `tested` bytes were already found to match no
    // pattern: only the places that reach past them are looked at.
    bool matches_past(std::string_view path, size_t tested) const;

    // The patterns that a folder's text leaves open at its end: each that starts in the
    // text and matches it to its end, with the bytes matched. Worked out once per folder,
    // it spares every item of the folder the look back into the folder's text.
    struct Carry {
        std::vector<std::pair<uint32_t, uint32_t>> open;  // (pattern, bytes matched)
    };
    Carry carry(std::string_view folder) const;
    // matches_past(path, folder.size()) for a path that starts with `folder`.
    bool matches_after(std::string_view path, size_t tested, const Carry& carry) const;

  private:
    bool found_from(std::string_view path, size_t tested, size_t from) const;
    bool starts_at(std::string_view path, size_t s, size_t tested) const;

    std::vector<std::string> lower_;
    size_t longest_ = 0;
    // Every item of a walk is tested, so the patterns are sought in one pass: a byte
    // that is a whole pattern, or the first two bytes of a longer one (bit per pair),
    // marks the only places worth comparing at.
    std::array<bool, 256> single_{};
    std::vector<uint64_t> pairs_;
    // With every pattern at least three bytes long, only every (shortest - 1)th place is
    // looked at: against the pairs that lie in the first `shortest` bytes of a pattern.
    size_t step_ = 0;
    std::vector<uint64_t> near_;
};

// A dot name, or a name listed in its folder's ".hidden" file. Unreadable: not hidden.
bool is_hidden(std::string_view path);

// FNV-1a-64 over sorted drive roots, custom roots and exclusions (each + '|') and
// the include_hidden and follow_links digits.
uint64_t scope_signature(const SearchConfig& settings, const std::vector<DriveInfo>& drives);

}  // namespace doz::search
