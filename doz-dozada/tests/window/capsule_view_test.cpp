/*
 * Pins down what the capsule displays: clock and date texts, the one live line, the pulse, gauges,
 * unread badge and colours. Most tests fill a CapsuleInput that points at a local config, call
 * build_capsule_view and compare the returned view. The input holds pointers to the config,
 * banner, cards, media and inbox, so these must outlive the call, and a config edit shows up at
 * the next build without being assigned again. Time enters as a fixed value, which keeps ages and
 * expiry repeatable. The text, colour and pulse helpers are also called directly at their
 * boundaries.
 */
#include "window/capsule_view.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace doz::dozada {
namespace {

using namespace std::chrono_literals;

SystemTime at_unix(int64_t secs) {
    return SystemTime(std::chrono::seconds(secs));
}

// Fields not listed here keep their defaults. With no progress given, the live line is the bare
// title without a percent.
PushCard card(std::string id, std::string title, uint64_t created_at, uint64_t ttl,
              std::optional<float> progress = std::nullopt) {
    PushCard c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.created_at = created_at;
    c.ttl_secs = ttl;
    c.progress = progress;
    return c;
}

// In 12-hour form the hour is padded only when seconds show: 21:05 gives 9:05 PM, but 13:01:02
// gives 01:01:02 PM. Hours 0 and 12 both print as 12, with AM and PM telling them apart.
TEST(CapsuleView, ClockTexts) {
    struct Case {
        bool hour24, seconds;
        int h, m, s;
        const char* want;
    };
    const Case cases[] = {
        {true, false, 9, 5, 0, "09:05"},        {true, true, 9, 5, 7, "09:05:07"},
        {false, false, 21, 5, 0, "9:05 PM"},    {false, true, 0, 7, 3, "12:07:03 AM"},
        {false, false, 12, 0, 0, "12:00 PM"},   {false, false, 11, 59, 0, "11:59 AM"},
        {false, true, 13, 1, 2, "01:01:02 PM"},
    };
    for (const Case& c : cases) {
        ClockCfg clock;
        clock.hour24 = c.hour24;
        clock.show_seconds = c.seconds;
        LocalTime lt;
        lt.hour = c.h;
        lt.minute = c.m;
        lt.second = c.s;
        EXPECT_EQ(clock_text(clock, lt), c.want);
    }
}

// Weekdays count from 0 for Sunday, so 3 is Wednesday. The date is not zero-padded.
TEST(CapsuleView, DateTexts) {
    struct Case {
        bool date, weekday;
        int wday;
        const char* want;
    };
    const Case cases[] = {
        {true, false, 0, "3月5日 "},  // a lone date keeps its trailing space
        {true, true, 0, "3月5日 周日"}, {false, true, 3, "周三"},
        {false, true, 9, "周六"},  // any other value names Saturday
        {false, false, 1, ""},
    };
    for (const Case& c : cases) {
        ClockCfg clock;
        clock.show_date = c.date;
        clock.show_weekday = c.weekday;
        LocalTime lt;
        lt.month = 3;
        lt.day = 5;
        lt.weekday = c.wday;
        EXPECT_EQ(date_text(clock, lt), c.want);
    }
}

TEST(CapsuleView, ClockOffLeavesBothTextsEmpty) {
    DozadaConfig cfg;
    cfg.clock.show = false;
    // The date is switched on so that its empty text can only come from the clock's own switch
    // being off.
    cfg.clock.show_date = true;
    CapsuleInput in;
    in.config = &cfg;
    CapsuleView v = build_capsule_view(in);
    EXPECT_EQ(v.time_text, "");
    EXPECT_EQ(v.date_text, "");
}

TEST(CapsuleView, LiveLinePrecedence) {
    DozadaConfig cfg;
    const uint64_t now = 1'700'000'000;
    // Order matters: the first card has expired and must be skipped, and the second must win over
    // the third, which is live too. A progress of 0.425 is 42.5 percent and shows as 43%.
    std::vector<PushCard> cards = {
        card("gone", "过期", now - 12, 12),  // created_at + ttl == now: not shown
        card("up", "上传", now - 1, 12, 0.425f),
        card("old", "更早", now - 2, 12),
    };
    MediaState playing;
    playing.title = "歌曲";
    playing.playing = true;
    MediaState paused = playing;
    paused.playing = false;
    ReminderBanner banner{"开会", at_unix(now) - 2s};

    struct Case {
        const char* name;
        const ReminderBanner* banner;
        const std::vector<PushCard>* cards;
        const MediaState* media;
        bool media_capsule;
        std::optional<std::string> want;
    };
    std::vector<PushCard> none;
    std::vector<PushCard> expired = {cards[0]};
    std::vector<PushCard> saturating = {card("far", "长久", UINT64_MAX - 1, UINT64_MAX)};
    // 7e9 times 100 is far above the 32-bit unsigned maximum, so the text stops at 4294967295.
    // Converting such a float to an integer without a range check would be undefined behaviour.
    std::vector<PushCard> wild = {card("w", "满", now, 9, 7e9f), card("n", "负", now, 9, -0.3f)};
    const Case cases[] = {
        {"banner wins over a live card", &banner, &cards, &playing, true, "开会"},
        {"first live card, with its percent", nullptr, &cards, &playing, true, "上传 43%"},
        {"expired card gives way to media", nullptr, &expired, &playing, true, "歌曲"},
        {"paused media shows nothing", nullptr, &none, &paused, true, std::nullopt},
        {"media off in the capsule", nullptr, &none, &playing, false, std::nullopt},
        {"ttl saturates instead of wrapping", nullptr, &saturating, nullptr, true, "长久"},
        {"progress beyond range saturates", nullptr, &wild, nullptr, true, "满 4294967295%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on each pass because the config is shared by all cases and one of them turns this
        // off.
        cfg.media.capsule = c.media_capsule;
        CapsuleInput in;
        in.config = &cfg;
        in.now = at_unix(now);
        in.banner = c.banner;
        in.push_cards = c.cards;
        in.media = c.media;
        // The text is optional: nullopt means there is no live line at all, which differs from an
        // empty string.
        EXPECT_EQ(build_capsule_view(in).capsule_text, c.want);
    }
    // The negative card needs a list of its own, since in the shared list the card before it takes
    // the line. Its -0.3 is raised to 0 rather than printed with a minus sign.
    std::vector<PushCard> negative = {wild[1]};
    CapsuleInput in;
    in.config = &cfg;
    in.now = at_unix(now);
    in.push_cards = &negative;
    EXPECT_EQ(build_capsule_view(in).capsule_text, "负 0%");
}

// The two stamps give clearly different ages, 0.5 s for the banner and 11 s for the card, so the
// result shows which one was used.
TEST(CapsuleView, PulseFromBannerOrCardStamp) {
    DozadaConfig cfg;
    SystemTime now = at_unix(1'700'000'000);
    ReminderBanner banner{"提醒", now - 500ms};
    CapsuleInput in;
    in.config = &cfg;
    in.now = now;
    in.banner = &banner;
    in.pulse_started_at = now - 11s;  // ignored while a banner shows
    CapsuleView v = build_capsule_view(in);
    EXPECT_FLOAT_EQ(v.pulse_age, 0.5f);
    EXPECT_FLOAT_EQ(v.pulse, pulse_at(0.5f));

    in.banner = nullptr;
    v = build_capsule_view(in);
    EXPECT_FLOAT_EQ(v.pulse_age, 11.0f);

    in.pulse_started_at = now + 3s;  // a clock behind the stamp counts as age 0
    v = build_capsule_view(in);
    EXPECT_EQ(v.pulse_age, 0.0f);
    EXPECT_EQ(v.pulse, 0.0f);

    // Without banner or stamp there is no pulse, and the age reads 0 just as for a stamp in the
    // future.
    in.pulse_started_at.reset();
    v = build_capsule_view(in);
    EXPECT_EQ(v.pulse, 0.0f);
    EXPECT_EQ(v.pulse_age, 0.0f);
}

TEST(CapsuleView, PulseEnvelope) {
    EXPECT_EQ(pulse_at(0.0f), 0.0f);
    EXPECT_EQ(pulse_at(12.0f), 0.0f);
    EXPECT_EQ(pulse_at(12.5f), 0.0f);
    // At 0.25 s the fade-in is complete: only the throb scales it.
    float throb = (0.5f - 0.5f * std::cos(2.0f * 3.14159265f * 1.18f * 0.25f)) * 0.65f + 0.35f;
    // Here the cosine is about -0.279, so the expected value is (0.5 + 0.1395) * 0.65 + 0.35,
    // about 0.766.
    EXPECT_NEAR(pulse_at(0.25f), throb, 1e-5);
    float peak = 0;
    // Covers the stretch between fade-in and fade-out, which starts at 12 - 1.6 = 10.4 s. There
    // the throb swings between 0.35 and 1. One period is 1 / 1.18, about 0.85 s, so steps of 0.01
    // s pass close enough to a crest for the 1e-3 tolerance on the peak.
    for (float e = 0.25f; e < 10.4f; e += 0.01f) {
        float p = pulse_at(e);
        EXPECT_GE(p, 0.35f - 1e-5f) << e;
        peak = std::max(peak, p);
    }
    EXPECT_NEAR(peak, 1.0f, 1e-3);
    // With 0.1 s left, a straight-line fade gives 0.1 / 1.6 = 0.0625. The throb is at most 1, so
    // the bound holds wherever in its swing it happens to be.
    EXPECT_LT(pulse_at(11.9f), 0.07f);  // fading out over the last 1.6 s
}

TEST(CapsuleView, GaugesNetworkAndBadgeFollowSettings) {
    DozadaConfig cfg;
    Inbox inbox = Inbox::create(200);
    // Only the last argument differs between messages, and all 150 must be kept for the unread
    // count below to come out.
    for (int i = 0; i < 150; ++i)
        inbox_add(inbox, InboxSource::wechat, "", "t", "b", std::to_string(i));
    // One read message out of 150 leaves 149 unread, which is past the two digits the badge can
    // show.
    inbox.messages[0].read = true;
    CapsuleInput in;
    in.config = &cfg;
    in.inbox = &inbox;
    in.metrics.cpu_percent = 75;
    in.metrics.mem_percent = 40;
    in.metrics.net_down_bps = 2048;
    in.metrics.net_up_bps = 10;
    CapsuleView v = build_capsule_view(in);
    EXPECT_TRUE(v.cpu_shown && v.mem_shown && v.net_shown);
    EXPECT_EQ(v.cpu, 75);
    EXPECT_EQ(v.mem, 40);
    EXPECT_EQ(v.rx, 2048);
    EXPECT_EQ(v.tx, 10);
    EXPECT_EQ(v.unread, 149u);
    EXPECT_EQ(badge_label(v.unread), "99+");

    cfg.inbox.badge = false;
    cfg.metrics.memory = false;
    v = build_capsule_view(in);
    // With the badge off the view reports 0 unread, although the inbox still holds 149.
    EXPECT_EQ(v.unread, 0u);
    EXPECT_TRUE(v.cpu_shown);
    EXPECT_FALSE(v.mem_shown);

    cfg.metrics.show = false;  // the master switch hides all gauges and the rates
    v = build_capsule_view(in);
    EXPECT_FALSE(v.cpu_shown || v.mem_shown || v.net_shown);
}

TEST(CapsuleView, BadgeLabels) {
    EXPECT_EQ(badge_label(1), "1");
    EXPECT_EQ(badge_label(99), "99");
    EXPECT_EQ(badge_label(100), "99+");
}

TEST(CapsuleView, RateTexts) {
    struct Case {
        double r;
        const char* want;
    };
    // The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and rounds up to 1024 KB/s. 1535 is 1.499 KB and shows as 1.
    const Case cases[] = {
        {0, "0 B/s"},
        {1023, "1023 B/s"},
        {1024, "1 KB/s"},
        {1535, "1 KB/s"},
        {1048575, "1024 KB/s"},
        {1048576, "1.0 MB/s"},
        {5.3 * 1048576, "5.3 MB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rate_text(c.r), c.want) << c.r;
    // The first argument is the download rate and gets the down arrow. Each rate picks its own
    // unit.
    EXPECT_EQ(net_text(1023, 1048576), "↓1023 B/s ↑1.0 MB/s");
}

TEST(CapsuleView, FaceColours) {
    for (const DozadaPalette& pal : {dark_palette(), light_palette()}) {
        // Both limits belong to the higher band: exactly 75 already warns and exactly 90 is
        // already danger.
        EXPECT_EQ(gauge_color(pal, 74.9f), pal.accent);
        EXPECT_EQ(gauge_color(pal, 75.0f), pal.warn);
        EXPECT_EQ(gauge_color(pal, 89.9f), pal.warn);
        EXPECT_EQ(gauge_color(pal, 90.0f), pal.danger);

        dgui::Color fill = capsule_fill(pal, 0.94f);
        // Alpha is cut off, not rounded: 0.94 * 255 = 239.7 gives 239.
        EXPECT_EQ(fill.a, 239);
        EXPECT_EQ(fill.with_alpha(255), pal.bg);  // straight: the channels stay
        EXPECT_EQ(capsule_fill(pal, 0.6f).a, 153);
        // An opacity above 1 is clamped, so the fill equals the palette's opaque background.
        EXPECT_EQ(capsule_fill(pal, 3.0f), pal.bg);

        EXPECT_EQ(capsule_tint(pal, 0.0f, false), std::nullopt);
        EXPECT_EQ(capsule_tint(pal, 0.01f, true)->a, 25);  // hover: accent x 0.1
        EXPECT_EQ(capsule_tint(pal, 0.5f, false)->a, int(255 * 0.13f));
        // Hover adds nothing on top of a full pulse: the factor is 0.21 with the pointer over the
        // capsule, giving 53.
        EXPECT_EQ(capsule_tint(pal, 1.0f, true)->a, int(255 * 0.21f));
    }
}

TEST(CapsuleView, LocalTimeOfKnownMoment) {
    // 2024-03-03 is a Sunday; noon UTC is the same calendar day in every zone within 11 h.
    LocalTime lt = local_time_of(at_unix(1709467200));
    // The year is complete and months count from 1, unlike the fields of std::tm. The hour is not
    // checked because it depends on the machine's time zone.
    EXPECT_EQ(lt.year, 2024);
    EXPECT_EQ(lt.month, 3);
    EXPECT_EQ(lt.day, 3);
    EXPECT_EQ(lt.weekday, 0);
}

}  // namespace
}  // namespace doz::dozada
