/*
 * Turns two folder listings into the rows the panel shows, and keeps the page, search, opened
 * folders and selection in step with them. A reload probes the recorded keys, lists library and
 * desktop, then replaces the model's lists; it runs whole in reload_items, or split between
 * read_listings on a worker and apply_listings on the model. A generation number discards reads
 * that were overtaken, and a digest lets a worker report an unchanged listing without sending it.
 * Rows point into shared constant listings, so a listing lives at least as long as a row made from
 * it.
 */
#include "model/item_model.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <unordered_set>

#include "dad/category.hpp"
#include "dad/collect.hpp"
#include "dad/order.hpp"
#include "dad/paths.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/utf8.hpp"

namespace fs = std::filesystem;

namespace doz::box {

namespace {

// Seven days of 86400 seconds.
constexpr int64_t kRecentSecs = 604800;
// The deepest row depth: a folder at depth 5 can still open and list children at depth 6, which
// cannot open.
constexpr uint8_t kMaxDepth = 6;

// Goes through char8_t so that the key is read as UTF-8 whatever the platform's narrow encoding
// is.
fs::path path_of_key(const std::string& key) {
    return fs::path(std::u8string(key.begin(), key.end()));
}

// A status that cannot be read counts as missing, and so does a link whose target is gone, since
// status follows links.
bool exists_now(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

bool is_folder_now(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

uint64_t newest(const dad::LibraryEntry& e) {
    // The later of the two times, because a copied file can keep an old modification time and
    // still be new here.
    return std::max(e.modified, e.created);
}

}  // namespace

bool PathLess::operator()(const fs::path& a, const fs::path& b) const {
    return dad::normalize_path(a).compare(dad::normalize_path(b)) < 0;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return dad::normalize_path(a).compare(dad::normalize_path(b)) == 0;
}

OrganizerStamp organizer_toml_stamp(const fs::path& path) {
    auto v = os::file_version(path);  // one query for both halves, taken at one instant
    // A negative time would turn into a huge value in the unsigned cast below, hence the early
    // return.
    if (!v || v->modified_ns < 0)
        return std::nullopt;
    return StampValue{v->size, uint64_t(v->modified_ns / 1'000'000)};
}

OrganizerStamp organizer_toml_stamp() {
    return organizer_toml_stamp(dad::organizer_toml_path());
}

// The entries are const from here on, which is what lets rows and reads on other threads share
// them without a lock.
SharedEntries share_entries(Entries entries) {
    return std::make_shared<const Entries>(std::move(entries));
}

bool is_recent(const dad::LibraryEntry& e, int64_t now_secs) {
    if (now_secs < 0)
        return true;
    // The subtraction is guarded because a negative result would wrap to a huge threshold and keep
    // nothing. With now_secs = 1000000 the threshold is 395200, and an entry of exactly that
    // second is kept.
    const uint64_t threshold = now_secs < kRecentSecs ? 0 : uint64_t(now_secs - kRecentSecs);
    return newest(e) >= threshold;
}

bool cmp_newest_first(const dad::LibraryEntry& a, const dad::LibraryEntry& b) {
    if (newest(a) != newest(b))
        return newest(a) > newest(b);
    return to_lower_unicode(a.name) < to_lower_unicode(b.name);
}

void take_records(dad::OrganizerConfig& into, dad::OrganizerConfig&& from) {
    into.overrides = std::move(from.overrides);
    into.hidden = std::move(from.hidden);
    into.excluded = std::move(from.excluded);
}

namespace {

// The library's listing. One that unhides recorded items persists the records: of the file
// taken back then, the organizer keeps only the records.
dad::LibraryListing list_library_keeping_options(dad::Organizer& org) {
    // With nothing hidden there is nothing to unhide, so the configuration copy that
    // keeping_options makes is spared.
    if (org.config.hidden.empty())
        return dad::list_library(org);
    return keeping_options(org, [](dad::Organizer& o) { return dad::list_library(o); });
}

}  // namespace

ItemModel::ItemModel(dad::Organizer organizer)
    : org(std::move(organizer)), unix_secs(os::unix_secs) {
    auto lib = list_library_keeping_options(org);
    library_items = share_entries(std::move(lib.entries));
    category_summaries = std::move(lib.categories);
    desktop_items = share_entries(dad::list_desktop(org));
    items_loaded_at = Clock::now();
    const dad::OrganizerConfig& cfg = org.config;
    // An empty library beside a filled desktop wins even over a remembered tab. The remembered key
    // is used only while its category still exists.
    if (library_items->empty() && !desktop_items->empty())
        page = Page::desktop();
    else if (cfg.remember_tab && cfg.last_tab && dad::has_category(cfg.categories, *cfg.last_tab))
        page = Page::category(*cfg.last_tab);
    else
        page = Page::all();
    // Taken after the listings, since listing the library can itself persist the records and so
    // change the file.
    organizer_stamp = organizer_toml_stamp();
    refresh_visible();
}

namespace {

// Whether each recorded key (overrides, excluded, hidden, in that order) exists now.
std::vector<std::pair<std::string, bool>> probe_keys(const dad::OrganizerConfig& c) {
    // The keys are copied, so forget_missing can erase records from the configuration while it
    // walks this list.
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& [k, v] : c.overrides)
        out.emplace_back(k, exists_now(path_of_key(k)));
    for (const auto& k : c.excluded)
        out.emplace_back(k, exists_now(path_of_key(k)));
    for (const auto& k : c.hidden)
        out.emplace_back(k, exists_now(path_of_key(k)));
    return out;
}

// Only collects: the set being walked may be the model's own, and take_listings erases from it
// later.
void find_gone(ListingRead& out, const PathSet& expanded) {
    for (const fs::path& p : expanded)
        if (!is_folder_now(p))
            out.expanded_gone.push_back(p);
}

void read_into(ListingRead& out, dad::Organizer& org) {
    auto lib = list_library_keeping_options(org);
    out.library_items = share_entries(std::move(lib.entries));
    out.category_summaries = std::move(lib.categories);
    out.desktop_items = share_entries(dad::list_desktop(org));
}

}  // namespace

ListingRead read_listings(dad::Organizer org, RowsInput rows_for) {
    // An empty memo has read_id 0, which rules out the same_listing answer, so this form reads and
    // builds everything.
    ListingMemo none;
    ListingRead out = read_listings(std::move(org), std::move(rows_for), ListingRead{}, none);
    // Back to 0 from the 1 that the empty memo gave, or the model could take this read for the
    // first one of a worker's memo.
    out.read_id = 0;
    return out;
}

namespace {

// FNV-1a over the bytes given.
struct Fnv {
    uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    void str(std::string_view s) {
        // The length goes in first so that neighbouring strings cannot run together: "ab", "c" and
        // "a", "bc" hash differently.
        num(s.size());
        bytes(s.data(), s.size());
    }
    void num(uint64_t v) { bytes(&v, sizeof v); }
};

// A list's entries as a sum of each entry's mixed FNV-1a over every field: a change of any
// entry changes it, the order of the folder's reading does not (a listing's order follows
// from its entries).
struct EntriesDigest {
    // Unsigned addition wraps and does not depend on order, which is what lets parts be merged
    // freely. Unlike with xor, two equal entries do not cancel out.
    uint64_t sum = 0;
    uint64_t count = 0;
    void add(const dad::LibraryEntry& e) {
        Fnv f;
        f.str(e.path.native());
        f.str(e.name);
        f.str(e.ext);
        f.str(e.category);
        f.num(e.size);
        f.num(e.modified);
        f.num(e.created);
        // One bit per flag: a hidden, manual folder that is not a system entry gives 1 + 2 + 8 =
        // 11.
        f.num(uint64_t(e.is_dir) | uint64_t(e.hidden) << 1 | uint64_t(e.system) << 2 |
              uint64_t(e.manual) << 3);
        uint64_t x = f.h;  // splitmix64's finaliser, so that sums of near hashes spread
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        sum += x ^ (x >> 31);
        ++count;
    }
    void merge(const EntriesDigest& o) {
        sum += o.sum;
        count += o.count;
    }
};

// The category totals are not taken in: they follow from the entries and the categories.
uint64_t listing_digest(const EntriesDigest& library, const EntriesDigest& desktop,
                        const auto& categories) {
    Fnv f;
    // Here the order counts: library and desktop are hashed in turn, so an entry that moves from
    // one to the other changes the result.
    for (const EntriesDigest* d : {&library, &desktop}) {
        f.num(d->count);
        f.num(d->sum);
    }
    f.num(categories.size());
    for (const auto& c : categories) {
        f.str(c.key);
        f.str(c.label);
    }
    return f.h;
}

// Must give the same value as folders_digest for the same entries and categories, because the memo
// stores this one and the next read compares it with that one. Both go through EntriesDigest::add;
// a field taken in on one side only would make an unchanged listing look changed.
uint64_t listing_digest(const ListingRead& r) {
    EntriesDigest library, desktop;
    for (const auto& e : *r.library_items)
        library.add(e);
    for (const auto& e : *r.desktop_items)
        desktop.add(e);
    return listing_digest(library, desktop, r.category_summaries);
}

// The digest of what read_into would list, from the folders as they are read: no listing
// is built, so an unchanged read leaves next to nothing behind in the heap. Each reader
// thread sums into its own part; the parts add up in any order.
uint64_t folders_digest(const dad::Organizer& org) {
    struct Part {
        EntriesDigest library, desktop;
    };
    // One part per reader, indexed by the reader's number, so the callbacks need no lock.
    std::array<Part, dad::kListingReaders> parts;
    dad::for_each_listed(org, org.library, [&](unsigned reader, const dad::LibraryEntry& e) {
        parts[reader].library.add(e);
    });
    dad::for_each_listed(org, org.desktop, [&](unsigned reader, const dad::LibraryEntry& e) {
        parts[reader].desktop.add(e);
    });
    // The first part doubles as the total, so the merge starts at 1; starting at 0 would count it
    // twice.
    Part& all = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        all.library.merge(parts[i].library);
        all.desktop.merge(parts[i].desktop);
    }
    return listing_digest(all.library, all.desktop, org.config.categories);
}

}  // namespace

ListingRead read_listings(dad::Organizer org, RowsInput rows_for, const ListingRead& request,
                          ListingMemo& memo) {
    ListingRead out;
    out.key_exists = probe_keys(org.config);
    // A key gone from the disk lists nothing, so listing before its record is forgotten
    // gives what listing after it would.
    find_gone(out, rows_for.expanded);
    // Pruned the same way as take_listings prunes the model's set before it compares the inputs.
    // Without this the two would differ and the rows built here would be thrown away.
    for (const fs::path& gone : out.expanded_gone)
        rows_for.expanded.erase(gone);
    // The shown_read test covers a read that the model dropped as stale: if the memo stands at 4
    // while the model still shows 3, leaving the listing out would keep the model on the old one.
    const bool may_be_same = memo.read_id != 0 && request.shown_read == memo.read_id &&
                             memo.rows_for == rows_for && rows_for.expanded.empty() &&
                             rows_for.page.kind != Page::Kind::Recent;
    out.read_id = memo.read_id + 1;
    // The folders are read for the digest only if the cheap tests passed; otherwise the listing is
    // built straight away.
    if (may_be_same && folders_digest(org) == memo.hash) {
        // The number moves on even for an unchanged listing. take_listings stores the same number
        // as shown_read, so memo and model stay matched for the next request; hash and input still
        // hold.
        memo.read_id = out.read_id;
        out.same_listing = true;
    } else {
        read_into(out, org);
        // Hashed from the listing just built, not from the folder pass above, since the folders
        // may have changed between the two. The input is copied here before it is moved into the
        // result below.
        memo = {out.read_id, listing_digest(out), rows_for};
        out.rows = build_rows(rows_for, org, out.library_items, out.desktop_items);
    }
    out.rows_for = std::move(rows_for);
    return out;
}

void ItemModel::forget_missing(const std::vector<std::pair<std::string, bool>>& key_exists) {
    dad::OrganizerConfig& c = org.config;
    for (const auto& [key, exists] : key_exists) {
        if (exists) {
            // One sighting clears the count, so only misses without a sighting in between add up.
            org.miss_counts.erase(key);
            continue;
        }
        uint8_t& n = org.miss_counts[key];
        if (n < 255)
            ++n;
        // The first two misses leave the record alone, so an item that is briefly out of reach
        // keeps its settings; the third drops it from all three records.
        if (n > 2) {
            c.overrides.erase(key);
            c.excluded.erase(key);
            c.hidden.erase(key);
            org.miss_counts.erase(key);
        }
    }
    // Counts whose key is in none of the records any more, for instance because an item operation
    // removed it, would otherwise stay for good.
    std::erase_if(org.miss_counts, [&](const auto& kv) {
        return !c.overrides.contains(kv.first) && !c.excluded.contains(kv.first) &&
               !c.hidden.contains(kv.first);
    });
}

// The read is left without rows and with read_id 0, so take_listings builds the rows here, and a
// later worker read must deliver a full listing.
void ItemModel::reload_items() {
    forget_missing(probe_keys(org.config));
    ListingRead read;
    read_into(read, org);
    find_gone(read, expanded);
    take_listings(std::move(read));
}

bool ItemModel::apply_listings(ListingRead read) {
    // take_listings raises the generation each time. Of two reads asked for at generation 7, the
    // first to arrive makes it 8 and the second is refused, leaving the model untouched.
    if (read.generation != listing_generation)
        return false;
    forget_missing(read.key_exists);
    take_listings(std::move(read));
    return true;
}

void ItemModel::take_listings(ListingRead read) {
    // Runs before any member changes, so the callback still sees the old listing, rows and
    // selection.
    if (before_new_listing)
        before_new_listing();
    ++listing_generation;
    shown_read = read.read_id;
    // A same_listing read carries null lists; moving them in would leave the model with null
    // pointers that build_rows dereferences.
    if (!read.same_listing) {
        library_items = std::move(read.library_items);
        category_summaries = std::move(read.category_summaries);
        desktop_items = std::move(read.desktop_items);
    }
    // Must come before the comparison with rows_input below, because the worker's input was
    // already pruned of these folders.
    for (const fs::path& gone : read.expanded_gone)
        expanded.erase(gone);
    items_loaded_at = Clock::now();
    // Rows built on the worker for the page, search and view still shown are taken as
    // they are, and so are the rows shown for the listing shown; anything changed since
    // the read asked for them builds them here.
    const bool same_input = read.rows_for && *read.rows_for == rows_input();
    if (read.rows && same_input)
        visible = std::move(*read.rows);
    else if (!(read.same_listing && same_input))
        refresh_visible();

    // Rows are final by now. Selected paths without a row are dropped, so an action cannot reach
    // items that the page no longer shows.
    if (selection.empty())
        return;
    // Normalised once per row: a PathSet of the rows would normalise on every comparison.
    std::unordered_set<std::string> rows;
    rows.reserve(visible.size());
    for (const auto& row : visible)
        rows.insert(dad::normalize_path(row.entry->path).native());
    std::erase_if(selection, [&](const fs::path& p) {
        return !rows.contains(dad::normalize_path(p).native());
    });
}

namespace {

// The row of `e`, one of `listing`'s entries, sharing the listing.
VisibleItem row_of(const SharedEntries& listing, const dad::LibraryEntry& e,
                   std::optional<fs::path> parent, bool open, uint8_t depth) {
    // The aliasing constructor points at the entry but shares ownership of the whole listing. `e`
    // must therefore be an element of `listing`, not a copy, or the pointer would dangle.
    return {std::shared_ptr<const dad::LibraryEntry>(listing, &e), std::move(parent), open, depth};
}

void append_folder_children(std::vector<VisibleItem>& rows, const dad::Organizer& org,
                            const PathSet& expanded, const fs::path& folder, uint8_t depth) {
    if (depth > kMaxDepth)
        return;
    auto listing = dad::list_folder(org, folder);
    // Category and override flag are set while the entries are still mutable, before they are
    // shared as const.
    for (auto& child : listing.entries) {
        child.category = dad::classify_entry(org, child);
        child.manual = dad::has_override(org.config.overrides, child.path);
    }
    const SharedEntries children = share_entries(std::move(listing.entries));
    for (const auto& child : *children) {
        // At depth 6 a folder is never marked open, even if it is in `expanded`, which also ends
        // the recursion.
        const bool open = depth < kMaxDepth && child.is_dir && expanded.contains(child.path);
        // The folder's row goes in before its children's, giving the top-down order of a tree.
        // Children keep the order of list_folder; the search and the folder switch are not applied
        // to them.
        rows.push_back(row_of(children, child, folder, open, depth));
        if (open)
            append_folder_children(rows, org, expanded, child.path, uint8_t(depth + 1));
    }
}

}  // namespace

std::vector<VisibleItem> build_rows(const RowsInput& in, const dad::Organizer& org,
                                    const SharedEntries& library_items,
                                    const SharedEntries& desktop_items) {
    const Page& page = in.page;
    const std::string& search = in.search;
    const PathSet& expanded = in.expanded;
    // A search of only white space counts as none. A real one lifts the Recent and Category
    // limits, so it covers the whole library; on the Desktop page it stays within the desktop
    // listing.
    const bool query = !trim_white_space(search).empty();
    const bool on_desktop = page.kind == Page::Kind::Desktop;
    const SharedEntries& listing = on_desktop ? desktop_items : library_items;
    const auto words = dad::query_words(search);
    // The page's entries in the listing's order, each kept where the listing holds it.
    std::vector<const dad::LibraryEntry*> base;
    for (const dad::LibraryEntry& e : *listing) {
        if (!query && page.kind == Page::Kind::Recent && !is_recent(e, in.now_secs))
            continue;
        if (!query && page.kind == Page::Kind::Category && e.category != page.key)
            continue;
        if (!words.empty() && !dad::name_matches(e, words))
            continue;
        if (!in.show_folders && e.is_dir)
            continue;
        // The pointer stays valid because the listing is constant and the caller holds it; sorting
        // moves pointers, not entries.
        base.push_back(&e);
    }

    if (page.kind == Page::Kind::Recent && !query)
        std::stable_sort(base.begin(), base.end(),
                         [](const dad::LibraryEntry* a, const dad::LibraryEntry* b) {
                             return cmp_newest_first(*a, *b);
                         });
    else
        dad::sort_entries(base, in.sort_by, in.sort_desc);

    // Folders open in place only in the list view of a library page without a search; `expanded`
    // itself is kept, so they open again afterwards.
    const bool expansion = !query && in.view_mode == dad::ViewMode::list && !on_desktop;
    std::vector<VisibleItem> rows;
    rows.reserve(base.size());
    for (const dad::LibraryEntry* e : base) {
        const bool open = expansion && e->is_dir && !expanded.empty() && expanded.contains(e->path);
        rows.push_back(row_of(listing, *e, std::nullopt, open, 0));
        if (open)
            append_folder_children(rows, org, expanded, e->path, 1);
    }
    return rows;
}

RowsInput ItemModel::rows_input() const {
    const dad::OrganizerConfig& cfg = org.config;
    // Initialised by position, so the order must follow RowsInput's fields. now_secs stays 0 off
    // the Recent page; a running clock there would make two equal inputs differ and force needless
    // rebuilds.
    RowsInput in{page,          search,        cfg.show_folders, cfg.sort_by,
                 cfg.sort_desc, cfg.view_mode, expanded,         0};
    // Only the Recent page depends on the clock.
    if (page.kind == Page::Kind::Recent)
        in.now_secs = unix_secs();
    return in;
}

void ItemModel::refresh_visible() {
    visible = build_rows(rows_input(), org, library_items, desktop_items);
}

void ItemModel::click_select(const VisibleItem& row, bool ctrl, bool shift) {
    const fs::path& p = row.entry->path;
    if (shift) {
        // Without an anchor there is no range to span, so the click adds this row and makes it the
        // anchor.
        if (!anchor) {
            selection.insert(p);
            anchor = p;
            return;
        }
        auto index_of = [&](const fs::path& q) -> std::optional<size_t> {
            for (size_t i = 0; i < visible.size(); ++i)
                if (same_path(visible[i].entry->path, q))
                    return i;
            return std::nullopt;
        };
        auto i = index_of(*anchor), j = index_of(p);
        // The anchor may have lost its row to a reload, as take_listings prunes only the
        // selection; the click then changes nothing.
        if (!i || !j)
            return;
        // Works in both directions and only adds: with the anchor at row 5, a click on row 2
        // selects 2 to 5. The anchor stays, so a following click on row 7 adds 6 and 7 and leaves
        // 2 to 4 selected.
        for (size_t k = std::min(*i, *j); k <= std::max(*i, *j); ++k)
            selection.insert(visible[k].entry->path);
        return;
    }
    if (ctrl) {
        // erase returns how many it removed, so 0 means the row was not selected and gets added: a
        // toggle.
        if (!selection.erase(p))
            selection.insert(p);
    } else if (selection.contains(p)) {
        // A plain click on a selected row takes out that row alone; the others stay selected.
        selection.erase(p);
    } else {
        selection.clear();
        selection.insert(p);
    }
    // Set even when the click deselected the row, so the next Shift range starts from the last row
    // clicked.
    anchor = p;
}

void ItemModel::select_all() {
    selection.clear();
    for (const auto& row : visible)
        selection.insert(row.entry->path);
    anchor = visible.empty() ? std::nullopt : std::optional<fs::path>(visible.front().entry->path);
}

// The result comes in PathLess order, not in the order of the rows on screen.
std::vector<fs::path> ItemModel::selection_paths() const {
    return {selection.begin(), selection.end()};
}

std::vector<fs::path> ItemModel::action_targets(const VisibleItem& row) const {
    if (selection.contains(row.entry->path) && selection.size() >= 2)
        return selection_paths();
    return {row.entry->path};
}

void ItemModel::set_page(Page p) {
    page = std::move(p);
    selection.clear();
    anchor.reset();
    search.clear();
    if (org.config.remember_tab) {
        // Only categories are remembered. Another page clears the stored tab, so the next start
        // does not return to an older category.
        if (page.kind == Page::Kind::Category)
            org.config.last_tab = page.key;
        else
            org.config.last_tab.reset();
        if (save_options)
            save_options();
    }
    // Last, because the rows are built from the page and the emptied search set above.
    refresh_visible();
}

ItemModel::PathKeys ItemModel::library_keys() const {
    PathKeys keys;
    keys.reserve(library_items->size());
    for (const auto& e : *library_items)
        keys.insert(dad::normalize_path(e.path).native());
    return keys;
}

std::vector<fs::path> ItemModel::new_library_files(const PathKeys& before) const {
    std::vector<fs::path> out;
    // Folders are left out. `before` has to be taken with library_keys ahead of the reload; a file
    // renamed in between counts as new, since its new path is not among the keys.
    for (const auto& e : *library_items)
        if (!e.is_dir && !before.contains(dad::normalize_path(e.path).native()))
            out.push_back(e.path);
    return out;
}

}  // namespace doz::box
