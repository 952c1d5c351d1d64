// The index itself: entries, duplicates, removal, extension hashes, and the scope
// helpers (roots, filters, signature).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "settings/search_config.hpp"

namespace doz::search {
namespace {

// Collects the text of entries not marked deleted, in slot order. Slots keep insertion order, so a
// path that was removed and inserted again shows up at its later place.
std::vector<std::string> live_paths(const SearchIndex& ix) {
    std::vector<std::string> out;
    auto entries = ix.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].deleted)
            out.emplace_back(ix.entry_path(i));
    return out;
}

TEST(SearchIndex, InsertKeepsOneLiveEntryPerExactPath) {
    SearchIndex ix;
    // An empty path takes no slot at all, not even a deleted one.
    ix.insert("");
    EXPECT_EQ(ix.entries().size(), 0u);
    ix.insert("/a/A.txt");
    ix.insert("/a/A.txt");
    ix.insert("/a/a.txt");  // letter case makes another file here
    // The live count and the slot count must agree here: the second "/a/A.txt" neither appends a
    // slot nor raises the counter.
    EXPECT_EQ(ix.live(), 2u);
    ASSERT_EQ(ix.entries().size(), 2u);
    EXPECT_EQ(ix.entry_name(0), "A.txt");
    const IndexEntry& e = ix.entries()[0];
    // The name is not stored apart but is the tail of the path text. For "/a/A.txt" the path has 8
    // bytes and the name 5, so the name starts 3 bytes after path_off.
    EXPECT_EQ(e.name_off, e.path_off + e.path_len - e.name_len);
}

TEST(SearchIndex, RemoveMarksOnlyTheExactPathAndReinsertAppends) {
    SearchIndex ix;
    ix.insert("/d/Report.txt");
    EXPECT_FALSE(ix.remove("/d/report.txt"));
    EXPECT_TRUE(ix.remove("/d/Report.txt"));
    // The slot is still there after the first removal, but a deleted entry no longer counts as
    // found, so a second removal reports false.
    EXPECT_FALSE(ix.remove("/d/Report.txt"));
    EXPECT_EQ(ix.live(), 0u);
    ix.insert("/d/Report.txt");
    // Inserting again does not revive slot 0. It appends slot 1 with its own copy of the text, so
    // size() counts both slots while live() counts one.
    ASSERT_EQ(ix.entries().size(), 2u);
    EXPECT_TRUE(ix.entries()[0].deleted);
    EXPECT_FALSE(ix.entries()[1].deleted);
    EXPECT_NE(ix.entries()[0].path_off, ix.entries()[1].path_off);
    EXPECT_EQ(ix.live(), 1u);
}

TEST(SearchIndex, RemovePrefixTakesWholeComponentsWithExactCase) {
    SearchIndex ix;
    for (const char* p :
         {"/srv/Dir/x.txt", "/srv/Dir/sub/y.txt", "/srv/dir/z.txt", "/srv/Dir2/w.txt", "/srv/Dir"})
        ix.insert(p);
    ix.remove_prefix("/srv/Dir");
    // The two files below "/srv/Dir" go. "/srv/dir/z.txt" differs in case, "/srv/Dir2/w.txt"
    // merely shares leading letters, and "/srv/Dir" itself stays because removal takes what lies
    // below the prefix, not an entry equal to it.
    EXPECT_EQ(live_paths(ix),
              (std::vector<std::string>{"/srv/dir/z.txt", "/srv/Dir2/w.txt", "/srv/Dir"}));
    // A trailing slash on the prefix changes nothing about what is matched.
    ix.remove_prefix("/srv/dir/");
    EXPECT_EQ(live_paths(ix), (std::vector<std::string>{"/srv/Dir2/w.txt", "/srv/Dir"}));
    // The live counter has to follow bulk removal too: 5 inserted, less 2, less 1.
    EXPECT_EQ(ix.live(), 2u);
}

TEST(SearchIndex, ManyInsertsGrowTheTableAndFindEveryPath) {
    SearchIndex ix;
    for (int i = 0; i < 200000; ++i)
        ix.insert("/t/f" + std::to_string(i));
    // Repeats every seventh path after the growth. If growing lost track of a path, its second
    // insert would append a new entry and push live() above 200000.
    for (int i = 0; i < 200000; i += 7)
        ix.insert("/t/f" + std::to_string(i));
    EXPECT_EQ(ix.live(), 200000u);
    // The last and the first path inserted: one placed late in the growth, the other carried
    // through all of it.
    EXPECT_TRUE(ix.remove("/t/f199999"));
    EXPECT_TRUE(ix.remove("/t/f0"));
    EXPECT_EQ(ix.live(), 199998u);
}

