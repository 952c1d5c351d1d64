// File-system operations for moving and listing items.
//
// Index of sections:
//   [SECTION] Renames, copies, metadata and removal
//   [SECTION] Directory reading
//   [SECTION] The hidden mark

#include "doz/os/fs_ops.hpp"

#include "os/fs_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace doz::os {
namespace fs = std::filesystem;

// [SECTION] Renames, copies, metadata and removal

namespace {

// Closes a descriptor on every way out.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor away: the destructor then closes nothing, and the caller has to close
    // it or hand it to another Fd.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Takes ownership of `fd` and closes the one held before. Passing the descriptor already held
    // would close it and keep the dead number.
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// The system's own message shape, as the callers show it: no context of ours.
Error os_error(int err) {
    return Error::from_os(err, "");
}

std::unexpected<Error> fail_errno() {
    return std::unexpected(os_error(errno));
}

fs::path parent_or_dot(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Whether `folder`, a text parent_or_dot gave and that ends in no separator, is the
// parent of `item`: the item is the folder, one separator and a name.
bool is_parent_text(std::string_view folder, std::string_view item) {
    // With the folder "/a/b", the item "/a/b/c" matches: a separator at index 4 and none after it.
    // "/a/b/c/d" has a further separator, and "/a/bcd" has a letter at index 4, so both fail. The
    // folders "" and "." and "/" are refused outright, and their items take the slower way through
    // parent_or_dot.
    return !folder.empty() && folder != "." && !folder.ends_with('/') &&
           item.size() > folder.size() + 1 && item.starts_with(folder) &&
           item[folder.size()] == '/' && item.find('/', folder.size() + 1) == std::string::npos;
}

// The name part of a path's text, as path::filename() gives it.
std::string_view name_text(std::string_view item) {
    // A path that ends in a separator has an empty name.
    const size_t slash = item.rfind('/');
    return slash == std::string_view::npos ? item : item.substr(slash + 1);
}

// A rename or unlink is sure to outlast a crash only once the folder holding the entry is synced.
// This is best effort: a folder that cannot be opened is passed over and the result of fsync is
// dropped.
void sync_dir(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::regular;
    if (S_ISDIR(mode))
        return FileKind::directory;
    if (S_ISLNK(mode))
        return FileKind::symlink;
    return FileKind::other;
}

Status write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        // A write that takes nothing and reports no error would keep this loop turning forever, so
        // it becomes an I/O error.
        if (n == 0)
            return std::unexpected(os_error(EIO));
        data += n;
        size -= size_t(n);
    }
    return {};
}

// Plain read/write copy, for file systems that refuse copy_file_range between them.
Status copy_by_read(int in, int out) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (n == 0)
            return {};
        DOZ_TRYV(write_all(out, buf.data(), size_t(n)));
    }
}

// The kernel copies from the page cache to the other file system without a buffer of
// ours: one call a small file instead of a read and a write. Once the `size` bytes the
// file had when opened are copied, the copy ends without asking for more (a file that
// reports no size is read to its end). Falls back to reads where the source cannot be
// spliced.
Status copy_by_sendfile(int in, int out, uint64_t size) {
    uint64_t sent = 0;
    for (bool first = true;; first = false) {
        ssize_t n = ::sendfile(out, in, nullptr, size_t(1) << 30);
        if (n > 0) {
            sent += uint64_t(n);
            // A file of 100 bytes sent in one call ends here without a second one. If the file
            // shrank, the sum never reaches `size` and the call that returns 0 ends the copy; if
            // it grew past `size` in one call, the copy also runs on to that 0.
            if (size > 0 && sent == size)
                return {};
            continue;
        }
        if (n == 0)
            return {};
        if (errno == EINTR)
            continue;
        // A source that cannot be spliced is refused before anything has moved, so the read loop
        // starts from the same offsets.
        if (first && (errno == EINVAL || errno == ENOSYS))
            return copy_by_read(in, out);
        return fail_errno();
    }
}

// Below this size a copy on the file system itself (or a shared extent) saves nothing
// worth the call that finds out whether the two files allow one.
constexpr uint64_t kRangeCopyFrom = 64 * 1024;

