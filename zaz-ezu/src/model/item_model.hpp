#pragma once
// The panel's item model: the library and desktop listings as the organizer gives them,
// the current page, the search text, the folders opened in place, the visible rows and
// the selection over them. Reading the disk happens only in reload_items, or in
// read_listings on a worker whose result apply_listings swaps in (and for the children of
// expanded folders in refresh_visible).
//
// Threads: the UI thread owns the model; read_listings runs on any thread over copies.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dad/config.hpp"
#include "dad/entry.hpp"
#include "dad/listing.hpp"
#include "dad/organizer.hpp"
#include "doz/error.hpp"

namespace doz::box {

// Paths ordered and compared as paths, component by component after lexical
// normalisation ("." parts ignored), case-sensitively as the file system does.
struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
using PathSet = std::set<std::filesystem::path, PathLess>;
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct Page {
    enum class Kind : uint8_t { Desktop, All, Recent, Category };
    Kind kind = Kind::All;
    std::string key;  // the category key of a Category page

    static Page desktop() { return {Kind::Desktop, {}}; }
    static Page all() { return {Kind::All, {}}; }
    static Page recent() { return {Kind::Recent, {}}; }
    static Page category(std::string key) { return {Kind::Category, std::move(key)}; }
    friend bool operator==(const Page&, const Page&) = default;
};

// A listing shared by the model, a read and the rows over it.
using Entries = std::vector<dad::LibraryEntry>;
using SharedEntries = std::shared_ptr<const Entries>;
SharedEntries share_entries(Entries entries);

struct VisibleItem {
    // Its entry in the listing it comes from (the library's, the desktop's or an expanded
    // folder's), sharing that listing: the rows hold no copies of the entries.
    std::shared_ptr<const dad::LibraryEntry> entry;
    std::optional<std::filesystem::path> parent;  // the expanded folder that listed it
    bool is_expanded = false;
    uint8_t depth = 0;  // 0 top level, 1 to 6 inside expanded folders
};

// Size and modification time (ms since 1970) of organizer.toml; absent when it cannot be
// read or is dated before 1970.
struct StampValue {
    uint64_t size = 0;
    uint64_t modified_ms = 0;
    friend bool operator==(const StampValue&, const StampValue&) = default;
};
using OrganizerStamp = std::optional<StampValue>;
OrganizerStamp organizer_toml_stamp(const std::filesystem::path& path);
OrganizerStamp organizer_toml_stamp();

// Whether the Recent page keeps the entry: changed (or created) at most 7 days before
// `now_secs`; everything is kept for a clock before 1970 (now_secs < 0).
bool is_recent(const dad::LibraryEntry& e, int64_t now_secs);
// Newest first by max(modified, created); equal times by lower-cased name.
bool cmp_newest_first(const dad::LibraryEntry& a, const dad::LibraryEntry& b);

// What the rows are built from besides the listings (now_secs only for the Recent page).
struct RowsInput {
    Page page;
    std::string search;
    bool show_folders = true;
    dad::SortBy sort_by{};
    bool sort_desc = false;
    dad::ViewMode view_mode{};
    PathSet expanded;
    int64_t now_secs = 0;
    friend bool operator==(const RowsInput&, const RowsInput&) = default;
};

// The visible rows over the listings: the page's items filtered by the search and the
// folder switch, in the page's order, expanded folders' children after them (read from
// the disk). Any thread, over the caller's copies.
std::vector<VisibleItem> build_rows(const RowsInput& in, const dad::Organizer& org,
                                    const SharedEntries& library_items,
                                    const SharedEntries& desktop_items);

// What a reload reads from the disk: whether each recorded key still exists, both
// listings, and the expanded folders that are folders no more. `generation` is the
// model's at the time the read was asked for.
struct ListingRead {
    uint64_t generation = 0;
    // The worker's number of this read, and of the read whose listing the model shows
    // (0: one made here). A read whose listing is the one shown carries none of it
    // (same_listing: both lists absent) and no rows.
    uint64_t read_id = 0;
    uint64_t shown_read = 0;
    bool same_listing = false;
    std::vector<std::pair<std::string, bool>> key_exists;
    SharedEntries library_items;
    std::vector<dad::CategoryTotal> category_summaries;
    SharedEntries desktop_items;
    std::vector<std::filesystem::path> expanded_gone;
    // The rows for `rows_for`, built on the worker (absent from a read made here).
    std::optional<std::vector<VisibleItem>> rows;
    std::optional<RowsInput> rows_for;
};

// Reads the listings of `org` (a copy: its config is not changed, so `org.config.hidden`
// must be empty, see ItemModel::can_read_elsewhere). Any thread.
ListingRead read_listings(dad::Organizer org, RowsInput rows_for);

// What a worker keeps of its last read to tell an unchanged listing: its number, a digest
// of the listing and the rows' input.
struct ListingMemo {
    uint64_t read_id = 0;
    uint64_t hash = 0;
    std::optional<RowsInput> rows_for;
};
// read_listings for `request`; when the listing and the rows' input are those of the
// memo's read and the model still shows that read, the rows are not built again and the
// listing is left out (same_listing). Whether the listing is unchanged is told from a
// digest taken while reading the folders, before any listing is built. Pages that list a
// folder's children or depend on the clock always build them.
ListingRead read_listings(dad::Organizer org, RowsInput rows_for, const ListingRead& request,
                          ListingMemo& memo);

// The configuration is one record, `org.config`, with one owner per part: the item
// operations change the records (overrides, hidden, excluded), which persist writes, on
// whichever thread runs them; the UI thread changes the rest (the options, the categories).
// Since persist takes the whole file back into its object, only the records are taken from
// what an operation leaves, so an option changed meanwhile or not yet saved stays.
void take_records(dad::OrganizerConfig& into, dad::OrganizerConfig&& from);

// Runs `work` over `org` and keeps of the configuration it leaves only the records.
template <class Work>
auto keeping_options(dad::Organizer& org, Work&& work) -> decltype(work(org)) {
    dad::OrganizerConfig options = org.config;
    auto out = work(org);
    take_records(options, std::move(org.config));
    org.config = std::move(options);
    return out;
}

class ItemModel {
  public:
    using Clock = std::chrono::steady_clock;