TEST(SearchIndex, InsertBeyondTheArenaLimitChangesNothing) {
    SearchIndex ix(10);
    ix.insert("/abcd");   // ends at 5
    ix.insert("/efghi");  // ends at exactly 10
    ix.insert("/j");      // would end at 12
    EXPECT_EQ(ix.entries().size(), 2u);
    // A refused insert leaves neither a slot nor a count behind, so both numbers stay equal.
    EXPECT_EQ(ix.live(), 2u);
}

TEST(ExtHash, FollowsTheLastDotOfTheName) {
    // The hash of an empty extension is the low 32 bits of the FNV offset basis, which is not
    // zero. That keeps it apart from 0, the value for a name without a dot.
    EXPECT_EQ(ext_hash(""), 0x84222325u);
    EXPECT_EQ(ext_hash("TXT"), ext_hash("txt"));
    // The low half of FNV-1a-64 over "txt".
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : std::string("txt"))
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    EXPECT_EQ(ext_hash("txt"), static_cast<uint32_t>(h));

    // Expected hashes by file name. "README" has no dot and gives 0, "name." has a dot with
    // nothing after it and gives the empty-text hash, and a leading dot counts like any other, so
    // ".gitignore" has the extension "gitignore".
    struct Case {
        const char* name;
        uint32_t expected;
    } cases[] = {
        {"a.TXT", ext_hash("txt")},
        {"README", 0u},
        {"name.", 0x84222325u},
        {"a.tar.gz", ext_hash("gz")},
        {".gitignore", ext_hash("gitignore")},
    };
    for (const Case& c : cases) {
        // A fresh index for each name, so that entry 0 is the one just inserted.
        SearchIndex ix;
        ix.insert(std::string("/x/") + c.name);
        EXPECT_EQ(ix.entries()[0].ext_hash, c.expected) << c.name;
    }
}

