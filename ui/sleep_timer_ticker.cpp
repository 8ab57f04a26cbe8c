#include "ui/sleep_timer_ticker.h"

#include "frontend/window_commands.h"
#include "schedule/sleep_control.h"

namespace korvanel {

SleepTimerTicker::SleepTimerTicker(WindowCommands& commands, const SleepControl& sleep,
                                   std::function<void()> changed, std::function<void()> exit)
    : commands_(commands), sleep_(sleep), changed_(std::move(changed)), exit_(std::move(exit)) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void SleepTimerTicker::follow() {
    if (sleep_.running() == timer_.isActive()) {
        if (sleep_.running()) {
            changed_();  // more time chosen
        }
        return;
    }
    if (sleep_.running()) {
        timer_.start();
    } else {
        timer_.stop();
    }
    changed_();
}

void SleepTimerTicker::tick() {
    const WindowCommands::SleepStep step = commands_.tickSleep();
    if (step != WindowCommands::SleepStep::Running) {
        timer_.stop();
    }
    changed_();
    if (step == WindowCommands::SleepStep::Exit) {
        exit_();
    }
}

}  // namespace korvanel
