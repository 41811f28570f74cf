// A prompt that notes every message box and answers No; the file dialogs
// return what the test put in files.
#pragma once

#include <tethra/platform/prompt.h>

namespace tethra::usb_link::ui {

class RecordingPrompt : public platform::Prompt {
public:
    platform::PromptAnswer message(const QString& title, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons) override {
        titles << title;
        texts << text;
        return platform::PromptAnswer::No;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return files; }
    QStringList titles, texts, files;
};

}  // namespace tethra::usb_link::ui
