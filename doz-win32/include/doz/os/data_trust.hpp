#pragma once
// Trust of the data folder. Others must not steer the programs through it: a folder of
// this user that others may write is set back to 0700, and a folder or file there that
// belongs to another user is not used (it reads as missing). Each finding is reported
// once per process through the trust sink.
//
// Threads: every function may be called from any thread; the sink is called on the
// thread that made the finding.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace doz::os {

struct TrustNotice {
    enum class Kind {
        folder_tightened,  // the folder was writable by others and is 0700 now
        folder_loose,      // it is writable by others and could not be set back
        folder_foreign,    // the folder belongs to another user: its files are not used
        file_foreign,      // a file belongs to another user: it is not used
        link_refused,      // a link where a file or folder is written: not followed
        kind_refused,      // another kind of item (or a file with other names): not used
    };
    Kind kind;
    std::filesystem::path path;
    uint32_t owner = 0;        // uid of the folder or file
    uint32_t mode = 0;         // its permission bits as found
    std::string os_text{};     // folder_loose: why the change failed
    bool want_folder = false;  // kind_refused: a folder was expected, not a file

    // The English log line.
    std::string text() const;
};

// Where notices go besides standard error, which gets every one: a program sets its
// log here. An empty sink takes it away again.
void set_trust_sink(std::function<void(const TrustNotice&)> sink);

// Reports a finding, once per process (the same kind, path and owner are not repeated).
void report_trust(const TrustNotice& notice);

// The start check of the data folder `dir`, made once per folder and process
// (data_dir() calls it): tightens a loose folder of this user, reports a foreign one.
void check_data_folder(const std::filesystem::path& dir);

// Why a file of the data folder must not be used, or nullopt when it may: the folder it
// is in belongs to another user, or the file does (`owner` being the file's uid as its
// open handle saw it). Reports the finding.
std::optional<TrustNotice> untrusted_data_file(const std::filesystem::path& path, uint32_t owner);

}  // namespace doz::os
