// The settings store: first start, later starts, Runonce 0, blocked working
// folders, the C locale for times, and the single running copy.
#include "SingleInstance.h"
#include "UniPublic.h"
#include "UniSetSysOpt.h"
#include "private_runtime.h"

#include "test_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <tethra/platform/serial_port.h>
#include <atomic>
#include <clocale>
#include <thread>

using namespace tethra::serial;
using tethra::serial::testing::Runtime;
using tethra::testing::App;

namespace {

// Upper bound of a wait for another process or a socket: only a safety net
// (the waits end with their event), generous for loaded machines.
constexpr int kEventLimitMs = 60000;

// Each Sandbox is a fresh, empty temporary directory removed when it goes out of scope; the store
// lies under config/ and the working folders under data/Tethra/, neither of which exists
// beforehand.
struct Sandbox {
    QTemporaryDir dir;
    QString ini() const { return dir.path() + "/config/Tethra.ini"; }
    QString data() const { return dir.path() + "/data/Tethra/"; }
    // Reads the Tethra group straight from the ini file, apart from TSetSysOpts, so a test sees
    // what was actually written.
    QStringList keys() const {
        QSettings s(ini(), QSettings::IniFormat);
        s.beginGroup("Tethra");
        return s.childKeys();
    }
};

// The 17 keys a first start writes. Sample, WavZipTime and RecordNo are not among them, yet the
// first-start test reads them as false, 0.0 and empty.
const QStringList kDefaults = {
    "todoZipPath", "todowavPath",  "STUDYZIP",   "STUDYWAV",           "DownFile",
    "UpFile",      "ComPort",      "SetZipFile", "SetUnZipFile",       "SetDefaultExtFileName",
    "UserDefineExFileName",        "WriteExToLog", "WriteImToLog",     "RetryConnect",
    "RetryTimes",  "RespondTime",  "Runonce"};

}  // namespace

TEST(Settings, FirstStartWritesEveryDefaultAndCreatesTheFolders) {
    App();
    Sandbox box;
    TSetSysOpts opts(box.ini(), box.data());
    QStringList keys = box.keys();
    // Both lists are sorted because the order of childKeys need not match kDefaults.
    keys.sort();
    QStringList expected = kDefaults;
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(opts.Runonce(), 1);
    EXPECT_EQ(opts.ComPort(), "COM1");
    EXPECT_EQ(opts.RetryTimes(), 5);
    EXPECT_EQ(opts.RespondTime(), 5);
    EXPECT_TRUE(opts.RetryConnect());
    EXPECT_FALSE(opts.UserDefineExFileName());
    EXPECT_FALSE(opts.Sample());
    EXPECT_EQ(opts.WavZipTime(), 0.0);
    EXPECT_EQ(opts.RecordNo(), "");
    // Each working folder is the data path plus its name and a trailing slash, and exists on disk
    // once the constructor returns.
    const std::pair<QString, QString> folders[] = {
        {opts.todoZipPath(), "ZIP/"}, {opts.todowavPath(), "WAV/"},   {opts.STUDYZIP(), "STUDYZIP/"},
        {opts.STUDYWAV(), "STUDYWAV/"}, {opts.DownFile(), "DownFile/"}, {opts.UpFile(), "UpFile/"}};
    for (const auto& [value, name] : folders) {
        EXPECT_EQ(value, box.data() + name);
        EXPECT_TRUE(QDir(value).exists()) << value.toStdString();
    }
}

// A first start offers the first serial device present, USB serial
// adapters first, built-in ports after them.
TEST(Settings, TheFirstSerialDeviceIsTheDefaultPort) {
    using Ports = std::vector<std::string>;
    const struct {
        Ports ports;
        const char* chosen;
    } cases[] = {
        {{}, ""},
        {{"/dev/ttyS0", "/dev/ttyS1"}, "/dev/ttyS0"},
        {{"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyACM0"}, "/dev/ttyUSB1"},
        {{"/dev/ttyS3", "/dev/ttyACM2", "/dev/ttyACM10"}, "/dev/ttyACM2"},
        {{"/dev/ttyUSB10", "/dev/ttyUSB2"}, "/dev/ttyUSB2"},
        {{"/dev/ttyS12", "/dev/ttyS4"}, "/dev/ttyS4"},
        {{"/dev/ttyUSB", "/dev/ttyUSBx", "/dev/pts/3", "/dev/ttyS2"}, "/dev/ttyS2"},
    };
    // The cases trace the order: ttyUSB ranks before ttyACM (ttyUSB1 beats ttyACM0) and both
    // before ttyS. The trailing number is compared as a number (ttyUSB2 before ttyUSB10, ttyS4
    // before ttyS12), names without a number and /dev/pts entries are passed over, and an empty
    // list gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(tethra::platform::FirstSerialDevice(c.ports), c.chosen);
}

