/*
 * Checks the small files through which the box and its host exchange state: the slot, the panel
 * position, the show stamp, the alive and no-reserve marks and the trace log. The parsers are
 * first fed plain text, then the readers and writers work on real files in a temporary folder.
 * Times are mostly passed in as arguments, taken from a file's own stamps or made up, so age
 * limits and caching are checked to the nanosecond or millisecond without sleeping. BoxSlotReader
 * is held against read_box_slot, while FileGate and SlotDpiCache are checked for when they ask for
 * a new read. The last test puts links in the writers' way and compares the link targets
 * afterwards.
 */
#include "host/host_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "doz/os/folders.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"
#include "host/file_gate.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::TempDir;
using dtest::write_text;

// A valid slot text that the cases extend or cut. Its first line, with the newline, is 8
// characters long, which is what substr(8) below removes.
constexpr std::string_view kBase = "left=10\nlimit=300\nbar_h=48\n";

TEST(SlotFile, ParsesKeysByTheLineRules) {
    struct Case {
        std::string text;
        bool valid;
        uint64_t n = 0;
        float left = 10;
        bool reserved = false;
    };
    // The last line for a key decides, even when its value is bad: n=7 followed by n=x gives 0,
    // and a final left=abc rejects the whole text. Key names are case-sensitive, so Left=99
    // changes nothing. A bad n only falls back to 0, as does 18446744073709551616, one more than
    // 64 bits hold. The height may be 20 but not 19.5, and reserved is set by exactly "1".
    const Case cases[] = {
        {std::string(kBase), true},
        {"  left \t=  12.5  \r\nlimit=300\r\nbar_h=48", true, 0, 12.5f},
        {std::string(kBase) + "Left=99\n# comment\nnoise", true},
        {"left=5\n" + std::string(kBase.substr(8)) + "left=abc\n", false},
        {"left=10\nlimit=300\nbar_h=20\n", true},
        {"left=10\nlimit=300\nbar_h=19.5\n", false},
        {"left=10\nlimit=300\nbar_h=nan\n", true},
        {"limit=300\nbar_h=48\n", false},
        {std::string(kBase) + "n=+7\n", true, 7},
        {std::string(kBase) + "n=007\n", true, 7},
        {std::string(kBase) + "n=-7\n", true, 0},
        {std::string(kBase) + "n=7x\n", true, 0},
        {std::string(kBase) + "n=18446744073709551615\n", true, 18446744073709551615ull},
        {std::string(kBase) + "n=18446744073709551616\n", true, 0},
        {std::string(kBase) + "n=7\nn=x\n", true, 0},
        {std::string(kBase) + "reserved=1\n", true, 0, 10, true},
        {std::string(kBase) + "reserved=true\n", true},
        {std::string(kBase) + "reserved=11\n", true},
        {"left=1e1\nlimit=+3e2\nbar_h=48.\n", true},
        {"left=--1\nlimit=300\nbar_h=48\n", false},
        {"left=0x10\nlimit=300\nbar_h=48\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse_box_slot(c.text);
        ASSERT_EQ(s.has_value(), c.valid);
        // A rejected text has no fields to compare.
        if (!s)
            continue;
        EXPECT_EQ(s->n, c.n);
        EXPECT_EQ(s->left, c.left);
        EXPECT_EQ(s->reserved, c.reserved);
    }
    auto base = parse_box_slot(kBase);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->limit, 300.0f);
    EXPECT_EQ(base->bar_h, 48.0f);
    EXPECT_FALSE(base->dpi);
}

