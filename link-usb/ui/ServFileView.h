// The recorder view: the directory of the recorder's current mode, the
// buttons of the recorder commands, the mode buttons, and the handlers the
// frame routes the recorder commands to.  It shows what the session's
// directory model holds; lengthy work runs as jobs (CMyAppWinThread).
#pragma once

#include "FileListHelper.h"
#include "MyAppWinThread.h"
#include "RecorderDirectory.h"
#include "SmallDialogs.h"
#include "TransferDialogs.h"
#include "UsbAccess.h"

#include <tethra/platform/prompt.h>

#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QDialog;
class QRadioButton;

namespace tethra::usb_link::ui {

// Writes a text into a pane of the frame's status bar.
using PaneSetter = std::function<void(int pane, const QString& text)>;

// Control ids of the view's form; each id also selects the control's
// status prompt and tool tip.
enum RecorderViewControl : int {
    IDC_RECORD_LIST = 1002,
    IDC_BUTTON_GROUP = 1005,
    IDC_DELETE_RECORDS = 1006,
    IDC_READ_DIRECTORY = 1007,
    IDC_DOWNLOAD = 1008,
    IDC_UPLOAD = 1009,
    IDC_ADJUST_TIME = 1010,
    IDC_SET_ALARM = 1011,
    IDC_CANCEL_ALARM = 1012,
    IDC_MODE_MSG = 1013,
    IDC_MODE_STUDY = 1014,
    IDC_MODE_FILE = 1015,
    IDC_FORMAT = 1016,
};

// The recorder list's context menu commands.
inline constexpr int ID_CONTEXT_DELETE = 32792;
inline constexpr int ID_CONTEXT_UPLOAD = 32793;

// The milliseconds between two deletes of one Delete command.
inline constexpr int kDeletePauseMs = 300;

// The status prompt and the tool tip of a control of the view ("\n"
// between them); empty for an id without one.
QString ControlStrings(int id);

// A listed record as a file to upload: record `number`, in an audio mode
// named by its number and rate ("3.32") with the size its length gives at
// that rate; in the FILE mode by its listed name and size.
UploadItem UploadItemOf(const RecordRow& row, uint32_t number);

// What the view asks of the windows around it; tests give their own.
struct RecorderViewHooks {
    // Runs a modal dialog; true when it was accepted.
    std::function<bool(QDialog& dialog)> runDialog;
    // The save-file dialog for another upload name (filter as "Files
    // format(*.32)"); the chosen path, or empty when cancelled.
    std::function<QString(const QString& filter)> chooseSaveName;
    // Waits between two deletes.
    std::function<void(int ms)> pause;
    // The folder the local view shows: where uploads go.
    std::function<QString()> targetFolder;
    // The local view lists its folder again (after an upload stored files).
    std::function<void()> refreshLocal;
    // The Download button: the local view downloads its selected files.
    std::function<void()> download;
    // Local files dropped onto the list (absolute paths): download them.
    std::function<void(const QStringList& paths)> dropFiles;
};

// The record list: takes drops of local files (file URLs).
class CRecordList : public QTreeWidget {
    Q_OBJECT
public:
    explicit CRecordList(QWidget* parent);
    std::function<void(const QStringList& paths)> onDrop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class CServFileView : public QWidget, public CFileListHelper {
    Q_OBJECT
public:
    CServFileView(QWidget* parent, const UsbAccess& access, RecorderDirectory& directory,
                  platform::Prompt& prompt, PaneSetter setPane);
    ~CServFileView() override;

    RecorderViewHooks& hooks() { return hooks_; }

    int mode() const { return mode_; }
    // A directory read was started in this run: the commands that act on
    // listed records and the downloads accept the list only then.
    bool loaded() const { return loaded_; }
    // Records of the current mode that the list holds.
    int RecordCount() const { return static_cast<int>(directory_.Rows(mode_).size()); }
    // Checks the mode's button (MSG, FILE, STUDY) and clears the others.
    void CheckMode(int mode);
    QTreeWidget* list() const { return list_; }
    // The form's button with the control id.
    QAbstractButton* button(int id) const;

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
    // Memory status into the status bar's panes 1 and 2: read now, or as a
    // read ended.
    void ShowSpace();
    void ShowSpaceOf(UsbFault fault, const SpaceKb& space);
    // The directory job of the view (null before the first read).
    CMyAppWinThread* directoryJob() const { return directoryJob_.get(); }
    // The upload job of the view (null before the first upload).
    CMyAppWinThread* uploadJob() const { return uploadJob_.get(); }
    // The progress window of the directory read under way.
    CProgressWndDlg* progressWindow() const { return progress_; }
    // The transfer window of the upload under way.
    CTransferDlg* transferWindow() const { return transfer_; }
    // What to say when no recorder answers (why none is there); empty:
    // that none is attached.
    void SetNoRecorderText(std::function<QString()> text) { noRecorderText_ = std::move(text); }
    // Says why no recorder answers.
    void TellNoRecorder();
    // Files of the mode that reached the recorder whole in this run.
    const std::vector<TransferEntry>& StoredFiles(int mode) const { return directory_.Stored(mode); }
    // A download has ended: the files it stored whole are noted, and the
    // mode's list that its clean-up read, if any, is listed.
    void TakeDownloadOutcome(int mode, const std::vector<TransferEntry>& stored,
                             const std::optional<std::vector<RecordRow>>& rows);

public slots:
    // A download stored a file in the mode as record `number` (0: not
    // known): read its new record, or the mode again where that fails.
    void OnReadNewRecord(int mode, uint32_t number);

signals:
    // A directory read has ended and the list and the panes show its
    // outcome (a failure is told in a message box after).
    void directoryReadEnded(int mode, tethra::usb_link::UsbFault fault);

protected:
    void OnDirectoryRead(int mode, UsbFault fault, const std::vector<RecordRow>& rows);
    void SwitchMode(int mode);
    void ShowRows();
    // The message box of a finished operation, with the application title.
    void Tell(const char* text, platform::PromptIcon icon);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    bool RunDialog(QDialog& dialog);
    // Resets the OUT pipe; false (the failure shown) when it cannot be.
    bool ResetWritePort();
    QList<int> SelectedRows() const;
    // The selected rows of a list read in this run; empty (the reason
    // shown) without a directory read or a selection.
    QList<int> ListedSelection(const char* notRead, const char* noneSelected);
    // Where an upload goes: the chosen folder and items, and whether files
    // already there may be replaced; nullopt when the user declined.
    struct UploadPlan {
        std::filesystem::path folder;
        std::vector<UploadItem> items;
        bool replace = true;
    };
    std::optional<UploadPlan> PlanUpload(const QList<int>& rows);
    void OnUploadEnded(JobResult result);

    const UsbAccess& access_;
    RecorderDirectory& directory_;
    platform::Prompt& prompt_;
    PaneSetter setPane_;
    RecorderViewHooks hooks_;
    CRecordList* list_;
    QRadioButton* modeButtons_[3];
    int mode_ = kModeMsg;
    bool loaded_ = false;
    QPointer<CProgressWndDlg> progress_;
    QPointer<CTransferDlg> transfer_;
    std::unique_ptr<CMyAppWinThread> directoryJob_;
    std::unique_ptr<CMyAppWinThread> uploadJob_;
    std::function<QString()> noRecorderText_;
};

}  // namespace tethra::usb_link::ui
