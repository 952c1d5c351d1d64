// Clipboard intake over captures and the reminder pass over tasks, with injected clocks,
// token, sequence number, chime and dispatch, against a private data folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "../support/test_support.hpp"
#include "clipboard/image.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "passes/clip_intake.hpp"
#include "passes/reminders.hpp"
#include "records/clip.hpp"

namespace doz::dozada {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Clipboard intake

struct IntakeFixture {
    TempDir dir;
    DozadaState state;
    std::optional<std::string> token = "tok-1234";
    uint32_t seq = 100;
    uint64_t unix_now = 1'700'000'000;
    int token_reads = 0;
    ClipIntake intake{IntakeDeps{
        .api_token = [this] { return ++token_reads, token; },
        .sequence_number = [this] { return seq; },
        .unix_now = [this] { return unix_now; },
    }};

    IntakeFixture() {
        state.clips.path = dir / "dozada_clipboard.json";
        state.clips.image_dir = dir / "dozada_clipboard";
        std::filesystem::create_directories(state.clips.image_dir);
    }
    bool text(std::string t) { return intake.apply(state, ClipText{std::move(t)}, token); }
    bool image(RgbaImage img) { return intake.apply(state, std::move(img), token); }
    const std::vector<ClipItem>& items() const { return state.clips.file.items; }
};

RgbaImage solid(uint32_t w, uint32_t h, uint8_t seed) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.rgba = PixelBuffer(size_t(w) * h * 4);
    for (size_t i = 0; i < img.rgba.size(); ++i)
        img.rgba[i] = uint8_t(seed + i);
    return img;
}

TEST(ClipIntake, TextsKeptOrDropped) {
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"plain", "hello world", true},
        {"blank", " \t\r\n  \n", false},
        {"exact token", "tok-1234", false},
        {"token with blanks", "  tok-1234\n", false},
        {"token inside a text", "Authorization: Bearer tok-1234 please", false},
        {"password colon, any case", "my PassWord: hunter2", false},
        {"pwd equals", "pwd = 1", false},
        {"private key header", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", false},
        {"password without colon", "password reset link", true},
    };
    for (const Case& c : cases) {
        IntakeFixture f;
        EXPECT_EQ(f.text(c.text), c.kept) << c.name;
        EXPECT_EQ(f.items().size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(f.items()[0].text, c.text) << c.name;
            EXPECT_EQ(f.items()[0].hash, fnv1a64(c.text)) << c.name;
            EXPECT_EQ(f.items()[0].created_at, f.unix_now) << c.name;
            EXPECT_TRUE(f.state.clips.dirty) << c.name;
        }
    }
}

TEST(ClipIntake, WithoutTokenFileNoTextCountsAsToken) {
    IntakeFixture f;
    f.token.reset();
    EXPECT_TRUE(f.text("tok-1234"));
}

TEST(ClipIntake, LongTextIsCutByCharactersNotBytes) {
    IntakeFixture f;
    f.state.config.clipboard.max_text_chars = 20000;
    std::string text;
    for (int i = 0; i < 25000; ++i)
        text += "汉";
    ASSERT_TRUE(f.text(text));
    const std::string& kept = f.items()[0].text;
    EXPECT_EQ(kept.size(), 20000u * 3);
    EXPECT_EQ(kept, text.substr(0, 60000));
    EXPECT_EQ(f.items()[0].hash, fnv1a64(kept));
}

TEST(ClipIntake, InvalidPatternIsSkippedAndTheOthersStillApply) {
    IntakeFixture f;
    auto& patterns = f.state.config.clipboard.exclude_patterns;
    patterns.insert(patterns.begin(), "([unclosed");
    patterns.push_back("   ");
    patterns.push_back("secret\\d+");
    EXPECT_TRUE(f.text("an ordinary [bracket"));
    EXPECT_FALSE(f.text("password: x"));
    EXPECT_FALSE(f.text("the secret42 code"));

    ExcludePatterns compiled;
    compiled.update(patterns);
    EXPECT_EQ(compiled.size(), 3u);
}