TEST(SlotFile, TakesOnlyAFiniteDpiFactorInRange) {
    struct Case {
        std::string value;
        std::optional<float> dpi;
    };
    // Both ends of the range 1 to 8 are allowed. 1e39 is beyond the largest float, about 3.4e38,
    // and so counts as absent like the infinities.
    const Case cases[] = {
        {"1.5", 1.5f},
        {"1", 1.0f},
        {"8", 8.0f},
        {"8.5", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"1e39", std::nullopt},
        {"0.5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = parse_box_slot(std::string(kBase) + "dpi=" + c.value + "\n");
        ASSERT_TRUE(s);  // a bad dpi never invalidates the file
        EXPECT_EQ(s->dpi, c.dpi);
    }
    // The number syntax itself still knows the words.
    EXPECT_TRUE(std::isinf(*parse_slot_float("inf")));
    // NaN is unequal to itself, so an equality check could not show this.
    EXPECT_TRUE(std::isnan(*parse_slot_float("nan")));
    EXPECT_EQ(parse_slot_float("-.5"), -0.5f);
}

TEST(SlotFile, DpiFactorOnlyLiftsAPlainDisplay) {
    struct Case {
        float window, system;
        std::optional<float> factor;
        float scale;
    };
    // A window DPI other than 96 wins: 120 / 96 = 1.25, whatever the factor. With a plain window
    // the system DPI is next, 144 / 96 = 1.5, and only when that is plain or 0 does the factor
    // apply. 96.5 still passes as plain, while 97 does not.
    const Case cases[] = {
        {96, 96, 1.5f, 1.5f},   {96, 96, std::nullopt, 1}, {120, 96, 1.5f, 1.25f},
        {96, 144, 1.25f, 1.5f}, {96.5f, 0, 2, 2},          {97, 96, 2, 97 / 96.0f},
        {0, 0, 1, 1},           {96, 96, 1.25f, 1.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " " << c.system);
        EXPECT_FLOAT_EQ(box_scale(c.window, c.system, c.factor), c.scale);
    }
}

// Unlike in the slot file, an unreadable later value leaves the earlier one standing: after 1, 5
// and zz, panel_x is 5. One coordinate alone gives no position.
TEST(HostFiles, UiFileKeepsThePanelPositionOfBothKeys) {
    auto panel = parse_box_ui_panel("a=b=c\npanel_x = 12.5\npanel_y=3\n");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->x, 12.5f);
    EXPECT_FALSE(parse_box_ui_panel("panel_x=1\n"));
    auto later = parse_box_ui_panel("panel_x=1\npanel_y=2\npanel_x=5\npanel_x=zz\n");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->x, 5.0f);
}

TEST(SlotFile, AgeBoundsAndEncoding) {
    TempDir dir;
    const fs::path p = dir / kSlotFile;
    write_text(p, kBase);
    const auto written = fs::last_write_time(p);
    // Every instant below is counted from the file's own stamp, so the real clock has no say in
    // the result.
    const auto t = std::chrono::file_clock::to_sys(written);

    auto exact = read_box_slot(dir.path(), t + 3600s);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->age, (SlotAge{3600, 0}));
    // An age of exactly one hour is still accepted and one nanosecond more is not. A file from the
    // future is refused as well.
    EXPECT_FALSE(read_box_slot(dir.path(), t + 3600s + 1ns));
    EXPECT_FALSE(read_box_slot(dir.path(), t - 1s));
    auto fresh = read_box_slot(dir.path(), t + 1500ms);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->age, (SlotAge{1, 500000000}));

    // The byte 0xff never occurs in UTF-8, so the text is refused although its keys are all valid.
    // The file has just been written, so age is not the reason.
    write_text(p, std::string(kBase) + "\xff\n");
    EXPECT_FALSE(read_box_slot(dir.path()));
    fs::remove(p);
    EXPECT_FALSE(read_box_slot(dir.path()));
}

// The plain function serves as the reference: whatever the reader keeps between calls, its answers
// must match a read from scratch.
TEST(SlotFile, ReaderAnswersAsAFreshRead) {
    TempDir dir;
    const fs::path p = dir / kSlotFile;
    BoxSlotReader reader;
    // Two absent answers count as equal. The age is compared too, so a reader that returned a
    // stored age would be caught.
    auto same = [](const std::optional<SlotInfo>& a, const std::optional<SlotInfo>& b) {
        if (!a || !b)
            return !a && !b;
        return a->dpi == b->dpi && a->n == b->n && a->left == b->left && a->limit == b->limit &&
               a->bar_h == b->bar_h && a->reserved == b->reserved && a->age == b->age;
    };
    // The order matters: invalid texts follow valid ones and a valid one comes last, so neither an
    // old slot nor an old refusal may outlive a rewrite.
    const std::string texts[] = {
        std::string(kBase),
        std::string(kBase) + "dpi=1.5\nn=7\n",
        std::string(kBase) + "dpi=2.5\nn=8\n",  // same size as the one before
        "left=10\nlimit=300\nbar_h=12\n",
        std::string(kBase) + "\xff\n",
        std::string(kBase) + "reserved=1\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        write_text(p, text);
        const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(p));
        // The same file is asked about at changing times. After the refusals for being too old and
        // too new, t + 10s must give the slot again, so a refusal over age must not stick.
        for (auto when : {t + 1500ms, t + 3600s, t + 3600s + 1ns, t - 1s, t + 10s}) {
            const auto want = read_box_slot(dir.path(), when);
            EXPECT_TRUE(same(reader.read(dir.path(), when), want));
            EXPECT_TRUE(same(reader.read(dir.path(), when), want)) << "asked again";
        }
    }
    fs::remove(p);
    EXPECT_FALSE(reader.read(dir.path(), std::chrono::system_clock::now()));
}

