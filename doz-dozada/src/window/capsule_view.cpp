/*
 * Turns one frame's application state into the plain values the capsule face draws.
 * build_capsule_view settles on a single live line, preferring a reminder banner, then an
 * unexpired push card, then the title of playing media, and adds clock, gauges and unread count as
 * the settings allow. The helpers before it format those values or pick colours and keep no state.
 * Times come in through the input, so one frame works from a single `now`.
 */
#include "window/capsule_view.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "whole_secs.hpp"

namespace doz::dozada {
namespace {

// A stamp ahead of `now`, as after the system clock is set back, counts as age 0 instead of a
// negative age.
float seconds_since(SystemTime stamp, SystemTime now) {
    if (now < stamp)
        return 0.0f;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - stamp).count();
    // Whole seconds and the remainder are converted separately: 1.5 s becomes 1 + 0.5.
    return float(double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9);
}

uint32_t percent_of(float progress) {
    double v = std::round(double(progress) * 100.0);
    // Written negated so that NaN lands here along with zero and negatives; converting NaN or an
    // out-of-range value to uint32_t is undefined. Values above 1 are not capped at 100: 0.456
    // gives 46, 1.5 gives 150.
    if (!(v > 0.0))
        return 0;
    if (v >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(v);
}

// The first unexpired card in list order wins, so the newest-first order decides which one shows.
std::optional<std::string> live_card_text(const std::vector<PushCard>& cards, uint64_t now) {
    for (const PushCard& card : cards) {
        // The sum saturates, because a huge ttl_secs would otherwise wrap around and make the card
        // look long expired.
        uint64_t until = card.created_at > std::numeric_limits<uint64_t>::max() - card.ttl_secs
                             ? std::numeric_limits<uint64_t>::max()
                             : card.created_at + card.ttl_secs;
        // The end second is exclusive: created at 100 with a ttl of 30, a card shows through 129
        // and is gone at 130.
        if (until <= now)
            continue;
        if (card.progress)
            return fmt::format("{} {}%", card.title, percent_of(*card.progress));
        return card.title;
    }
    return std::nullopt;
}

}  // namespace

LocalTime local_time_of(SystemTime t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // localtime_r fills the caller's own tm, where localtime would use a buffer shared between
    // threads.
    localtime_r(&secs, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
            tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

float pulse_at(float e) {
    // The negated test also sends NaN to 0.
    if (!(e <= 12.0f))
        return 0.0f;
    float fade_in = std::min(4.0f * e, 1.0f);
    float fade_out = std::clamp((12.0f - e) / 1.6f, 0.0f, 1.0f);
    // The cosine term swings over 0..1 and is squeezed into 0.35..1, so the throb never goes fully
    // dark by itself; only the two fades reach 0. At e = 11.2 fade_out is 0.8 / 1.6 = 0.5.
    float throb =
        (0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * 1.18f * e)) * 0.65f + 0.35f;
    return fade_in * fade_out * throb;
}

std::string_view weekday_name(int weekday) {
    switch (weekday) {
        case 0:
            return "周日";
        case 1:
            return "周一";
        case 2:
            return "周二";
        case 3:
            return "周三";
        case 4:
            return "周四";
        case 5:
            return "周五";
        default:
            return "周六";
    }
}

std::string clock_text(const ClockCfg& clock, const LocalTime& lt) {
    if (clock.hour24) {
        if (clock.show_seconds)
            return fmt::format("{:02}:{:02}:{:02}{}", lt.hour, lt.minute, lt.second, "");
        return fmt::format("{:02}:{:02}", lt.hour, lt.minute);
    }
    // Hours 0 and 12 both leave remainder 0 and read as 12: 0 is 12 AM, 12 is 12 PM, 13 is 1 PM.
    int h = lt.hour % 12;
    if (h == 0)
        h = 12;
    const char* suffix = lt.hour < 12 ? " AM" : " PM";
    if (clock.show_seconds)
        return fmt::format("{:02}:{:02}:{:02}{}", h, lt.minute, lt.second, suffix);
    // The hour is unpadded here but padded with seconds: "9:05 AM" against "09:05:07 AM".
    return fmt::format("{}:{:02}{}", h, lt.minute, suffix);
}

std::string date_text(const ClockCfg& clock, const LocalTime& lt) {
    std::string_view weekday = clock.show_weekday ? weekday_name(lt.weekday) : "";
    if (clock.show_date)
        return fmt::format("{}月{}日 {}", lt.month, lt.day, weekday);
    return std::string(weekday);
}

// Units step by 1024, so 1572864 gives "1.5 MB/s".
std::string rate_text(double r) {
    if (r < 1024.0)
        return fmt::format("{:.0f} B/s", r);
    if (r < 1048576.0)
        return fmt::format("{:.0f} KB/s", r / 1024.0);
    return fmt::format("{:.1f} MB/s", r / 1048576.0);
}

std::string net_text(double rx, double tx) {
    return fmt::format("↓{} ↑{}", rate_text(rx), rate_text(tx));
}

std::string badge_label(uint64_t unread) {
    return unread > 99 ? std::string("99+") : std::to_string(unread);
}

// The higher limit must be tested first. NaN fails both tests and gets the accent.
dgui::Color gauge_color(const DozadaPalette& pal, float v) {
    if (v >= 90.0f)
        return pal.danger;
    if (v >= 75.0f)
        return pal.warn;
    return pal.accent;
}

dgui::Color capsule_fill(const DozadaPalette& pal, float opacity) {
    // NaN is caught first because std::clamp would hand it through.
    float k = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    return with_alpha(pal.bg, k);
}

std::optional<dgui::Color> capsule_tint(const DozadaPalette& pal, float pulse, bool hovering) {
    // A pulse outranks hovering. The alpha factor grows with it, from about 0.05 to 0.21 at full
    // pulse.
    if (pulse > 0.01f)
        return with_alpha(pal.accent, std::min(1.0f, 0.16f * pulse + 0.05f));
    if (hovering)
        return with_alpha(pal.accent, 0.1f);
    return std::nullopt;
}

CapsuleView build_capsule_view(const CapsuleInput& in) {
    static const DozadaConfig kDefaults;
    const DozadaConfig& cfg = in.config ? *in.config : kDefaults;
    CapsuleView v;
    v.hovering_files = in.hovering_files;

    // A banner takes both the text and the pulse: its age runs from its own shown_at, and
    // pulse_started_at is ignored meanwhile.
    if (in.banner) {
        v.capsule_text = in.banner->text;
        float age = seconds_since(in.banner->shown_at, in.now);
        v.pulse = pulse_at(age);
        v.pulse_age = age;
    } else {
        if (in.push_cards)
            v.capsule_text = live_card_text(*in.push_cards, unix_secs(in.now));
        if (!v.capsule_text && cfg.media.capsule && in.media && in.media->playing &&
            !in.media->title.empty())
            v.capsule_text = in.media->title;
        // Independent of the text above, so the capsule can pulse with no live line.
        if (in.pulse_started_at) {
            float age = seconds_since(*in.pulse_started_at, in.now);
            v.pulse = pulse_at(age);
            v.pulse_age = age;
        }
    }

    if (cfg.clock.show) {
        v.time_text = clock_text(cfg.clock, in.local);
        v.date_text = date_text(cfg.clock, in.local);
    }

    // When metrics are off, the shown flags stay false and the values stay 0.
    if (cfg.metrics.show) {
        v.cpu_shown = cfg.metrics.cpu;
        v.mem_shown = cfg.metrics.memory;
        v.net_shown = cfg.metrics.network;
        v.cpu = in.metrics.cpu_percent;
        v.mem = in.metrics.mem_percent;
        v.rx = in.metrics.net_down_bps;
        v.tx = in.metrics.net_up_bps;
    }

    if (cfg.inbox.badge && in.inbox)
        v.unread = uint64_t(std::count_if(in.inbox->messages.begin(), in.inbox->messages.end(),
                                          [](const InboxMessage& m) { return !m.read; }));
    return v;
}

}  // namespace doz::dozada
