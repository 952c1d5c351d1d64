#pragma once
// The desktop's light or dark preference (the appearance portal's `color-scheme`).

#include <optional>

namespace dgui {

// Asks the portal now, blocking up to half a second: true for dark, false for light or no
// preference, nullopt when the portal cannot be asked. Not for the frame path.
std::optional<bool> read_prefers_dark();

// The last known answer, never blocking. The first call starts a watcher thread that reads
// the setting when the portal appears and then follows its change signal; it looks for a
// session bus that is missing or has closed every few seconds. Unknown counts as light.
// Callable every frame from any thread.
bool system_prefers_dark();

}  // namespace dgui
