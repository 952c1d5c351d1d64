/*
 * Finds the user's folders from environment variables, the user-dirs.dirs file and /proc, and
 * prepares the private ones with mode 0700. The folder functions read the environment through
 * env_path, which takes an empty variable for an unset one, so a chain of fallbacks moves on to
 * its next choice. data_dir and ensure_private_dir register the folder they prepared with
 * add_own_root. A later ensure_private_dir below such a root goes through make_own_dirs instead of
 * make_dirs, so the order of calls decides which way a folder is made.
 */
#include "doz/os/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "doz/os/data_trust.hpp"
#include "doz/os/own_files.hpp"

namespace doz::os {
namespace fs = std::filesystem;

// The name is copied because getenv needs a terminating null, which a string_view does not
// promise. A variable set to nothing gives an empty string here, not nullopt.
std::optional<std::string> env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

namespace {

std::optional<fs::path> env_path(std::string_view name) {
    auto v = env(name);
    if (!v || v->empty())
        return std::nullopt;
    return fs::path(*v);
}

// Creates each missing folder of `dir`; the last one gets `mode`.
void make_dirs(const fs::path& dir, mode_t mode) {
    // Failures are dropped: mkdir reports EEXIST for a folder that is already there, and both
    // callers look at the folder afterwards.
    std::error_code ec;
    if (dir.has_parent_path())
        fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), mode);
}

// Value of one XDG_*_DIR line in user-dirs.dirs ("$HOME/Desktop" or an absolute path).
std::optional<fs::path> user_dirs_entry(std::string_view key) {
    fs::path file = env_path("XDG_CONFIG_HOME").value_or(home_dir() / ".config") / "user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || std::string_view(line).substr(0, eq) != key)
            continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) {
            // `$HOME/Desktop` leaves `/Desktop` after the five characters. The slash has to go,
            // because joining an absolute path with operator/ would throw home_dir() away.
            std::string rest = v.substr(5);
            if (!rest.empty() && rest[0] == '/')
                rest.erase(0, 1);
            return rest.empty() ? home_dir() : home_dir() / rest;
        }
        // A relative value is passed over and the loop goes on, so a later line with the same key
        // can still answer.
        if (!v.empty() && v[0] == '/')
            return fs::path(v);
    }
    return std::nullopt;
}

}  // namespace

fs::path data_dir() {
    fs::path dir;
    if (auto p = env_path("LOCALAPPDATA")) {
        dir = *p / "doz";
    } else if (auto x = env_path("XDG_DATA_HOME")) {
        dir = *x / "doz";
    } else if (auto h = env_path("HOME")) {
        dir = *h / ".local" / "share" / "doz";
    } else {
        dir = fs::path("doz");
    }
    make_dirs(dir, 0700);
    // mkdir's mode covers only a folder it makes: one that was there is checked.
    check_data_folder(dir);
    // What the programs write below it is walked from it without following links.
    add_own_root(dir);
    return dir;
}

fs::path home_dir() {
    if (auto p = env_path("USERPROFILE"))
        return *p;
    if (auto h = env_path("HOME"))
        return *h;
    return fs::path("/");
}

std::optional<fs::path> shell_folder(std::string_view value_name) {
    if (value_name == "Desktop")
        return user_dirs_entry("XDG_DESKTOP_DIR").value_or(home_dir() / "Desktop");
    if (value_name == "Personal")
        return user_dirs_entry("XDG_DOCUMENTS_DIR").value_or(home_dir() / "Documents");
    return std::nullopt;
}

Result<fs::path> ensure_private_dir(const fs::path& dir) {
    if (below_own_root(dir)) {
        // Inside a folder of ours: made and checked without following a planted link.
        DOZ_TRYV(make_own_dirs(dir));
        if (::chmod(dir.c_str(), 0700) != 0)
            return fail_os(fmt::format("chmod {}", dir.string()));
        return dir;
    }
    make_dirs(dir, 0700);
    // lstat shows a planted link as a link, so the folder test below refuses it. chmod would
    // follow one, which is why it comes after the tests of type and owner.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail_os(fmt::format("stat {}", dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(ErrorKind::invalid_data,
                    fmt::format("{} is not a private folder of this user", dir.string()));
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return fail_os(fmt::format("chmod {}", dir.string()));
    add_own_root(dir);
    return dir;
}

Result<fs::path> runtime_dir() {
    if (auto r = env_path("XDG_RUNTIME_DIR"))
        return ensure_private_dir(*r / "doz");
    // /tmp is shared by all users; the user id in the name keeps their folders apart.
    return ensure_private_dir(fs::path(fmt::format("/tmp/doz-{}", ::geteuid())));
}

Result<fs::path> private_temp_dir(std::string_view name) {
    fs::path base = env_path("TMPDIR").value_or(fs::path("/tmp"));
    return ensure_private_dir(base / fmt::format("{}-{}", name, ::geteuid()));
}

fs::path exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::path(".");
    return exe.parent_path();
}

std::optional<fs::path> current_dir() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec)
        return std::nullopt;
    return p;
}

}  // namespace doz::os
