// The snapshot file: exact layout, round trips, the writer's limit and every refusal of
// the reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "doz/utf8.hpp"
#include "index/snapshot.hpp"
#include "index/utf8_check.hpp"

#include "dtest/temp_dir.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

using dtest::TempDir;

// Reads the whole file unchanged. A file that cannot be opened gives an empty string, so callers
// check the size before they look at offsets.
std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are there for the next reader.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}
// Writes the lowest byte first whatever the host's byte order, so u32(1) is 01 00 00 00.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
std::string u64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
// Builds a snapshot by hand: an 8-byte magic, a 4-byte version, then save time, signature and
// count of 8 bytes each, 36 in all, followed by records with a 4-byte length in front. The count
// is passed apart from the records so that a test can make the two disagree.
std::string file_with(std::string magic, uint32_t version, uint64_t sig, uint64_t count,
                      const std::vector<std::string>& records) {
    std::string s = magic + u32(version) + u64(1700000000) + u64(sig) + u64(count);
    for (const auto& r : records)
        s += u32(static_cast<uint32_t>(r.size())) + r;
    return s;
}

// Every one- and two-byte text, and three- and four-byte ones over the bytes at the
// edges of the UTF-8 ranges, at offsets inside and across the eight-, sixteen- and
// thirty-two-byte steps, whole, from the first byte >= 0x80, and as part of many texts
// checked at once.
TEST(SnapshotText, TheRecordCheckAgreesWithTheStrictUtf8Rule) {
    // The values sit on both sides of the limits for continuation bytes: 0x80 to 0xBF in general,
    // 0x90 after F0, 0x8F after F4, 0xA0 after E0 and 0x9F after ED.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                   0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            texts.push_back({char(a), char(b)});
    for (int a = 0xE0; a < 0x100; ++a)
        for (int b = 0x80; b < 0xC0; ++b)
            for (unsigned char c : edges) {
                texts.push_back({char(a), char(b), char(c)});
                for (unsigned char d : edges)
                    if (a >= 0xF0)
                        texts.push_back({char(a), char(b), char(c), char(d)});
            }
    size_t valid = 0;
    for (const std::string& t : texts) {
        for (size_t pad : {0, 5, 8, 13, 16, 21, 29, 30, 31, 61}) {
            // With pad 31 a two-byte text lies on bytes 31 and 32, across a 32-byte edge. The pad
            // also decides how many ASCII bytes follow, from none to two.
            std::string text = std::string(pad, 'a') + t + std::string(pad % 3, 'z');
            // The strict checker is the reference; each fast variant has to give the same verdict.
            bool expected = is_valid_utf8(text);
            ASSERT_EQ(utf8_text_valid(text.data(), text.size()), expected)
                << "pad " << pad << " bytes " << std::hex << int((unsigned char)t[0]) << " "
                << int((unsigned char)t[1]);
            ASSERT_EQ(utf8_texts_valid(text.data(), text.size()), expected)
                << "at once, pad " << pad << " bytes " << std::hex << int((unsigned char)t[0])
                << " " << int((unsigned char)t[1]);
            // The headless scan checks a text from its first byte >= 0x80 on.
            size_t high = 0;
            // Skipping the ASCII part cannot change the verdict, since ASCII is valid by itself. A
            // text without a high byte is left out, as this variant has to start on one.
            while (high < text.size() && static_cast<unsigned char>(text[high]) < 0x80)
                ++high;
            if (high < text.size()) {
                ASSERT_EQ(utf8_text_valid_from_high(text.data() + high, text.size() - high),
                          expected)
                    << "from the first high byte, pad " << pad;
            }
            valid += expected;
        }
        // One byte alone is valid only if it is ASCII; a lead byte whose sequence never follows
        // must be refused.
        std::string cut = t.substr(0, 1);
        ASSERT_EQ(utf8_text_valid(cut.data(), cut.size()), is_valid_utf8(cut));
        // Cut short right at the end of a 32-byte step, with nothing after it.
        for (size_t keep = 1; keep < t.size(); ++keep) {
            // The text is exactly 32 bytes long. With two bytes kept, they lie at 30 and 31, so a
            // missing continuation has to be noticed without any later byte to reveal it.
            std::string at_edge = std::string(32 - keep, 'a') + t.substr(0, keep);
            ASSERT_EQ(utf8_texts_valid(at_edge.data(), at_edge.size()), is_valid_utf8(at_edge))
                << "kept " << keep << " bytes " << std::hex << int((unsigned char)t[0]);
        }
    }
    // Makes sure the comparison also covered texts that are accepted.
    EXPECT_GT(valid, 0u);
}