TEST(LockedIndex, AWriterLeftByAnExceptionPoisonsTheLock) {
    SharedIndex shared = make_shared_index();
    try {
        // The write guard lives inside the try block, so the throw destroys it during unwinding.
        // That is the moment at which the lock has to notice the exception.
        auto w = shared->write();
        w->insert("/a");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // Taking the read side still works after that; the poisoning is reported through the guard and
    // left to the caller to act on.
    EXPECT_TRUE(shared->read().poisoned());
}

TEST(Scope, PathContainsComparesWholeComponents) {
    EXPECT_TRUE(path_contains("/srv/share", "/srv/share/x"));
    // A trailing slash on the root is ignored, and a root contains itself.
    EXPECT_TRUE(path_contains("/srv/share/", "/srv/share"));
    EXPECT_FALSE(path_contains("/srv/share", "/srv/share2"));
    EXPECT_FALSE(path_contains("/srv/Share", "/srv/share/x"));
    EXPECT_TRUE(path_contains("/", "/anything"));
}

TEST(Scope, ComputerRootsDropOnlyCustomRootsTheWalkReaches) {
    std::vector<DriveInfo> drives{{"/", "本地磁盘 (/)", false},
                                  {"/home", "本地磁盘 (/home)", false}};
    // "/mnt/nfs" is a mount but not a listed drive, so the walk that starts at "/" does not reach
    // below it.
    std::vector<std::string> mounts{"/", "/home", "/mnt/nfs"};
    std::vector<std::string> custom{"/home/u/work",   "/srv/share",    "/srv/share2",
                                    "/srv/share/sub", "/mnt/nfs/docs", "/mnt/nfs/docs/a"};
    // "/home/u/work" is reached from "/home", and the three "/srv" roots from "/". "/mnt/nfs/docs"
    // lies on the mount without a drive, so it stays as a root, and it covers "/mnt/nfs/docs/a".
    EXPECT_EQ(scope_roots(ComputerScope{}, custom, drives, mounts),
              (std::vector<std::string>{"/", "/home", "/mnt/nfs/docs"}));
    // Without drives a custom root still covers its own subfolders, by whole components.
    EXPECT_EQ(
        scope_roots(ComputerScope{}, {"/srv/share", "/srv/share2", "/srv/share/x"}, {}, {"/"}),
        (std::vector<std::string>{"/srv/share", "/srv/share2"}));
    // A folder scope is its own single root; custom roots and drives play no part.
    EXPECT_EQ(scope_roots(FolderScope{"/w"}, custom, drives, mounts),
              std::vector<std::string>{"/w"});
}

TEST(Scope, ExclusionIsAnAsciiFoldedSubstringOfTheWholePath) {
    // The empty pattern must match nothing. A bare substring test would find it in every path and
    // exclude the whole index.
    std::vector<std::string> pats{"appdata/local/temp", "node_modules", ""};
    EXPECT_TRUE(is_excluded("/home/u/AppData/Local/Temp/x.txt", pats));
    EXPECT_TRUE(is_excluded("/src/my_NODE_modules_old", pats));
    EXPECT_FALSE(is_excluded("/src/node_module", pats));
    EXPECT_FALSE(is_excluded("/any", {}));
    EXPECT_FALSE(is_excluded("/a", {""}));
}

// The walk tests only the part of a path past its folder's text, which was tested
// already: a pattern reaching back across the folder's end must still be found.
TEST(Scope, ExclusionPastATestedFolderFindsWhatTheWholePathTestFinds) {
    const ExcludeMatcher exclude({"FOO/", "/bar", "node_modules", "ab", "a/b/c"});
    // One path and the length of its leading part. With "/x/foo/y" and 6, the tested part is
    // "/x/foo", which does not hold "FOO/"; the match starts at byte 3 and is completed by the
    // slash at byte 6, past the split.
    struct Case {
        std::string_view path;
        size_t tested;  // the folder's text, found to match nothing
        bool excluded;
    } cases[] = {
        {"/x/foo", 2, false},     {"/x/foo/y", 6, true},    {"/x/Foo/y", 6, true},
        {"/q/bar", 2, true},      {"/q/barn", 2, true},     {"/q/ba", 2, false},
        {"/q/x/AB.txt", 4, true}, {"/q/x/a.txt", 4, false}, {"/a/b/c", 4, true},
        {"/a/b/cd", 4, true},     {"/a/bc", 2, false},      {"/src/node_modules", 4, true},
        {"/", 0, false},          {"/ab", 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exclude.matches_past(c.path, c.tested), c.excluded) << c.path;
        EXPECT_EQ(exclude.matches(c.path), c.excluded) << c.path;
        // The carry is made from the folder's text alone, so what matters at its end need not be
        // worked out again for each entry below it. All three ways of asking must give the same
        // answer.
        const auto carry = exclude.carry(c.path.substr(0, c.tested));
        EXPECT_EQ(exclude.matches_after(c.path, c.tested, carry), c.excluded) << c.path;
    }
    // A one-byte pattern, one whose first byte recurs in it (the folder's end may hold
    // more than one start of it), and one that is not ASCII (its bytes compared exactly).
    const ExcludeMatcher more({"~", "aa/b", "\xc3\xa9t\xc3\xa9"});
    // In "/xaaa/b" the folder ends in "aaa", so "aa/b" may have begun at byte 2 or at byte 3, and
    // only the second start completes. A matcher that remembered just the first start would miss
    // it.
    const Case more_cases[] = {
        {"/x/a~", 2, true},
        {"/x/~a", 2, true},
        {"/aa/ab", 3, false},
        {"/xa/b", 3, false},
        {"/xaaa/b", 5, true},
        {"/xAA/B", 4, true},
        {"/x/aaa/b", 6, true},
        {"/\xc3\xa9t/\xc3\xa9", 3, false},
        {"/d/\xc3\xa9t\xc3\xa9", 2, true},
        {"/d/\xc3\x89t\xc3\x89", 2, false},
    };
    for (const Case& c : more_cases) {
        EXPECT_EQ(more.matches_past(c.path, c.tested), c.excluded) << c.path;
        EXPECT_EQ(more.matches(c.path), c.excluded) << c.path;
        const auto carry = more.carry(c.path.substr(0, c.tested));
        EXPECT_EQ(more.matches_after(c.path, c.tested, carry), c.excluded) << c.path;
    }
}

// With long patterns only some places are looked at: a pattern must be found at every
// offset, in either case, across a folder's end, and a near miss must not be. The
// reference is a plain folded substring test of each pattern.
TEST(Scope, ExclusionOfLongPatternsIsFoundAtEveryOffset) {
    // Lengths run from 4 to 18 bytes. "abcab" begins and ends with "ab", so occurrences can
    // overlap, and "x/yz" can straddle a folder's end.
    const std::vector<std::string> patterns{"node_modules", "WinSxS", "AppData\\Local\\Temp",
                                            "abcab", "x/yz"};
    const ExcludeMatcher exclude(patterns);
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    auto reference = [&](std::string_view path) {
        for (const std::string& p : patterns)
            if (lower(std::string(path)).find(lower(p)) != std::string::npos)
                return true;
        return false;
    };
    std::vector<std::string> paths;
    for (const std::string& p : patterns) {
        // The near miss keeps all but the last byte of the pattern; '#' occurs in none of the
        // patterns.
        std::string miss = p;
        miss.back() = '#';
        std::string upper = p;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        // Nine lengths of padding shift the same body through nine successive offsets.
        for (size_t pad = 0; pad < 9; ++pad) {
            const std::string lead(pad, 'q');
            for (const std::string& body : {p, upper, miss}) {
                paths.push_back("/" + lead + body);
                paths.push_back("/d/" + lead + body + "/tail.txt");
                paths.push_back("/ab" + lead + body + "ab");
            }
        }
    }
    // Here "abcab" occurs twice, at bytes 1 and 4, sharing "ab". The next path breaks off at the
    // fifth letter and holds no pattern.
    paths.push_back("/abcabcab");
    paths.push_back("/abcacab");
    size_t found = 0;
    for (const std::string& path : paths) {
        const bool want = reference(path);
        found += want;
        EXPECT_EQ(exclude.matches(path), want) << path;
        // Every split whose leading part holds no pattern, as the walk would test it.
        for (size_t tested = 0; tested <= path.size(); ++tested) {
            // Once a leading part holds a pattern, each longer one does too, so no later split
            // could meet the condition that the tested part is free of matches.
            if (reference(std::string_view(path).substr(0, tested)))
                break;
            EXPECT_EQ(exclude.matches_past(path, tested), want) << path << " " << tested;
            const auto carry = exclude.carry(std::string_view(path).substr(0, tested));
            EXPECT_EQ(exclude.matches_after(path, tested, carry), want) << path << " " << tested;
        }
    }
    // Keeps the comparison from becoming empty: two of the three bodies hold a pattern, so at
    // least 271 of the 407 paths must match, and some must not.
    EXPECT_GT(found, paths.size() / 3);
    EXPECT_LT(found, paths.size());
}

TEST(Scope, HiddenByDotNameOrTheFoldersHiddenList) {
    auto dir = std::filesystem::temp_directory_path() / ("h3-hidden-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the list is flushed and closed at the end of this statement,
    // before is_hidden reads it.
    std::ofstream(dir / ".hidden") << "secret.txt\nother\n";
    EXPECT_TRUE(is_hidden((dir / ".env").string()));
    EXPECT_TRUE(is_hidden((dir / "secret.txt").string()));
    EXPECT_FALSE(is_hidden((dir / "plain.txt").string()));
    // A folder that does not exist has no list to read; that counts as not hidden rather than as
    // an error.
    EXPECT_FALSE(is_hidden("/no/such/folder/file"));
    std::filesystem::remove_all(dir);
}

TEST(Scope, SignatureIgnoresOrderAndFollowsEverySetting) {
    std::vector<DriveInfo> drives{{"/", "", false}};
    SearchConfig a;
    a.scope.custom_roots = {"/b", "/a"};
    a.scope.exclude = {"y", "x"};
    SearchConfig b = a;
    b.scope.custom_roots = {"/a", "/b"};
    b.scope.exclude = {"x", "y"};
    b.scope.roots = {"desktop"};  // not part of the signature
    EXPECT_EQ(scope_signature(a, drives), scope_signature(b, drives));

    // The published FNV-1a over the documented byte string.
    uint64_t h = 0xcbf29ce484222325ull;
    // The drive comes first, then the custom roots and the exclusions, each sorted and each
    // followed by '|', then one digit for each of the two switches, both off here.
    for (char c : std::string("/|/a|/b|x|y|00"))
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    EXPECT_EQ(scope_signature(a, drives), h);

    // Each variant changes one thing against the same base, so a differing signature can come from
    // that change alone.
    SearchConfig hidden = a;
    hidden.scope.include_hidden = true;
    SearchConfig links = a;
    links.scope.follow_links = true;
    std::vector<DriveInfo> usb{{"/", "", false}, {"/media/usb", "", true}};
    EXPECT_NE(scope_signature(hidden, drives), scope_signature(a, drives));
    EXPECT_NE(scope_signature(links, drives), scope_signature(a, drives));
    EXPECT_NE(scope_signature(a, usb), scope_signature(a, drives));
}

}  // namespace
}  // namespace doz::search
