#include "dad/listing.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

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

// The entry of `path`, with its folder's hidden names already read; stat(path) gives its
// metadata when the name is one a listing shows.
template <class Stat>
std::optional<LibraryEntry> entry_from(fs::path path, const std::set<std::string>& hidden_names,
                                       Stat stat) {
    // The name straight from the native string: path::filename() builds a path of its own.
    const std::string& native = path.native();
    const size_t slash = native.rfind('/');
    const std::string_view native_name = slash == std::string::npos
                                             ? std::string_view(native)
                                             : std::string_view(native).substr(slash + 1);
    if (native_name.empty())
        return std::nullopt;
    if (native_name[0] == '.')
        return std::nullopt;
    auto meta = stat(path);
    if (!meta)
        return std::nullopt;

    LibraryEntry e;
    e.name = doz::decode_utf8_lossy(native_name);
    e.is_dir = meta->kind == os::FileKind::directory;
    if (!e.is_dir) {
        size_t dot = e.name.rfind('.');
        if (dot != std::string::npos && dot != 0)
            e.ext = ascii_lower_copy(std::string_view(e.name).substr(dot + 1));
    }
    e.hidden = !hidden_names.empty() && hidden_names.contains(std::string(native_name));
    e.size = e.is_dir ? 0 : meta->size;
    e.modified = meta->modified_secs < 0 ? 0 : uint64_t(meta->modified_secs);
    e.created = meta->created_secs && *meta->created_secs > 0 ? uint64_t(*meta->created_secs) : 0;
    e.path = std::move(path);
    return e;
}

std::optional<LibraryEntry> entry_from(fs::path path, const std::set<std::string>& hidden_names) {
    return entry_from(std::move(path), hidden_names,
                      [](const fs::path& p) { return os::stat_nofollow(p); });
}

// dir / name with its list of parts sized to fit: appending leaves spare room in it
// (about 64 bytes a path), which every entry of a listing kept for long would carry. A
// read name never holds a separator.
fs::path child_path(const fs::path& dir, const std::string& name) {
    std::string joined = dir.native();
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    return fs::path(std::move(joined));
}

// Below this many names one thread reads them all; above it the metadata queries, which
// are most of a big folder's listing time, run on a few threads at once.
constexpr size_t kParallelFrom = 256;

// read(from, to, reader) over slices of [0, n): up to kListingReaders at once, each on a
// thread of its own but the first, which this thread reads (and the rest when no more
// threads can be had).
template <class Read>
void read_in_slices(size_t n, Read read) {
    const unsigned k = n < kParallelFrom
                           ? 1u
                           : std::clamp(std::thread::hardware_concurrency(), 1u, kListingReaders);
    std::vector<std::thread> helpers;
    size_t done_by_helpers = n;  // slices [n * i / k, n * (i + 1) / k) for i >= 1
    for (unsigned i = 1; i < k; ++i) {
        const size_t from = n * i / k, to = n * (i + 1) / k;
        try {
            helpers.emplace_back(read, from, to, i);
        } catch (const std::system_error&) {
            done_by_helpers = from;  // no more threads: this one reads the rest
            break;
        }
    }
    read(0, k == 1 ? n : n / k, 0u);
    if (done_by_helpers < n)
        read(done_by_helpers, n, 0u);
    for (std::thread& t : helpers)
        t.join();
}

// The entries of `paths` in their order (nullopt where not listable).
std::vector<std::optional<LibraryEntry>> entries_from(std::vector<fs::path> paths,
                                                      const std::set<std::string>& hidden_names) {
    std::vector<std::optional<LibraryEntry>> out(paths.size());
    read_in_slices(paths.size(), [&](size_t from, size_t to, unsigned) {
        for (size_t i = from; i < to; ++i)
            out[i] = entry_from(std::move(paths[i]), hidden_names);
    });
    return out;
}

// The ignore patterns trimmed and lowered once per listing instead of once per entry.
struct IgnoreRules {
    std::vector<std::string> dot_exts;  // ".ext" patterns, without the dot
    std::vector<std::string> globs;     // every other pattern

    explicit IgnoreRules(const OrganizerConfig& config) {
        for (const std::string& raw : config.ignore) {
            std::string_view trimmed = doz::trim_white_space(raw);
            if (trimmed.empty())
                continue;
            std::string pattern = ascii_lower_copy(trimmed);
            if (pattern[0] == '.')
                dot_exts.push_back(pattern.substr(1));
            else
                globs.push_back(std::move(pattern));
        }
    }
};

