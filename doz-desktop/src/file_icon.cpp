/*
 * Finds a picture for a file or folder from the desktop's icon themes. file_icon turns a path into
 * a content type, and the process-wide cache turns that type into icon names and looks for a
 * matching PNG in the theme folders. Themes are read once, on the first lookup, so a later change
 * of theme is not seen. Results are kept per content type and per picture file, misses included,
 * and a mutex guards all of it.
 */
#include "ddesk/file_icon.hpp"

#include <dirent.h>
#include <gio/gio.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace dgui {

namespace {

constexpr int kMinSize = 32;
constexpr int kMaxSize = 64;

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// Trailing spaces and slashes are cut from each part and empty parts are dropped:
// "/usr/share/::/opt/" split at ':' gives "/usr/share" and "/opt". Joining a part with "/icons"
// then never doubles the slash, and equal folders compare equal.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) {
        while (!part.empty() && (part.back() == ' ' || part.back() == '/'))
            part.pop_back();
        if (!part.empty())
            out.push_back(part);
    }
    return out;
}

bool is_dir(const std::string& p) {
    DIR* d = opendir(p.c_str());
    if (!d)
        return false;
    closedir(d);
    return true;
}

// Icon base folders in lookup order, as the icon theme rules give them.
std::vector<std::string> icon_bases() {
    std::string home = env_or("HOME", "");
    std::vector<std::string> bases;
    bases.push_back(env_or("XDG_DATA_HOME", home + "/.local/share") + "/icons");
    if (!home.empty())
        bases.push_back(home + "/.icons");
    for (const std::string& d : split(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        bases.push_back(d + "/icons");
    bases.push_back("/usr/share/icons");
    // Removes repeats but keeps the first position, since the order decides which base wins.
    // /usr/share/icons usually comes in twice, from the default data folders and from the fixed
    // entry.
    std::vector<std::string> out;
    for (const std::string& b : bases) {
        if (std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

// The GTK icon theme setting, when the user has one.
std::optional<std::string> user_theme_name() {
    std::string cfg = env_or("XDG_CONFIG_HOME", env_or("HOME", "") + "/.config");
    std::ifstream in(cfg + "/gtk-3.0/settings.ini");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
        if (key != "gtk-icon-theme-name")
            continue;
        std::string value = line.substr(eq + 1);
        // Strips quotes and blanks on both sides, so a value of ' "Adwaita"' becomes 'Adwaita'. A
        // value made only of these characters ends up empty, and the search goes on to the next
        // line.
        value.erase(0, value.find_first_not_of(" \"'"));
        value.erase(value.find_last_not_of(" \"'\r") + 1);
        if (!value.empty())
            return value;
    }
    return std::nullopt;
}

// One theme folder of picture files, listed on first use.
struct IconDir {
    std::string path;
    int size = 0;
    bool listed = false;
    std::unordered_set<std::string> pngs;

    const std::unordered_set<std::string>& files() {
        if (!listed) {
            // Set before opening, so a folder that cannot be read stays an empty list and is not
            // tried again.
            listed = true;
            if (DIR* d = opendir(path.c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string n = e->d_name;
                    // Names are stored without the ending, to compare directly with icon names; a
                    // file called just ".png" is left out.
                    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0)
                        pngs.insert(n.substr(0, n.size() - 4));
                }
                closedir(d);
            }
        }
        return pngs;
    }
};

struct Theme {
    std::vector<IconDir> dirs;  // fixed-size picture folders of 32 to 64 px, smallest first
};

// Reads `index.theme` of `name` from the first base that has it; the theme's folders may be
// spread over every base.
Theme load_theme(const std::string& name, const std::vector<std::string>& bases) {
    Theme theme;
    std::ifstream in;
    for (const std::string& b : bases) {
        in.open(b + "/" + name + "/index.theme");
        if (in)
            break;
        // A failed open sets the fail bit; it is cleared before the next base is tried.
        in.clear();
    }
    if (!in.is_open())
        return theme;
    // The defaults apply when a key is absent: scale 1 passes the filter below, while size 0 fails
    // it, so a folder with no Size is skipped.
    struct Section {
        int size = 0;
        int scale = 1;
        bool scalable = false;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Section> sections;
    std::string line, current;
    // Sections are gathered first and filtered afterwards, because the Directories list and the
    // sections it names are separate parts of the file. Only folders in that list are used,
    // whatever other sections exist.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (current == "Icon Theme") {
            if (key == "Directories")
                order = split(value, ',');
        } else if (key == "Size") {
            sections[current].size = std::atoi(value.c_str());
        } else if (key == "Scale") {
            sections[current].scale = std::atoi(value.c_str());
        } else if (key == "Type") {
            sections[current].scalable = value == "Scalable";
        }
    }
    for (const std::string& dir : order) {
        auto it = sections.find(dir);
        // Keeps unscaled, non-scalable folders from 32 to 64 px. A 48 px folder passes, while a 32
        // px one with Scale=2 or a 128 px one does not.
        if (it == sections.end() || it->second.scalable || it->second.scale != 1 ||
            it->second.size < kMinSize || it->second.size > kMaxSize)
            continue;
        // The same folder can exist under several bases, and each one found becomes its own entry.
        for (const std::string& b : bases) {
            std::string p = b + "/" + name + "/" + dir;
            if (is_dir(p))
                theme.dirs.push_back(IconDir{p, it->second.size, false, {}});
        }
    }
    // The sort must be stable: folders of equal size keep the order of the bases, so a user's own
    // icons come before the system's.
    std::stable_sort(theme.dirs.begin(), theme.dirs.end(),
                     [](const IconDir& a, const IconDir& b) { return a.size < b.size; });
    return theme;
}

// Returns null when the file is missing, empty or cannot be decoded. The 4 asks for RGBA whatever
// the file holds, so a 48 by 48 picture gives 9216 bytes. The pixels are copied into the icon
// before stb's buffer is freed.
std::shared_ptr<const FileIcon> decode_png(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty())
        return nullptr;
    int w = 0, h = 0, channels = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                        int(bytes.size()), &w, &h, &channels, 4);
    if (!px)
        return nullptr;
    auto icon = std::make_shared<FileIcon>();
    icon->name = name;
    icon->width = w;
    icon->height = h;
    icon->rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return icon;
}