TEST(ClipIntake, PatternChangeTakesEffectOnTheNextCapture) {
    IntakeFixture f;
    EXPECT_TRUE(f.text("alpha one"));
    f.state.config.clipboard.exclude_patterns = {"^alpha"};
    EXPECT_FALSE(f.text("alpha two"));
    f.state.config.clipboard.exclude_patterns.clear();
    EXPECT_TRUE(f.text("alpha three"));
}

TEST(ClipIntake, RepeatMovesTheEntryToTheFrontKeepingPinAndNote) {
    IntakeFixture f;
    ASSERT_TRUE(f.text("first"));
    ASSERT_TRUE(f.text("second"));
    f.state.clips.file.items[1].pinned = true;
    f.state.clips.file.items[1].note = "keep me";
    const uint64_t next_id = f.state.clips.file.next_id;
    f.state.clips.dirty = false;
    f.unix_now += 60;

    EXPECT_FALSE(f.text("first"));
    ASSERT_EQ(f.items().size(), 2u);
    EXPECT_EQ(f.items()[0].text, "first");
    EXPECT_EQ(f.items()[0].created_at, f.unix_now);
    EXPECT_TRUE(f.items()[0].pinned);
    EXPECT_EQ(f.items()[0].note, "keep me");
    EXPECT_EQ(f.state.clips.file.next_id, next_id);
    EXPECT_TRUE(f.state.clips.dirty);
}

TEST(ClipIntake, OwnWriteIsDroppedOnlyWhileItsSequenceHolds) {
    struct Case {
        std::optional<uint32_t> own;
        uint32_t now;
        bool kept;
    };
    for (const Case& c :
         {Case{101, 101, false}, Case{101, 102, true}, Case{std::nullopt, 5, true}}) {
        IntakeFixture f;
        f.state.clips.own_write_seq = c.own;
        f.seq = c.now;
        EXPECT_EQ(f.text("copied back"), c.kept);
        EXPECT_FALSE(f.state.clips.own_write_seq.has_value());
        // The mark is used up: the same capture again is taken (or folded as a repeat).
        EXPECT_EQ(f.text("copied back again"), true);
    }
}

TEST(ClipIntake, FirstIdIsOneAndIdsAdvance) {
    IntakeFixture f;
    f.state.clips.file.next_id = 0;
    ASSERT_TRUE(f.text("a"));
    ASSERT_TRUE(f.text("b"));
    EXPECT_EQ(f.items()[1].id, 1u);
    EXPECT_EQ(f.items()[0].id, 2u);
    EXPECT_EQ(f.state.clips.file.next_id, 3u);
}