// Long texts are checked in groups of 4 KiB blocks: a sequence at or across the edges of
// a block and of a group, alone in ASCII or with another one just after it.
TEST(SnapshotText, LongTextsAgreeWithTheStrictUtf8RuleAtEveryBlockEdge) {
    // Three valid sequences of two, three and four bytes, then a three-byte one cut short, a lone
    // continuation byte, a surrogate, an overlong two-byte form, a value above U+10FFFF and an
    // overlong three-byte form.
    const std::string seqs[] = {
        "\xc3\xa9",     "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xe4\xb8",    "\x80",
        "\xed\xa0\x80", "\xc0\x80",     "\xf4\x90\x80\x80", "\xe0\x9f\xbf"};
    size_t valid = 0, checked = 0;
    // The places lie around byte 64, around the block edge at 4096, and just before the edges at
    // 8192 and 12288. A three-byte sequence at 4095 has one byte in the first block and two in the
    // next.
    for (size_t at : {0, 1, 31, 62, 63, 64, 127, 4061, 4093, 4094, 4095, 4096, 4097, 8190, 12287}) {
        for (const std::string& s : seqs) {
            for (const std::string& after : {std::string(), std::string("\xe4\xb8\xad")}) {
                for (size_t gap : {0, 1, 40, 70}) {
                    // At 12388 bytes there is room for the furthest case: 12287 + 4 + 70 + 3 is
                    // 12364. Both replacements therefore overwrite bytes and leave the length as
                    // it is.
                    std::string text(3 * 4096 + 100, 'a');
                    text.replace(at, s.size(), s);
                    if (!after.empty())
                        text.replace(at + s.size() + gap, after.size(), after);
                    const bool expected = is_valid_utf8(text);
                    ASSERT_EQ(utf8_texts_valid(text.data(), text.size()), expected)
                        << "at " << at << " gap " << gap << " seq " << std::hex
                        << int((unsigned char)s[0]) << " after " << !after.empty();
                    valid += expected;
                    ++checked;
                    // Without a second sequence the gap has no effect, so one round is enough.
                    if (after.empty())
                        break;
                }
            }
        }
    }
    EXPECT_GT(valid, 0u);
    // Both verdicts have to occur, or a checker with one fixed answer could pass.
    EXPECT_LT(valid, checked);
}

TEST(Snapshot, WritesTheExactLayoutOfLiveEntriesAndReadsItBack) {
    TempDir dir;
    fs::path file = dir.path() / "search_index.bin";
    SearchIndex ix;
    ix.insert("/a/one.txt");
    ix.insert("/a/gone.txt");
    ix.insert("/a/\xe4\xb8\xad.txt");
    // Leaves a deleted slot between two live ones. The file must skip it, which is why the third
    // path comes back as entry 1.
    ix.remove("/a/gone.txt");
    ASSERT_TRUE(write_snapshot(ix, file, 0x1122334455667788ull));
    // The temporary name beside the target must be gone after a successful write.
    EXPECT_FALSE(fs::exists(dir.path() / "search_index.bin.tmp"));

    std::string bytes = read_bytes(file);
    ASSERT_GE(bytes.size(), 36u);
    EXPECT_EQ(bytes.substr(0, 8), "ZAVIDX01");
    EXPECT_EQ(bytes.substr(8, 4), u32(1));
    EXPECT_EQ(bytes.substr(20, 8), u64(0x1122334455667788ull));
    // Record lengths count bytes, not characters: the Chinese character takes three, so both paths
    // are 10 bytes long. Bytes 12 to 19 hold the save time, which differs on each run and is
    // checked through saved_at below.
    EXPECT_EQ(bytes.substr(28), u64(2) + u32(10) + "/a/one.txt" + u32(10) + "/a/\xe4\xb8\xad.txt");
    // Readable and writable by the owner and nobody else, since the file lists the user's paths.
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    auto loaded = read_snapshot(file, 0x1122334455667788ull);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->live, 2u);
    EXPECT_EQ(loaded->index.entry_path(1), "/a/\xe4\xb8\xad.txt");
    EXPECT_GT(loaded->saved_at, 1700000000u);
    EXPECT_FALSE(read_snapshot(file, 0x1122334455667789ull));  // other drives or settings
}

TEST(Snapshot, LongPathsAreLeftOutAndTheFileStaysReadable) {
    TempDir dir;
    fs::path file = dir.path() / "search_index.bin";
    SearchIndex ix;
    // With the slash this is 65536 bytes, the longest record that is accepted. The next path is
    // one byte longer and is left out without making the write fail.
    std::string exact = "/" + std::string(65535, 'a');
    std::string longer = "/" + std::string(65536, 'b');
    ix.insert(exact);
    ix.insert(longer);
    ASSERT_TRUE(write_snapshot(ix, file, 5));
    auto loaded = read_snapshot(file, 5);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->live, 1u);
    EXPECT_EQ(loaded->index.entry_path(0), exact);
}

