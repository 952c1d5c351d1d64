/*
 * Builds the list of installed applications from the desktop entry files. The thread collects the
 * root folders, scan_shortcuts walks each one and reads its entries, and build_app_index sorts the
 * result and removes repeated names. The order of the roots matters to the end: it decides which
 * of two entries with the same key stays. Folders and files that cannot be read are passed over,
 * so a bad entry does not stop the scan.
 */
#include "services/apps.hpp"

#include <algorithm>
#include <optional>

#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

// Desktop entries are a few hundred bytes; anything far larger is no entry worth reading.
constexpr uint64_t kMaxEntryFileBytes = 1 << 20;

// The case of the extension is ignored and only the last dot counts: "a.b.DESKTOP" passes,
// "desktop" without a dot does not.
bool has_desktop_ext(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    return dot != std::string::npos && to_lower_ascii(file_name.substr(dot + 1)) == "desktop";
}

// `name` stays empty when the file could not be read or has no usable name key; scan_shortcuts
// then falls back to the file name.
struct DesktopEntryKeys {
    std::optional<std::string> name;
    bool hidden = false;
};

// The `Name[...]` locales to try for the user's messages locale, best first:
// "zh_CN.UTF-8@mod" gives zh_CN@mod, zh_CN, zh@mod, zh. None for C and POSIX.
std::vector<std::string> name_locales() {
    std::optional<std::string> value;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = os::env(var);
        if (value && !value->empty())
            break;
        // Clears a variable that is set but empty, so that it counts as unset and the next one is
        // tried.
        value.reset();
    }
    if (!value || *value == "C" || *value == "POSIX")
        return {};
    std::string v = *value;
    std::string modifier;
    // The modifier is cut off, with its "@", before the dot is looked for. In "zh_CN.UTF-8@mod" it
    // stands behind the codeset, and cutting at the dot first would lose it.
    if (size_t at = v.find('@'); at != std::string::npos) {
        modifier = v.substr(at);
        v.resize(at);
    }
    if (size_t dot = v.find('.'); dot != std::string::npos)
        v.resize(dot);
    // Without "_" the whole text is the language, so "de" gives the same locale twice and `add`
    // drops the second.
    std::string lang = v.substr(0, v.find('_'));
    std::vector<std::string> out;
    auto add = [&](std::string s) {
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(std::move(s));
    };
    if (!modifier.empty())
        add(v + modifier);
    add(v);
    if (!modifier.empty())
        add(lang + modifier);
    add(lang);
    return out;
}

// The `Name` (the localized one for `locales` when the entry has it), `NoDisplay` and
// `Hidden` keys of the [Desktop Entry] group.
DesktopEntryKeys read_entry_keys(const fs::path& path, const std::vector<std::string>& locales) {
    DesktopEntryKeys keys;
    // The value locales.size() means that no localized name has been taken yet.
    size_t best = locales.size();  // index into locales of the localized name taken
    // The size is checked first so that an oversized file is not opened for reading at all.
    auto size = os::file_size(path);
    if (!size || *size > kMaxEntryFileBytes)
        return keys;
    auto text = os::read_file(path, kMaxEntryFileBytes);
    if (!text)
        return keys;
    bool in_main = false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Other groups, such as those for desktop actions, have `Name` keys of their own that
            // must not replace the entry's name.
            in_main = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view k = trim_white_space(line.substr(0, eq));
        std::string_view v = trim_white_space(line.substr(eq + 1));
        // The plain name counts only while no localized one is taken, so the order of the lines in
        // the file does not matter. Of several plain names the first stays.
        if (k == "Name" && !keys.name && best == locales.size())
            keys.name = std::string(v);
        if (k.starts_with("Name[") && k.ends_with("]")) {
            // 5 is the length of "Name[" and 6 adds the closing bracket: "Name[zh]" has 8
            // characters and gives the 2 of "zh".
            std::string_view loc = k.substr(5, k.size() - 6);
            // Only locales better than the one taken are tried. With zh_CN and zh wanted,
            // "Name[zh]" sets best to 1, a later "Name[zh_CN]" sets it to 0, and after that
            // nothing replaces the name.
            for (size_t i = 0; i < best; ++i)
                if (locales[i] == loc) {
                    best = i;
                    keys.name = std::string(v);
                    break;
                }
        }
        if ((k == "NoDisplay" || k == "Hidden") && v == "true")
            keys.hidden = true;
    }
    return keys;
}

}  // namespace

