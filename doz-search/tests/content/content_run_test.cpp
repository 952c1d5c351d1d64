// The content run: worker count, the claim cap, the size limit, failures, the time
// budget, cancellation by a newer query, the GB18030 second pass and the hand-over of
// hits to the forwarder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/test_tree.hpp"
#include "content/content_run.hpp"
#include "doz/os/clock.hpp"
#include "query/parse.hpp"

namespace doz::search {
namespace {

using testing::TestTree;

struct Collected {
    std::mutex mu;
    std::vector<SearchMsg> msgs;  // guarded by mu
    std::vector<SearchHit> hits() {
        std::lock_guard lock(mu);
        std::vector<SearchHit> out;
        for (const SearchMsg& m : msgs) {
            if (const Hits* h = std::get_if<Hits>(&m)) {
                out.insert(out.end(), h->hits.begin(), h->hits.end());
            }
        }
        return out;
    }
};

struct RunResult {
    ContentTallies tallies;
    std::vector<SearchHit> hits;
};

SearchRequest request(std::string query, uint64_t max_results = 100) {
    SearchRequest r;
    r.query = std::move(query);
    r.encoding = "auto";
    r.query_id = 7;
    r.max_results = max_results;
    r.max_file_bytes = 1 << 20;
    r.time_budget_ms = 60'000;
    r.mode = SearchMode::Content;
    return r;
}

RunResult run(SearchRequest req, std::vector<std::string> candidates,
              std::function<void(const SearchMsg&)> on_msg = {}) {
    auto collected = std::make_shared<Collected>();
    ContentJob job;
    job.query = parse_query(req.query, req.match_case);
    job.request = req;
    job.start_ms = os::monotonic_millis();
    job.candidates = std::move(candidates);
    job.generation = std::make_shared<std::atomic<uint64_t>>(req.query_id);
    job.tx = [collected, on_msg](SearchMsg&& m) {
        if (on_msg) {
            on_msg(m);
        }
        std::lock_guard lock(collected->mu);
        collected->msgs.push_back(std::move(m));
        return true;
    };
    RunResult out;
    out.tallies = run_content_search(std::move(job));
    out.hits = collected->hits();
    return out;
}

TEST(ContentRun, WorkerCount) {
    struct Case {
        unsigned processors, workers;
    } cases[] = {{0, 4}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {16, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(content_worker_count(c.processors), c.workers) << c.processors;
    }
}

TEST(ContentRun, ClaimCapTruncates) {
    TestTree t;
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        ten += "key\n";
    }
    std::string f = t.write("ten.txt", ten);

    RunResult r = run(request("key", 3), {f});
    EXPECT_EQ(r.hits.size(), 3u);
    EXPECT_EQ(r.tallies.hits, 4u);
    EXPECT_TRUE(r.tallies.truncated);
    EXPECT_EQ(r.tallies.processed, 1u);

    RunResult one = run(request("key", 0), {f});
    EXPECT_EQ(one.hits.size(), 1u);
    EXPECT_TRUE(one.tallies.truncated);

    RunResult all = run(request("key", 10), {f});
    EXPECT_EQ(all.hits.size(), 10u);
    EXPECT_FALSE(all.tallies.truncated);
    EXPECT_FALSE(all.tallies.stopped_early);
    for (const SearchHit& h : all.hits) {
        EXPECT_TRUE(h.from_content);
        EXPECT_EQ(h.score, 100);
        EXPECT_EQ(h.size, 40u);
        EXPECT_EQ(h.name_key, "ten.txt");
    }
}

TEST(ContentRun, EachFileGetsItsOwnHitsWhateverTheFilesBefore) {
    // Files of many hits and long lines among files of few and short ones, so that the
    // room a worker reuses from file to file always held more than the next file needs.
    TestTree t;
    std::vector<std::string> files;
    std::map<std::string, std::vector<std::string>> want;  // path: its lines, in order
    for (int i = 0; i < 60; ++i) {
        std::string text;
        std::vector<std::string>& lines = want[t.path("f" + std::to_string(i) + ".txt")];
        const int count = i % 3 == 0 ? 7 : 1 + i % 2;
        for (int j = 0; j < count; ++j) {
            lines.push_back("key " + std::to_string(i) + "-" + std::to_string(j) +
                            std::string(i % 3 == 0 ? 150 : 0, 'x'));
            text += lines.back() + "\nnone\n";
        }
        files.push_back(t.write("f" + std::to_string(i) + ".txt", text));
    }
    RunResult r = run(request("key", 1000), files);
    std::map<std::string, std::vector<std::string>> got;
    for (const SearchHit& h : r.hits) {
        std::vector<std::string>& lines = got[std::string(h.path)];
        EXPECT_EQ(h.line, 2 * lines.size() + 1) << h.path;
        lines.emplace_back(h.preview);
    }
    EXPECT_EQ(got, want);
}

TEST(ContentRun, SizeLimitAndFailures) {
    TestTree t;
    std::string nine = t.write("nine.txt", "key here\n");
    std::string ten = t.write("ten.txt", "key here!\n");
    std::string fifo = t.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    SearchRequest req = request("key");
    req.max_file_bytes = 9;
    RunResult r = run(req, {nine, ten, fifo, t.path("gone.txt")});
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].path, nine);
    EXPECT_EQ(r.tallies.processed, 4u);
    // The FIFO is refused when opened; the missing file is skipped by its metadata.
    EXPECT_EQ(r.tallies.failed, 1u);

