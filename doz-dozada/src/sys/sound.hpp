#pragma once
// Short sounds through the desktop's audio server, with the bell of the display as the
// fallback. No audio or display type crosses this interface.

#include <chrono>
#include <cstdint>
#include <span>

namespace doz::dozada {

// Starts playing `wav` (a canonical 44-byte-header PCM WAV) and returns whether the
// audio server accepted it, which means it opened a playback stream for it. The samples
// are written on a short-lived thread, so this returns before the sound ends; a newer
// play ends an older one that is still playing. The bytes must stay alive and unchanged
// for the rest of the process. False (nothing plays) for a malformed header or when no
// server answers. Any thread.
bool play_wav_async(std::span<const uint8_t> wav);

// Waits until no play is left sounding (each one's samples played out or ended by a newer
// play), at most `limit`; true when none is. Any thread.
bool wait_for_plays_to_end(std::chrono::milliseconds limit);

// Rings the display's bell once, on a display connection of its own; nothing without a
// display. Any thread.
void ring_bell();

}  // namespace doz::dozada
