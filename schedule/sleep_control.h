#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "schedule/sleep_timer.h"

namespace korvanel {

class SettingsStore;
class VolumeFade;

// The sleep timer as the front ends run it: the countdown, and a fade of
// what is heard over its last stretch ("Schedule/SleepFadeSeconds"). A
// cancel, or more time chosen during the fade, brings the sound back at
// once. The volume the listener set is never changed.
//
// Threads: one, its owner's (the window thread, or the command line's main
// thread); the fade it sets is read by the sound cards' threads.
class SleepControl {
public:
    static constexpr const char* kFadeKey = "Schedule/SleepFadeSeconds";
    // Whether the window exits rather than stops when the time is up.
    static constexpr const char* kExitsKey = "Schedule/SleepExits";
    static constexpr int kDefaultFadeSeconds = 30;
    static constexpr int kLongestFadeSeconds = 600;
    // The fade reaches silence this long before the stop, so that what the
    // cards and the sound server still hold is silent too.
    static constexpr std::chrono::milliseconds kSilentTail{1000};

    SleepControl(const SettingsStore& settings, VolumeFade& fade,
                 SleepTimer::Now now = [] { return SleepTimer::Clock::now(); });

    // Starts the timer, or adds to what is left while it runs.
    void add(std::chrono::seconds duration);
    void cancel();
    bool running() const { return timer_.running(); }
    std::chrono::seconds remaining() const { return timer_.remaining(); }
    // "12:34" (or "1:02:03") left; empty when the timer is off.
    std::string remainingText() const;

    // Runs what is due: true once the time is up. The sound is silent then,
    // while the owner stops the player, and stays so until the next play.
    bool tick();
    std::optional<SleepTimer::Clock::time_point> nextDue() const { return timer_.nextDue(); }
    // Before any play: brings back the sound the timer's end silenced.
    void beforePlay();

    // "Schedule/SleepFadeSeconds", bounded to 0..kLongestFadeSeconds.
    static std::chrono::seconds fadeOf(const SettingsStore& settings);

private:
    void restoreGain();

    const SettingsStore& settings_;
    VolumeFade& fade_;
    SleepTimer timer_;
    bool silenced_ = false;  // by the timer's end, until the next play
};

}  // namespace korvanel
