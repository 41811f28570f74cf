/*
 * Builds the settings store and, on a first start, the per-user working folders. The constructor
 * chooses between a later start and a first start. A first start creates the data folder and its
 * six subfolders, stores each path, then writes the defaults. Coder times go through readTime and
 * writeTime as C-locale text.
 */
#include "UniSetSysOpt.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace tethra::serial {

TSetSysOpts::TSetSysOpts(const QString& settingsPath, const QString& dataPath, const QString& defaultPort)
    : store_(settingsPath, QStringLiteral("Tethra")), dataPath_(dataPath), defaultPort_(defaultPort) {
    if (!dataPath_.endsWith('/'))
        dataPath_ += '/';
    // A stored nonzero Runonce marks a later start: it becomes 2 and nothing else changes. A
    // missing key or 0 redoes the first-start work, which overwrites the settings.
    if (store_.keyExists() && Runonce() != 0) {
        SetRunonce(2);
        return;
    }
    FirstStart();
}

void TSetSysOpts::FirstStart() {
    static const char* const kFolders[] = {"ZIP/", "WAV/", "STUDYZIP/", "STUDYWAV/", "DownFile/", "UpFile/"};
    // The data folder itself may not exist yet on a new account.
    if (!QDir().mkpath(dataPath_))
        throw StartupError(("Cannot create " + dataPath_).toStdString());
    // The index picks both the folder name and its setter in the switch below, so kFolders and the
    // cases must keep the same order.
    for (int i = 0; i < 6; ++i) {
        const QString path = dataPath_ + kFolders[i];
        // The trailing "/" is chopped so that QFileInfo looks at the folder name itself.
        const QFileInfo info(path.chopped(1));
        if (!info.isDir()) {
            // One level only: the parent is the data folder.  A file of that
            // name blocks the folder; a folder another copy of the program,
            // starting at the same moment, made first is the folder.
            if (!QDir(dataPath_).mkdir(QString(kFolders[i]).chopped(1)) && !QFileInfo(path.chopped(1)).isDir())
                throw StartupError(("Cannot create " + path).toStdString());
        }
        switch (i) {
        case 0: SettodoZipPath(path); break;
        case 1: SettodowavPath(path); break;
        case 2: SetSTUDYZIP(path); break;
        case 3: SetSTUDYWAV(path); break;
        case 4: SetDownFile(path); break;
        case 5: SetUpFile(path); break;
        }
    }
    SetComPort(defaultPort_);
    SetSetZipFile(true);
    SetSetUnZipFile(true);
    SetSetDefaultExtFileName(true);
    SetUserDefineExFileName(false);
    SetWriteExToLog(true);
    SetWriteImToLog(false);
    SetRetryConnect(true);
    SetRetryTimes(5);
    SetRespondTime(5);
    // Runonce is written last. A start that throws on a folder never sets it to 1.
    SetRunonce(1);
}

QString TSetSysOpts::FormatTime(double v) {
    // In the C locale the decimal point is always '.'. With 'g' and 15 digits, 12.5 is stored as
    // "12.5".
    return QLocale::c().toString(v, 'g', 15);
}

double TSetSysOpts::readTime(const char* name) const {
    bool ok = false;
    // Spaces are trimmed so they do not make a stored value read as 0.
    const double v = QLocale::c().toDouble(store_.readText(QString::fromLatin1(name)).trimmed(), &ok);
    return ok ? v : 0.0;
}

void TSetSysOpts::writeTime(const char* name, double v) {
    store_.writeText(QString::fromLatin1(name), FormatTime(v));
}

void TSetSysOpts::ResetCoderTimes() {
    for (const char* name : {"Mp3ZipTime", "WavZipTime", "WavZip48Time", "WavZip128Time", "WavUnZipTime",
                             "WavUnZip128Time", "WavUnZip48Time"})
        store_.writeText(QString::fromLatin1(name), QStringLiteral("0"));
}

}  // namespace tethra::serial