    req.max_file_bytes = 0;
    RunResult none = run(req, {nine, ten});
    EXPECT_TRUE(none.hits.empty());
    EXPECT_EQ(none.tallies.processed, 2u);
    EXPECT_EQ(none.tallies.failed, 0u);
}

TEST(ContentRun, SpentTimeBudget) {
    TestTree t;
    std::string f = t.write("a.txt", "key\n");
    SearchRequest req = request("key");
    req.time_budget_ms = 0;
    RunResult spent = run(req, {f, f});
    EXPECT_TRUE(spent.hits.empty());
    EXPECT_TRUE(spent.tallies.stopped_early);
}

// A time budget spent at the worker's next path leaves it unscanned. The run counts as
// stopped early only when paths beyond those already handed out (64 past the one left)
// were never handed out: a budget that runs out after the last path went out cuts nothing.
TEST(ContentRun, ABudgetSpentAfterThePathsWentOutCutsNothing) {
    TestTree t;
    std::string f = t.write("a.txt", "key\n");
    const struct {
        size_t paths;
        bool cut;
    } cases[] = {{12, false}, {64, false}, {65, true}};
    for (const auto& c : cases) {
        auto [hit_tx, hit_rx] = content::make_hit_queue(kHitBatchCapacity);
        auto feed = std::make_shared<content::PathFeed>();
        feed->paths.assign(c.paths, f);
        auto tally = std::make_shared<content::ContentTally>();
        content::ContentJob job{
            .paths = feed,
            .hits_out = hit_tx,
            .pattern = "key",
            .terms = {"key"},
            .max_file_bytes = 100,
            .time_budget_ms = 0,
            .query_id = 1,
            .query_generation = std::make_shared<std::atomic<uint64_t>>(1),
            .started_ms = os::monotonic_millis(),
            .tally = tally,
        };
        content::content_worker_thread(std::move(job));
        EXPECT_EQ(tally->scanned.load(), 0u);
        EXPECT_TRUE(tally->stop.load());
        EXPECT_EQ(tally->first_abandoned.load(), 0u);
        EXPECT_EQ(content::feeding_cut(*feed, *tally), c.cut) << c.paths << " paths";
    }
}