TEST(ClipIntake, ImageIsStoredAsItsIdPng) {
    IntakeFixture f;
    f.state.clips.file.next_id = 7;
    RgbaImage img = solid(3, 2, 10);
    ASSERT_TRUE(f.image(img));
    const ClipItem& item = f.items()[0];
    EXPECT_EQ(item.kind, ClipKind::image);
    EXPECT_EQ(item.image, "7.png");
    EXPECT_EQ(item.width, 3u);
    EXPECT_EQ(item.height, 2u);
    EXPECT_TRUE(item.text.empty());
    EXPECT_EQ(item.hash, fnv1a64(img.rgba.data(), img.rgba.size()));
    auto decoded = decode_image_file(testing::read_all(f.state.clips.image_dir / "7.png"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, img);
}

TEST(ClipIntake, ImagesDroppedOrRefused) {
    {
        IntakeFixture f;
        RgbaImage empty;
        empty.width = 0;
        empty.height = 10;
        EXPECT_FALSE(f.image(empty));
        f.state.config.clipboard.capture_images = false;
        EXPECT_FALSE(f.image(solid(2, 2, 0)));
        EXPECT_TRUE(f.items().empty());
        EXPECT_FALSE(f.state.clips.image_error);
    }
    {
        // Fewer bytes than the sides claim: the id is used, no entry, the tab's error.
        IntakeFixture f;
        f.state.clips.file.next_id = 4;
        RgbaImage short_img = solid(2, 2, 0);
        short_img.width = 4;
        EXPECT_FALSE(f.image(short_img));
        EXPECT_TRUE(f.items().empty());
        EXPECT_EQ(f.state.clips.image_error, "保存图片失败：图片尺寸与像素数不符");
        EXPECT_EQ(f.state.clips.file.next_id, 5u);
        EXPECT_FALSE(std::filesystem::exists(f.state.clips.image_dir / "4.png"));
    }
    {
        // A folder that cannot take the file.
        IntakeFixture f;
        std::filesystem::remove_all(f.state.clips.image_dir);
        testing::write_file(f.state.clips.image_dir, "not a folder");
        EXPECT_FALSE(f.image(solid(1, 1, 0)));
        ASSERT_TRUE(f.state.clips.image_error);
        EXPECT_TRUE(f.state.clips.image_error->starts_with("保存图片失败："));
    }
}

TEST(ClipIntake, LinkedImageFolderNeverReceivesAnImage) {
    TempDir root;
    setenv("LOCALAPPDATA", root.path().c_str(), 1);
    const std::filesystem::path images = os::data_dir() / "dozada_clipboard";
    const std::filesystem::path photos = root / "photos";
    std::filesystem::create_directory(photos);
    std::filesystem::create_symlink(photos, images);
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(images.c_str(), 65534, 65534), 0);
    }

    IntakeFixture f;
    f.state.clips.image_dir = images;
    f.state.clips.file.next_id = 8;
    EXPECT_FALSE(f.image(solid(2, 2, 1)));
    EXPECT_TRUE(f.state.clips.image_error);
    EXPECT_TRUE(std::filesystem::is_empty(photos));

    // Loading the records makes the folder a real one of the user's own.
    (void)load_clip_file_from(f.state.clips.path, images);
    EXPECT_FALSE(std::filesystem::is_symlink(images));
    EXPECT_TRUE(f.image(solid(2, 2, 2)));
    EXPECT_TRUE(std::filesystem::is_regular_file(images / "9.png"));
    EXPECT_TRUE(std::filesystem::is_empty(photos));
    unsetenv("LOCALAPPDATA");
}

TEST(ClipIntake, HistoryIsTrimmedAndDroppedImagesDeleted) {
    IntakeFixture f;
    f.state.config.clipboard.max_items = 2;
    ASSERT_TRUE(f.image(solid(1, 1, 1)));
    const std::string first_png = *f.items()[0].image;
    ASSERT_TRUE(f.text("b"));
    ASSERT_TRUE(f.text("c"));
    ASSERT_EQ(f.items().size(), 2u);
    EXPECT_EQ(f.items()[0].text, "c");
    EXPECT_FALSE(std::filesystem::exists(f.state.clips.image_dir / first_png));
}

