#pragma once
// The periodic tick's schedule. DozadaApp::tick (app/tick.cpp) runs on every frame: its
// first half at most every kTickGate (settings, show signal, clipboard intake, worker
// channels, deferred save), its second half on every call (the once-a-second pass with
// the status expiry, the full-screen check, the theme poll, auto-collapse and the trim).
//
// Threads: the GUI thread only.

#include <chrono>
#include <cstdint>

namespace doz::dozada {

inline constexpr std::chrono::milliseconds kTickGate{200};
inline constexpr std::chrono::milliseconds kSettingsCheckPeriod{900};
inline constexpr std::chrono::milliseconds kShowSignalPeriod{220};
inline constexpr std::chrono::milliseconds kSaveDelay{900};
// A record save that failed but may succeed later is tried again after this.
inline constexpr std::chrono::milliseconds kSaveRetryDelay{2000};
// Changes that keep coming less than kSaveDelay apart are still saved this often, so a
// kill loses no more than this much of a stream of copies.
inline constexpr std::chrono::milliseconds kSaveAtMostEvery{5000};
inline constexpr std::chrono::milliseconds kFullscreenCheckPeriod{700};
inline constexpr uint64_t kThemePollSecs = 3;
inline constexpr uint64_t kStatusLifetimeSecs = 5;
// A show signal is a short number; anything longer is no signal.
inline constexpr uint64_t kShowSignalMaxBytes = 4096;

}  // namespace doz::dozada
