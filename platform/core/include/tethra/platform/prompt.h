// Every modal question of the window programs goes through this interface,
// so tests can answer it.  The real one shows Qt dialogs on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace tethra::platform {

enum class PromptIcon { None, Information, Warning, Error, Question };

// YesNoAll: Yes, Yes to All, No, No to All, for a question asked once per
// item of a batch.
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoAll };

enum class PromptAnswer { Ok, Cancel, Yes, No, YesToAll, NoToAll };

class Prompt {
public:
    virtual ~Prompt() = default;
    virtual PromptAnswer message(const QString& title, const QString& text, PromptIcon icon,
                                 PromptButtons buttons = PromptButtons::Ok) = 0;
    // Empty text when the user cancels.
    virtual QString chooseFolder(const QString& title, const QString& start) = 0;
    virtual QStringList chooseFiles(const QString& title, const QString& start,
                                    const QString& filter) = 0;
    // A file name to save to; empty when the user cancels.
    virtual QString chooseSaveFile(const QString& title, const QString& start, const QString& filter) {
        return QString();
    }
};

// Message boxes and file dialogs parented to the given window.
std::unique_ptr<Prompt> makeDialogPrompt(QWidget* parent);

}  // namespace tethra::platform
