#pragma once
// The popup layer: menus and dialogs drawn in a toolkit window of their own, in front of the
// window they belong to and as large as it. While the layer is up it takes the pointer, so
// nothing of the body beneath is hovered or pressed, however early the body submitted it;
// and tooltips are held back until the end of the frame and dropped when the layer was up
// in it. GUI thread, inside a frame.

#include <optional>
#include <string_view>

#include "ddesk/color.hpp"

namespace dgui {

// Begins the layer over the current window; its drawing and items go into the layer's
// window until the guard ends it. Once per frame while a popup is shown, after the body.
class PopupLayer {
  public:
    explicit PopupLayer(const char* id);
    ~PopupLayer();
    PopupLayer(const PopupLayer&) = delete;
    PopupLayer& operator=(const PopupLayer&) = delete;
};

// The colours tooltips are drawn with: by default the toolkit's light ones.
struct TooltipColors {
    Color text = Color::rgb(0, 0, 0);
    Color fill = Color::rgba(255, 255, 255, 250);
    Color border = Color::rgba(0, 0, 0, 77);
};

// The colours of the current toolkit context's tooltips from now on (a program's palette).
void set_tooltip_colors(const TooltipColors& colors);

// A tooltip at the pointer with `text` wrapped at `wrap_width` points, shown at the end of
// this frame unless a popup layer was up in it, in the context's tooltip colours (`color`
// for its text, when given). The last request of a frame wins.
void tooltip_wrapped(std::string_view text, float em = 12, float wrap_width = 360,
                     std::optional<Color> color = std::nullopt);

}  // namespace dgui
