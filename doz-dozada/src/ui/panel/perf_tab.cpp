/*
 * Draws two fixed load cards and, below them, a scrolled list built from the same metrics
 * snapshot. On each call perf_rows turns the snapshot into rows, their heights go to
 * draw_scrolled_rows, and its callback paints them with draw_row. Only the scroll position
 * outlives the call, in the tab's own state. Cards and disk rows take their warning levels from
 * load_severity, so the thresholds are set in one place.
 */
#include "ui/panel/perf_tab.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dgui/fonts.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {

std::string format_bytes(uint64_t bytes) {
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes);
    size_t unit = 0;
    // The first division reaches KB, which is index 0, so 1536 gives "1.5 KB". The loop stops at
    // the last unit, so larger values just grow: 5 PB reads "5120.0 TB". The unit is chosen before
    // rounding, which is why 1048575 reads "1024.0 KB".
    v /= 1024;
    while (v >= 1024 && unit + 1 < std::size(kUnits)) {
        v /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

// Each limit is tested on the unrounded rate, so 1023.6 still reads "1024 B/s". Only MB/s keeps a
// decimal: 2621440 gives "2.5 MB/s".
std::string format_rate(double bps) {
    if (bps < 1024)
        return fmt::format("{:.0f} B/s", bps);
    if (bps < 1048576)
        return fmt::format("{:.0f} KB/s", bps / 1024);
    return fmt::format("{:.1f} MB/s", bps / 1048576);
}

// Compares the unrounded percentage: 89.6 is still severity 1 although a card prints it as "90%".
// NaN fails both comparisons and gives 0.
int load_severity(double percent) {
    return percent >= 90 ? 2 : percent >= 75 ? 1 : 0;
}

Color load_color(const DozadaPalette& pal, double percent) {
    switch (load_severity(percent)) {
        case 2:
            return pal.danger;
        case 1:
            return pal.warn;
        default:
            return pal.accent;
    }
}

std::vector<Vec2> ring_arc_points(Vec2 c, float radius, float fraction) {
    std::vector<Vec2> out;
    // NaN is replaced first because clamp would pass it through, and converting it to the integer
    // segment count would be undefined.
    const float f = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
    if (f <= 0.004f)
        return out;
    const int n = std::max(int(std::ceil(64 * f)), 2);
    out.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        // Starting at -pi/2 puts the first point at the top; with y growing downwards, increasing
        // angles run clockwise. A fraction of 0.25 gives 16 segments and 17 points, ending at the
        // right. A full ring's last point falls on its first, so the line needs no closing.
        const double a =
            -std::numbers::pi / 2 + 2 * std::numbers::pi * double(f) * double(i) / double(n);
        out.push_back({c.x + radius * float(std::cos(a)), c.y + radius * float(std::sin(a))});
    }
    return out;
}

namespace {

enum class PerfRowKind { figure, header, disk, error, library };

// One line of the list, ready to draw. Only disk rows use fraction and severity; the other kinds
// leave them at 0.
struct PerfRow {
    PerfRowKind kind = PerfRowKind::figure;
    std::string label;
    std::string value;
    float fraction = 0;
    int severity = 0;

