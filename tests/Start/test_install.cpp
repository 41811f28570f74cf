// The installation medium and the installed system: each edition's "setup"
// installs into a temporary prefix, the installed programs work from there
// without the build folder, and the desktop entries pass
// desktop-file-validate.
#include "Launcher.h"

#include <tethra/usb/sim_recorder.h>

#include "test_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <memory>

using tethra::testing::App;

namespace {

const QString kDist = QStringLiteral(TETHRA_DIST_DIR);
const QString kBuild = QStringLiteral(TETHRA_BUILD_DIR);
const QString kCMake = QStringLiteral(TETHRA_CMAKE_COMMAND);
const QString kRule = QStringLiteral("lib/udev/rules.d/60-tethra-recorder.rules");

struct Ran {
    int code = -1;
    QString output;
};

// Runs a program to its end (at most ten minutes) with both outputs merged.
Ran RunToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        const QString& folder = QString()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    Ran r;
    if (!p.waitForStarted()) {
        r.output = program + ": " + p.errorString();
        return r;
    }
    p.waitForFinished(600000);
    r.output = QString::fromLocal8Bit(p.readAll());
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// The environment of the test without a display: the installer then runs
// in place instead of opening a terminal window.
QProcessEnvironment QuietEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("TETHRA_USB_GROUP");
    return env;
}

// One installation into a prefix of its own.
struct Installation {
    QTemporaryDir dir;
    Ran ran;
    QString prefix() const { return dir.path() + "/prefix"; }
    QString path(const QString& relative) const { return prefix() + "/" + relative; }
};

std::unique_ptr<Installation> InstallEdition(const QString& edition,
                                             QProcessEnvironment env = QuietEnvironment()) {
    auto inst = std::make_unique<Installation>();
    EXPECT_TRUE(inst->dir.isValid());
    inst->ran = RunToEnd(kDist + "/" + edition + "/setup", {"--prefix", inst->prefix()}, env, kDist + "/" + edition);
    return inst;
}

// The installations the tests share: installing takes a while.
Installation& Installed(const QString& edition) {
    static std::map<QString, std::unique_ptr<Installation>> done;
    auto& inst = done[edition];
    if (!inst) {
        inst = InstallEdition(edition);
        EXPECT_EQ(inst->ran.code, 0) << qPrintable(inst->ran.output);
    }
    return *inst;
}

QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
};

TEST_F(InstallTest, TheMediumHoldsTheLauncherAndOneInstallerPerEdition) {
    EXPECT_TRUE(QFileInfo(kDist + "/Start").isExecutable());
    for (const auto& edition : tethra::start::kEditions) {
        SCOPED_TRACE(edition.subFolder);
        const tethra::start::LaunchPlan plan = tethra::start::PlanEdition(kDist, edition);
        ASSERT_TRUE(plan.ok()) << qPrintable(plan.error);
        // The installer alone: the medium has no second program.
        ASSERT_EQ(plan.requests.size(), 1u);
        EXPECT_TRUE(QFileInfo(plan.requests[0].program).isExecutable());
        EXPECT_EQ(plan.requests[0].program, QDir(kDist).absoluteFilePath(edition.subFolder) + "/setup");
    }
}