// The program's settings store: the first start stores the first device
// present (or "COM1" when there is none); a stored choice stays as it is.
TEST(Settings, TheProgramsFirstStartStoresTheFirstDevicePresent) {
    App();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The two variables point the program's store and data folder into the temporary directory;
    // their old values are put back at the end.
    const QByteArray before = qgetenv("TETHRA_SETTINGS"), data = qgetenv("XDG_DATA_HOME");
    qputenv("TETHRA_SETTINGS", (dir.path() + "/Tethra.ini").toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    {
        // The inner scope ends the first store before the next one opens the same file.
        auto first = CreateSettingsStore({"/dev/ttyS0", "/dev/ttyUSB0"});
        EXPECT_EQ(first->ComPort(), "/dev/ttyUSB0");
        first->SetComPort("/dev/ttyS1");
    }
    // The stored choice wins over the device list offered.
    EXPECT_EQ(CreateSettingsStore({"/dev/ttyUSB0"})->ComPort(), "/dev/ttyS1");
    // Without the ini the next call is a first start again, and with no devices it falls back to
    // COM1.
    QFile::remove(dir.path() + "/Tethra.ini");
    EXPECT_EQ(CreateSettingsStore({})->ComPort(), "COM1");
    qputenv("TETHRA_SETTINGS", before);
    qputenv("XDG_DATA_HOME", data);
}

TEST(Settings, SecondStartOnlyMarksRunonce) {
    App();
    Sandbox box;
    { TSetSysOpts first(box.ini(), box.data()); first.SetComPort("/dev/ttyUSB0"); first.SettodoZipPath("/nowhere/"); }
    QDir(box.data() + "WAV").removeRecursively();
    TSetSysOpts second(box.ini(), box.data());
    EXPECT_EQ(second.Runonce(), 2);
    EXPECT_EQ(second.ComPort(), "/dev/ttyUSB0");
    EXPECT_EQ(second.todoZipPath(), "/nowhere/");
    EXPECT_FALSE(QDir(box.data() + "WAV").exists());  // no folder is created on later starts
}

TEST(Settings, RunonceZeroWritesTheDefaultsAgain) {
    App();
    Sandbox box;
    { TSetSysOpts first(box.ini(), box.data()); first.SetComPort("/dev/ttyUSB0"); first.SettodoZipPath("/mine/"); first.SetRunonce(0); }
    TSetSysOpts again(box.ini(), box.data());
    EXPECT_EQ(again.Runonce(), 1);
    EXPECT_EQ(again.ComPort(), "COM1");
    EXPECT_EQ(again.todoZipPath(), box.data() + "ZIP/");
}

TEST(Settings, AFolderBlockedByAFileStopsTheStart) {
    App();
    Sandbox box;
    QDir().mkpath(box.data());
    // A plain file named WAV stands where the folder belongs, so making that folder fails.
    QFile blocker(box.data() + "WAV");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        TSetSysOpts opts(box.ini(), box.data());
        FAIL() << "start went on";
    } catch (const StartupError& e) {
        // The message names the full folder path, trailing slash included.
        EXPECT_EQ(std::string(e.what()), ("Cannot create " + box.data() + "WAV/").toStdString());
    }
    // Values written before the failure stay, Runonce is not written, so the
    // next start runs the first-start path again.
    QSettings s(box.ini(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Tethra/todoZipPath").toString(), box.data() + "ZIP/");
    EXPECT_FALSE(s.contains("Tethra/Runonce"));
    QFile::remove(box.data() + "WAV");
    TSetSysOpts retry(box.ini(), box.data());
    EXPECT_EQ(retry.Runonce(), 1);
}

// Two copies of the program started at the same moment both find the
// working folders missing on their first start and make them at once: the
// folder the other copy made first is no failure, and neither start stops.
TEST(Settings, TwoFirstStartsAtOnceBothMakeTheFolders) {
    App();
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        Sandbox box;
        std::atomic<int> ready{0};
        std::string failures[2];
        // Both threads spin until the counter reaches 2, so the two constructors start as close
        // together as possible; 100 rounds raise the chance that they overlap.
        auto start = [&](int copy) {
            ++ready;
            while (ready.load() < 2) {
            }
            try {
                TSetSysOpts opts(box.ini(), box.data());
            } catch (const std::exception& e) {
                // Each thread stores the text of its exception in its own slot; an empty slot
                // means that start went through.
                failures[copy] = e.what();
            }
        };
        std::thread a(start, 0), b(start, 1);
        a.join();
        b.join();
        EXPECT_EQ(failures[0], "");
        EXPECT_EQ(failures[1], "");
        for (const char* folder : {"ZIP", "WAV", "STUDYZIP", "STUDYWAV", "DownFile", "UpFile"})
            EXPECT_TRUE(QFileInfo(box.data() + folder).isDir()) << folder;
        // The loop stops after the first failing round, so one problem is not reported 100 times.
        if (HasFailure())
            break;
    }
}

TEST(Settings, AnUnwritableStoreIsAnError) {
    App();
    Sandbox box;
    // The store's folder is blocked by a file: nothing can be written there,
    // whoever runs the program.
    QFile blocker(box.dir.path() + "/config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The temporary TSetSysOpts must throw SettingsError; the SettingsStore used directly below
    // must also report the failed write, naming the key.
    EXPECT_THROW(TSetSysOpts(box.ini(), box.data()), tethra::platform::SettingsError);
    tethra::platform::SettingsStore store(box.ini(), "Tethra");
    try {
        store.writeText("ComPort", "/dev/ttyS1");
        FAIL() << "write reported as done";
    } catch (const tethra::platform::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("ComPort"), std::string::npos);
    }
}

TEST(Settings, TimesAreWrittenInTheCLocaleWhateverTheUserLocale) {
    App();
    Sandbox box;
    TSetSysOpts opts(box.ini(), box.data());
    const QLocale saved;
    // The German locale uses a decimal comma in both Qt and the C library; the store must still
    // write a dot.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    opts.SetWavZipTime(0.000123456789012345);
    opts.SetMp3ZipTime(2.5);
    EXPECT_EQ(opts.store().readText("Mp3ZipTime"), "2.5");
    EXPECT_DOUBLE_EQ(opts.Mp3ZipTime(), 2.5);
    // The value is written with all 15 of its significant digits, not rounded to a short form.
    EXPECT_EQ(opts.store().readText("WavZipTime"), "0.000123456789012345");
    opts.ResetCoderTimes();
    for (const char* n : {"Mp3ZipTime", "WavZipTime", "WavZip48Time", "WavZip128Time", "WavUnZipTime",
                          "WavUnZip128Time", "WavUnZip48Time"})
        EXPECT_EQ(opts.store().readText(n), "0") << n;
    // Only EXPECT checks come before this line, so the locales are always restored.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST(Settings, MissingAndGarbledValuesReadAsZero) {
    App();
    Sandbox box;
    TSetSysOpts opts(box.ini(), box.data());
    // A non-number, a removed key and an unknown key all read as 0 or empty instead of failing.
    opts.store().writeText("RespondTime", "fast");
    EXPECT_EQ(opts.RespondTime(), 0);
    opts.store().remove("RetryTimes");
    EXPECT_EQ(opts.RetryTimes(), 0);
    EXPECT_EQ(opts.store().readText("Nothing"), "");
}

TEST(SingleInstance, ASecondCopyWakesTheFirstAndEnds) {
    Runtime rt;
    SingleInstance first;
    int activations = 0;
    // The callback passed to listen runs each time another copy makes contact.
    ASSERT_TRUE(first.listen([&] { ++activations; }));

    SingleInstance second;
    EXPECT_TRUE(second.notifyRunningCopy());
    QElapsedTimer t;
    t.start();
    // processEvents is needed because both ends live in this process; the loop ends on the first
    // activation or after kEventLimitMs.
    while (activations == 0 && t.elapsed() < kEventLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, NoCopyRunningMeansNoAnswer) {
    Runtime rt;
    SingleInstance lonely;
    EXPECT_FALSE(lonely.notifyRunningCopy());
    // A socket left behind by a crashed copy does not block the next start.
    QFile stale(lonely.serverName());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance fresh;
    EXPECT_TRUE(fresh.listen([] {}));
}

#ifdef TETHRA_BIN_DIR
// Built only when TETHRA_BIN_DIR is defined; rt.start runs the program as the second copy, which
// should wake this process and exit with code 0.
TEST(SingleInstance, TheProgramOpensTheStoreBeforeItEnds) {
    Runtime rt;
    SingleInstance first;
    int activations = 0;
    ASSERT_TRUE(first.listen([&] { ++activations; }));

    QProcess second;
    rt.start(second);
    ASSERT_TRUE(second.waitForStarted(kEventLimitMs));
    QElapsedTimer t;
    t.start();
    // waitForFinished alone would block the events this process needs to answer the second copy,
    // so both alternate in 20 ms steps.
    while (second.state() != QProcess::NotRunning && t.elapsed() < kEventLimitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.waitForFinished(20);
    }
    ASSERT_EQ(second.state(), QProcess::NotRunning) << "the second copy did not end";
    EXPECT_EQ(second.exitCode(), 0);
    // t is not restarted, so this wait and the one above share twice the limit.
    while (activations == 0 && t.elapsed() < 2 * kEventLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(activations, 1);
    // The second copy's store is the Tethra.ini inside rt.dir.
    QSettings s(rt.dir.path() + "/Tethra.ini", QSettings::IniFormat);
    EXPECT_EQ(s.value("Tethra/Runonce").toInt(), 1);  // the first start of this store
}
#endif
