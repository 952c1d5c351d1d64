#pragma once
// An open folder that names the items it holds: the folder's path is resolved once, when
// it is opened, and every later look, rename, copy or removal of one of its items goes
// through the open folder by the item's name. A link or folder swapped along the path
// afterwards changes nothing for them, so what was checked through a handle is what
// moves. An item's own name is never followed when it is a link.
//
// The handle is used by one thread at a time; separate handles on any threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "doz/error.hpp"
#include "doz/os/fs_ops.hpp"

namespace doz::os {

class DirHandle {
  public:
    // Opens the folder at `path`, links along it followed as the system finds them now.
    static Result<DirHandle> open(const std::filesystem::path& path);

    DirHandle(DirHandle&&) noexcept;
    DirHandle& operator=(DirHandle&&) noexcept;
    ~DirHandle();

    // The path it was opened with: for messages and for flushing, never for finding items.
    const std::filesystem::path& path() const { return path_; }
    // The open folder's identity.
    FileId id() const { return id_; }
    // The identity of the open folder and of each real folder above it up to the root,
    // nearest first (real_ancestry's chain for the folder itself).
    std::vector<FileId> ancestry() const;

    // Metadata of the item `name` in the folder, not followed.
    Result<FileMeta> stat(const std::string& name) const;
    // The folder `name` in this folder, opened without following a link.
    Result<DirHandle> open_child(const std::string& name) const;
    // The names of the folder's entries in the order the system returns them.
    Result<std::vector<std::string>> names() const;

    // rename_no_replace of the item `name` to the path `to`; the folders go to `batch`.
    Status rename_to(const std::string& name, const std::filesystem::path& to,
                     DirSyncBatch& batch) const;
    // rename_no_replace of the item `name` to `new_name` in the same folder.
    Status rename_within(const std::string& name, const std::string& new_name,
                         DirSyncBatch& batch) const;
    // copy_file_keep_times of the regular file `name` to the new file `to`.
    Status copy_file_to(const std::string& name, const std::filesystem::path& to,
                        CopyFlush flush) const;
    // copy_dir_attributes from this folder to the folder `to`.
    Status copy_attributes_to(const std::filesystem::path& to, CopyFlush flush) const;
    // remove_file of the item `name` (a folder is left alone and fails).
    Status remove_file(const std::string& name, DirSyncBatch& batch) const;
    // remove_tree of the item `name`, a folder never left through a link.
    RemoveOutcome remove_tree(const std::string& name, DirSyncBatch& batch) const;

  private:
    DirHandle() = default;
    int fd_ = -1;
    FileId id_;
    std::filesystem::path path_;
};

}  // namespace doz::os
