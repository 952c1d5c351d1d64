/*
 * Decides where a walk starts and what it leaves out. The mounts are filtered down to drives,
 * scope_roots joins these with the custom roots, and scope_signature hashes the settings that
 * shape the result. ExcludeMatcher lowers its patterns and fills its bit tables in the
 * constructor, and its const methods then only read them. For a folder's items, carry is called
 * once on the folder's text and its result goes to matches_after with each path; matches tests a
 * whole path from scratch.
 */
#include "index/scope.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "doz/os/folders.hpp"
#include "doz/utf8.hpp"
#include "index/search_index.hpp"
#include "settings/search_config.hpp"
#include "sys/file_meta.hpp"

namespace doz::search {

namespace {

// Mounts that are not local disks: kernel views, memory file systems, network and
// user-space file systems. What is left stands for the fixed and removable drives.
bool is_drive_fs(std::string_view type) {
    // Names are compared whole and case-sensitively, so a type that is not listed counts as a
    // drive.
    static const std::unordered_set<std::string_view> skipped = {
        "proc",        "sysfs",
        "devtmpfs",    "devpts",
        "tmpfs",       "ramfs",
        "cgroup",      "cgroup2",
        "securityfs",  "debugfs",
        "tracefs",     "mqueue",
        "hugetlbfs",   "pstore",
        "bpf",         "configfs",
        "fusectl",     "autofs",
        "binfmt_misc", "rpc_pipefs",
        "nsfs",        "efivarfs",
        "selinuxfs",   "squashfs",
        "iso9660",     "udf",
        "nfs",         "nfs4",
        "cifs",        "smb3",
        "smbfs",       "ceph",
        "glusterfs",   "9p",
        "afs",         "davfs",
        "ncpfs",       "overlayfs_internal",
        "none",        "devfs",
        "usbfs",       "zram"};
    if (skipped.count(type))
        return false;
    // The dot matters: "fuse.sshfs" is left out, while "fuseblk", the type of FUSE file systems on
    // a block device, stays a drive.
    if (type.starts_with("fuse.") || type == "fuse")
        return false;
    return true;
}

}  // namespace

// The pointers returned lead into `mounts`, which must outlive them unchanged.
std::vector<const sys::MountInfo*> drive_mounts(const std::vector<sys::MountInfo>& mounts) {
    // A later mount at the same point hides the earlier ones.
    std::unordered_map<std::string_view, const sys::MountInfo*> at_point;
    for (const sys::MountInfo& m : mounts)
        if (is_drive_fs(m.fs_type) && !m.mount_point.empty())
            at_point[m.mount_point] = &m;
    std::vector<const sys::MountInfo*> candidates;
    // Comparing addresses, not just mount points, picks the one entry that at_point ended up with
    // and keeps the order of `mounts`.
    for (const sys::MountInfo& m : mounts)
        if (auto it = at_point.find(m.mount_point); it != at_point.end() && it->second == &m)
            candidates.push_back(&m);

    // Shorter roots first, so that the view of a whole tree is kept before its sub-trees.
    std::vector<const sys::MountInfo*> by_root = candidates;
    // Stable, so that of two views with the same root the one mounted first is kept.
    std::stable_sort(by_root.begin(), by_root.end(),
                     [](const sys::MountInfo* a, const sys::MountInfo* b) {
                         return a->root.size() < b->root.size();
                     });
    std::set<const sys::MountInfo*> kept;
    std::vector<const sys::MountInfo*> kept_views;
    for (const sys::MountInfo* m : by_root) {
        // With "/" of a device kept, a bind mount whose root is "/srv/data" on the same device and
        // subvolume is covered, wherever it is mounted. The roots compared here are paths inside
        // the file system, not mount points.
        bool covered =
            std::any_of(kept_views.begin(), kept_views.end(), [m](const sys::MountInfo* k) {
                return k->major == m->major && k->minor == m->minor &&
                       k->subvolume == m->subvolume && path_contains(k->root, m->root);
            });
        if (covered)
            continue;
        kept_views.push_back(m);
        kept.insert(m);
    }
    // Goes through candidates again because by_root is ordered by root length, not by mount order.
    std::vector<const sys::MountInfo*> out;
    for (const sys::MountInfo* m : candidates)
        if (kept.count(m))
            out.push_back(m);
    return out;
}

namespace {

enum class DriveDetails { labels, roots_only };

std::vector<DriveInfo> collect_drives(DriveDetails details) {
    std::vector<DriveInfo> drives;
    // Kept in a local because drive_mounts returns pointers into it.
    std::vector<sys::MountInfo> mounts = sys::read_mounts();
    for (const sys::MountInfo* m : drive_mounts(mounts)) {
        DriveInfo d;
        d.root = m->mount_point;
        if (details == DriveDetails::labels) {
            // Linux gives major 0 to file systems without a block device number of their own, so
            // there is no device to ask: such a drive counts as fixed and gets the default label.
            d.removable = m->major != 0 && sys::device_removable(m->major, m->minor);
            std::optional<std::string> label =
                m->major != 0 ? sys::device_label(m->major, m->minor) : std::nullopt;
            d.label = label && !label->empty() ? fmt::format("{} ({})", *label, d.root)
                                               : fmt::format("本地磁盘 ({})", d.root);
        }
        drives.push_back(std::move(d));
    }
    std::sort(drives.begin(), drives.end(),
              [](const DriveInfo& a, const DriveInfo& b) { return a.root < b.root; });
    return drives;
}

}  // namespace

std::vector<DriveInfo> list_drives() {
    return collect_drives(DriveDetails::labels);
}

std::vector<DriveInfo> list_drive_roots() {
    return collect_drives(DriveDetails::roots_only);
}

std::string desktop_dir() {
    if (auto folder = os::shell_folder("Desktop")) {
        std::string text = folder->string();
        // A blank folder setting counts as none and falls through to the environment.
        if (!trim_white_space(text).empty())
            return text;
    }
    if (auto profile = os::env("USERPROFILE"))
        return (std::filesystem::path(*profile) / "Desktop").string();
    if (auto home = os::env("HOME"))
        return (std::filesystem::path(*home) / "Desktop").string();
    return ".";
}

bool path_contains(std::string_view root, std::string_view path) {
    // Trailing slashes are dropped so that "/srv/share/" also contains "/srv/share"; a lone "/"
    // stays, as it would otherwise become empty.
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    if (!path.starts_with(root))
        return false;
    if (path.size() == root.size())
        return true;
    // The prefix must end at a component: for "/srv/share" and "/srv/share2" the byte after the
    // prefix is '2', so the answer is false. The root "/" already ends in the separator.
    return root.back() == '/' || path[root.size()] == '/';
}

std::vector<std::string> scope_roots(const SearchScope& scope,
                                     const std::vector<std::string>& custom_roots,
                                     const std::vector<DriveInfo>& drives,
                                     const std::vector<std::string>& mount_points) {
    if (std::holds_alternative<DesktopScope>(scope))
        return {desktop_dir()};
    if (auto* folder = std::get_if<FolderScope>(&scope))
        return {folder->path};

    std::vector<std::string> roots;
    for (const DriveInfo& d : drives)
        roots.push_back(d.root);
    // The mount point holding a path: the longest one that contains it.
    auto mount_of = [&](std::string_view path) -> std::string_view {
        std::string_view best;
        for (const std::string& m : mount_points)
            if (path_contains(m, path) && m.size() >= best.size())
                best = m;
        return best;
    };
    for (const std::string& custom : custom_roots) {
        // With drive root "/" and a separate mount at "/home", the custom root "/home/a" has the
        // mount "/home", which does not contain "/", so it is added. "/srv/a" has the mount "/"
        // and is covered. Roots added earlier in this loop count too, so a repeated custom root is
        // dropped.
        std::string_view mount = mount_of(custom);
        bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
            // A walk from r stays on r's file system, so it reaches the custom root only
            // when the custom root's own mount lies at or above r.
            return path_contains(r, custom) && (mount.empty() || path_contains(mount, r));
        });
        if (!covered)
            roots.push_back(custom);
    }
    return roots;
}