Status copy_contents(int in, int out, uint64_t size) {
    // 65535 bytes go to sendfile, 65536 try copy_file_range first. A file that reports size 0 also
    // lands here and is read to its end.
    if (size < kRangeCopyFrom)
        return copy_by_sendfile(in, out, size);
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return {};
        if (errno == EINTR)
            continue;
        // The fallback gets 0 instead of `size`, since earlier rounds may have copied a part
        // already: `size` no longer says what is left, and 0 means to go on to the end of the
        // file.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EPERM) {
            // Nothing was copied by this call; go on from the same offsets.
            return copy_by_sendfile(in, out, 0);
        }
        return fail_errno();
    }
}

}  // namespace

// Removes the folder open as `dirfd` content by content; counts what it removed.
void remove_below(int dirfd, RemoveOutcome& out) {
    // closedir closes the descriptor its stream was given, while `dirfd` belongs to the caller and
    // is needed for the removals below. So the stream gets a duplicate.
    int dup = ::dup(dirfd);
    if (dup < 0) {
        out.error = os_error(errno);
        return;
    }
    DIR* d = ::fdopendir(dup);
    if (d == nullptr) {
        // The error is taken before the close, which may change errno.
        out.error = os_error(errno);
        ::close(dup);
        return;
    }
    // The names are gathered before anything is removed, because a folder that changes while it is
    // read may or may not show the changed entries. It also lets the stream be closed before the
    // recursion, which then holds one open descriptor for each level.
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno that was cleared
        // beforehand tells them apart.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0)
                out.error = os_error(errno);
            break;
        }
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    // After a failed listing nothing of this folder is removed, as the names are incomplete.
    if (out.error)
        return;
    for (const std::string& name : names) {
        struct stat st {};
        // Not following links makes a link to a folder count as a plain entry: the link is
        // unlinked and what it points at stays.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out.error = os_error(errno);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW also covers a folder swapped for a link since the fstatat: the open fails
            // instead of emptying some other folder.
            Fd child(
                ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) {
                out.error = os_error(errno);
                return;
            }
            // The child has to be empty before unlinkat can remove it. An error from any depth
            // stops the whole walk, and what was not reached yet stays.
            remove_below(child.get(), out);
            if (out.error)
                return;
            if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
                out.error = os_error(errno);
                return;
            }
        } else if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
            out.error = os_error(errno);
            return;
        }
        // Set after each removal, so a walk that fails halfway still tells the caller that
        // something is already gone.
        out.removed_any = true;
    }
}

namespace {

// A file that is missing, unreadable or itself a link gives no lines, the same as an empty one.
std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return lines;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    // "a\r\n\nb\n" gives "a", an empty line and "b": the carriage return is cut, blank lines are
    // kept for the callers to drop, and the last newline starts no further line.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Together with the process id this keeps the temporary names of threads apart when they write to
// the same folder.
std::atomic<uint32_t> g_hidden_counter{0};

// Replaces `dir`/.hidden with `lines` through a temporary file beside it.
Status write_hidden_file(const fs::path& dir, const std::vector<std::string>& lines) {
    fs::path target = dir / ".hidden";
    // No names left means no file; one that was already missing counts as success.
    if (lines.empty()) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            return fail_errno();
        sync_dir(dir);
        return {};
    }
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    // Lying in the same folder, the temporary file is on the same file system as the target, so
    // the rename can replace it in one step and a reader sees either the old list or the new one.
    fs::path tmp = dir / fmt::format(".hidden.{}.{}.tmp", ::getpid(), g_hidden_counter++);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0)
        return fail_errno();
    // Each step runs only if the one before it worked. The text is flushed before the rename;
    // otherwise a crash could leave the new name in place without its text.
    Status st = write_all(fd.get(), text.data(), text.size());
    if (st && ::fsync(fd.get()) != 0)
        st = fail_errno();
    ::close(fd.release());
    if (st && ::rename(tmp.c_str(), target.c_str()) != 0)
        st = fail_errno();
    // The old .hidden is untouched on this way out; only the temporary file has to go.
    if (!st) {
        ::unlink(tmp.c_str());
        return st;
    }
    sync_dir(dir);
    return {};
}

}  // namespace

