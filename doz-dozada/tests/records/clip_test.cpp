// dozada_clipboard.json and the image folder: reading rules, written form, ids, image
// names, trimming and the refusal to overwrite a damaged history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/data_dir_fixture.hpp"
#include "doz/config_store.hpp"
#include "records/app_state.hpp"

namespace doz::dozada {
namespace {

using testing::DataDirTest;
using ::testing::HasSubstr;

// The hash and time are fixed, so a test that compares whole records has to set both fields to
// what its JSON holds, as ReadingRules does.
ClipItem text_item(uint64_t id, std::string text) {
    ClipItem c;
    c.id = id;
    c.text = std::move(text);
    c.hash = 0xcbf29ce484222325ull;
    c.created_at = 1741564800;
    return c;
}

// The image name follows from the id: 7 gives "7.png", the name clip_image_path accepts for that
// entry. The hash is the largest uint64_t, so a round trip through a signed integer or a double
// would change it.
ClipItem image_item(uint64_t id, bool pinned = false) {
    ClipItem c;
    c.id = id;
    c.kind = ClipKind::image;
    c.image = std::to_string(id) + ".png";
    c.width = 640;
    c.height = 480;
    c.hash = 18446744073709551615ull;
    c.created_at = 1741564801;
    c.pinned = pinned;
    return c;
}

// The quotes, the line break and the non-ASCII letters make the golden comparison cover string
// escaping. next_id 8 is one above the highest id, 7.
ClipFile sample_clips() {
    ClipItem t = text_item(4, "password \"x\"\n\u00e9");
    t.note = "备注";
    t.pinned = true;
    return ClipFile{8, {image_item(7), t}};
}

TEST(ClipFileJson, WrittenFormMatchesTheGoldenFile) {
    EXPECT_EQ(serialize_clip_file(sample_clips()), testing::golden("dozada_clipboard.json"));
    // An empty history keeps its list on one line and ends without a line break.
    EXPECT_EQ(serialize_clip_file(ClipFile{1, {}}), "{\n  \"next_id\": 1,\n  \"items\": []\n}");
    auto back = parse_clip_file(testing::golden("dozada_clipboard.json"));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, sample_clips());
}

TEST(ClipFileJson, ReadingRules) {
    // next_id, text, note, sizes and pinned may be missing, and a null image counts as none. The
    // second item gives its kind as an object with a null value, which reads the same as the plain
    // string.
    auto minimal =
        parse_clip_file(R"({"items":[{"id":1,"kind":"text","hash":5,"created_at":6,"image":null},)"
                        R"({"id":2,"kind":{"image":null},"hash":5,"created_at":6}]})");
    ASSERT_TRUE(minimal) << minimal.error().text();
    ClipItem expected = text_item(1, "");
    expected.hash = 5;
    expected.created_at = 6;
    EXPECT_EQ(minimal->items[0], expected);
    EXPECT_EQ(minimal->items[1].kind, ClipKind::image);

    // Records may also come as arrays in field order. Of the ten item fields the last two can be
    // left out: here hash is 9 and created_at 10. The seven-element row below stops before
    // created_at and is refused.
    auto positional = parse_clip_file(R"([3, [[1, "text", "hi", null, 0, 0, 9, 10]]])");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(positional->items[0].text, "hi");
    EXPECT_EQ(positional->items[0].created_at, 10u);

    struct Case {
        std::string text;
        std::string error;
    };
    // An empty error text matches every message, so the last two rows, a byte order mark and a
    // second document after the first, check just that reading fails.
    const std::vector<Case> bad = {
        {R"({"items":[{"id":1,"kind":"text","created_at":6}]})", "missing field `hash`"},
        {R"({"items":[{"id":1,"kind":"file","hash":5,"created_at":6}]})",
         "unknown variant `file`, expected `text` or `image`"},
        {R"({"items":[[1,"text","hi",null,0,0,9]]})",
         "invalid length 7, expected struct ClipItem with 10 elements"},
        {R"({"items":[{"id":1,"id":2,"kind":"text","hash":5,"created_at":6}]})",
         "duplicate field `id`"},
        {R"({"items":[{"id":1,"kind":"text","hash":5,"created_at":6,"width":-1}]})", "-1"},
        {"\xEF\xBB\xBF{}", ""},
        {"{} {}", ""},
    };
    for (const auto& c : bad) {
        auto r = parse_clip_file(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.text;
    }
}

class ClipStoreTest : public DataDirTest {
  protected:
    void SetUp() override {
        DataDirTest::SetUp();
        store_.path = dozada_clipboard_path();
        store_.image_dir = dozada_clipboard_image_dir();
        std::filesystem::create_directories(store_.image_dir);
    }
    // The item must have an image name, as it is dereferenced. The trimming tests depend on the
    // file's size and not on its content, so plain filler will do.
    void put_image(const ClipItem& item, size_t bytes) {
        write(store_.image_dir / *item.image, std::string(bytes, 'x'));
    }
    bool has_file(uint64_t id) const {
        return std::filesystem::exists(store_.image_dir / (std::to_string(id) + ".png"));
    }
    std::vector<uint64_t> item_ids() const {
        std::vector<uint64_t> out;
        for (const auto& c : store_.file.items)
            out.push_back(c.id);
        return out;
    }
    ClipStore store_;
};

TEST_F(ClipStoreTest, LoadRepairsIdsAndCreatesTheImageFolder) {
    std::filesystem::remove_all(data_);
    ::testing::internal::CaptureStderr();
    // A missing history is no error: it loads as empty, with nothing on stderr.
    EXPECT_EQ(load_clip_file(), (ClipFile{1, {}}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::is_directory(dozada_clipboard_image_dir()));

    struct Case {
        std::string text;
        uint64_t next_id;
    };
    const std::string items = R"([{"id":4,"kind":"text","hash":1,"created_at":1},)"
                              R"({"id":9,"kind":"text","hash":2,"created_at":1}])";
    // next_id is raised to one above the highest stored id and never lowered: with ids 4 and 9, a
    // stored 5 becomes 10 while 12 stays. With no items, 0 becomes 1.
    const std::vector<Case> cases = {
        {R"({"next_id":0,"items":)" + items + "}", 10},  {R"({"items":)" + items + "}", 10},
        {R"({"next_id":5,"items":)" + items + "}", 10},  {R"({"next_id":0,"items":[]})", 1},
        {R"({"next_id":12,"items":)" + items + "}", 12},
    };
    for (const auto& c : cases) {
        write(dozada_clipboard_path(), c.text);
        EXPECT_EQ(load_clip_file().next_id, c.next_id) << c.text;
    }
}

TEST_F(ClipStoreTest, ImageFilesAreOnlyEverTheEntrysOwnName) {
    write(root_ / "outside.png", "keep");
    write(data_ / "dozada.toml", "keep");
    std::vector<ClipItem> foreign;
    // For id 7 each of these differs from "7.png": paths that leave the folder, another entry's
    // image, and near misses such as a leading zero or an upper-case extension.
    for (const char* name : {"../../outside.png", "../dozada.toml", "8.png", "/etc/hostname",
                             "7.png/..", "07.png", "7.PNG"}) {
        ClipItem c = image_item(7);
        c.image = name;
        EXPECT_FALSE(clip_image_path(store_.image_dir, c)) << name;
        delete_clip_file(store_.image_dir, c);
        foreign.push_back(c);
    }
    EXPECT_EQ(read(root_ / "outside.png"), "keep");
    EXPECT_EQ(read(data_ / "dozada.toml"), "keep");

    // Trimming such entries drops them but deletes nothing outside their own name.
    store_.file.items = foreign;
    // A count limit of 1 leaves one of the seven entries.
    trim_clip_history(store_, 1, 1);
    EXPECT_EQ(store_.file.items.size(), 1u);
    EXPECT_EQ(read(root_ / "outside.png"), "keep");

    ClipItem own = image_item(7);
    put_image(own, 3);
    EXPECT_EQ(clip_image_path(store_.image_dir, own), store_.image_dir / "7.png");
    delete_clip_file(store_.image_dir, own);
    EXPECT_FALSE(has_file(7));
}

TEST_F(ClipStoreTest, AllocatedIdsSkipStoredAndTakenNames) {
    store_.file = ClipFile{2, {text_item(5, "a")}};
    put_image(image_item(6), 1);  // left by a history this process could not read
    put_image(image_item(7), 1);
    // Stored id 5 rules out everything up to 5, and the files 6.png and 7.png rule out the next
    // two, so 8 is given although next_id was 2. A reused name would overwrite an image already
    // there.
    EXPECT_EQ(allocate_clip_id(store_), 8u);
    EXPECT_EQ(store_.file.next_id, 9u);
    EXPECT_EQ(allocate_clip_id(store_), 9u);

    // No next_id could follow this one without wrapping to 0, so no id is given.
    store_.file = ClipFile{UINT64_MAX, {}};
    EXPECT_FALSE(allocate_clip_id(store_));
}

TEST_F(ClipStoreTest, CountLimitKeepsPinnedEntries) {
    // Newest first, with the three oldest pinned. The unsigned counter ends the loop when it
    // reaches 0.
    for (uint64_t id = 205; id >= 1; --id)
        store_.file.items.push_back(image_item(id, id <= 3));
    for (const auto& c : store_.file.items)
        put_image(c, 1);
    // Pinned entries do not count towards the limit: of 202 unpinned ones the two oldest, 4 and 5,
    // go with their files, which leaves 200 + 3 = 203.
    trim_clip_history(store_, 200, 0);
    EXPECT_EQ(store_.file.items.size(), 203u);
    EXPECT_TRUE(store_.dirty);
    for (uint64_t id : {4, 5})
        EXPECT_FALSE(has_file(id));
    for (uint64_t id : {1, 3, 6, 205})
        EXPECT_TRUE(has_file(id));

    store_.dirty = false;
    // Nothing exceeds the limit now, so the history must not be marked for saving.
    trim_clip_history(store_, 203, 0);
    EXPECT_FALSE(store_.dirty);
}

TEST_F(ClipStoreTest, ImageBudgetDropsOldestUnpinnedImagesAndEnds) {
    const size_t six_tenths = 629146;  // 0.6 MiB
    // Newest first: C, B, A.
    store_.file.items = {image_item(3), text_item(10, "t"), image_item(2), image_item(1)};
    for (uint64_t id : {1, 2, 3})
        put_image(image_item(id), six_tenths);
    // The three images take 1.8 MiB against a budget of 1 MiB. Dropping image 1 leaves 1.2,
    // dropping image 2 leaves 0.6, and the trim stops. The text entry between them stays, as it
    // takes nothing from the image budget.
    trim_clip_history(store_, 200, 1);
    EXPECT_EQ(item_ids(), (std::vector<uint64_t>{3, 10}));
    EXPECT_FALSE(has_file(1));
    EXPECT_FALSE(has_file(2));
    EXPECT_TRUE(has_file(3));

    // A pinned image over the budget on its own: newer unpinned images go, then it ends.
    store_.file.items = {image_item(6), image_item(5), image_item(4, true)};
    put_image(image_item(4), 3 * 1024 * 1024);
    put_image(image_item(5), 10);
    put_image(image_item(6), 10);
    // The pinned 3 MiB alone breaks the budget, so dropping 5 and 6 cannot meet it. The trim has
    // to end once no unpinned image is left.
    trim_clip_history(store_, 200, 1);
    EXPECT_EQ(item_ids(), (std::vector<uint64_t>{4}));
    EXPECT_TRUE(has_file(4));

    // Budget 0 means no limit.
    store_.file.items = {image_item(4, false)};
    store_.dirty = false;
    // The 3 MiB file of image 4 is still on disk and the entry is no longer pinned, so any real
    // budget below that would drop it.
    trim_clip_history(store_, 200, 0);
    EXPECT_EQ(item_ids(), (std::vector<uint64_t>{4}));
    EXPECT_FALSE(store_.dirty);
}

TEST_F(ClipStoreTest, DamagedHistorySurvivesEverySave) {
    const std::string bytes = R"({"items":[{"id":1,"kind":"file","hash":5,"created_at":6}]})";
    write(dozada_clipboard_path(), bytes);
    ::testing::internal::CaptureStderr();
    // The unknown kind makes the whole history unreadable: the state starts empty and the path is
    // marked read-only.
    DozadaState s = load_dozada_state(DozadaConfig{}, dozada_paths(), "2025-03-10");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("[doz-island] clipboard index parse failed ("));
    EXPECT_TRUE(s.clips.file.items.empty());
    s.clips.file.items.push_back(text_item(1, "new"));
    s.clips.dirty = true;
    s.tasks.dirty = true;
    // Both parts are dirty, but the refused clipboard must not keep the tasks from being saved.
    // The second save shows that the first refusal did not lift the protection.
    save_dozada_state(s);
    save_dozada_state(s);
    EXPECT_EQ(read(s.clips.path), bytes);
    // The flag stays set because the new entry has not reached the disk.
    EXPECT_TRUE(s.clips.dirty);
    EXPECT_FALSE(s.tasks.dirty);
    EXPECT_THAT(log_text(),
                HasSubstr("clipboard save failed: " + read_only_error(s.clips.path).message()));
    // The mark is kept by path and not in the state, so it would outlast this test.
    clear_read_only(s.clips.path);
}

}  // namespace
}  // namespace doz::dozada
