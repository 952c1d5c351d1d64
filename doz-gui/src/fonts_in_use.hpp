#pragma once
// Internal: the fonts set_fonts made current, for the text functions; nullptr without.

#include "dgui/fonts.hpp"

namespace dgui {

Fonts* fonts_in_use();

}  // namespace dgui