    // Has to leave room for what draw_row paints around the row's middle: the library row is
    // taller because its button alone is 18 high.
    float height() const {
        switch (kind) {
            case PerfRowKind::header:
                return 16;
            case PerfRowKind::library:
                return 24;
            default:
                return 20;
        }
    }
};

// Rows appear in the order they are pushed. The disk flag governs both the read and write rates
// and the whole capacity section. A sampler error adds a row without removing the figures, so the
// snapshot's values stay visible beside it.
std::vector<PerfRow> perf_rows(const PerformanceTab& perf, const PanelFacts& facts, bool disk) {
    const MetricsSnapshot& m = facts.metrics;
    std::vector<PerfRow> rows;
    rows.push_back({PerfRowKind::figure, "内存",
                    fmt::format("{} / {}", format_bytes(m.mem_used), format_bytes(m.mem_total))});
    rows.push_back(
        {PerfRowKind::figure, "网络",
         fmt::format("↓ {} · ↑ {}", format_rate(m.net_down_bps), format_rate(m.net_up_bps))});
    if (disk)
        rows.push_back({PerfRowKind::figure, "磁盘读写",
                        fmt::format("↓ {} · ↑ {}", format_rate(m.disk_read_bps),
                                    format_rate(m.disk_write_bps))});
    // Integer division counts whole hours only: 5400000 ms shows 1, and anything under an hour
    // shows 0.
    rows.push_back({PerfRowKind::figure, "开机", fmt::format("{} 小时", m.uptime_ms / 3600000)});
    if (disk) {
        rows.push_back({PerfRowKind::header, "磁盘容量", {}, 0, 0});
        for (const DriveUsage& d : m.drives) {
            // The comparison keeps the unsigned subtraction from wrapping when more is reported
            // free than in total, and the next line avoids dividing by a zero total. With 500 GB
            // in total and 40 GB free, 460 GB are used: a fraction of 0.92 and severity 2.
            const uint64_t used = d.total_bytes > d.free_bytes ? d.total_bytes - d.free_bytes : 0;
            const double frac = d.total_bytes == 0 ? 0 : double(used) / double(d.total_bytes);
            rows.push_back({PerfRowKind::disk,
                            fmt::format("{}: {}", d.root, d.label.empty() ? "本地磁盘" : d.label),
                            fmt::format("{} / {}", format_bytes(used), format_bytes(d.total_bytes)),
                            float(frac), load_severity(frac * 100)});
        }
        if (m.drives.empty())
            rows.push_back({PerfRowKind::figure, "未找到可读的磁盘", {}, 0, 0});
    }
    if (facts.metrics_error)
        rows.push_back({PerfRowKind::error, *facts.metrics_error, {}, 0, 0});
    if (perf.library_counts)
        rows.push_back({PerfRowKind::library, "桌面待整理",
                        fmt::format("{} 项 · 收纳库 {} 项", perf.library_counts->desktop_count,
                                    perf.library_counts->library_count)});
    return rows;
}

// Takes load in percent and divides it by 100 for the bar or ring, while the colour is chosen from
// the percentage itself.
void draw_card(PanelUi& ui, Rect card, const DozadaPalette& pal, std::string_view label, float load,
               bool ring) {
    ui.painter.rect_filled(card, 10, pal.surface);
    if (pal.divider.a > 0)
        ui.painter.rect(card, 10, pal.divider, 1);
    text_at(ui, {card.x0 + 10, card.y0 + 9}, 9.5f, pal.text_faint, label);
    const Color ink = load_color(pal, load);
    const std::string pct = fmt::format("{:.0f}%", load);
    if (!ring) {
        text_left_middle(ui, {card.x0 + 10, card.center().y - 2}, 20, pal.text, pct);
        draw_progress_bar(ui.painter, {card.x0 + 10, card.y0 + 50, card.x1 - 10, card.y0 + 56},
                          load / 100, ink, pal.track);
        return;
    }
    const Vec2 c = card.center();
    // Uses the literal card height of 66 set in draw_perf_tab, giving a radius of 23. A different
    // card height has to be changed here too.
    const float radius = std::max(66.0f / 2 - 10, 14.0f);
    ui.painter.circle(c, radius, pal.track, 5);
    const std::vector<Vec2> arc = ring_arc_points(c, radius, load / 100);
    if (!arc.empty())
        ui.painter.polyline(arc, ink, 5, false);
    text_centered(ui, c, 13, pal.text, pct);
}

// `c` is the row's vertical middle, and everything in the row is centred on it.
void draw_row(PanelUi& ui, const PerfRow& row, float x0, float x1, float c,
              const DozadaPalette& pal, PanelActions& actions) {
    switch (row.kind) {
        case PerfRowKind::figure:
            text_left_middle(ui, {x0 + 1, c}, 11, pal.text_dim, row.label);
            if (!row.value.empty())
                text_right_middle(ui, {x1 - 1, c}, 10.5f, pal.text, row.value);
            break;
        case PerfRowKind::header:
            text_left_middle(ui, {x0 + 1, c}, 9, pal.text_faint, row.label);
            break;
        case PerfRowKind::error:
            text_left_middle(ui, {x0 + 1, c}, 10, pal.danger, row.label);
            break;
        case PerfRowKind::disk: {
            text_left_middle(ui, {x0 + 1, c}, 10.5f, pal.text_dim, row.label);
            text_right_middle(ui, {x1 - 1, c}, 10, pal.text, row.value);
            const float gap_l = x0 + 1 + dgui::measure_text(row.label, 10.5f).x + 10;
            const float gap_r = x1 - 1 - dgui::measure_text(row.value, 10).x - 10;
            // The bar fills the space between the two texts, 10 clear of each, and is left out
            // when 18 or less remains. In a row from 0 to 300 with a label 80 wide and a value 90
            // wide, it runs from 91 to 199.
            if (gap_r - gap_l > 18) {
                // Repeats the colour mapping of load_color for a severity already computed, so the
                // two have to be changed together.
                const Color fill = row.severity == 2   ? pal.danger
                                   : row.severity == 1 ? pal.warn
                                                       : pal.accent;
                draw_progress_bar(ui.painter, {gap_l, c - 2, gap_r, c + 2}, row.fraction, fill,
                                  pal.track);
            }
            break;
        }
        case PerfRowKind::library: {
            text_left_middle(ui, {x0 + 1, c}, 11, pal.text_dim, row.label);
            // The button's width follows its measured label plus 8 on each side, and the value is
            // placed from the button's left edge so that they stay apart.
            const float bw = dgui::measure_text("打开收纳库", 10).x + 16;
            const Rect button{x1 - bw, c - 9, x1, c + 9};
            if (text_button(ui, button, pal, "打开收纳库").clicked)
                actions.push_back(action::OpenLibraryFolder{});
            text_right_middle(ui, {button.x0 - 8, c}, 10, pal.text, row.value);
            break;
        }
    }
}

}  // namespace

