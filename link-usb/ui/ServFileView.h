// The recorder view: the directory of the recorder's current mode, the
// mode buttons and the recorder commands the frame routes here.  It shows
// what the session's directory model holds.
#pragma once

#include "MyAppWinThread.h"
#include "RecorderDirectory.h"
#include "UsbAccess.h"

#include <tethra/platform/prompt.h>

#include <QStringList>
#include <functional>
#include <memory>
#include <QWidget>

class QButtonGroup;
class QRadioButton;
class QTreeWidget;

namespace tethra::usb_link::ui {

// Writes a text into a pane of the frame's status bar.
using PaneSetter = std::function<void(int pane, const QString& text)>;

class CServFileView : public QWidget {
    Q_OBJECT
public:
    CServFileView(QWidget* parent, const UsbAccess& access, RecorderDirectory& directory,
                  platform::Prompt& prompt, PaneSetter setPane);

    int mode() const { return mode_; }
    // A directory read was started in this run: the commands that act on
    // listed records and the downloads accept the list only then.
    bool loaded() const { return loaded_; }
    // Records of the current mode that the list holds.
    int RecordCount() const { return static_cast<int>(directory_.Rows(mode_).size()); }
    // Checks the mode's button (MSG, FILE, STUDY) and clears the others.
    void CheckMode(int mode);
    QTreeWidget* list() const { return list_; }

    // Starts the directory job for the current mode; its outcome comes back
    // through OnDirectoryRead.
    virtual void OnReadDirectory();
    virtual void OnModeMsg();
    virtual void OnModeFile();
    virtual void OnModeStudy();
    virtual void OnAdjustTime();
    virtual void OnCancelAlarm();
    virtual void OnDeleteRecords();
    virtual void OnSetAlarm();
    virtual void OnUpload();
    virtual void OnFormat();
    // Memory status into the status bar's panes 1 and 2.
    void ShowSpace();
    // The directory job of the view (null before the first read).
    CMyAppWinThread* directoryJob() const { return directoryJob_.get(); }
    // What to say when no recorder answers (why none is there); empty:
    // that none is attached.
    void SetNoRecorderText(std::function<QString()> text) { noRecorderText_ = std::move(text); }

protected:
    void OnDirectoryRead(int mode, UsbFault fault, const std::vector<RecordRow>& rows);
    void SwitchMode(int mode);
    void ShowRows();
    // The message box of a finished operation, with the application title.
    void Tell(const char* text, platform::PromptIcon icon);
    void TellNoRecorder();

    const UsbAccess& access_;
    RecorderDirectory& directory_;
    platform::Prompt& prompt_;
    PaneSetter setPane_;
    QTreeWidget* list_;
    QRadioButton* modeButtons_[3];
    int mode_ = kModeMsg;
    bool loaded_ = false;
    std::unique_ptr<CMyAppWinThread> directoryJob_;
    std::function<QString()> noRecorderText_;
};

}  // namespace tethra::usb_link::ui
