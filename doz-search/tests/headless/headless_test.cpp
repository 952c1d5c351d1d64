// The headless search: argument scan, exit codes with their texts, and the Reply JSON
// written and read back strictly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "headless/headless.hpp"
#include "headless/reply.hpp"
#include "headless/snapshot_query.hpp"
#include "index/scope.hpp"
#include "index/snapshot.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"
#include "sys/file_meta.hpp"
#include "sys/scan_file.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

// An option takes the argument after it as its value whatever it looks like, so "--query --limit"
// searches for the text "--limit". The last --query wins, and a trailing one without a value
// clears an earlier good query, which makes the whole command a usage error.
TEST(HeadlessArgs, ScanTable) {
    using Args = std::vector<std::string>;
    // Limits are clamped to 1..50 once they parse: 0 gives 1 and 51 gives 50. Text that does not
    // parse gives the default 12. The two long numbers mark that border: 18446744073709551615
    // still fits in 64 bits and is clamped to 50, while the 23-digit one overflows and falls back
    // to 12. In "--limit 5 --limit x" the bad later value also drops the earlier 5. Option names
    // are case-sensitive, so --LIMIT is ignored.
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
        // The joined arguments only label a failing row; the scan gets the separate strings.
        std::string joined;
        for (auto& s : c.args)
            joined += s + " ";
        EXPECT_EQ(a.query, c.query) << joined;
        EXPECT_EQ(a.limit, c.limit) << joined;
    }
}

TEST(ReplyJson, ExactBytesForEscapesChineseAndRootFiles) {
    Reply r;
    r.query = "a\"b\\c\t\x01/\x7f";
    r.partial = true;
    r.elapsed_ms = 15;
    r.index_age_secs = 3600;
    // The three hits differ in how the folder and the numbers come out. A file directly under the
    // root has the folder "" and not "/", as has a name without any slash. An unknown size or time
    // is written as null, which a reader must keep apart from the real 0 of the last hit.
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
    // A reply with nothing set still writes every key, with hits as an empty array, so a reader
    // need not treat "no hits" as a missing field.
    Reply empty;
    EXPECT_EQ(
        write_reply_json(empty),
        "{\"query\":\"\",\"partial\":false,\"elapsed_ms\":0,\"index_age_secs\":0,\"hits\":[]}\n");

    // Of the fields read back, the hits and the index age are compared; the hits cover null
    // against 0 and the escaped quotes in a path.
    auto back = read_reply_json(write_reply_json(r));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->hits, r.hits);
    EXPECT_EQ(back->index_age_secs, 3600u);
}

TEST(ReplyJson, TheIslandsReaderIsStrict) {
    // What the reader tolerates: white space around the object, unknown keys with values of any
    // shape, an absent index age (taken as 0) and an absent size (left empty).
    auto ok = read_reply_json(
        " {\"hits\":[{\"path\":\"/a\",\"name\":\"a\",\"dir\":\"\",\"extra\":[1]}],\"other\":{}} "
        "\n");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->index_age_secs, 0u);
    EXPECT_FALSE(ok->hits.at(0).size);
    // Each text breaks one rule: hits is required, nothing but white space may follow the object,
    // a key may not appear twice at either level, the age must be a whole number from 0 up, a hit
    // must be an object with path, name and dir, and a size must be a number. An error in one hit
    // refuses the whole reply.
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
std::string snapshot_record(const std::string& p) {
    // A record is the text's byte length in four bytes, lowest first, then the text without a
    // terminator. "/a/x1" becomes 05 00 00 00 and its five bytes.
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(p.size() >> (8 * i)));
    return s + p;
}

