// Per-user INI file standing in for the registry key of the serial edition.
// Every write goes straight to the file and is checked; every read looks at
// the file at the moment of the call.  A missing value reads as empty text,
// 0 or false.  Numbers are written in the C locale.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <stdexcept>

namespace tethra::platform {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsStore {
public:
    // path: the INI file; the group inside the file stands for the key.
    SettingsStore(QString path, QString group);

    // The path used when none is given: $TETHRA_SETTINGS, else
    // $XDG_CONFIG_HOME/Tethra/Tethra.ini.
    static QString defaultPath();

    const QString& path() const { return path_; }

    // True when the file holds the key's group with at least one value.
    bool keyExists() const;
    bool hasValue(const QString& name) const;

    QString readText(const QString& name) const;
    int readInt(const QString& name) const;   // missing or not a number: 0
    bool readBool(const QString& name) const; // missing: false

    // Write and check; throw SettingsError naming the value when the file
    // cannot be written.
    void writeText(const QString& name, const QString& value);
    void writeInt(const QString& name, int value);
    void writeBool(const QString& name, bool value);
    void remove(const QString& name);

private:
    void commit(const QString& name, QSettings& s);
    std::unique_ptr<QSettings> open() const;

    QString path_;
    QString group_;
};

}  // namespace tethra::platform
