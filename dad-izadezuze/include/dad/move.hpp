#pragma once
// Moving one item: the refusals that keep the library, the desktop, system folders,
// network locations and links out of any move, a collision-free name in the target
// folder, and the move itself (a rename that never replaces, else copy and delete with
// rollback). Plain synchronous functions without shared state; any thread.
//
// None of them touches organizer.toml: callers update the records themselves.

#include <filesystem>
#include <optional>
#include <string>

#include "doz/error.hpp"

namespace doz::os {
class DirSyncBatch;
}

namespace dad {

// The refusal reason for moving `item`, or nullopt when it may be moved. Does not test
// that the item exists; an item inside the library passes.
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
// leaves everything as it was. A source that cannot be removed is rolled back only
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

// Copies regular files and folders from `source` to the new path `destination`, with
// their modes and times; links, mount points (the copy never enters another file
// system), FIFOs, sockets and devices anywhere in the tree stop the copy, as does a
// source folder that is the destination itself. Cleans nothing up.
doz::Status copy_tree(const std::filesystem::path& source,
                      const std::filesystem::path& destination);

}  // namespace dad