std::vector<std::string> scope_roots(const SearchScope& scope,
                                     const std::vector<std::string>& custom_roots,
                                     const std::vector<DriveInfo>& drives) {
    std::vector<std::string> mounts;
    // The mount points matter only when custom roots are checked against the drives, so the other
    // cases skip reading them.
    if (std::holds_alternative<ComputerScope>(scope) && !custom_roots.empty())
        for (const sys::MountInfo& m : sys::read_mounts())
            mounts.push_back(m.mount_point);
    return scope_roots(scope, custom_roots, drives, mounts);
}

namespace {

// Only ASCII letters change; bytes from 0x80 up map to themselves, so UTF-8 text outside ASCII is
// compared exactly.
constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();

// char may be signed, and without the cast such a byte would give an index outside the table.
unsigned char fold(char c) {
    return kFold[static_cast<unsigned char>(c)];
}

}  // namespace

ExcludeMatcher::ExcludeMatcher(const std::vector<std::string>& patterns) : pairs_(65536 / 64, 0) {
    for (const std::string& p : patterns) {
        // An empty pattern would occur in every path, so it is dropped.
        if (p.empty())
            continue;
        lower_.push_back(to_lower_ascii(p));
        const std::string& l = lower_.back();
        longest_ = std::max(longest_, l.size());
        if (l.size() == 1) {
            single_[static_cast<unsigned char>(l[0])] = true;
        } else {
            // The first two bytes form a 16-bit number that picks one bit: "ab" is 0x6162 = 24930,
            // which is bit 34 of word 389.
            const unsigned pair =
                unsigned{static_cast<unsigned char>(l[0])} << 8 | static_cast<unsigned char>(l[1]);
            pairs_[pair / 64] |= uint64_t{1} << (pair % 64);
        }
    }
    if (lower_.empty())
        return;
    size_t shortest = longest_;
    for (const std::string& l : lower_)
        shortest = std::min(shortest, l.size());
    // Skipping places needs a step of at least 2, which takes a shortest pattern of 3 bytes.
    // Otherwise step_ stays 0 and found_from tries every place.
    if (shortest < 3)
        return;
    step_ = shortest - 1;
    near_.assign(65536 / 64, 0);
    for (const std::string& l : lower_) {
        // Stops at the shortest pattern's length even for longer patterns: the step ensures that a
        // sample falls on one of these first pairs.
        for (size_t j = 0; j + 1 < shortest; ++j) {
            const unsigned pair = unsigned{static_cast<unsigned char>(l[j])} << 8 |
                                  static_cast<unsigned char>(l[j + 1]);
            near_[pair / 64] |= uint64_t{1} << (pair % 64);
        }
    }
}

