// The query language, matching, score, categories and the name scan's messages.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "doz/utf8.hpp"
#include "query/categories.hpp"
#include "query/needle.hpp"
#include "query/parse.hpp"
#include "query/search.hpp"

namespace doz::search {
namespace {

// Filters that are empty after the colon ("ext:", "path:") leave no filter, but "ext:..." sets one
// that is an empty string, so an absent filter and an empty one are different results. A repeated
// ext: keeps the last value, "pdf,doc" stays one string, and the prefix itself must be lowercase,
// or "EXT:pdf" becomes a plain term.
TEST(ParseQuery, TokensFiltersAndCaseRule) {
    struct Case {
        const char* query;
        std::vector<std::string> terms;
        // Counts the patterns that were kept. In "regex:^a.*z$ regex:( regex:" the first and the
        // empty last one make 2, while the pattern that does not compile falls back to the plain
        // term "(".
        size_t regexes;
        std::optional<std::string> ext;
        std::optional<std::string> path;
        // Follows from the raw query text, not from the parsed parts: "ext:.PDF" yields the
        // lowered filter "pdf" and still turns case sensitivity on.
        bool case_sensitive;
    } cases[] = {
        {"rep", {"rep"}, 0, {}, {}, false},
        {"ext: path: rep", {"rep"}, 0, {}, {}, false},
        {"ext:.PDF", {}, 0, "pdf", {}, true},
        {"ext:txt ext:md", {}, 0, "md", {}, false},
        {"ext:...", {}, 0, "", {}, false},
        {"ext:pdf,doc", {}, 0, "pdf,doc", {}, false},
        {"EXT:pdf", {"EXT:pdf"}, 0, {}, {}, true},
        {"path:/Home/U a", {"a"}, 0, {}, "/home/u", true},
        {"regex:^a.*z$ regex:( regex:", {"("}, 2, {}, {}, false},
        {"  port\u3000rep  ", {"port", "rep"}, 0, {}, {}, false},
        {"\xc3\x89t\xc3\xa9", {"\xc3\x89t\xc3\xa9"}, 0, {}, {}, true},  // É is uppercase
    };
    for (const Case& c : cases) {
        ParsedQuery q = parse_query(c.query, false);
        EXPECT_EQ(q.terms, c.terms) << c.query;
        EXPECT_EQ(q.regexes.size(), c.regexes) << c.query;
        EXPECT_EQ(q.ext_filter, c.ext) << c.query;
        EXPECT_EQ(q.path_filter, c.path) << c.query;
        EXPECT_EQ(q.case_sensitive, c.case_sensitive) << c.query;
    }
    // The caller's match-case flag is enough by itself; "rep" has no uppercase letter to trigger
    // the rule.
    EXPECT_TRUE(parse_query("rep", true).case_sensitive);
}

TEST(TermMatch, WildcardsSubstringsAndCase) {
    struct Case {
        const char* name;
        const char* term;
        bool case_sensitive;
        bool match;
    } cases[] = {
        {"notes.txt", "*.txt", false, true},
        {"NOTES.TXT", "*.txt", false, true},
        {"a.txt", "*.TXT", true, true},  // wildcards ignore case always
        {"notes.txt.bak", "*.txt", false, false},
        {"abc", "a?c", false, true},
        {"abbc", "a?c", false, false},
        {"a\xe4\xb8\xad"
         "c",
         "a?c", false, false},
        {"a\xe4\xb8\xad"
         "c",
         "a???c", false, true},
        {"abc", "a*", false, true},
        {"abc", "***", false, true},
        {"", "*", false, true},
        {"ab", "a*b*c", false, false},
        {"report.txt", "Report", true, false},
        {"Report.txt", "Report", true, true},
        {"Report.txt", "report", false, true},
        {"r", "rep", false, false},
        {"\xe4\xb8\xad\xe6\x96\x87.txt", "\xe6\x96\x87", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term_matches(c.name, c.term, c.case_sensitive), c.match)
            << c.name << " ~ " << c.term;
}

TEST(NameMatch, RegexesLookAtTheNameOnlyAndAllTermsMustMatch) {
    // With a query free of uppercase the regex ignores case, so "abcZ" satisfies the final z; the
    // anchors hold at the ends of the name, which is why "xabz" fails.
    ParsedQuery q = parse_query("regex:^a.*z$", false);
    EXPECT_TRUE(name_matches(q, "abcZ"));
    EXPECT_FALSE(name_matches(q, "xabz"));
    ParsedQuery both = parse_query("rep port", false);
    EXPECT_TRUE(name_matches(both, "port_report.txt"));
    // "repair.txt" contains "rep" but not "port", and one missing term is enough to refuse the
    // name.
    EXPECT_FALSE(name_matches(both, "repair.txt"));
    EXPECT_TRUE(name_matches(parse_query("regex:", false), "anything"));
}

// The prepared needle against the plain byte-by-byte searches (whether it occurs, and
// where first), at every needle position in texts around the short-copy and the
// sixteen- and thirty-two-position block sizes, with near misses that differ only in
// the fold bit (a '@' is no '`', a 0xC3 no 0xE3).
TEST(Needle, AgreesWithThePlainSearchAtEveryPositionAndLength) {
    // Lengths run from 1 to 17 bytes, the last one byte longer than a sixteen-byte block. '@', '['
    // and ']' sit next to the letters in ASCII, so a fold that flips the case bit without checking
    // for a letter would give false matches on them.
    const std::string needles[] = {"x",   "Ab",          "r@p",     "\xc3\xa9t",
                                   "_9z", "Report_4242", "a[b]c@d", "abcdefghijklmnopq"};
    for (const std::string& raw : needles) {
        for (bool fold : {false, true}) {
            Needle needle(raw, fold);
            // contains_folded is given a needle that is already lowered, here as in the other
            // tests; it folds the text side.
            std::string lowered = to_lower_ascii(raw);
            // 140 goes past four blocks of thirty-two (128) and leaves a tail of 12, so full
            // blocks and remainders of many sizes both occur.
            for (size_t n = 0; n <= 140; ++n) {
                // The "at == 0" part lets one pass run even when the needle is longer than the
                // text, so texts too short for a match, the empty one included, are checked as
                // well.
                for (size_t at = 0; at + raw.size() <= n || at == 0; ++at) {
                    // Filler of near misses: the needle's bytes with the fold bit flipped.
                    std::string hay(n, '.');
                    // For needles made of letters this filler is a real match once case is folded:
                    // "Ab" gives "aBaB...", which lowers to "abab...". For "r@p" it gives "R`P",
                    // which stays a miss either way. The expected result is therefore computed for
                    // each text and never assumed from where the needle was placed.
                    for (size_t i = 0; i < n; ++i)
                        hay[i] = static_cast<char>(raw[i % raw.size()] ^ 0x20);
                    std::string placed = hay;
                    if (at + raw.size() <= n) {
                        std::string copy = raw;
                        // Odd positions get an uppercase copy, so a folding search meets both
                        // spellings. Without folding the bytes must stay exact, or the placed
                        // needle would no longer be a match. The cast to unsigned char is needed
                        // because toupper is undefined for negative values, which bytes such as
                        // 0xC3 can be.
                        if (fold && (at % 2))
                            for (char& c : copy)
                                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        placed.replace(at, raw.size(), copy);
                    }
                    // The filler is tried alone too, which tests that the search does not report a
                    // match where none was placed; where the needle does not fit, both strings are
                    // the same.
                    for (const std::string& h : {hay, placed}) {
                        bool expected =
                            fold ? contains_folded(h, lowered) : h.find(raw) != std::string::npos;
                        ASSERT_EQ(needle.found_in(h), expected)
                            << raw << " fold " << fold << " in " << h;
                        // The long-text search reads nothing past the text: a heap copy of
                        // exactly its size lets the sanitizer see any byte beyond.
                        std::unique_ptr<char[]> exact(new char[std::max<size_t>(h.size(), 1)]);
                        std::memcpy(exact.get(), h.data(), h.size());
                        // The position matters as well as the yes or no: an earlier match in the
                        // filler has to win over the placed one. Lowering ASCII keeps the length,
                        // so offsets in the lowered text are valid in the original, and a miss is
                        // npos on both sides.
                        size_t first = fold ? to_lower_ascii(h).find(lowered) : h.find(raw);
                        ASSERT_EQ(needle.find(exact.get(), h.size()), first)
                            << raw << " fold " << fold << " in " << h;
                    }
                    if (at + raw.size() > n)
                        break;
                }
            }
        }
    }
    // An empty needle occurs even in an empty text, and a needle longer than the text is refused.
    EXPECT_TRUE(Needle("", true).found_in(""));
    EXPECT_FALSE(Needle("ab", true).found_in("a"));
}

// The prepared matcher gives what the plain term and filter tests give, for every kind
// of query on names around the block sizes.
TEST(NameMatch, ThePreparedMatcherAgreesWithThePlainTests) {
    // One query or more for each path through the matcher: plain terms with and without case,
    // several terms, wildcards, the extension and path filters, a regex, non-ASCII bytes, a term
    // that no name contains and a single letter.
    const char* queries[] = {
        "rep",        "REP",         "rep ort",      "*.txt",          "r*p?rt*", "ext:TXT r",
        "path:/A/ b", "regex:^re a", "\xe6\x96\x87", "*\xe6\x96\x87*", "zz",      "p"};
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        // The run of 0 to 40 'x' moves the name's end across the block sizes: i = 41 gives the
        // 10-byte "report.txt", i = 40 a name of 50 bytes. The moduli 3, 41, 7 and 2 share no
        // factor, so stems, lengths, endings and folders mix freely.
        std::string name = (i % 3 ? "report" : "Rep_ort") + std::string(i % 41, 'x') +
                           (i % 7 ? ".txt" : "\xe6\x96\x87.TXT");
        paths.push_back((i % 2 ? "/a/" : "/b/c/") + name);
    }
    for (const char* text : queries) {
        ParsedQuery q = parse_query(text, false);
        NameMatcher matcher(q);
        for (const std::string& path : paths) {
            std::string_view name = path_name(path);
            bool ext_ok = true;
            // name_matches leaves the extension filter out, so the test applies it by hand: the
            // part after the last dot, lowered, must equal the whole filter, and a name without a
            // dot fails.
            if (q.ext_filter) {
                size_t dot = name.rfind('.');
                ext_ok = dot != std::string_view::npos &&
                         to_lower_ascii(name.substr(dot + 1)) == *q.ext_filter;
            }
            bool expected = ext_ok && name_matches(q, name);
            EXPECT_EQ(matcher.name_passes(name), expected) << text << " ~ " << name;
            // The path filter is a folded substring of the full path, name included, and is asked
            // separately from the name. "path:/A/ b" is stored as "/a/" and so accepts the paths
            // with odd i.
            bool path_expected = !q.path_filter || contains_folded(path, *q.path_filter);
            EXPECT_EQ(matcher.path_passes(path), path_expected) << text << " ~ " << path;
        }
    }
}

TEST(Score, PrefixBonusLengthAndDepth) {
    ParsedQuery q = parse_query("rep", false);
    // A match starts at 100 and gains 30 when the name begins with the first term. Here 1 comes
    // off for the name's length and 2 for each of the three slashes in the path, giving 123.
    EXPECT_EQ(name_score(q, "report.txt", "/home/me/report.txt"), 130 - 1 - 6);
    ParsedQuery pr = parse_query("port rep", false);
    EXPECT_EQ(name_score(pr, "port_report.txt", "/port_report.txt"), 130 - 1 - 2);
    // The bonus looks at the first term: "report.txt" begins with "rep", but the first term is
    // "port", so the score stays at 100 - 1 - 2 = 97.
    EXPECT_EQ(name_score(pr, "report.txt", "/report.txt"), 100 - 1 - 2);
    // A query without terms still gets the bonus, and a five-byte name loses nothing for its
    // length: 130 - 0 - 2 = 128.
    EXPECT_EQ(name_score(parse_query("ext:txt", false), "a.txt", "/a.txt"), 128);
    // The prefix check ignores case even though "REP" makes the query itself case sensitive.
    EXPECT_EQ(name_score(parse_query("REP", false), "report.txt", "/report.txt"), 127);
}

TEST(Categories, ListAndFilters) {
    std::vector<SearchCategory> list = search_categories();
    std::vector<std::string> keys, labels;
    for (auto& c : list) {
        keys.push_back(c.key);
        labels.push_back(c.label);
    }
    // The order is part of the expectation: the labels below follow it, and the checks on list[4]
    // and list[5] rely on video and audio being at those places.
    EXPECT_EQ(keys, (std::vector<std::string>{"all", "image", "archive", "app", "video", "audio",
                                              "other"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"文件", "图片", "压缩包", "应用程序", "视频",
                                                "音频", "其他"}));
    EXPECT_EQ(list[4].exts, (std::vector<std::string>{"mp4", "mkv", "avi", "mov", "wmv", "flv",
                                                      "webm", "m4v", "ts", "m4p"}));
    EXPECT_EQ(list[5].exts, (std::vector<std::string>{"mp3", "wav", "flac", "aac", "m4a", "ogg",
                                                      "wma", "mid", "aiff"}));
    // No filter comes back for "all", for an empty key, for an unknown key and for a key in the
    // wrong case, so a caller has to handle the empty optional.
    EXPECT_FALSE(category_filter("all"));
    EXPECT_FALSE(category_filter(""));
    EXPECT_FALSE(category_filter("Video"));
    EXPECT_FALSE(category_filter("doc"));
    ASSERT_TRUE(category_filter("video"));
    EXPECT_EQ(category_filter("video")->size(), 10u);
    ASSERT_TRUE(category_filter("other"));
    EXPECT_EQ(category_filter("other")->size(), 61u);

    // The test works on the extension's hash, with 0 standing for a name without an extension.
    // "other" accepts 0 and refuses what belongs to another category such as mp3; "audio" refuses
    // 0.
    CategoryTest other = category_test("other");
    EXPECT_TRUE(other.passes(0));  // README
    EXPECT_TRUE(other.passes(ext_hash("txt")));
    EXPECT_TRUE(other.passes(ext_hash("docx")));
    EXPECT_FALSE(other.passes(ext_hash("mp3")));
    CategoryTest audio = category_test("audio");
    // The hash ignores case: "MP3" hits the entry listed as "mp3".
    EXPECT_TRUE(audio.passes(ext_hash("MP3")));
    EXPECT_FALSE(audio.passes(0));
}

// Runs one search synchronously and collects its messages.
struct Outcome {
    std::vector<Hits> batches;
    // A list and not a single value, so that tests can assert that exactly one closing message
    // arrived.
    std::vector<SearchDone> done;
    // Joins the batches in the order they arrived, so comparing the result also checks the order
    // of rows across batch borders.
    std::vector<SearchHit> rows() const {
        std::vector<SearchHit> all;
        for (auto& b : batches)
            all.insert(all.end(), b.hits.begin(), b.hits.end());
        return all;
    }
};

Outcome run(const SharedIndex& index, SearchRequest req, QueryGeneration gen = nullptr,
            unsigned threads = 0) {
    Outcome r;
    // Without a counter from the caller, one is made that already holds the request's id, which
    // makes the request the current one. A test that wants a superseded search passes a counter
    // with another value.
    if (!gen)
        gen = std::make_shared<std::atomic<uint64_t>>(req.query_id);
    search_query_thread(
        req, index, gen,
        [&](SearchMsg&& m) {
            if (auto* h = std::get_if<Hits>(&m))
                r.batches.push_back(std::move(*h));
            if (auto* d = std::get_if<SearchDone>(&m))
                r.done.push_back(*d);
            // True tells the search that the receiver is still listening; a false would stand for
            // a closed channel.
            return true;
        },
        {}, threads);
    return r;
}

SearchRequest request(std::string query, uint64_t max = 100) {
    SearchRequest r;
    r.query = std::move(query);
    r.category = "all";
    // Tests that look at the messages expect this id back, and those that build their own counter
    // set it to 7 to be current or to 8 to be stale.
    r.query_id = 7;
    r.max_results = max;
    // A minute is far more than these small scans need, so a partial result in a test comes from
    // what that test sets up and not from the clock.
    r.time_budget_ms = 60000;
    return r;
}

SharedIndex sample_index() {
    SearchIndex ix;
    // The order of insertion is the order in which rows are expected later. The paths differ in
    // just the points under test: case, "/w" against "/w2", no extension at all (README), an empty
    // extension after a final dot ("name.") and a double one ("a.tar.gz").
    for (const char* p : {"/w/report.txt", "/w/Report.TXT", "/w/port_report.md", "/w/song.mp3",
                          "/w2/report.txt", "/w/sub/README", "/w/name.", "/x/a.tar.gz"})
        ix.insert(p);
    // Removed and inserted again, the path must come back as one live entry: the "ext:." search
    // expects it exactly once.
    ix.remove("/w/name.");
    ix.insert("/w/name.");
    return make_shared_index(std::move(ix));
}

std::vector<std::string> paths(const Outcome& r) {
    std::vector<std::string> out;
    for (auto& h : r.rows())
        out.push_back(h.path);
    return out;
}

TEST(NameSearch, FiltersScopesAndCategoriesPickTheRightRowsInEntryOrder) {
    SharedIndex ix = sample_index();
    // "Report" has an uppercase letter and so leaves out the lowercase names; the folder "/w/"
    // does not reach into "/w2". "ext:tar.gz" finds nothing because the extension is what follows
    // the last dot. "ext:." sets an empty filter, which "name." meets and README, having no dot,
    // does not. "o" in "other" drops song.mp3, which is audio.
    struct Case {
        const char* query;
        SearchScope scope;
        const char* category;
        std::vector<std::string> expected;
    } cases[] = {
        {"report",
         ComputerScope{},
         "all",
         {"/w/report.txt", "/w/Report.TXT", "/w/port_report.md", "/w2/report.txt"}},
        {"Report", ComputerScope{}, "all", {"/w/Report.TXT"}},
        {"*.txt", FolderScope{"/w/"}, "all", {"/w/report.txt", "/w/Report.TXT"}},
        {"ext:tar.gz", ComputerScope{}, "all", {}},
        {"ext:gz", ComputerScope{}, "all", {"/x/a.tar.gz"}},
        {"ext:.", ComputerScope{}, "all", {"/w/name."}},
        {"path:W2 rep", ComputerScope{}, "all", {"/w2/report.txt"}},
        {"regex:^s", ComputerScope{}, "audio", {"/w/song.mp3"}},
        {"o",
         ComputerScope{},
         "other",
         {"/w/report.txt", "/w/Report.TXT", "/w/port_report.md", "/w2/report.txt"}},
        {"regex:", FolderScope{"/w/sub"}, "all", {"/w/sub/README"}},
        {"e", ComputerScope{}, "image", {}},
    };
    for (const Case& c : cases) {
        SearchRequest req = request(c.query);
        req.scope = c.scope;
        req.category = c.category;
        Outcome r = run(ix, req);
        EXPECT_EQ(paths(r), c.expected) << c.query;
        ASSERT_EQ(r.done.size(), 1u) << c.query;
        // The searches that find nothing must also end as complete: no rows is a full answer, not
        // a cut one.
        EXPECT_FALSE(r.done[0].partial) << c.query;
        EXPECT_EQ(r.done[0].hits, c.expected.size()) << c.query;
    }
}

TEST(NameSearch, RowsCarryKeysMetadataAndScore) {
    SearchIndex ix;
    // No such file exists on disk, so the row has to come out with size and time left empty
    // instead of being dropped.
    ix.insert("/no/such/Dir/Report.TXT");
    Outcome r = run(make_shared_index(std::move(ix)), request("rep"));
    ASSERT_EQ(r.rows().size(), 1u);
    SearchHit h = r.rows()[0];
    // Both keys are lowered while the path keeps its spelling. The score below is 130 for the
    // prefix match, less 1 for the ten-byte name and 2 for each of four slashes: 121.
    EXPECT_EQ(h.name_key, "report.txt");
    EXPECT_EQ(h.dir_key, "/no/such/dir");
    EXPECT_EQ(h.score, 130 - 1 - 8);
    EXPECT_FALSE(h.size);
    EXPECT_FALSE(h.mtime);
    EXPECT_FALSE(h.from_content);
    EXPECT_FALSE(h.line);

    // The parent of a file under the root is the root, as in content rows.
    ParsedQuery q = parse_query("top", false);
    // Cutting "/Top.txt" at its last slash would leave an empty parent; the key has to be "/"
    // there, while "/a/Top.txt" gives "/a" without a trailing slash.
    EXPECT_EQ(name_row(q, "/Top.txt", "Top.txt").dir_key, "/");
    EXPECT_EQ(name_row(q, "/a/Top.txt", "Top.txt").dir_key, "/a");
}

TEST(NameSearch, CapBudgetEmptyQueryAndCancellation) {
    SharedIndex ix = sample_index();
    // Six names contain an r when case is folded, README and a.tar.gz among them, so a cap of 3
    // really cuts the result.
    Outcome capped = run(ix, request("r", 3));
    EXPECT_EQ(capped.rows().size(), 3u);
    EXPECT_TRUE(capped.done.at(0).partial);
    // A cap of 0 acts as 1. "song" has a single match, and the result still counts as partial,
    // because reaching the cap sets the flag whether or not more would follow.
    Outcome zero = run(ix, request("song", 0));
    EXPECT_EQ(zero.rows().size(), 1u);
    EXPECT_TRUE(zero.done.at(0).partial);

    // The ideographic space U+3000 separates words like an ordinary one, so this query is blank:
    // it ends at once with its closing message, without rows and not partial.
    Outcome blank = run(ix, request(" \u3000 "));
    EXPECT_TRUE(blank.batches.empty());
    ASSERT_EQ(blank.done.size(), 1u);
    EXPECT_FALSE(blank.done[0].partial);
    EXPECT_EQ(blank.done[0].query_id, 7u);

    SearchRequest no_time = request("r");
    no_time.time_budget_ms = 0;
    Outcome out_of_time = run(ix, no_time);
    EXPECT_TRUE(out_of_time.rows().empty());
    EXPECT_TRUE(out_of_time.done.at(0).partial);
    // Running out of time makes a result partial only when there was something left to scan; an
    // empty index is complete even with no time at all.
    Outcome empty_index = run(make_shared_index(), no_time);
    EXPECT_FALSE(empty_index.done.at(0).partial);

    // The counter says 8 while the request is 7, so the search is already superseded: it sends no
    // rows but still its closing message, marked partial.
    Outcome stale = run(ix, request("r"), std::make_shared<std::atomic<uint64_t>>(8));
    EXPECT_TRUE(stale.rows().empty());
    EXPECT_TRUE(stale.done.at(0).partial);

    SharedIndex poisoned = sample_index();
    // A poisoned index must not break the search: it ends normally with no rows and a partial
    // result.
    poisoned->poison();
    Outcome p = run(poisoned, request("r"));
    EXPECT_TRUE(p.rows().empty());
    EXPECT_TRUE(p.done.at(0).partial);
}

TEST(NameSearch, BatchesHoldAtMost256RowsAndCountScannedEntries) {
    SearchIndex ix;
    for (int i = 0; i < 1000; ++i)
        ix.insert("/many/f" + std::to_string(i) + ".txt");
    Outcome r = run(make_shared_index(std::move(ix)), request("f", 5000));
    EXPECT_EQ(r.rows().size(), 1000u);
    for (const Hits& b : r.batches) {
        EXPECT_LE(b.hits.size(), 256u);
        EXPECT_EQ(b.query_id, 7u);
    }
    // 1000 rows at no more than 256 each need at least four batches (3 x 256 = 768).
    EXPECT_GE(r.batches.size(), 4u);
    EXPECT_EQ(r.done.at(0).scanned, 1000u);
}

// The name scan as one plain loop over the entries: its rows, the entries it looked at
// and whether the cap ended it.
struct PlainScan {
    std::vector<SearchHit> rows;
    uint64_t scanned = 0;
    bool partial = false;
};

// The reference for the threaded scan. It has to apply the same rules in the same order, because
// the count of scanned entries and the partial flag are compared along with the rows.
PlainScan plain_scan(const SharedIndex& index, const SearchRequest& req) {
    ParsedQuery q = parse_query(req.query, req.match_case);
    NameMatcher matcher(q);
    CategoryTest category = category_test(req.category);
    const FolderScope* folder = std::get_if<FolderScope>(&req.scope);
    // ix is a reference obtained through the reader, so the reader is kept for the whole loop.
    auto reader = index->read();
    const SearchIndex& ix = *reader;
    PlainScan out;
    for (size_t i = 0; i < ix.entries().size(); ++i) {
        const IndexEntry& e = ix.entries()[i];
        // A path or name that is not valid UTF-8 is replaced by an empty text before it is matched
        // or put into a row.
        std::string_view path = is_valid_utf8(ix.entry_path(i)) ? ix.entry_path(i) : "";
        std::string_view raw = ix.entry_name(i);
        std::string_view name = is_valid_utf8(raw) ? raw : "";
        if (e.deleted || !category.passes(e.ext_hash) ||
            (folder && !path_under(path, folder->path)))
            continue;
        // Counted after the deleted, category and folder checks but before the name is looked at,
        // so the number means entries in scope, not matches.
        ++out.scanned;
        // The name must pass both as stored and after the UTF-8 replacement. "file_1001" followed
        // by 0xFF contains "file" in its raw bytes, but its replacement is empty and fails, so it
        // gives no row.
        if (!matcher.name_passes(raw) || !matcher.name_passes(name) || !matcher.path_passes(path))
            continue;
        out.rows.push_back(name_row(q, path, name));
        // Checked after the row is added, which is why a cap of 0 still yields one row; the entry
        // that reaches the cap is already in the scanned count.
        if (out.rows.size() >= std::max<uint64_t>(req.max_results, 1)) {
            out.partial = true;
            break;
        }
    }
    return out;
}

TEST(NameSearch, ThreadsGiveTheRowsPartialAndCountOfTheSingleScan) {
    // Several chunks' worth of entries under two roots, with deleted entries, names that
    // are not UTF-8, a repeated word every 7919 entries and one name near the end.
    SearchIndex ix;
    const char* exts[] = {"txt", "mp3", "md", "jpg", ""};
    constexpr int kEntries = 150'000;
    // "Rare_" falls on i = 0, 7919, ... 142542, 19 names. i = 0 also gets the 0xFF byte, so 18 can
    // match, and a cap of 10 is reached at i = 79190.
    for (int i = 0; i < kEntries; ++i) {
        std::string name = (i % 7919 == 0 ? "Rare_" : "file_") + std::to_string(i);
        if (i % 1001 == 0)
            name += "\xff";
        if (*exts[i % 5])
            name += std::string(".") + exts[i % 5];
        ix.insert(std::string(i % 3 ? "/a/" : "/b/") + "d" + std::to_string(i / 500) + "/" + name);
    }
    ix.insert("/b/last/needle_at_the_end.txt");
    // Some of these paths name no entry: multiples of 3 live under "/b/", names without an
    // extension have no final dot, and "Rare_" and 0xFF names are spelled differently. i = 13
    // removes "/a/d0/file_13.jpg", while i = 39 matches nothing.
    for (int i = 0; i < kEntries; i += 13)
        ix.remove("/a/d" + std::to_string(i / 500) + "/file_" + std::to_string(i) + "." +
                  exts[i % 5]);
    SharedIndex index = make_shared_index(std::move(ix));

    struct Case {
        const char* query;
        SearchScope scope;
        const char* category;
        uint64_t cap;
    } cases[] = {
        {"rare", ComputerScope{}, "all", 1000},      // hits in many chunks, all of them
        {"rare", ComputerScope{}, "all", 10},        // the cap is reached in the third chunk
        {"file", ComputerScope{}, "all", 100'000},   // most entries, over many batches
        {"file", FolderScope{"/b"}, "audio", 5000},  // scope and category
        {"needle", ComputerScope{}, "all", 50},      // the only hit in the last chunk
        {"zz_none", ComputerScope{}, "all", 50},     // nothing: every chunk scanned
        {"path:/b/d2 *_1?9*", ComputerScope{}, "other", 300},
        {"regex:^Rare_\\d+$", ComputerScope{}, "all", 50},  // only the names that kept UTF-8
    };
    for (const Case& c : cases) {
        SearchRequest req = request(c.query, c.cap);
        req.scope = c.scope;
        req.category = c.category;
        PlainScan expected = plain_scan(index, req);
        // Guards against an empty comparison: apart from "zz_none", a case whose reference scan
        // finds nothing would prove little about the threads.
        EXPECT_FALSE(expected.rows.empty() && std::string(c.query) != "zz_none") << c.query;
        // The result may not depend on the number of threads. Rows must come in entry order
        // however the chunks finish, and when the cap ends the scan, entries past that point must
        // not show up in the scanned count.
        for (unsigned threads : {1u, 2u, 3u, 4u}) {
            Outcome got = run(index, req, nullptr, threads);
            ASSERT_EQ(got.done.size(), 1u) << c.query << " threads " << threads;
            EXPECT_EQ(got.rows(), expected.rows) << c.query << " threads " << threads;
            EXPECT_EQ(got.done[0].partial, expected.partial) << c.query << " threads " << threads;
            EXPECT_EQ(got.done[0].hits, expected.rows.size()) << c.query << " threads " << threads;
            EXPECT_EQ(got.done[0].scanned, expected.scanned) << c.query << " threads " << threads;
            for (const Hits& b : got.batches)
                EXPECT_LE(b.hits.size(), 256u) << c.query;
        }
    }
}

TEST(ContentSearch, WithoutWordsOnlyReportsAndOtherwiseHandsOverCandidates) {
    SharedIndex ix = sample_index();
    // An extension filter alone gives no word to look for inside files, so the content search ends
    // as partial with nothing scanned and no candidates.
    SearchRequest req = request("ext:txt");
    req.mode = SearchMode::Content;
    Outcome none = run(ix, req);
    EXPECT_TRUE(none.done.at(0).partial);
    EXPECT_EQ(none.done.at(0).scanned, 0u);

    // "needle" is sought in file contents, so the names need not contain it. The path filter "w/"
    // keeps "/w/..." and drops "/w2/report.txt", where a 2 stands between the w and the slash.
    req.query = "needle path:w/";
    std::vector<std::string> seen;
    search_query_thread(
        req, ix, std::make_shared<std::atomic<uint64_t>>(7), [](SearchMsg&&) { return true; },
        [&](ContentJob&& job) {
            seen = job.candidates;
            EXPECT_EQ(job.query.terms, std::vector<std::string>{"needle"});
            return ContentTallies{3, 1, 0, false, false};
        });
    // Skipped extensions (mp3, gz) are never candidates.
    EXPECT_EQ(seen, (std::vector<std::string>{"/w/report.txt", "/w/Report.TXT", "/w/port_report.md",
                                              "/w/sub/README", "/w/name."}));
}

TEST(PathUnder, ExactComponentsAndEmptyRoots) {
    // Slashes at the end of the root do not count, and the root lies under itself. A match has to
    // end at a component border, so "/workshop" is not under "/work", and case matters.
    EXPECT_TRUE(path_under("/work", "/work/"));
    EXPECT_TRUE(path_under("/work/a.txt", "/work"));
    EXPECT_FALSE(path_under("/workshop/a.txt", "/work"));
    EXPECT_FALSE(path_under("/WORK/x", "/work"));
    // A root that is empty or made of slashes alone covers the whole tree.
    EXPECT_TRUE(path_under("/anything", "///"));
    EXPECT_TRUE(path_under("/anything", ""));
}

TEST(FlushHits, SendsAboveTheRowLimitOrAfter32ms) {
    int sent = 0;
    MsgSender tx = [&](SearchMsg&&) {
        ++sent;
        return false;  // a closed channel still empties the list
    };
    std::vector<SearchHit> pending(10);
    uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    // With the last send lying in the future the elapsed time is 0, so the first three calls
    // depend on the row count alone: 10 rows wait, 256 are sent, and an empty list sends nothing.
    uint64_t last = now + 100000;  // a clock that went backwards counts as 0 ms
    EXPECT_FALSE(flush_hits(1, pending, tx, last));
    pending.resize(256);
    EXPECT_TRUE(flush_hits(1, pending, tx, last));
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(flush_hits(1, pending, tx, last));
    pending.resize(1);
    // A last send at time 0 is far more than 32 ms ago, so a single row is now enough.
    last = 0;
    EXPECT_TRUE(flush_hits(1, pending, tx, last));
    // The two calls that returned true are the ones that reached the sender; a refused flush must
    // not send a message.
    EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace doz::search
