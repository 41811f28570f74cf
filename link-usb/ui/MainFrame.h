// The main window: menu, tool bar with the drive and filter boxes, status
// bar with three panes, the splitters that hold the tree view, the local
// view and the recorder view, the splash pictures shown while it is made,
// and the routing of every command to the view or handler that carries it
// out.
#pragma once

#include "CommandIds.h"
#include "DriveBox.h"
#include "LocFileView.h"
#include "ServFileView.h"
#include "ShellFileOp.h"
#include "TethraView.h"

#include <tethra/codeclib/child_process.h>
#include <tethra/platform/prompt.h>

#include <QImage>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QSplitter;

namespace tethra::usb_link::ui {

// What the frame needs from the program around it; tests give their own.
struct FrameServices {
    platform::Prompt* prompt = nullptr;
    // The new-folder dialog: the typed name, or nullopt on Cancel.
    std::function<std::optional<QString>()> askFolderName;
    // The program folder: "Encoder.exe".
    QString programFolder;
    // The folder of the splash pictures (empty: the program folder).
    QString dataFolder;
    int splashDelayMs = 1500;
    const UsbAccess* access = nullptr;
    RecorderDirectory* directory = nullptr;
    // The views; empty: the program's own.
    std::function<CServFileView*(QWidget* parent, const PaneSetter&)> makeRecorderView;
    std::function<CLocFileView*(QWidget* parent)> makeLocalView;
    // The drives of the tree and the drive box; empty: this machine's.
    DriveSource drives;
    // Commands the frame passes on to the application (About, New, Open, Exit).
    std::function<void(int id)> appCommand;
    // Why no recorder is there, in words, for the recorder view; empty:
    // that none is attached.
    std::function<QString()> noRecorderText;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(FrameServices services);
    ~CMainFrame() override;

    // The action of a menu, tool bar or accelerator command.
    QAction* action(int id) const;
    CDriveComboBoxEx* driveBox() const { return driveBox_; }
    QComboBox* filterBox() const { return filterBox_; }
    QString paneText(int pane) const;
    void setPaneText(int pane, const QString& text);
    CTethraView* treeView() const { return treeView_; }
    CLocFileView* localView() const { return localView_; }
    CServFileView* recorderView() const { return recorderView_; }
    QSplitter* outerSplitter() const { return outer_; }
    // The pictures of the splash windows, in the order shown.
    const std::vector<QImage>& splashPictures() const { return splashPictures_; }
    int listStyle() const { return styleIndex_; }
    bool pasteFlag() const { return pasteFlag_; }
    const CShellFileOp& fileOp() const { return fileOp_; }

    // The folder the local view shows.
    QString CurrentFolder() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowSplash();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateClient();
    LocalViewServices LocalServices();
    QAction* AddCommand(int id, const QString& text, const QString& strings = {});
    void OnCommand(int id);
    void SetStyle(int index);
    void OnCopy();
    void OnPaste();
    void OnNewFolder();
    // The paths a file operation could not do, in one message box.
    void ReportFailures(const std::vector<ShellError>& errors);
    void OnEncoder();
    void UpdatePaste();

    FrameServices services_;
    std::map<int, QAction*> actions_;
    CDriveComboBoxEx* driveBox_ = nullptr;
    QComboBox* filterBox_ = nullptr;
    QLabel* panes_[3] = {};
    QSplitter* outer_ = nullptr;
    QSplitter* inner_ = nullptr;
    CTethraView* treeView_ = nullptr;
    CLocFileView* localView_ = nullptr;
    CServFileView* recorderView_ = nullptr;
    CShellFileOp fileOp_;
    bool pasteFlag_ = false;
    int styleIndex_ = 3;
    bool sized_ = false;
    std::vector<QImage> splashPictures_;
    std::vector<std::unique_ptr<proc::ChildProcess>> encoders_;
    QMetaObject::Connection focusWatch_;
};

}  // namespace tethra::usb_link::ui
