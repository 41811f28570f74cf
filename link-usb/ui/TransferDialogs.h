// The compress parameter dialog, asked before a single file is compressed,
// and the modeless transfer window that shows the pending and finished files
// and the progress of a compression, decompression, upload or download and
// offers its Cancel.
#pragma once

#include "UsbCommands.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace tethra::usb_link::ui {

// Control ids of the two dialogs (the children's object names carry them).
enum TransferControl : int {
    IDC_TRANSFER_PENDING = 1001,
    IDC_TRANSFER_FINISHED = 1002,
    IDC_COMPRESS_BROWSE = 1006,
    IDC_TRANSFER_CANCEL = 1014,
    IDC_TRANSFER_PROGRESS = 1021,
    IDC_TRANSFER_PENDING_CAPTION = 1023,
    IDC_TRANSFER_FINISHED_CAPTION = 1024,
    IDC_TRANSFER_CURRENT = 1025,
    IDC_TRANSFER_SPARE = 1027,
    IDC_COMPRESS_NAME = 1029,
    IDC_COMPRESS_SCALE = 1030,
    IDC_COMPRESS_STANDARD = 1031,
    IDC_COMPRESS_LONG = 1032,
    IDC_COMPRESS_HIGH = 1033,
};

// What the transfer window shows; the value is also its progress step for
// uploads and downloads.
enum TransferKind : int {
    kTransferCompress = 1,
    kTransferDecompress = 2,
    kTransferDownload = 128,
    kTransferUpload = 4096,
};

// Compression coder types: the three rates, MP3 input, and a file already
// in a recorder format (not converted, downloaded as it is).
enum CompressType : int {
    kCompressStandard = 0,
    kCompressLong = 1,
    kCompressHigh = 2,
    kCompressMp3 = 3,
    kCompressRecorderFormat = 4,
};

// Shortest period of the MP3 progress timer, and the bytes an MP3 file has
// per 10 ms of that timer's period.
inline constexpr int kMp3TimerMinimumMs = 100;
inline constexpr qulonglong kMp3BytesPerTick = 45000;

// The period of the MP3 progress timer for a file of `size` bytes:
// (size / 45000) * 10 ms, never below kMp3TimerMinimumMs.
int Mp3TimerPeriod(qulonglong size);

// True when the name ends in "MP3" in any case.
bool IsMp3Name(const QString& name);

class CCompressParamDlg : public QDialog {
    Q_OBJECT
public:
    // Asks for one file name to open with the given filter; empty when the
    // user cancels.  The default shows the platform's file-open dialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& filter)>;

    explicit CCompressParamDlg(const QString& sourcePath, QWidget* parent = nullptr,
                               FileChooser chooser = {});
    ~CCompressParamDlg() override;

    // After OK: the coder type (kCompressStandard..kCompressMp3), the file
    // name text and the selected scale (text and value).
    int type() const { return type_; }
    QString fileName() const { return fileName_; }
    QString scaleText() const { return scaleText_; }
    int scale() const { return scale_; }

    QLineEdit* nameEdit() const { return name_; }
    QComboBox* scaleBox() const { return scaleBox_; }
    QPushButton* browseButton() const { return browse_; }
    // The radio button of kCompressStandard, kCompressLong or kCompressHigh.
    QRadioButton* formatButton(int type) const;

    // Button 1006: another source through the file chooser.
    void OnBrowse();

public slots:
    void accept() override;

private:
    void ShowSource(const QString& path);
    void SetType(int type);

    QLineEdit* name_;
    QComboBox* scaleBox_;
    QPushButton* browse_;
    QRadioButton* formats_[3];
    FileChooser chooser_;
    QString source_;
    QString fileName_;
    QString scaleText_;
    int scale_ = 1;
    int type_ = kCompressHigh;
};

class CTransferDlg : public QDialog {
    Q_OBJECT
public:
    // rangeEnd: the progress range's end for uploads and downloads.
    // registry: the application's transfer-window pointer; it refers to this
    // window from CreateModeless until the window is gone.
    CTransferDlg(qulonglong rangeEnd, int kind, QPointer<QWidget>* registry = nullptr);
    ~CTransferDlg() override;

    // Shows the window modeless and disables the owner's window while it is
    // there.  The window deletes itself when it ends.
    virtual bool CreateModeless(QWidget* owner);

    // The starter's part: the files in order (see ShowCurrent for what each
    // entry is) and the name the user chose for a single converted file.
    void AddPending(const QString& entry);
    void SetTarget(const QString& target);

    int kind() const { return kind_; }
    QStringList pendingEntries() const;
    QStringList finishedEntries() const;
    QString currentText() const;
    QString currentTarget() const { return currentTarget_; }
    QString pendingCaption() const;
    QString finishedCaption() const;
    QProgressBar* progressBar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The MP3 timer's period in ms; 0 while it is stopped.
    int mp3TimerPeriod() const;

    // Reports arrive here as queued signals (the window is their guarded
    // receiver: reports for a window that is gone are dropped).
    template <class Sender, class Signal, class Slot>
    QMetaObject::Connection Follow(const Sender* sender, Signal signal, Slot slot) {
        return QObject::connect(sender, signal, this, slot, Qt::QueuedConnection);
    }

public slots:
    // Shows the first pending file.  size and type are the file's (type is
    // the coder type for a compression; the MP3 type starts the timer).
    void ShowCurrent(qulonglong size, int type);
    // One block moved by an upload or download.
    void StepTransfer();
    // The first pending file is finished; sizeOrType and type describe the
    // next one (the size for compress, upload and download, the type for a
    // decompression; the coder type for a compression).
    void NextFile(qulonglong sizeOrType, int type);
    // The first pending file failed: the next NextFile drops it instead of
    // listing it (or its target) among the finished files.
    void MarkCurrentFailed();
    // The compression that a download follows has ended: the produced files
    // become the download's entries (downloadCompressed), the window a
    // download window.  When no file was produced the window closes and
    // nothing is emitted.
    void CompressionDone();
    // The coder's progress in percent.
    void SetProgress(int percent);
    // The job's request to close: ends the window without a cancel.
    void OnCloseRequest();
    // Button 1014.
    void OnCancel();

    void accept() override;  // Enter does nothing
    void reject() override;  // Escape and the close box: Cancel

signals:
    // Cancel: the kind of transfer that the owner of the job must stop.
    void cancelRequested(int kind);
    // The compressed files to download, in order, with their total size.
    void downloadCompressed(std::vector<tethra::usb_link::TransferEntry> entries, qulonglong totalBytes,
                            int count);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyKind(const char* pendingCaption, const char* finishedCaption, const char* title);
    void SetRange(qulonglong end);
    void SetPosition(int position);
    void Step(int by);
    void StopTimer();
    void DestroyWindow();

    QLabel* pendingCaption_;
    QLabel* finishedCaption_;
    QListWidget* pending_;
    QListWidget* finished_;
    QLabel* current_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer* timer_;
    QString target_;
    QString currentTarget_;
    int kind_;
    int step_ = 1;
    qulonglong rangeEnd_;
    bool currentFailed_ = false;
    bool ending_ = false;
    QPointer<QWidget> owner_;
    QPointer<QWidget>* registry_;
};

}  // namespace tethra::usb_link::ui
