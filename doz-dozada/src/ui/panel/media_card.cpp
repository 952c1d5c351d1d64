/*
 * Paints one 46-high strip from the live tab's now_playing state and turns presses into queued
 * actions, so playback changes only once the caller handles them. The buttons are laid out first
 * from the right edge, and the title and second line take what is left between them and the cover.
 * The time text is measured before the second line is cut, because both share that line.
 */
#include "ui/panel/media_card.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "dgui/fonts.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {

// Fractions are dropped and minutes never roll over into hours: 59.9 gives "0:59" and 3725 gives
// "62:05". NaN and infinity also become 0, since converting them to an integer is undefined.
std::string media_clock(double secs) {
    const uint64_t s = std::isfinite(secs) && secs > 0 ? uint64_t(secs) : 0;
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string media_second_line(const MediaState& media) {
    std::string line = media.artist;
    if (!media.album.empty() && media.album != media.title) {
        if (!line.empty())
            line += " · ";
        line += media.album;
    }
    return line;
}

void draw_media_card(PanelUi& ui, Rect card, const DozadaPalette& pal, const LiveTab& live,
                     double position, PanelActions& actions) {
    if (!live.now_playing)
        return;
    const MediaState& m = *live.now_playing;
    const float x0 = card.x0, y0 = card.y0, x1 = card.x1;
    const Rect box{x0, y0, x1, y0 + 46};
    ui.painter.rect_filled(box, 9, with_alpha(pal.surface, 0.55f));

    const Rect cover{x0 + 6, y0 + 6, x0 + 40, y0 + 40};
    if (live.media_cover) {
        ui.draw_list->AddImageRounded(
            ImTextureID(intptr_t(live.media_cover->id())), dgui::to_im({cover.x0, cover.y0}),
            dgui::to_im({cover.x1, cover.y1}), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 6);
    } else {
        ui.painter.rect_filled(cover, 6, with_alpha(pal.bg, 0.9f));
        paint_icon(ui.painter, cover.center().x, cover.center().y, 14, IconKind::Pulse,
                   pal.text_faint, 1.5f);
    }

    MediaButtonRow row;
    row.size = 24;
    row.gap = 2;
    // Worked back from the right edge: 6 margin, three buttons of 24 and two gaps of 2 put the
    // start at x1 - 82. The text ends at x1 - 90, so a new size or gap must be changed in all
    // these places.
    row.x = x1 - 6 - 3 * 24 - 2 * 2;
    row.row = box;
    row.palette = &pal;
    if (paint_media_button(row, ui, IconKind::Previous, m.can_prev))
        actions.push_back(action::MediaControl{0});
    if (paint_media_button(row, ui, m.playing ? IconKind::Pause : IconKind::Play, m.can_toggle))
        actions.push_back(action::MediaControl{1});
    if (paint_media_button(row, ui, IconKind::Next, m.can_next))
        actions.push_back(action::MediaControl{2});

    const float left = x0 + 48;
    const float right = x1 - 90;
    // "Ag" has an ascender and a descender, so line heights don't depend on the track's text. At
    // the minimum heights 15 and 12, the block starts at y0 + 10.
    const float a = std::max(dgui::measure_text("Ag", 12).y, 15.0f);
    const float b = std::max(dgui::measure_text("Ag", 9.5f).y, 12.0f);
    const float top = box.center().y - (a + b) / 2 + 0.5f;

    const std::string title = ellipsize_to_width(
        m.title.empty() ? std::string_view("未知曲目") : std::string_view(m.title), 12,
        std::max(right - left, 20.0f));
    text_at(ui, {left, top}, 12, pal.text, title);
    // The title's room, which the second line shares with the time text.
    const float title_w = std::max(right - left, 20.0f);

    float t = 0;
    if (m.duration_secs > 0) {
        const std::string time =
            fmt::format("{} / {}", media_clock(position), media_clock(m.duration_secs));
        t = dgui::measure_text(time, 9.5f).x;
        text_right_middle(ui, {right, top + a + b / 2}, 9.5f, pal.text_faint, time);
    }
    const std::string second = media_second_line(m);
    if (!second.empty())
        text_at(ui, {left, top + a}, 9.5f, pal.text_faint,
                ellipsize_to_width(second, 9.5f, std::max(title_w - t - 8, 10.0f)));

    if (m.duration_secs > 0) {
        const Rect track{left, y0 + 42.5f, x1 - 6, y0 + 44.5f};
        ui.painter.rect_filled(track, 1, with_alpha(pal.text_faint, 0.3f));
        // A position past the end fills the whole track; the enclosing duration check prevents
        // division by zero.
        const double f = std::clamp(position / m.duration_secs, 0.0, 1.0);
        if (f > 0.001)
            ui.painter.rect_filled(
                {track.x0, track.y0, track.x0 + float(f) * track.width(), track.y1}, 1, pal.accent);
    }
}

}  // namespace doz::dozada
