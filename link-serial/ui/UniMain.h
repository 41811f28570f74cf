// The main window of the serial edition: one page per shown recorder mode
// with the recorder's list and the two local folders of that mode, the tool
// bar, the menus and context menus, and the status bar with the link text
// and the memory panels.  Commands are dispatched by the list the user
// pressed last.
#pragma once

#include "RecorderListModel.h"
#include "SerialLink.h"
#include "UniProcessData.h"

class QCloseEvent;

#include <tethra/platform/prompt.h>
#include <tethra/platform/serial_port.h>
#include <tethra/platform/timers.h>

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <memory>

namespace tethra::serial {

class CoderTools;
class CoderToolForms;
class TDeviceDialogs;

// Codes of the nine lists.
enum ListCode {
    kNoList = 0,
    kLstVTODO = 3,
    kLstVTODOZIP = 4,
    kLstVTODOFile = 5,
    kLstVSTUDY = 6,
    kLstVSTUDYZIP = 7,
    kLstVSTUDYFile = 8,
    kLstVDISK = 9,
    kLstVDownFile = 10,
    kLstVDISKFile = 11,
    kAllLocalLists = 12,
};

// The size text of a local file: KB rounded down (at least 1), "%5d" + "KB".
QString LocalSizeText(qint64 bytes);

class TFrmMain : public QMainWindow, public LinkView {
    Q_OBJECT
public:
    TFrmMain(TSetSysOpts& settings, std::unique_ptr<platform::SerialPort> port,
             std::unique_ptr<platform::TimerService> timers, std::unique_ptr<platform::Prompt> prompt = nullptr,
             QWidget* parent = nullptr);
    ~TFrmMain() override;

    SerialLink& link() { return *link_; }
    // The view of a list (any code); the local lists are QTreeWidgets, the
    // recorder lists views on a RecorderListModel.
    QTreeView* List(int code) const;
    QTreeWidget* LocalList(int code) const;
    RecorderListModel* RecorderModel(int page) const;
    QString panelText(int panel) const { return panels_.at(panel)->text(); }
    QTabWidget* pages() const { return pages_; }
    TFrmProcessData* queueWindow() const { return frmProcessData_; }
    int LastListCode() const { return lastListCode_; }
    void SetLastListCode(int code) { lastListCode_ = code; }
    QAction* action(const QString& objectName) const;
    QMenu* contextMenuOf(int code) const;

    // The commands the dispatchers call; tests may replace them.
    struct Commands {
        std::function<void()> upload;                // MnuDownLoadWavClick (recorder to PC)
        std::function<void()> download;              // MnuUpLoadWavClick (PC to recorder)
        std::function<void()> recorderDelete;        // MnuDelWavClick
        std::function<void()> deleteCompressed;      // MnuDelZipFileClick
        std::function<void()> deleteUncompressed;    // MnuDelUzipFileClick
        std::function<void()> compress;              // PopMnuUnzipClick
        std::function<void()> decompress;            // PopMnuMSGUnzipClick
        std::function<void()> compressThenDownload;  // N6Click
        std::function<void()> play;                  // PopMnuPlayClick
        std::function<void()> options;               // MnuSysSetClick
        std::function<void()> adjustTime, setAwake, delAwake, about, writeRecordNo;
        std::function<void()> firstRunTiming;        // run when Sample is not set
    };
    Commands commands;

    // Dispatchers.
    void MnuDownLoadWavClick();
    void MnuUpLoadWavClick();
    void PopMnuUnzipClick();
    void PopMnuMSGUnzipClick();
    void BtnDelClick();
    void BtnUpdownWavClick();
    void DeleteKey();  // the Del key

    // Local folders.
    void RefreshLocalList(int code);
    int FillFileList(const QString& folder, QTreeWidget* list);
    QString FolderOf(int code) const;
    void MnuDelZipFileClick();
    void MnuDelUzipFileClick();

    void FormResize();
    void FormShowSteps();
    void FormCreateSteps();
    void MnuInitAgainClick();
    // Message 0x1400 from a second start: restore or bring to the front.
    void BringToFront();
    // The program became the active application.
    void ApplicationActivated();

    // LinkView
    void setPanelText(int panel, const QString& text) override;
    void showMessage(const QString& text, platform::PromptIcon icon) override;
    void activateMsgPage() override;
    void deviceListsChanged() override;

    platform::Prompt& prompt() { return *prompt_; }
    CoderTools& coderTools() { return *coder_; }

    // Record numbers selected in the recorder list of a page.
    QList<int> SelectedRecordNumbers(int page) const;
    // Names of the rows selected in a local list.
    QStringList SelectedNames(int code) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void WireCommands();
    void BuildPage(int page);
    // Puts the page's recorder list on its view (after the link is made).
    void ShowRecorderList(int page);
    void BuildMenus();
    void DeleteLocal(bool compressed);
    int ActivePage() const;
    int PageOfCode(int code) const;

    TSetSysOpts& settings_;
    std::unique_ptr<platform::SerialPort> port_;
    std::unique_ptr<platform::TimerService> timers_;
    std::unique_ptr<platform::Prompt> prompt_;
    std::unique_ptr<SerialLink> link_;
    std::unique_ptr<TDeviceDialogs> deviceDialogs_;
    std::unique_ptr<CoderTools> coder_;
    std::unique_ptr<CoderToolForms> coderForms_;
    TFrmProcessData* frmProcessData_ = nullptr;
    QTabWidget* pages_ = nullptr;
    std::array<QSplitter*, 3> splitters_{};
    std::array<QTreeView*, 12> lists_{};         // by ListCode
    std::array<QTreeWidget*, 12> localLists_{};  // by ListCode, the local lists only
    std::array<RecorderListModel*, 3> recorderModels_{};  // by page
    std::array<QStringList, 3> recorderHeaders_;          // by page
    std::array<QMenu*, 12> contextMenus_{};  // by ListCode
    std::array<QLabel*, 3> panels_{};
    int lastListCode_ = kNoList;
    bool shown_ = false;
};

}  // namespace tethra::serial
