#include "dad/listing.hpp"

#include <set>

#include "ascii.hpp"
#include "dad/collect.hpp"
#include "dad/order.hpp"
#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/utf8.hpp"

namespace dad {
namespace fs = std::filesystem;
namespace os = doz::os;

namespace {

constexpr size_t kFolderReadLimit = 4000;
constexpr size_t kFolderShowLimit = 500;

// The entry of `path`, with its folder's hidden names already read.
std::optional<LibraryEntry> entry_from(const fs::path& path,
                                       const std::set<std::string>& hidden_names) {
    const std::string native_name = path.filename().native();
    if (native_name.empty())
        return std::nullopt;
    if (native_name[0] == '.')
        return std::nullopt;
    auto meta = os::stat_nofollow(path);
    if (!meta)
        return std::nullopt;

    LibraryEntry e;
    e.path = path;
    e.name = doz::decode_utf8_lossy(native_name);
    e.is_dir = meta->kind == os::FileKind::directory;
    if (!e.is_dir) {
        size_t dot = e.name.rfind('.');
        if (dot != std::string::npos && dot != 0)
            e.ext = ascii_lower_copy(e.name.substr(dot + 1));
    }
    e.hidden = hidden_names.contains(native_name);
    e.size = e.is_dir ? 0 : meta->size;
    e.modified = meta->modified_secs < 0 ? 0 : uint64_t(meta->modified_secs);
    e.created = meta->created_secs && *meta->created_secs > 0 ? uint64_t(*meta->created_secs) : 0;
    return e;
}

void classify_all(const Organizer& o, std::vector<LibraryEntry>& entries) {
    for (LibraryEntry& e : entries) {
        e.category = classify_entry(o.config, e);
        e.manual = has_override(o.config.overrides, e.path);
    }
}

std::vector<LibraryEntry> listed_entries(const Organizer& o, const fs::path& dir) {
    std::vector<LibraryEntry> out;
    for (LibraryEntry& e : read_dir_entries(dir))
        if (entry_is_listed(o.config, e))
            out.push_back(std::move(e));
    classify_all(o, out);
    return out;
}

}  // namespace

std::optional<LibraryEntry> LibraryEntry::from_path(const fs::path& path) {
    fs::path parent = path.parent_path();
    return entry_from(path, os::read_hidden_names(parent.empty() ? fs::path(".") : parent));
}

std::vector<LibraryEntry> read_dir_entries(const fs::path& dir) {
    std::vector<LibraryEntry> out;
    auto reader = os::DirReader::open(dir);
    if (!reader)
        return out;
    const std::set<std::string> hidden_names = os::read_hidden_names(dir);
    while (auto name = reader->next()) {
        if (!*name)
            continue;
        if (auto e = entry_from(dir / **name, hidden_names))
            out.push_back(std::move(*e));
    }
    sort_listing(out);
    return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    std::u32string p, t;
    for (char32_t c : doz::Utf8Chars(pattern))
        p.push_back(c);
    for (char32_t c : doz::Utf8Chars(text))
        t.push_back(c);
    size_t pi = 0, ti = 0;
    std::optional<std::pair<size_t, size_t>> back;  // pattern after the star, text position
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == U'*') {
            back = {pi + 1, ti};
            ++pi;
        } else if (back) {
            pi = back->first;
            ti = ++back->second;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

bool entry_is_listed(const OrganizerConfig& config, const LibraryEntry& entry) {
    const std::string lowered = ascii_lower_copy(entry.name);
    const std::string with_ext = entry.ext.empty() ? lowered : lowered + "." + entry.ext;
    for (const std::string& raw : config.ignore) {
        std::string_view trimmed = doz::trim_white_space(raw);
        if (trimmed.empty())
            continue;
        const std::string pattern = ascii_lower_copy(trimmed);
        if (pattern[0] == '.') {
            if (!entry.ext.empty() && std::string_view(pattern).substr(1) == entry.ext)
                return false;
        } else if (glob_match(pattern, lowered) || glob_match(pattern, with_ext)) {
            return false;
        }
    }
    if (config.show_hidden)
        return true;
    if (config.hidden.contains(path_key(entry.path)))
        return true;
    return !entry.hidden && !entry.system;
}

std::string classify_entry(const OrganizerConfig& config, const LibraryEntry& entry) {
    if (auto it = config.overrides.find(path_key(entry.path));
        it != config.overrides.end() && has_category(config.categories, it->second))
        return it->second;
    if (entry.is_dir)
        return std::string(has_category(config.categories, kFolderKey) ? kFolderKey : kOtherKey);
    if (config.auto_classify && !entry.ext.empty()) {
        std::string_view ext = entry.ext;
        while (!ext.empty() && ext.front() == '.')
            ext.remove_prefix(1);
        const std::string wanted = ascii_lower_copy(ext);
        for (const Category& c : config.categories) {
            if (c.key == kOtherKey || c.exts.empty())
                continue;
            for (const std::string& e : c.exts)
                if (e == wanted)
                    return c.key;
        }
    }
    return std::string(kOtherKey);
}

std::vector<LibraryEntry> list_desktop(const Organizer& organizer) {
    return listed_entries(organizer, organizer.desktop);
}

LibraryListing list_library(Organizer& organizer) {
    OrganizerConfig& config = organizer.config;
    if (!config.hidden.empty()) {
        bool cleared_any = false;
        for (const std::string& key : config.hidden) {
            // The mark lives in the folder that holds the item under this key now.
            const fs::path item(key);
            if (os::is_hidden(item) && os::set_hidden(item, false))
                cleared_any = true;
        }
        config.hidden.clear();
        if (cleared_any)
            notify_dir_changed(organizer.desktop);
        (void)config.persist();
    }

    LibraryListing out;
    out.entries = listed_entries(organizer, organizer.library);
    for (const Category& c : config.categories) {
        CategoryTotal total{c.key, c.label, 0, 0};
        for (const LibraryEntry& e : out.entries) {
            if (e.category != c.key)
                continue;
            ++total.count;
            if (!e.is_dir)
                total.bytes += e.size;
        }
        out.categories.push_back(std::move(total));
    }
    return out;
}

FolderListing list_folder(const Organizer& organizer, const fs::path& dir) {
    FolderListing out;
    auto reader = os::DirReader::open(dir);
    if (!reader)
        return out;
    const std::set<std::string> hidden_names = os::read_hidden_names(dir);
    bool stopped = false;
    std::vector<LibraryEntry> kept;
    while (auto name = reader->next()) {
        if (!*name)
            continue;
        if (kept.size() >= kFolderReadLimit) {
            stopped = true;
            break;
        }
        auto e = entry_from(dir / **name, hidden_names);
        if (e && entry_is_listed(organizer.config, *e))
            kept.push_back(std::move(*e));
    }
    out.found = stopped ? kFolderReadLimit + 1 : kept.size();
    sort_entries(kept, organizer.config.sort_by, organizer.config.sort_desc);
    if (kept.size() > kFolderShowLimit)
        kept.resize(kFolderShowLimit);
    out.entries = std::move(kept);
    return out;
}

}  // namespace dad
