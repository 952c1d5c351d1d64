// The headless search: argument scan, exit codes with their texts, and the Reply JSON
// written and read back strictly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "headless/headless.hpp"
#include "headless/reply.hpp"
#include "headless/snapshot_query.hpp"
#include "index/scope.hpp"
#include "index/snapshot.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessArgs, ScanTable) {
    using Args = std::vector<std::string>;
    // The word after --query is taken as it stands, even --limit; the last --query wins, and one
    // with no word after it clears an earlier query. Numbers are clamped to 1..50, so 0 gives 1
    // and 51 gives 50. Text that is no number falls back to 12, as does the 23-digit one, which
    // overflows uint64_t, while 18446744073709551615 still fits and becomes 50. A bad second
    // --limit also discards a good first one: 5 then x gives 12.
    struct Case {
        Args args;
        std::optional<std::string> query;
        uint64_t limit;
    } cases[] = {
        {{"--query"}, std::nullopt, 12},
        {{"--query", "a", "--query"}, std::nullopt, 12},
        {{"--query", "--limit"}, "--limit", 12},
        {{"--query", "a", "--query", "b"}, "b", 12},
        {{"--query=a"}, std::nullopt, 12},
        {{"--query", "a", "--limit", "0"}, "a", 1},
        {{"--query", "a", "--limit", "+7"}, "a", 7},
        {{"--query", "a", "--limit", "007"}, "a", 7},
        {{"--query", "a", "--limit", "51"}, "a", 50},
        {{"--query", "a", "--limit", "12345678901234567890123"}, "a", 12},
        {{"--query", "a", "--limit", "18446744073709551615"}, "a", 50},
        {{"--query", "a", "--limit", "-3"}, "a", 12},
        {{"--query", "a", "--limit", "5x"}, "a", 12},
        {{"--query", "a", "--limit", "+"}, "a", 12},
        {{"--query", "a", "--limit", ""}, "a", 12},
        {{"--query", "a", "--limit"}, "a", 12},
        {{"--query", "a", "--limit", "5", "--limit", "x"}, "a", 12},
        {{"--query", "a", "--json", "--LIMIT", "3"}, "a", 12},
    };
    for (const Case& c : cases) {
        HeadlessArgs a = scan_headless_args(c.args);
        std::string joined;
        for (auto& s : c.args)
            joined += s + " ";
        EXPECT_EQ(a.query, c.query) << joined;
        EXPECT_EQ(a.limit, c.limit) << joined;
    }
}

TEST(ReplyJson, ExactBytesForEscapesChineseAndRootFiles) {
    Reply r;
    // The quote, backslash, tab and 0x01 come out escaped, while the slash, 0x7f and the UTF-8
    // bytes of the Chinese name pass through unchanged.
    r.query = "a\"b\\c\t\x01/\x7f";
    r.partial = true;
    r.elapsed_ms = 15;
    r.index_age_secs = 3600;
    // Name and dir are split at the last slash. A file directly under the root gets an empty dir,
    // the same as a path without a slash. A missing size or mtime is written as null, distinct
    // from a real 0.
    r.hits.push_back(file_hit_for("/home/u/\xe6\x8a\xa5\xe5\x91\x8a \"q\".docx", 12, 1700000000));
    r.hits.push_back(file_hit_for("/x.txt", std::nullopt, std::nullopt));
    r.hits.push_back(file_hit_for("bare", 0, 0));
    EXPECT_EQ(write_reply_json(r),
              "{\"query\":\"a\\\"b\\\\c\\t\\u0001/\x7f\",\"partial\":true,\"elapsed_ms\":15,"
              "\"index_age_secs\":3600,\"hits\":["
              "{\"path\":\"/home/u/\xe6\x8a\xa5\xe5\x91\x8a "
              "\\\"q\\\".docx\",\"name\":\"\xe6\x8a\xa5\xe5\x91\x8a "
              "\\\"q\\\".docx\",\"dir\":\"/home/u\",\"size\":12,\"mtime\":1700000000},"
              "{\"path\":\"/x.txt\",\"name\":\"x.txt\",\"dir\":\"\",\"size\":null,\"mtime\":null},"
              "{\"path\":\"bare\",\"name\":\"bare\",\"dir\":\"\",\"size\":0,\"mtime\":0}]}\n");
    Reply empty;
    EXPECT_EQ(
        write_reply_json(empty),
        "{\"query\":\"\",\"partial\":false,\"elapsed_ms\":0,\"index_age_secs\":0,\"hits\":[]}\n");

    auto back = read_reply_json(write_reply_json(r));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->hits, r.hits);
    EXPECT_EQ(back->index_age_secs, 3600u);
}

