#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <optional>

namespace korvanel {

class SettingsStore;

// Where the listener types how long the sleep timer runs: minutes, or such
// as 20s or 1h30m. OK with a text that is no duration says so in the dialog
// and keeps it open. GUI thread only.
class SleepDurationDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxChars = 16;

    explicit SleepDurationDialog(const SettingsStore& language, QWidget* parent = nullptr);

    // Set once the dialog was accepted.
    std::optional<std::chrono::seconds> duration() const { return duration_; }
    QLineEdit& edit() { return *edit_; }
    const QLabel& problem() const { return *problem_; }

private:
    void tryAccept();

    QLineEdit* edit_;
    QLabel* problem_;
    std::optional<std::chrono::seconds> duration_;
};

}  // namespace korvanel
