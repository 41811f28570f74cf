/*
 * Sets up the application. InitInstance loads the recent-file list from the profile, makes the
 * document and the frame, and takes the frame's two views as job targets. The frame sends its
 * application commands back to OnAppCommand through the callback installed there.
 */
#include "TethraApp.h"

#include "AboutDlg.h"
#include "UsbTexts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace tethra::usb_link::ui {

RecentFileList::RecentFileList(std::unique_ptr<platform::SettingsStore> profile, int size)
    : profile_(std::move(profile)), size_(size) {
    // Empty values are skipped, so gaps close up: File1 "a", File2 empty and File3 "b" give the
    // list a, b.
    for (int i = 1; i <= size_; ++i) {
        const QString file = profile_->readText(QString("File%1").arg(i));
        if (!file.isEmpty()) files_ << file;
    }
}

void RecentFileList::Add(const QString& path) {
    // A path already listed moves to the front instead of appearing twice.
    files_.removeAll(path);
    files_.prepend(path);
    while (files_.size() > size_) files_.removeLast();
    Write();
}

void RecentFileList::Write() {
    // Slots past the list's length are removed, so entries from a longer earlier list do not come
    // back at the next start.
    for (int i = 0; i < size_; ++i) {
        const QString name = QString("File%1").arg(i + 1);
        if (i < files_.size()) profile_->writeText(name, files_[i]);
        else if (profile_->hasValue(name)) profile_->remove(name);
    }
}

CTethraApp::~CTethraApp() {
    frame_.reset();
    document_.reset();
}

bool CTethraApp::InitInstance(Options options) {
    options_ = std::move(options);
    const QString path = options_.profilePath.isEmpty() ? platform::SettingsStore::defaultPath() : options_.profilePath;
    try {
        recent_ = std::make_unique<RecentFileList>(
            std::make_unique<platform::SettingsStore>(path, QString(kProfileKey) + "/TethraUsb/Recent File List"), 4);
    } catch (const std::exception&) {
        // Any exception while opening the profile fails the start before a document or frame
        // exists.
        return false;
    }
    document_ = std::make_unique<CTethraDoc>();
    if (!document_->OnNewDocument()) return false;
    FrameServices services = options_.frame;
    // The callback captures this; the destructor resets the frame first, so the frame is gone
    // before the object it calls.
    services.appCommand = [this](int id) { OnAppCommand(id); };
    frame_ = std::make_unique<CMainFrame>(services);
    localView = frame_->localView();
    recorderView = frame_->recorderView();
    if (options_.show) {
        frame_->showMaximized();
        frame_->update();
    }
    return true;
}

void CTethraApp::OpenDocument(const QString& path) {
    try {
        // Stored absolute, so the same file opened through different relative paths is listed
        // once; a profile error is reported and the title still changes.
        recent_->Add(QFileInfo(path).absoluteFilePath());
    } catch (const std::exception& e) {
        options_.frame.prompt->message(kAppTitle, QString::fromLocal8Bit(e.what()), platform::PromptIcon::Error);
    }
    frame_->setWindowTitle(QFileInfo(path).fileName() + " - Tethra");
}

void CTethraApp::OnAppCommand(int id) {
    switch (id) {
    case ID_APP_ABOUT: {
        CAboutDlg about(frame_.get());
        about.exec();
        break;
    }
    case ID_APP_EXIT: frame_->close(); break;
    case ID_FILE_NEW: frame_->setWindowTitle("Untitled - Tethra"); break;
    case ID_FILE_OPEN: {
        const QStringList files = options_.frame.prompt->chooseFiles("Open", frame_->CurrentFolder(), "All Files (*)");
        // Only the first chosen file is opened.
        if (!files.isEmpty()) OpenDocument(files.front());
        break;
    }
    default: break;  // save, undo, cut: nothing handles them
    }
}

}  // namespace tethra::usb_link::ui
