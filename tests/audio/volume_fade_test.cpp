// The fade over what is heard: a ramp counted in samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/volume_fade.h"

namespace korvanel {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> constantFrames(std::size_t frames, int channels, std::int16_t value) {
    std::vector<std::int16_t> samples(frames * static_cast<std::size_t>(channels), value);
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    std::int16_t value = 0;
    std::memcpy(&value, bytes.data() + index * 2, 2);
    return value;
}

TEST(VolumeFadeTest, AFadeOutIsAnEvenRampAcrossBlocksThatEndsInSilence) {
    VolumeFade fade;
    fade.setFrequency(1000);
    fade.fadeTo(0.0, 1s);  // 1000 frames
    std::vector<std::int16_t> heard;
    for (int block = 0; block < 13; ++block) {  // 13 blocks of 100 frames, stereo
        std::vector<std::uint8_t> bytes = constantFrames(100, 2, 10000);
        fade.process(bytes, 2);
        for (std::size_t frame = 0; frame < 100; ++frame) {
            ASSERT_EQ(sampleAt(bytes, frame * 2), sampleAt(bytes, frame * 2 + 1)) << "both channels alike";
            heard.push_back(sampleAt(bytes, frame * 2));
        }
    }
    EXPECT_NEAR(heard[0], 9990, 1);
    EXPECT_NEAR(heard[499], 5000, 1) << "half way, half the gain";
    for (std::size_t i = 1; i < heard.size(); ++i) {
        ASSERT_LE(heard[i], heard[i - 1]);
        ASSERT_GE(heard[i - 1] - heard[i], 0);
        ASSERT_LE(heard[i - 1] - heard[i], 11) << "no step larger than the ramp's";
    }
    EXPECT_EQ(heard[999], 0);
    EXPECT_EQ(heard.back(), 0);
    EXPECT_EQ(fade.gain(), 0.0);
}

TEST(VolumeFadeTest, FadeInSetAtOnceRateChangesAndFullGainLeavesSamplesAlone) {
    VolumeFade fade;
    std::vector<std::uint8_t> bytes = constantFrames(64, 1, -12345);
    const std::vector<std::uint8_t> original = bytes;
    fade.process(bytes, 1);
    EXPECT_EQ(bytes, original) << "full gain, nothing to do";

    fade.setGain(0.0);
    fade.process(bytes, 1);
    EXPECT_EQ(sampleAt(bytes, 63), 0);

    // Set at 1 kHz, then the stream turns out to be 2 kHz: still one second.
    fade.setFrequency(1000);
    fade.fadeTo(1.0, 1s);
    fade.setFrequency(2000);
    std::vector<std::uint8_t> second = constantFrames(2000, 1, 20000);
    fade.process(second, 1);
    EXPECT_NEAR(sampleAt(second, 999), 10000, 20);
    EXPECT_EQ(sampleAt(second, 1999), 20000);
    EXPECT_EQ(fade.gain(), 1.0);

    // Out-of-range gains are clamped, a cut of the ramp is immediate.
    fade.fadeTo(-3.0, 0ms);
    EXPECT_EQ(fade.gain(), 0.0);
    fade.fadeTo(7.0, 0ms);
    EXPECT_EQ(fade.gain(), 1.0);
}

}  // namespace
}  // namespace korvanel
