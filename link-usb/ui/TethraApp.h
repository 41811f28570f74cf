// The application object: the profile with its recent-file list, the
// document and the main frame, and the four windows that worker jobs
// report to.
#pragma once

#include "MainFrame.h"
#include "TethraView.h"

#include <tethra/platform/settings_store.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace tethra::usb_link::ui {

// The most recent files first, at most `size`, kept in the per-user
// profile ("File1" to "File4") and read back at the next start.
class RecentFileList {
public:
    RecentFileList(std::unique_ptr<platform::SettingsStore> profile, int size);
    const QStringList& files() const { return files_; }
    void Add(const QString& path);

private:
    void Write();
    std::unique_ptr<platform::SettingsStore> profile_;
    int size_;
    QStringList files_;
};

class CTethraApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        FrameServices frame;
        QString profilePath;  // the per-user INI file; empty: the default
        bool show = true;     // show the frame maximised
    };

    CTethraApp() = default;
    ~CTethraApp() override;
    // Loads the profile, makes the document and the frame; false when the
    // profile cannot be used.
    bool InitInstance(Options options);

    CMainFrame* frame() const { return frame_.get(); }
    CTethraDoc* document() const { return document_.get(); }
    RecentFileList& recentFiles() { return *recent_; }

    // The windows jobs report to; set by each window of the kind.
    QPointer<QWidget> localView;
    QPointer<QWidget> recorderView;
    QPointer<QWidget> progressWindow;
    QPointer<QWidget> transferWindow;

    void OnAppCommand(int id);
    // Opens a file as the document (nothing is read) and lists it first
    // among the recent files.
    void OpenDocument(const QString& path);

private:
    Options options_;
    std::unique_ptr<RecentFileList> recent_;
    std::unique_ptr<CTethraDoc> document_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace tethra::usb_link::ui
