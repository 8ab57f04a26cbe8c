#include "schedule/sleep_control.h"

#include <algorithm>
#include <cstdio>

#include "audio/volume_fade.h"
#include "settings/settings_store.h"

namespace korvanel {

SleepControl::SleepControl(const SettingsStore& settings, VolumeFade& fade, SleepTimer::Now now)
    : settings_(settings), fade_(fade), timer_(std::move(now)) {}

std::chrono::seconds SleepControl::fadeOf(const SettingsStore& settings) {
    const int seconds = settings.contains(kFadeKey) ? settings.getInt(kFadeKey) : kDefaultFadeSeconds;
    return std::chrono::seconds(std::clamp(seconds, 0, kLongestFadeSeconds));
}

void SleepControl::add(std::chrono::seconds duration) {
    if (timer_.add(duration, fadeOf(settings_))) {
        restoreGain();
    }
}

void SleepControl::cancel() {
    const bool wasRunning = timer_.running();
    timer_.cancel();
    if (wasRunning) {
        restoreGain();
    }
}

bool SleepControl::tick() {
    const SleepTimer::Due due = timer_.poll();
    switch (due.step) {
        case SleepTimer::Step::None: return false;
        case SleepTimer::Step::FadeOut:
            fade_.fadeTo(0.0, std::max(due.fadeLength - kSilentTail, std::chrono::milliseconds(0)));
            return false;
        case SleepTimer::Step::Expired:
            fade_.setGain(0.0);
            silenced_ = true;
            return true;
    }
    return false;
}

std::string SleepControl::remainingText() const {
    if (!timer_.running()) {
        return {};
    }
    const long long left = timer_.remaining().count();
    char buffer[32];
    if (left >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", left / 60, left % 60);
    }
    return buffer;
}

void SleepControl::beforePlay() {
    if (silenced_) {
        restoreGain();
    }
}

void SleepControl::restoreGain() {
    silenced_ = false;
    fade_.setGain(1.0);
}

}  // namespace korvanel
