// The settings store of the serial edition: one value per setting in the
// per-user INI file, one getter and one setter each, nothing cached.  On the
// first start (or when Runonce reads 0) it writes the defaults and creates
// the six working folders in the per-user data folder.
#pragma once

#include <tethra/platform/settings_store.h>

#include <QString>
#include <memory>
#include <stdexcept>

namespace tethra::serial {

// A working folder that cannot be created ends the start.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSetSysOpts {
public:
    // dataPath: the per-user data folder (ends with "/"); the working
    // folders are created under it.  defaultPort: the port a first start
    // stores.
    TSetSysOpts(const QString& settingsPath, const QString& dataPath,
                const QString& defaultPort = QStringLiteral("COM1"));

    platform::SettingsStore& store() { return store_; }
    const QString& dataPath() const { return dataPath_; }
    const QString& defaultPort() const { return defaultPort_; }

#define TETHRA_TEXT_SETTING(Name)                                           \
    QString Name() const { return store_.readText(QStringLiteral(#Name)); } \
    void Set##Name(const QString& v) { store_.writeText(QStringLiteral(#Name), v); }
#define TETHRA_INT_SETTING(Name)                                        \
    int Name() const { return store_.readInt(QStringLiteral(#Name)); }  \
    void Set##Name(int v) { store_.writeInt(QStringLiteral(#Name), v); }
#define TETHRA_FLAG_SETTING(Name)                                        \
    bool Name() const { return store_.readBool(QStringLiteral(#Name)); } \
    void Set##Name(bool v) { store_.writeBool(QStringLiteral(#Name), v); }

    TETHRA_TEXT_SETTING(todoZipPath)
    TETHRA_TEXT_SETTING(todowavPath)
    TETHRA_TEXT_SETTING(STUDYZIP)
    TETHRA_TEXT_SETTING(STUDYWAV)
    TETHRA_TEXT_SETTING(DownFile)
    TETHRA_TEXT_SETTING(UpFile)
    TETHRA_TEXT_SETTING(ComPort)
    TETHRA_FLAG_SETTING(RetryConnect)
    TETHRA_INT_SETTING(RetryTimes)
    TETHRA_INT_SETTING(RespondTime)
    TETHRA_FLAG_SETTING(SetDefaultExtFileName)
    TETHRA_FLAG_SETTING(UserDefineExFileName)
    TETHRA_FLAG_SETTING(SetZipFile)
    TETHRA_FLAG_SETTING(SetUnZipFile)
    TETHRA_FLAG_SETTING(WriteExToLog)
    TETHRA_FLAG_SETTING(WriteImToLog)
    TETHRA_INT_SETTING(Runonce)
    TETHRA_FLAG_SETTING(Sample)
    TETHRA_TEXT_SETTING(RecordNo)

#undef TETHRA_TEXT_SETTING
#undef TETHRA_INT_SETTING
#undef TETHRA_FLAG_SETTING

    // The seven coder times, decimal numbers written in the C locale with up
    // to 15 significant digits; a missing or unreadable value reads as 0.
    double WavZipTime() const { return readTime("WavZipTime"); }
    double WavZip128Time() const { return readTime("WavZip128Time"); }
    double WavZip48Time() const { return readTime("WavZip48Time"); }
    double Mp3ZipTime() const { return readTime("Mp3ZipTime"); }
    double WavUnZipTime() const { return readTime("WavUnZipTime"); }
    double WavUnZip128Time() const { return readTime("WavUnZip128Time"); }
    double WavUnZip48Time() const { return readTime("WavUnZip48Time"); }
    void SetWavZipTime(double v) { writeTime("WavZipTime", v); }
    void SetWavZip128Time(double v) { writeTime("WavZip128Time", v); }
    void SetWavZip48Time(double v) { writeTime("WavZip48Time", v); }
    void SetMp3ZipTime(double v) { writeTime("Mp3ZipTime", v); }
    void SetWavUnZipTime(double v) { writeTime("WavUnZipTime", v); }
    void SetWavUnZip128Time(double v) { writeTime("WavUnZip128Time", v); }
    void SetWavUnZip48Time(double v) { writeTime("WavUnZip48Time", v); }

    // Writes "0" to the seven times, in the order the timing run expects.
    void ResetCoderTimes();

    // Formats a time value as it is stored.
    static QString FormatTime(double v);

private:
    void FirstStart();
    double readTime(const char* name) const;
    void writeTime(const char* name, double v);

    platform::SettingsStore store_;
    QString dataPath_;
    QString defaultPort_;
};

}  // namespace tethra::serial
