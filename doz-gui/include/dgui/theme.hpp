#pragma once
// The desktop's light or dark preference (the appearance portal's `color-scheme`).

#include <optional>

namespace dgui {

// Asks the portal now, blocking up to half a second: true for dark, false for light or no
// preference, nullopt when the portal cannot be asked. Not for the frame path.
std::optional<bool> read_prefers_dark();

// The last known answer, never blocking: refreshed in the background at most once a second.
// Unknown counts as light. Callable every frame from the GUI thread.
bool system_prefers_dark();

}  // namespace dgui
