// korvanel-cli play --sleep against a real icecast2: the sound fades out over
// the timer's last seconds, then the run ends by itself.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "tests/support/audio_test_tones.h"
#include "tests/support/icecast_server.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_folder.h"

namespace korvanel {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;

// The RMS of each quarter second of one channel.
std::vector<double> quarterSecondRms(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t kWindow = 44100 / 4;
    std::vector<double> windows;
    for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        windows.push_back(std::sqrt(sum / kWindow));
    }
    return windows;
}

TEST(CliSleepTest, TheSoundFadesOutSmoothlyOverTheLastSecondsThenTheRunEnds) {
    ASSERT_TRUE(IcecastServer::available()) << "icecast2 and ffmpeg are needed (scripts/install-deps.sh)";
    IcecastServer icecast;
    ASSERT_TRUE(icecast.start()) << icecast.errorLog();
    ASSERT_TRUE(icecast.startSource({"/tone.mp3", IcecastServer::Codec::Mp3, 440})) << icecast.errorLog();
    test::TempFolder home;
    const std::string out = home.file("out.raw");
    const auto started = std::chrono::steady_clock::now();
    const auto result = test::runProcess(
        test::cliPath(),
        {"--set", "Sound/Levelling=false", "--set", "Schedule/SleepFadeSeconds=3", "play", "--sleep", "7s",
         "--pcm-out", out, icecast.url("/tone.mp3")},
        {"KORVANEL_HOME=" + home.path(), "KORVANEL_UPDATE_SERVER=http://127.0.0.1:1"}, 30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GE(took, 7s);
    EXPECT_LT(took, 11s) << "the timer counts from the command, not from the first sound";
    EXPECT_NE(result.err.find(" :: Sleep timer: the time is up, playing stops\n"), std::string::npos) << result.err;

    const std::vector<double> rms = quarterSecondRms(test::channelSamples(test::readFile(out), 2, 0));
    ASSERT_GT(rms.size(), 20u) << "five seconds of sound or more";
    // The last three seconds are the fade: 12 windows, the last one silent.
    const std::size_t fadeStart = rms.size() - 12;
    const double full = rms[fadeStart - 2];
    ASSERT_GT(full, 1000.0);
    EXPECT_NEAR(rms[fadeStart - 4], full, full * 0.05) << "nothing fades before its time";
    for (std::size_t i = fadeStart; i < rms.size(); ++i) {
        EXPECT_LE(rms[i], rms[i - 1] * 1.02 + 1.0) << "window " << i << " of " << rms.size();
    }
    const double middle = rms[fadeStart + 6];
    EXPECT_GT(middle, full * 0.2) << "a ramp, not a cut";
    EXPECT_LT(middle, full * 0.8);
    EXPECT_LT(rms.back(), full * 0.05);

    // The fade never touched the volume the listener set.
    SettingsStore saved;
    ASSERT_TRUE(saved.load(home.file("korvanel.xml")));
    EXPECT_EQ(saved.getInt("Session/Volume"), 100);
}

TEST(CliSleepTest, ABadDurationIsRefusedAsUsage) {
    for (const char* bad : {"0", "25h", "1h30", "abc", "-5m", "5x"}) {
        test::TempFolder home;
        const auto result = test::runProcess(test::cliPath(), {"play", "--sleep", bad, "http://127.0.0.1:1/"},
                                             {"KORVANEL_HOME=" + home.path()}, 10s);
        EXPECT_EQ(result.exitCode, 2) << bad << ": " << result.err;
        EXPECT_NE(result.err.find("bad value '" + std::string(bad) + "' for --sleep"), std::string::npos)
            << result.err;
    }
}

}  // namespace
}  // namespace korvanel