// With the worker, images leave the intake in the order the captures came: a text copied
// after a screenshot waits for it. The stored file gets the entry's name, a repeat's
// staging file is removed, and the GUI side never encodes.
TEST(ClipIntake, ImagesStoredOnTheWorkerKeepTheCaptureOrder) {
    IntakeFixture f;
    ASSERT_TRUE(f.intake.start_image_worker());
    auto [tx, rx] = make_unbounded_channel<CapturedClip>();
    const RgbaImage shot = solid(300, 200, 7);
    tx.send(CapturedClip(shot));
    tx.send(ClipText{"after the shot"});
    size_t added = f.intake.take_captures(rx, f.state);
    // Until the image is in, the text waits behind it.
    if (f.intake.images_pending()) {
        EXPECT_TRUE(f.items().empty());
    }
    ASSERT_TRUE(testing::eventually([&] {
        added += f.intake.take_captures(rx, f.state);
        return !f.intake.images_pending();
    }));
    EXPECT_EQ(added, 2u);
    ASSERT_EQ(f.items().size(), 2u);
    EXPECT_EQ(f.items()[0].text, "after the shot");
    const ClipItem image = f.items()[1];  // a copy: the repeat below reorders the list
    EXPECT_EQ(image.kind, ClipKind::image);
    EXPECT_EQ(image.hash, fnv1a64(shot.rgba.data(), shot.rgba.size()));
    EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(300u, 200u));
    auto png = os::read_file(f.state.clips.image_dir / *image.image, 1 << 24);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_image_file(*png), shot);

    // The same pixels again: the entry moves up, no new file, no staging file left.
    tx.send(CapturedClip(shot));
    ASSERT_TRUE(testing::eventually([&] {
        f.intake.take_captures(rx, f.state);
        return !f.intake.images_pending();
    }));
    ASSERT_EQ(f.items().size(), 2u);
    EXPECT_EQ(f.items()[0].kind, ClipKind::image);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(f.state.clips.image_dir))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{*image.image});
}

TEST(ClipIntake, TakeCapturesDrainsTheChannelReadingTheTokenOnce) {
    IntakeFixture f;
    auto [tx, rx] = make_unbounded_channel<CapturedClip>();
    tx.send(ClipText{"one"});
    tx.send(ClipText{"tok-1234"});
    tx.send(ClipText{"two"});
    tx.send(ClipText{"one"});
    EXPECT_EQ(f.intake.take_captures(rx, f.state), 2u);
    EXPECT_EQ(f.token_reads, 1);
    ASSERT_EQ(f.items().size(), 2u);
    EXPECT_EQ(f.items()[0].text, "one");
    EXPECT_EQ(f.intake.take_captures(rx, f.state), 0u);
    EXPECT_EQ(f.token_reads, 1) << "an empty channel reads no token";
}

// ---------------------------------------------------------------------------
// Reminders

constexpr uint32_t hm(uint32_t h, uint32_t m) {
    return h * 3600 + m * 60;
}

Task timed(std::string title, std::string day, uint32_t at, std::optional<uint32_t> every = {},
           std::optional<uint32_t> until = {}) {
    Task t;
    t.title = std::move(title);
    t.day = std::move(day);
    t.at = at;
    t.every = every;
    t.until = until;
    return t;
}

TEST(ReminderSlot, Table) {
    struct Case {
        uint32_t at;
        std::optional<uint32_t> every, until;
        uint32_t now, slot;
    };
    const Case cases[] = {
        {hm(9, 0), 30, hm(18, 0), hm(10, 47), hm(10, 30)},
        {hm(9, 0), 30, hm(18, 0), hm(18, 20), hm(18, 0)},
        {hm(9, 0), 30, hm(18, 0), hm(9, 0), hm(9, 0)},
        {hm(9, 0), 45, hm(10, 0), hm(9, 50), hm(9, 45)},
        {hm(9, 0), 45, hm(10, 0), hm(10, 10), hm(9, 45)},
        {hm(9, 0), 30, hm(8, 0), hm(12, 0), hm(9, 0)},      // until before at
        {hm(9, 0), 30, std::nullopt, hm(12, 0), hm(9, 0)},  // no until
        {hm(9, 0), std::nullopt, std::nullopt, hm(12, 0), hm(9, 0)},
        {hm(9, 0), 0, hm(18, 0), hm(12, 0), hm(9, 0)},
        // 2^30 and the largest interval: one slot, no division by zero.
        {hm(9, 0), 1u << 30, hm(18, 0), hm(17, 59), hm(9, 0)},
        {hm(9, 0), UINT32_MAX, UINT32_MAX, hm(23, 59), hm(9, 0)},
    };
    for (const Case& c : cases) {
        Task t = timed("t", "2025-03-07", c.at, c.every, c.until);
        EXPECT_EQ(reminder_slot(t, c.now), c.slot)
            << c.at << " " << c.every.value_or(0) << " " << c.now;
    }
}

