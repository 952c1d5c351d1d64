#pragma once
// The island's fonts: the desktop's CJK face first for every proportional text, and the
// monospace family (with the CJK face merged after it) for the clock, values and rates.

#include "dgui/fonts.hpp"

namespace doz::dozada {

// What the shell bakes at start: the face's and the panel's sizes, the common hanzi and
// the characters remembered from earlier runs.
dgui::FontOptions island_font_options();

}  // namespace doz::dozada
