// Quick search through the island's own lookup of the search program, with no override:
// the build puts every executable, this test's among them, into one folder, as an
// installation puts the programs side by side.

#include <gtest/gtest.h>

#include "../support/peers.hpp"
#include "../support/test_support.hpp"
#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"
#include "search/quick_search.hpp"
#include "settings/search_config.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

TEST(QuickSearch, TheIslandFindsTheSearchProgramBesideItselfAndGetsItsHits) {
    auto program = search_program_path();
    ASSERT_TRUE(program);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(*program, DOZ_SEARCH_BIN, ec))
        << program->string() << " is not the search program of this build, " << DOZ_SEARCH_BIN;

    // The search program answers from the snapshot in the shared data folder, written
    // here as its own index writes it, for a small tree of real files.
    TempDir d;
    testing::ScopedEnv data("LOCALAPPDATA", (d / "lad").string());
    doz::search::SearchConfig config;
    config.scope.custom_roots = {(d / "root").string()};
    ASSERT_TRUE(doz::search::save_search_config(config));
    doz::search::SearchIndex index;
    for (const char* name : {"doz_quick_one.txt", "doz_quick_two.md", "unrelated.txt"}) {
        testing::write_file(d / "root" / name, name);
        index.insert((d / "root" / name).string());
    }
    ASSERT_TRUE(doz::search::write_snapshot(
        index, doz::search::snapshot_path(),
        doz::search::scope_signature(config, doz::search::list_drives())));

    auto [tx, rx] = make_unbounded_channel<SearchOutcome>();
    ASSERT_TRUE(start_quick_search(std::move(tx), "doz_quick", 50));
    auto got = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    const SearchOutcome& out = *got.value;
    EXPECT_EQ(out.query, "doz_quick");
    ASSERT_EQ(out.error, std::nullopt);
    std::vector<std::string> names;
    for (const FileHit& h : out.hits) {
        names.push_back(h.name);
        EXPECT_EQ(h.dir, (d / "root").string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doz_quick_one.txt", "doz_quick_two.md"}));
}

}  // namespace
}  // namespace doz::dozada
