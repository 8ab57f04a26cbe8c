// The sleep timer on an injected steady clock, and the typed durations.
#include <gtest/gtest.h>

#include "schedule/duration_text.h"
#include "schedule/sleep_timer.h"

namespace korvanel {
namespace {

using namespace std::chrono_literals;
using Step = SleepTimer::Step;

class SleepTimerTest : public ::testing::Test {
protected:
    SleepTimer::Clock::time_point now_{std::chrono::hours(1000)};
    SleepTimer timer_{[this] { return now_; }};
};

TEST_F(SleepTimerTest, FadesOnceAtItsStartThenExpiresOnceAndStops) {
    EXPECT_FALSE(timer_.nextDue());
    EXPECT_EQ(timer_.poll().step, Step::None);
    EXPECT_FALSE(timer_.add(15min, 30s));
    EXPECT_EQ(timer_.remaining(), 15min);
    EXPECT_EQ(*timer_.nextDue(), now_ + 15min - 30s) << "one wake for the fade, none before";

    now_ += 14min + 29s;
    EXPECT_EQ(timer_.poll().step, Step::None);
    EXPECT_EQ(timer_.remaining(), 31s);
    now_ += 1500ms;  // half a second into the fade's stretch
    const SleepTimer::Due fade = timer_.poll();
    EXPECT_EQ(fade.step, Step::FadeOut);
    EXPECT_EQ(fade.fadeLength, 29500ms) << "what is left of it";
    EXPECT_EQ(timer_.poll().step, Step::None) << "the fade is due once";
    EXPECT_EQ(*timer_.nextDue(), now_ + 29500ms);
    EXPECT_EQ(timer_.remaining(), 30s) << "rounded up";

    now_ += 29500ms;
    EXPECT_EQ(timer_.poll().step, Step::Expired);
    EXPECT_FALSE(timer_.running());
    EXPECT_EQ(timer_.poll().step, Step::None);
    EXPECT_EQ(timer_.remaining(), 0s);
}

TEST_F(SleepTimerTest, ChoosingAgainAddsUndoesAFadeAndStaysWithinADay) {
    timer_.add(30min, 30s);
    now_ += 10min;
    EXPECT_FALSE(timer_.add(15min, 30s));
    EXPECT_EQ(timer_.remaining(), 35min);

    now_ += 34min + 45s;
    EXPECT_EQ(timer_.poll().step, Step::FadeOut);
    EXPECT_TRUE(timer_.add(15min, 30s)) << "the owner brings the sound back";
    EXPECT_EQ(timer_.remaining(), 15min + 15s);
    EXPECT_EQ(*timer_.nextDue(), now_ + 15min + 15s - 30s);

    timer_.add(30h, 30s);
    EXPECT_EQ(timer_.remaining(), 24h);
    timer_.cancel();
    EXPECT_FALSE(timer_.running());
    EXPECT_EQ(timer_.poll().step, Step::None);

    // A fade longer than the time chosen starts at once.
    timer_.add(10s, 30s);
    EXPECT_EQ(timer_.poll().fadeLength, 10s);
}

TEST_F(SleepTimerTest, AWakeMissedPastTheEndEndsAtOnce) {
    timer_.add(1min, 30s);
    now_ += 5min;  // the owner was late: the machine slept
    EXPECT_EQ(timer_.poll().step, Step::Expired);
}

TEST(DurationText, TypedDurationsAndWhatIsRefused) {
    EXPECT_EQ(parseDuration("90"), 90min);
    EXPECT_EQ(parseDuration("20s"), 20s);
    EXPECT_EQ(parseDuration("15m"), 15min);
    EXPECT_EQ(parseDuration("2h"), 2h);
    EXPECT_EQ(parseDuration("1h30m"), 90min);
    EXPECT_EQ(parseDuration("1m30s"), 90s);
    EXPECT_EQ(parseDuration("24h"), 24h);
    for (const char* bad : {"", "0", "0s", "25h", "1441", "1h30", "30m1h", "1h1h", "m", "5x", "-5", "1.5h",
                            " 5m", "99999999999999999"}) {
        EXPECT_FALSE(parseDuration(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvanel
