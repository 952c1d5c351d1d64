/*
 * Runs the clipboard search over four fixed entries and compares the ids of the returned pointers,
 * in list order, with those expected for each query.
 */
#include "records/clip_filter.hpp"

#include <gtest/gtest.h>

namespace doz::dozada {
namespace {

TEST(ClipFilter, MatchesLowerCasedTextOrNote) {
    auto item = [](uint64_t id, std::string text, std::string note = {}) {
        ClipItem c;
        c.id = id;
        c.text = std::move(text);
        c.note = std::move(note);
        return c;
    };
    const std::vector<ClipItem> items = {
        item(1, "HELLOWORLD"),
        item(2, "nothing here", "Hello note"),
        item(3, "ÄRGER"),  // lower-cased beyond ASCII
        item(4, "other"),
    };
    auto ids = [&](std::string_view q) {
        std::vector<uint64_t> out;
        for (const ClipItem* c : matches_query(items, q))
            out.push_back(c->id);
        return out;
    };
    // An empty query keeps every entry.
    EXPECT_EQ(ids(""), (std::vector<uint64_t>{1, 2, 3, 4}));
    // Entry 2 is found through its note, as its text has no such word.
    EXPECT_EQ(ids("hello"), (std::vector<uint64_t>{1, 2}));
    // The query sits in the middle of HELLOWORLD, so a match need not start a word.
    EXPECT_EQ(ids("lowo"), (std::vector<uint64_t>{1}));
    EXPECT_EQ(ids("ärg"), (std::vector<uint64_t>{3}));
    EXPECT_EQ(ids("HELLO"), (std::vector<uint64_t>{}));  // the query is not lower-cased here
    EXPECT_EQ(ids("zzz"), (std::vector<uint64_t>{}));
}

}  // namespace
}  // namespace doz::dozada
