#pragma once
// The media card above every tab: cover, title, artist and album, position and the three
// transport buttons. draw_media_card is declared in panel_tabs.hpp. GUI thread.

#include <string>
#include <string_view>

#include "services/media.hpp"

namespace doz::dozada {

// "{}:{:02}" of whole minutes and seconds (negative as 0).
std::string media_clock(double secs);
// The second line before cutting: the artist, then " · " (with an artist) and the album
// when the album is not empty and differs from the title.
std::string media_second_line(const MediaState& media);

inline constexpr std::string_view kMediaCardTexts = "未知曲目 ·/:0123456789";
inline constexpr float kMediaCardSansSizes[] = {9.5f, 12.0f};

}  // namespace doz::dozada
