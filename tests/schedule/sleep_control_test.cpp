// The sleep timer as the front ends run it, on an injected clock: the fade it
// sets on what is heard, and the sound back at once when it is called off.
#include <gtest/gtest.h>

#include "audio/volume_fade.h"
#include "schedule/sleep_control.h"
#include "settings/default_settings.h"
#include "settings/settings_store.h"

namespace korvanel {
namespace {

using namespace std::chrono_literals;

class SleepControlTest : public ::testing::Test {
protected:
    SleepControlTest() {
        registerDefaultSettings(settings_);
        fade_.setFrequency(1000);
    }

    // Passes `frames` frames of sound through the fade; the gain after them.
    double play(std::size_t frames) {
        std::vector<std::uint8_t> silence(frames * 4);
        fade_.process(silence, 2);
        return fade_.gain();
    }

    SettingsStore settings_;
    VolumeFade fade_;
    SleepTimer::Clock::time_point now_{std::chrono::hours(5)};
    SleepControl control_{settings_, fade_, [this] { return now_; }};
};

TEST_F(SleepControlTest, TheLastStretchFadesToSilenceAndTheEndKeepsItSilentUntilTheNextPlay) {
    EXPECT_EQ(SleepControl::fadeOf(settings_), 30s) << "the default";
    control_.add(10min);
    now_ += 9min;
    EXPECT_FALSE(control_.tick());
    EXPECT_EQ(play(1000), 1.0) << "nothing fades before its stretch";

    now_ += 30s;
    EXPECT_FALSE(control_.tick());
    // The ramp ends a second early, in silence: 29 s of it.
    EXPECT_NEAR(play(14500), 0.5, 0.001) << "half of the ramp heard, half the gain";
    EXPECT_EQ(play(14500), 0.0);
    now_ += 30s;
    EXPECT_TRUE(control_.tick());
    EXPECT_EQ(fade_.gain(), 0.0) << "silent at the end, even where the cards lagged";
    EXPECT_FALSE(control_.running());
    EXPECT_FALSE(control_.tick());
    EXPECT_EQ(fade_.gain(), 0.0) << "still silent while the player stops";
    control_.beforePlay();
    EXPECT_EQ(fade_.gain(), 1.0);
    fade_.setGain(0.0);  // an alarm's fade-in starts from silence
    control_.beforePlay();
    EXPECT_EQ(fade_.gain(), 0.0) << "only the timer's own silence is undone";
}

TEST_F(SleepControlTest, CancellingOrChoosingAgainDuringTheFadeBringsTheSoundBackAtOnce) {
    control_.add(1min);
    now_ += 45s;
    control_.tick();
    EXPECT_LT(play(10000), 0.7);
    control_.cancel();
    EXPECT_EQ(fade_.gain(), 1.0);
    EXPECT_EQ(play(1000), 1.0);

    control_.add(1min);
    now_ += 50s;
    control_.tick();
    EXPECT_LT(play(5000), 1.0);
    control_.add(5min);
    EXPECT_EQ(fade_.gain(), 1.0);
    EXPECT_EQ(control_.remaining(), 5min + 10s);

    control_.cancel();
    fade_.setGain(0.25);  // an alarm's fade-in is none of the timer's business
    control_.cancel();
    EXPECT_EQ(fade_.gain(), 0.25) << "no timer ran, so nothing is restored";
}

TEST_F(SleepControlTest, TheFadeSettingIsBounded) {
    settings_.setInt(SleepControl::kFadeKey, -4);
    EXPECT_EQ(SleepControl::fadeOf(settings_), 0s);
    settings_.setInt(SleepControl::kFadeKey, 100000);
    EXPECT_EQ(SleepControl::fadeOf(settings_), 600s);

    settings_.setInt(SleepControl::kFadeKey, 0);
    control_.add(1min);
    now_ += 59s;
    EXPECT_FALSE(control_.tick());
    EXPECT_EQ(play(100), 1.0) << "no fade: full sound to the end";
    now_ += 1s;
    EXPECT_TRUE(control_.tick());
}

}  // namespace
}  // namespace korvanel