TEST(ReminderTexts, KeyAndAnnouncement) {
    EXPECT_EQ(reminder_key("2025-03-07", hm(9, 30)), "2025-03-07@09:30");
    EXPECT_EQ(reminder_key("2025-03-07", hm(25, 5)), "2025-03-07@01:05");
    LocalTime local{.year = 2025, .month = 3, .day = 7, .hour = 11, .minute = 30};
    Task t = timed("站会", "2025-03-07", hm(9, 5), 30, hm(18, 0));
    EXPECT_EQ(reminder_text(t, local), "【提醒】站会\n时间：3月7日 09:05");
}

struct ReminderFixture {
    DozadaState state;
    std::string today = "2025-03-07";
    uint32_t clock_second = 0;
    bool deferred = false;
    std::optional<Instant> last_dispatch_at;
    std::optional<Receiver<DispatchOutcome>> dispatch_rx;
    std::deque<std::string> queue;
    Instant now = Instant{} + 1000h;
    bool busy = false;
    int chimes = 0;
    std::vector<std::string> logs;
    struct Dispatched {
        std::string text;
        DozadaConfig config;
    };
    std::vector<Dispatched> dispatched;
    ReminderDeps deps{
        .notification_busy = [this] { return busy; },
        .chime = [this] { ++chimes; },
        .dispatch = [this](Sender<DispatchOutcome>, DozadaConfig c, std::string text) -> Status {
            dispatched.push_back({std::move(text), std::move(c)});
            return {};
        },
        .log = [this](std::string_view l) { logs.emplace_back(l); },
    };

    ReminderFixture() { state.config.tasks.dispatch_due = true; }
    std::vector<Task>& tasks() { return state.tasks.file.tasks; }
    ReminderPass at(uint32_t secs, int day = 7) {
        LocalTime local{.year = 2025, .month = 3, .day = day};
        local.hour = int(secs / 3600);
        local.minute = int(secs / 60 % 60);
        local.second = int(secs % 60);
        return run_reminder_pass(
            {today, clock_second, deferred, last_dispatch_at, dispatch_rx, queue}, state, local,
            now, deps);
    }
};

TEST(ReminderPass, OneTimeTaskRingsOnceAtItsMinute) {
    ReminderFixture f;
    f.tasks().push_back(timed("站会", "2025-03-07", hm(9, 0)));
    EXPECT_FALSE(f.at(hm(9, 0) - 1).announced);
    ReminderPass p = f.at(hm(9, 0));
    EXPECT_TRUE(p.ran);
    EXPECT_TRUE(p.due);
    EXPECT_EQ(p.announced, "站会");
    EXPECT_EQ(f.tasks()[0].fired_on, "2025-03-07@09:00");
    EXPECT_TRUE(f.state.tasks.dirty);
    EXPECT_EQ(f.chimes, 1);
    ASSERT_EQ(f.dispatched.size(), 1u);
    EXPECT_EQ(f.dispatched[0].text, "【提醒】站会\n时间：3月7日 09:00");
    EXPECT_TRUE(f.dispatch_rx);

    // The same second does nothing; later seconds find the slot handled.
    EXPECT_FALSE(f.at(hm(9, 0)).ran);
    EXPECT_FALSE(f.at(hm(9, 0) + 1).announced);
    EXPECT_EQ(f.chimes, 1);
}

TEST(ReminderPass, LateSlotsRingWithinHalfAnHourAndAreMarkedAfter) {
    struct Case {
        uint32_t now;
        bool announced;
    };
    for (const Case& c : {Case{hm(9, 25), true}, Case{hm(9, 30), true}, Case{hm(9, 31), false}}) {
        ReminderFixture f;
        f.tasks().push_back(timed("t", "2025-03-07", hm(9, 0)));
        ReminderPass p = f.at(c.now);
        EXPECT_EQ(p.announced.has_value(), c.announced) << c.now;
        EXPECT_EQ(p.due, c.announced) << c.now;
        EXPECT_EQ(f.tasks()[0].fired_on, "2025-03-07@09:00") << c.now;
        // A silent mark alone does not make the tasks dirty.
        EXPECT_EQ(f.state.tasks.dirty, c.announced) << c.now;
    }
}

