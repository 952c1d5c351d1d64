/*
 * Opens, writes, replaces and removes files for this user while refusing or clearing entries that
 * belong to someone else or are of the wrong kind. Folders registered through add_own_root are the
 * dividing line: below one, open_folder walks down one component at a time from an open descriptor
 * and checks each step, while other paths are opened in one go by name. OwnFile::open, replace_own
 * and remove_own then act relative to the resulting folder descriptor, so a later change to the
 * path above it does not redirect them. Entries that fail the checks are passed to report_trust.
 */
#include "doz/os/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "doz/os/data_trust.hpp"

namespace doz::os {
namespace fs = std::filesystem;

namespace {

// The folders registered as own, lexically normal.
struct OwnRoots {
    std::mutex mu;
    std::vector<fs::path> dirs;  // guarded by mu
};

// One table for the process, made on first use. The helpers that read it hold the mutex only for
// the lookup and hand back copies, so no file call runs under the lock.
OwnRoots& own_roots() {
    static OwnRoots r;
    return r;
}

uint32_t own_uid() {
    return static_cast<uint32_t>(::geteuid());
}

// Roots and queries both pass through here, so they compare equal whatever their spelling:
// "/d/x/../y/" becomes "/d/y/" and then "/d/y". "/" survives, since its parent is itself, and an
// empty path stays empty.
fs::path normal_dir(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.empty() && !n.has_filename())
        n = n.parent_path();  // "a/b/" -> "a/b"
    return n;
}

// Whether `root` is `p` or one of its leading folders, component by component.
bool leads(const fs::path& root, const fs::path& p) {
    // Comparing components rather than characters keeps "/a/b" from counting as a leading folder
    // of "/a/bc".
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q)
            return false;
    return true;
}

