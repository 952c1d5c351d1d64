#pragma once
// What the capsule shows in one frame: clock and date texts, gauges, rates, the unread count
// and the live line with its attention pulse; and the small rules the face draws them by.
// No toolkit here. Pure functions; the GUI thread builds one view per frame.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inbox/inbox.hpp"
#include "records/push_card.hpp"
#include "services/media.hpp"
#include "services/metrics.hpp"
#include "settings/config.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

using SystemTime = std::chrono::system_clock::time_point;

// Broken-down local time; weekday 0 is Sunday.
struct LocalTime {
    int year = 1970, month = 1, day = 1, weekday = 4, hour = 0, minute = 0, second = 0;
};

// The calendar fields of `t` in the local time zone.
LocalTime local_time_of(SystemTime t);

struct ReminderBanner {
    std::string text;
    SystemTime shown_at;
};

// What build_capsule_view reads of the application; pointers may be null (nothing there).
struct CapsuleInput {
    const DozadaConfig* config = nullptr;
    SystemTime now;
    LocalTime local;
    MetricsSnapshot metrics;
    const ReminderBanner* banner = nullptr;
    const std::vector<PushCard>* push_cards = nullptr;  // newest first
    const MediaState* media = nullptr;
    const Inbox* inbox = nullptr;
    std::optional<SystemTime> pulse_started_at;
    bool hovering_files = false;
};

struct CapsuleView {
    bool net_shown = false;
    double rx = 0, tx = 0;  // bytes per second
    std::string time_text;
    std::string date_text;
    std::optional<std::string> capsule_text;
    bool cpu_shown = false;
    float cpu = 0;
    bool mem_shown = false;
    float mem = 0;
    uint64_t unread = 0;
    float pulse = 0;      // 0..1
    float pulse_age = 0;  // seconds
    bool hovering_files = false;
};

CapsuleView build_capsule_view(const CapsuleInput& in);

// The attention pulse at age `e` seconds: fades in over 0.25 s, throbs at 1.18 Hz between
// 35 % and 100 %, fades out over the last 1.6 s and is 0 past 12 s.
float pulse_at(float e);

// "HH:MM", "HH:MM:SS", "h:MM AM" or "hh:MM:SS PM" as the clock settings ask.
std::string clock_text(const ClockCfg& clock, const LocalTime& local);
// "3月5日 周日", "3月5日 " (date alone), "周日" or empty.
std::string date_text(const ClockCfg& clock, const LocalTime& local);
// "周日" .. "周六"; any other value names Saturday.
std::string_view weekday_name(int weekday);

// "{:.0} B/s", "{:.0} KB/s" or "{:.1} MB/s".
std::string rate_text(double bytes_per_sec);
// "↓{rx} ↑{tx}".
std::string net_text(double rx, double tx);
// "99+" past 99, else the count.
std::string badge_label(uint64_t unread);
// danger from 90 %, warn from 75 %, else accent.
dgui::Color gauge_color(const DozadaPalette& pal, float percent);

// The collapsed capsule's fill: bg with its alpha scaled by the opacity (clamped to 0..1).
dgui::Color capsule_fill(const DozadaPalette& pal, float opacity);
// The tint laid over the fill: accent by the pulse, or a faint accent while files hover;
// nullopt when neither.
std::optional<dgui::Color> capsule_tint(const DozadaPalette& pal, float pulse, bool hovering_files);

// Width thresholds of the capsule face, in points.
inline constexpr float kDateMinWidth = 196;   // wider shows the date
inline constexpr float kBadgeMinWidth = 180;  // wider shows the badge
inline constexpr float kLabelMinWidth = 330;  // wider labels the gauges

}  // namespace doz::dozada