TEST(FileGate, ReadsAgainOnlyWhenTheFileMayHaveChanged) {
    TempDir dir;
    const fs::path p = dir / "watched.txt";
    write_text(p, "one");
    auto v = os::file_version(p);
    ASSERT_TRUE(v);
    // The later of the two stamps plus the settle time is the first moment at which the file
    // counts as settled.
    const int64_t settled = std::max(v->modified_ns, v->changed_ns) + kFileSettleNs;

    FileGate gate;
    EXPECT_TRUE(gate.changed(p, settled)) << "first look";
    EXPECT_FALSE(gate.changed(p, settled));
    // The gate remembers a single path, so a look at another file makes the next look at the first
    // one count as changed.
    EXPECT_TRUE(gate.changed(dir / "other.txt", settled)) << "another path";
    EXPECT_TRUE(gate.changed(p, settled));
    EXPECT_FALSE(gate.changed(p, settled));

    // A write of the same size; its time set back to the old one leaves the change time.
    const auto written = fs::last_write_time(p);
    // Size and modification time end up as before, so only the change time, which
    // last_write_time() can't set back, gives the write away.
    write_text(p, "two");
    fs::last_write_time(p, written);
    // The time passed in is ten settle periods further on, so the rewritten file counts as settled
    // as well and the second look can answer false.
    EXPECT_TRUE(gate.changed(p, settled + 10 * kFileSettleNs));
    EXPECT_FALSE(gate.changed(p, settled + 10 * kFileSettleNs));

    // A version seen while young is read again until it has been seen settled.
    v = os::file_version(p);
    ASSERT_TRUE(v);
    // With the newest stamp at s and a settle time of K, the looks come at s + K/2 twice and s +
    // 3K/2 twice. The first three answer true, the third being the first settled look, and only
    // the fourth answers false. A quick second write could otherwise go unnoticed behind equal
    // stamps.
    const int64_t young = std::max(v->modified_ns, v->changed_ns) + kFileSettleNs / 2;
    FileGate fresh;
    EXPECT_TRUE(fresh.changed(p, young));
    EXPECT_TRUE(fresh.changed(p, young));
    EXPECT_TRUE(fresh.changed(p, young + kFileSettleNs));
    EXPECT_FALSE(fresh.changed(p, young + kFileSettleNs));

    // Missing stays unchanged until the file is back.
    fs::remove(p);
    // The disappearance itself is reported once, after which the gate holds no version.
    EXPECT_TRUE(fresh.changed(p, young + kFileSettleNs));
    EXPECT_FALSE(fresh.version());
    EXPECT_FALSE(fresh.changed(p, young + kFileSettleNs));
    write_text(p, "three");
    EXPECT_TRUE(fresh.changed(p));
}

