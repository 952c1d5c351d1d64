/*
 * Synthesises the chime as float samples, scales the mix, encodes it as a WAV file and plays it.
 * The notes overlap, so they are summed first and the peak is measured on the finished mix.
 * chime_wav builds the bytes once, and play_chime hands them to the player or rings the bell if
 * that is refused.
 */
#include "passes/chime.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "log.hpp"
#include "sys/sound.hpp"

namespace doz::dozada {
namespace {

struct Note {
    // Start and length count samples: 5292 at 44100 Hz is 0.12 s.
    uint32_t start;
    uint32_t length;
    float omega;  // rad/s, as a 32-bit float
    float amplitude;
    float decay;  // seconds, 0.42 of the note's length
};

constexpr Note kNotes[] = {
    {0, 13230, 6206.3423f, 0.85f, 0.126f},
    {5292, 22050, 8284.4434f, 0.80f, 0.21f},
    {24255, 12348, 6206.3423f, 0.62f, 0.1176f},
    {29547, 22932, 8284.4434f, 0.58f, 0.2184f},
};

// WAV integers are little-endian: 44100 is written as 44 AC 00 00 in hex.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The array of 5 admits four-letter literals; their terminating NUL is not written.
void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

std::vector<uint8_t> build_chime_wav() {
    std::vector<float> samples(kChimeSamples, 0.0f);
    for (const Note& note : kNotes) {
        for (uint32_t k = 0; k < note.length; ++k) {
            uint32_t n = note.start + k;
            if (n >= kChimeSamples)
                break;
            float t = float(k) / float(kChimeSampleRate);
            // A 6 ms linear rise from zero avoids a click at the note's start.
            float attack = std::min(t / 0.006f, 1.0f);
            float wave = std::sin(note.omega * t) + 0.25f * std::sin(2.0f * note.omega * t);
            samples[n] += note.amplitude * attack * std::exp(-t / note.decay) * wave;
        }
    }
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (peak > 0.0f) {
        // Brings the peak to 0.92 of full scale. The gain limit of 4 means that a mix peaking
        // below 0.23 would stay quieter.
        float gain = std::min(0.92f / peak, 4.0f);
        for (float& s : samples)
            s *= gain;
    }

    std::vector<uint8_t> out;
    out.reserve(kChimeWavBytes);
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field: 114702 - 8 = 114694.
    put_u32(out, kChimeWavBytes - 8);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, kChimeSampleRate);
    // Bytes per second, then bytes per frame: one channel of 2 bytes gives 88200 and 2.
    put_u32(out, kChimeSampleRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, kChimeSamples * 2);
    for (float s : samples) {
        float v = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
        v = std::clamp(v, -32768.0f, 32767.0f);
        put_u16(out, uint16_t(int16_t(v)));  // truncation toward zero
    }
    return out;
}

}  // namespace

const std::vector<uint8_t>& chime_wav() {
    static std::once_flag once;
    static const std::vector<uint8_t>* wav = nullptr;
    // Never deleted, so no static destructor can free the bytes under a player still reading them
    // at exit.
    std::call_once(once, [] { wav = new std::vector<uint8_t>(build_chime_wav()); });
    return *wav;
}

bool play_chime() {
    if (play_wav_async(chime_wav()))
        return true;
    ::dozada::dozada_log("chime: PlaySound refused the in-memory WAV; fell back to MessageBeep");
    ring_bell();
    return false;
}

}  // namespace doz::dozada
