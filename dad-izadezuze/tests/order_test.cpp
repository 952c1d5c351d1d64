// Ordering of entries, search words and size texts.
#include "dad/order.hpp"

#include <gtest/gtest.h>

namespace {
using dad::LibraryEntry;
using dad::SortBy;

// The extension is derived from the name, so "B.TXT" yields "txt" while the name keeps its case.
LibraryEntry file(std::string name, uint64_t size = 0, uint64_t modified = 0) {
    LibraryEntry e;
    e.path = "/lib/" + name;
    auto dot = name.rfind('.');
    // A dot in first position does not start an extension, so ".profile" keeps an empty one.
    if (dot != std::string::npos && dot != 0)
        e.ext = name.substr(dot + 1);
    // The cast matters because std::tolower is undefined for negative values, which a signed char
    // holds for UTF-8 bytes.
    for (char& c : e.ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The move comes last because path and extension are both read from name first.
    e.name = std::move(name);
    e.size = size;
    e.modified = modified;
    return e;
}

// Clearing the extension keeps a folder such as "v1.2" from carrying "2" as its type.
LibraryEntry folder(std::string name) {
    LibraryEntry e = file(std::move(name));
    e.ext.clear();
    e.is_dir = true;
    return e;
}

std::vector<std::string> names(const std::vector<LibraryEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v)
        out.push_back(e.name);
    return out;
}

TEST(EntryOrder, SortTable) {
    struct Case {
        std::vector<LibraryEntry> input;
        SortBy by;
        bool desc;
        std::vector<std::string> expected;
    };
    // Folders lead even when descending. Equal sizes fall back to the name, and descending flips
    // that tie too: b and a, both of size 5, come out as a, b ascending and b, a descending.
    const Case cases[] = {
        {{file("alpha"), folder("zeta")}, SortBy::name, false, {"zeta", "alpha"}},
        {{file("alpha"), folder("zeta")}, SortBy::size, true, {"zeta", "alpha"}},
        {{file("B.txt"), file("a.txt")}, SortBy::name, false, {"a.txt", "B.txt"}},
        {{file("a.txt"), file("B.txt")}, SortBy::name, true, {"B.txt", "a.txt"}},
        // Full Unicode folding: capital Greek and Cyrillic sort with their small letters.
        {{file("\xCE\xA9mega"),
          file("\xCF\x89"
               "a"),
          file("\xD0\x91"), file("\xD0\xB0")},
         SortBy::name,
         false,
         {"\xCF\x89"
          "a",
          "\xCE\xA9mega", "\xD0\xB0", "\xD0\x91"}},
        {{file("b", 5), file("a", 5), file("c", 1)}, SortBy::size, false, {"c", "a", "b"}},
        {{file("b", 5), file("a", 5), file("c", 1)}, SortBy::size, true, {"b", "a", "c"}},
        {{file("new", 0, 200), file("old", 0, 100)}, SortBy::modified, false, {"old", "new"}},
        {{file("x.pdf"), file("b.docx"), file("a.doc"), file("none"), file("c.doc")},
         SortBy::type,
         false,
         {"none", "a.doc", "c.doc", "b.docx", "x.pdf"}},
        {{file("x.pdf"), folder("d"), file("a.doc")}, SortBy::type, true, {"d", "x.pdf", "a.doc"}},
    };
    for (const Case& k : cases) {
        // Sorting works in place and the table is const, so each case sorts a copy.
        auto v = k.input;
        dad::sort_entries(v, k.by, k.desc);
        EXPECT_EQ(names(v), k.expected) << int(k.by) << " desc=" << k.desc;
    }
}

TEST(EntryOrder, ListingOrderIsStableForEqualFoldedNames) {
    // The three spellings of "readme" fold to the same key, so they must keep their input order
    // after the folders.
    std::vector<LibraryEntry> v = {file("README"), folder("b"), file("readme"), folder("A"),
                                   file("ReadMe")};
    dad::sort_listing(v);
    EXPECT_EQ(names(v), (std::vector<std::string>{"A", "b", "README", "readme", "ReadMe"}));
    EXPECT_TRUE(dad::compare_listing(folder("z"), file("a")));
    EXPECT_FALSE(dad::compare_listing(file("a"), file("A")));
    // Equal entries must compare false in descending order too; merely negating the ascending
    // result would give true and break the strict ordering that std::sort requires.
    EXPECT_FALSE(dad::compare_entries(file("a", 1), file("a", 1), SortBy::size, true));
}

TEST(SearchWords, SplitAndMatch) {
    // The separator is U+3000, the ideographic space. The literal is split because the hex escape
    // would otherwise swallow the digits of "2024".
    EXPECT_EQ(dad::query_words("  Report\xE3\x80\x80"
                               "2024 "),
              (std::vector<std::string>{"report", "2024"}));
    // U+00A0 also separates words. X and Y are lowered, but the capital É stays as typed.
    EXPECT_EQ(dad::query_words("\xC2\xA0\xC3\x89t\xC3\xA9 X\tY"),
              (std::vector<std::string>{"\xC3\x89t\xC3\xA9", "x", "y"}));
    EXPECT_TRUE(dad::query_words(" \t\xE3\x80\x80").empty());

    LibraryEntry e = file("Report.DOCX");
    e.path = "/home/u/Library/Report.DOCX";
    EXPECT_TRUE(dad::name_matches(e, {}));
    EXPECT_TRUE(dad::name_matches(e, {"report", "docx"}));
    EXPECT_TRUE(dad::name_matches(e, {"t.d"}));
    // This word occurs only in the folder part of the path, so the path is searched as well as the
    // name.
    EXPECT_TRUE(dad::name_matches(e, {"library"}));
    EXPECT_FALSE(dad::name_matches(e, {"report", "pdf"}));
}

TEST(HumanSize, UnitsAndRounding) {
    // The unit is picked before rounding, so 1048575 shows as 1024 KB, not 1.0 MB. Exact halves go
    // to the even digit: 1.5 KB and 2.5 KB both give 2 KB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {2560, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1048576 + 52428, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120ULL + 5368709, "5.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (auto [n, text] : cases)
        EXPECT_EQ(dad::human_size(n), text) << n;
}

TEST(Hotkey, TheDefaultIsAltD) {
    EXPECT_EQ(dad::default_hotkey(), "Alt+d");
}

}  // namespace
