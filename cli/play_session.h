#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/window_event.h"

namespace korvanel {

class Application;
class SleepControl;

// Follows the player's events for korvanel-cli play and record and decides
// when the run is over: after the asked number of seconds of playing, when
// a finite stream ended with nothing after it, when the sleep timer's time
// is up, or when the player gave up.
// Events arrive on the console's worker; the command waits on the main thread.
class PlaySession {
public:
    enum class Outcome { Running, TimeUp, Finished, GaveUp, Interrupted, Slept };

    explicit PlaySession(Application& application);

    // On the console's worker, after the event was handled.
    void onEvent(const WindowEvent& event);

    // Blocks until the run is over; seconds counts from the first sound.
    // interruptSet() must follow every change of `interrupted` to true. The
    // sleep timer, when there is one, is run from here (this thread's).
    Outcome wait(std::optional<int> seconds, const std::atomic<bool>& interrupted,
                 SleepControl* sleep = nullptr);
    // From any thread: the interrupt flag was set.
    void interruptSet();

private:
    bool gaveUp(const std::string& message) const;

    Application& application_;
    std::mutex lock_;  // guards the four below, which onEvent() writes and wait() reads
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> firstSound_;
    bool finiteEnded_ = false;
    std::optional<std::chrono::steady_clock::time_point> stoppedAfterEnd_;
    bool gaveUp_ = false;
};

}  // namespace korvanel
