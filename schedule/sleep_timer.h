#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace korvanel {

// Counts down to the end of listening, with a fade over its last stretch.
// It counts on the steady clock, so a changed system clock cannot shorten
// it; its owner asks poll() when nextDue() says, so nothing polls between.
//
// Threads: one, its owner's (the window thread, or the command line's main
// thread).
class SleepTimer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::hours kLongest{24};

    explicit SleepTimer(Now now = [] { return Clock::now(); });

    // Starts the countdown, or while it runs adds to what is left; the
    // whole is bounded by kLongest. A fade under way is undone: true then,
    // so the owner restores the gain.
    bool add(std::chrono::seconds duration, std::chrono::seconds fade);
    void cancel();
    bool running() const { return end_.has_value(); }
    // What is left, rounded up to whole seconds; zero when not running.
    std::chrono::seconds remaining() const;

    enum class Step { None, FadeOut, Expired };
    struct Due {
        Step step = Step::None;
        // For FadeOut: how long the fade has left to go.
        std::chrono::milliseconds fadeLength{0};
    };
    // What is due now: the fade once its start has come, then the end once,
    // after which the timer no longer runs.
    Due poll();
    // When poll() next has something to do; nothing when not running.
    std::optional<Clock::time_point> nextDue() const;

private:
    const Now now_;
    std::optional<Clock::time_point> end_;
    std::chrono::seconds fade_{0};
    bool fading_ = false;
};

}  // namespace korvanel
