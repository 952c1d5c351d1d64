#pragma once
// Writes into the programs' own folders (the data folder, the runtime folder and the
// private folders) that nobody else can steer through what they planted there.
//
// A path is anchored at the own folder it lies in (the longest one registered with
// add_own_root), else at the folder that holds it. The anchor is opened once, following
// links, and an own folder must belong to this user; every folder below the anchor and
// the file itself are opened relative to it without following links, and checked after
// opening to be a folder, or a regular file with one name, of this user.
//
// A link, another user's file or another kind of file is never written through: the
// finding is reported once through the trust sink (doz/os/data_trust.hpp) and the name
// is taken for missing. In a folder of this user such an entry is removed and made
// afresh (a folder is never removed); in another user's folder nothing is written.
//
// Threads: every function may be called from any thread; an OwnFile is used by one
// thread at a time.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "doz/error.hpp"

namespace doz::os {

enum class OwnOpen {
    append,      // created when missing; every write goes to the end
    truncate,    // created when missing, emptied
    keep,        // created when missing, left as it is (lock files)
    create_new,  // must not exist yet: FsCondition::already_exists (doz/os/fs_ops.hpp)
};

// A regular file of this user, open for writing; closed when it goes.
class OwnFile {
  public:
    // Opens `path` as told above; `mode` is the permission of a file it creates.
    static Result<OwnFile> open(const std::filesystem::path& path, OwnOpen how,
                                uint32_t mode = 0600);

    OwnFile(OwnFile&& other) noexcept : native_(other.native_), path_(std::move(other.path_)) {
        other.native_ = -1;
    }
    OwnFile& operator=(OwnFile&& other) noexcept;
    ~OwnFile();

    // Writes all of `bytes`.
    Status write(std::string_view bytes);
    // The file's size now; 0 when it cannot be read.
    uint64_t size() const;
    // Empties the file.
    Status truncate();
    // Waits until the file's bytes are on the disk.
    Status flush();
    // Closes the file, reporting a failed close.
    Status close();
    // Sets the permission bits (the umask or an older file may have left others).
    void set_mode(uint32_t mode);

    // The system's handle (a file descriptor here), for OS-layer code.
    intptr_t native() const { return native_; }
    // Hands the system's handle over; the caller closes it from then on.
    intptr_t release() {
        const intptr_t n = native_;
        native_ = -1;
        return n;
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    OwnFile(intptr_t native, std::filesystem::path path)
        : native_(native), path_(std::move(path)) {}
    intptr_t native_;
    std::filesystem::path path_;
};

// Registers `dir` as an own folder: paths below it are walked from it as above.
// data_dir() and ensure_private_dir (doz/os/folders.hpp) register theirs.
void add_own_root(const std::filesystem::path& dir);

// Whether `path` lies strictly below a registered own folder.
bool below_own_root(const std::filesystem::path& path);

// Creates `dir` and its missing parents (below an own folder with mode 0700, planted
// entries replaced as above) and checks that it is a folder; below an own folder it
// must be this user's.
Status make_own_dirs(const std::filesystem::path& dir);

// Renames `tmp` over `target` when both lie in the same folder, through that folder
// opened once as above, and flushes the folder; otherwise a plain rename.
Status replace_own(const std::filesystem::path& tmp, const std::filesystem::path& target);

// Removes the file `path` from its folder opened as above; errors ignored.
void remove_own(const std::filesystem::path& path);

}  // namespace doz::os