std::vector<fs::path> app_index_roots() {
    std::vector<fs::path> roots;
    auto data_home = os::env("XDG_DATA_HOME");
    if (data_home && !data_home->empty())
        roots.push_back(fs::path(*data_home) / "applications");
    else
        roots.push_back(os::home_dir() / ".local/share/applications");
    std::string dirs = os::env("XDG_DATA_DIRS").value_or("");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    // A last part without a colon ends at size(), which puts `start` one past it and ends the
    // loop. Empty parts are skipped: "/a::/b" gives two roots.
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string one = dirs.substr(start, colon - start);
        if (!one.empty())
            roots.push_back(fs::path(one) / "applications");
        start = colon + 1;
    }
    return roots;
}

void scan_shortcuts(const fs::path& folder, uint8_t depth, std::vector<AppEntry>& list) {
    // Tested on entry to a folder, not for each file, so the folder being read when the limit is
    // reached is still finished and the list can grow beyond it.
    if (depth > kAppIndexMaxDepth || list.size() >= kAppIndexMaxEntries)
        return;
    auto reader = os::DirReader::open(folder);
    if (!reader)
        return;
    // An empty result ends the folder; a result that holds an error skips just that item.
    while (auto next = reader->next()) {
        if (!*next)
            continue;
        const std::string& file_name = **next;
        fs::path path = folder / file_name;
        // Looks at the link itself, so a link back to a parent folder cannot send the walk round
        // in circles.
        auto meta = os::stat_nofollow(path);
        if (!meta)
            continue;
        // A link to a folder is not entered; a linked entry file counts like a file.
        if (meta->kind == os::FileKind::directory) {
            scan_shortcuts(path, static_cast<uint8_t>(depth + 1), list);
            continue;
        }
        if (!has_desktop_ext(file_name))
            continue;
        DesktopEntryKeys keys = read_entry_keys(path, name_locales());
        if (keys.hidden)
            continue;
        // The entry's own name; the file name only for an entry that has none.
        std::string raw = keys.name ? *keys.name : file_name.substr(0, file_name.rfind('.'));
        std::string name(trim_white_space(decode_utf8_lossy(raw)));
        if (name.empty() || name.starts_with('~'))
            continue;
        // Made before the push, since `name` is moved away there.
        std::string key = to_lower_unicode(name);
        list.push_back(AppEntry{std::move(name), std::move(key), std::move(path)});
    }
}

std::vector<AppEntry> build_app_index(const std::vector<fs::path>& roots) {
    std::vector<AppEntry> list;
    for (const auto& root : roots)
        scan_shortcuts(root, 0, list);
    // std::unique removes only neighbours, so equal keys must be brought together first. "Firefox"
    // from the user's folder and "firefox" from /usr/share share one key; the stable sort keeps
    // the user's first, and that one survives.
    std::stable_sort(list.begin(), list.end(),
                     [](const AppEntry& a, const AppEntry& b) { return a.key < b.key; });
    auto last = std::unique(list.begin(), list.end(),
                            [](const AppEntry& a, const AppEntry& b) { return a.key == b.key; });
    list.erase(last, list.end());
    return list;
}

void app_index_thread(Sender<std::vector<AppEntry>> sender) {
    sender.send(build_app_index(app_index_roots()));
}

Status start_app_index(Sender<std::vector<AppEntry>> sender) {
    // The sender is moved into the thread, which then holds it alone and gives it up after the
    // single send.
    return spawn_named("doz-island-apps", [sender = std::move(sender)]() mutable {
        app_index_thread(std::move(sender));
    });
}

}  // namespace doz::dozada