bool error_is(const Error& e, FsCondition condition) {
    // os_code is compared only for errors of the system itself; other kinds match no condition.
    if (e.kind() != ErrorKind::os)
        return false;
    switch (condition) {
        case FsCondition::already_exists:
            // A rename onto a folder that has contents may report ENOTEMPTY instead of EEXIST.
            return e.os_code() == EEXIST || e.os_code() == ENOTEMPTY;
        case FsCondition::cross_device:
            return e.os_code() == EXDEV;
        case FsCondition::not_found:
            return e.os_code() == ENOENT;
    }
    return false;
}

Result<FileMeta> statx_nofollow(int dir_fd, const char* path) {
    struct statx sx {};
    if (::statx(dir_fd, path, AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO, &sx) != 0)
        return fail_errno();
    FileMeta m;
    m.kind = kind_of(sx.stx_mode);
    m.size = sx.stx_size;
    m.modified_secs = sx.stx_mtime.tv_sec;
    // Not every file system records a creation time. Without this bit the field is not filled, and
    // created_secs keeps its initial value.
    if (sx.stx_mask & STATX_BTIME)
        m.created_secs = sx.stx_btime.tv_sec;
    m.volume_id = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    m.file_id = sx.stx_ino;
    // The mask says whether the attribute is supported here at all; the bit alone would not tell
    // "no" from "unknown".
    m.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return m;
}

Result<FileMeta> stat_nofollow(const fs::path& path) {
    return statx_nofollow(AT_FDCWD, path.c_str());
}

// Follows links, so the version is that of the file reached. A file replaced by a rename shows up
// in the inode, and one rewritten with its old modification time put back shows up in the change
// time. Times are in nanoseconds: 2 s and 5 ns give 2000000005.
Result<FileVersion> file_version(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail_errno();
    auto ns = [](const struct timespec& t) {
        return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return FileVersion{uint64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim), uint64_t(st.st_dev),
                       uint64_t(st.st_ino)};
}

// False for a dangling link, and also when the lookup fails for another reason, such as a folder
// that may not be searched.
bool exists_following(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_mount_point(const fs::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0)
        return false;
    // A link is not a mount point itself, even if it leads to one.
    if (S_ISLNK(sx.stx_mode))
        return false;
    // Also catches bind mounts, which share the device of the folder they sit in.
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    if (!S_ISDIR(sx.stx_mode))
        return false;
    // ".." of a mount root is the folder it is mounted on, whatever the path's spelling.
    struct statx up {};
    if (::statx(AT_FDCWD, (path / "..").c_str(), 0, STATX_TYPE, &up) != 0)
        return false;
    // Where the attribute did not answer yes, a folder on another device than its parent is taken
    // for a mount root. The root folder is its own parent and gives false by this test.
    return up.stx_dev_major != sx.stx_dev_major || up.stx_dev_minor != sx.stx_dev_minor;
}

