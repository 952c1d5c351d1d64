#include "dad/paths.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "doz/os/folders.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/utf8.hpp"

namespace dad {
namespace fs = std::filesystem;

namespace {

// path_starts_with on normalised texts: single separators, none at the end, so whole
// names match where the base's text ends at a separator or at the path's end.
bool normalized_starts_with(std::string_view p, std::string_view b) {
    if (b.empty())
        return true;
    if (!p.starts_with(b))
        return false;
    return p.size() == b.size() || b == "/" || p[b.size()] == '/';
}

// The system's own top-level folders, beside the ones the environment names.
constexpr std::array<std::string_view, 15> kSystemFolders = {
    "/usr",  "/etc", "/bin", "/sbin", "/lib", "/lib64", "/boot", "/dev",
    "/proc", "/sys", "/run", "/var",  "/opt", "/root",  "/srv"};

}  // namespace

fs::path normalize_path(const fs::path& path) {
    const std::string& s = path.native();
    const bool absolute = !s.empty() && s[0] == '/';
    std::vector<std::string_view> names;
    std::string_view rest = s;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!names.empty() && names.back() != "..") {
                names.pop_back();
            } else if (!absolute) {
                names.push_back(part);
            }
            continue;
        }
        names.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += '/';
        out += names[i];
    }
    return fs::path(std::move(out));
}

std::string path_key(const fs::path& path) {
    return doz::decode_utf8_lossy(normalize_path(path).native());
}

bool paths_equal(const fs::path& a, const fs::path& b) {
    return path_key(a) == path_key(b);
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
    const fs::path p = normalize_path(path);
    const fs::path b = normalize_path(base);
    return normalized_starts_with(p.native(), b.native());
}

std::vector<fs::path> system_folders() {
    std::vector<fs::path> out;
    for (const char* var : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
        auto v = doz::os::env(var);
        if (v && !v->empty())
            out.emplace_back(*v);
    }
    for (std::string_view dir : kSystemFolders)
        out.emplace_back(dir);
    return out;
}

bool is_system_dir(const fs::path& path) {
    const fs::path n = normalize_path(path);
    if (n.native() == "/")
        return true;
    for (const char* var : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
        auto v = doz::os::env(var);
        if (v && !v->empty() && normalized_starts_with(n.native(), normalize_path(*v).native()))
            return true;
    }
    // These are written normalised already.
    for (std::string_view dir : kSystemFolders)
        if (normalized_starts_with(n.native(), dir))
            return true;
    return false;
}

bool is_reparse_point(const fs::path& path) {
    auto meta = doz::os::stat_nofollow(path);
    if (!meta)
        return false;
    // A mounted file system is a folder that is really another volume: moving it would
    // empty that volume, as a copy and delete of a junction would.
    return meta->kind == doz::os::FileKind::symlink || doz::os::is_mount_point(path);
}

}  // namespace dad