bool listed_under(const IgnoreRules& rules, const OrganizerConfig& config,
                  const LibraryEntry& entry) {
    if (!entry.ext.empty())
        for (const std::string& ext : rules.dot_exts)
            if (ext == entry.ext)
                return false;
    if (!rules.globs.empty()) {
        const std::string lowered = ascii_lower_copy(entry.name);
        const std::string with_ext = entry.ext.empty() ? lowered : lowered + "." + entry.ext;
        for (const std::string& pattern : rules.globs)
            if (glob_match(pattern, lowered) || glob_match(pattern, with_ext))
                return false;
    }
    if (config.show_hidden)
        return true;
    if (!config.hidden.empty() && config.hidden.contains(path_key(entry.path)))
        return true;
    return !entry.hidden && !entry.system;
}

void classify(const Organizer& o, LibraryEntry& e) {
    e.category = classify_entry(o.config, e);
    e.manual = !o.config.overrides.empty() && has_override(o.config.overrides, e.path);
}

void classify_all(const Organizer& o, std::vector<LibraryEntry>& entries) {
    for (LibraryEntry& e : entries)
        classify(o, e);
}

std::vector<LibraryEntry> listed_entries(const Organizer& o, const fs::path& dir) {
    const IgnoreRules rules(o.config);
    std::vector<LibraryEntry> read = read_dir_entries(dir);
    // Sized once: a listing read again every few seconds would leave its growth's buffers
    // in the heap each time, and the one kept would carry their spare room.
    std::vector<LibraryEntry> out;
    out.reserve(read.size());
    for (LibraryEntry& e : read)
        if (listed_under(rules, o.config, e))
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
    std::vector<fs::path> paths;
    while (auto name = reader->next()) {
        if (!*name)
            continue;
        paths.push_back(child_path(dir, **name));
    }
    std::vector<std::optional<LibraryEntry>> found = entries_from(std::move(paths), hidden_names);
    out.reserve(found.size());
    for (auto& e : found)
        if (e)
            out.push_back(std::move(*e));
    sort_listing(out);
    return out;
}

void for_each_listed(const Organizer& organizer, const fs::path& dir,
                     const std::function<void(unsigned reader, const LibraryEntry&)>& each) {
    auto reader = os::DirReader::open(dir);
    if (!reader)
        return;
    const std::set<std::string> hidden_names = os::read_hidden_names(dir);
    const IgnoreRules rules(organizer.config);
    std::vector<std::string> names;
    while (auto name = reader->next())
        if (*name)
            names.push_back(std::move(**name));
    read_in_slices(names.size(), [&](size_t from, size_t to, unsigned slice) {
        for (size_t i = from; i < to; ++i) {
            std::optional<LibraryEntry> e =
                entry_from(child_path(dir, names[i]), hidden_names,
                           [&](const fs::path&) { return reader->stat_entry(names[i]); });
            if (!e || !listed_under(rules, organizer.config, *e))
                continue;
            classify(organizer, *e);
            each(slice, *e);
        }
    });
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // An ASCII pattern without "?" can match byte by byte: its letters only ever meet ASCII
    // bytes, which are whole characters, so every match starts and ends on a character.
    const bool bytes = std::all_of(pattern.begin(), pattern.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '?';
    });
    // Otherwise byte offsets stepped one code point at a time, nothing decoded into a copy.
    auto at = [bytes](std::string_view s, size_t i) {
        const auto b = static_cast<unsigned char>(s[i]);
        return bytes || b < 0x80 ? doz::DecodedChar{b, 1, true} : doz::decode_utf8_at(s, i);
    };
    size_t pi = 0, ti = 0;
    std::optional<std::pair<size_t, size_t>> back;  // pattern after the star, text position
    while (ti < text.size()) {
        const doz::DecodedChar t = at(text, ti);
        if (pi < pattern.size()) {
            const doz::DecodedChar p = at(pattern, pi);
            if (p.code_point == U'?' || p.code_point == t.code_point) {
                pi += p.length;
                ti += t.length;
                continue;
            }
            if (p.code_point == U'*') {
                pi += p.length;
                back = {pi, ti};
                continue;
            }
        }
        if (!back)
            return false;
        pi = back->first;
        back->second += at(text, back->second).length;
        ti = back->second;
    }
    while (pi < pattern.size() && pattern[pi] == '*')
        ++pi;
    return pi == pattern.size();
}

bool entry_is_listed(const OrganizerConfig& config, const LibraryEntry& entry) {
    return listed_under(IgnoreRules(config), config, entry);
}

std::string classify_entry(const OrganizerConfig& config, const LibraryEntry& entry) {
    if (!config.overrides.empty())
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
    const IgnoreRules rules(organizer.config);
    bool stopped = false;
    std::vector<LibraryEntry> kept;
    while (auto name = reader->next()) {
        if (!*name)
            continue;
        if (kept.size() >= kFolderReadLimit) {
            stopped = true;
            break;
        }
        auto e = entry_from(child_path(dir, **name), hidden_names);
        if (e && listed_under(rules, organizer.config, *e))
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