// The longest own folder that is `dir` or holds it.
std::optional<fs::path> own_root_of(const fs::path& dir) {
    auto& r = own_roots();
    std::lock_guard lk(r.mu);
    std::optional<fs::path> best;
    // Length is counted in components. With "/d" and "/d/e" both registered, "/d/e/f" gets "/d/e",
    // so the walk starts at the innermost root.
    for (const auto& root : r.dirs)
        if (leads(root, dir) && (!best || std::distance(root.begin(), root.end()) >
                                              std::distance(best->begin(), best->end())))
            best = root;
    return best;
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves rules out copies, so two
// objects cannot close the same number.
class OwnFd {
  public:
    explicit OwnFd(int fd = -1) : fd_(fd) {}
    OwnFd(OwnFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    OwnFd& operator=(OwnFd&& o) noexcept {
        if (this != &o) {
            reset(o.fd_);
            o.fd_ = -1;
        }
        return *this;
    }
    ~OwnFd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// A folder open for the *at calls, and whether it is this user's.
struct OwnFolder {
    OwnFd fd;
    // Decides whether clear_planted may unlink in this folder. open_child yields only folders that
    // passed the owner check, but open_anchor can return one with this false.
    bool own = false;
    fs::path path;
};

// A file entry may be written when it is a regular file of this user with one name; a
// folder entry when it is a folder of this user.
bool plain_entry(const struct stat& st, bool want_folder) {
    if (st.st_uid != own_uid())
        return false;
    // A second hard link means the same contents are reachable under another name, perhaps outside
    // this folder, so writing here would change that file too.
    return want_folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Expects an entry that plain_entry turned down. The order matters: links come first, then an
// entry of the right kind, which can only have failed on its owner, and the rest is a wrong kind.
// A user's own file with two names therefore ends as kind_refused, not file_foreign.
TrustNotice notice_of(const fs::path& path, const struct stat& st, bool want_folder) {
    using Kind = TrustNotice::Kind;
    const uint32_t owner = uint32_t(st.st_uid), mode = uint32_t(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode))
        return {Kind::link_refused, path, owner, mode, {}};
    if (want_folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_nlink == 1)
        return {want_folder ? Kind::folder_foreign : Kind::file_foreign, path, owner, mode, {}};
    TrustNotice n{Kind::kind_refused, path, owner, mode, {}};
    n.want_folder = want_folder;
    return n;
}

Error refusal(const TrustNotice& n) {
    return Error(ErrorKind::invalid_data, n.text());
}

Error missing_error(const fs::path& path, int err) {
    return Error(ErrorKind::not_found, fmt::format("{} not found", path.string()), err);
}

// Takes the planted entry `name` of `folder` for missing: removes it when the folder is
// this user's and the entry holds nothing of the user's own (a folder, or a regular file
// of theirs with no other name, is never removed). Reports the finding either way.
Status clear_planted(const OwnFolder& folder, const std::string& name, const struct stat& st,
                     bool want_folder) {
    const TrustNotice n = notice_of(folder.path / name, st, want_folder);
    // Can be true only when a folder was wanted, because such a file passes plain_entry when a
    // file is wanted.
    const bool users_only_copy = S_ISREG(st.st_mode) && st.st_uid == own_uid() && st.st_nlink == 1;
    if (!folder.own || S_ISDIR(st.st_mode) || users_only_copy) {
        report_trust(n);
        return fail(refusal(n));
    }
    // ENOENT counts as success: the entry vanished by itself, which is the state the caller needs.
    if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        report_trust(n);
        return fail_os(fmt::format("remove {}", (folder.path / name).string()));
    }
    // After the removal: a sink that writes this very file makes it afresh.
    report_trust(n);
    return {};
}

// Opens the folder `name` of `parent` without following a link; with `create` a missing
// one is made 0700 and a planted entry replaced.
Result<OwnFolder> open_child(const OwnFolder& parent, const std::string& name, bool create) {
    const fs::path path = parent.path / name;
    // The walk relies on every step going down; ".." would leave the checked folder through its
    // descriptor.
    if (name == "..")
        return fail(ErrorKind::invalid_input,
                    fmt::format("{} climbs out of its folder", path.string()));
    // Three turns cover the longest orderly course with create: the first finds a link and removes
    // it, the second finds nothing and makes the folder, the third opens it. Needing more means
    // something else keeps changing the name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        OwnFd fd(::openat(parent.fd.get(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0)
                return fail_os(fmt::format("stat {}", path.string()));
            if (!plain_entry(st, true)) {
                const TrustNotice n = notice_of(path, st, true);
                report_trust(n);
                return fail(refusal(n));
            }
            return OwnFolder{std::move(fd), true, path};
        }
        // Saved at once, since the calls below overwrite errno.
        const int err = errno;
        if (err == ENOENT) {
            if (!create)
                return fail(missing_error(path, err));
            // EEXIST means another process or thread made the entry first. It is not taken on
            // trust: the next turn opens and checks it like any other.
            if (::mkdirat(parent.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return fail_os(fmt::format("create folder {}", path.string()));
            continue;
        }
        if (err != ELOOP && err != ENOTDIR)
            return fail(Error::from_os(err, fmt::format("open folder {}", path.string())));
        // A link or something else than a folder stands at the name.
        struct stat st {};
        // The entry went away between the open and this look, so the next turn starts over.
        if (::fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!create) {
            const TrustNotice n = notice_of(path, st, true);
            report_trust(n);
            return fail(refusal(n));
        }
        DOZ_TRYV(clear_planted(parent, name, st, true));
    }
    return fail(ErrorKind::other, fmt::format("{} keeps changing", path.string()));
}

// Opens the starting folder by its full name. Unlike open_child it follows links, so a root may
// itself be reached through one. The owner is only recorded in the result; open_folder is what
// turns a foreign root down.
Result<OwnFolder> open_anchor(const fs::path& dir, bool create) {
    // A bare file name has an empty parent path, which means the current folder.
    const fs::path shown = dir.empty() ? fs::path(".") : dir;
    OwnFd fd(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT && create) {
        std::error_code ec;
        fs::create_directories(shown, ec);
        if (ec)
            return fail(
                Error::from_os(ec.value(), fmt::format("create folder {}", shown.string())));
        fd.reset(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return fail(missing_error(shown, ENOENT));
        return fail_os(fmt::format("open folder {}", shown.string()));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail_os(fmt::format("stat {}", shown.string()));
    return OwnFolder{std::move(fd), st.st_uid == own_uid(), shown};
}

// The folder `dir` opened as the header tells.
Result<OwnFolder> open_folder(const fs::path& dir, bool create) {
    const fs::path n = normal_dir(dir);
    const std::optional<fs::path> root = own_root_of(n);
    if (!root)
        return open_anchor(dir, create);
    OwnFolder f = DOZ_TRY(open_anchor(*root, create));
    if (!f.own) {
        struct stat st {};
        (void)::fstat(f.fd.get(), &st);
        // If the fstat above fails, st stays zeroed and the notice shows owner 0 and mode 0; the
        // refusal stands either way.
        const TrustNotice notice{TrustNotice::Kind::folder_foreign,
                                 *root,
                                 uint32_t(st.st_uid),
                                 uint32_t(st.st_mode & 07777),
                                 {}};
        report_trust(notice);
        return fail(refusal(notice));
    }
    for (const auto& part : n.lexically_relative(*root)) {
        // The relative path is "." when the folder asked for is the root itself, so the loop then
        // opens nothing further.
        if (part == "." || part.empty())
            continue;
        // The right side finishes before the assignment closes the old descriptor, so the parent
        // stays open while its child is being opened.
        f = DOZ_TRY(open_child(f, part.string(), create));
    }
    return f;
}

Status write_own_all(int fd, std::string_view bytes, const fs::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered. If 4 of 10 are taken, the next turn offers
        // the remaining 6 from offset 4.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(fmt::format("write {}", path.string()));
        }
        // Zero for a non-empty request would make no progress, so it becomes an I/O error instead
        // of an endless loop.
        if (n == 0)
            return fail(Error::from_os(EIO, fmt::format("write {}", path.string())));
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

void add_own_root(const fs::path& dir) {
    fs::path n = normal_dir(dir);
    auto& r = own_roots();
    std::lock_guard lk(r.mu);
    for (const auto& d : r.dirs)
        if (d == n)
            return;
    r.dirs.push_back(std::move(n));
}

bool below_own_root(const fs::path& path) {
    const fs::path n = normal_dir(path);
    auto root = own_root_of(n);
    // The root itself does not count as below, which sends make_own_dirs to the plain
    // create_directories for it.
    return root && *root != n;
}

Result<OwnFile> OwnFile::open(const fs::path& path, OwnOpen how, uint32_t mode) {
    if (!path.has_filename())
        return fail(ErrorKind::invalid_input, fmt::format("{} names no file", path.string()));
    // Parent folders are never made here; a missing one fails with not_found, so make_own_dirs has
    // to come before.
    const OwnFolder folder = DOZ_TRY(open_folder(path.parent_path(), false));
    const std::string name = path.filename().string();
    // O_NONBLOCK keeps the open from hanging on a FIFO that took the name after the look below,
    // and O_NOCTTY keeps a terminal from becoming the controlling one. O_TRUNC is left out on
    // purpose: the file is emptied only after the opened descriptor has been checked.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (how == OwnOpen::append)
        flags |= O_APPEND;
    if (how == OwnOpen::create_new) {
        // With O_EXCL any entry at the name, even a dangling link, makes the open fail, so there
        // is nothing to look at or clear beforehand.
        flags |= O_EXCL;
    } else {
        // Look before opening: opening a FIFO or a device may already do something.
        struct stat st {};
        if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !plain_entry(st, false)) {
            DOZ_TRYV(clear_planted(folder, name, st, false));
        }
    }
    OwnFd fd(::openat(folder.fd.get(), name.c_str(), flags, mode_t(mode)));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return fail(missing_error(path, ENOENT));
        return fail_os(fmt::format("open {}", path.string()));
    }
    // What was opened, not what was looked at: the name may have changed in between.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail_os(fmt::format("stat {}", path.string()));
    if (!plain_entry(st, false)) {
        const TrustNotice n = notice_of(path, st, false);
        report_trust(n);
        return fail(refusal(n));
    }
    if (how == OwnOpen::truncate && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)
        return fail_os(fmt::format("truncate {}", path.string()));
    // Writes wait like those of any file.
    (void)::fcntl(fd.get(), F_SETFL, how == OwnOpen::append ? O_APPEND : 0);
    return OwnFile(fd.release(), path);
}

OwnFile& OwnFile::operator=(OwnFile&& other) noexcept {
    if (this != &other) {
        if (native_ >= 0)
            ::close(static_cast<int>(native_));
        native_ = std::exchange(other.native_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OwnFile::~OwnFile() {
    if (native_ >= 0)
        ::close(static_cast<int>(native_));
}

Status OwnFile::write(std::string_view bytes) {
    return write_own_all(static_cast<int>(native_), bytes, path_);
}

uint64_t OwnFile::size() const {
    struct stat st {};
    // A failed fstat also gives 0, so 0 does not prove the file is empty.
    if (::fstat(static_cast<int>(native_), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

Status OwnFile::truncate() {
    if (::ftruncate(static_cast<int>(native_), 0) != 0)
        return fail_os(fmt::format("truncate {}", path_.string()));
    return {};
}

Status OwnFile::flush() {
    if (::fsync(static_cast<int>(native_)) != 0)
        return fail_os(fmt::format("flush {}", path_.string()));
    return {};
}

// Reports a failing close, which the destructor drops.
Status OwnFile::close() {
    const int fd = static_cast<int>(release());
    if (::close(fd) != 0)
        return fail_os(fmt::format("close {}", path_.string()));
    return {};
}

void OwnFile::set_mode(uint32_t mode) {
    (void)::fchmod(static_cast<int>(native_), mode_t(mode));
}

Status make_own_dirs(const fs::path& dir) {
    if (dir.empty())
        return {};
    if (!below_own_root(dir)) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fail(Error::from_os(ec.value(), fmt::format("create folder {}", dir.string())));
        return {};
    }
    DOZ_TRYV(open_folder(dir, true));
    return {};
}

Status replace_own(const fs::path& tmp, const fs::path& target) {
    // The parents are compared as written, so "a/./t" and "a/f" count as different and take the
    // plain rename by path.
    if (tmp.parent_path() != target.parent_path() || !tmp.has_filename() ||
        !target.has_filename()) {
        if (::rename(tmp.c_str(), target.c_str()) != 0)
            return fail_os(fmt::format("replace {}", target.string()));
        const fs::path dir = target.parent_path();
        OwnFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0)
            ::fsync(fd.get());
        return {};
    }
    const OwnFolder folder = DOZ_TRY(open_folder(target.parent_path(), false));
    // Both names are resolved in the one open folder, so the swap stays inside it. The fsync after
    // it asks for the new directory entry to reach the disk; its result is ignored because the
    // rename has already happened.
    if (::renameat(folder.fd.get(), tmp.filename().c_str(), folder.fd.get(),
                   target.filename().c_str()) != 0)
        return fail_os(fmt::format("replace {}", target.string()));
    ::fsync(folder.fd.get());
    return {};
}

void remove_own(const fs::path& path) {
    if (!path.has_filename())
        return;
    // Best effort: a folder that cannot be opened or a name that is already gone is passed over
    // silently. unlinkat removes a link itself, not its target, and without AT_REMOVEDIR it does
    // not remove folders.
    auto folder = open_folder(path.parent_path(), false);
    if (folder)
        ::unlinkat(folder->fd.get(), path.filename().c_str(), 0);
}

}  // namespace doz::os
