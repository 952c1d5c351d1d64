// Folders held open, and the operations on their items by name.

#include "doz/os/dir_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/fs_at.hpp"

namespace doz::os {
namespace fs = std::filesystem;

namespace {

// Call this directly after the failed system call, before anything else can change errno.
std::unexpected<Error> handle_errno() {
    return std::unexpected(Error::from_os(errno, ""));
}

// An O_PATH descriptor names the folder for the *at calls without needing the right to
// read it; listing opens it for reading on its own.
constexpr int kHandleFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Device and inode together identify a folder; an inode number alone can recur on another file
// system.
Result<FileId> id_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return handle_errno();
    return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

}  // namespace

Result<DirHandle> DirHandle::open(const fs::path& path) {
    // open() fails on an empty path, so it is taken as the current folder.
    const fs::path p = path.empty() ? fs::path(".") : path;
    DirHandle h;
    h.fd_ = ::open(p.c_str(), kHandleFlags);
    if (h.fd_ < 0)
        return handle_errno();
    // h already owns the descriptor, so leaving early here closes it through the destructor.
    h.id_ = DOZ_TRY(id_of(h.fd_));
    h.path_ = p;
    return h;
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
DirHandle::DirHandle(DirHandle&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), id_(o.id_), path_(std::move(o.path_)) {}

DirHandle& DirHandle::operator=(DirHandle&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        id_ = o.id_;
        path_ = std::move(o.path_);
    }
    return *this;
}

DirHandle::~DirHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Lists the folder itself and then its parents up to the root: for /a/b the ids of b, a and /. If
// a parent cannot be opened, the list ends there without an error.
std::vector<FileId> DirHandle::ancestry() const {
    std::vector<FileId> out{id_};
    // A duplicate, because the loop closes each folder it leaves and fd_ must stay open.
    int dir = ::dup(fd_);
    for (int depth = 0; dir >= 0 && depth < 4096; ++depth) {
        const int up = ::openat(dir, "..", kHandleFlags);
        ::close(dir);
        dir = up;
        if (up < 0)
            break;
        auto id = id_of(up);
        if (!id || *id == out.back())
            break;  // the root is its own parent
        out.push_back(*id);
    }
    // Leaving the loop at the root or at the depth limit still holds an open descriptor.
    if (dir >= 0)
        ::close(dir);
    return out;
}

Result<FileMeta> DirHandle::stat(const std::string& name) const {
    return statx_nofollow(fd_, name.c_str());
}

Result<DirHandle> DirHandle::open_child(const std::string& name) const {
    DirHandle h;
    // O_NOFOLLOW together with O_DIRECTORY makes this fail if the name is a link, even one to a
    // folder.
    h.fd_ = ::openat(fd_, name.c_str(), kHandleFlags | O_NOFOLLOW);
    if (h.fd_ < 0)
        return handle_errno();
    h.id_ = DOZ_TRY(id_of(h.fd_));
    h.path_ = path_ / name;
    return h;
}

Result<std::vector<std::string>> DirHandle::names() const {
    // The held descriptor cannot be read from, so "." is opened through it for reading. Each call
    // thus starts at the first entry.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return handle_errno();
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        // The error is built before close(), which could overwrite errno. After a successful
        // fdopendir, closedir() closes the descriptor instead.
        auto e = handle_errno();
        ::close(fd);
        return e;
    }
    std::vector<std::string> out;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            const int err = errno;
            ::closedir(d);
            if (err != 0)
                return std::unexpected(Error::from_os(err, ""));
            return out;
        }
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            out.emplace_back(n);
    }
}

Status DirHandle::rename_to(const std::string& name, const fs::path& to,
                            DirSyncBatch& batch) const {
    // RENAME_NOREPLACE makes the call fail if the target exists, with no gap between test and
    // rename. A target on another file system fails too.
    if (::renameat2(fd_, name.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return handle_errno();
    // The move changes two folders, the target's and this one, so both go into the batch.
    batch.add_folder_of(to);
    batch.add(path_);
    return {};
}

Status DirHandle::rename_within(const std::string& name, const std::string& new_name,
                                DirSyncBatch& batch) const {
    if (::renameat2(fd_, name.c_str(), fd_, new_name.c_str(), RENAME_NOREPLACE) != 0)
        return handle_errno();
    batch.add(path_);
    return {};
}

Status DirHandle::copy_file_to(const std::string& name, const fs::path& to, CopyFlush flush) const {
    return copy_file_at(fd_, name.c_str(), to, flush);
}

Status DirHandle::copy_attributes_to(const fs::path& to, CopyFlush flush) const {
    struct stat st {};
    // The attributes come from the open descriptor, so they are this folder's even if its path has
    // since been renamed.
    if (::fstat(fd_, &st) != 0)
        return handle_errno();
    return copy_dir_attributes_from(st, to, flush);
}

Status DirHandle::remove_file(const std::string& name, DirSyncBatch& batch) const {
    // Without AT_REMOVEDIR a folder is refused. A link is removed itself, not its target.
    if (::unlinkat(fd_, name.c_str(), 0) != 0)
        return handle_errno();
    batch.add(path_);
    return {};
}

RemoveOutcome DirHandle::remove_tree(const std::string& name, DirSyncBatch& batch) const {
    RemoveOutcome out;
    struct stat st {};
    // The type is taken without following links, so a link to a folder is unlinked below and its
    // target's contents stay.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.error = Error::from_os(errno, "");
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        const int dir =
            ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            out.error = Error::from_os(errno, "");
            return out;
        }
        // The contents must go first, because the folder itself can only be removed when empty. An
        // error in there ends the call with the folder still in place.
        remove_below(dir, out);
        ::close(dir);
        if (out.error)
            return out;
        if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) {
            out.error = Error::from_os(errno, "");
            return out;
        }
    } else if (::unlinkat(fd_, name.c_str(), 0) != 0) {
        out.error = Error::from_os(errno, "");
        return out;
    }
    out.removed_any = true;
    batch.add(path_);
    return out;
}

}  // namespace doz::os
