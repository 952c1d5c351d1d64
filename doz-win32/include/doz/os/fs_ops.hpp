#pragma once
// File-system operations for moving and listing items: renames that never replace,
// copies that keep times, metadata without following links, a recursive removal that
// reports whether it removed anything, directory reading, mount points and the hidden
// mark.
//
// Paths are native paths. Every function may be called from any thread; none keeps
// state between calls.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doz/error.hpp"

namespace doz::os {

// Conditions a caller may need to tell apart in an error from this module.
enum class FsCondition {
    already_exists,  // the destination name is taken
    cross_device,    // source and destination are on different volumes
    not_found,
};

// Whether `e` is an OS error of that condition.
bool error_is(const Error& e, FsCondition condition);

enum class FileKind { regular, directory, symlink, other };

struct FileMeta {
    FileKind kind = FileKind::other;
    uint64_t size = 0;
    // Seconds since 1970-01-01 UTC; negative for earlier times.
    int64_t modified_secs = 0;
    // Creation time, when the file system records one.
    std::optional<int64_t> created_secs;
    // The item's identity: equal pairs name the same item (hard links included).
    uint64_t volume_id = 0;
    uint64_t file_id = 0;
    // The item is the root of a mount (bind mounts of single files included), as far as
    // the system tells; a folder mounted without that report shows only by its volume.
    bool mount_root = false;
};

// Metadata of the item itself (a link in the last component is not followed).
Result<FileMeta> stat_nofollow(const std::filesystem::path& path);

// What tells one state of a file from another without reading it: any write, replacement
// or change of its attributes gives a different version (within the clock's resolution,
// which the caller allows for).
struct FileVersion {
    uint64_t size = 0;
    int64_t modified_ns = 0;  // since 1970-01-01 UTC
    int64_t changed_ns = 0;   // last change of contents or attributes, since 1970
    uint64_t volume_id = 0;
    uint64_t file_id = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the file at `path`, following links; one metadata query.
Result<FileVersion> file_version(const std::filesystem::path& path);

// Whether anything can be found at `path`, following links (a dangling link: no).
bool exists_following(const std::filesystem::path& path);

// Whether the item itself (not followed when it is a link) is the root of a mounted file
// system: the system says so, or it is a folder on another volume than its parent. A
// link is never one; false when nothing can be read.
bool is_mount_point(const std::filesystem::path& path);

// Whether `path` is the folder `folder` or lies below it on the file system. The part of
// `path` that exists is walked up through its real parents, so another spelling of the
// folder, or a link to it or into it, counts; a missing tail is taken as written. Links
// in `folder` are followed. False when `folder` is not a readable folder.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// An item's identity on the file system: equal values name the same item.
struct FileId {
    uint64_t volume_id = 0;
    uint64_t file_id = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the item at `path` and of each real folder above it up to the root,
// nearest first. With `follow_last` a link in the last component is followed, else the
// item is the link itself; links and ".." above it lead where the system goes, so any
// spelling of a folder gives the same chain. Empty when the item cannot be read.
std::vector<FileId> real_ancestry(const std::filesystem::path& path, bool follow_last);

// Renames `from` to `to` only when `to` does not exist, atomically: a name taken in the
// meantime fails with FsCondition::already_exists, never replaces. Another volume fails
// with FsCondition::cross_device. Durable: the folders are flushed after the rename.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The folders a run of renames changed, each flushed once when the batch ends (flush()
// or the destructor) rather than after every rename: flushing is what a rename costs.
// Once the batch has ended the renames are as durable as rename_no_replace's. Used by
// one thread at a time.
class DirSyncBatch {
  public:
    DirSyncBatch() = default;
    ~DirSyncBatch();
    DirSyncBatch(const DirSyncBatch&) = delete;
    DirSyncBatch& operator=(const DirSyncBatch&) = delete;

    // Adds a folder to flush at the end; a folder already waiting is not added again.
    void add(const std::filesystem::path& dir);

    // Flushes every waiting folder once and forgets them; the batch may go on.
    void flush();

    // How many folders wait for the flush.
    std::size_t pending() const { return dirs_.size(); }

    // Adds the folder that holds `item` (its parent, or "." for a bare name).
    void add_folder_of(const std::filesystem::path& item);

    // Takes over the folders waiting in `other`, which then has none.
    void take(DirSyncBatch& other);

