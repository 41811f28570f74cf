/*
 * Answers Prompt questions with Qt modal dialogs parented to one window. message turns the icon
 * and button set into a QMessageBox, runs it modally and maps the clicked standard button back to
 * a PromptAnswer. The three file choosers hand their arguments to QFileDialog's static functions
 * unchanged, so a cancelled chooser yields an empty string or list. makeDialogPrompt is the only
 * way to obtain one.
 */
#include "tethra/platform/dialog_prompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace tethra::platform {

namespace {

class DialogPrompt : public Prompt {
public:
    explicit DialogPrompt(QWidget* parent) : parent_(parent) {}

    PromptAnswer message(const QString& title, const QString& text, PromptIcon icon,
                         PromptButtons buttons) override {
        // A stack box run with exec blocks in its own event loop until the user answers, so
        // message returns only once a button is chosen.
        QMessageBox box(parent_);
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon) {
        case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
        case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
        case PromptIcon::None: break;
        }
        switch (buttons) {
        case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case PromptButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case PromptButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case PromptButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case PromptButtons::YesNoAll:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                                   QMessageBox::NoToAll);
            break;
        }
        // Cancel, and any result not listed here, such as closing the box without a listed button,
        // comes back as PromptAnswer::Cancel.
        switch (box.exec()) {
        case QMessageBox::Ok: return PromptAnswer::Ok;
        case QMessageBox::Yes: return PromptAnswer::Yes;
        case QMessageBox::No: return PromptAnswer::No;
        case QMessageBox::YesToAll: return PromptAnswer::YesToAll;
        case QMessageBox::NoToAll: return PromptAnswer::NoToAll;
        default: return PromptAnswer::Cancel;
        }
    }

    QString chooseFolder(const QString& title, const QString& start) override {
        return QFileDialog::getExistingDirectory(parent_, title, start);
    }

    QStringList chooseFiles(const QString& title, const QString& start, const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent_, title, start, filter);
    }

    QString chooseSaveFile(const QString& title, const QString& start, const QString& filter) override {
        return QFileDialog::getSaveFileName(parent_, title, start, filter);
    }

private:
    // A QPointer turns null once the window is destroyed, so later dialogs open without a parent
    // instead of through a dangling pointer.
    QPointer<QWidget> parent_;
};

}  // namespace

std::unique_ptr<Prompt> makeDialogPrompt(QWidget* parent) { return std::make_unique<DialogPrompt>(parent); }

}  // namespace tethra::platform
