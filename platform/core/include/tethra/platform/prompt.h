// Every modal question of the window programs goes through this interface,
// so tests can answer it and code without widgets can ask.  The dialogs
// that answer it in the window programs are in dialog_prompt.h.
#pragma once

#include <QString>
#include <QStringList>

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

}  // namespace tethra::platform