TEST(SlotFile, DpiCacheReadsAtMostEveryTwoSeconds) {
    SlotDpiCache cache;
    int reads = 0;
    std::optional<SlotInfo> slot = parse_box_slot(std::string(kBase) + "dpi=1.5\n");
    // Counts the calls and hands out whatever slot holds at that moment, so a changed slot shows
    // only once the cache really reads.
    auto read = [&] {
        ++reads;
        return slot;
    };
    EXPECT_EQ(cache.get(10000, read), 1.5f);
    slot.reset();
    EXPECT_EQ(cache.get(11500, read), 1.5f);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cache.get(9000, read), 1.5f);  // a clock that went back keeps the answer
    EXPECT_EQ(reads, 1);
    // Exactly 2000 ms after the read at 10000 the answer has run out; 11500 was still inside the
    // period.
    EXPECT_EQ(cache.get(12000, read), std::nullopt);  // an invalid file is cached as absent
    EXPECT_EQ(reads, 2);
    slot = parse_box_slot(std::string(kBase) + "dpi=2\n");
    // The period runs from the last read, at 12000: 13999 is 1999 ms later and still gets the
    // stored absence, 14000 reads again.
    EXPECT_EQ(cache.get(13999, read), std::nullopt);
    EXPECT_EQ(cache.get(14000, read), 2.0f);
    EXPECT_EQ(reads, 3);
}

// The stamp is the show file's modification time in whole milliseconds since the Unix epoch, or 0
// without the file. Moving the file time by 3 s therefore adds exactly 3000.
TEST(HostFiles, ShowStampAliveAndNoReserve) {
    TempDir dir;
    EXPECT_EQ(box_show_stamp_ms(dir.path()), 0u);
    write_text(dir / kShowFile, "");
    const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(dir / kShowFile));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    EXPECT_EQ(box_show_stamp_ms(dir.path()), uint64_t(ms.count()));
    fs::last_write_time(dir / kShowFile, fs::last_write_time(dir / kShowFile) + 3s);
    EXPECT_EQ(box_show_stamp_ms(dir.path()), uint64_t(ms.count()) + 3000);

    // Longer content is there first to show that the write replaces the file and does not append
    // or leave a tail.
    write_text(dir / kHostAliveFile, "stale content");
    write_host_alive(dir.path());
    EXPECT_EQ(read_text(dir / kHostAliveFile), "1");

    // Switching the mark off deletes the file instead of writing another value.
    set_no_reserve(dir.path(), true);
    EXPECT_EQ(read_text(dir / kNoReserveFile), "1");
    set_no_reserve(dir.path(), false);
    EXPECT_FALSE(fs::exists(dir / kNoReserveFile));
    set_no_reserve(dir.path(), false);  // already gone: quiet

    // Writers other than box_ui.txt never create the folder.
    write_host_alive(dir / "missing");
    set_no_reserve(dir / "missing", true);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(HostFiles, BoxUiTextIsByteExact) {
    const std::string head = "# doz — zur界面状态（屏幕坐标：点为逻辑像素，tile 为物理像素）\n";
    // Two ASCII characters, nine Chinese ones of 3 bytes each and the newline make 30, which holds
    // only if the literals are compiled as UTF-8.
    EXPECT_EQ(std::string("# 面板跟随任务栏按钮\n").size(), 30u);

    // Without a panel position a remark line takes the place of both panel keys. Tile values are
    // rounded to whole pixels with halves going to the even neighbour: 1650.5 becomes 1650, and
    // 1651.5 below becomes 1652.
    EXPECT_EQ(box_ui_text(std::nullopt, {1650.5f, 1032}, 1),
              head + "# 面板跟随任务栏按钮\ntile_x=1650\ntile_y=1032\n");
    // Panel values keep one decimal, and a small negative tile value keeps its sign as -0.
    EXPECT_EQ(box_ui_text(dgui::Vec2{812.5f, 300.0f}, {1651.5f, -0.25f}, 1),
              head + "panel_x=812.5\npanel_y=300.0\ntile_x=1652\ntile_y=-0\n");
    // The tile is multiplied by the scale: 100 * 1.25 = 125 and 20 * 1.25 = 25.
    EXPECT_EQ(box_ui_text(std::nullopt, {100, 20}, 1.25f),
              head + "# 面板跟随任务栏按钮\ntile_x=125\ntile_y=25\n");

    TempDir dir;
    // This writer creates the missing folders. At scale 2 the tile doubles to 2 and 4 while the
    // panel stays in points, and the temporary file is gone afterwards.
    write_box_ui(dir / "new" / "doz", dgui::Vec2{10.0f, 20.0f}, {1, 2}, 2);
    EXPECT_EQ(read_text(dir / "new" / "doz" / kUiFile),
              head + "panel_x=10.0\npanel_y=20.0\ntile_x=2\ntile_y=4\n");
    EXPECT_FALSE(fs::exists(dir / "new" / "doz" / kUiTempFile));
    auto back = read_box_ui_panel(dir / "new" / "doz");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (dgui::Vec2{10.0f, 20.0f}));
}