bool is_within(const fs::path& path, const fs::path& folder) {
    struct stat target {};
    // A `folder` that does not exist or is not a folder holds nothing.
    if (::stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
        return false;
    // The deepest part of `path` that exists; the rest would be created below it.
    fs::path start = path.empty() ? fs::path(".") : path;
    Fd dir(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // If only /data exists, "/data/x/new" is tried as it is, then as /data/x, then as /data, which
    // opens. A file on the way is stepped over too, because O_DIRECTORY refuses it. O_PATH asks
    // for no read permission on the folders.
    while (dir.get() < 0) {
        fs::path parent = start.parent_path();
        if (parent == start)
            return false;
        start = parent.empty() ? fs::path(".") : parent;
        dir.reset(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // Real parents, not the text: links and ".." in `path` lead where the system goes.
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0)
            return false;
        // Device and inode name the folder whatever its spelling. The first round compares the
        // starting folder itself, so a folder counts as within itself.
        if (st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
        Fd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0)
            return false;
        struct stat ust {};
        if (::fstat(up.get(), &ust) != 0)
            return false;
        if (ust.st_dev == st.st_dev && ust.st_ino == st.st_ino)
            return false;  // the root is its own parent
        dir.reset(up.release());
    }
    return false;
}

// Gives the item first, then each folder above it up to the root: for the file /a/f that is f, /a
// and /. The list is empty if the item cannot be read, and ends early if a folder on the way
// cannot be opened, so a short list is no proof that the root was reached.
std::vector<FileId> real_ancestry(const fs::path& path, bool follow_last) {
    std::vector<FileId> out;
    const fs::path p = path.empty() ? fs::path(".") : path;
    struct stat st {};
    if ((follow_last ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
        return out;
    out.push_back({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    // The folder to walk up from: the item itself when it is a folder reached so, else
    // the folder that holds it.
    Fd dir(-1);
    if (S_ISDIR(st.st_mode))
        dir.reset(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    else
        dir.reset(::open(parent_or_dot(p).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return out;
    struct stat cur {};
    if (::fstat(dir.get(), &cur) != 0)
        return out;
    // A folder is already in the list as the item itself, and adding it here would name it twice.
    // For anything else this is the folder that holds it.
    if (!S_ISDIR(st.st_mode))
        out.push_back({uint64_t(cur.st_dev), uint64_t(cur.st_ino)});
    for (int depth = 0; depth < 4096; ++depth) {
        Fd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat ust {};
        if (up.get() < 0 || ::fstat(up.get(), &ust) != 0)
            break;
        if (ust.st_dev == cur.st_dev && ust.st_ino == cur.st_ino)
            break;  // the root is its own parent
        out.push_back({uint64_t(ust.st_dev), uint64_t(ust.st_ino)});
        cur = ust;
        dir.reset(up.release());
    }
    return out;
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
    // The batch dies on return and its destructor syncs the folders, so a single rename gets its
    // sync without a further call.
    DirSyncBatch batch;
    return rename_no_replace(from, to, batch);
}

Status rename_no_replace(const fs::path& from, const fs::path& to, DirSyncBatch& batch) {
    // The kernel tests for the target and renames in one step. A separate test beforehand would
    // leave a gap in which another program could create the target and lose it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return fail_errno();
    // Both folders changed, one gaining an entry and one losing it. After a failed rename neither
    // is noted.
    batch.add_folder_of(to);
    batch.add_folder_of(from);
    return {};
}

DirSyncBatch::~DirSyncBatch() {
    // A batch that is dropped without a flush still syncs what it collected.
    flush();
}

void DirSyncBatch::add(const fs::path& dir) {
    // A run of items of one folder adds it once: a text compare instead of a set search.
    for (const std::string& known : recent_)
        if (known == dir.native())
            return;
    // recent_ may hold only folders that are also in dirs_, since a match there skips the insert.
    recent_[1] = std::move(recent_[0]);
    recent_[0] = dir.native();
    dirs_.insert(dir);
}

void DirSyncBatch::add_folder_of(const fs::path& item) {
    for (const std::string& known : recent_)
        if (is_parent_text(known, item.native()))
            return;
    fs::path dir = parent_or_dot(item);
    // Two remembered folders suit a run of moves: after /a/1 goes to /b/1 they are /a and /b, and
    // the move of /a/2 to /b/2 finds both by text alone.
    recent_[1] = std::move(recent_[0]);
    recent_[0] = dir.native();
    dirs_.insert(std::move(dir));
}

void DirSyncBatch::take(DirSyncBatch& other) {
    // merge leaves behind the folders this batch already has, so the rest is cleared. The other
    // batch's recent names have to go as well: it would take those folders for noted and never
    // sync them again.
    dirs_.merge(other.dirs_);
    other.dirs_.clear();
    for (std::string& known : other.recent_)
        known.clear();
}

void DirSyncBatch::flush() {
    for (const fs::path& dir : dirs_)
        sync_dir(dir);
    dirs_.clear();
    for (std::string& known : recent_)
        known.clear();
}

Status copy_file_keep_times(const fs::path& from, const fs::path& to, CopyFlush flush) {
    return copy_file_at(AT_FDCWD, from.c_str(), to, flush);
}

Status copy_file_at(int from_dir, const char* from, const fs::path& to, CopyFlush flush) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    Fd in(::openat(from_dir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return fail_errno();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return fail_errno();
    // O_NONBLOCK stays: reading a regular file never waits on it.
    if (!S_ISREG(st.st_mode))
        return fail(ErrorKind::invalid_input, fmt::format("not a regular file: {}", from));

    // O_EXCL makes an existing target fail here, before the cleanup below could touch it. Mode
    // 0600 keeps the content to this user while the copy is incomplete.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return fail_errno();
    Status status = copy_contents(in.get(), out.get(), uint64_t(st.st_size));
    // The final mode comes after the content, so a readable mode never shows half a file. Unlike
    // the mode given to open, fchmod is not cut by the umask.
    if (status && ::fchmod(out.get(), st.st_mode & 07777) != 0)
        status = fail_errno();
    if (status) {
        // Times are set after the content, because each write moves the modification time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0)
            status = fail_errno();
    }
    // The source may be deleted right after: the copy must be on disk first. A later
    // flush writes it with the rest of its run, which costs less than starting each file.
    if (status && flush == CopyFlush::now && ::fsync(out.get()) != 0)
        status = fail_errno();
    // close can report a write that failed late. release keeps the destructor from closing the
    // same number again, and an earlier error is not overwritten.
    if (::close(out.release()) != 0 && status)
        status = fail_errno();
    // No partial copy is left behind. The file is this call's own, since O_EXCL created it.
    if (!status) {
        ::unlink(to.c_str());
        return status;
    }
    return {};
}

// Works for folders too, which open for reading like files. A link fails at the open.
Status flush_item(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail_errno();
    if (::fsync(fd.get()) != 0)
        return fail_errno();
    return {};
}

void start_flush(const fs::path& path) {
    // Offset 0 and length 0 mean the whole file. This only starts the writing and neither waits
    // nor reports, so a later flush still has to follow.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0)
        (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// syncfs writes out the whole file system that holds `path`, so any item on it will do.
// EarlyFlush::run calls this from its own thread.
Status flush_volume(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail_errno();
    if (::syncfs(fd.get()) != 0)
        return fail_errno();
    return {};
}

Status create_dir(const fs::path& path) {
    // The umask narrows 0777. An existing folder is an error, which error_is reports as
    // already_exists.
    if (::mkdir(path.c_str(), 0777) != 0)
        return fail_errno();
    return {};
}

Status create_private_dir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0)
        return fail_errno();
    return {};
}

Status copy_dir_attributes(const fs::path& from, const fs::path& to, CopyFlush flush) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return fail_errno();
    if (!S_ISDIR(st.st_mode))
        return fail(ErrorKind::invalid_input, fmt::format("not a folder: {}", from.string()));
    return copy_dir_attributes_from(st, to, flush);
}

// Belongs after the folder has been filled: an entry made later would move the modification time
// again, and a copied mode without write permission could stop it from being made.
Status copy_dir_attributes_from(const struct stat& st, const fs::path& to, CopyFlush flush) {
    Fd dir(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return fail_errno();
    if (::fchmod(dir.get(), st.st_mode & 07777) != 0)
        return fail_errno();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(dir.get(), times) != 0)
        return fail_errno();
    // The source may be deleted right after: the copy's entries must be on disk first.
    if (flush == CopyFlush::now && ::fsync(dir.get()) != 0)
        return fail_errno();
    return {};
}

// Takes a file, a link or an empty folder; rmdir refuses one with contents. A link to a folder is
// unlinked. Unlike remove_file it notes no folder for a sync.
Status remove_entry(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail_errno();
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc != 0)
        return fail_errno();
    return {};
}

Status remove_file(const fs::path& path, DirSyncBatch& batch) {
    if (::unlink(path.c_str()) != 0)
        return fail_errno();
    batch.add(parent_or_dot(path));
    return {};
}

RemoveOutcome remove_tree(const fs::path& path) {
    DirSyncBatch batch;
    return remove_tree(path, batch);
}

RemoveOutcome remove_tree(const fs::path& path, DirSyncBatch& batch) {
    RemoveOutcome out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        out.error = os_error(errno);
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) {
            out.error = os_error(errno);
            return out;
        }
        remove_below(dir.get(), out);
        // The folder itself stays when something in it could not be removed, and `out` carries
        // both the error and whether anything went.
        if (out.error)
            return out;
        if (::rmdir(path.c_str()) != 0) {
            out.error = os_error(errno);
            return out;
        }
    } else if (::unlink(path.c_str()) != 0) {
        out.error = os_error(errno);
        return out;
    }
    out.removed_any = true;
    // Only the folder above needs the sync, as the folders inside the tree are gone.
    batch.add(parent_or_dot(path));
    return out;
}

// [SECTION] Directory reading

struct DirReader::Impl {
    DIR* dir = nullptr;
    ~Impl() {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because they need the complete Impl.
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

Result<DirReader> DirReader::open(const fs::path& dir) {
    auto impl = std::make_unique<Impl>();
    impl->dir = ::opendir(dir.c_str());
    if (impl->dir == nullptr)
        return fail_errno();
    return DirReader(std::move(impl));
}

Result<FileMeta> DirReader::stat_entry(const std::string& name) const {
    // Looks the name up in the open folder, not by path, so it still finds the entry after the
    // folder was renamed.
    return statx_nofollow(::dirfd(impl_->dir), name.c_str());
}

// Three results: nullopt at the end of the folder, an error inside the optional when reading
// failed, and otherwise a name.
std::optional<Result<std::string>> DirReader::next() {
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(impl_->dir);
        if (e == nullptr) {
            if (errno != 0)
                return Result<std::string>(std::unexpected(os_error(errno)));
            return std::nullopt;
        }
        std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        return Result<std::string>(std::string(n));
    }
}

// [SECTION] The hidden mark

std::set<std::string> read_hidden_names(const fs::path& dir) {
    std::set<std::string> names;
    for (std::string& l : read_lines(dir / ".hidden"))
        if (!l.empty())
            names.insert(std::move(l));
    return names;
}

bool is_hidden(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty())
        return false;
    if (name[0] == '.')
        return true;
    // This reads .hidden anew on every call; HiddenMarks keeps the names for a run of items.
    return read_hidden_names(parent_or_dot(path)).contains(name);
}

Status set_hidden(const fs::path& path, bool hidden) {
    std::string name = path.filename().string();
    if (name.empty())
        return fail(ErrorKind::invalid_input, fmt::format("no name: {}", path.string()));
    if (name[0] == '.') {
        if (hidden)
            return {};
        return fail(ErrorKind::invalid_input, fmt::format("dot names stay hidden: {}", name));
    }
    fs::path dir = parent_or_dot(path);
    std::vector<std::string> lines = read_lines(dir / ".hidden");
    // With the lines "a", an empty one and "b", unhiding "a" keeps only "b" and writes that.
    // Hiding "a" finds it present and writes nothing, so the blank line stays too.
    bool present = false;
    std::vector<std::string> kept;
    for (std::string& l : lines) {
        if (l == name) {
            present = true;
            if (!hidden)
                continue;
        }
        if (!l.empty())
            kept.push_back(std::move(l));
    }
    if (hidden == present)
        return {};
    if (hidden)
        kept.push_back(name);
    return write_hidden_file(dir, kept);
}

Status carry_hidden_mark(const fs::path& from, const fs::path& to) {
    HiddenMarks once;
    return once.carry(from, to);
}

Status HiddenMarks::carry(const fs::path& from, const fs::path& to) {
    // A dot name is hidden by the name itself and has no line in .hidden to carry over.
    const std::string_view old_name = name_text(from.native());
    if (old_name.empty() || old_name[0] == '.')
        return {};
    // Items of one folder tend to come in a run, so the last entry is tried by text before a
    // search. last_ is either a live entry of names_ or its end.
    auto it = last_;
    if (it == names_.end() || !is_parent_text(it->first.native(), from.native())) {
        const fs::path dir = parent_or_dot(from);
        it = names_.find(dir);
        if (it == names_.end())
            it = names_.emplace(dir, read_hidden_names(dir)).first;
        last_ = it;
    }
    // Without a mark no file changes, and the names read stay valid for the next item.
    if (!it->second.contains(std::string(old_name)))
        return {};
    // Both files change below, whatever of it works.
    names_.erase(it);
    // If both paths share a folder, its entry is already gone and this erases nothing. last_
    // pointed at the erased entry and must be reset before the next call looks at it.
    names_.erase(parent_or_dot(to));
    last_ = names_.end();
    // The new name is marked first: if that fails, the old mark is still there and nothing is
    // lost.
    DOZ_TRYV(set_hidden(to, true));
    return set_hidden(from, false);
}

}  // namespace doz::os
