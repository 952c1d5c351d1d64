/*
 * Checks the model behind the item list against real files in a temporary folder. Tests change
 * files, configuration or model fields, then call refresh_visible to rebuild the rows or
 * reload_items to read the folders again, and compare the visible rows by name. The same reload
 * can go through ListingReader in three steps, request, take and apply_listings, and those tests
 * compare the result with a second model over the same folders. The rest covers selection, page
 * changes, the start page, and the helpers for recency, file stamps and path order.
 */
#include "model/item_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "dad/paths.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"
#include "model/listing_reader.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::TempDir;
using dtest::write_text;

// Gives each test its own library and desktop folders, both present but empty until the test or
// fill() writes to them.
class ItemModelTest : public ::testing::Test {
  protected:
    // The members are already initialised when this body runs, so dir can be used. The environment
    // variable belongs to the whole process and stays set after the test, until the next fixture
    // overwrites it.
    ItemModelTest() {
        ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
        fs::create_directories(lib);
        fs::create_directories(desk);
    }

    // The library holds Report-2024.xlsx, report.xlsx, a.pdf, Zeta.PDF and a folder docs
    // with inner.pdf; the desktop holds desk.pdf and note.txt.
    void fill() {
        for (auto name : {"Report-2024.xlsx", "report.xlsx", "a.pdf", "Zeta.PDF"})
            write_text(lib / name, "x");
        // Nothing here creates docs first, so this relies on write_text making missing parent
        // folders.
        write_text(lib / "docs" / "inner.pdf", "x");
        write_text(desk / "desk.pdf", "x");
        write_text(desk / "note.txt", "x");
    }

    // The configuration is taken by value and normalised before the Organizer gets it, so two
    // models never share one. The model comes back with its page chosen and its rows filled, which
    // is why some tests read them without a refresh.
    ItemModel make(dad::OrganizerConfig cfg = dad::OrganizerConfig::defaults()) {
        cfg.normalize();
        return ItemModel(dad::Organizer{std::move(cfg), lib, desk, {}});
    }

    static std::vector<std::string> names(const ItemModel& m) {
        std::vector<std::string> out;
        // One '>' per level of depth puts order and nesting in a single comparison: inner.pdf
        // inside docs reads ">inner.pdf".
        for (const auto& row : m.visible)
            out.push_back(std::string(row.depth, '>') + row.entry->name);
        return out;
    }

