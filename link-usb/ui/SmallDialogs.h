// The progress window that a recorder directory read (or a transfer) steps,
// and the two small modal dialogs: New Folder and Set Alarm.
#pragma once

#include <tethra/platform/prompt.h>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tethra::usb_link::ui {

// Control ids of the dialogs (the children's object names carry them too).
enum DialogControl : int {
    IDC_PROGRESS = 1003,
    IDC_PERCENT = 1004,
    IDC_STATUS = 1005,
    IDC_PROGRESS_CANCEL = 1014,
    IDC_FOLDER_NAME = 1018,
    IDC_ALARM_HOUR = 1019,
    IDC_ALARM_MINUTE = 1020,
};

// The kinds of work the progress window shows, by its step: a directory
// read, a download by the local view, an upload by the recorder view.
inline constexpr int kStepDirectory = 1;
inline constexpr int kStepDownload = 128;
inline constexpr int kStepUpload = 4096;

// The percentage of position p in lower..upper.  Past the upper bound it
// wraps with the bar (modulo 100, though exactly 100 stays 100); an empty
// range shows 0.
int ProgressPercent(int lower, int upper, int64_t position);

// Shows `window` modeless above the window of `owner` and disables that
// window while it is there; the registry, when given, refers to `window`.
// Returns the owner window it disabled (null when there is none or it was
// disabled already): the caller enables it again when it goes.
QWidget* ShowModeless(QWidget* window, QWidget* owner, QPointer<QWidget>* registry);

class CProgressWndDlg : public QDialog {
    Q_OBJECT
public:
    // registry: the application's progress-window pointer; it refers to
    // this window from Create until the window is gone.
    CProgressWndDlg(int upper, int step, QPointer<QWidget>* registry = nullptr);
    ~CProgressWndDlg() override;

    // Shows the window modeless and disables its owner (the parent's window)
    // while it is there.
    bool Create(QWidget* parent);

    void SetStatus(const QString& text);
    void SetRange(int lower, int upper);
    int SetPos(int position);
    void SetStep(int step);
    int OffsetPos(int delta);
    int StepIt();
    // The cancelled flag, cleared by reading it.
    bool CheckCancelButton();

    int position() const { return position_; }
    QString statusText() const;
    QString percentText() const;
    QPushButton* cancelButton() const { return cancel_; }

    // Private message 0x72 from a job: keeps (w, l) for Cancel and steps once.
    Q_INVOKABLE void OnProgressStep(quintptr w, quintptr l);
    // The job's close request: ends the window without a cancel message.
    Q_INVOKABLE void OnCloseRequest();
    // Button 1014.
    void OnCancel();

signals:
    // Cancel of a download (step 128) or an upload (step 4096) with the last
    // (w, l) a job stepped the window with; connect them queued to the view
    // that runs the job.
    void cancelDownload(quintptr w, quintptr l);
    void cancelUpload(quintptr w, quintptr l);

public slots:
    void accept() override;  // Enter does nothing
    void reject() override;  // Escape and the close box: Cancel where it may be used

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Enables the owner again, hides the window and lets the event loop
    // delete it once the handler that ends it has returned.
    void DestroyWindow();
    int MoveTo(int64_t position, int64_t shownPosition);
    int64_t ClampToRange(int64_t position) const;
    void SetBarRange();

    QProgressBar* bar_;
    QLabel* status_;
    QLabel* percent_;
    QPushButton* cancel_;
    quintptr lastW_ = 0;
    quintptr lastL_ = 0;
    int lower_ = 0;
    int upper_;
    int step_;
    int position_ = 0;
    bool cancelled_ = false;
    bool ending_ = false;
    QPointer<QWidget> owner_;
    QPointer<QWidget>* registry_;
};

class CNewFolderDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewFolderDlg(QWidget* parent = nullptr);
    // The name as typed; the caller decides whether it can be made.
    QString folderName() const;
    QLineEdit* nameEdit() const { return name_; }

private:
    QLineEdit* name_;
};

class CSetAlarmDlg : public QDialog {
    Q_OBJECT
public:
    CSetAlarmDlg(platform::Prompt& prompt, QWidget* parent = nullptr);
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    QLineEdit* hourEdit() const { return hourEdit_; }
    QLineEdit* minuteEdit() const { return minuteEdit_; }

public slots:
    // Reads both edits; a value that is no integer or out of its range is
    // refused with a message, its edit takes the focus and the dialog stays.
    void accept() override;

private:
    bool ReadField(QLineEdit* edit, int low, int high, int& value);

    platform::Prompt& prompt_;
    QLineEdit* hourEdit_;
    QLineEdit* minuteEdit_;
    int hour_ = 0;
    int minute_ = 0;
};

}  // namespace tethra::usb_link::ui