TEST(Snapshot, TheWriterRefusesWhatTheReaderWouldRefuse) {
    TempDir dir;
    fs::path file = dir.path() / "search_index.bin";
    write_bytes(file, "old content");
    SearchIndex ix;
    for (int i = 0; i < 4; ++i)
        ix.insert("/f" + std::to_string(i));
    // The last argument lowers the limit to 3 while 4 entries are live.
    auto result = write_snapshot(ix, file, 1, 3);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("more than a snapshot holds (3)"), std::string::npos);
    // The refusal has to come before the target is touched, so the previous file survives whole.
    EXPECT_EQ(read_bytes(file), "old content");

    // An index without live entries is written but refused on reading.
    SearchIndex empty;
    ASSERT_TRUE(write_snapshot(empty, file, 1));
    EXPECT_FALSE(read_snapshot(file, 1));
}

TEST(Snapshot, TheReaderRefusesEveryMalformedFile) {
    TempDir dir;
    fs::path file = dir.path() / "search_index.bin";
    const std::string good = file_with("ZAVIDX01", 1, 9, 2, {"/a", "/b"});
    // Each case departs from a readable file in one respect, so a refusal points at that check.
    // Cutting at 30 bytes ends the file inside the count, which occupies bytes 28 to 35.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"magic", file_with("ZAVIDX02", 1, 9, 2, {"/a", "/b"})},
        {"version", file_with("ZAVIDX01", 2, 9, 2, {"/a", "/b"})},
        {"signature", file_with("ZAVIDX01", 1, 8, 2, {"/a", "/b"})},
        {"count zero", file_with("ZAVIDX01", 1, 9, 0, {})},
        {"count too large", file_with("ZAVIDX01", 1, 9, 5000001, {"/a"})},
        {"fewer records", file_with("ZAVIDX01", 1, 9, 3, {"/a", "/b"})},
        {"empty record", file_with("ZAVIDX01", 1, 9, 2, {"/a", ""})},
        {"record too long", good.substr(0, 36) + u32(65537) + std::string(65537, 'x')},
        {"not utf-8", file_with("ZAVIDX01", 1, 9, 2, {"/a", "/\xff"})},
        {"cut in a record", good.substr(0, good.size() - 1)},
        {"cut in the header", good.substr(0, 30)},
    };
    for (const Case& c : cases) {
        write_bytes(file, c.bytes);
        EXPECT_FALSE(read_snapshot(file, 9)) << c.what;
    }
    // The reader stops after the number of records the header gives.
    write_bytes(file, good + "trailing bytes are not read");
    auto ok = read_snapshot(file, 9);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->saved_at, 1700000000u);
    write_bytes(file, file_with("ZAVIDX01", 1, 9, 3, {"/a", "/b", "/a"}));
    auto dup = read_snapshot(file, 9);
    ASSERT_TRUE(dup);
    // Three records are read but "/a" occurs twice, and the index keeps one live entry per path.
    // The live count can thus be below the header's count.
    EXPECT_EQ(dup->live, 2u);
    EXPECT_FALSE(read_snapshot(dir.path() / "missing.bin", 9));

    // A header claiming more records than the file can hold is refused at once, before
    // any room is reserved for them (found by fuzzing: 5,000,000 claimed, one present).
    write_bytes(file, file_with("ZAVIDX01", 1, 9, 5000000, {"/a"}));
    EXPECT_FALSE(SnapshotRecords::open(file, 9));
    // A record needs at least 5 bytes, 4 for its length and 1 for text. Three would need 15, but
    // the two present fill 12.
    write_bytes(file, file_with("ZAVIDX01", 1, 9, 3, {"/a", "/b"}));
    EXPECT_FALSE(SnapshotRecords::open(file, 9));
    // The tightest case that passes: two records need 10 bytes and exactly 10 follow the header.
    write_bytes(file, file_with("ZAVIDX01", 1, 9, 2, {"a", "b"}));  // five bytes each
    EXPECT_TRUE(SnapshotRecords::open(file, 9));
}

TEST(SnapshotSave, RequestsStartAtMostOneSaveAndKeepTheDirtyMark) {
    IndexHandle h = IndexHandle::make({});
    h.saving->store(true);  // a save runs
    // The request finds a save running, so it starts none but still sets the dirty mark. Without
    // the mark, changes made during that save would be forgotten.
    request_snapshot_save(h, true);
    EXPECT_TRUE(h.dirty->load());
    // Clears both flags by hand, so the next request starts from an idle handle with nothing to
    // save.
    h.dirty->store(false);
    h.saving->store(false);
    auto before = h.last_save;
    request_snapshot_save(h, false);  // nothing dirty: nothing starts
    EXPECT_FALSE(h.saving->load());
    EXPECT_EQ(h.last_save, before);

    // A close within 600 s of the last save start writes nothing.
    h.dirty->store(true);
    h.last_save = IndexHandle::Clock::now();
    save_snapshot_on_exit(h);
    // The mark is still set, which shows that the exit path left without saving; the changes
    // remain known as unsaved.
    EXPECT_TRUE(h.dirty->load());
}

}  // namespace
}  // namespace doz::search
