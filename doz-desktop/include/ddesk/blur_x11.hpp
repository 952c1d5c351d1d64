#pragma once
// The blur question of ddesk/blur.hpp on a connection the caller owns.

#include <X11/Xlib.h>
#undef Status  // Xlib macro; clashes with doz::Status

namespace dgui {

bool blurs_behind_on(Display* d);

}  // namespace dgui
