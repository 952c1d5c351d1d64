#pragma once
// The configuration store: the one way every program writes its files in the data
// folder. Each file has a cross-process lock named after its configuration key, a
// per-process read-only mark set while its last load failed, and atomic replacement
// through "{name}.{pid}.{n}.tmp" beside it.
//
// Threads: every function may be called from any thread. A ConfigLock must be
// released (destroyed) on the thread that took it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "doz/error.hpp"
#include "doz/os/named_mutex.hpp"

namespace doz {

inline constexpr std::string_view kLockBusyText = "配置文件正被其他进程写入，请稍后重试";
inline constexpr std::chrono::milliseconds kLockTimeout{3000};
// The largest settings file a load reads; the biggest one a program writes is a few KiB.
inline constexpr uint64_t kMaxConfigBytes = 4ull << 20;

// Absolute path as UTF-8 with ASCII letters lowered; nothing else is normalised.
std::string config_key(const std::filesystem::path& path);

// The lock hash (FNV-1a with the store's own multiplier 0x1000000001b3).
uint64_t config_lock_hash(std::string_view key);
// "Local\doz-cfg-{:016x}".
std::string config_lock_name(const std::filesystem::path& path);

// Held cross-process lock of one file; released on destruction.
using ConfigLock = os::NamedMutex;

// Takes the file's lock within 3000 ms, else fails (would_block) with kLockBusyText.
Result<ConfigLock> lock_config(const std::filesystem::path& path);
// Same with a chosen wait, for tests.
Result<ConfigLock> lock_config_for(const std::filesystem::path& path,
                                   std::chrono::milliseconds timeout);

bool is_read_only(const std::filesystem::path& path);
void mark_read_only(const std::filesystem::path& path);
void clear_read_only(const std::filesystem::path& path);

// The refusal of a save of a marked file (invalid_data, with the path).
Error read_only_error(const std::filesystem::path& path);

// Writes through a temporary file beside `path` and replaces it; creates missing
// folders. The target is the old file or the complete new one, never partial; no
// temporary file is left, and those of earlier saves that were killed are removed. New files get
// mode 0600, existing ones keep theirs. `before_replace`, when given, runs before the new
// file takes the name (before the new file is flushed, while it is written out); it does
// not run when the save fails before writing.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes,
                    const std::function<void()>& before_replace = {});

// Removes the temporary files of `path` ("{name}.{pid}.{n}.tmp" beside it) whose process
// no longer runs: what a killed save left behind. atomic_write calls it before writing.
void remove_orphaned_temps(const std::filesystem::path& path);

// The temporary path that the next atomic_write of `path` would use with counter `n`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path, uint32_t n);

// ---------------------------------------------------------------------------
// Load protocol.

enum class ReadState {
    missing,     // no such file, or one of another user that is not used: defaults, mark
                 // unchanged
    unreadable,  // exists but no access, not a regular file, larger than the cap or not
                 // UTF-8: defaults, marked read-only
    text,        // UTF-8 text in `text`
};

struct ConfigText {
    ReadState state = ReadState::missing;
    std::string text;
    // Why the file was not taken, for the caller's report: "{path} is not a regular
    // file", "{path} is larger than 4 MB", "{path} is not valid UTF-8", the system's
    // error, or that another user owns it. Empty for text and for a plain missing file.
    std::string reason;
};

// Step 1 of the load protocol. Marks an existing file that cannot be read as UTF-8
// text read-only, so no writer replaces it with defaults. Reads at most `max_bytes`.
// A file of another user is not used (os::read_data_file): it reads as missing.
ConfigText read_config_text(const std::filesystem::path& path,
                            uint64_t max_bytes = kMaxConfigBytes);

// The standard-error line of a failed parse:
// "{tag} parse {path} failed ({error}); using defaults (read-only)\n".
std::string parse_failure_line(std::string_view tag, const std::filesystem::path& path,
                               std::string_view error);

// The whole load protocol for a parser `Parse(std::string_view) -> Result<T>` (the
// line quotes the error's text). Never fails: a missing, unreadable or unparsable file gives
// `defaults`. A failed parse writes parse_failure_line to standard error (or to `report` when
// given) and marks the file; a successful one clears the mark.
template <class T, class Parse>
T load_config(const std::filesystem::path& path, std::string_view tag, T defaults, Parse&& parse,
              const std::function<void(const std::string&)>& report = {});

// Writes a line to standard error (the store's default reporter).
void write_stderr(std::string_view line);

// ---------------------------------------------------------------------------
// Save protocol: lock; `reread` (merging writers only) reloads under the lock; refuse a
// read-only file; `serialize`; atomic_write; release.
// `before_replace` as atomic_write's.
Status save_config(const std::filesystem::path& path, const std::function<void()>& reread,
                   const std::function<Result<std::string>()>& serialize,
                   const std::function<void()>& before_replace = {});

// ---------------------------------------------------------------------------

template <class T, class Parse>
T load_config(const std::filesystem::path& path, std::string_view tag, T defaults, Parse&& parse,
              const std::function<void(const std::string&)>& report) {
    ConfigText file = read_config_text(path);
    if (file.state != ReadState::text)
        return defaults;
    auto parsed = parse(std::string_view(file.text));
    if (!parsed) {
        std::string line = parse_failure_line(tag, path, parsed.error().text());
        if (report)
            report(line);
        else
            write_stderr(line);
        mark_read_only(path);
        return defaults;
    }
    clear_read_only(path);
    return std::move(*parsed);
}

}  // namespace doz
