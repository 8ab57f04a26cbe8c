#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace korvanel {

class SleepControl;
class WindowCommands;

// Runs the sleep timer in the desktop window: a one-second tick while it
// counts down and none otherwise, and the stop or exit at the end. GUI
// thread only.
class SleepTimerTicker : public QObject {
    Q_OBJECT

public:
    // `changed` shows the time left again (the tray's tooltip); `exit`
    // closes the program.
    SleepTimerTicker(WindowCommands& commands, const SleepControl& sleep, std::function<void()> changed,
                     std::function<void()> exit);

    // After any command that may have started, extended or cancelled it.
    void follow();
    bool ticking() const { return timer_.isActive(); }

private:
    void tick();

    WindowCommands& commands_;
    const SleepControl& sleep_;
    const std::function<void()> changed_;
    const std::function<void()> exit_;
    QTimer timer_;
};

}  // namespace korvanel