TEST_F(InstallTest, EachEditionInstallsItsOwnProgramsBesideItsCoders) {
    const QStringList codecs = {
        "lib/tethra/vlscu",       "lib/tethra/vlsdu",       "lib/tethra/Vltrmp3u",     "lib/tethra/vl32e",
        "lib/tethra/vl32d",       "lib/tethra/vl48e",       "lib/tethra/vl48d",        "lib/tethra/vl128e",
        "lib/tethra/vl128d",      "lib/tethra/decode",      "lib/tethra/resample",     "lib/tethra/libvl32e.so",
        "lib/tethra/libvl32d.so", "lib/tethra/libvl48e.so", "lib/tethra/libvl48d.so",  "lib/tethra/libvl128e.so",
        "lib/tethra/libvl128d.so", "lib/tethra/libaudec.so", "lib/tethra/tethra-codec-host",
        "lib/tethra/vlmrce1",     "lib/tethra/vlmrce2",     "lib/tethra/vlmrcd1",      "lib/tethra/vlmrcd2",
        "lib/tethra/libvlmrc1.so", "lib/tethra/libvlmrc2.so", "lib/tethra/Sample.wav"};
    const QStringList serial = {"lib/tethra/Tethra232",
                                "lib/tethra/Tethra232_zh_CN",
                                "lib/tethra/Tethra232_zh_TW",
                                "bin/Tethra232",
                                "bin/Tethra232_zh_CN",
                                "bin/Tethra232_zh_TW",
                                "share/applications/Tethra232.desktop",
                                "share/applications/Tethra232_zh_CN.desktop",
                                "share/applications/Tethra232_zh_TW.desktop",
                                "share/icons/hicolor/64x64/apps/Tethra232.png"};
    const QStringList usb = {"lib/tethra/libTQUSB.so",
                             "lib/tethra/libtethra_kernel.so",
                             kRule,
                             "lib/tethra/TethraUsb",
                             "lib/tethra/Logo.bmp",
                             "lib/tethra/Study.bmp",
                             "bin/TethraUsb",
                             "share/applications/TethraUsb.desktop",
                             "share/icons/hicolor/64x64/apps/TethraUsb.png"};
    const struct {
        const char* edition;
        QStringList present, absent;
    } cases[] = {
        {"Rep232", codecs + serial, usb},
        {"RepUsb", codecs + usb, serial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edition);
        const Installation& inst = Installed(c.edition);
        for (const QString& f : c.present)
            EXPECT_TRUE(QFileInfo::exists(inst.path(f))) << qPrintable(f);
        for (const QString& f : c.absent)
            EXPECT_FALSE(QFileInfo::exists(inst.path(f))) << qPrintable(f);
        // No installed file points back into the build's program folder.
        const QByteArray buildPrograms = (kBuild + "/bin").toUtf8();
        for (const QString& f : FilesUnder(inst.prefix())) {
            QFile file(f);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(f);
            EXPECT_FALSE(file.readAll().contains(buildPrograms)) << qPrintable(f) << " names the build folder";
        }
    }
}

// Exec of a desktop entry: one argument, in double quotes or bare.
QString ExecProgram(const QString& entry) {
    const QRegularExpression exec("^Exec=(.*)$", QRegularExpression::MultilineOption);
    QString value = exec.match(entry).captured(1);
    value.replace("\\\\", "\\");
    if (value.startsWith('"') && value.endsWith('"')) {
        value = value.mid(1, value.size() - 2);
        value.replace(QRegularExpression("\\\\([\"`$\\\\])"), "\\1");
    }
    return value.replace("%%", "%");
}

TEST_F(InstallTest, DesktopEntriesAreValidAndStartTheInstalledPrograms) {
    const Installation& inst = Installed("Rep232");
    const QStringList entries = QDir(inst.path("share/applications")).entryList({"*.desktop"}, QDir::Files);
    ASSERT_EQ(entries.size(), 3);
    for (const QString& name : entries) {
        SCOPED_TRACE(qPrintable(name));
        const QString path = inst.path("share/applications/" + name);
        const Ran check = RunToEnd("desktop-file-validate", {path}, QuietEnvironment());
        EXPECT_EQ(check.code, 0) << qPrintable(check.output);
        EXPECT_FALSE(check.output.contains("error", Qt::CaseInsensitive)) << qPrintable(check.output);
        const QString entry = ReadAll(path);
        const QString program = ExecProgram(entry);
        EXPECT_EQ(program, inst.path("lib/tethra/" + QFileInfo(name).completeBaseName()));
        EXPECT_TRUE(QFileInfo(program).isExecutable()) << qPrintable(program);
        const QRegularExpression icon("^Icon=(.*)$", QRegularExpression::MultilineOption);
        EXPECT_TRUE(QFileInfo(icon.match(entry).captured(1)).isFile()) << qPrintable(entry);
    }
}

