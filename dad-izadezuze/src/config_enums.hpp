#pragma once
// The texts of the option enums, shared by the reader and the writer.

#include <array>
#include <span>

#include "dad/config.hpp"
#include "doz/toml_read.hpp"

namespace dad {

inline constexpr std::array<doz::EnumText<OpenMode>, 2> kOpenModeTexts = {{
    {"hover", OpenMode::hover},
    {"click", OpenMode::click},
}};
inline constexpr std::array<doz::EnumText<TileMode>, 3> kTileModeTexts = {{
    {"tray", TileMode::tray},
    {"follow", TileMode::follow},
    {"fixed", TileMode::fixed},
}};
inline constexpr std::array<doz::EnumText<SortBy>, 4> kSortByTexts = {{
    {"name", SortBy::name},
    {"size", SortBy::size},
    {"modified", SortBy::modified},
    {"type", SortBy::type},
}};
inline constexpr std::array<doz::EnumText<ViewMode>, 2> kViewModeTexts = {{
    {"list", ViewMode::list},
    {"grid", ViewMode::grid},
}};

// Dynamic-extent views, as the reading layer's templates take them.
template <class E, std::size_t N>
std::span<const doz::EnumText<E>> texts(const std::array<doz::EnumText<E>, N>& a) {
    return std::span<const doz::EnumText<E>>(a);
}

}  // namespace dad