// Some pattern starts at s and ends past the first `tested` bytes.
bool ExcludeMatcher::starts_at(std::string_view path, size_t s, size_t tested) const {
    const size_t n = path.size();
    const char* h = path.data();
    const unsigned char c = fold(h[s]);
    // A one-byte match at s ends at s + 1, so it reaches past the tested bytes only when s >=
    // tested.
    if (single_[c] && s >= tested)
        return true;
    if (s + 1 >= n)
        return false;
    const unsigned char d = fold(h[s + 1]);
    const unsigned pair = unsigned{c} << 8 | d;
    if ((pairs_[pair / 64] >> (pair % 64) & 1) == 0)
        return false;
    for (const std::string& p : lower_) {
        const size_t m = p.size();
        // One-byte patterns were settled above; a match that ends within the tested bytes is
        // passed over, as is one that would run off the path.
        if (m < 2 || s + m > n || s + m <= tested || static_cast<unsigned char>(p[0]) != c ||
            static_cast<unsigned char>(p[1]) != d)
            continue;
        size_t k = 2;
        while (k < m && fold(h[s + k]) == static_cast<unsigned char>(p[k]))
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

// Some pattern occurs in the path at a place at or after `from` that ends past its first
// `tested` bytes.
bool ExcludeMatcher::found_from(std::string_view path, size_t tested, size_t from) const {
    const size_t n = path.size();
    const char* h = path.data();
    if (step_ > 1) {
        // Every place a pattern occurs at holds, at one of the sampled places, a pair from
        // the pattern's first `shortest_` bytes; only around such a sample can one start.
        for (size_t q = from; q + 1 < n; q += step_) {
            const unsigned pair = unsigned{fold(h[q])} << 8 | fold(h[q + 1]);
            if ((near_[pair / 64] >> (pair % 64) & 1) == 0)
                continue;
            // The sample may lie up to step_ - 1 bytes into the pattern, so the starts before it
            // are tried as well. With step_ 3 and from 10, the sample at 13 tries 11 to 13, and
            // the one at 10 tries only 10. The test avoids going below `from` or wrapping under
            // zero.
            for (size_t s = q >= from + step_ - 1 ? q - (step_ - 1) : from; s <= q; ++s)
                if (starts_at(path, s, tested))
                    return true;
        }
        return false;
    }
    for (size_t s = from; s < n; ++s)
        if (starts_at(path, s, tested))
            return true;
    return false;
}

bool ExcludeMatcher::matches(std::string_view path) const {
    return !lower_.empty() && found_from(path, 0, 0);
}

bool ExcludeMatcher::matches_past(std::string_view path, size_t tested) const {
    if (lower_.empty())
        return false;
    tested = std::min(tested, path.size());
    // The earliest start that can still end past `tested`: with a longest pattern of 5 bytes and
    // tested 20, a match from 16 ends at 21, while one from 15 ends at 20.
    const size_t reach = longest_ - 1;
    return found_from(path, tested, tested > reach ? tested - reach : 0);
}

ExcludeMatcher::Carry ExcludeMatcher::carry(std::string_view folder) const {
    Carry out;
    const size_t n = folder.size();
    for (size_t p = 0; p < lower_.size(); ++p) {
        const std::string& pattern = lower_[p];
        // k bytes of the pattern match the folder's last k bytes; the rest would follow.
        for (size_t k = std::min(pattern.size() - 1, n); k >= 1; --k) {
            size_t j = 0;
            while (j < k && fold(folder[n - k + j]) == static_cast<unsigned char>(pattern[j]))
                ++j;
            if (j == k)
                out.open.emplace_back(static_cast<uint32_t>(p), static_cast<uint32_t>(k));
        }
    }
    return out;
}

// `carry` must come from this same matcher, as it holds indexes into lower_, and from exactly the
// first `tested` bytes of the path.
bool ExcludeMatcher::matches_after(std::string_view path, size_t tested, const Carry& carry) const {
    if (lower_.empty())
        return false;
    tested = std::min(tested, path.size());
    for (const auto& [p, k] : carry.open) {
        const std::string& pattern = lower_[p];
        // For pattern "a/b" and folder "/x/a", k is 1 and the rest "/b" is compared at byte 4, so
        // "/x/a/b" matches.
        const size_t rest = pattern.size() - k;
        if (path.size() - tested < rest)
            continue;
        size_t j = 0;
        while (j < rest && fold(path[tested + j]) == static_cast<unsigned char>(pattern[k + j]))
            ++j;
        if (j == rest)
            return true;
    }
    // Matches that began inside the folder were settled by the carry, so the search can start
    // right at `tested`.
    return found_from(path, tested, tested);
}

// Builds the tables anew on each call; a loop over many paths should hold one ExcludeMatcher.
bool is_excluded(std::string_view path, const std::vector<std::string>& patterns) {
    return ExcludeMatcher(patterns).matches(path);
}

// A dot name is answered at once, without reading the folder's list.
bool is_hidden(std::string_view path) {
    std::string_view name = path_name(path);
    if (!name.empty() && name.front() == '.')
        return true;
    if (name.empty())
        return false;
    std::string_view folder = path.substr(0, path.size() - name.size());
    // A bare name has no folder part, so the current directory's list is used.
    if (folder.empty())
        folder = ".";
    for (const std::string& listed : sys::hidden_list(folder))
        if (listed == name)
            return true;
    return false;
}

uint64_t scope_signature(const SearchConfig& settings, const std::vector<DriveInfo>& drives) {
    std::string text;
    // Sorting a copy makes the signature independent of the order in which drives or settings are
    // listed.
    auto add_sorted = [&](std::vector<std::string> items) {
        std::sort(items.begin(), items.end());
        for (const std::string& s : items) {
            text += s;
            text += '|';
        }
    };
    std::vector<std::string> roots;
    for (const DriveInfo& d : drives)
        roots.push_back(d.root);
    add_sorted(std::move(roots));
    add_sorted(settings.scope.custom_roots);
    add_sorted(settings.scope.exclude);
    // Both switches change which items a walk finds, so flipping either one changes the hashed
    // text.
    text += settings.scope.include_hidden ? '1' : '0';
    text += settings.scope.follow_links ? '1' : '0';
    return fnv1a64(text);
}

}  // namespace doz::search