TEST(ReminderPass, TasksThatNeverFallDue) {
    ReminderFixture f;
    Task done = timed("done", "2025-03-07", hm(8, 0));
    done.done = true;
    Task untimed = timed("untimed", "2025-03-07", 0);
    untimed.at.reset();
    f.tasks() = {done, untimed, timed("tomorrow", "2025-03-08", hm(8, 0)),
                 timed("later", "2025-03-07", hm(10, 0))};
    EXPECT_FALSE(f.at(hm(9, 0)).announced);
    for (const Task& t : f.tasks())
        EXPECT_FALSE(t.fired_on) << t.title;
}

TEST(ReminderPass, RepeatingTaskRingsEachSlotAndOnceAfterASleep) {
    ReminderFixture f;
    f.state.config.tasks.dispatch_due = false;
    f.tasks().push_back(timed("喝水", "2025-03-07", hm(9, 0), 30, hm(18, 0)));
    EXPECT_TRUE(f.at(hm(9, 0)).announced);
    EXPECT_FALSE(f.at(hm(9, 29)).announced);
    EXPECT_TRUE(f.at(hm(9, 30)).announced);
    EXPECT_TRUE(f.at(hm(10, 0)).announced);
    // Asleep from 10:05 to 11:50: the 11:30 slot rings once.
    EXPECT_TRUE(f.at(hm(11, 50)).announced);
    EXPECT_EQ(f.tasks()[0].fired_on, "2025-03-07@11:30");
    EXPECT_FALSE(f.at(hm(11, 51)).announced);
    // After the window's last slot nothing more.
    EXPECT_TRUE(f.at(hm(18, 10)).announced);
    EXPECT_FALSE(f.at(hm(19, 0)).announced);
    EXPECT_EQ(f.chimes, 5);
}

TEST(ReminderPass, HugeIntervalRingsOnlyItsStart) {
    ReminderFixture f;
    f.tasks().push_back(timed("t", "2025-03-07", hm(9, 0), 1u << 30, hm(18, 0)));
    EXPECT_TRUE(f.at(hm(9, 0)).announced);
    EXPECT_FALSE(f.at(hm(17, 0)).announced);
    EXPECT_EQ(f.tasks()[0].fired_on, "2025-03-07@09:00");
}

TEST(ReminderPass, TwoDueInOneSecondAnnounceTheFirstOnly) {
    ReminderFixture f;
    f.tasks() = {timed("A", "2025-03-07", hm(9, 0)), timed("B", "2025-03-07", hm(8, 59))};
    ReminderPass p = f.at(hm(9, 0));
    EXPECT_EQ(p.announced, "A");
    EXPECT_EQ(f.chimes, 1);
    EXPECT_EQ(f.dispatched.size(), 1u);
    EXPECT_TRUE(f.tasks()[0].fired_on);
    EXPECT_TRUE(f.tasks()[1].fired_on);
}

TEST(ReminderPass, SoundAndDispatchSwitches) {
    ReminderFixture f;
    f.state.config.tasks.sound = false;
    f.state.config.tasks.dispatch_due = false;
    f.tasks().push_back(timed("t", "2025-03-07", hm(9, 0)));
    EXPECT_TRUE(f.at(hm(9, 0)).announced);
    EXPECT_EQ(f.chimes, 0);
    EXPECT_TRUE(f.dispatched.empty());
    EXPECT_FALSE(f.dispatch_rx);
}

