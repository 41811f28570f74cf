// The program TethraUsb as started from the command line, offscreen: with
// the simulated recorder it lists the recorder's records; its records file
// keeps what the recorder holds; without a recorder it says so.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct Outcome {
    int code = -1;
    QString out;
};

Outcome Start(const QStringList& args, const QTemporaryDir& home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("TETHRA_SETTINGS", home.path() + "/Tethra.ini");
    p.setProcessEnvironment(env);
    p.start(TETHRA_BIN_DIR "/TethraUsb", args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}

TEST(TethraUsbProgram, ListsTheSimulatedRecorderAndKeepsItsRecords) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString records = home.path() + "/recorder.txt";
    Outcome run = Start({"--simulate=" + records, "--screenshot", home.path() + "/shot.png"}, home);
    ASSERT_EQ(run.code, 0) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("Total Space:32MB")) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("2 | 4.8Kbps | 00:01:23 | 26-05-10 09:05")) << qPrintable(run.out);
    EXPECT_TRUE(QFile::exists(home.path() + "/shot.png"));
    ASSERT_TRUE(QFile::exists(records));
    // The records file is what the next run's recorder holds.
    {
        std::ofstream file(records.toStdString());
        file << "TethraUsbRecorder 1\nmemory 1 100\nrecord 0 1 0 0 9 26 1 2 3 4 5 - 00\n";
    }
    run = Start({"--simulate=" + records, "--screenshot", home.path() + "/shot2.png"}, home);
    ASSERT_EQ(run.code, 0) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("Total Space:400KB")) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("1 | 32Kbps | 00:00:09 | 26-01-02 03:04")) << qPrintable(run.out);
    EXPECT_FALSE(run.out.contains("\n2 |")) << qPrintable(run.out);
}

TEST(TethraUsbProgram, ThePictureWaitsForTheWholeDirectory) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A directory that takes its time to read: the picture comes after it.
    constexpr int kRecords = 3000;
    const QString records = home.path() + "/recorder.txt";
    {
        std::ofstream file(records.toStdString());
        file << "TethraUsbRecorder 1\nmemory 1 60000\n";
        for (int i = 0; i < kRecords; ++i) file << "record 0 1 0 0 9 26 1 2 3 4 5 - 00\n";
    }
    const Outcome run = Start({"--simulate=" + records, "--screenshot", home.path() + "/shot.png"}, home);
    ASSERT_EQ(run.code, 0) << qPrintable(run.out.left(2000));
    // The record number is one byte: records numbered 0 are not listed.
    EXPECT_EQ(run.out.count("| 32Kbps | 00:00:09 |"), kRecords - kRecords / 256);
}

TEST(TethraUsbProgram, WithoutARecorderSaysNoneIsAttached) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Outcome run = Start({"--screenshot", home.path() + "/shot.png"}, home);
    EXPECT_EQ(run.code, 3) << qPrintable(run.out);
    EXPECT_TRUE(run.out.startsWith("No recorder is attached. | Total Space: | Free Space:")) << qPrintable(run.out);
}

}  // namespace
