/*
 * Runs the quick search against small shell scripts that play the search program, and checks how
 * output, exit code and running time turn into a SearchOutcome. Each script lives in its own
 * temporary folder and is passed to run_quick_search by path, so the lookup of the real program is
 * left out. Later tests cover the worker thread, which delivers its outcome through a channel, and
 * the real program when the build names one. The last two test the reply parser and the ordering
 * of hits directly, without a process.
 */
#include "search/quick_search.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/peers.hpp"
#include "../support/test_support.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// A stand-in for the search program: a shell script with the given body.
fs::path fake_program(const TempDir& d, const std::string& body) {
    fs::path p = d / "doz-search";
    // The #! line lets the file be started by its path like a program, which also needs the
    // execute permission set next.
    testing::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

// Contains no single quote, so the tests can place it between single quotes in a shell script
// unchanged.
constexpr const char* kOneHit =
    R"({"query":"x","partial":false,"elapsed_ms":3,"index_age_secs":42,"hits":[)"
    R"({"path":"/a/b.txt","name":"b.txt","dir":"/a","size":3,"mtime":null}]})";

// A non-zero exit makes the error from stderr without its final newline, or from the exit code if
// stderr is empty. A signal counts as 128 plus its number, so kill -9 gives 137. With exit code 0
// stderr is ignored, and output that cannot be parsed is itself an error.
TEST(QuickSearch, ChildOutcomes) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> error;  // exact, or the prefix when ends with "…"
        size_t hits;
        uint64_t age;
    } cases[] = {
        {"valid reply", std::string("printf '%s\\n' '") + kOneHit + "'", std::nullopt, 1, 42},
        {"reply without an age", R"(echo '{"hits":[]}')", std::nullopt, 0, 0},
        {"exit 2 with a message", "printf '索引快照不存在\\n' >&2; exit 2", "索引快照不存在", 0, 0},
        {"exit 3 without a message", "exit 3", "检索退出码 3", 0, 0},
        {"ended by a signal", "kill -9 $$", "检索退出码 137", 0, 0},
        {"empty output", "exit 0", "解析检索结果失败：…", 0, 0},
        {"garbage", "printf 'garbage\\001'", "解析检索结果失败：…", 0, 0},
        {"stderr is ignored on success", R"(echo oops >&2; echo '{"hits":[],"index_age_secs":1}')",
         std::nullopt, 0, 1},
    };
    for (const auto& c : cases) {
        TempDir d;
        SearchOutcome out = run_quick_search(fake_program(d, c.body), "x", 50);
        EXPECT_EQ(out.query, "x") << c.what;
        EXPECT_EQ(out.hits.size(), c.hits) << c.what;
        EXPECT_EQ(out.index_age_secs, c.age) << c.what;
        // The mark "…" takes three bytes in UTF-8, so cutting three from the end leaves the prefix
        // to compare.
        if (c.error && c.error->ends_with("…")) {
            ASSERT_TRUE(out.error) << c.what;
            EXPECT_TRUE(out.error->starts_with(c.error->substr(0, c.error->size() - 3)))
                << c.what << ": " << *out.error;
        } else {
            // Compares the optionals themselves, so a row without an error also demands that none
            // was reported.
            EXPECT_EQ(out.error, c.error) << c.what;
        }
    }
}

TEST(QuickSearch, HitsKeepTheirOrderAndFields) {
    TempDir d;
    SearchOutcome out =
        run_quick_search(fake_program(d, std::string("printf '%s\\n' '") + kOneHit + "'"), "x", 5);
    ASSERT_EQ(out.hits.size(), 1u);
    // The null mtime arrives as an empty optional, not as 0.
    EXPECT_EQ(out.hits[0], (FileHit{"/a/b.txt", "b.txt", "/a", 3, std::nullopt}));
}

TEST(QuickSearch, ArgumentsTravelAsAVectorNeverThroughAShell) {
    TempDir d;
    fs::path log = d / "args";
    // The script logs every argument in its own brackets, so an argument split at a space would
    // show up as an extra pair.
    fs::path p = fake_program(d, "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + log.string() +
                                     "'; done; echo '{\"hits\":[]}'");
    SearchOutcome out = run_quick_search(p, "a b; touch pwned $(id)", 50);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(testing::read_all(log), "[--query][a b; touch pwned $(id)][--limit][50][--json]");
    EXPECT_FALSE(fs::exists(d / "pwned"));
}

// A parent that waited for the exit before reading would block here: the child cannot finish
// writing once the pipe is full, and the deadline would end it.
TEST(QuickSearch, AReplyLargerThanThePipeIsReadWhileTheChildRuns) {
    // About 300 KiB of hits: far beyond one pipe buffer.
    std::string hits;
    for (int i = 0; i < 2000; ++i) {
        if (i)
            hits += ",";
        // The format pads the number with zeros to 120 characters, in both path and name; doubled
        // braces stand for single ones in the JSON.
        hits += fmt::format(
            R"({{"path":"/d/{0:0>120}","name":"{0:0>120}","dir":"/d","size":{0},"mtime":1}})", i);
    }
    TempDir d;
    testing::write_file(d / "reply.json", R"({"hits":[)" + hits + "]}");
    SearchOutcome out = run_quick_search(
        fake_program(d, "cat '" + (d / "reply.json").string() + "'"), "x", 50, 3000);
    EXPECT_EQ(out.error, std::nullopt);
    // All 2000 hits come back although the limit is 50: the limit is only handed to the program,
    // and the reply is not cut to it.
    EXPECT_EQ(out.hits.size(), 2000u);
}