    // The worker's read of `m`'s folders, waited for.
    static ListingRead read_on_worker(ListingReader& reader, const ItemModel& m) {
        std::optional<ListingRead> r;
        // EXPECT is used because the ASSERT macros return without a value and don't compile in a
        // function that returns one.
        EXPECT_TRUE(reader.request(m));
        // Polls for up to 6000 × 10 ms, about a minute, so a worker that never answers fails the
        // test rather than hanging it.
        for (int i = 0; i < 6000 && !r; ++i) {
            r = reader.take();
            if (!r)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(r);
        // After a timeout the caller gets an empty read and carries on, with the failure already
        // recorded above.
        return r.value_or(ListingRead{});
    }

    // Must stay declared before lib and desk, whose initialisers use it.
    TempDir dir;
    fs::path lib = dir / "libzz";
    fs::path desk = dir / "Desktop";
};

using Names = std::vector<std::string>;

TEST_F(ItemModelTest, PagesAndSearch) {
    fill();
    auto m = make();
    ASSERT_EQ(m.page, Page::all());
    struct Case {
        const char* name;
        Page page;
        std::string search;
        bool show_folders;
        Names want;
    };
    // The search text is split into words that must all match, ignoring case: "rep 2024" finds
    // Report-2024.xlsx but not report.xlsx. It widens a category page to the whole library, yet
    // inner.pdf is not found, since it lies inside docs. The library folder's own name matches
    // too, so "libzz" brings back all top-level items. Text of spaces alone counts as no search.
    const Case cases[] = {
        {"all",
         Page::all(),
         "",
         true,
         {"docs", "a.pdf", "Report-2024.xlsx", "report.xlsx", "Zeta.PDF"}},
        {"spaces only", Page::category("folder"), "   ", true, {"docs"}},
        {"category",
         Page::category("doc"),
         "",
         true,
         {"a.pdf", "Report-2024.xlsx", "report.xlsx", "Zeta.PDF"}},
        {"all words", Page::all(), "rep 2024", true, {"Report-2024.xlsx"}},
        {"search covers the library", Page::category("folder"), "PDF", true, {"a.pdf", "Zeta.PDF"}},
        {"desktop searches the desktop", Page::desktop(), "pdf", true, {"desk.pdf"}},
        {"desktop page", Page::desktop(), "", true, {"desk.pdf", "note.txt"}},
        {"library folder name",
         Page::all(),
         "libzz",
         true,
         {"docs", "a.pdf", "Report-2024.xlsx", "report.xlsx", "Zeta.PDF"}},
        {"no folders",
         Page::all(),
         "",
         false,
         {"a.pdf", "Report-2024.xlsx", "report.xlsx", "Zeta.PDF"}},
        {"no folders in results",
         Page::all(),
         "libzz",
         false,
         {"a.pdf", "Report-2024.xlsx", "report.xlsx", "Zeta.PDF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is assigned directly because set_page would also clear the search and the
        // selection.
        m.page = c.page;
        m.search = c.search;
        m.config().show_folders = c.show_folders;
        // Assigning page, search or configuration leaves the rows as they were, so they have to be
        // rebuilt here.
        m.refresh_visible();
        EXPECT_EQ(names(m), c.want);
    }
}

TEST_F(ItemModelTest, SearchOnRecentSortsByTheUsersOrder) {
    fill();
    auto m = make();
    // Descending by name gives an order that is easy to tell from newest first, and the expanded
    // docs would add inner.pdf if a search opened folders.
    m.config().sort_by = dad::SortBy::name;
    m.config().sort_desc = true;
    m.expanded.insert(lib / "docs");
    m.page = Page::recent();
    m.unix_secs = [] { return int64_t(4000000000); };  // long after every file: none recent
    m.refresh_visible();
    EXPECT_TRUE(m.visible.empty());
    // Searching from the Recent page also drops its age limit: files that were too old a moment
    // ago are now found.
    m.search = "pdf";
    m.refresh_visible();
    EXPECT_EQ(names(m), (Names{"Zeta.PDF", "a.pdf"}));
}

TEST_F(ItemModelTest, ExpandedFoldersShowChildrenOnlyInListView) {
    fill();
    auto m = make();
    // The extra "." checks that expanded folders are matched by path components, not by their
    // text.
    m.expanded.insert(lib / "." / "docs");
    m.refresh_visible();
    const Names expanded{"docs",        ">inner.pdf", "a.pdf", "Report-2024.xlsx",
                         "report.xlsx", "Zeta.PDF"};
    EXPECT_EQ(names(m), expanded);
    EXPECT_TRUE(m.visible[0].is_expanded);
    ASSERT_TRUE(m.visible[1].parent);
    EXPECT_TRUE(same_path(*m.visible[1].parent, lib / "docs"));
    // Child rows are given a category just like top-level ones.
    EXPECT_EQ(m.visible[1].entry->category, "doc");

    // Grid view ignores the expanded set without clearing it, so switching back to the list opens
    // docs again.
    m.config().view_mode = dad::ViewMode::grid;
    m.refresh_visible();
    EXPECT_EQ(m.visible.size(), 5u);
    m.config().view_mode = dad::ViewMode::list;
    m.search = "docs";  // searching expands nothing
    m.refresh_visible();
    EXPECT_EQ(names(m), (Names{"docs"}));
    m.search.clear();
    m.refresh_visible();
    EXPECT_EQ(names(m), expanded);
}

TEST_F(ItemModelTest, NestingStopsAtDepthSix) {
    fs::path p = lib;
    std::vector<fs::path> chain;
    for (int i = 1; i <= 8; ++i) {
        // p grows with each round, so chain holds eight nested folders, d1 to d1/d2/…/d8.
        p /= "d" + std::to_string(i);
        chain.push_back(p);
    }
    fs::create_directories(p);
    auto m = make();
    // All eight are marked as expanded, so it is the depth limit that hides d8 and not a missing
    // entry.
    for (const auto& c : chain)
        m.expanded.insert(c);
    m.refresh_visible();
    // d1 is at depth 0 and d7 at depth 6. d7 still gets a row, but it reports itself as not
    // expanded and its child d8 is left out.
    EXPECT_EQ(names(m), (Names{"d1", ">d2", ">>d3", ">>>d4", ">>>>d5", ">>>>>d6", ">>>>>>d7"}));
    EXPECT_TRUE(m.visible[5].is_expanded);
    EXPECT_FALSE(m.visible[6].is_expanded);
}

TEST_F(ItemModelTest, ReloadPrunesVanishedRecords) {
    fill();
    auto m = make();
    // These two paths lie outside both the library and the desktop, so a record is judged by
    // whether its file exists and not by whether it is listed.
    const std::string gone = dad::path_key(dir / "moved-away.txt");
    const std::string both = dad::path_key(dir / "also-gone.txt");
    const std::string here = dad::path_key(lib / "a.pdf");
    m.org.config.overrides[gone] = "doc";
    m.org.config.overrides[both] = "doc";
    m.org.config.excluded.insert(both);
    m.org.config.overrides[here] = "doc";

    // A record is dropped once its key has been missed three times. The key in both overrides and
    // excluded gains two misses per reload, 2 and then 4, so it goes on the second reload, while
    // the other counts 1, 2, 3 and goes on the third.
    m.reload_items();
    EXPECT_TRUE(m.org.config.overrides.contains(gone));
    EXPECT_TRUE(m.org.config.overrides.contains(both));  // counted twice, at 2
    m.reload_items();
    EXPECT_TRUE(m.org.config.overrides.contains(gone));
    EXPECT_FALSE(m.org.config.overrides.contains(both));
    EXPECT_FALSE(m.org.config.excluded.contains(both));
    m.reload_items();
    EXPECT_FALSE(m.org.config.overrides.contains(gone));
    EXPECT_TRUE(m.org.config.overrides.contains(here));
    // Dropping a record also drops its count, and the key whose file exists never keeps one.
    EXPECT_TRUE(m.org.miss_counts.empty());

    // The item comes back before the third miss: its count starts again.
    m.org.config.overrides[gone] = "doc";
    m.reload_items();
    m.reload_items();
    write_text(dir / "moved-away.txt", "x");
    m.reload_items();
    // The count is erased, not just paused. With the two misses before it, either of the next two
    // reloads would otherwise reach three.
    EXPECT_FALSE(m.org.miss_counts.contains(gone));
    fs::remove(dir / "moved-away.txt");
    m.reload_items();
    m.reload_items();
    EXPECT_TRUE(m.org.config.overrides.contains(gone));
}

TEST_F(ItemModelTest, ReloadDropsVanishedFoldersAndSelections) {
    fill();
    auto m = make();
    m.expanded.insert(lib / "docs");
    m.refresh_visible();
    // The selection may hold child rows as well as top-level ones, and a reload has to check both
    // kinds.
    m.selection = {lib / "a.pdf", lib / "docs" / "inner.pdf", lib / "Zeta.PDF"};
    fs::remove(lib / "Zeta.PDF");
    m.reload_items();
    EXPECT_EQ(m.selection_paths(),
              (std::vector<fs::path>{lib / "a.pdf", lib / "docs" / "inner.pdf"}));
    // Removing the folder must clear its expanded entry and the selected child inside it, while
    // a.pdf stays selected.
    fs::remove_all(lib / "docs");
    m.reload_items();
    EXPECT_TRUE(m.expanded.empty());
    EXPECT_EQ(m.selection_paths(), (std::vector<fs::path>{lib / "a.pdf"}));
}

// A read made on the worker changes nothing until it is applied, then swaps in whole with
// the rows, order, selection and pruning a reload on the UI thread gives; a read asked for
// before another reload is dropped.
TEST_F(ItemModelTest, ListingReadOnTheWorkerSwapsInWhole) {
    fill();
    auto m = make();
    // The twin goes through the same changes but reloads on this thread, which makes it the
    // reference for the worker's result.
    auto twin = make();
    m.page = twin.page = Page::all();
    m.selection = twin.selection = {lib / "a.pdf", lib / "Zeta.PDF"};
    m.refresh_visible();
    const Names shown = names(m);

    ListingReader reader;
    // Asked for before the files change, so the worker runs at the same time as the two changes
    // below and may see either state.
    ASSERT_TRUE(reader.request(m));
    write_text(lib / "b.pdf", "x");
    fs::remove(lib / "Zeta.PDF");
    // Whatever the worker read, the rows stay the last listing until the swap.
    std::optional<ListingRead> read;
    for (int i = 0; i < 6000 && !read; ++i) {
        EXPECT_EQ(names(m), shown);
        read = reader.take();
        if (!read)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(names(m), shown);
    // The file changes above may or may not be in this read: read again, in order.
    ASSERT_TRUE(m.apply_listings(std::move(*read)));
    // This request comes after both file changes, so its result can be compared exactly.
    ASSERT_TRUE(reader.request(m));
    read.reset();
    for (int i = 0; i < 6000 && !read; ++i) {
        read = reader.take();
        if (!read)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(read);
    ASSERT_TRUE(m.apply_listings(std::move(*read)));

    twin.reload_items();
    EXPECT_EQ(names(m), names(twin));
    EXPECT_EQ(m.selection_paths(), twin.selection_paths());
    // Zeta.PDF was selected and then deleted, so applying the read has to drop it from the
    // selection.
    EXPECT_EQ(m.selection_paths(), std::vector<fs::path>{lib / "a.pdf"});
    EXPECT_EQ(m.category_summaries.size(), twin.category_summaries.size());

    // Stale: a reload here between the request and the swap wins.
    ListingRead stale = m.listing_request();
    m.reload_items();
    EXPECT_FALSE(m.apply_listings(std::move(stale)));

    // Hidden records are cleared (and persisted) by the UI thread's own reload.
    m.org.config.hidden.insert(dad::path_key(desk / "note.txt"));
    // The request is refused outright, so no result should be waited for after it.
    EXPECT_FALSE(reader.request(m));
}

// A worker read that finds the listing shown unchanged brings none of it: the rows stay
// as they are and the loop is not woken for it. A change, the Recent page (the clock)
// and a reload here in between all give a whole read again.
TEST_F(ItemModelTest, UnchangedListingReadKeepsTheRows) {
    fill();
    auto m = make();
    m.page = Page::all();
    m.refresh_visible();
    ListingReader reader;
    // The callback owns a share of the counter, so the counter lives as long as the reader can
    // still call it. It is atomic because the wake may come from the worker's thread.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    reader.on_ready(std::make_shared<const std::function<void()>>([wakes] { ++*wakes; }));
    auto read = [&] { return read_on_worker(reader, m); };
    // read_on_worker polls take and doesn't wait for the wake, so the count can lag behind a
    // result that has already arrived.
    auto wait_wakes = [&](int n) {
        for (int i = 0; i < 6000 && wakes->load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return wakes->load();
    };

    // The model filled its first listing itself, so the worker has no earlier read of its own to
    // compare with and must return everything.
    ListingRead first = read();
    EXPECT_FALSE(first.same_listing) << "the listing shown was read here";
    ASSERT_TRUE(m.apply_listings(std::move(first)));
    const Names shown = names(m);
    // Taken after the first apply, which may replace the row buffer. Comparing the address later
    // shows whether the rows were rebuilt, which equal names could not.
    const VisibleItem* rows = m.visible.data();
    const auto listed = m.library_items;

    ListingRead same = read();
    EXPECT_TRUE(same.same_listing);
    EXPECT_FALSE(same.library_items);
    EXPECT_FALSE(same.rows);
    // An unchanged read is still applied and accepted, although it carries neither items nor rows.
    ASSERT_TRUE(m.apply_listings(std::move(same)));
    EXPECT_EQ(m.visible.data(), rows) << "the rows were built again";
    EXPECT_EQ(names(m), shown);
    EXPECT_EQ(m.library_items, listed);

    write_text(lib / "b.pdf", "x");
    ListingRead changed = read();
    EXPECT_FALSE(changed.same_listing);
    ASSERT_TRUE(m.apply_listings(std::move(changed)));
    EXPECT_EQ(wait_wakes(2), 2) << "only the two reads that changed the listing woke";
    auto twin = make();
    twin.page = Page::all();
    twin.refresh_visible();
    EXPECT_EQ(names(m), names(twin));

    // A reload on this thread replaces the listing the worker knew, so the next read is whole even
    // though no file has changed.
    m.reload_items();
    ListingRead after_reload = read();
    EXPECT_FALSE(after_reload.same_listing) << "the listing shown was read here";
    ASSERT_TRUE(m.apply_listings(std::move(after_reload)));
    // No file changes here either, but which rows count as recent depends on the clock, so the
    // rows are sent anyway.
    m.set_page(Page::recent());
    ListingRead recent = read();
    EXPECT_FALSE(recent.same_listing);
    EXPECT_TRUE(recent.rows);
}

// The unchanged read is told from a digest of the folders taken without building the
// listing: every change of what the listing holds still gives a whole read, and the read
// after it is unchanged again.
TEST_F(ItemModelTest, EveryChangeOfTheListingGivesAWholeRead) {
    fill();
    // Enough names for the folder to be read on several threads.
    for (int i = 0; i < 1100; ++i)
        write_text(lib / ("bulk_" + std::to_string(i) + ".txt"), "x");
    auto m = make();
    ListingReader reader;
    // Sets the starting point: from here on the listing shown came from the worker and can be
    // recognised as unchanged.
    ASSERT_TRUE(m.apply_listings(read_on_worker(reader, m)));
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases run in order on one model and build on each other: the files, overrides and labels
    // changed by one are still changed in the next.
    const Case cases[] = {
        {"a file's size", [&] { write_text(lib / "a.pdf", "longer"); }},
        {"a file's time",
         [&] {
             fs::last_write_time(lib / "a.pdf",
                                 fs::last_write_time(lib / "a.pdf") - std::chrono::hours(30));
         }},
        {"a name", [&] { fs::rename(lib / "Zeta.PDF", lib / "Zeta2.PDF"); }},
        {"library to desktop", [&] { fs::rename(lib / "report.xlsx", desk / "report.xlsx"); }},
        {"a new desktop file", [&] { write_text(desk / "more.txt", "x"); }},
        {"a manual category",
         [&] { m.org.config.overrides[dad::path_key(lib / "a.pdf")] = "other"; }},
        {"a category's label", [&] { m.org.config.categories.front().label = "renamed"; }},
        {"a folder gone", [&] { fs::remove_all(lib / "docs"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides setting the starting point for this case, this shows that the previous change
        // was taken in and isn't reported twice.
        ListingRead same = read_on_worker(reader, m);
        EXPECT_TRUE(same.same_listing);
        ASSERT_TRUE(m.apply_listings(std::move(same)));
        const auto before = m.library_items;
        const auto desk_before = m.desktop_items;
        const auto totals_before = m.category_summaries;
        c.change();
        ListingRead changed = read_on_worker(reader, m);
        EXPECT_FALSE(changed.same_listing);
        ASSERT_TRUE(m.apply_listings(std::move(changed)));
        // Different changes show up in different places. Renaming a category's label, for example,
        // touches no file, so the category summaries are compared as well.
        EXPECT_TRUE(*m.library_items != *before || *m.desktop_items != *desk_before ||
                    m.category_summaries != totals_before);
        // The twin needs this model's configuration, because the manual category and the renamed
        // label exist nowhere else.
        auto twin = make(m.org.config);
        twin.page = m.page;
        twin.refresh_visible();
        EXPECT_EQ(names(m), names(twin));
    }
    EXPECT_TRUE(read_on_worker(reader, m).same_listing);
}

TEST(RecentPage, SevenDaysOfTheNewerTime) {
    const int64_t now = 1'700'000'000;
    const uint64_t day = 86400;
    auto entry = [](std::string name, uint64_t modified, uint64_t created) {
        dad::LibraryEntry e;
        e.name = std::move(name);
        e.modified = modified;
        e.created = created;
        return e;
    };
    // The newer of the two times decides, and the limit is inclusive: exactly 7 × 86400 = 604800
    // seconds old is kept, one second more is not. A time of 0 simply loses to the other one.
    std::vector<dad::LibraryEntry> items{
        entry("created old, modified new", now - 1 * day, now - 8 * day),
        entry("both too old", now - 7 * day - 1, now - 7 * day - 1),
        entry("exactly seven days", now - 7 * day, 0),
        entry("created new", 0, now - day),
    };
    auto kept = [&](int64_t at) {
        std::vector<std::string> out;
        for (const auto& e : items)
            if (is_recent(e, at))
                out.push_back(e.name);
        return out;
    };
    EXPECT_EQ(kept(now), (std::vector<std::string>{"created old, modified new",
                                                   "exactly seven days", "created new"}));
    // The subtraction must not wrap: 100 - 604800 taken as unsigned would be a huge cutoff that
    // keeps nothing.
    EXPECT_EQ(kept(100).size(), 4u);  // a clock in the first week keeps all
    EXPECT_EQ(kept(-1).size(), 4u);   // a clock before 1970 keeps all

    auto b = entry("b", 5, 0), a = entry("A", 5, 0), newer = entry("z", 6, 0);
    EXPECT_TRUE(cmp_newest_first(newer, a));
    // Equal times fall back to the name, so the order doesn't depend on how the items were listed.
    EXPECT_TRUE(cmp_newest_first(a, b));
    EXPECT_FALSE(cmp_newest_first(b, a));
    // An item must not sort before itself, since std::sort requires a strict ordering.
    EXPECT_FALSE(cmp_newest_first(a, a));
}

TEST_F(ItemModelTest, ClickSelection) {
    for (auto n : {"A", "B", "C", "D"})
        write_text(lib / n, "x");
    auto m = make();
    ASSERT_EQ(m.visible.size(), 4u);
    // Returns a copy of the row, so a row fetched earlier stays valid when m.visible changes.
    const auto row = [&](char c) { return m.visible[size_t(c - 'A')]; };
    struct Click {
        char row;
        bool ctrl, shift;
    };
    struct Case {
        const char* name;
        std::vector<Click> clicks;
        std::string selected;
        std::optional<char> anchor;
    };
    // A Shift click adds the range from the anchor and leaves the anchor where it was, so A, Shift
    // D, Shift B keeps ABCD. Ctrl and plain clicks move the anchor to the clicked row even when
    // they deselect it. A plain click on a selected row takes just that row out: with ABC
    // selected, clicking B leaves AC. On an unselected row it replaces the whole selection.
    const Case cases[] = {
        {"shift range", {{'A', 0, 0}, {'D', 0, 1}}, "ABCD", 'A'},
        {"range is added", {{'A', 0, 0}, {'D', 0, 1}, {'B', 0, 1}}, "ABCD", 'A'},
        {"shift adds from the anchor", {{'C', 0, 0}, {'D', 1, 0}, {'A', 0, 1}}, "ABCD", 'D'},
        {"shift without anchor", {{'C', 0, 1}}, "C", 'C'},
        {"ctrl toggles", {{'A', 0, 0}, {'B', 1, 0}, {'A', 1, 0}}, "B", 'A'},
        {"ctrl returns", {{'A', 0, 0}, {'A', 1, 0}, {'A', 1, 0}}, "A", 'A'},
        {"ctrl shift is shift", {{'B', 0, 0}, {'D', 1, 1}}, "BCD", 'B'},
        {"plain on the only selected", {{'B', 0, 0}, {'B', 0, 0}}, "", 'B'},
        {"plain on one of several", {{'A', 0, 0}, {'C', 0, 1}, {'B', 0, 0}}, "AC", 'B'},
        {"plain on an unselected", {{'A', 0, 0}, {'C', 0, 1}, {'D', 0, 0}}, "D", 'D'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one model, so both selection and anchor have to be reset or a first
        // Shift click would extend from the previous case.
        m.selection.clear();
        m.anchor.reset();
        for (const auto& k : c.clicks)
            m.click_select(row(k.row), k.ctrl, k.shift);
        std::string got;
        // The names are joined in the order selection_paths gives, so the expected text doesn't
        // reflect the order of the clicks.
        for (const auto& p : m.selection_paths())
            got += p.filename().string();
        EXPECT_EQ(got, c.selected);
        ASSERT_EQ(m.anchor.has_value(), c.anchor.has_value());
        if (c.anchor) {
            EXPECT_EQ(m.anchor->filename().string(), std::string(1, *c.anchor));
        }
    }

    // An anchor without a row (filtered out): a Shift click changes nothing.
    m.selection.clear();
    // The selection is empty, so this plain click selects A and moves the anchor there from the
    // last case's row.
    m.click_select(row('A'), false, false);
    const auto d = row('D');
    m.visible.erase(m.visible.begin());  // as when the search text filters A out
    // d was copied before the erase, which shifted the remaining rows down by one.
    m.click_select(d, false, true);
    EXPECT_EQ(m.selection_paths(), (std::vector<fs::path>{lib / "A"}));
}

TEST_F(ItemModelTest, SelectAllAndActionTargets) {
    for (auto n : {"A", "B", "C"})
        write_text(lib / n, "x");
    write_text(lib / "F" / "child", "x");
    auto m = make();
    m.expanded.insert(lib / "F");
    m.refresh_visible();
    m.select_all();
    EXPECT_EQ(m.selection.size(), 5u);  // the child row too
    // The anchor becomes the first row, and folders come before files.
    EXPECT_TRUE(same_path(*m.anchor, lib / "F"));

    m.selection = {lib / "C", lib / "A", lib / "B"};
    // The rows are F, child, A, B, C, so index 3 is B. The reference is good until the next
    // refresh_visible and isn't used after it.
    const VisibleItem& b = m.visible[3];
    ASSERT_EQ(b.entry->name, "B");
    // B is part of the selection, so the action covers all of it, in path order and not in the
    // order given above.
    EXPECT_EQ(m.action_targets(b), (std::vector<fs::path>{lib / "A", lib / "B", lib / "C"}));
    m.selection = {lib / "B"};
    EXPECT_EQ(m.action_targets(b), (std::vector<fs::path>{lib / "B"}));
    m.selection = {lib / "A", lib / "C"};
    // B is not selected now, so the action applies to B alone and the selection of A and C is
    // ignored.
    EXPECT_EQ(m.action_targets(b), (std::vector<fs::path>{lib / "B"}));

    m.selection.clear();
    m.search = "nothing matches";
    m.refresh_visible();
    // With no rows, select_all also clears the anchor left by the earlier call.
    m.select_all();
    EXPECT_TRUE(m.selection.empty());
    EXPECT_FALSE(m.anchor);
}

TEST_F(ItemModelTest, SetPageResetsAndRemembersTheTab) {
    fill();
    auto m = make();
    int saves = 0;
    m.save_options = [&] { ++saves; };
    struct Case {
        bool remember;
        Page page;
        std::optional<std::string> last_tab;
        int saves;
    };
    const Case cases[] = {
        {true, Page::category("doc"), "doc", 1},
        {true, Page::category("doc"), "doc", 1},  // the same tab still resets
        {true, Page::recent(), std::nullopt, 1},
        {false, Page::category("doc"), "kept", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.key);
        saves = 0;
        m.config().remember_tab = c.remember;
        // A value no case's page would store, so "kept" afterwards proves last_tab was not
        // written. Recent, in contrast, clears it and still saves.
        m.config().last_tab = "kept";
        m.search = "zz";
        m.selection = {lib / "a.pdf"};
        m.anchor = lib / "a.pdf";
        m.set_page(c.page);
        EXPECT_EQ(m.page, c.page);
        EXPECT_TRUE(m.selection.empty());
        EXPECT_FALSE(m.anchor);
        EXPECT_TRUE(m.search.empty());
        EXPECT_EQ(m.config().last_tab, c.last_tab);
        EXPECT_EQ(saves, c.saves);
    }
}

TEST_F(ItemModelTest, StartPage) {
    write_text(desk / "d.txt", "x");
    // The library has no files yet, so the desktop page is chosen. From the next line on it has
    // one, and the later checks depend on that.
    EXPECT_EQ(make().page, Page::desktop());  // an empty library with a full desktop
    write_text(lib / "a.txt", "x");
    auto cfg = dad::OrganizerConfig::defaults();
    cfg.last_tab = "doc";
    // A remembered tab is used if remember_tab is on and the category exists; otherwise the model
    // starts on the page for all items.
    EXPECT_EQ(make(cfg).page, Page::category("doc"));
    cfg.remember_tab = false;
    EXPECT_EQ(make(cfg).page, Page::all());
    cfg.remember_tab = true;
    cfg.last_tab = "no-such-category";
    EXPECT_EQ(make(cfg).page, Page::all());
}

TEST_F(ItemModelTest, NewLibraryFilesAndStamp) {
    fill();
    auto m = make();
    // The keys have to be taken before the files are written, since new files are found by
    // comparing the reloaded listing with them.
    const ItemModel::PathKeys before = m.library_keys();
    write_text(lib / "new.txt", "x");
    fs::create_directories(lib / "new folder");
    m.reload_items();
    // The new folder is listed by the reload as well but isn't reported, because only files count
    // here.
    EXPECT_EQ(m.new_library_files(before), (std::vector<fs::path>{lib / "new.txt"}));

    const fs::path toml = dir / "organizer.toml";
    EXPECT_EQ(organizer_toml_stamp(toml), std::nullopt);
    write_text(toml, "enabled = true\n");
    // The time is set explicitly, with 123 ms on top of whole seconds, so a stamp cut to seconds
    // would fail. file_clock may count from another epoch, hence the conversion from system time.
    fs::last_write_time(
        toml, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                  std::chrono::milliseconds(1'700'000'000'123))));
    // The stamp is the size in bytes and the time in milliseconds since 1970; the line written
    // above is 15 bytes long, newline included.
    EXPECT_EQ(organizer_toml_stamp(toml), (StampValue{15, 1'700'000'000'123}));
    fs::remove(toml);
    // A deleted file differs from its earlier stamp, so a deletion shows up as a change too.
    EXPECT_NE(organizer_toml_stamp(toml), OrganizerStamp(StampValue{15, 1'700'000'000'123}));
}

TEST(PathOrder, ComponentWiseAndCaseSensitive) {
    PathSet s{"/a/b", "/a/./b", "/a/B", "/a//b/"};
    // A "." component, a doubled slash and a trailing slash make no difference, so three of the
    // four paths are one entry and "/a/B" is the other.
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(same_path("/x/./y", "/x/y"));
    EXPECT_FALSE(same_path("/x/Y", "/x/y"));
    // Components, not bytes: "/a/b" sorts before "/a-b" although '-' < '/'.
    EXPECT_TRUE(PathLess{}("/a/b", "/a-b"));
}

}  // namespace
}  // namespace doz::box