void draw_perf_tab(PanelUi& ui, Rect body, const DozadaPalette& pal, PerformanceTab& perf,
                   const MetricsCfg& shown, const PanelFacts& facts, PanelActions& actions) {
    // Any style other than "ring" draws bars.
    const bool ring = shown.style == "ring";
    const bool disk = shown.disk;
    const float w = body.width();
    // Two equal cards with 12 between them: a width of 300 gives 144 each, the second starting at
    // 156.
    const float cw = (w - 12) / 2;
    draw_card(ui, {body.x0, body.y0, body.x0 + cw, body.y0 + 66}, pal, "CPU",
              facts.metrics.cpu_percent, ring);
    draw_card(ui, {body.x0 + cw + 12, body.y0, body.x0 + 2 * cw + 12, body.y0 + 66}, pal, "内存",
              facts.metrics.mem_percent, ring);

    // The list starts 10 below the 66-high cards. If no height is left, the cards have still been
    // drawn.
    const Rect viewport{body.x0, body.y0 + 76, body.x1, body.y1};
    if (viewport.height() <= 0)
        return;
    const std::vector<PerfRow> rows = perf_rows(perf, facts, disk);
    std::vector<float> heights;
    heights.reserve(rows.size());
    // One height per row in the same order, because the callback uses the index it is given to
    // look up rows.
    for (const PerfRow& r : rows)
        heights.push_back(r.height());
    float& offset = perf.scroll;
    draw_scrolled_rows(
        ui, viewport, pal, heights, 0, offset, [&](size_t i, float top, float bottom) {
            draw_row(ui, rows[i], body.x0, body.x1, (top + bottom) / 2, pal, actions);
        });
}

}  // namespace doz::dozada
