#pragma once
// The reminder chime: four synthesised notes on two pitches, as one in-memory WAV file
// (44-byte header, 16-bit mono PCM at 44.1 kHz, 1.3 s). No sound file ships with the island.

#include <cstdint>
#include <vector>

namespace doz::dozada {

inline constexpr uint32_t kChimeSampleRate = 44100;
inline constexpr uint32_t kChimeSamples = 57329;
inline constexpr uint32_t kChimeWavBytes = 44 + kChimeSamples * 2;  // 114,702

// The WAV bytes, built on the first call and kept for the rest of the process, so a player
// may read them while it plays. Built once even when first called from two threads at once;
// any thread.
const std::vector<uint8_t>& chime_wav();

// Plays the chime without waiting for it. When the audio server refuses it, logs
// "chime: PlaySound refused the in-memory WAV; fell back to MessageBeep" and rings the
// display's bell instead. Returns whether the server accepted it; any thread.
bool play_chime();

}  // namespace doz::dozada
