#pragma once
// Moving one item: the refusals that keep the library, the desktop, system folders,
// network locations and links out of any move, a collision-free name in the target
// folder, and the move itself (a rename that never replaces, else copy and delete with
// rollback). Plain synchronous functions without shared state; any thread.
//
// None of them touches organizer.toml: callers update the records themselves.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doz/error.hpp"
#include "doz/os/dir_handle.hpp"
#include "doz/os/early_flush.hpp"
#include "doz/os/fs_ops.hpp"

namespace dad {

// The refusal reason for moving `item`, or nullopt when it may be moved. Does not test
// that the item exists; an item inside the library passes. The library, the desktop
// and the system folders are compared both as written and as the file system has them,
// so a linked folder above the item refuses what the direct path refuses.
std::optional<std::string> check_movable(const std::filesystem::path& item,
                                         const std::filesystem::path& library,
                                         const std::filesystem::path& desktop);

// `folder`/`name` when nothing is there, else the first free "stem (n).ext" (n = 1 to
// 9999), then "stem (pid-j).ext" (j = 0 to 999); else an error naming `name`.
doz::Result<std::filesystem::path> unique_destination(const std::filesystem::path& folder,
                                                      const std::string& name);

// Moves `source` into `folder` (created when missing) and returns its new path. An item
// already in `folder` is returned unchanged; a missing source fails, and so does a
// folder moved into itself or below itself, before anything is created. The final
// rename never replaces anything. Only when the rename fails because `folder` is on
// another volume is the item copied and the source removed; any other rename failure
// leaves everything as it was. The source is found through its folder, opened once, and
// every look at it and change to it goes through that folder. The copy is made under a
// temporary name in `folder` and flushed, a journal beside it names the copy and its
// source, then the source goes (a folder first renamed to a temporary name in its own
// folder) and only then does the copy take its real name. A process killed at any moment
// leaves the item complete under its real name at one end, or complete under a temporary
// name its journal names; beside it at most temporary names. sweep_move_leftovers
// finishes such a journal (the copy takes its name when its source is gone and goes when
// the source is still whole) and removes the other temporary names, so after it each
// item is complete at exactly one end, never a part of it and never at both.
// A source that cannot be removed is rolled back only
// while it is still complete, otherwise the copy stays and the error says so. Nothing
// of the item is lost. A hidden item is hidden in its new folder and its old folder
// forgets the mark.
//
// With `batch`, a rename's folders are flushed when the batch ends instead of now: a
// loop of moves passes one batch and ends it before it records the new paths. Copies
// are flushed as they go either way.
doz::Result<std::filesystem::path> move_item(const std::filesystem::path& source,
                                             const std::filesystem::path& folder,
                                             doz::os::DirSyncBatch* batch = nullptr);

// A run of moves that share their flushes. Renames go as with a DirSyncBatch. An item
// that has to be copied to another volume is copied at once under a temporary name, and
// its source stays until the batch ends: then the copies are flushed (many of them by
// one flush of their volume), their journal is written, and each source is removed
// before its copy takes the name move_item returned, with move_item's rollback for a
// source that cannot go. Until then such an item exists twice, the copy under a
// temporary name only. A move whose item holds or
// lies in an item still waiting ends the waiting ones first. Used by one thread at a
// time; the destructor ends the batch and drops its failures.
class MoveBatch {
  public:
    // A copied item whose move failed when the batch ended; `error` has move_item's
    // texts and tells where the item is now.
    struct Failure {
        std::filesystem::path source;
        std::filesystem::path destination;
        doz::Error error;
    };

    MoveBatch();
    ~MoveBatch();
    MoveBatch(const MoveBatch&) = delete;
    MoveBatch& operator=(const MoveBatch&) = delete;

    // Ends the batch as above and returns the failures since the last end; the batch
    // may go on. With `folders`, the folders of the last renames and removals are handed
    // to it instead of being flushed: the caller flushes them before it records the new
    // paths.
    std::vector<Failure> finish(doz::os::DirSyncBatch* folders = nullptr);