// The installed serial edition, started through its link in bin/ from an
// unrelated folder with a fresh user: the first-run timing runs the
// installed front-end on the installed "Sample.wav" and stores a measured
// time.
TEST_F(InstallTest, TheInstalledSerialEditionTimesItsInstalledFrontEndFromAnotherFolder) {
    const Installation& inst = Installed("Rep232");
    QTemporaryDir user;
    ASSERT_TRUE(user.isValid());
    const QString home = user.path() + "/home", runtime = user.path() + "/run", elsewhere = user.path() + "/elsewhere";
    for (const QString& d : {home, runtime, elsewhere})
        ASSERT_TRUE(QDir().mkpath(d));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString settings = user.path() + "/Tethra.ini";

    QProcessEnvironment env = QuietEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("TETHRA_SETTINGS", settings);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PATH", "/usr/bin:/bin");

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setWorkingDirectory(elsewhere);
    program.start(inst.path("bin/Tethra232"), {});
    ASSERT_TRUE(program.waitForStarted()) << qPrintable(program.errorString());

    // The timing ends by storing Sample, measured or not.
    auto stored = [&] {
        QSettings s(settings, QSettings::IniFormat);
        s.beginGroup("Tethra");
        return s.contains("Sample");
    };
    QElapsedTimer waited;
    waited.start();
    while (!stored() && program.state() == QProcess::Running && waited.elapsed() < 300000)
        program.waitForFinished(100);
    const bool ended = program.state() != QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_FALSE(ended) << "Tethra232 ended: " << program.readAll().toStdString();

    QSettings s(settings, QSettings::IniFormat);
    s.beginGroup("Tethra");
    EXPECT_TRUE(s.value("Sample").toBool()) << program.readAll().toStdString();
    EXPECT_GT(s.value("WavZipTime").toString().toDouble(), 0.0);
    EXPECT_GT(QFileInfo(home + "/.local/share/Tethra/Sample.32").size(), 0);
    // Nothing was written beside the programs or in the folder it started in.
    EXPECT_FALSE(QFileInfo::exists(inst.path("lib/tethra/Sample.32")));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(InstallTest, TheUsbEditionsRuleGivesTheRecorderToTheInstallingGroup) {
    const std::vector<uint8_t> device = tethra::usb::SimRecorder::RecorderDeviceDescriptor();
    const QString vendor = QString::asprintf("%02x%02x", device[9], device[8]);
    const QString product = QString::asprintf("%02x%02x", device[11], device[10]);

    QProcessEnvironment env = QuietEnvironment();
    env.insert("TETHRA_USB_GROUP", "recorders");
    auto inst = InstallEdition("RepUsb", env);
    ASSERT_EQ(inst->ran.code, 0) << qPrintable(inst->ran.output);
    const QString rule = ReadAll(inst->path(kRule));
    EXPECT_TRUE(rule.contains("ATTR{idVendor}==\"" + vendor + "\"")) << qPrintable(rule);
    EXPECT_TRUE(rule.contains("ATTR{idProduct}==\"" + product + "\"")) << qPrintable(rule);
    EXPECT_TRUE(rule.contains("GROUP=\"recorders\"")) << qPrintable(rule);
    EXPECT_TRUE(rule.contains("MODE=\"0660\"")) << qPrintable(rule);

    // A group name that is not one is refused, and no rule is written.
    env.insert("TETHRA_USB_GROUP", "wheel\", RUN+=\"/bin/sh");
    auto refused = InstallEdition("RepUsb", env);
    EXPECT_NE(refused->ran.code, 0);
    EXPECT_TRUE(refused->ran.output.contains("group")) << qPrintable(refused->ran.output);
    EXPECT_FALSE(QFileInfo::exists(refused->path(kRule)));
}

TEST_F(InstallTest, TheWholeSystemInstallsWithOneCommand) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Ran ran = RunToEnd(kCMake, {"--install", kBuild, "--prefix", dir.path()}, QuietEnvironment());
    ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
    for (const char* f : {"lib/tethra/Tethra232", "lib/tethra/vlscu", "lib/tethra/Sample.wav",
                          "lib/tethra/libTQUSB.so", "share/applications/Tethra232.desktop"})
        EXPECT_TRUE(QFileInfo::exists(dir.path() + "/" + f)) << f;
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/" + kRule));
}

}  // namespace
