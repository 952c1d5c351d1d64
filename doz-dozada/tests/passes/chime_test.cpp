#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "passes/chime.hpp"

namespace doz::dozada {
namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
int16_t sample(const std::vector<uint8_t>& b, size_t n) {
    return int16_t(u16_at(b, 44 + 2 * n));
}

TEST(IslandChime, WavHeaderAndSamples) {
    const std::vector<uint8_t>& wav = chime_wav();
    ASSERT_EQ(wav.size(), 114702u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32_at(wav, 4), 114694u);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
    EXPECT_EQ(u16_at(wav, 22), 1);  // mono
    EXPECT_EQ(u32_at(wav, 24), 44100u);
    EXPECT_EQ(u32_at(wav, 28), 88200u);
    EXPECT_EQ(u16_at(wav, 32), 2);
    EXPECT_EQ(u16_at(wav, 34), 16);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32_at(wav, 40), 114658u);

    EXPECT_EQ(sample(wav, 0), 0);  // the attack starts at zero
    // Normalised so the loudest sample is 0.92 of full scale (within one step of rounding).
    int peak = 0;
    size_t loud_after_second_note = 0;
    for (size_t n = 0; n < 57329; ++n) {
        peak = std::max(peak, std::abs(int(sample(wav, n))));
        if (n > 29547 && std::abs(sample(wav, n)) > 1000)
            ++loud_after_second_note;
    }
    EXPECT_NEAR(peak, int(0.92f * 32767), 2);
    EXPECT_GT(loud_after_second_note, 1000u);      // the fourth note sounds
    EXPECT_LT(std::abs(sample(wav, 57328)), 200);  // and has faded by the end
}

TEST(IslandChime, FirstNoteFollowsItsEnvelope) {
    // Before the second note starts only the first sounds: every sample is one gain times
    // the note's attack, decay and overtone, whatever the gain is.
    auto raw = [](int n) {
        double t = n / 44100.0, w = 6206.3423;
        return 0.85 * std::min(t / 0.006, 1.0) * std::exp(-t / 0.126) *
               (std::sin(w * t) + 0.25 * std::sin(2 * w * t));
    };
    const std::vector<uint8_t>& wav = chime_wav();
    int ref = 0;  // the loudest sample of the first note's opening
    for (int n = 1; n < 2000; ++n)
        if (std::abs(sample(wav, n)) > std::abs(sample(wav, ref)))
            ref = n;
    double gain = sample(wav, ref) / raw(ref);
    EXPECT_GT(gain, 20000.0);
    for (int n : {3, 40, 200, 264, 700, 1500, 3000, 5000})
        EXPECT_NEAR(sample(wav, n), gain * raw(n), 3.0) << n;
}

TEST(IslandChime, BuiltOnceAcrossThreads) {
    const std::vector<uint8_t>* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&, i] { seen[i] = &chime_wav(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, &chime_wav());
}

}  // namespace
}  // namespace doz::dozada
