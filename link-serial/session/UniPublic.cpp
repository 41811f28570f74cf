#include "UniPublic.h"

#include "SerialFrames.h"

#include <QCoreApplication>
#include <QDir>

namespace tethra::serial {

QString AppPath() {
    QString p = QCoreApplication::applicationDirPath();
    if (!p.endsWith('/'))
        p += '/';
    return p;
}

QString DataPath() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return base + "/Tethra/";
}

std::unique_ptr<TSetSysOpts> CreateSettingsStore() {
    InitCommandTable();
    return std::make_unique<TSetSysOpts>(platform::SettingsStore::defaultPath(), DataPath());
}

}  // namespace tethra::serial