  private:
    std::set<std::filesystem::path> dirs_;
    // The texts of the last folders added, so that a run of items of the same two folders
    // builds no path for them and searches no set.
    std::string recent_[2];
};

// rename_no_replace whose folders are added to `batch` instead of being flushed now.
// A failed rename changed nothing and adds nothing.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                         DirSyncBatch& batch);

// When a copy is on disk: before the copying call returns, or once the caller flushes it
// with flush_item or flush_volume (a run of copies is then flushed together).
enum class CopyFlush { now, later };

// Copies the regular file `from` to the new file `to` (which must not exist), then gives
// the copy the source's mode and modification time. Anything but a regular file is
// refused (invalid_input). A failed copy removes the half-written destination.
Status copy_file_keep_times(const std::filesystem::path& from, const std::filesystem::path& to,
                            CopyFlush flush = CopyFlush::now);

// Flushes the file or folder `path` (its content, its metadata and, for a folder, its
// entries) to disk: the second half of a CopyFlush::later copy.
Status flush_item(const std::filesystem::path& path);
// Starts writing the file `path` out without waiting, so that the flush_item calls of a
// run that follow wait for writes already under way. Best effort: a failure shows at the
// flush.
void start_flush(const std::filesystem::path& path);
// Flushes everything written to the file system that holds `path` (which must exist):
// one call for a run of CopyFlush::later copies on it. An error may come from any file
// written there since the last flush, not only the caller's.
Status flush_volume(const std::filesystem::path& path);

// Creates one folder; an existing item there is an error (already_exists).
Status create_dir(const std::filesystem::path& path);

// Creates one folder that only its owner can open (0700), for a copy whose own mode is
// set by copy_dir_attributes once its content is in place.
Status create_private_dir(const std::filesystem::path& path);

// Gives the folder `to` the mode and the access and modification times of the folder
// `from`, then (CopyFlush::now) flushes it so its entries are on disk. Call after filling
// `to`: adding entries changes a folder's modification time.
Status copy_dir_attributes(const std::filesystem::path& from, const std::filesystem::path& to,
                           CopyFlush flush = CopyFlush::now);

// Removes a file, a link itself, or an empty folder.
Status remove_entry(const std::filesystem::path& path);

// Removes a file or a link itself, in one step that either happens or does not; a folder
// is left alone and fails. The file's folder is added to `batch`.
Status remove_file(const std::filesystem::path& path, DirSyncBatch& batch);

struct RemoveOutcome {
    std::optional<Error> error;  // the first failure; nullopt on success
    bool removed_any = false;    // whether at least one item was removed
};

// Removes `path` and, when it is a folder (not a link), everything below it. Links are
// removed, never followed. Stops at the first failure and says whether anything was
// already removed, so a caller can tell an untouched source from a partly deleted one.
RemoveOutcome remove_tree(const std::filesystem::path& path);
// remove_tree whose parent folder is added to `batch` instead of being flushed now.
RemoveOutcome remove_tree(const std::filesystem::path& path, DirSyncBatch& batch);

// Reads the names of a folder's entries in the order the system returns them ("." and
// ".." are skipped). Owns the open directory handle.
class DirReader {
  public:
    static Result<DirReader> open(const std::filesystem::path& dir);

    // The next entry name; nullopt at the end; an error for an entry that could not be
    // read (the caller may go on).
    std::optional<Result<std::string>> next();
    // stat_nofollow of the entry `name` of this folder, found from the open folder rather
    // than from the root (one name looked up instead of the whole path).
    Result<FileMeta> stat_entry(const std::string& name) const;

    DirReader(DirReader&&) noexcept;
    DirReader& operator=(DirReader&&) noexcept;
    ~DirReader();

  private:
    struct Impl;
    explicit DirReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The hidden mark. An item is hidden when its name begins with "." or is listed in its
// folder's ".hidden" file (one name a line), the convention of Linux file managers.

// The names listed in `dir`/.hidden; empty when the file is missing or unreadable.
std::set<std::string> read_hidden_names(const std::filesystem::path& dir);

// Whether the item is hidden; false when nothing is known.
bool is_hidden(const std::filesystem::path& path);

// Sets or clears the item's mark by editing its folder's ".hidden" (replaced
// atomically). A dot name cannot lose its mark: clearing it fails (invalid_input).
Status set_hidden(const std::filesystem::path& path, bool hidden);

// Call after an item moved from `from` to `to`: when the old folder marked the old name
// hidden, the new folder marks the new name and the old folder forgets the old name (so
// a later item of that name is not hidden by mistake). Nothing to do for dot names.
Status carry_hidden_mark(const std::filesystem::path& from, const std::filesystem::path& to);

// carry_hidden_mark for a run of moves: each old folder's ".hidden" is read at its first
// item and kept for the run, and forgotten when a mark is carried out of or into it, so
// a thousand items from one folder open its file once instead of a thousand times. A
// change another program makes to the file during the run is not seen by it.
class HiddenMarks {
  public:
    HiddenMarks() = default;
    HiddenMarks(const HiddenMarks&) = delete;
    HiddenMarks& operator=(const HiddenMarks&) = delete;

    Status carry(const std::filesystem::path& from, const std::filesystem::path& to);

  private:
    using Names = std::map<std::filesystem::path, std::set<std::string>>;
    Names names_;
    // The folder of the last item carried out of, while its entry is still there.
    Names::iterator last_ = names_.end();
};

}  // namespace doz::os