TEST(QuickSearch, AChildThatNeverEndsIsKilledAtTheDeadline) {
    TempDir d;
    fs::path pidfile = d / "pid";
    // exec replaces the shell with sleep under the same process id, so the id written to the file
    // is that of the process which has to be killed.
    SearchOutcome out = run_quick_search(
        fake_program(d, "echo $$ > '" + pidfile.string() + "'; exec sleep 30"), "x", 50, 300);
    EXPECT_EQ(out.error, "文件检索超时（索引可能损坏，重新打开一次文件检索可重建）");
    // The child was waited for: its process is gone, not a zombie left behind.
    pid_t pid = std::stoi(testing::read_all(pidfile));
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(pid)));
}

TEST(QuickSearch, MissingProgram) {
    TempDir d;
    // The folder is empty, so starting the program fails; the whole outcome must equal the one
    // built by search_failed_outcome.
    SearchOutcome out = run_quick_search(d / "doz-search", "x", 50);
    EXPECT_EQ(out, search_failed_outcome("x", "找不到 doz-search.exe（应与vad放在同一目录）"));
}

TEST(QuickSearch, WorkerSendsOneOutcome) {
    // The search program beside this test may run: it must not read the user's data.
    TempDir d;
    testing::ScopedEnv data("LOCALAPPDATA", d.path().string());
    auto [tx, rx] = make_unbounded_channel<SearchOutcome>();
    ASSERT_TRUE(start_quick_search(std::move(tx), "query", 50));
    auto got = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    // Only the query is compared, because hits and error depend on whether a search program is
    // found and what it answers.
    EXPECT_EQ(got.value->query, "query");
    // The sender was moved into the worker, so the channel disconnects once the worker is done; a
    // second outcome would arrive here instead.
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(60)).status, RecvStatus::disconnected);
}

#ifdef DOZ_SEARCH_BIN
TEST(QuickSearch, RealSearchProgramReportsItsMessages) {
    TempDir d;
    testing::ScopedEnv data("LOCALAPPDATA", d.path().string());
    // The data folder is empty, so the program has no snapshot to answer from, and its message
    // must name the folder it looked in.
    SearchOutcome none = run_quick_search(DOZ_SEARCH_BIN, "report", 50);
    ASSERT_TRUE(none.error);
    EXPECT_TRUE(none.error->starts_with("索引快照不存在或已过期（")) << *none.error;
    EXPECT_NE(none.error->find((d / "doz").string()), std::string::npos) << *none.error;
    EXPECT_FALSE(none.error->ends_with("\n"));

    // U+3000 is the wide space used in Chinese text; a query of nothing else counts as blank and
    // brings the usage line.
    SearchOutcome blank = run_quick_search(DOZ_SEARCH_BIN, "\u3000", 50);
    EXPECT_EQ(blank.error, "用法：doz-search --query <关键词> [--limit N] --json");
}
#endif

// Only hits is required at the top level. Unknown or unused keys may hold any value, so "partial"
// passes as text, yet repeating even a skipped key is refused. In a hit, dir may be empty but not
// absent, while size and mtime may be null or absent.
TEST(ReplyReader, Table) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
    } cases[] = {
        {"minimal", R"({"hits":[]})", true},
        {"white space around", " \n{ \"hits\" : [ ] }\n\t", true},
        {"unknown keys of any shape", R"({"x":{"y":[1,-2,3.5]},"partial":"no","hits":[]})", true},
        {"null and absent size and mtime",
         R"({"hits":[{"path":"p","name":"n","dir":"","size":null}]})", true},
        {"no hits", R"({"index_age_secs":1})", false},
        {"repeated skipped key", R"({"query":"a","query":"b","hits":[]})", false},
        {"repeated key in a hit", R"({"hits":[{"path":"p","path":"q","name":"n","dir":""}]})",
         false},
        {"negative size", R"({"hits":[{"path":"p","name":"n","dir":"","size":-1}]})", false},
        {"fractional mtime", R"({"hits":[{"path":"p","name":"n","dir":"","mtime":1.5}]})", false},
        {"size as text", R"({"hits":[{"path":"p","name":"n","dir":"","size":"3"}]})", false},
        {"missing dir", R"({"hits":[{"path":"p","name":"n"}]})", false},
        {"negative age", R"({"index_age_secs":-1,"hits":[]})", false},
        {"trailing characters", R"({"hits":[]} x)", false},
        {"an array", R"([[]])", false},
        {"hits not an array", R"({"hits":{}})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_reply(c.text).has_value(), c.ok) << c.what;
}

// True means that the first name goes before the second. Equal names give false both ways, which
// std::stable_sort needs from its comparison.
TEST(CompareSearchHits, PrefixThenLengthThenBytes) {
    EXPECT_TRUE(compare_search_hits("no", "notepad", "anote"));
    EXPECT_FALSE(compare_search_hits("no", "anote", "notepad"));
    EXPECT_TRUE(compare_search_hits("no", "nod", "notepad"));
    EXPECT_TRUE(compare_search_hits("no", "noa", "nob"));
    EXPECT_FALSE(compare_search_hits("no", "same", "same"));
    // Characters, not bytes, decide the length: two CJK characters beat three letters.
    EXPECT_TRUE(compare_search_hits("x", "记事", "abc"));

    // "anote" is shorter than "notepad" but does not begin with "no", so it comes last; among the
    // others length decides.
    std::vector<std::string> keys = {"anote", "notepad", "nod", "no", "nod"};
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return compare_search_hits("no", a, b);
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"no", "nod", "nod", "notepad", "anote"}));
}

}  // namespace
}  // namespace doz::dozada
