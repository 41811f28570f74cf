/*
 * Turns the machine's mounted volumes into the drive list. A volume is dropped if its type is a
 * memory or kernel file system, if it sits under a system folder, or if its root is already
 * listed. The home folder and "/" always lead the list; the remaining roots follow, sorted. The
 * desktop folder falls back to home.
 */
#include "Drives.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

namespace tethra::usb_link::ui {

namespace {

// File systems that live in memory or show the kernel's state.
bool IsPseudoType(const QByteArray& type) {
    static const QByteArray kPseudo[] = {"proc",      "sysfs",    "tmpfs",      "ramfs",   "devtmpfs", "devpts",
                                         "cgroup",    "cgroup2",  "mqueue",     "debugfs", "tracefs",  "securityfs",
                                         "pstore",    "bpf",      "configfs",   "fusectl", "hugetlbfs", "autofs",
                                         "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",  "overlay",  "rootfs"};
    // The match is exact and case-sensitive on the type name.
    return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

// The system's own folders: nothing mounted there is a place for files.
bool IsSystemPlace(const QString& root) {
    static const char* const kSystem[] = {"/proc", "/sys", "/dev", "/run", "/var/run", "/var/lock", "/snap"};
    for (const char* place : kSystem) {
        const QString p = QString::fromLatin1(place);
        // The slash keeps "/running" from matching "/run", while "/run/user" still matches.
        if (root == p || root.startsWith(p + '/')) return true;
    }
    return false;
}

}  // namespace

QString CleanFolder(const QString& folder) { return folder.isEmpty() ? folder : QDir::cleanPath(folder); }

QStringList DriveRoots(const QString& home, const std::vector<MountedVolume>& volumes) {
    QStringList roots{CleanFolder(home)};
    // With home "/home/u" this gives ["/home/u", "/"]; with home "/" the root appears once.
    if (!roots.contains("/")) roots << "/";
    QStringList mounted;
    for (const MountedVolume& v : volumes) {
        const QString root = CleanFolder(v.root);
        if (root.isEmpty() || IsPseudoType(v.type) || IsSystemPlace(root)) continue;
        if (roots.contains(root) || mounted.contains(root)) continue;
        mounted << root;
    }
    // Only the mounted roots are sorted, so home and "/" stay first.
    mounted.sort();
    return roots + mounted;
}

QStringList SystemDrives() {
    std::vector<MountedVolume> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        // A file bound over another file is not a volume.
        if (!info.isValid() || !QFileInfo(info.rootPath()).isDir()) continue;
        volumes.push_back({info.rootPath(), info.fileSystemType()});
    }
    return DriveRoots(QDir::homePath(), volumes);
}

QString DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop is used only if it exists as a folder now.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return CleanFolder(desktop);
    return CleanFolder(QDir::homePath());
}

}  // namespace tethra::usb_link::ui
