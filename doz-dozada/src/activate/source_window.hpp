#pragma once
// Bringing a message source's application forward: among the desktop's client windows,
// the largest one whose process runs one of the source's programs is activated (the
// window manager de-iconifies, raises and focuses it) and one log line is written.
//
// Threads: the GUI thread (the desktop layer serialises its own calls).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ddesk/desktop_windows.hpp"
#include "inbox/inbox.hpp"

namespace doz::dozada {

// The full path of a process's program image; nullopt when it cannot be read.
using ImagePathLookup = std::function<std::optional<std::string>(uint32_t pid)>;

// Whether the program file of `image_path` (the part after the last '/' or '\', in any
// ASCII case, with or without ".exe") is one of `source`'s: qq, qqnt, tim; weixin,
// wechat; wxwork. Mail and System have none.
bool image_belongs_to(InboxSource source, std::string_view image_path);

// Over one pass of the desktop's clients, topmost first, skipping withdrawn windows,
// transient ones, empty titles, pid 0 and processes whose image cannot be read: the
// window of `source` with the largest frame (the first of equal ones). It is activated
// and "activate {key} → hwnd={id} class={class}" is logged. Returns the window, nullopt
// when none qualifies (or the desktop cannot be read).
std::optional<dgui::WindowId> activate_source_window(dgui::DesktopWindows& desktop,
                                                     InboxSource source);
// The same with the process lookup given (tests).
std::optional<dgui::WindowId> activate_source_window(dgui::DesktopWindows& desktop,
                                                     InboxSource source,
                                                     const ImagePathLookup& image_path);

}  // namespace doz::dozada