std::string snapshot_header(uint64_t signature, uint64_t count) {
    // The header is 36 bytes: the 8 byte magic, the version 1 in four bytes, eight zero bytes,
    // then signature and count in eight bytes each, lowest first. The literal holding the version
    // needs its explicit length 4, since it would otherwise end at its first NUL. The count is
    // that of records, repeats included.
    std::string s = "ZAVIDX01";
    s += std::string("\x01\0\0\0", 4) + std::string(8, '\0');
    for (uint64_t v : {signature, count})
        for (int i = 0; i < 8; ++i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// Both scans are given the same request, so a difference in their answers can only come from the
// scan. The query_id is the same 1 that index_answer puts in its counter.
SearchRequest request(const char* query, uint64_t limit, uint64_t budget_ms) {
    SearchRequest req;
    req.query = query;
    req.category = "all";
    req.query_id = 1;
    req.max_results = limit;
    req.time_budget_ms = budget_ms;
    return req;
}

// The rows and partial flag of the in-memory index scan: what the snapshot scan must give.
struct IndexAnswer {
    std::vector<std::string> paths;
    bool partial = false;
};
IndexAnswer index_answer(const SearchRequest& req, const SharedIndex& index) {
    IndexAnswer a;
    // The search is called directly and writes into the local answer through the callback. Rows
    // are appended because they may come in more than one Hits message, and their order of arrival
    // is kept for the comparison. The partial flag stays false unless a SearchDone sets it.
    search_query_thread(req, index, std::make_shared<std::atomic<uint64_t>>(1), [&](SearchMsg&& m) {
        if (auto* h = std::get_if<Hits>(&m))
            for (auto& row : h->hits)
                a.paths.push_back(row.path);
        if (auto* d = std::get_if<SearchDone>(&m))
            a.partial = d->partial;
        return true;
    });
    return a;
}

TEST(SnapshotQuery, MatchesTheIndexScanOfTheSameFile) {
    // The process id keeps test programs that run at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("h3-sq-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    SearchIndex ix;
    // The numbers mix two prefixes, two endings and 37 folders, so that name, extension and path
    // conditions each select a different part. For example 7 gives /t/d7/report_7.txt and 15 gives
    // /t/d15/Notes_15.MD; the upper-case forms let queries like ext:md meet names in another
    // letter case.
    for (int i = 0; i < 9000; ++i)
        ix.insert("/t/d" + std::to_string(i % 37) + "/" + (i % 3 ? "report_" : "Notes_") +
                  std::to_string(i) + (i % 5 ? ".txt" : ".MD"));
    ASSERT_TRUE(write_snapshot(ix, file, 42));
    // The comparison index comes from the file and not from ix, so both answers rest on the same
    // bytes in the same record order.
    auto loaded = read_snapshot(file, 42);
    ASSERT_TRUE(loaded);
    SharedIndex shared = make_shared_index(std::move(loaded->index));

    // The list mixes plain words, an extension, a wildcard, a path condition and a regular
    // expression with a word that no path holds and a query of blanks. For the last, what counts
    // is only that both scans treat it alike.
    for (const char* query : {"report", "notes ext:md", "Notes", "*_1?.txt", "path:/d3/ 7",
                              "regex:^report_8\\d+", "zz", "   "}) {
        // A limit of 3 cuts the common queries short, while 100000 exceeds the 9000 paths and can
        // never be reached, so both a capped and a complete scan are compared.
        for (uint64_t limit : {uint64_t{3}, uint64_t{50}, uint64_t{100000}}) {
            // A full minute per query keeps a slow machine from setting the partial flag by
            // running out of time.
            SearchRequest req = request(query, limit, 60000);
            IndexAnswer expected = index_answer(req, shared);
            auto got = search_snapshot(req, file, 42);
            ASSERT_TRUE(got) << query;
            std::vector<std::string> paths;
            for (auto& h : got->hits)
                paths.push_back(h.path);
            EXPECT_EQ(paths, expected.paths) << query << " limit " << limit;
            EXPECT_EQ(got->partial, expected.partial) << query << " limit " << limit;
        }
    }
    // The file was written with signature 42; asking with 43 must give no answer rather than rows
    // of an index built for something else.
    EXPECT_FALSE(search_snapshot(SearchRequest{.query = "r", .max_results = 1}, file, 43));
    fs::remove_all(dir);
}

TEST(SnapshotQuery, RepeatedRecordsCountOnceAndABadRecordAfterTheCapRefusesTheFile) {
    fs::path dir = fs::temp_directory_path() / ("h3-sq2-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    // Three records hold two different paths, so two hits are expected and the repeat does not
    // count towards the limit of 5. The stream is a temporary: it is destroyed at the end of the
    // statement, which flushes and closes the file before the search opens it.
    std::ofstream(file, std::ios::binary) << snapshot_header(7, 3) + snapshot_record("/a/x1") +
                                                 snapshot_record("/a/x1") +
                                                 snapshot_record("/a/x2");
    SearchRequest req{.query = "x", .max_results = 5, .time_budget_ms = 1000};
    auto got = search_snapshot(req, file, 7);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->hits.size(), 2u);
    EXPECT_FALSE(got->partial);
    std::ofstream(file, std::ios::binary) << snapshot_header(7, 3) + snapshot_record("/a/x1") +
                                                 snapshot_record("/a/x2") +
                                                 snapshot_record("/a/\xff");
    // With a limit of 1 the first record already fills the answer, yet the third one, which is not
    // valid UTF-8, must still be reached and refuse the file. A scan that returned at the cap
    // would accept a file that the loader rejects.
    req.max_results = 1;
    EXPECT_FALSE(search_snapshot(req, file, 7));
    fs::remove_all(dir);
}

// A file of many chunks, with paths repeated far from their first record: every thread
// count gives the rows, order, cap and partial flag of the index scan of the same file.
TEST(SnapshotQuery, EveryThreadCountGivesTheIndexScansAnswer) {
    fs::path dir = fs::temp_directory_path() / ("h3-mt-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    const char* words[] = {"report", "Notes", "data", "summary"};
    std::vector<std::string> paths;
    for (int i = 0; i < 250000; ++i) {
        // Every pass adds exactly one path, so paths.size() equals i here, and the lower bound of
        // 3000 keeps the index from going below zero. The first repeat, at 3003, copies entry 4,
        // /g/d4/report_4.txt. The copied entry is never itself a repeat: its number leaves 4 when
        // divided by 11.
        if (i > 3000 && i % 11 == 0) {
            paths.push_back(paths[static_cast<size_t>(i - 2999)]);
            continue;
        }
        paths.push_back("/g/d" + std::to_string(i % 97) + "/" + words[i % 4] + "_" +
                        std::to_string(i) + (i % 5 ? ".txt" : ".MD"));
    }
    // The count is the full 250000, repeats included, because the header counts records and not
    // different paths.
    std::string bytes = snapshot_header(42, paths.size());
    for (const std::string& p : paths)
        bytes += snapshot_record(p);
    // Guards the test's own premise: with a shorter file the threads might have too little to
    // share out for their joins to be tested.
    ASSERT_GT(bytes.size(), 5u << 20);  // many chunks of the scan
    std::ofstream(file, std::ios::binary) << bytes;
    auto loaded = read_snapshot(file, 42);
    ASSERT_TRUE(loaded);
    SharedIndex shared = make_shared_index(std::move(loaded->index));

    for (const char* query : {"report", "notes ext:md", "Notes", "*_1?.txt", "path:/d3/ 7",
                              "regex:^data_24\\d+", "summary_249", "zz", "   "}) {
        for (uint64_t limit : {uint64_t{1}, uint64_t{7}, uint64_t{50}, uint64_t{200000}}) {
            // Ten minutes of budget leave the limit as the only thing that can cut the answer
            // short, also under a slow instrumented build.
            SearchRequest req = request(query, limit, 600000);
            IndexAnswer expected = index_answer(req, shared);
            // The default stretches, and small ones with many more edges for records to cross.
            for (auto [threads, stretch] : {std::pair{1u, size_t{0}},
                                            {2u, size_t{0}},
                                            {3u, size_t{0}},
                                            {4u, size_t{0}},
                                            {3u, size_t{4099}}}) {
                // A stretch of 0 asks for the default size. Rows are compared in order, so threads
                // that finish out of turn must still hand over their hits in file order, with a
                // repeat kept at its first place.
                auto got = search_snapshot(req, file, 42, threads, stretch);
                ASSERT_TRUE(got) << query;
                std::vector<std::string> rows;
                for (auto& h : got->hits)
                    rows.push_back(h.path);
                EXPECT_EQ(rows, expected.paths) << query << " limit " << limit << " threads "
                                                << threads << " stretch " << stretch;
                EXPECT_EQ(got->partial, expected.partial)
                    << query << " limit " << limit << " threads " << threads;
            }
        }
    }
    // Started before the signature is known (as the settings are read meanwhile): the rows
    // come only with the file's signature; with another, or dropped unfinished, the search
    // gives none and its threads end.
    for (auto [threads, stretch] :
         {std::pair{1u, size_t{0}}, {4u, size_t{0}}, {4u, size_t{4099}}}) {
        // The expected answer is taken while the request still has its finite budget. After that
        // the budget is set to the maximum, because for a search started early the real one is
        // given to finish together with the signature.
        SearchRequest req = request("summary_249", 50, 600000);
        IndexAnswer expected = index_answer(req, shared);
        req.time_budget_ms = UINT64_MAX;
        auto right = start_snapshot_search(req, file, threads, stretch);
        auto wrong = start_snapshot_search(req, file, threads, stretch);
        auto dropped = start_snapshot_search(req, file, threads, stretch);
        // Starting succeeds for all three, also for the one that will be asked for the wrong
        // signature, because the signature is not compared until finish.
        ASSERT_TRUE(right && wrong && dropped);
        // Destroys a search that may still be running without calling finish; the test would hang
        // or crash here if its threads outlived it or were never told to stop.
        dropped.reset();
        // finish is called on an rvalue: it uses the search up, so each started search gives its
        // answer once.
        EXPECT_FALSE(std::move(*wrong).finish(43, 600000)) << threads;
        auto got = std::move(*right).finish(42, 600000);
        ASSERT_TRUE(got) << threads;
        std::vector<std::string> rows;
        for (auto& h : got->hits)
            rows.push_back(h.path);
        EXPECT_EQ(rows, expected.paths) << threads << " stretch " << stretch;
        EXPECT_EQ(got->partial, expected.partial) << threads;
    }
    // A bad record in the last chunk refuses the file on every thread count, long after
    // the cap was reached in the first.
    std::string bad = bytes;
    // Only the last byte of the last text changes, the final t of .txt, so all lengths still add
    // up and the broken UTF-8 is the single reason to refuse. The first record, /g/d0/report_0.MD,
    // already fills the limit of 1.
    bad[bad.size() - 1] = '\xff';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
    for (unsigned threads : {1u, 4u})
        EXPECT_FALSE(search_snapshot(
            SearchRequest{.query = "report", .max_results = 1, .time_budget_ms = 600000}, file, 42,
            threads));
    // Cut short inside the last record.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
    // Here the last length promises three bytes more than the file holds; this must refuse the
    // file even though the rows asked for lie far before the cut.
    for (unsigned threads : {1u, 4u})
        EXPECT_FALSE(search_snapshot(
            SearchRequest{.query = "report", .max_results = 1, .time_budget_ms = 600000}, file, 42,
            threads));
    fs::remove_all(dir);
}

// Hits thinly spread over many stretches, the first ones repeats of each other: the
// stretches after the cap's worth of hits are skipped only when their rows are not needed.
TEST(SnapshotQuery, ThinlySpreadRepeatedHitsGiveTheIndexScansAnswer) {
    fs::path dir = fs::temp_directory_path() / ("h3-thin-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    std::vector<std::string> paths;
    for (int i = 0; i < 60000; ++i) {
        // The hits sit at 7, 307, 607 and so on, one in 300 records. These numbers are all odd, so
        // the hundred hits before 30000 are one path, /h/needle_1, and those from 30007 on are all
        // different.
        if (i % 300 == 7)
            paths.push_back(i < 30000 ? "/h/needle_" + std::to_string(i % 2)
                                      : "/h/needle_" + std::to_string(i));
        else
            paths.push_back("/f/pad_" + std::to_string(i));
    }
    std::string bytes = snapshot_header(42, paths.size());
    for (const std::string& p : paths)
        bytes += snapshot_record(p);
    std::ofstream(file, std::ios::binary) << bytes;
    auto loaded = read_snapshot(file, 42);
    ASSERT_TRUE(loaded);
    SharedIndex shared = make_shared_index(std::move(loaded->index));
    // A limit of 1 is met by the first hit, but 2 needs record 30007 and 3 needs 30307. Counting
    // raw hits instead of different paths would stop after the second record with a needle and
    // lose the later rows.
    for (uint64_t limit : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{50}}) {
        SearchRequest req = request("needle", limit, 600000);
        IndexAnswer expected = index_answer(req, shared);
        for (auto [threads, stretch] :
             {std::pair{1u, size_t{4099}}, {4u, size_t{4099}}, {8u, size_t{0}}}) {
            auto got = search_snapshot(req, file, 42, threads, stretch);
            ASSERT_TRUE(got);
            std::vector<std::string> rows;
            for (auto& h : got->hits)
                rows.push_back(h.path);
            EXPECT_EQ(rows, expected.paths) << limit << " threads " << threads;
            EXPECT_EQ(got->partial, expected.partial) << limit << " threads " << threads;
        }
    }
    fs::remove_all(dir);
}

// Texts that hold runs looking like records (a length, then that many bytes, again and
// again) make the threads guess record starts that the length chain does not pass
// through, and records longer than a stretch cross several: on every stretch size and
// thread count the answer is still the index scan's.
TEST(SnapshotQuery, GuessedRecordStartsOffTheLengthChainAreReadAgain) {
    fs::path dir = fs::temp_directory_path() / ("h3-guess-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    // Twelve runs of a length of 2 and the text "zz", 72 bytes in all. Control bytes and NULs are
    // valid UTF-8, so the text may stand inside a path, where a thread that starts in its middle
    // sees a perfect chain of records.
    std::string fake;
    for (int i = 0; i < 12; ++i)
        fake += std::string("\x02\0\0\0zz", 6);
    std::vector<std::string> paths;
    // The order of the branches matters: 0 takes the first one, so the repeat branch never looks
    // up an entry that does not exist yet. Repeats can chain: 11 copies entry 5, 22 copies entry
    // 11 and 44 copies entry 22, which puts /d5/report_5.txt in the file many times. The long
    // texts have more than 5000 bytes and span many of the small stretches.
    for (int i = 0; i < 700; ++i) {
        std::string n = std::to_string(i);
        if (i % 7 == 0)
            paths.push_back("/fake/" + fake + "report_" + n);
        else if (i % 50 == 1)
            paths.push_back("/long/" + std::string(5000 + i, 'a') + "_report_" + n + ".txt");
        else if (i % 3 == 0)
            paths.push_back("/cn/\xe6\x8a\xa5\xe5\x91\x8a_" + n + ".txt");
        else if (i % 11 == 0)
            paths.push_back(paths[static_cast<size_t>(i / 2)]);
        else
            paths.push_back("/d" + std::to_string(i % 13) + "/report_" + n +
                            (i % 2 ? ".txt" : ".md"));
    }
    std::string bytes = snapshot_header(42, paths.size());
    for (const std::string& p : paths)
        bytes += snapshot_record(p);
    std::ofstream(file, std::ios::binary) << bytes + fake;  // trailing bytes are not read
    auto loaded = read_snapshot(file, 42);
    ASSERT_TRUE(loaded);
    SharedIndex shared = make_shared_index(std::move(loaded->index));

    // "zz" matches text inside the false records, so rows read from a wrongly guessed start would
    // show up as extra or cut paths. "zz_none" matches nothing and makes the scan go through the
    // whole file.
    for (const char* query : {"report", "zz", "\xe6\x8a\xa5\xe5\x91\x8a", "*.txt",
                              "path:/fake/ report", "a", "zz_none"}) {
        for (uint64_t limit : {uint64_t{5}, uint64_t{100000}}) {
            SearchRequest req = request(query, limit, 600000);
            IndexAnswer expected = index_answer(req, shared);
            // Sizes 5 and 16 are shorter than any record here, the smallest being 19 bytes with
            // its length, so some stretches hold no record start at all.
            for (size_t stretch : {size_t{5}, size_t{16}, size_t{64}, size_t{300}, size_t{0}}) {
                for (unsigned threads : {1u, 2u, 4u}) {
                    auto got = search_snapshot(req, file, 42, threads, stretch);
                    ASSERT_TRUE(got) << query << " stretch " << stretch;
                    std::vector<std::string> rows;
                    for (auto& h : got->hits)
                        rows.push_back(h.path);
                    EXPECT_EQ(rows, expected.paths) << query << " limit " << limit << " stretch "
                                                    << stretch << " threads " << threads;
                    EXPECT_EQ(got->partial, expected.partial) << query << " stretch " << stretch;
                }
            }
        }
    }
    // With no time at all, the scan stops at its first look at the clock, as the index's.
    SearchRequest hurried = request("report", 50, 0);
    IndexAnswer none = index_answer(hurried, shared);
    // The partial flags are checked apart and not against each other: with no time the index
    // answer has no rows and a false flag, while the snapshot scan reports its empty answer as
    // partial.
    ASSERT_TRUE(none.paths.empty() && none.partial);
    for (unsigned threads : {1u, 4u}) {
        auto got = search_snapshot(hurried, file, 42, threads, 64);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->hits.empty());
        EXPECT_TRUE(got->partial);
    }
    fs::remove_all(dir);
}

// A stretch's bytes are read in two steps when a record reaches past the first: a record
// holding the only hit right where the first step ended is found, wherever that is.
TEST(SnapshotQuery, AHitAcrossTheEndOfAPartlyReadWindowIsFound) {
    fs::path dir = fs::temp_directory_path() / ("h3-edge-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    const std::string needle = "zq_target";
    // The needle is 9 bytes long and moves by 7, so wherever a read ends within the range covered,
    // some length puts that end inside the needle. The long text starts at byte 52, after the 36
    // byte header, a 12 byte record and its own length, so the needle ends at byte 52 + len.
    for (size_t len = 3000; len <= 5200; len += 7) {
        // The filling is sized so that the whole path has exactly len bytes: 3 for "/h/", 9 for
        // the needle and the rest padding.
        std::string hit = "/h/" + std::string(len - 3 - needle.size(), 'a') + needle;
        std::string bytes = snapshot_header(5, 3) + snapshot_record("/f/short") +
                            snapshot_record(hit) + snapshot_record("/f/after");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        for (unsigned threads : {1u, 2u}) {
            auto got = search_snapshot(request("zq_target", 5, 600000), file, 5, threads, 64);
            ASSERT_TRUE(got);
            ASSERT_EQ(got->hits.size(), 1u) << "length " << len << " threads " << threads;
        }
    }
    fs::remove_all(dir);
}

// A needle, a valid character and a broken one at the end of long ASCII records, of
// lengths around one and two 4 KiB pages, are found or refuse the file as the loader would.
TEST(SnapshotQuery, ANeedleOrACharacterAtTheEndOfALongRecordIsFoundOrRefused) {
    fs::path dir = fs::temp_directory_path() / ("h3-ahead-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    // The last tail is the first two bytes of a three-byte character. Its query "a" would match
    // the padding, so a missing answer can only come from the refusal and not from a search
    // without hits.
    const struct Case {
        std::string tail;
        const char* query;
        bool refused;
    } cases[] = {
        {"zq_target", "zq_target", false},
        {"\xe6\x8a\xa5", "\xe6\x8a\xa5", false},
        {"\xe6\x8a", "a", true},
    };
    for (const Case& c : cases) {
        // The step depends on the length: 5 from 4000 up to 4300, then 997 through 5297, 6294 and
        // 7291 to 8288, then 5 again for 8293 and 8298.
        for (size_t len = 4000; len <= 8300; len += len < 4300 || len > 8000 ? 5 : 997) {
            std::string hit = "/h/" + std::string(len - 3 - c.tail.size(), 'a') + c.tail;
            std::string bytes = snapshot_header(5, 3) + snapshot_record("/f/short") +
                                snapshot_record(hit) + snapshot_record("/f/after");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            for (unsigned threads : {1u, 2u}) {
                auto got = search_snapshot(request(c.query, 5, 600000), file, 5, threads);
                // The refusal is asserted before the hits are looked at, since a refused file has
                // no answer to take them from.
                ASSERT_EQ(!got, c.refused) << c.query << " length " << len;
                if (got) {
                    EXPECT_EQ(got->hits.size(), 1u) << c.query << " length " << len;
                }
            }
        }
    }
    fs::remove_all(dir);
}

// Every file the loader refuses gives no answer, whatever the stretch size and the number
// of threads, even when the faulty record comes long after the cap was reached.
TEST(SnapshotQuery, EveryRefusalOfTheLoaderHoldsOnEveryStretchSize) {
    fs::path dir = fs::temp_directory_path() / ("h3-refuse-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "search_index.bin";
    // 300 valid names that all contain "report", some ending in a three-byte character. The long
    // ones check that lengths are kept out of the text check: number 25 has 212 bytes, so its
    // length begins with the byte 0xd4, which would break the UTF-8 if it were read as text.
    std::vector<std::string> good;
    for (int i = 0; i < 300; ++i)
        good.push_back("/r/report_" + std::to_string(i) + (i % 4 ? ".txt" : "_\xe6\x8a\xa5"));
    // Long ASCII names, whose lengths have a byte >= 0x80 before their text.
    for (int i = 25; i < 300; i += 50)
        good[static_cast<size_t>(i)] = "/r/report_" + std::to_string(i) + std::string(200, 'a');
    auto records = [](const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts)
            out += snapshot_record(t);
        return out;
    };
    // Builds the file with one text replaced and, when next is given, the one after it too. An
    // empty next means "leave the neighbour alone", so at may be the last entry only without it.
    // The count always fits the records, which leaves the replaced text as the only fault.
    auto with = [&](size_t at, const std::string& text, const std::string& next = {}) {
        std::vector<std::string> texts = good;
        texts[at] = text;
        if (!next.empty())
            texts[at + 1] = next;
        return snapshot_header(42, texts.size()) + records(texts);
    };
    const std::string whole = snapshot_header(42, good.size()) + records(good);
    // The last good record is left out and an oversized one takes its place, so the count of 300
    // stays true. Its length bytes 01 00 01 00 read as 65537, and that many bytes do follow, so
    // the length itself is the reason to refuse and not a cut file.
    std::string too_long =
        snapshot_header(42, good.size()) + records({good.begin(), good.end() - 1});
    too_long += std::string("\x01\x00\x01\x00", 4) + std::string(65537, 'x');
    // Each case has one fault, in the header, in a text or in how the records end. "Cut in a
    // length" removes the last text and two of the four length bytes before it, while "fewer
    // records" claims one record more than the file holds.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"magic", "ZAVIDX02" + whole.substr(8)},
        {"version", whole.substr(0, 8) + std::string("\x02\0\0\0", 4) + whole.substr(12)},
        {"signature", snapshot_header(43, good.size()) + records(good)},
        {"count zero", snapshot_header(42, 0) + records(good)},
        {"fewer records", snapshot_header(42, good.size() + 1) + records(good)},
        {"empty record", with(150, "")},
        {"record too long", too_long},
        {"not utf-8 in the middle", with(170, "/r/\xe6\x8a")},
        {"not utf-8 at the end", with(299, "/r/report_\xff")},
        {"not utf-8 past a long ascii run", with(120, "/r/" + std::string(300, 'b') + "\xc3")},
        {"not utf-8 after a valid one", with(201, "/r/\xe6\x8a\xa5_\xe6\x8a")},
        {"surrogate", with(3, "/r/\xed\xa0\x80")},
        // Valid if the two texts were one: each record's text is checked on its own.
        {"a character split across two records", with(170, "/r/\xe6", "\x8a\xa5/r")},
        {"cut in the last record", whole.substr(0, whole.size() - 2)},
        {"cut in a length", whole.substr(0, whole.size() - good.back().size() - 2)},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        // The loader is asked first: it defines what must be refused, so a case it accepts is a
        // mistake in the table and stops the test before the scan is judged by it.
        ASSERT_FALSE(read_snapshot(file, 42)) << c.what;
        // The query has a limit of 1, which the first record of most cases fills; the small
        // stretches put the faulty record into a different stretch than that hit.
        for (size_t stretch : {size_t{7}, size_t{100}, size_t{0}})
            for (unsigned threads : {1u, 4u})
                EXPECT_FALSE(
                    search_snapshot(request("report", 1, 600000), file, 42, threads, stretch))
                    << c.what << " stretch " << stretch << " threads " << threads;
    }
    // Bytes after the last counted record are not read, whatever they hold.
    for (const std::string& tail :
         {std::string("\xff\xff"), std::string(4, '\0'), snapshot_record("/r/\xff")}) {
        // The tails are chosen to look like trouble: half a length, a record of length zero, and a
        // well-formed record with broken text. Each would refuse the file if the scan went on past
        // the count in the header.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole + tail;
        for (size_t stretch : {size_t{7}, size_t{0}})
            for (unsigned threads : {1u, 4u}) {
                // The limit of 400 is above the 300 names, so the scan cannot end early and must
                // stop exactly at the last counted record.
                auto got =
                    search_snapshot(request("report", 400, 600000), file, 42, threads, stretch);
                ASSERT_TRUE(got) << "stretch " << stretch;
                EXPECT_EQ(got->hits.size(), good.size());
            }
    }
    fs::remove_all(dir);
}

// Runs `f` on a thread of its own; when it has not returned after a generous wait, a
// writer is opened on the FIFO so that a blocked open returns, and the test fails.
template <class F>
auto without_blocking(F f, const fs::path& fifo) {
    // The launch policy is needed: a deferred call would not start until get, and the wait below
    // would time nothing.
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << fifo;
        // Opening for writing releases a reader that is stuck in its own open, and closing at once
        // gives it the end of the file. O_NONBLOCK keeps this open from blocking in turn when no
        // reader is there. Without the release, get would wait forever and the failure would never
        // be reported.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    return done.get();
}

// A data folder of its own for each run of the program.
struct DataDir {
    fs::path path;
    // The folder is emptied first in case an earlier process with the same id left one behind. All
    // instances in a process share one path, so only one may live at a time: the first to go would
    // delete the other's files. The variable stays set afterwards.
    DataDir() {
        path = fs::temp_directory_path() / ("h3-data-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        ::setenv("LOCALAPPDATA", path.c_str(), 1);
    }
    ~DataDir() { fs::remove_all(path); }
};

TEST(RunHeadless, ExitCodesAndTheirTexts) {
    DataDir data;
    // A query of blanks counts as no query, also with the wide space U+3000 that Chinese input
    // methods type. Each of these ends with code 1 and the usage text before any snapshot is
    // looked for.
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
    // A valid query without a snapshot has a code of its own, 2, and names the path it looked at.
    // The fresh data folder guarantees that no snapshot is there.
    EXPECT_EQ(run_headless({"--query", "x"}, out, err), 2);
    fs::path snap = data.path / "doz" / "search_index.bin";
    EXPECT_EQ(err, "索引快照不存在或已过期（" + snap.string() + "）；先打开一次文件检索建立索引\n");
    EXPECT_EQ(out, "");
}

// A FIFO, a device or a folder at the snapshot path is a damaged snapshot: refused at
// once by the index loader (the window then rebuilds), by the direct scan and headless.
TEST(RunHeadless, AFifoADeviceOrAFolderAtTheSnapshotPathIsRefusedAtOnce) {
    DataDir data;
    fs::path snap = data.path / "doz" / "search_index.bin";
    fs::create_directories(snap.parent_path());
    for (const char* kind : {"fifo", "device", "folder"}) {
        // Clears what the last round left, whichever kind it was; for the device this removes the
        // symbolic link and not its target.
        fs::remove_all(snap);
        if (std::string_view(kind) == "fifo")
            ASSERT_EQ(::mkfifo(snap.c_str(), 0600), 0);
        else if (std::string_view(kind) == "device")
            fs::create_symlink("/dev/zero", snap);
        else
            fs::create_directory(snap);
        // The call returns a bool and not the snapshot, so nothing of the loaded data has to leave
        // the helper's thread. Opening a FIFO without a writer would block here, and /dev/zero
        // would supply bytes without end.
        EXPECT_FALSE(without_blocking([&] { return read_snapshot(snap, 1).has_value(); }, snap))
            << kind;
        EXPECT_FALSE(without_blocking(
            [&] {
                return search_snapshot(SearchRequest{.query = "x", .max_results = 1}, snap, 1)
                    .has_value();
            },
            snap))
            << kind;
        std::string out, err;
        // The lambda fills out and err from another thread; without_blocking waits for its end
        // before it returns, so both are complete when they are compared.
        EXPECT_EQ(without_blocking(
                      [&] {
                          return run_headless({"--query", "x"}, out, err);
                      },
                      snap),
                  2)
            << kind;
        EXPECT_EQ(err,
                  "索引快照不存在或已过期（" + snap.string() + "）；先打开一次文件检索建立索引\n");
        EXPECT_EQ(out, "");
    }
    fs::remove_all(snap);
}

// A path holding a NUL byte names no file, although the part before the NUL does.
TEST(FileMeta, APathHoldingANulNamesNoFile) {
    fs::path dir = fs::temp_directory_path() / ("h3-nul-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string real = (dir / "a.txt").string();
    std::ofstream(real) << "abc";
    // The NUL is added as a counted string, since a literal holding it would end there and leave
    // the plain path of a.txt.
    const std::string with_nul = real + std::string(1, '\0') + "b.txt";
    // First shows that the part before the NUL is a real file of 3 bytes. A call that handed the
    // path on as a C string would find that file and report its size for a different name.
    ASSERT_TRUE(sys::file_meta(real));
    EXPECT_EQ(sys::file_meta(real)->size, 3u);
    EXPECT_FALSE(sys::file_meta(with_nul));
    EXPECT_FALSE(sys::modified_secs(with_nul));
    EXPECT_FALSE(sys::stat_path(with_nul));
    EXPECT_FALSE(sys::ScanFile::open(with_nul));
    ParsedQuery q = parse_query("b", false);
    // The row for such a path is still made and keeps the full text with the NUL, but its size and
    // time stay empty instead of showing those of a.txt.
    SearchHit row = name_row(q, with_nul, path_name(with_nul));
    EXPECT_EQ(row.size, std::nullopt);
    EXPECT_EQ(row.mtime, std::nullopt);
    EXPECT_EQ(row.path, with_nul);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace doz::search