    // How many copied items wait for their sources to be removed.
    std::size_t waiting() const { return copied_.size(); }

  private:
    friend doz::Result<std::filesystem::path> move_item(const std::filesystem::path&,
                                                        const std::filesystem::path&, MoveBatch&);
    friend std::optional<std::string> check_movable(const std::filesystem::path&,
                                                    const std::filesystem::path&,
                                                    const std::filesystem::path&, MoveBatch&);
    friend bool lies_within(const std::filesystem::path&, const std::filesystem::path&, MoveBatch&);
    struct Seen;
    struct Copied {
        std::filesystem::path source;
        std::filesystem::path destination;
        std::filesystem::path temp;                  // the copy's name until it is on disk
        std::vector<std::filesystem::path> written;  // every file and folder of the copy
        std::string rename_text;
        // Where the source is: its folder held open since its check, and its name there.
        std::shared_ptr<const doz::os::DirHandle> from_dir;
        std::string from_name;
        uint64_t source_volume = 0;  // the source's identity when it was copied
        uint64_t source_file = 0;
    };
    void settle(doz::os::DirSyncBatch* folders = nullptr);
    // Whether a waiting source is the normalised path `key`, a folder above it or an item
    // below it.
    bool holds_or_lies_in(const std::string& key) const;

    std::vector<Copied> copied_;
    std::set<std::string> sources_;             // the waiting sources, normalised
    std::set<std::filesystem::path> reserved_;  // the names the waiting copies will take
    std::vector<Failure> failures_;
    doz::os::DirSyncBatch folders_;
    doz::os::HiddenMarks marks_;  // the hidden marks of the folders items left
    std::unique_ptr<Seen> seen_;  // what the checks of this batch read
    // The flushes ahead of the closing one, once the batch has copied enough to flush its
    // volume, and the files copied since the last was asked for.
    std::unique_ptr<doz::os::EarlyFlush> early_flush_;
    std::size_t unflushed_files_ = 0;
};

// check_movable for a run of items: the library, the desktop and the system folders are
// read once per batch, and the folders that hold the items are opened once each and held
// for the batch: a later item of a folder is found through the folder opened at its
// first item, whatever the path leads to meanwhile (a folder the batch moves is opened
// again). The item
// is read through its folder's handle and compared by identity with the library, the
// desktop and the system folders; its move_item in the batch goes through the same
// handle, so a link swapped along the path between the check and the move can only make
// the move fail, never move another item. Same reasons in the same order as
// check_movable.
std::optional<std::string> check_movable(const std::filesystem::path& item,
                                         const std::filesystem::path& library,
                                         const std::filesystem::path& desktop, MoveBatch& batch);

// doz::os::is_within for the item that check_movable last passed in `batch`, from what
// that check read; for any other item the same as doz::os::is_within.
bool lies_within(const std::filesystem::path& item, const std::filesystem::path& folder,
                 MoveBatch& batch);

// move_item within `batch`: the returned path names the item once the batch ended well;
// MoveBatch::finish tells which copied items failed after all. A caller records the new
// paths after finish.
doz::Result<std::filesystem::path> move_item(const std::filesystem::path& source,
                                             const std::filesystem::path& folder, MoveBatch& batch);

// Settles what moves (see move_item) of processes no longer running left in `folder`:
// their journals first (each copy finished or undone), then their temporary names, and
// nothing else; returns how many names it settled. Call when a program
// that moves items starts, for each folder it moves items into or out of.
std::size_t sweep_move_leftovers(const std::filesystem::path& folder);

// Copies regular files and folders from `source` to the new path `destination`, with
// their modes and times; links, mount points (the copy never enters another file
// system), FIFOs, sockets and devices anywhere in the tree stop the copy, as does a
// source folder that is the destination itself. Cleans nothing up.
doz::Status copy_tree(const std::filesystem::path& source,
                      const std::filesystem::path& destination);

}  // namespace dad
