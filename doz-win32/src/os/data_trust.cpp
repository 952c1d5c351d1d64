/*
 * Compares the owner of the data folder and its files with the current user, and takes write
 * access to the folder away from others. Each finding becomes a notice that goes through
 * report_trust(), which drops repeats, writes to standard error and then calls the sink. The sink
 * and the records of what was seen sit in one process-wide object behind a mutex. Set the sink
 * before the first check, because a finding reported earlier is not repeated for it.
 */
#include "doz/os/data_trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "doz/error.hpp"

namespace doz::os {
namespace fs = std::filesystem;

namespace {

struct Reporter {
    std::mutex mu;
    std::function<void(const TrustNotice&)> sink;           // guarded by mu
    std::set<std::tuple<int, std::string, uint32_t>> seen;  // guarded by mu
    std::set<std::string> checked_folders;                  // guarded by mu
};

Reporter& reporter() {
    // Created on first use, so it also works when called during the start-up of other static
    // objects.
    static Reporter r;
    return r;
}

void write_default(const TrustNotice& n) {
    std::string line = n.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The effective user, not the real one: the identity the process acts under.
uint32_t self_uid() {
    return static_cast<uint32_t>(::geteuid());
}

}  // namespace

// Once per finding: a settings reload must not repeat it every few seconds.
void report_trust(const TrustNotice& n) {
    // The sink is copied under the lock and called after its release, so a sink that itself
    // reports a finding does not deadlock.
    std::function<void(const TrustNotice&)> sink;
    {
        auto& r = reporter();
        std::lock_guard lk(r.mu);
        // The mode is not part of the key, so the same folder with different permission bits
        // counts as the same finding.
        if (!r.seen.emplace(int(n.kind), n.path.string(), n.owner).second)
            return;
        sink = r.sink;
    }
    // Standard error as well as the program's log: a log in a folder that is not used
    // cannot carry the line.
    write_default(n);
    if (sink)
        sink(n);
}

namespace {
void report(const TrustNotice& n) {
    report_trust(n);
}
}  // namespace

std::string TrustNotice::text() const {
    // Modes are printed in octal with at least four digits, so the value 509 appears as 0775.
    switch (kind) {
        case Kind::folder_tightened:
            return fmt::format(
                "data folder {} was writable by other users (mode {:04o}); set "
                "back to 0700",
                path.string(), mode);
        case Kind::folder_loose:
            return fmt::format(
                "data folder {} is writable by other users (mode {:04o}) and "
                "could not be set back to 0700: {}",
                path.string(), mode, os_text);
        case Kind::folder_foreign:
            return fmt::format(
                "data folder {} belongs to another user (uid {}); its files are "
                "not used",
                path.string(), owner);
        case Kind::file_foreign:
            return fmt::format("{} belongs to another user (uid {}); not used", path.string(),
                               owner);
        case Kind::link_refused:
            return fmt::format("{} is a link; not written through", path.string());
        case Kind::kind_refused:
            return want_folder ? fmt::format("{} is not a folder; not written into", path.string())
                               : fmt::format(
                                     "{} is not a regular file with one name; not written "
                                     "through",
                                     path.string());
    }
    return {};
}

void set_trust_sink(std::function<void(const TrustNotice&)> sink) {
    auto& r = reporter();
    std::lock_guard lk(r.mu);
    r.sink = std::move(sink);
}

void check_data_folder(const fs::path& dir) {
    {
        auto& r = reporter();
        std::lock_guard lk(r.mu);
        // Testing and marking are one step under the lock, so two threads do not both examine the
        // same path.
        if (!r.checked_folders.insert(dir.string()).second)
            return;
    }
    struct stat st {};
    // stat follows links, so a linked data folder is judged by its target.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const uint32_t mode = st.st_mode & 07777;
    // Ownership comes first, because changing the mode of another user's folder is not this
    // program's business and would normally fail.
    if (st.st_uid != self_uid()) {
        report({TrustNotice::Kind::folder_foreign, dir, uint32_t(st.st_uid), mode, {}});
        return;
    }
    // 0755 has neither bit and is left alone; 0775 has the group bit (0020) and is set to 0700,
    // which also removes reading by others.
    if ((mode & (S_IWGRP | S_IWOTH)) == 0)
        return;
    if (::chmod(dir.c_str(), 0700) != 0) {
        report({TrustNotice::Kind::folder_loose, dir, uint32_t(st.st_uid), mode,
                Error::last_os("chmod").message()});
        return;
    }
    report({TrustNotice::Kind::folder_tightened, dir, uint32_t(st.st_uid), mode, {}});
}

std::optional<TrustNotice> untrusted_data_file(const fs::path& path, uint32_t owner) {
    // A bare file name has no parent part and lies in the current folder.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat st {};
    std::optional<TrustNotice> found;
    // The folder is judged before the file, since its owner can replace what is in it. If stat
    // fails, the file's owner alone decides.
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid != self_uid())
        found = TrustNotice{TrustNotice::Kind::folder_foreign,
                            dir,
                            uint32_t(st.st_uid),
                            uint32_t(st.st_mode & 07777),
                            {}};
    else if (owner != self_uid())
        found = TrustNotice{TrustNotice::Kind::file_foreign, path, owner, 0, {}};
    // Reporting happens once per finding, but the notice is returned on each call, so the caller
    // can refuse the file every time.
    if (found)
        report(*found);
    return found;
}

}  // namespace doz::os
