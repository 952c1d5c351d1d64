/*
 * Keeps settings files that several processes may write from being lost or left half-written. A
 * save takes a named mutex derived from the path, lets the caller reread the file, refuses if the
 * path is marked read-only, then serializes and swaps in a finished temporary file. Reading sets
 * that mark when the content cannot be read or is not UTF-8, which is what later stops a save.
 * Marks live in this process's memory, and both they and the lock names are built on config_key,
 * so they agree on which paths are the same.
 */
#include "doz/config_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/process.hpp"
#include "doz/utf8.hpp"

namespace doz {
namespace fs = std::filesystem;

namespace {

std::mutex& read_only_mu() {
    static std::mutex mu;
    return mu;
}
std::vector<std::string>& read_only_configs() {  // guarded by read_only_mu()
    static std::vector<std::string> keys;
    return keys;
}

std::atomic<uint32_t> temp_counter{0};

}  // namespace

// Makes a relative path absolute and lowers ASCII letters only, so "/Cfg/A.toml" and "/cfg/a.toml"
// share one key. If the current directory is unavailable, the relative path itself is used.
std::string config_key(const fs::path& path) {
    fs::path abs = path;
    if (!path.is_absolute()) {
        if (auto cwd = os::current_dir())
            abs = *cwd / path;
    }
    std::string key = decode_utf8_lossy(abs.native());
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

uint64_t config_lock_hash(std::string_view key) {
    // The multiplier is the store's own (one zero more than the FNV prime): every
    // program that writes these files must compute the same lock names.
    uint64_t h = 0xcbf29ce484222325ULL;
    // The unsigned type matters: a sign-extended byte above 0x7F would set the upper bits of h and
    // give another lock name. The product wraps modulo 2^64 by design of unsigned arithmetic.
    for (unsigned char b : key) {
        h ^= b;
        h *= 0x1000000001b3ULL;
    }
    return h;
}

std::string config_lock_name(const fs::path& path) {
    return fmt::format("Local\\doz-cfg-{:016x}", config_lock_hash(config_key(path)));
}

Result<ConfigLock> lock_config(const fs::path& path) {
    return lock_config_for(path, kLockTimeout);
}

// Only would_block gets the friendlier busy text; other failures reach the caller unchanged.
Result<ConfigLock> lock_config_for(const fs::path& path, std::chrono::milliseconds timeout) {
    auto lock = os::NamedMutex::acquire(config_lock_name(path), timeout);
    if (!lock && lock.error().kind() == ErrorKind::would_block)
        return fail(ErrorKind::would_block, std::string(kLockBusyText));
    return lock;
}

bool is_read_only(const fs::path& path) {
    std::string key = config_key(path);
    std::lock_guard lk(read_only_mu());
    auto& keys = read_only_configs();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void mark_read_only(const fs::path& path) {
    std::string key = config_key(path);
    std::lock_guard lk(read_only_mu());
    auto& keys = read_only_configs();
    // Marking twice leaves a single entry.
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(std::move(key));
}

void clear_read_only(const fs::path& path) {
    std::string key = config_key(path);
    std::lock_guard lk(read_only_mu());
    auto& keys = read_only_configs();
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

Error read_only_error(const fs::path& path) {
    return Error(ErrorKind::invalid_data,
                 fmt::format("{} 无法解析，已拒绝覆盖以免丢失配置；请修复或删除该文件后重启",
                             path.string()));
}

// Appends pid and counter to the file name, so "a.toml" with pid 4321 and n 7 gives
// "a.toml.4321.7.tmp" in the same directory. remove_orphaned_temps parses this form, so change
// both together.
fs::path atomic_temp_path(const fs::path& path, uint32_t n) {
    std::string name =
        path.has_filename() ? decode_utf8_lossy(path.filename().native()) : std::string("config");
    std::string tmp = fmt::format("{}.{}.{}.tmp", name, os::current_pid(), n);
    if (path.has_filename())
        return path.parent_path() / tmp;
    return path / tmp;
}

namespace {

// "{pid}.{n}" with both parts decimal; the pid, else nullopt.
std::optional<uint32_t> temp_owner(std::string_view middle) {
    size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == middle.size())
        return std::nullopt;
    // Checking the limit after each digit keeps the 64-bit sum from overflowing: "4294967296.0" is
    // rejected, "4321.7" gives 4321. A second dot fails the digit test, and the part after the
    // first dot is checked for digits but not for size.
    uint64_t pid = 0;
    for (size_t i = 0; i < middle.size(); ++i) {
        char c = middle[i];
        if (i == dot)
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        if (i < dot) {
            pid = pid * 10 + static_cast<uint64_t>(c - '0');
            if (pid > UINT32_MAX)
                return std::nullopt;
        }
    }
    return static_cast<uint32_t>(pid);
}

}  // namespace

// Deletes temporaries left behind by processes that have ended. It is best effort: a directory
// that cannot be listed ends the scan without an error.
void remove_orphaned_temps(const fs::path& path) {
    if (!path.has_filename())
        return;
    const std::string prefix = decode_utf8_lossy(path.filename().native()) + ".";
    const uint32_t self = os::current_pid();
    fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = decode_utf8_lossy(it->path().filename().native());
        // The size test covers names where prefix and suffix share a dot: "a.toml.tmp" passes both
        // other tests for "a.toml", but its 10 characters are fewer than 7 + 4, and the
        // subtraction below would wrap.
        if (!name.starts_with(prefix) || !name.ends_with(".tmp") ||
            name.size() <= prefix.size() + 4)
            continue;
        auto pid = temp_owner(
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4));
        // A save of this process or of one that still runs may be writing it now.
        if (!pid || *pid == self || os::process_running(*pid))
            continue;
        std::error_code st_ec;
        // is_regular_file follows links, so links have to be ruled out first.
        if (it->is_symlink(st_ec) || !it->is_regular_file(st_ec))
            continue;
        os::remove_file_quiet(it->path());
    }
}

// The target is touched only by the final replace, so a failed write leaves the old contents in
// place. Failure of either step removes the temporary and returns the error.
Status atomic_write(const fs::path& path, std::string_view bytes,
                    const std::function<void()>& before_replace) {
    if (path.has_parent_path())
        DOZ_TRYV(os::create_dirs(path.parent_path()));
    remove_orphaned_temps(path);
    // Relaxed order is enough, because the number only has to differ between saves of this
    // process.
    uint32_t n = temp_counter.fetch_add(1, std::memory_order_relaxed);
    fs::path tmp = atomic_temp_path(path, n);
    auto written = os::write_durable(tmp, bytes, path, before_replace);
    if (written)
        written = os::replace_file(tmp, path);
    if (!written) {
        os::remove_file_quiet(tmp);
        return written;
    }
    return {};
}

// A missing file is not marked, so a later save may create it; the unreadable results are marked
// and block saving until clear_read_only or a restart.
ConfigText read_config_text(const fs::path& path, uint64_t max_bytes) {
    auto bytes = os::read_data_file(path, max_bytes);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::not_found) {
            // A foreign file says so through the trust sink; a missing one has no reason.
            const bool absent = bytes.error().os_code() != 0;
            return {ReadState::missing, {}, absent ? std::string() : bytes.error().message()};
        }
        // Exists but cannot be read: treat like a file that failed to parse, so that no
        // writer replaces it with defaults.
        mark_read_only(path);
        return {ReadState::unreadable, {}, bytes.error().message()};
    }
    if (!is_valid_utf8(*bytes)) {
        mark_read_only(path);
        return {ReadState::unreadable, {}, fmt::format("{} is not valid UTF-8", path.string())};
    }
    return {ReadState::text, std::move(*bytes), {}};
}

// Only builds the text; the caller has to call mark_read_only for the "(read-only)" in it to hold.
std::string parse_failure_line(std::string_view tag, const fs::path& path, std::string_view error) {
    return fmt::format("{} parse {} failed ({}); using defaults (read-only)\n", tag, path.string(),
                       error);
}

void write_stderr(std::string_view line) {
    // Written by length, since a string_view need not end in a NUL.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The lock is held from before the reread until the write is done, so a cooperating process cannot
// save in between and have its changes overwritten.
Status save_config(const fs::path& path, const std::function<void()>& reread,
                   const std::function<Result<std::string>()>& serialize,
                   const std::function<void()>& before_replace) {
    auto lock = DOZ_TRY(lock_config(path));
    if (reread)
        reread();
    // Checked after the reread, because that may be what finds the file unreadable and marks it.
    if (is_read_only(path))
        return fail(read_only_error(path));
    // Serializing last lets the output include what the reread brought in; an error here returns
    // before the disk is touched.
    auto bytes = DOZ_TRY(serialize());
    return atomic_write(path, bytes, before_replace);
}

}  // namespace doz
