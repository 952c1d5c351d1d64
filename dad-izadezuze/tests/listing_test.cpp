// Library and desktop folders, collecting, and the listings on a real file system.
#include "dad/listing.hpp"

#include <sys/time.h>

#include <gtest/gtest.h>

#include "dad/collect.hpp"
#include "dad/organizer.hpp"
#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/os/shell_notify.hpp"
#include "fixture.hpp"

namespace {
namespace fs = std::filesystem;
using dad::LibraryEntry;
using dad::OrganizerConfig;
using dad_test::OrganizerTest;
using dad_test::read_file;
using dad_test::write_file;

// Keeps the listing's order, so one comparison with an expected vector checks both which items are
// listed and how they are sorted.
std::vector<std::string> names(const std::vector<LibraryEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v)
        out.push_back(e.name);
    return out;
}

class ListingTest : public OrganizerTest {
  protected:
    // Normalises `c` first, so the tests resolve a config in its normalised form. Standard error
    // is captured only around the resolve call, and the capture ends before returning, because
    // gtest allows one capture at a time.
    dad::Organizer organizer(OrganizerConfig c = OrganizerConfig::defaults()) {
        c.normalize();
        testing::internal::CaptureStderr();
        dad::Organizer o = dad::resolve_library_root(std::move(c));
        stderr_ = testing::internal::GetCapturedStderr();
        return o;
    }
    // What the latest organizer() call printed. Each call overwrites it, so check it before
    // building the next organizer.
    std::string stderr_;
};

TEST_F(ListingTest, LibraryFolderResolution) {
    dad::Organizer o = organizer();
    EXPECT_EQ(o.desktop, desktop_);
    EXPECT_EQ(o.library, documents_ / "doz收纳");
    EXPECT_TRUE(fs::is_directory(o.library));
    EXPECT_EQ(stderr_, "");
    EXPECT_TRUE(o.miss_counts.empty());

    OrganizerConfig c = OrganizerConfig::defaults();
    // This config is not normalised, so configured_library_path itself has to drop the blanks
    // around the path.
    c.library_root = "  " + (root_ / "mylib").string() + " ";
    EXPECT_EQ(dad::configured_library_path(c), root_ / "mylib");

    // XDG user folders name the desktop and the documents folder.
    fs::create_directories(root_ / "config");
    // SetUp points XDG_CONFIG_HOME at this folder. One entry is relative to $HOME, which must come
    // out as home_, and the other is absolute, so both forms are read.
    write_file(root_ / "config" / "user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"" +
                   (root_ / "docs").string() + "\"\n");
    dad::Organizer x = organizer();
    EXPECT_EQ(x.desktop, home_ / "Schreibtisch");
    EXPECT_EQ(x.library, root_ / "docs" / "doz收纳");
}

TEST_F(ListingTest, LibraryInsideTheDesktopMovesToTheDataFolder) {
    const fs::path data_library = root_ / "appdata" / "doz" / "library";
    // The desktop itself, a path that reduces to Desktop/x, and one with a doubled slash. The test
    // never creates `sub`, so the second spelling has to be reduced as text and not by looking it
    // up on disk.
    for (std::string root :
         {desktop_.string(), desktop_.string() + "/./sub/../x", desktop_.string() + "//inner/"}) {
        OrganizerConfig c = OrganizerConfig::defaults();
        c.library_root = root;
        dad::Organizer o = organizer(c);
        EXPECT_EQ(o.library, data_library) << root;
        // The fallback is also written into the config, so the record and the folder in use agree.
        // The message below still quotes the root as it was configured, not its reduced form.
        EXPECT_EQ(o.config.library_root, data_library.string());
        EXPECT_EQ(stderr_, "[dad-izadezuze] library " + root +
                               " is inside the desktop; using LOCALAPPDATA\n");
    }
    // A sibling whose name merely begins with the desktop's is not inside it.
    OrganizerConfig c = OrganizerConfig::defaults();
    // As plain text ".../Desktop2" begins with ".../Desktop", so a bare prefix comparison would
    // wrongly send this library to the data folder. The comparison must stop at a whole path
    // component.
    c.library_root = desktop_.string() + "2";
    EXPECT_EQ(organizer(c).library, fs::path(desktop_.string() + "2"));

    // A library that cannot be created is kept, after one line.
    write_file(root_ / "plainfile", "");
    // A regular file stands where a parent folder is needed, so creating the library fails even
    // for root, whom permission bits would not stop.
    c.library_root = (root_ / "plainfile" / "lib").string();
    dad::Organizer o = organizer(c);
    EXPECT_EQ(o.library, root_ / "plainfile" / "lib");
    EXPECT_TRUE(stderr_.starts_with("[dad-izadezuze] cannot create library " +
                                    (root_ / "plainfile" / "lib").string() + ": "))
        << stderr_;
    // The first ": " ends the path in the message, so this searches only the reason after it. The
    // text of a filesystem_error would repeat the path there.
    EXPECT_EQ(stderr_.find((root_ / "plainfile").string(), stderr_.find(": ")), std::string::npos)
        << "the path is named once: " << stderr_;
    EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1);
}

