// The content matcher: pattern and encoding choice, the streamed line searcher over
// each encoding, and the per-file sink with its term tests, caps and binary rule.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/test_tree.hpp"
#include "content/content_pattern.hpp"
#include "content/content_sink.hpp"
#include "content/encoding.hpp"
#include "content/line_searcher.hpp"
#include "content/literal_finder.hpp"
#include "doz/utf8.hpp"
#include "query/parse.hpp"

namespace doz::search {
namespace {

using testing::TestTree;

struct Found {
    uint64_t line;
    uint64_t column;
    uint64_t span_start;
    uint64_t span_end;
    std::string preview;
    friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{line " << f.line << " col " << f.column << " span " << f.span_start << ".."
              << f.span_end << " '" << f.preview << "'}";
}

struct FileResult {
    bool ok = false;
    std::vector<Found> hits;
};

FileResult scan_once(const std::string& path, const ParsedQuery& q,
                     std::optional<std::string_view> label, bool with_literal) {
    const std::string pattern = content_pattern(q);
    auto searcher = build_content_matcher(pattern, q.case_sensitive, label);
    EXPECT_TRUE(searcher.has_value());
    if (with_literal) {
        const std::string& term = q.terms.front();
        searcher->set_literal(term, !q.case_sensitive, pattern == escape_content_literal(term));
    }
    FileHits hits;
    FileResult out;
    out.ok = search_file_content(*searcher, path, hits, q.terms, q.regexes, q.case_sensitive,
                                 std::nullopt, std::nullopt);
    for (const SearchHit& h : take_search_hits(std::move(hits.hits))) {
        out.hits.push_back(
            {*h.line, *h.column, h.match_span->first, h.match_span->second, h.preview});
    }
    return out;
}

// Runs a content query over one file the way a worker does (first pass only). A query of
// plain terms is run twice, with and without the literal that a worker gives the
// searcher to pick lines by, which must not change what is found.
FileResult scan(const std::string& path, std::string_view query_text,
                std::string_view encoding_setting = "auto") {
    ParsedQuery q = parse_query(query_text, false);
    EncodingChoice enc = choose_encoding(encoding_setting);
    std::optional<std::string_view> label;
    if (enc.first_pass_label) {
        label = *enc.first_pass_label;
    }
    FileResult out = scan_once(path, q, label, false);
    if (q.regexes.empty() && !q.terms.empty() &&
        q.terms.front().find("\xEF\xBF\xBD") == std::string::npos) {
        FileResult picked = scan_once(path, q, label, true);
        EXPECT_EQ(picked.ok, out.ok) << query_text;
        EXPECT_EQ(picked.hits, out.hits) << "with the literal: " << query_text;
    }
    return out;
}

TEST(ContentPattern, FromTermsOrRegexes) {
    struct Case {
        std::string query;
        std::string pattern;
    } cases[] = {
        {"a.b", "a\\.b"},
        {"alpha beta", "alpha"},
        {"x+y*(z)|[q]{1}^$#&-~\\", "x\\+y\\*\\(z\\)\\|\\[q\\]\\{1\\}\\^\\$\\#\\&\\-\\~\\\\"},
        {"regex:fo+ bar", "(?:fo+)"},
        {"regex:a regex:b|c", "(?:a)|(?:b|c)"},
        {"ext:txt", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(content_pattern(parse_query(c.query, false)), c.pattern) << c.query;
    }
}

TEST(ContentEncoding, SettingAndLabels) {
    struct Case {
        std::string setting;
        std::optional<std::string> label;
        bool auto_encoding;
    } cases[] = {
        {"gb18030", "gb18030", false}, {"utf8", "utf-8", false},
        {"auto", std::nullopt, true},  {"utf-8", std::nullopt, false},
        {"UTF8", std::nullopt, false}, {"GB18030", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EncodingChoice e = choose_encoding(c.setting);
        EXPECT_EQ(e.first_pass_label, c.label) << c.setting;
        EXPECT_EQ(e.auto_encoding, c.auto_encoding) << c.setting;
    }
    EXPECT_EQ(encoding_for_label(" GBK "), TextEncoding::gb18030);
    EXPECT_EQ(encoding_for_label("utf-8"), TextEncoding::utf8);
    EXPECT_EQ(encoding_for_label("windows-1252"), std::nullopt);
    EXPECT_EQ(encoding_for_label("no-such-label"), std::nullopt);
    EXPECT_FALSE(build_content_matcher("(", false, std::nullopt).has_value());
    EXPECT_TRUE(build_content_matcher("a", false, "no-such-label").has_value());
}

TEST(ContentSink, LinesThatAreNotUtf8BecomeLossyText) {
    TestTree t;
    // Bad bytes after ASCII runs shorter and longer than sixteen bytes, beside valid
    // characters, cut sequences and GB18030 bytes read as UTF-8.
    const std::string long_run = "0123456789abcdefghij";
    const std::string lines[] = {
        "\xff key",
        "key \xff",
        long_run + "\xff key",
        long_run + long_run + "\xc3 key \xe4\xb8",
        "\xe4\xb8\xad" + long_run + "\x80\x80 key " + long_run + "\xf0\x9f\x98",
        "data \xb1\xa8\xb8\xe6 key \xca\xfd\xbe\xdd " + long_run,
        "\xed\xa0\x80 key \xf4\x90\x80\x80 \xc0\xaf" + long_run + "\xe4\xb8\xad",
    };
    std::string body;
    for (const std::string& line : lines) {
        body += line + "\n";
    }
    const std::vector<Found> hits = scan(t.write("bad.txt", body), "key").hits;
    ASSERT_EQ(hits.size(), std::size(lines));
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].preview, decode_utf8_lossy(lines[i])) << i;
    }
    // A valid read before a bad line, and a valid line read with it: each read's bytes are
    // judged on their own.
    std::string padded = "key \xe4\xb8\xad fine\n";
    while (padded.size() < (size_t{4} << 20))
        padded += long_run + " \xe4\xb8\xad " + long_run + "\n";
    padded += "key fine too\n" + lines[2] + "\n";
    const std::vector<Found> later = scan(t.write("later.txt", padded), "key").hits;
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later[0].preview, "key \xe4\xb8\xad fine");
    EXPECT_EQ(later[1].preview, "key fine too");
    EXPECT_EQ(later[2].preview, decode_utf8_lossy(lines[2]));
    // Far on in the read from a valid line with a hit, and then valid again.
    std::string apart = "key \xe4\xb8\xad\n";
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 200; ++k)
            apart += long_run + "\n";
        apart += (i == 1 ? lines[0] : "key " + long_run) + "\n";
    }
    const std::vector<Found> far = scan(t.write("far.txt", apart), "key").hits;
    ASSERT_EQ(far.size(), 4u);
    EXPECT_EQ(far[1].preview, "key " + long_run);
    EXPECT_EQ(far[2].preview, decode_utf8_lossy(lines[0]));
    EXPECT_EQ(far[3].preview, "key " + long_run);
}

