/*
 * Reads and writes named values in one group of an INI file through QSettings, opening a fresh
 * QSettings for each call so each read sees the file as it stands on disk. Integers and booleans
 * are stored as text, booleans as 1 or 0, and read back by parsing the trimmed text. Writes create
 * the file's folder when it is missing and sync at once, throwing SettingsError when the sync
 * reports an error or leaves no file behind.
 */
#include "tethra/platform/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tethra::platform {

SettingsStore::SettingsStore(QString path, QString group)
    : path_(std::move(path)), group_(std::move(group)) {}

QString SettingsStore::defaultPath() {
    // A non-empty TETHRA_SETTINGS replaces the whole path; otherwise the base is XDG_CONFIG_HOME
    // or ~/.config, e.g. base /home/u/.config gives /home/u/.config/Tethra/Tethra.ini.
    const QByteArray env = qgetenv("TETHRA_SETTINGS");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + "/.config";
    return base + "/Tethra/Tethra.ini";
}

std::unique_ptr<QSettings> SettingsStore::open() const {
    auto s = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    // Every key name used by the other methods is relative to group_.
    s->beginGroup(group_);
    return s;
}

bool SettingsStore::keyExists() const {
    // A missing file answers false without constructing a QSettings.
    if (!QFileInfo::exists(path_))
        return false;
    auto s = open();
    // True only when the group holds at least one direct key; keys inside subgroups are not
    // counted.
    return !s->childKeys().isEmpty();
}

bool SettingsStore::hasValue(const QString& name) const {
    return open()->contains(name);
}

QString SettingsStore::readText(const QString& name) const {
    const QVariant v = open()->value(name);
    return v.isValid() ? v.toString() : QString();
}

int SettingsStore::readInt(const QString& name) const {
    bool ok = false;
    // " 42 " reads as 42, while "abc" or a missing key reads as 0, so a stored 0 and an absent
    // value look alike unless hasValue is asked.
    const int v = readText(name).trimmed().toInt(&ok);
    return ok ? v : 0;
}

bool SettingsStore::readBool(const QString& name) const {
    return readInt(name) != 0;
}

void SettingsStore::commit(const QString& name, QSettings& s) {
    s.sync();
    // Both a non-OK status after sync and the lack of a regular file at path_ count as a failed
    // write.
    if (s.status() != QSettings::NoError || !QFileInfo(path_).isFile())
        throw SettingsError("Cannot write setting " + name.toStdString() + " to " +
                            path_.toStdString());
}

void SettingsStore::writeText(const QString& name, const QString& value) {
    const QFileInfo info(path_);
    // mkpath is tried only when the folder is missing; its failure is reported before anything is
    // written.
    if (!info.dir().exists() && !QDir().mkpath(info.absolutePath()))
        throw SettingsError("Cannot write setting " + name.toStdString() + ": cannot create " +
                            info.absolutePath().toStdString());
    auto s = open();
    s->setValue(name, value);
    commit(name, *s);
}

void SettingsStore::writeInt(const QString& name, int value) {
    writeText(name, QString::number(value));  // QString::number is locale independent
}

void SettingsStore::writeBool(const QString& name, bool value) {
    writeInt(name, value ? 1 : 0);
}

void SettingsStore::remove(const QString& name) {
    auto s = open();
    s->remove(name);
    commit(name, *s);
}

}  // namespace tethra::platform