TEST(Glob, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    // A pattern has to cover the whole text: "*.tmp" rejects "setup.tmpx", and an empty pattern
    // takes only an empty text. In "a*b*c" over "axxbyyc" the stars take "xx" and "yy"; without
    // the final c nothing is left for the last letter. A "?" takes one character and not one byte,
    // so it covers the three bytes E6 96 87, and the cut-off pair E6 96 counts as a single
    // character too.
    const Case cases[] = {
        {"*.tmp", "setup.tmp", true},
        {"*.tmp", "setup.tmpx", false},
        {"~$*", "~$report.docx", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"?", "\xE6\x96\x87", true},
        {"*\xE6\x96\x87*", "x\xE6\x96\x87y", true},
        {"**a", "ba", true},
        {"*.part", "film.mkv.part", true},
        // Plain ASCII patterns over other text; an invalid byte is one U+FFFD character.
        {"*.tmp", "\xE6\x96\x87.tmp", true},
        {"~$*", "~$\xFF", true},
        {"*\xEF\xBF\xBD", "a\xFF", true},
        {"?.tmp", "\xFF.tmp", true},
        {"x?", "x\xE6\x96", true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dad::glob_match(k.pattern, k.text), k.expected) << k.pattern << " / " << k.text;
}

// Builds an entry from the path text alone, without touching the disk; size, time and hidden flag
// keep their defaults. "/d/c.JPG" gives the name "c.JPG" and the extension "jpg". Folders, names
// without a dot and names whose only dot comes first get no extension.
LibraryEntry entry(const std::string& path, bool is_dir = false) {
    LibraryEntry e;
    e.path = path;
    e.name = fs::path(path).filename().string();
    e.is_dir = is_dir;
    auto dot = e.name.rfind('.');
    if (!is_dir && dot != std::string::npos && dot != 0)
        e.ext = e.name.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values, which the bytes of a
    // UTF-8 name can be where char is signed.
    for (char& ch : e.ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return e;
}

TEST(Listed, IgnorePatternsAndHiddenRules) {
    OrganizerConfig c = OrganizerConfig::defaults();
    c.normalize();
    for (const char* n : {"desktop.ini", "Thumbs.db", "~$report.docx", "setup.tmp",
                          "big.iso.crdownload", "film.mkv.part"})
        EXPECT_FALSE(dad::entry_is_listed(c, entry(std::string("/d/") + n))) << n;
    EXPECT_TRUE(dad::entry_is_listed(c, entry("/d/report.docx")));

    OrganizerConfig dot;
    // This config is not normalised, so entry_is_listed has to cope with the blanks itself. It
    // must also read ".TMP" as an extension, since as a whole-name pattern it would not match
    // "a.TMP".
    dot.ignore = {" .TMP "};
    EXPECT_FALSE(dad::entry_is_listed(dot, entry("/d/a.TMP")));
    EXPECT_TRUE(dad::entry_is_listed(dot, entry("/d/a.tmp", true))) << "never a folder";
    // A config without ignore patterns lists desktop.ini, so leaving it out above comes from the
    // default patterns and not from a fixed rule.
    EXPECT_TRUE(dad::entry_is_listed(OrganizerConfig{}, entry("/d/desktop.ini")));

    LibraryEntry hidden = entry("/d/secret.txt");
    hidden.hidden = true;
    OrganizerConfig h;
    EXPECT_FALSE(dad::entry_is_listed(h, hidden));
    // A hidden item whose path is on record in `hidden` stays listed; only hidden items without a
    // record are left out. The record is cleared again below so that show_hidden alone decides the
    // last check.
    h.hidden = {"/d/secret.txt"};
    EXPECT_TRUE(dad::entry_is_listed(h, hidden));
    h.hidden.clear();
    h.show_hidden = true;
    EXPECT_TRUE(dad::entry_is_listed(h, hidden));
}

TEST(Classify, OverridesFoldersAndExtensions) {
    OrganizerConfig c;
    // Inserting at index 1 relies on a default config having at least one category. The extension
    // is given in upper case to show that matching ignores case.
    c.categories.insert(c.categories.begin() + 1, dad::Category::make("mine", "M", {"JPG"}));
    // The first override names an existing category and beats the extension. The second names a
    // key that no category has, so b.jpg falls through to its extension and lands in "mine".
    c.overrides = {{"/d/a.jpg", "doc"}, {"/d/b.jpg", "gone"}};
    EXPECT_EQ(dad::classify_entry(c, entry("/d/a.jpg")), "doc");
    EXPECT_EQ(dad::classify_entry(c, entry("/d/b.jpg")), "mine") << "the override names nothing";
    EXPECT_EQ(dad::classify_entry(c, entry("/d/c.JPG")), "mine");
    EXPECT_EQ(dad::classify_entry(c, entry("/d/x.zip", true)), "folder");
    EXPECT_EQ(dad::classify_entry(c, entry("/d/x.unknown")), "other");
    EXPECT_EQ(dad::classify_entry(c, entry("/d/noext")), "other");
    // Switching this off drops only the extension step: c.jpg falls to "other", while overrides
    // and the folder rule still apply.
    c.auto_classify = false;
    EXPECT_EQ(dad::classify_entry(c, entry("/d/c.jpg")), "other");
    EXPECT_EQ(dad::classify_entry(c, entry("/d/a.jpg")), "doc");
    EXPECT_EQ(dad::classify_entry(c, entry("/d/f", true)), "folder");
    // "other" never claims, even with extensions before normalising.
    OrganizerConfig o;
    o.categories = {dad::Category::make("other", "O", {"jpg"})};
    // The entry is a folder, but this config has no "folder" category, so it ends in "other" as
    // well.
    EXPECT_EQ(dad::classify_entry(o, entry("/d/c.jpg", true)), "other");
}

TEST_F(ListingTest, EntriesFromTheFileSystem) {
    fs::create_directories(desktop_ / ".git");
    write_file(desktop_ / ".env", "");
    fs::create_directories(desktop_ / "Zeta");
    write_file(desktop_ / "b.TXT", "12345");
    write_file(desktop_ / "a.txt", "1");
    write_file(desktop_ / "old.doc", "");
    // A time 100 seconds before the epoch. `modified` is unsigned, so it has to be clamped to 0; a
    // plain conversion would wrap to a huge value and make the file look newest.
    struct timeval tv[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimes((desktop_ / "old.doc").c_str(), tv), 0);
    fs::create_directories(root_ / "target");
    fs::create_symlink(root_ / "target", desktop_ / "link.dir");
    write_file(desktop_ / "covert.png", "");
    ASSERT_TRUE(doz::os::set_hidden(desktop_ / "covert.png", true));

    auto list = dad::read_dir_entries(desktop_);
    // Folders come first, then the rest by name. The dot names are gone, but covert.png is still
    // there: this level only reports the hidden flag, and list_desktop below is what leaves the
    // item out.
    EXPECT_EQ(names(list), (std::vector<std::string>{"Zeta", "a.txt", "b.TXT", "covert.png",
                                                     "link.dir", "old.doc"}));
    EXPECT_TRUE(list[0].is_dir);
    EXPECT_EQ(list[0].ext, "");
    EXPECT_EQ(list[0].size, 0u);
    EXPECT_EQ(list[2].ext, "txt");
    EXPECT_EQ(list[2].size, 5u);
    EXPECT_GT(list[2].modified, 1'600'000'000u);
    EXPECT_TRUE(list[3].hidden);
    EXPECT_FALSE(list[4].is_dir) << "a link to a folder is not a folder";
    EXPECT_EQ(list[4].ext, "dir");
    EXPECT_EQ(list[5].modified, 0u);
    // Reading one path gives the same record as reading its folder, and a dot name gives none
    // either way.
    EXPECT_EQ(dad::LibraryEntry::from_path(desktop_ / "covert.png"), list[3]);
    EXPECT_FALSE(dad::LibraryEntry::from_path(desktop_ / ".env"));
    EXPECT_TRUE(dad::read_dir_entries(root_ / "missing").empty());

    dad::Organizer o = organizer();
    // Override keys must be made with path_key to be found. The override puts a .txt file under
    // "image", so the category below can only come from it, and `manual` marks that.
    o.config.overrides = {{dad::path_key(desktop_ / "a.txt"), "image"}};
    auto desk = dad::list_desktop(o);
    EXPECT_EQ(names(desk),
              (std::vector<std::string>{"Zeta", "a.txt", "b.TXT", "link.dir", "old.doc"}));
    EXPECT_EQ(desk[0].category, "folder");
    EXPECT_EQ(desk[1].category, "image");
    EXPECT_TRUE(desk[1].manual);
    EXPECT_EQ(desk[2].category, "doc");
    EXPECT_FALSE(desk[2].manual);
    EXPECT_EQ(desk[3].category, "other");
}

TEST_F(ListingTest, BigFolderGivesEveryItemItsOwnMetadata) {
    // Enough items that their metadata is read on several threads.
    const fs::path big = root_ / "big";
    fs::create_directories(big / "sub");
    const int n = 3000;
    // Numbering from 10000 keeps every name at five digits, so order by name equals order by
    // number. Sizes run from 0 to 12 and differ between neighbours, so metadata given to the wrong
    // item shows up.
    for (int i = 0; i < n; ++i)
        write_file(big / ("f" + std::to_string(10000 + i) + ".txt"), std::string(i % 13, 'x'));
    ASSERT_TRUE(doz::os::set_hidden(big / "f10007.txt", true));

    auto list = dad::read_dir_entries(big);
    ASSERT_EQ(list.size(), size_t(n) + 1);
    EXPECT_EQ(list[0].name, "sub");
    EXPECT_TRUE(list[0].is_dir);
    int wrong = 0;
    // The folder `sub` sorts first, so file i stands at index i + 1. Only i = 7, f10007.txt, was
    // hidden. Mismatches are counted, so a broken run reports one number and not thousands of
    // failures.
    for (int i = 0; i < n; ++i) {
        const LibraryEntry& e = list[size_t(i) + 1];
        const std::string name = "f" + std::to_string(10000 + i) + ".txt";
        if (e.name != name || e.path != big / name || e.size != uint64_t(i % 13) || e.is_dir ||
            e.hidden != (i == 7))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ListingTest, FolderListingIsBounded) {
    dad::Organizer o = organizer();
    o.config.sort_by = dad::SortBy::name;
    o.config.sort_desc = true;
    const fs::path big = root_ / "big";
    fs::create_directories(big);
    for (int i = 0; i < 5000; ++i)
        write_file(big / ("f" + std::to_string(10000 + i) + ".txt"), "");
    dad::FolderListing l = dad::list_folder(o, big);
    // Counting stops one past 4000, so 4001 means "more than 4000" and not the real 5000. The
    // entries returned are cut to 500 separately. Only their order is checked, not which names
    // were kept.
    EXPECT_EQ(l.found, 4001u);
    ASSERT_EQ(l.entries.size(), 500u);
    EXPECT_TRUE(std::is_sorted(
        l.entries.begin(), l.entries.end(),
        [](const LibraryEntry& a, const LibraryEntry& b) { return a.name > b.name; }));
    // list_folder leaves the category empty, unlike list_desktop.
    EXPECT_TRUE(l.entries[0].category.empty());

    const fs::path mid = root_ / "mid";
    fs::create_directories(mid);
    for (int i = 0; i < 600; ++i)
        write_file(mid / ("g" + std::to_string(i)), "");
    write_file(mid / "desktop.ini", "");
    write_file(mid / ".dot", "");
    dad::FolderListing m = dad::list_folder(o, mid);
    // Of the 602 files, desktop.ini and .dot are dropped before counting, so `found` is the number
    // of listable items, and it is exact below the limit.
    EXPECT_EQ(m.found, 600u);
    EXPECT_EQ(m.entries.size(), 500u);

    dad::FolderListing none = dad::list_folder(o, root_ / "missing");
    EXPECT_EQ(none.found, 0u);
    EXPECT_TRUE(none.entries.empty());
}

TEST_F(ListingTest, LibraryListingUnhidesDesktopItemsAndPersists) {
    // Puts a config on disk first, so the load at the end reads what list_library saved.
    ASSERT_TRUE(OrganizerConfig::defaults().save());
    dad::Organizer o = organizer(OrganizerConfig::load());
    write_file(desktop_ / "shy.txt", "");
    ASSERT_TRUE(doz::os::set_hidden(desktop_ / "shy.txt", true));
    // A record outside the desktop is cleared where that item lies.
    write_file(root_ / "elsewhere.txt", "");
    ASSERT_TRUE(doz::os::set_hidden(root_ / "elsewhere.txt", true));
    // One record on the desktop, one elsewhere and one whose file does not exist. All three must
    // go, so a vanished file cannot keep its record alive.
    o.config.hidden = {dad::path_key(desktop_ / "shy.txt"), dad::path_key(root_ / "elsewhere.txt"),
                       dad::path_key(desktop_ / "gone.txt")};

    fs::create_directories(o.library / "Sub");
    write_file(o.library / "a.jpg", "123");
    write_file(o.library / "b.png", "45");
    write_file(o.library / "c.zip", "6");
    write_file(o.library / "thumbs.db", "");

    // The counter keeps running across calls, so only its growth is compared. Two items are
    // unhidden below, yet it may grow by just one.
    const uint64_t notified = doz::os::dir_change_notifications();
    dad::LibraryListing l = dad::list_library(o);
    EXPECT_FALSE(doz::os::is_hidden(desktop_ / "shy.txt"));
    EXPECT_FALSE(doz::os::is_hidden(root_ / "elsewhere.txt"));
    EXPECT_EQ(doz::os::dir_change_notifications(), notified + 1);
    EXPECT_TRUE(o.config.hidden.empty());
    EXPECT_TRUE(OrganizerConfig::load().hidden.empty()) << "the emptied record is on disk";

    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"Sub", "a.jpg", "b.png", "c.zip"}));
    ASSERT_EQ(l.categories.size(), 7u);
    auto total = [&](const char* key) {
        for (const auto& t : l.categories)
            if (t.key == key)
                return std::pair{t.count, t.bytes};
        // A value no category here reaches, so a missing key fails the check and is not mistaken
        // for an empty category.
        return std::pair<uint64_t, uint64_t>{99, 99};
    };
    EXPECT_EQ(total("folder"), (std::pair<uint64_t, uint64_t>{1, 0}));
    // a.jpg and b.png, 3 + 2 bytes. Folders count as items but add no bytes, and a category
    // without items is still reported with zeros.
    EXPECT_EQ(total("image"), (std::pair<uint64_t, uint64_t>{2, 5}));
    EXPECT_EQ(total("archive"), (std::pair<uint64_t, uint64_t>{1, 1}));
    EXPECT_EQ(total("doc"), (std::pair<uint64_t, uint64_t>{0, 0}));
    EXPECT_EQ(l.categories[1].label, "文档");
}

TEST_F(ListingTest, CollectMovesRefusesAndClearsRecords) {
    dad::Organizer o = organizer();
    write_file(desktop_ / "report.docx", "r");
    write_file(o.library / "kept.txt", "k");
    fs::create_directories(root_ / "dropped");
    write_file(root_ / "dropped" / "d.txt", "d");
    const std::string new_key = dad::path_key(o.library / "report.docx");
    const std::string kept_key = dad::path_key(o.library / "kept.txt");
    const std::string old_key = dad::path_key(desktop_ / "report.docx");
    // Records under the two library paths are stale once those items are collected and must go.
    // The one under the old desktop path has to survive.
    o.config.overrides = {{new_key, "doc"}, {kept_key, "doc"}, {old_key, "doc"}};
    o.config.hidden = {new_key, kept_key};
    o.config.excluded = {kept_key};

    const uint64_t notified = doz::os::dir_change_notifications();
    testing::internal::CaptureStderr();
    // Five cases in order: a move, the same item again when its source is already gone, an item
    // already in the library under another spelling, the desktop itself, and a file from
    // elsewhere. The first, third and fifth count, giving 3; the second fails and the fourth is
    // refused, giving the two lines checked below.
    uint64_t n = dad::collect_into_library(
        o, {desktop_ / "report.docx", desktop_ / "report.docx", o.library / "." / "kept.txt",
            desktop_, root_ / "dropped" / "d.txt"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(read_file(o.library / "report.docx"), "r");
    EXPECT_EQ(read_file(o.library / "d.txt"), "d");
    EXPECT_EQ(doz::os::dir_change_notifications(), notified + 1) << "only the desktop item";
    EXPECT_EQ(o.config.overrides, (std::map<std::string, std::string>{{old_key, "doc"}}));
    EXPECT_TRUE(o.config.hidden.empty());
    EXPECT_TRUE(o.config.excluded.empty());
    EXPECT_NE(err.find("[dad-izadezuze] 收纳 " + (desktop_ / "report.docx").string() + " 失败: "),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("[dad-izadezuze] 拒绝收纳 " + desktop_.string() + ": 不能移动桌面目录本身\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_EQ(dad::collect_into_library(o, {}), 0u);
    // A caller may take the last folder flushes over, to make them beside its own.
    write_file(desktop_ / "late.txt", "l");
    doz::os::DirSyncBatch folders;
    EXPECT_EQ(dad::collect_into_library(o, {desktop_ / "late.txt"}, &folders), 1u);
    // One move touches two folders, the one the item left and the one it entered, and both flushes
    // are left to the caller.
    EXPECT_EQ(folders.pending(), 2u);
}

TEST(ManualCategory, AssignAndLookUp) {
    OrganizerConfig c;
    c.excluded = {"/d/a.txt", "/d/b.txt"};
    dad::assign_category_override(c, "/d/./a.txt", "image");
    // An unknown category stores no override, yet the item still leaves `excluded`. The call
    // before also shows that "/d/./a.txt" is reduced to its key before it is stored.
    dad::assign_category_override(c, "/d/b.txt", "nope");
    EXPECT_EQ(c.overrides, (std::map<std::string, std::string>{{"/d/a.txt", "image"}}));
    EXPECT_TRUE(c.excluded.empty());
    // Set directly, past the category check. has_override asks only whether the path has a record,
    // not whether its category exists, and it reduces "/d//c.txt" to the same key.
    c.overrides["/d/c.txt"] = "gone";
    EXPECT_TRUE(dad::has_override(c.overrides, "/d//c.txt"));
    EXPECT_FALSE(dad::has_override(c.overrides, "/d/b.txt"));
}

}  // namespace
