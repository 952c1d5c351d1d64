#pragma once
// Whether the desktop blurs what lies behind translucent windows. Without it a translucent
// surface only shows the desktop's pixels dimmed, which costs its text contrast.

namespace dgui {

// True when a compositor owns the compositing selection of the default screen and the
// window manager lists `_KDE_NET_WM_BLUR_BEHIND_REGION` among the hints it supports.
// Opens its own connection for a few round trips: call it on a state change, not every
// frame. False without a display.
bool desktop_blurs_behind_windows();

}  // namespace dgui