// A dispatch held by a slow server keeps the next reminder's waiting, not dropped: it goes
// once the first has ended and the gap has passed. One due with nothing running inside
// the gap is skipped.
TEST(ReminderPass, DispatchOneAtATimeAndRateLimited) {
    ReminderFixture f;
    f.state.config.dispatch.min_gap_secs = 60;
    f.tasks() = {timed("A", "2025-03-07", hm(9, 0)), timed("B", "2025-03-07", hm(9, 0) + 30),
                 timed("C", "2025-03-07", hm(9, 2)), timed("D", "2025-03-07", hm(9, 2) + 30)};
    f.at(hm(9, 0));
    ASSERT_EQ(f.dispatched.size(), 1u);
    // The dispatch of A still runs: B waits.
    f.now += 30s;
    EXPECT_EQ(f.at(hm(9, 0) + 30).announced, "B");
    EXPECT_EQ(f.dispatched.size(), 1u);
    // A finished (the drain let go of the channel) 40 s after it began: B keeps the gap.
    f.now += 10s;
    f.dispatch_rx.reset();
    f.at(hm(9, 0) + 40);
    EXPECT_EQ(f.dispatched.size(), 1u);
    f.now += 20s;
    f.at(hm(9, 1));
    ASSERT_EQ(f.dispatched.size(), 2u);
    EXPECT_EQ(f.dispatched[1].text, "【提醒】B\n时间：3月7日 09:00");
    EXPECT_TRUE(f.logs.empty());
    // B finished; C a minute after it goes out with its own copy of the settings.
    f.dispatch_rx.reset();
    f.now += 60s;
    EXPECT_EQ(f.at(hm(9, 2)).announced, "C");
    ASSERT_EQ(f.dispatched.size(), 3u);
    EXPECT_EQ(f.dispatched[2].config, f.state.config);
    // C finished; D 30 s after it: rate limited.
    f.dispatch_rx.reset();
    f.now += 30s;
    EXPECT_EQ(f.at(hm(9, 2) + 30).announced, "D");
    EXPECT_EQ(f.dispatched.size(), 3u);
    EXPECT_EQ(f.logs, std::vector<std::string>{"dispatch skipped: rate limited"});
    EXPECT_EQ(f.chimes, 4);
    EXPECT_TRUE(f.queue.empty());
}

TEST(ReminderPass, QuietWhileFullScreenThenResumes) {
    ReminderFixture f;
    f.tasks().push_back(timed("t", "2025-03-07", hm(9, 0)));
    f.busy = true;
    EXPECT_FALSE(f.at(hm(9, 0)).announced);
    EXPECT_FALSE(f.at(hm(9, 1)).announced);
    EXPECT_FALSE(f.tasks()[0].fired_on);
    EXPECT_TRUE(f.deferred);
    f.busy = false;
    EXPECT_TRUE(f.at(hm(9, 2)).announced);
    EXPECT_EQ(f.logs, (std::vector<std::string>{"fullscreen DND on: reminders deferred",
                                                "fullscreen DND off: reminders resume"}));
    EXPECT_EQ(f.logs[1].size(), 36u);

    // With quiet_fullscreen off a busy desktop does not hold them back.
    ReminderFixture g;
    g.state.config.behavior.quiet_fullscreen = false;
    g.busy = true;
    g.tasks().push_back(timed("t", "2025-03-07", hm(9, 0)));
    EXPECT_TRUE(g.at(hm(9, 0)).announced);
}

TEST(ReminderPass, MidnightRollsTheDayAndCarriesTasksOver) {
    for (bool carry : {true, false}) {
        ReminderFixture f;
        f.today = "2025-03-06";
        f.state.config.tasks.carry_over = carry;
        f.tasks().push_back(timed("open", "2025-03-06", hm(0, 0)));
        ReminderPass p = f.at(0, 7);
        EXPECT_TRUE(p.ran);
        EXPECT_EQ(f.today, "2025-03-07");
        EXPECT_EQ(f.tasks()[0].day, carry ? "2025-03-07" : "2025-03-06");
        // Carried to today at 00:00: due at once.
        EXPECT_EQ(p.announced.has_value(), carry);
    }
}

}  // namespace
}  // namespace doz::dozada
