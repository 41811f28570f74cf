#include "DriveBox.h"

#include "UsbTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>

namespace tethra::usb_link::ui {

namespace {

// The mount table has no change signal a file watcher could see; it is
// read again this often.
constexpr int kVolumePollMs = 2000;

// A folder that can be listed now: it exists and can be read.
bool CanEnter(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

}  // namespace

CDriveComboBoxEx::CDriveComboBoxEx(QWidget* parent, DriveSource drives, platform::Prompt* prompt)
    : QComboBox(parent), driveSource_(drives ? std::move(drives) : DriveSource(SystemDrives)), prompt_(prompt) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] { OnIndexChanged(); });
    connect(this, &QComboBox::activated, this, [this] { OnSelChange(); });
    FillDrives();
    connect(&volumeWatch_, &QTimer::timeout, this, &CDriveComboBoxEx::RefreshDrives);
    volumeWatch_.start(kVolumePollMs);
}

void CDriveComboBoxEx::OnIndexChanged() {
    previous_ = selected_;
    selected_ = GetCurrentPath();
    changed_ = true;
}

int CDriveComboBoxEx::AddDriveItem(const QString& text, const QIcon& icon, const QIcon& openIcon) {
    return InsertComboItem(this, text, icon, openIcon);
}

void CDriveComboBoxEx::FillDrives() {
    driveCount_ = 0;
    drives_ = driveSource_();
    for (const QString& root : drives_) {
        ++driveCount_;
        QIcon open;
        const QIcon icon = GetPathIcons(root, &open);
        AddDriveItem(root, icon, open);
    }
}

QString CDriveComboBoxEx::GetCurrentPath() const { return currentIndex() < 0 ? QString() : currentText(); }

void CDriveComboBoxEx::ShowFolder(const QString& folder) {
    const QString shown = CleanFolder(folder);
    const int drive = static_cast<int>(drives_.indexOf(shown));
    const bool hasExtra = count() > driveCount_;
    if (drive >= 0) {
        setCurrentIndex(drive);
        if (hasExtra) removeItem(driveCount_);
        return;
    }
    QIcon open;
    const QIcon icon = GetPathIcons(shown, &open);
    if (hasExtra) {
        setItemText(driveCount_, shown);
        setItemIcon(driveCount_, icon);
        // The text of the selected entry changed under it.
        if (currentIndex() == driveCount_) OnIndexChanged();
    } else {
        AddDriveItem(shown, icon, open);
    }
    setCurrentIndex(driveCount_);
}

void CDriveComboBoxEx::RefreshDrives() {
    const QStringList now = driveSource_();
    if (now == drives_) return;
    const QString kept = GetCurrentPath();
    {
        // The selected folder stays what it was: nobody is told of the
        // entries going and coming.
        const QSignalBlocker quiet(this);
        clear();
        FillDrives();
        if (!kept.isEmpty()) ShowFolder(kept);
    }
    selected_ = GetCurrentPath();
}

void CDriveComboBoxEx::OnSelChange() {
    const QString current = changed_ ? previous_ : selected_;
    changed_ = false;
    const QString text = GetCurrentPath();
    if (text.isEmpty() || CleanFolder(text) == CleanFolder(current)) return;
    // A drive without its medium: say so once, then try again.
    bool entered = CanEnter(text);
    if (!entered) {
        if (prompt_) prompt_->message(kAppTitle, kDiskNotReady, platform::PromptIcon::Error);
        entered = CanEnter(text);
    }
    if (!entered) {
        const int back = findText(current, Qt::MatchExactly);
        if (back >= 0) setCurrentIndex(back);
        changed_ = false;
        return;
    }
    if (showInTree) showInTree(text);
    if (listFolder) listFolder(text);
}

}  // namespace tethra::usb_link::ui
