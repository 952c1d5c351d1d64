#pragma once
// The --chime-test option: plays the chime once, beside a running island and whatever the
// settings say, and reports whether the audio server took it.

#include <chrono>
#include <ostream>

namespace doz::dozada {

// Plays the chime, writes one "chime: {}" line to `out` and waits `linger` so that the
// sound ends before the process does. Returns the exit code (0). Main thread.
int run_chime_test(std::ostream& out,
                   std::chrono::milliseconds linger = std::chrono::milliseconds(1500));

}  // namespace doz::dozada