TEST(ContentSink, TermsCaseAndPosition) {
    TestTree t;
    std::string replaced;
    for (int i = 0; i < 20; ++i) {
        replaced += "\uFFFD";
    }
    std::string file = t.write("a.txt",
                               "axb\n"                                  // 1
                               "a.b here\n"                             // 2
                               "ALPHA only\n"                           // 3
                               "Beta and ALPHA\n"                       // 4
                               "Alpha with beta later\n"                // 5
                               "only foo\n"                             // 6
                               "foo bar\n"                              // 7
                               "\xe4\xb8\xad\xe6\x96\x87 alpha beta\n"  // 8: 中文 alpha beta
                               "中文中文中文中文中文中文 alpha beta\n"  // 9
                               "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                               "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff alpha beta\n");  // 10
    EXPECT_THAT(scan(file, "a.b").hits, ::testing::ElementsAre(Found{2, 1, 0, 3, "a.b here"}));
    EXPECT_THAT(scan(file, "alpha beta").hits,
                ::testing::ElementsAre(Found{4, 10, 9, 14, "Beta and ALPHA"},
                                       Found{5, 1, 0, 5, "Alpha with beta later"},
                                       Found{8, 4, 7, 12, "\xe4\xb8\xad\xe6\x96\x87 alpha beta"},
                                       // Columns count characters however long the text
                                       // before the match, replacement characters too.
                                       Found{9, 14, 37, 42, "中文中文中文中文中文中文 alpha beta"},
                                       Found{10, 22, 61, 66, replaced + " alpha beta"}));
    // An upper-case letter makes the whole query case-sensitive.
    EXPECT_THAT(scan(file, "Alpha beta").hits,
                ::testing::ElementsAre(Found{5, 1, 0, 5, "Alpha with beta later"}));
    // The regex picks the line, the plain term places the match.
    EXPECT_THAT(scan(file, "regex:fo+ bar").hits,
                ::testing::ElementsAre(Found{7, 5, 4, 7, "foo bar"}));
    EXPECT_THAT(scan(file, "regex:^fo+").hits,
                ::testing::ElementsAre(Found{7, 1, 0, 3, "foo bar"}));
}

TEST(ContentSink, ColumnsCountCharactersBeforeTheMatch) {
    // Text before the match of every length around the 16-byte blocks it is counted in,
    // two-byte characters among one-byte ones, on short and long lines.
    TestTree t;
    std::string body;
    std::vector<uint64_t> want;
    for (size_t chars : {0, 1, 2, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100}) {
        std::string before;
        for (size_t i = 0; i < chars; ++i) {
            before += i % 3 == 1 ? "\xc3\xa9" : "a";
        }
        body += before + "key\n" + before + "key" + std::string(40, '.') + "\n";
        want.insert(want.end(), {chars + 1, chars + 1});
    }
    std::vector<uint64_t> got;
    for (const Found& f : scan(t.write("cols.txt", body), "key").hits) {
        got.push_back(f.column);
    }
    EXPECT_EQ(got, want);
}

TEST(ContentSink, PreviewTrimAndLimits) {
    TestTree t;
    std::string long_line(300, 'x');
    long_line.replace(280, 3, "key");
    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += "key line\n";
    }
    std::string p_long = t.write("long.txt", long_line + "\n");
    std::string p_ws = t.write("ws.txt", "  \tkey = 1\r\n");
    std::string p_many = t.write("many.txt", many);

    auto r = scan(p_long, "key");
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].preview, std::string(240, 'x'));
    EXPECT_EQ(r.hits[0].span_start, 280u);
    EXPECT_EQ(r.hits[0].column, 281u);

    EXPECT_THAT(scan(p_ws, "key").hits, ::testing::ElementsAre(Found{1, 4, 3, 6, "  \tkey = 1"}));

    auto capped = scan(p_many, "key");
    ASSERT_EQ(capped.hits.size(), 50u);
    EXPECT_EQ(capped.hits.back().line, 50u);
}