TEST(ReplyJson, TheIslandsReaderIsStrict) {
    // Strictness still allows unknown keys at both levels and surrounding white space. A missing
    // index_age_secs reads as 0 and a missing size stays empty.
    auto ok = read_reply_json(
        " {\"hits\":[{\"path\":\"/a\",\"name\":\"a\",\"dir\":\"\",\"extra\":[1]}],\"other\":{}} "
        "\n");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->index_age_secs, 0u);
    EXPECT_FALSE(ok->hits.at(0).size);
    // Refused are a missing hits or dir, text after the object, a repeated key at either level, a
    // negative or fractional age, a size given as a string, and arrays where objects belong.
    for (const char* bad : {
             "",
             "{}",
             "{\"hits\":[]} x",
             "{\"hits\":[],\"hits\":[]}",
             "{\"hits\":[],\"index_age_secs\":-1}",
             "{\"hits\":[],\"index_age_secs\":1.5}",
             "{\"hits\":[{\"path\":\"/a\",\"name\":\"a\"}]}",
             "{\"hits\":[{\"path\":\"/a\",\"name\":\"a\",\"dir\":\"\",\"size\":\"1\"}]}",
             "{\"hits\":[{\"path\":\"/a\",\"path\":\"/b\",\"name\":\"a\",\"dir\":\"\"}]}",
             "{\"hits\":[[\"/a\",\"a\",\"\"]]}",
             "[[]]",
         })
        EXPECT_FALSE(read_reply_json(bad)) << bad;
}