TEST(ContentRun, NewerQueryCancelsWhilePathsRemain) {
    TestTree t;
    std::vector<std::string> files;
    for (int i = 0; i < 5000; ++i) {
        files.push_back(t.write("f" + std::to_string(i) + ".txt", "key\n"));
    }
    std::shared_ptr<std::atomic<uint64_t>> generation;
    auto collected = std::make_shared<Collected>();
    ContentJob job;
    job.query = parse_query("key", false);
    job.request = request("key", 100000);
    job.start_ms = os::monotonic_millis();
    job.candidates = files;
    job.generation = generation = std::make_shared<std::atomic<uint64_t>>(7);
    // The first batch (256 hits) arrives long before the workers can have taken every
    // path; they stop at the next path they take.
    job.tx = [collected, generation](SearchMsg&& m) {
        generation->store(8);
        std::lock_guard lock(collected->mu);
        collected->msgs.push_back(std::move(m));
        return true;
    };
    ContentTallies tallies = run_content_search(std::move(job));
    EXPECT_TRUE(tallies.stopped_early);
    EXPECT_LT(tallies.processed, 5000u);
    for (const SearchMsg& m : collected->msgs) {
        EXPECT_EQ(std::get<Hits>(m).query_id, 7u);
    }
}

TEST(ContentRun, Gb18030SecondPass) {
    TestTree t;
    // 中文 in GB18030 is D6 D0 CE C4; the file holds no UTF-8 form of it.
    std::string gb = t.write("gb.txt", "line one\n\xd6\xd0\xce\xc4 text\n");
    RunResult word = run(request("中文"), {gb});
    ASSERT_EQ(word.hits.size(), 1u);
    EXPECT_EQ(word.hits[0].line, 2u);
    EXPECT_EQ(word.hits[0].preview, "中文 text");

    EXPECT_TRUE(run(request("regex:中文"), {gb}).hits.empty());
    SearchRequest utf8_only = request("中文");
    utf8_only.encoding = "utf-8";
    EXPECT_TRUE(run(utf8_only, {gb}).hits.empty());
}

TEST(ContentRun, TracesEverySixtyFourFiles) {
    TestTree t;
    ASSERT_EQ(::setenv("LOCALAPPDATA", t.mkdir("data").c_str(), 1), 0);
    std::vector<std::string> files;
    for (int i = 0; i < 130; ++i) {
        files.push_back(t.write("f" + std::to_string(i) + ".txt", "nothing\n"));
    }
    run(request("key"), files);
    std::ifstream in(t.path("data/doz/search_trace.log"));
    // Workers trace concurrently, so the two lines may land in either order.
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre("[doz-search] content scanned 64 files",
                                                       "[doz-search] content scanned 128 files"));
}

struct Place {
    std::string path;
    uint64_t line;
    uint64_t column;
    friend bool operator==(const Place&, const Place&) = default;
};

std::vector<Place> places(std::vector<SearchHit> hits) {
    std::vector<Place> out;
    for (const SearchHit& h : hits) {
        out.push_back({h.path, h.line.value_or(0), h.column.value_or(0)});
    }
    std::sort(out.begin(), out.end(), [](const Place& a, const Place& b) {
        return std::tie(a.path, a.line) < std::tie(b.path, b.line);
    });
    return out;
}

TEST(ContentRun, PlainTermFindsTheLinesTheRegexFinds) {
    TestTree t;
    // Hits on both sides of the 64 KiB read steps, CRLF lines, a term twice in a line,
    // upper case, and a UTF-16LE file whose text is decoded first.
    std::string big;
    for (int i = 0; i < 6000; ++i) {
        big += i % 397 == 0 ? "x Key, then key again\r\n" : "filler text of this line\n";
    }
    std::vector<std::string> files = {
        t.write("big.txt", big),
        t.write("u16.txt", std::string("\xFF\xFE"
                                       "a\0\n\0K\0E\0Y\0\n\0",
                                       14)),
        t.write("none.txt", "ke y\nk-e-y\n"),
    };
    std::vector<Place> plain = places(run(request("key", 100000), files).hits);
    std::vector<Place> regex = places(run(request("regex:key", 100000), files).hits);
    EXPECT_EQ(plain.size(), 17u);
    EXPECT_EQ(plain, regex);
    EXPECT_EQ(plain.front().column, 3u);
}