TEST(ContentSink, BinaryData) {
    TestTree t;
    std::string with_nul = std::string("key one\nmore\n") + '\0' + "key two\n";
    std::string fifty;
    for (int i = 0; i < 51; ++i) {
        fifty += "key\n";
    }
    std::string p_nul = t.write("nul.bin", with_nul);
    std::string p_capped = t.write("capped.bin", fifty + std::string(1, '\0'));
    // The NUL lies beyond the first read, which the per-file limit already ended.
    std::string p_late = t.write("late.bin", fifty + std::string(200 * 1024, 'y') + '\0');
    auto r = scan(p_nul, "key");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.hits.empty());
    // Read in the same buffer as the hits that reached the limit.
    EXPECT_TRUE(scan(p_capped, "key").hits.empty());
    EXPECT_EQ(scan(p_late, "key").hits.size(), 50u);
}

std::string utf16(std::u16string_view text, bool little) {
    std::string out;
    for (char16_t u : text) {
        char lo = static_cast<char>(u & 0xFF);
        char hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

TEST(ContentSearcher, EncodingsAndByteOrderMarks) {
    TestTree t;
    const std::u16string text = u"first\r\nsecond 中文 word\nthird \U0001F600 word\n";
    // 中文 in GB18030 is D6 D0 CE C4.
    const std::string gb = "first\nsecond \xd6\xd0\xce\xc4 word\n";
    std::string p_le = t.write("le.txt", "\xff\xfe" + utf16(text, true));
    std::string p_be = t.write("be.txt", "\xfe\xff" + utf16(text, false));
    std::string p_bom8 = t.write("bom8.txt",
                                 "\xef\xbb\xbf"
                                 "word first\n");
    std::string p_gb = t.write("gb.txt", gb);

    const std::vector<Found> expected16 = {
        {2, 11, 14, 18, "second 中文 word"},
        {3, 9, 11, 15, "third \U0001F600 word"},
    };
    // The mark wins over any label.
    for (std::string_view setting : {"auto", "gb18030", "utf8"}) {
        EXPECT_EQ(scan(p_le, "word", setting).hits, expected16) << setting;
        EXPECT_EQ(scan(p_be, "word", setting).hits, expected16) << setting;
    }
    EXPECT_THAT(scan(p_bom8, "regex:^word").hits,
                ::testing::ElementsAre(Found{1, 1, 0, 4, "word first"}));

    EXPECT_THAT(scan(p_gb, "中文", "gb18030").hits,
                ::testing::ElementsAre(Found{2, 8, 7, 13, "second 中文 word"}));
    EXPECT_TRUE(scan(p_gb, "中文", "auto").hits.empty());
    EXPECT_TRUE(scan(p_gb, "中文", "utf-8").hits.empty());
}

TEST(ContentSearcher, BrokenUtf16BecomesReplacementCharacters) {
    TestTree t;
    // The mark and 32766 units are the first 64 KiB read but its last two bytes, so the
    // pair that follows is cut between two reads.
    const std::u16string filler = std::u16string(32765, u'x') + u"\n";
    struct Case {
        std::u16string text;
        std::string tail;  // raw bytes after the text
        std::string preview;
    };
    const Case cases[] = {
        {u"a\xD800"
         u"b key\n",
         "", "a\uFFFDb key"},
        {u"\xDC00 key\n", "", "\uFFFD key"},
        {u"\xD800\xD800 key\n", "", "\uFFFD\uFFFD key"},
        {u"key \xD800", "", "key \uFFFD"},
        {u"key", "k", "key\uFFFD"},
        {u"\U0001F600\U0001F600 key\n", "", "\U0001F600\U0001F600 key"},
        {filler + u"\U0001F600 key\n", "", "\U0001F600 key"},
    };
    for (const Case& c : cases) {
        std::string path = t.write("u.txt", "\xff\xfe" + utf16(c.text, true) + c.tail);
        FileResult r = scan(path, "key");
        ASSERT_EQ(r.hits.size(), 1u) << c.preview;
        EXPECT_EQ(r.hits[0].preview, c.preview);
    }
}

TEST(ContentSearcher, LinesAcrossReadBuffers) {
    TestTree t;
    // Lines that straddle the 64 KiB read size, a line longer than it, and a last line
    // without a line break.
    std::string body;
    uint64_t line = 1;
    std::vector<uint64_t> want;
    while (body.size() < 300 * 1024) {
        if (line % 997 == 0) {
            body += std::string(line % 5000, 'y') + "needle\n";
            want.push_back(line);
        } else if (line == 1500) {
            body += std::string(100 * 1024, 'z') + "\n";
        } else {
            body += "plain line " + std::to_string(line) + "\n";
        }
        ++line;
    }
    body += "needle at the end";
    want.push_back(line);
    std::string p = t.write("big.txt", body);
    std::vector<uint64_t> got;
    for (const Found& f : scan(p, "needle").hits) {
        got.push_back(f.line);
    }
    EXPECT_EQ(got, want);
}

TEST(ContentSearcher, Utf16DecodedInPiecesKeepsLinesAndTheBinaryRule) {
    TestTree t;
    // UTF-16 text is decoded 4096 units at a time: a match and a surrogate pair cut
    // between two pieces, and a last line without a line break.
    std::u16string body = std::u16string(4093, u'x') + u"needle\n";
    body += std::u16string(8191 - body.size() - 1, u'y') + u"\n";
    body += u"\U0001F600 needle\n";
    for (int i = 0; i < 3000; ++i) {
        body += i == 1234 ? u"a needle\n" : u"plain\n";
    }
    body += u"needle";
    std::string p = t.write("pieces.txt", "\xff\xfe" + utf16(body, true));
    std::vector<std::pair<uint64_t, uint64_t>> got;
    FileResult r = scan(p, "needle");
    for (const Found& f : r.hits) {
        got.emplace_back(f.line, f.span_start);
    }
    EXPECT_THAT(got, ::testing::ElementsAre(std::pair<uint64_t, uint64_t>{1, 4093},
                                            std::pair<uint64_t, uint64_t>{3, 5},
                                            std::pair<uint64_t, uint64_t>{1238, 2},
                                            std::pair<uint64_t, uint64_t>{3004, 0}));
    ASSERT_EQ(r.hits.size(), 4u);
    EXPECT_EQ(r.hits[1].preview, "\U0001F600 needle");

    // A zero unit after the hits that reached the limit, in a later piece of the same read,
    // still marks the file binary; in a later read it is not seen.
    std::u16string fifty;
    for (int i = 0; i < 51; ++i) {
        fifty += u"key\n";
    }
    const std::u16string nul(1, u'\0');
    std::string same_read =
        t.write("same.txt", "\xff\xfe" + utf16(fifty + std::u16string(6000, u'z') + nul, true));
    std::string later_read =
        t.write("later.txt", "\xff\xfe" + utf16(fifty + std::u16string(40000, u'z') + nul, true));
    EXPECT_TRUE(scan(same_read, "key").hits.empty());
    EXPECT_EQ(scan(later_read, "key").hits.size(), 50u);
}

TEST(ContentSearcher, Utf16LinesPickedByTheLiteralAreTheLinesDecodingFinds) {
    // Units whose bytes hold a line feed byte or a term's bytes off the unit grid, pairs
    // and lone surrogates, both cases, and streams past one read: scan() checks that the
    // literal, which picks lines from the undecoded bytes, finds what decoding all does.
    const char16_t units[] = {u'k',   u'e',   u'y',   u'K',   u'E',   u'Y',   u' ',
                              u'\n',  u'\r',  0x0A0D, 0x0D0A, 0x0A00, 0x000A, 0x6B00,
                              0x6500, 0x7900, 0x6B20, u'中',  0xD83D, 0xDE00, u'x'};
    TestTree t;
    uint64_t seed = 7;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (const size_t size : {40u, 300u, 5000u, 40000u}) {
        std::u16string text;
        for (size_t i = 0; i < size; ++i) {
            text += units[next() % std::size(units)];
        }
        for (const bool little : {true, false}) {
            for (const char* tail : {"", "k"}) {
                const std::string path = t.write(
                    "r.txt", (little ? "\xff\xfe" : "\xfe\xff") + utf16(text, little) + tail);
                for (const char* term : {"key", "y k", "\xe4\xb8\xad", "\U0001F600", "x"}) {
                    scan(path, term);
                }
            }
        }
    }
}

TEST(ContentSearcher, AKnownSizeEndsTheReadsWithTheSameLines) {
    const struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"utf-8", "one key\ntwo\nkey three\r\nlast key"},
        {"utf-8 mark", "\xEF\xBB\xBFkey\nx key\n"},
        {"utf-16", "\xFF\xFE" + utf16(u"a key\nno 中文\nkey b\n", true)},
        {"binary", "key\nmore key\n" + std::string(1, '\0') + "key\n"},
        {"empty", ""},
    };
    auto searcher = build_content_matcher("key", false, std::nullopt);
    ASSERT_TRUE(searcher.has_value());
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{1} << 16}) {
            auto lines = [&](std::optional<uint64_t> size, size_t& reads_after_end) {
                size_t at = 0;
                reads_after_end = 0;
                std::vector<std::pair<uint64_t, std::string>> out;
                auto end = searcher->scan(
                    [&](std::span<char> buf) -> Result<size_t> {
                        reads_after_end += at == c.bytes.size() ? 1 : 0;
                        const size_t n = std::min({chunk, buf.size(), c.bytes.size() - at});
                        std::memcpy(buf.data(), c.bytes.data() + at, n);
                        at += n;
                        return n;
                    },
                    [&](std::string_view line, uint64_t line_no) {
                        out.emplace_back(line_no, std::string(line));
                        return LineVerdict::go_on;
                    },
                    size);
                EXPECT_TRUE(end.has_value());
                return out;
            };
            size_t unsized_extra = 0;
            size_t sized_extra = 0;
            const auto unsized = lines(std::nullopt, unsized_extra);
            const auto sized = lines(c.bytes.size(), sized_extra);
            EXPECT_EQ(sized, unsized) << c.name << ", " << chunk << " bytes a read";
            // Only an empty stream is read once for nothing: its size is known after a read.
            EXPECT_EQ(sized_extra, c.bytes.empty() ? 1u : 0u) << c.name << ", " << chunk;
        }
    }
}

