// The drive box on the tool bar: one entry per drive, then at most one entry
// for the current folder when that is not a drive root.  Its selected entry
// is the folder the local view shows.  The drive entries follow the volumes
// as they are mounted and unmounted.
#pragma once

#include "Drives.h"
#include "FileListHelper.h"

#include <tethra/platform/prompt.h>

#include <QComboBox>
#include <QTimer>

namespace tethra::usb_link::ui {

class CDriveComboBoxEx : public QComboBox, public CFileListHelper {
    Q_OBJECT
public:
    // `drives` empty: this machine's.
    CDriveComboBoxEx(QWidget* parent, DriveSource drives, platform::Prompt* prompt);

    // What a pick of the user leads to: the tree shows the folder, the local
    // view lists it.  The frame wires both.
    std::function<void(const QString& folder)> showInTree;
    std::function<void(const QString& folder)> listFolder;

    void FillDrives();
    int AddDriveItem(const QString& text, const QIcon& icon, const QIcon& openIcon);
    // The selected entry's text; empty when nothing is selected.
    QString GetCurrentPath() const;
    int DriveCount() const { return driveCount_; }
    // The local view shows this folder: a drive root selects its entry and
    // the extra entry goes; another folder becomes the one extra entry,
    // selected.
    void ShowFolder(const QString& folder);
    // Reads the drives again; when they changed, the entries are made anew
    // and the selected folder stays selected.
    void RefreshDrives();
    // The user picked an entry.
    void OnSelChange();

private:
    void OnIndexChanged();

    DriveSource driveSource_;
    platform::Prompt* prompt_;
    int driveCount_ = 0;
    QStringList drives_;
    // The selected text and the one before it, and whether the selection
    // changed since the user's last pick.
    QString selected_;
    QString previous_;
    bool changed_ = false;
    QTimer volumeWatch_;
};

}  // namespace tethra::usb_link::ui
