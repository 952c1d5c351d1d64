#pragma once
// The drawn glyphs of the search window: the scope kinds (chip and scope list) and the
// categories. GUI thread, into the current window.

#include <string>

#include "app/view_model.hpp"
#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"

namespace doz::search {

// The icon of a scope kind, centred in `r`.
void paint_kind_icon(const dgui::Rect& r, ScopeIconKind kind, dgui::Color c);
// The glyph of the category `key` centred on `C` ("all" and unknown keys: a page).
void paint_category_glyph(const std::string& key, dgui::Vec2 C, dgui::Color c);

}  // namespace doz::search
