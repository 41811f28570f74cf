/*
 * Works out the program's folders and builds the settings store. Each folder path comes back
 * ending in "/". SharedDataPath asks proc::DataFolder about the program folder. DataPath follows
 * the XDG base-directory rule. Each CreateSettingsStore call runs InitCommandTable before the
 * store is built.
 */
#include "UniPublic.h"

#include "SerialFrames.h"

#include <tethra/codeclib/child_process.h>
#include <tethra/platform/serial_port.h>

#include <QCoreApplication>
#include <QDir>

namespace tethra::serial {

QString AppPath() {
    QString p = QCoreApplication::applicationDirPath();
    if (!p.endsWith('/'))
        p += '/';
    return p;
}

QString SharedDataPath() {
    // chopped(1) drops the "/" that AppPath adds, so DataFolder gets the bare folder path.
    QString p = QString::fromStdString(proc::DataFolder(AppPath().chopped(1).toStdString()).string());
    if (!p.endsWith('/'))
        p += '/';
    return p;
}

QString DataPath() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // An unset and an empty XDG_DATA_HOME both fall back, giving for example
    // /home/u/.local/share/Tethra/.
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return base + "/Tethra/";
}

std::unique_ptr<TSetSysOpts> CreateSettingsStore(const std::vector<std::string>& ports) {
    InitCommandTable();
    const std::string first = platform::FirstSerialDevice(ports);
    return std::make_unique<TSetSysOpts>(platform::SettingsStore::defaultPath(), DataPath(),
                                         first.empty() ? QStringLiteral("COM1") : QString::fromStdString(first));
}

std::unique_ptr<TSetSysOpts> CreateSettingsStore() { return CreateSettingsStore(platform::AvailableSerialPorts()); }

}  // namespace tethra::serial
