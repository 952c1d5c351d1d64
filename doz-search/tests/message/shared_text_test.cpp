// Shared hit texts: copies that share a buffer, and buffers that many texts are taken from.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "message/shared_text.hpp"

namespace doz::search {
namespace {

TEST(SharedText, CopiesKeepTheBytesWhateverHappensToTheOthers) {
    const std::string source = "/home/u/a file with a long name.txt";
    struct Case {
        SharedText text;
        std::string_view want;
    } cases[] = {
        {SharedText(source), source},
        {SharedText(std::string_view(source).substr(6)), "u/a file with a long name.txt"},
        {SharedText("short"), "short"},
        {SharedText(""), ""},
        {SharedText(), ""},
    };
    for (Case& c : cases) {
        SharedText copy = c.text;
        SharedText assigned;
        assigned = copy;
        SharedText moved = std::move(c.text);
        EXPECT_TRUE(c.text.empty());
        c.text = "other";  // the old buffer lives on in the copies
        EXPECT_EQ(copy, c.want);
        EXPECT_EQ(assigned, c.want);
        EXPECT_EQ(moved, c.want);
        EXPECT_EQ(moved.size(), c.want.size());
        EXPECT_EQ(c.text, "other");
    }
    // Compared by bytes with every kind of text, and ordered by them.
    const SharedText a = source;
    EXPECT_EQ(a, source);
    EXPECT_EQ(source, a);
    EXPECT_EQ(a, SharedText(source));
    EXPECT_NE(a, "/home/u");
    EXPECT_LT(SharedText("a/b"), SharedText("a/c"));
    EXPECT_LT(SharedText(""), SharedText("a"));
}

TEST(SharedTextBuffer, TextsTakenOutliveTheBufferAndAnyThreadMayDropThem) {
    std::vector<SharedText> texts;
    {
        SharedTextBuffer buffer(64);
        const size_t path_at = buffer.append("/d/f.txt");
        const size_t line_at = buffer.append("first line");
        buffer.append("second");
        EXPECT_EQ(buffer.size(), 24u);
        texts.push_back(buffer.text(path_at, 8));
        texts.push_back(buffer.text(line_at, 10));
        texts.push_back(buffer.text(line_at + 6, 4));
        texts.push_back(buffer.text(18, 6));
        EXPECT_TRUE(buffer.text(3, 0).empty());
        // Dropped while the buffer is still being taken from: the others stay.
        SharedText dropped = buffer.text(path_at, 3);
    }
    EXPECT_EQ(texts[0], "/d/f.txt");
    EXPECT_EQ(texts[1], "first line");
    EXPECT_EQ(texts[2], "line");
    EXPECT_EQ(texts[3], "second");

    // Copies made and dropped on several threads at once; the last one frees the buffer
    // (the sanitizer build checks that it is freed once).
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = texts] {
            for (int i = 0; i < 1000; ++i) {
                std::vector<SharedText> more(copy.begin(), copy.end());
                EXPECT_EQ(more[1], "first line");
            }
        });
    }
    texts.clear();
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST(SharedTextDrop, TextsGivenInRunsLetGoOfEachBufferOnceAndSpareOtherCopies) {
    std::vector<SharedText> kept;
    {
        SharedTextBuffer one(16);
        one.append("/a/b.txt");
        SharedTextBuffer two(16);
        two.append("/c/d.txt");
        // Runs of one buffer, a text of its own, an empty one, a buffer met again later.
        std::vector<SharedText> given = {one.text(0, 8), one.text(3, 5), SharedText("own"),
                                         SharedText(),   two.text(0, 8), one.text(0, 2),
                                         two.text(3, 5)};
        kept = {one.text(0, 8), two.text(3, 5), given[2]};
        SharedTextDrop drop;
        for (SharedText& text : given) {
            drop.add(text);
            EXPECT_TRUE(text.empty());
        }
    }
    // The copies kept outlive the drop and the buffers; the sanitizer build checks that
    // each buffer is freed once, with the last of them.
    EXPECT_EQ(kept[0], "/a/b.txt");
    EXPECT_EQ(kept[1], "d.txt");
    EXPECT_EQ(kept[2], "own");
}

}  // namespace
}  // namespace doz::search
