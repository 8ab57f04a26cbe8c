#include "ui/dialogs/sleep_duration_dialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "schedule/duration_text.h"
#include "settings/settings_store.h"
#include "ui/qt_ownership.h"

namespace korvanel {

SleepDurationDialog::SleepDurationDialog(const SettingsStore& language, QWidget* parent)
    : QDialog(parent), edit_(makeChild<QLineEdit>(*this)), problem_(makeChild<QLabel>(*this)) {
    const auto text = [&](const char* key) { return QString::fromStdString(language.getString(key)); };
    setWindowTitle(text("Dialogs/SleepTimer/Caption"));
    auto* prompt = makeChild<QLabel>(*this, text("Dialogs/SleepTimer/Prompt"));
    prompt->setBuddy(edit_);
    edit_->setMaxLength(kMaxChars);
    edit_->setAccessibleName(text("Dialogs/SleepTimer/Prompt"));
    problem_->setText(text("Dialogs/SleepTimer/Invalid"));
    problem_->setWordWrap(true);
    problem_->setVisible(false);
    auto* buttons = makeChild<QDialogButtonBox>(*this);
    QPushButton* ok = buttons->addButton(text("Dialogs/Buttons/OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(text("Dialogs/Buttons/Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { tryAccept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = makeLayout<QVBoxLayout>(*this);
    layout->addWidget(prompt);
    layout->addWidget(edit_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

void SleepDurationDialog::tryAccept() {
    duration_ = parseDuration(edit_->text().trimmed().toStdString());
    if (!duration_) {
        problem_->setVisible(true);
        edit_->setAccessibleDescription(problem_->text());
        edit_->setFocus();
        edit_->selectAll();
        return;
    }
    accept();
}

}  // namespace korvanel