TEST(ContentSearcher, MatchesStayWithinOneLine) {
    TestTree t;
    std::string f = t.write("lines.txt", "a\nb\nxab\r\nend b\r\nab\n");
    auto lines_of = [&](std::string_view q) {
        std::vector<uint64_t> out;
        for (const Found& h : scan(f, q).hits) {
            out.push_back(h.line);
        }
        return out;
    };
    EXPECT_THAT(lines_of("regex:a\\s*b"), ::testing::ElementsAre(3, 5));
    // Anchors act at the ends of the line, before a CRLF as well.
    EXPECT_THAT(lines_of("regex:b$"), ::testing::ElementsAre(2, 3, 4, 5));
    EXPECT_THAT(lines_of("regex:^b"), ::testing::ElementsAre(2));
}

// Anchors of the text's start and end, and ^ with multi-line mode turned off, hold at the
// ends of each line, wherever the line lies among the reads: a file of a few hundred KiB,
// shifted by a few bytes, against a model that tests every line alone.
TEST(ContentSearcher, TextAnchorsHoldAtEachLine) {
    TestTree t;
    struct Case {
        std::string query;
        std::function<bool(std::string_view)> model;
    } cases[] = {
        {"regex:\\Aneedle", [](std::string_view l) { return l.starts_with("needle"); }},
        {"regex:needle\\z", [](std::string_view l) { return l.ends_with("needle"); }},
        {"regex:(?-m)^needle", [](std::string_view l) { return l.starts_with("needle"); }},
        {"regex:(?i-m:^NEEDLE)", [](std::string_view l) { return l.starts_with("needle"); }},
        {"regex:\\A\\z", [](std::string_view l) { return l.empty(); }},
    };
    for (size_t shift : {0, 1, 5}) {
        // Every 257th line is one that some anchor takes; the rest fill the reads.
        std::string text(shift, 'x');
        text += "\n";
        std::vector<std::string> lines = {text.substr(0, shift)};
        for (int i = 1; i < 9000; ++i) {
            std::string line;
            switch (i % 257 == 0 ? i / 257 % 4 : 4) {
                case 0:
                    line = "needle at the start";
                    break;
                case 1:
                    line = "ends with a needle";
                    break;
                case 2:
                    line.clear();
                    break;
                case 3:
                    line = "needle";
                    break;
                default:
                    line = "a line of filler with a needle inside it " + std::to_string(i);
            }
            lines.push_back(line);
            text += line;
            text += i % 3 == 0 ? "\r\n" : "\n";
        }
        const std::string f = t.write("anchors" + std::to_string(shift) + ".txt", text);
        for (const Case& c : cases) {
            std::vector<uint64_t> want;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (c.model(lines[i])) {
                    want.push_back(i + 1);
                }
            }
            ASSERT_FALSE(want.empty()) << c.query;
            std::vector<uint64_t> got;
            for (const Found& h : scan(f, c.query).hits) {
                got.push_back(h.line);
            }
            EXPECT_EQ(got, want) << c.query << ", shifted by " << shift;
        }
    }
    // The smallest files of each kind.
    const std::string two = t.write("two.txt", "x\nneedle\n");
    EXPECT_EQ(scan(two, "regex:\\Aneedle").hits.size(), 1u);
    EXPECT_EQ(scan(t.write("first.txt", "needle\nx\n"), "regex:needle\\z").hits.size(), 1u);
    EXPECT_EQ(scan(two, "regex:(?-m)^needle").hits.size(), 1u);
}