TEST(HostFiles, TraceLogIsEmptiedOnlyAboveItsLimit) {
    EXPECT_EQ(trace_line(0, "tile owner -> 5 prev=0"), "[zaz-ezu +0ms] tile owner -> 5 prev=0\n");
    TempDir dir;
    const fs::path log = dir / kTraceFile;
    const std::string line = trace_line(12, "x");
    struct Case {
        size_t size;
        size_t after;
    };
    // The size before the append decides: 131071 bytes still grow by the line, while a log already
    // at 131072 (128 * 1024) is emptied and keeps the new line alone.
    for (Case c :
         {Case{131071, 131071 + line.size()}, Case{131072, line.size()}, Case{0, line.size()}}) {
        SCOPED_TRACE(c.size);
        write_text(log, std::string(c.size, 'a'));
        append_trace(dir.path(), line);
        EXPECT_EQ(fs::file_size(log), c.after);
    }
    fs::remove(log);
    append_trace(dir.path(), line);
    append_trace(dir.path(), line);
    EXPECT_EQ(read_text(log), line + line);
}

TEST(HostFiles, PlantedLinksAndAForeignFolderAreNeverWrittenThrough) {
    TempDir root;
    setenv("LOCALAPPDATA", root.path().c_str(), 1);
    // With LOCALAPPDATA pointing into root, the data folder lies inside the temporary one. It has
    // to exist by now, since the links are created in it.
    const fs::path dir = os::data_dir();
    // Each link points at a file of the user's own, as another user would plant it.
    const std::string precious(216 * 1024, 'p');
    const std::string_view names[] = {kTraceFile, kHostAliveFile, kUiTempFile, kNoReserveFile};
    for (std::string_view name : names) {
        const fs::path victim = root / ("victim-" + std::string(name));
        write_text(victim, precious);
        fs::create_symlink(victim, dir / name);
        // Only root can give a link to another user. lchown() changes the link itself, where
        // chown() would follow it to the target.
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown((dir / name).c_str(), 65534, 65534), 0);
        }
    }
    const auto write_all = [](const fs::path& d) {
        append_trace(d, trace_line(1, "x"));
        write_host_alive(d);
        set_no_reserve(d, true);
        write_box_ui(d, std::nullopt, {1, 2}, 1);
    };
    write_all(dir);
    for (std::string_view name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_text(root / ("victim-" + std::string(name))), precious);
    }
    // The links were taken for missing files: the box's own files stand in their place.
    EXPECT_EQ(read_text(dir / kTraceFile), trace_line(1, "x"));
    EXPECT_EQ(read_text(dir / kHostAliveFile), "1");
    EXPECT_EQ(read_text(dir / kNoReserveFile), "1");
    EXPECT_EQ(read_text(dir / kUiFile), box_ui_text(std::nullopt, {1, 2}, 1));
    EXPECT_FALSE(fs::exists(dir / kUiTempFile));
    // Reading follows links, so the content checks above can't tell a link from a real file; this
    // one does.
    for (std::string_view name : {kTraceFile, kHostAliveFile, kNoReserveFile, kUiFile})
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;

    if (::geteuid() == 0) {
        // A data folder of another user: "its files are not used", and none are written.
        setenv("LOCALAPPDATA", (root / "other").c_str(), 1);
        fs::create_directories(root / "other" / "doz");
        ASSERT_EQ(::chown((root / "other" / "doz").c_str(), 65534, 65534), 0);
        // Mode 0777 lets anyone write here, which leaves the folder's owner as the only ground for
        // not using it.
        ASSERT_EQ(::chmod((root / "other" / "doz").c_str(), 0777), 0);
        const fs::path theirs = os::data_dir();
        write_all(theirs);
        EXPECT_TRUE(fs::is_empty(theirs));
    }
    // The variable would otherwise still point into the temporary folder when later tests of this
    // process run.
    unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace doz::box
