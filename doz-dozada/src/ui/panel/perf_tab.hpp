#pragma once
// The performance tab: CPU and memory cards (bars or rings) over a scrolled list of the
// memory, network, disk and uptime figures, the sampler's error and the library row.
// draw_perf_tab itself is declared in panel_tabs.hpp. GUI thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ddesk/geometry.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

// "{} B" below 1024, else "{:.1} {}" in KB, MB, GB or TB (at most four divisions).
std::string format_bytes(uint64_t bytes);
// "{:.0} B/s", "{:.0} KB/s" below 1 MiB/s, else "{:.1} MB/s".
std::string format_rate(double bytes_per_sec);
// danger from 90 %, warn from 75 %, else accent; the severity 2, 1 or 0 likewise.
int load_severity(double percent);
dgui::Color load_color(const DozadaPalette& pal, double percent);
// The ring's open line for a load fraction: n + 1 points, n = max(ceil(64 f), 2), clockwise
// from the top; empty when f <= 0.004 (f clamped to 0..1).
std::vector<dgui::Vec2> ring_arc_points(dgui::Vec2 center, float radius, float fraction);

// Fixed texts and em sizes of the tab (baked with the island's fonts).
inline constexpr std::string_view kPerfTabTexts =
    "CPU内存网络磁盘读写开机小时容量本地磁盘未找到可读的磁盘无法读取内存状态桌面待整理打开收纳库项 "
    "·↓↑/%.:0123456789BKMGTs";
inline constexpr float kPerfTabSansSizes[] = {9.0f, 9.5f, 10.0f, 10.5f, 11.0f, 13.0f, 20.0f};

}  // namespace doz::dozada
