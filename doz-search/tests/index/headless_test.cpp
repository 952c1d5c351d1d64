// The headless search: argument scan, exit codes with their texts, and the Reply JSON
// written and read back strictly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "headless/headless.hpp"
#include "headless/reply.hpp"
#include "index/scope.hpp"
#include "index/snapshot.hpp"
#include "settings/search_config.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessArgs, ScanTable) {
    using Args = std::vector<std::string>;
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
        for (auto& s : c.args) joined += s + " ";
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
    r.hits.push_back(file_hit_for("/home/u/\xe6\x8a\xa5\xe5\x91\x8a \"q\".docx", 12, 1700000000));
    r.hits.push_back(file_hit_for("/x.txt", std::nullopt, std::nullopt));
    r.hits.push_back(file_hit_for("bare", 0, 0));
    EXPECT_EQ(write_reply_json(r),
              "{\"query\":\"a\\\"b\\\\c\\t\\u0001/\x7f\",\"partial\":true,\"elapsed_ms\":15,"
              "\"index_age_secs\":3600,\"hits\":["
              "{\"path\":\"/home/u/\xe6\x8a\xa5\xe5\x91\x8a \\\"q\\\".docx\",\"name\":\"\xe6\x8a\xa5\xe5\x91\x8a "
              "\\\"q\\\".docx\",\"dir\":\"/home/u\",\"size\":12,\"mtime\":1700000000},"
              "{\"path\":\"/x.txt\",\"name\":\"x.txt\",\"dir\":\"\",\"size\":null,\"mtime\":null},"
              "{\"path\":\"bare\",\"name\":\"bare\",\"dir\":\"\",\"size\":0,\"mtime\":0}]}\n");
    Reply empty;
    EXPECT_EQ(write_reply_json(empty),
              "{\"query\":\"\",\"partial\":false,\"elapsed_ms\":0,\"index_age_secs\":0,\"hits\":[]}\n");

    auto back = read_reply_json(write_reply_json(r));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->hits, r.hits);
    EXPECT_EQ(back->index_age_secs, 3600u);
}

TEST(ReplyJson, TheIslandsReaderIsStrict) {
    auto ok = read_reply_json(
        " {\"hits\":[{\"path\":\"/a\",\"name\":\"a\",\"dir\":\"\",\"extra\":[1]}],\"other\":{}} \n");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->index_age_secs, 0u);
    EXPECT_FALSE(ok->hits.at(0).size);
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

// A data folder of its own for each run of the program.
struct DataDir {
    fs::path path;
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
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--query"}, {"--query", ""}, {"--query", "   "}, {"--query", "\u3000"},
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