TEST(ContentRun, PreEncodedGb18030TermFindsTheSecondPassHits) {
    TestTree t;
    // 中文 is D6 D0 CE C4 in GB18030; here the bytes are cut by the 64 KiB read step.
    std::string cut(65535, 'a');
    cut[100] = '\n';
    cut += "\xd6\xd0\xce\xc4 tail\n";
    std::vector<std::string> files = {
        t.write("cut.txt", cut),
        t.write("two.txt", "abc \xd6\xd0\xce\xc4\n"),
        t.write("utf8.txt", "中文 in utf-8\n"),
        t.write("other.txt", "\xc4\xe3\xba\xc3 other words\n"),
    };
    struct Case {
        std::string query;
        std::vector<std::pair<std::string, uint64_t>> want;  // file and line
    };
    const Case cases[] = {
        {"中文", {{"cut.txt", 2}, {"two.txt", 1}, {"utf8.txt", 1}}},
        {"abc 中文x", {}},
        {"abc 中文", {{"two.txt", 1}}},
        {"你好", {{"other.txt", 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, uint64_t>> got;
        for (const Place& p : places(run(request(c.query), files).hits)) {
            got.emplace_back(std::filesystem::path(p.path).filename().string(), p.line);
        }
        EXPECT_EQ(got, c.want) << c.query;
    }
}

TEST(ContentRun, Gb18030SecondPassFindsWhatDecodingTheWholeFileFinds) {
    TestTree t;
    // 中文 is D6 D0 CE C4, 你 is C4 E3. The bytes out of step (81 D6 is one character),
    // bad sequences before a line end and at the end of the file, a four-byte character,
    // CRLF lines between many without the term, the per-file cap, and NUL bytes read
    // before and after the cap.
    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += "\xd6\xd0\xce\xc4 abc\n";
    }
    std::string sparse;
    for (int i = 0; i < 300; ++i) {
        sparse += i % 37 == 0 ? "x \xd6\xd0\xce\xc4 ABC\r\n" : "filler \xc4\xe3 line\n";
    }
    const std::vector<std::string> files = {
        t.write("step.txt", "\x81\xd6\xd0\xce\xc4 abc\n\xd6\xd0\xce\xc4 abc\x81\n"),
        t.write("bad.txt", "abc \xd6\xd0\xce\xc4\x81\x30\nabc\x81\n\xd6\xd0\xce\xc4 abc \x81"),
        t.write("four.txt", "\x81\x30\x81\x30 abc \xd6\xd0\xce\xc4\n"),
        t.write("sparse.txt", sparse),
        t.write("many.txt", many),
        t.write("nul.txt", "\xd6\xd0\xce\xc4 abc\n" + std::string(1, '\0')),
        t.write("late_nul.txt", many + std::string(100000, 'y') + std::string(1, '\0')),
        // A UTF-8 hit that the NUL takes back, before lines that only the second pass finds.
        t.write("mixed.txt", "中文 abc\n" + many + std::string(100000, 'y') + std::string(1, '\0')),
    };
    using Shown = std::tuple<std::string, uint64_t, uint64_t, uint64_t, uint64_t, std::string>;
    auto shown = [](const std::vector<SearchHit>& hits) {
        std::vector<Shown> out;
        for (const SearchHit& h : hits) {
            out.emplace_back(std::filesystem::path(std::string(h.path)).filename().string(),
                             h.line.value_or(0), h.column.value_or(0),
                             h.match_span.value_or(std::pair<uint64_t, uint64_t>()).first,
                             h.match_span.value_or(std::pair<uint64_t, uint64_t>()).second,
                             std::string(h.preview));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const char* query : {"中文", "中文 abc"}) {
        SearchRequest second_pass = request(query, 1000);
        SearchRequest whole = second_pass;
        whole.encoding = "gb18030";
        const std::vector<Shown> got = shown(run(second_pass, files).hits);
        EXPECT_EQ(got, shown(run(whole, files).hits)) << query;
        // step 1 of 2 lines, bad 2, four 1, sparse 9, many, late_nul and mixed 50 each.
        EXPECT_EQ(got.size(), 163u) << query;
    }
}

HitBatch batch_of(std::string path, size_t lines) {
    HitBatch b;
    b.path = std::move(path);
    b.lines.resize(lines);
    return b;
}

// Far enough ahead that only a wake-up, never the due time, ends a wait.
constexpr uint64_t kNever = ~uint64_t{0} / 2;

TEST(HitQueue, BatchesComeInOrderAndTheLastSenderEndsTheWait) {
    auto [tx, rx] = content::make_hit_queue(kHitBatchCapacity);
    std::thread worker([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(tx.send(batch_of("p" + std::to_string(i), 1)));
        }
    });
    std::vector<std::string> got;
    for (bool gone = false; !gone;) {
        content::HitReceiver::Taken t = rx.take(0, kNever);
        for (const HitBatch& b : t.batches) {
            got.push_back(b.path);
        }
        gone = t.senders_gone;
    }
    worker.join();
    EXPECT_THAT(got, ::testing::ElementsAre("p0", "p1", "p2"));
}

TEST(HitQueue, SendWakesAForwarderWhoseFlushIsDue) {
    auto [tx, rx] = content::make_hit_queue(kHitBatchCapacity);
    // Due already and holding nothing: the wait lasts until a batch comes.
    std::thread forwarder([&rx] {
        content::HitReceiver::Taken t = rx.take(0, 0);
        while (t.batches.empty()) {
            t = rx.take(0, 0);
        }
        EXPECT_EQ(t.batches.front().path, "a");
        EXPECT_FALSE(t.senders_gone);
    });
    EXPECT_TRUE(tx.send(batch_of("a", 1)));
    forwarder.join();
    // Hits held by the forwarder past their due time end its wait with nothing new.
    content::HitReceiver::Taken t = rx.take(5, 0);
    EXPECT_TRUE(t.batches.empty());
    EXPECT_FALSE(t.senders_gone);
}

TEST(HitQueue, FullQueueHoldsTheSenderUntilTakenOrTheReceiverGoes) {
    auto queue = std::make_optional(content::make_hit_queue(1));
    content::HitSender& tx = queue->first;
    EXPECT_TRUE(tx.send(batch_of("a", 1)));
    std::thread second([&tx] { EXPECT_TRUE(tx.send(batch_of("b", 1))); });
    // The full queue wakes the forwarder whatever its due time.
    content::HitReceiver::Taken t = queue->second.take(0, kNever);
    ASSERT_FALSE(t.batches.empty());
    EXPECT_EQ(t.batches.front().path, "a");
    second.join();
    std::thread third([&tx] { EXPECT_FALSE(tx.send(batch_of("c", 1))); });
    { auto gone = std::move(queue->second); }
    third.join();
    EXPECT_FALSE(tx.send(batch_of("d", 1)));
}

TEST(HitQueue, AFullFlushOfHitsEndsTheWaitBeforeItsDueTime) {
    auto [tx, rx] = content::make_hit_queue(kHitBatchCapacity);
    EXPECT_TRUE(tx.send(batch_of("a", 200)));
    // With the 100 the forwarder holds, 300 hits wait: one flush's worth.
    content::HitReceiver::Taken t = rx.take(100, kNever);
    ASSERT_EQ(t.batches.size(), 1u);
    EXPECT_EQ(t.batches.front().lines.size(), 200u);
}

TEST(HitQueue, OnceHitsWentOutAFullFlushWaitsForMoreOrItsDueTime) {
    auto [tx, rx] = content::make_hit_queue(kHitBatchCapacity);
    EXPECT_TRUE(tx.send(batch_of("a", 200)));
    // 300 hits after the first ones went out wait for the due time, never less.
    const auto due = static_cast<uint64_t>(os::unix_millis()) + 200;
    content::HitReceiver::Taken t = rx.take(100, due, true);
    EXPECT_GE(static_cast<uint64_t>(os::unix_millis()), due);
    ASSERT_EQ(t.batches.size(), 1u);
    // Eight flushes' worth end the wait at once.
    EXPECT_TRUE(tx.send(batch_of("b", 1948)));
    t = rx.take(100, kNever, true);
    ASSERT_EQ(t.batches.size(), 1u);
    EXPECT_EQ(t.batches.front().path, "b");
}

}  // namespace
}  // namespace doz::search
