#pragma once
// The --chime-test option: plays the chime once, beside a running island and whatever the
// settings say, and reports whether the audio server took it.

#include <chrono>
#include <ostream>

namespace doz::dozada {

// How long the chime test waits past `linger` for a sound still playing.
inline constexpr std::chrono::seconds kChimeTestPlayLimit{60};

// Plays the chime, writes one "chime: {}" line to `out` and waits `linger`, and then as
// long as the sound still plays (up to kChimeTestPlayLimit), so that the sound ends before
// the process does. Returns the exit code (0). Main thread.
int run_chime_test(std::ostream& out,
                   std::chrono::milliseconds linger = std::chrono::milliseconds(1500));

}  // namespace doz::dozada