    dad::Organizer org;
    SharedEntries library_items = share_entries({});
    std::vector<dad::CategoryTotal> category_summaries;
    SharedEntries desktop_items = share_entries({});
    Clock::time_point items_loaded_at{};
    Page page;
    std::string search;
    PathSet expanded;
    std::vector<VisibleItem> visible;
    OrganizerStamp organizer_stamp;
    PathSet selection;
    std::optional<std::filesystem::path> anchor;

    // The wall clock in seconds since 1970 for the Recent page; tests replace it.
    std::function<int64_t()> unix_secs;
    // Writes the options at once; called by set_page when the tab is remembered.
    std::function<void()> save_options;
    // Called before a new listing replaces the one shown.
    std::function<void()> before_new_listing;

    // Lists both folders and picks the start page. `organizer` as loaded.
    explicit ItemModel(dad::Organizer organizer);

    dad::OrganizerConfig& config() { return org.config; }
    const dad::OrganizerConfig& config() const { return org.config; }
    // Persists the records (keeping_options): a failure keeps them in memory.
    doz::Status persist_records() {
        return keeping_options(org, [](dad::Organizer& o) { return o.config.persist(); });
    }

    // Forgets records of vanished items (dropped on the third reload in a row that misses
    // them), lists both folders, prunes `expanded`, rebuilds the rows and drops selected
    // paths that lost their row.
    void reload_items();
    // The same in two halves: read_listings over copies of `org` and `expanded` (on a
    // worker), then apply_listings here. A read asked for before the last reload_items or
    // apply_listings is stale and dropped (false).
    ListingRead listing_request() const {
        ListingRead r;
        r.generation = listing_generation;
        r.shown_read = shown_read;
        return r;
    }
    RowsInput rows_input() const;
    bool apply_listings(ListingRead read);
    // A reload that unhides recorded desktop items persists the configuration; it stays
    // on the UI thread.
    bool can_read_elsewhere() const { return org.config.hidden.empty(); }
    uint64_t listing_generation = 0;
    uint64_t shown_read = 0;  // ListingRead::read_id of the listing shown
    // Rebuilds `visible` from the listings in memory.
    void refresh_visible();

    // One click on a row under Ctrl and Shift (Shift wins).
    void click_select(const VisibleItem& row, bool ctrl, bool shift);
    void select_all();
    // The selection when the row is selected among at least two, else the row alone.
    std::vector<std::filesystem::path> action_targets(const VisibleItem& row) const;
    std::vector<std::filesystem::path> selection_paths() const;
    // Switches the page: empties selection, anchor and search; remembers the tab. The
    // caller closes an open menu.
    void set_page(Page p);

    // The library's entries as normalised path keys: what new_library_files compares
    // against (a PathSet would normalise on every comparison).
    using PathKeys = std::unordered_set<std::string>;
    PathKeys library_keys() const;
    // Paths of library files not in `before`, in listing order.
    std::vector<std::filesystem::path> new_library_files(const PathKeys& before) const;

  private:
    void forget_missing(const std::vector<std::pair<std::string, bool>>& key_exists);
    void take_listings(ListingRead read);
};

}  // namespace doz::box