// The icon theme names GIO gives a content type, symbolic ones left out, then its generic one.
std::vector<std::string> icon_names(const char* content_type) {
    std::vector<std::string> names;
    auto add = [&](const char* n) {
        if (!n || !*n)
            return;
        // Copies the string, which must outlive the GIcon released below.
        std::string s = n;
        if (s.size() > 9 && s.compare(s.size() - 9, 9, "-symbolic") == 0)
            return;
        if (std::find(names.begin(), names.end(), s) == names.end())
            names.push_back(s);
    };
    if (GIcon* icon = g_content_type_get_icon(content_type)) {
        if (G_IS_THEMED_ICON(icon)) {
            for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n)
                add(*n);
        }
        g_object_unref(icon);
    }
    // Added last, so the generic name is tried only after the more specific ones. The string
    // belongs to the caller and is freed here.
    gchar* generic = g_content_type_get_generic_icon_name(content_type);
    add(generic);
    g_free(generic);
    return names;
}

class IconCache {
  public:
    // Returns the icon for a content type, or null if no theme has a usable one. The lock is held
    // while folders are listed and pictures decoded, so a first lookup makes other threads wait,
    // but no file is decoded twice.
    std::shared_ptr<const FileIcon> lookup(const std::string& content_type) {
        std::lock_guard lock(mutex_);
        auto hit = by_type_.find(content_type);
        if (hit != by_type_.end())
            return hit->second;
        if (!themes_loaded_)
            load_themes();
        std::shared_ptr<const FileIcon> found;
        std::vector<std::string> names = icon_names(content_type.c_str());
        // Theme comes before name, and name before size: a generic name in the user's theme beats
        // an exact name in hicolor. Within one name the smallest folder wins, so 32 px is taken
        // before 48 px.
        for (Theme& theme : themes_) {
            for (const std::string& name : names) {
                for (IconDir& dir : theme.dirs) {
                    if (!dir.files().contains(name))
                        continue;
                    std::string file = dir.path + "/" + name + ".png";
                    auto img = by_file_.find(file);
                    // A failed decode is stored as null too. The loop then goes on to the next
                    // folder, and later lookups skip the broken file without reading it again.
                    if (img == by_file_.end())
                        img = by_file_.emplace(file, decode_png(file, name)).first;
                    found = img->second;
                    if (found)
                        break;
                }
                if (found)
                    break;
            }
            if (found)
                break;
        }
        by_type_.emplace(content_type, found);
        return found;
    }

  private:
    void load_themes() {
        themes_loaded_ = true;
        std::vector<std::string> bases = icon_bases();
        std::vector<std::string> names;
        if (auto user = user_theme_name())
            names.push_back(*user);
        // The fallback themes follow the user's choice; one that the user already picked keeps its
        // first place and is not loaded twice.
        for (const char* n : {"hicolor", "Adwaita"}) {
            if (std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(n);
        }
        for (const std::string& n : names)
            themes_.push_back(load_theme(n, bases));
    }

    std::mutex mutex_;
    bool themes_loaded_ = false;
    std::vector<Theme> themes_;
    // A null entry remembers a miss.
    std::unordered_map<std::string, std::shared_ptr<const FileIcon>> by_type_;
    // Keyed by full path, so content types that lead to the same picture share one decoded icon.
    std::unordered_map<std::string, std::shared_ptr<const FileIcon>> by_file_;
};

IconCache& cache() {
    static IconCache* c = new IconCache;  // outlives every caller, even at exit
    return *c;
}

}  // namespace

// Returns null for an unknown type, for a path with no last part such as "docs/" when it is not
// flagged as a folder, and when no theme has a picture.
std::shared_ptr<const FileIcon> file_icon(const std::string& path, bool is_folder) {
    std::string type;
    if (is_folder) {
        type = "inode/directory";
    } else {
        size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty())
            return nullptr;
        gboolean uncertain = FALSE;
        // Without data the guess rests on the name alone, so the file is not opened and need not
        // exist.
        gchar* guessed = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
        bool unknown = !guessed || g_content_type_is_unknown(guessed);
        // The type is copied before the guessed string is freed.
        if (!unknown)
            type = guessed;
        g_free(guessed);
        if (unknown)
            return nullptr;
    }
    return cache().lookup(type);
}

}  // namespace dgui
