// The drives of this machine as the folder tree and the drive box show them:
// the home folder, the root of the file system and the mounted volumes that
// hold real file systems, in a fixed order.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace tethra::usb_link::ui {

// Where the drive list comes from; tests give their own.
using DriveSource = std::function<QStringList()>;

struct MountedVolume {
    QString root;     // where it is mounted
    QByteArray type;  // its file system type
};

// The drive roots: the home folder, "/", then the volumes that hold real
// file systems sorted by their roots.  Memory and kernel file systems,
// anything mounted under the system's own folders, and a volume mounted on
// a root already listed are left out.
QStringList DriveRoots(const QString& home, const std::vector<MountedVolume>& volumes);

// The drive roots of this machine now.
QStringList SystemDrives();

// The desktop folder, or the home folder when there is none.
QString DesktopFolder();

// A folder as one text: separators doubled or at the end dropped, "/" kept.
QString CleanFolder(const QString& folder);

}  // namespace tethra::usb_link::ui
