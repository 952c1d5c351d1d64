#include "ddesk/font_cursors.hpp"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace dgui {

namespace {

constexpr unsigned int kFontCursors[9] = {
    XC_left_ptr,             // arrow
    XC_xterm,                // text
    XC_hand2,                // hand
    XC_hand1,                // grab: the open hand of the cursor font
    XC_fleur,                // move
    XC_sb_h_double_arrow,    // resize_ew
    XC_sb_v_double_arrow,    // resize_ns
    XC_bottom_right_corner,  // resize_nwse
    XC_bottom_left_corner,   // resize_nesw
};

}  // namespace

void FontCursors::define(Display* d, uint64_t window, PointerShape shape) {
    const int i = int(shape);
    if (!cursors_[i])
        cursors_[i] = XCreateFontCursor(d, kFontCursors[i]);
    XDefineCursor(d, Window(window), cursors_[i]);
    XFlush(d);
}

void FontCursors::free(Display* d) {
    for (unsigned long& c : cursors_) {
        if (c)
            XFreeCursor(d, c);
        c = 0;
    }
}

}  // namespace dgui