TEST(ContentSearcher, RefusesWhatIsNotARegularFile) {
    TestTree t;
    std::string fifo = t.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer forever.
    EXPECT_FALSE(scan(fifo, "x").ok);
    EXPECT_FALSE(scan(t.path("missing.txt"), "x").ok);
    EXPECT_FALSE(scan(t.root(), "x").ok);
}

TEST(LiteralFinder, FindsFirstPlaceWithAsciiOnlyFolding) {
    const std::string pad(37, '.');
    struct Case {
        std::string needle;
        std::string text;
        bool fold;
        size_t want;
    };
    const size_t none = std::string_view::npos;
    const Case cases[] = {
        {"key", "a KEY and a key", true, 2},
        {"key", "a KEY and a key", false, 12},
        // Only A-Z and a-z fold: '@' and '`' differ by the same bit, as do '[' and '{'.
        {"@[", "`{ @{ @[", true, 6},
        // Inside the needle too: '\r' and '-' differ by that bit; in 8-, 4- and 1-byte steps.
        {"a-b-c-d-e", "A\rB\rC\rD\rE a-B-c-D-e", true, 10},
        {"content-type: x1", pad + "Content-Type: x2 CONTENT-TYPE: X1", true, pad.size() + 17},
        {"content-type: x1", pad + "CONTENT-TYPE: X1", false, none},
        {"k", "\xE2\x84\xAA", true, none},  // the Kelvin sign is not an ASCII K
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89 \xC3\xA9T\xC3\xA9", true, 6},
        {"中文", pad + "中 文中文", true, pad.size() + 7},
        // Past the wide steps, at the very end, cut by the end, longer than the text.
        {"needle", pad + pad + "NEEDLE", true, 2 * pad.size()},
        {"needle", pad + pad + "needl", true, none},
        {"needle", "need", true, none},
        {"ab", std::string(16, 'a') + "b", true, 15},
        {"ab", std::string(32, 'a') + "B", true, 31},
        {"ab", std::string(31, 'a') + "Xb" + std::string(40, 'x') + "ab", true, 73},
        {"x", "", true, none},
    };
    for (const Case& c : cases) {
        LiteralFinder finder(c.needle, c.fold);
        EXPECT_EQ(finder.find(c.text.data(), c.text.size()), c.want)
            << "'" << c.needle << "' in '" << c.text << "' fold " << c.fold;
    }
    std::string lines = pad + "\n\n" + pad + "\n";
    EXPECT_EQ(count_line_feeds(lines.data(), lines.data() + lines.size()), 3u);
    // Counted in wide steps, 16-byte steps and bytes, past 255 wide steps.
    for (size_t size : {0, 1, 15, 16, 63, 64, 65, 100, 20000}) {
        std::string text(size, 'x');
        for (size_t i = 0; i < size; i += 7) {
            text[i] = '\n';
        }
        EXPECT_EQ(count_line_feeds(text.data(), text.data() + text.size()), (size + 6) / 7) << size;
    }
}

}  // namespace
}  // namespace doz::search
