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

namespace {

// Whether normalize_path would give `s` back unchanged: no empty or "." name, ".." only
// at the start of a relative path, and no separator at the end but the bare root's.
bool is_normal(std::string_view s) {
    if (s == "/")
        return true;
    const bool absolute = !s.empty() && s[0] == '/';
    size_t start = absolute ? 1 : 0;
    if (start == s.size())
        return !absolute;
    bool leading_ups = !absolute;  // only ".." names so far
    while (true) {
        const size_t slash = s.find('/', start);
        const std::string_view part = s.substr(start, slash - start);
        if (part.empty() || part == ".")
            return false;
        if (part == "..") {
            if (!leading_ups)
                return false;
        } else {
            leading_ups = false;
        }
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::string normalized_text(std::string_view s) {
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
    return out;
}

// The normalised text of a path: a view of the path's own text when that is normal
// already (the usual case, and no copy), else a text of its own.
class NormalText {
  public:
    explicit NormalText(std::string_view s) {
        if (is_normal(s)) {
            view_ = s;
        } else {
            owned_ = normalized_text(s);
            view_ = owned_;
        }
    }
    NormalText(const NormalText&) = delete;
    NormalText& operator=(const NormalText&) = delete;
    std::string_view view() const { return view_; }

  private:
    std::string owned_;
    std::string_view view_;
};

}  // namespace

bool is_normalized(const fs::path& path) {
    return is_normal(path.native());
}

fs::path normalize_path(const fs::path& path) {
    if (is_normal(path.native()))
        return path;
    return fs::path(normalized_text(path.native()));
}

std::string path_key(const fs::path& path) {
    return doz::decode_utf8_lossy(NormalText(path.native()).view());
}

bool paths_equal(const fs::path& a, const fs::path& b) {
    const NormalText na(a.native()), nb(b.native());
    if (na.view() == nb.view())
        return true;
    // A valid text is its own key; only invalid bytes can make two texts one key.
    if (doz::is_valid_utf8(na.view()) && doz::is_valid_utf8(nb.view()))
        return false;
    return doz::decode_utf8_lossy(na.view()) == doz::decode_utf8_lossy(nb.view());
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
    return normalized_starts_with(NormalText(path.native()).view(),
                                  NormalText(base.native()).view());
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
    const NormalText n(path.native());
    if (n.view() == "/")
        return true;
    for (const char* var : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
        auto v = doz::os::env(var);
        if (v && !v->empty() && normalized_starts_with(n.view(), NormalText(*v).view()))
            return true;
    }
    // These are written normalised already.
    for (std::string_view dir : kSystemFolders)
        if (normalized_starts_with(n.view(), dir))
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
