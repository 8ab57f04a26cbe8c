#include "schedule/sleep_timer.h"

#include <algorithm>

namespace korvanel {

SleepTimer::SleepTimer(Now now) : now_(std::move(now)) {}

bool SleepTimer::add(std::chrono::seconds duration, std::chrono::seconds fade) {
    const Clock::time_point now = now_();
    const Clock::time_point from = end_ ? std::max(*end_, now) : now;
    const auto wanted = std::max(duration, std::chrono::seconds(0));
    end_ = std::min<Clock::time_point>(from + wanted, now + kLongest);
    fade_ = std::max(fade, std::chrono::seconds(0));
    const bool undone = fading_;
    fading_ = false;
    return undone;
}

void SleepTimer::cancel() {
    end_.reset();
    fading_ = false;
}

std::chrono::seconds SleepTimer::remaining() const {
    if (!end_) {
        return std::chrono::seconds(0);
    }
    const auto left = *end_ - now_();
    if (left <= Clock::duration::zero()) {
        return std::chrono::seconds(0);
    }
    return std::chrono::ceil<std::chrono::seconds>(left);
}

std::optional<SleepTimer::Clock::time_point> SleepTimer::nextDue() const {
    if (!end_) {
        return std::nullopt;
    }
    return fading_ ? *end_ : *end_ - fade_;
}

SleepTimer::Due SleepTimer::poll() {
    if (!end_) {
        return {};
    }
    const Clock::time_point now = now_();
    if (now >= *end_) {
        cancel();
        return Due{Step::Expired, std::chrono::milliseconds(0)};
    }
    if (!fading_ && now >= *end_ - fade_) {
        fading_ = true;
        return Due{Step::FadeOut, std::chrono::ceil<std::chrono::milliseconds>(*end_ - now)};
    }
    return {};
}

}  // namespace korvanel