// The direct scan of the file must give what loading it and searching the index gives.
TEST(SnapshotQuery, MatchesTheIndexScanOfTheSameFile) {
    fs::path dir = fs::temp_directory_path() / ("h3-sq-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    SearchIndex ix;
    // The moduli mix folders, name stems and extensions so that the queries select different
    // subsets: i = 7 gives /t/d7/report_7.txt and i = 15 gives /t/d15/Notes_15.MD.
    for (int i = 0; i < 9000; ++i)
        ix.insert("/t/d" + std::to_string(i % 37) + "/" + (i % 3 ? "report_" : "Notes_") +
                  std::to_string(i) + (i % 5 ? ".txt" : ".MD"));
    ASSERT_TRUE(write_snapshot(ix, file, 42));
    auto loaded = read_snapshot(file, 42);
    ASSERT_TRUE(loaded);
    SharedIndex shared = make_shared_index(std::move(loaded->index));

    for (const char* query : {"report", "notes ext:md", "Notes", "*_1?.txt", "path:/d3/ 7",
                              "regex:^report_8\\d+", "zz", "   "}) {
        // The last limit exceeds the 9000 entries, so it cannot cut a result short as 3 and 50
        // can.
        for (uint64_t limit : {uint64_t{3}, uint64_t{50}, uint64_t{100000}}) {
            SearchRequest req;
            req.query = query;
            req.category = "all";
            req.query_id = 1;
            req.max_results = limit;
            req.time_budget_ms = 60000;
            std::vector<std::string> expected;
            bool expected_partial = false;
            // Hits messages are appended in order of arrival, so the later comparison covers the
            // order of results as well as their content. The counter starts at the request's own
            // query_id.
            search_query_thread(req, shared, std::make_shared<std::atomic<uint64_t>>(1),
                                [&](SearchMsg&& m) {
                                    if (auto* h = std::get_if<Hits>(&m))
                                        for (auto& row : h->hits)
                                            expected.push_back(row.path);
                                    if (auto* d = std::get_if<SearchDone>(&m))
                                        expected_partial = d->partial;
                                    return true;
                                });
            auto got = search_snapshot(req, file, 42);
            ASSERT_TRUE(got) << query;
            std::vector<std::string> paths;
            for (auto& h : got->hits)
                paths.push_back(h.path);
            EXPECT_EQ(paths, expected) << query << " limit " << limit;
            EXPECT_EQ(got->partial, expected_partial) << query << " limit " << limit;
        }
    }
    EXPECT_FALSE(search_snapshot(SearchRequest{.query = "r", .max_results = 1}, file, 43));
    fs::remove_all(dir);
}

TEST(SnapshotQuery, RepeatedRecordsCountOnceAndABadRecordAfterTheCapRefusesTheFile) {
    fs::path dir = fs::temp_directory_path() / ("h3-sq2-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    // A record is a four-byte little-endian length followed by the path bytes: /a/x1 gives 05 00
    // 00 00 and then five characters.
    auto record = [](const std::string& p) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>(p.size() >> (8 * i)));
        return s + p;
    };
    // Lays out 36 bytes: 8 of magic, 4 holding 1, 8 zeros, then the signature 7 and the record
    // count as little-endian 64-bit numbers, which puts the signature at offset 20. The explicit
    // length 4 is needed because the literal contains zero bytes.
    auto header = [](uint64_t count) {
        std::string s = "ZAVIDX01";
        s += std::string("\x01\0\0\0", 4) + std::string(8, '\0');
        for (uint64_t v : {uint64_t{7}, count})
            for (int i = 0; i < 8; ++i)
                s.push_back(static_cast<char>(v >> (8 * i)));
        return s;
    };
    // The count covers records, not distinct paths: three are stored, /a/x1 twice, and two hits
    // are expected.
    std::ofstream(file, std::ios::binary)
        << header(3) + record("/a/x1") + record("/a/x1") + record("/a/x2");
    SearchRequest req{.query = "x", .max_results = 5, .time_budget_ms = 1000};
    auto got = search_snapshot(req, file, 7);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->hits.size(), 2u);
    EXPECT_FALSE(got->partial);
    std::ofstream(file, std::ios::binary)
        << header(3) + record("/a/x1") + record("/a/x2") + record("/a/\xff");
    // With the limit at 1, /a/x1 already fills the result, yet the third record's 0xff byte, which
    // is not valid UTF-8, must still refuse the file. Reading therefore cannot stop at the cap.
    req.max_results = 1;
    EXPECT_FALSE(search_snapshot(req, file, 7));
    fs::remove_all(dir);
}

// A data folder of its own for each run of the program.
struct DataDir {
    fs::path path;
    DataDir() {
        // A snapshot left by an earlier process with the same id would spoil the check for a
        // missing one, so the folder is emptied first.
        path = fs::temp_directory_path() / ("h3-data-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        ::setenv("LOCALAPPDATA", path.c_str(), 1);
    }
    ~DataDir() { fs::remove_all(path); }
};

TEST(RunHeadless, ExitCodesAndTheirTexts) {
    DataDir data;
    // The data folder is empty, so a usable query would give exit code 2, as at the end of this
    // test. Getting 1 shows that the query is judged first. Blanks count as missing, including the
    // full-width space U+3000.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--query"},
                                               {"--query", ""},
                                               {"--query", "   "},
                                               {"--query", "\u3000"},
                                               {"--query", "a", "--query"}}) {
        std::string out, err;
        EXPECT_EQ(run_headless(args, out, err), 1);
        EXPECT_EQ(err, "用法：doz-search --query <关键词> [--limit N] --json\n");
        EXPECT_EQ(out, "");
    }
    std::string out, err;
    EXPECT_EQ(run_headless({"--query", "x"}, out, err), 2);
    fs::path snap = data.path / "doz" / "search_index.bin";
    EXPECT_EQ(err, "索引快照不存在或已过期（" + snap.string() + "）；先打开一次文件检索建立索引\n");
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace doz::search
