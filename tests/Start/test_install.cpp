// The installation medium and the installed system: each edition's "setup"
// installs into a temporary prefix from a copy of the medium, the installed
// programs work from there without the build folder, the desktop entries
// pass desktop-file-validate, "setup --uninstall" takes exactly the
// installed files away again, and an installation that fails leaves
// nothing.  As root the installations run as the user "nobody".
#include "Launcher.h"

#include <tethra/usb/sim_recorder.h>

#include "run_to_end.h"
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

#include <sys/stat.h>
#include <unistd.h>

using tethra::testing::App;
using tethra::testing::Ran;
using tethra::testing::RunToEnd;

namespace {

const QString kDist = QStringLiteral(TETHRA_DIST_DIR);
const QString kBuild = QStringLiteral(TETHRA_BUILD_DIR);
const QString kSource = QStringLiteral(TETHRA_SOURCE_DIR);
const QString kNinja = QStringLiteral(TETHRA_MAKE_PROGRAM);
const QString kCmake = QStringLiteral(TETHRA_CMAKE);
const QString kRule = QStringLiteral("lib/udev/rules.d/60-tethra-recorder.rules");

// Installations run as a user other than the one who built: as root the
// user "nobody", else the test's own user, who did not build as root.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
bool AsRoot() { return ::geteuid() == 0; }

// A folder every user may read, for what the other user's programs read.
const QString& SharedFolder() {
    static QTemporaryDir dir;
    static const QString path = [] {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        return dir.path();
    }();
    return path;
}

// A program run as the other user: the command, and its environment with
// the leak checker's suppressions in a place that user may read (the
// sources may lie where only the builder reads).
struct UserCommand {
    QString program;
    QStringList args;
    QProcessEnvironment env;
};

UserCommand AsUser(const QString& program, const QStringList& args, QProcessEnvironment env) {
    if (!AsRoot())
        return {program, args, env};
    QString lsan = env.value("LSAN_OPTIONS");
    const QRegularExpression suppressions("suppressions=([^:]*)");
    const QRegularExpressionMatch found = suppressions.match(lsan);
    if (found.hasMatch()) {
        const QString copy = SharedFolder() + "/lsan.supp";
        if (!QFileInfo::exists(copy)) {
            QFile::copy(found.captured(1), copy);
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        env.insert("LSAN_OPTIONS", lsan.replace(found.capturedStart(1), found.capturedLength(1), copy));
    }
    return {"setpriv",
            QStringList{QString("--reuid=%1").arg(kOtherUser), QString("--regid=%1").arg(kOtherGroup),
                        "--clear-groups", "--", program} +
                args,
            env};
}

Ran RunAsUser(const QString& program, const QStringList& args, const QProcessEnvironment& env,
              const QString& folder = QString()) {
    const UserCommand c = AsUser(program, args, env);
    return RunToEnd(c.program, c.args, c.env, folder);
}

// A folder the installing user owns, with all in it.
void GiveToUser(const QString& folder) {
    if (!AsRoot())
        return;
    const Ran ran = RunToEnd("chown", {"-R", QString("%1:%2").arg(kOtherUser).arg(kOtherGroup), folder},
                             QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
}

// The installation script and what it runs, copied into tree (readable by
// every user, as the sources may not be).
void CopyScripts(const QString& tree) {
    for (const char* file : {"scripts/install.sh", "scripts/options.sh", "scripts/install-deps.sh", "Start/setup"}) {
        const QString to = tree + "/" + file;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
        ASSERT_TRUE(QFile::copy(kSource + "/" + file, to)) << file;
    }
    const Ran ran = RunToEnd("chmod", {"-R", "a+rX", tree}, QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
}

// The environment of the test without a display and without a group asked
// for.
QProcessEnvironment QuietEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("TETHRA_USB_GROUP");
    env.remove("SUDO_USER");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// A copy of the medium apart from the build, that every user may read.
const QString& CopiedMedium() {
    static const QString medium = [] {
        const QString to = SharedFolder() + "/medium";
        const Ran ran = RunToEnd("cp", {"-R", kDist, to}, QuietEnvironment());
        EXPECT_EQ(ran.code, 0) << qPrintable(ran.output);
        return to;
    }();
    return medium;
}

// One user's prefix: <dir>/user/prefix, the user's home in <dir>/user/home.
struct Installation {
    QTemporaryDir dir;
    Ran ran;
    Installation() {
        EXPECT_TRUE(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QDir().mkpath(user() + "/home");
        GiveToUser(user());
        GiveToUser(user() + "/home");
    }
    QString user() const { return dir.path() + "/user"; }
    QString prefix() const { return user() + "/prefix"; }
    QString path(const QString& relative) const { return prefix() + "/" + relative; }
    QProcessEnvironment environment(QProcessEnvironment env = QuietEnvironment()) const {
        env.insert("HOME", user() + "/home");
        env.insert("XDG_CONFIG_HOME", user() + "/home/.config");
        env.insert("XDG_DATA_HOME", user() + "/home/.local/share");
        env.remove("XDG_RUNTIME_DIR");
        return env;
    }
    // Runs an edition's setup of the copied medium with args.
    Ran Setup(const QString& edition, QStringList args, const QProcessEnvironment& env) const {
        const QString folder = CopiedMedium() + "/" + edition;
        return RunAsUser(folder + "/setup", args << "--prefix" << prefix(), environment(env), folder);
    }
};

std::unique_ptr<Installation> InstallEdition(const QString& edition,
                                             QProcessEnvironment env = QuietEnvironment()) {
    auto inst = std::make_unique<Installation>();
    inst->ran = inst->Setup(edition, {}, env);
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

// Everything below folder: files, links and folders.
QStringList EntriesUnder(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    return entries;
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
        // The edition's files lie on the medium; nothing there names the
        // build or the sources.
        const QString folder = kDist + "/" + edition.subFolder;
        EXPECT_TRUE(QFileInfo(folder + "/files/lib/tethra/vlscu").isExecutable());
        for (const QString& text : {folder + "/setup", folder + "/edition"}) {
            const QString content = ReadAll(text);
            EXPECT_FALSE(content.isEmpty()) << qPrintable(text);
            EXPECT_FALSE(content.contains(kBuild)) << qPrintable(text);
            EXPECT_FALSE(content.contains(kSource)) << qPrintable(text);
        }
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
        "lib/tethra/libvlmrc1.so", "lib/tethra/libvlmrc2.so", "share/tethra/Sample.wav"};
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
                             "share/tethra/Logo.bmp",
                             "share/tethra/Study.bmp",
                             "bin/TethraUsb",
                             "share/applications/TethraUsb.desktop",
                             "share/icons/hicolor/64x64/apps/TethraUsb.png"};
    const struct {
        const char* edition;
        QStringList present, absent;
    } cases[] = {
        {"Rep232", codecs + serial + QStringList{"share/tethra/installed-Rep232"}, usb},
        {"RepUsb", codecs + usb + QStringList{"share/tethra/installed-RepUsb"}, serial},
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

    // Without a group asked for, the installing user's primary group.
    const Installation& own = Installed("RepUsb");
    const Ran group = RunAsUser("id", {"-gn"}, QuietEnvironment());
    ASSERT_EQ(group.code, 0) << qPrintable(group.output);
    EXPECT_TRUE(ReadAll(own.path(kRule)).contains("GROUP=\"" + group.output.trimmed() + "\""));

    QProcessEnvironment env = QuietEnvironment();
    env.insert("TETHRA_USB_GROUP", "recorders");
    auto inst = InstallEdition("RepUsb", env);
    ASSERT_EQ(inst->ran.code, 0) << qPrintable(inst->ran.output);
    const QString rule = ReadAll(inst->path(kRule));
    EXPECT_TRUE(rule.contains("ATTR{idVendor}==\"" + vendor + "\"")) << qPrintable(rule);
    EXPECT_TRUE(rule.contains("ATTR{idProduct}==\"" + product + "\"")) << qPrintable(rule);
    EXPECT_TRUE(rule.contains("GROUP=\"recorders\"")) << qPrintable(rule);
    EXPECT_TRUE(rule.contains("MODE=\"0660\"")) << qPrintable(rule);
    // A user's rule is not read by udev: the installer says what root does.
    EXPECT_TRUE(inst->ran.output.contains("run as root")) << qPrintable(inst->ran.output);
    EXPECT_TRUE(inst->ran.output.contains("/etc/udev/rules.d")) << qPrintable(inst->ran.output);
}

// An installation that fails part way takes back every file it had put in
// place: a group name that is not one (the last step), or a folder where a
// desktop entry goes (which is never replaced).
TEST_F(InstallTest, AnInstallationThatFailsLeavesNothing) {
    const struct {
        const char* name;
        const char* edition;
        const char* group;
        const char* blocking;  // a folder made where a file goes
    } cases[] = {
        {"bad group", "RepUsb", "wheel\", RUN+=\"/bin/sh", nullptr},
        {"folder in the way", "Rep232", nullptr, "share/applications/Tethra232_zh_TW.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        QProcessEnvironment env = QuietEnvironment();
        if (c.group)
            env.insert("TETHRA_USB_GROUP", c.group);
        QStringList before;
        if (c.blocking) {
            ASSERT_TRUE(QDir().mkpath(inst.path(c.blocking)));
            GiveToUser(inst.prefix());
            before = EntriesUnder(inst.prefix());
        }
        inst.ran = inst.Setup(c.edition, {}, env);
        EXPECT_NE(inst.ran.code, 0) << qPrintable(inst.ran.output);
        if (c.group)
            EXPECT_TRUE(inst.ran.output.contains("group")) << qPrintable(inst.ran.output);
        else
            EXPECT_TRUE(inst.ran.output.contains(c.blocking)) << qPrintable(inst.ran.output);
        // Nothing is left but what was there before (the prefix itself).
        QStringList after = EntriesUnder(inst.prefix());
        after.sort();
        before.sort();
        EXPECT_EQ(after, before);
    }
}

// The medium copied away from the build, installed by another user:
// the installed programs run, and uninstalling leaves only the prefix and
// the user's own files.
TEST_F(InstallTest, ACopiedMediumInstallsRunsAndUninstallsAsAnotherUser) {
    const struct {
        const char* edition;
        const char* program;
        const char* usage;
    } cases[] = {{"Rep232", "Tethra232", "--screenshot"}, {"RepUsb", "TethraUsb", "--simulate"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edition);
        Installation inst;
        inst.ran = inst.Setup(c.edition, {}, QuietEnvironment());
        ASSERT_EQ(inst.ran.code, 0) << qPrintable(inst.ran.output);
        EXPECT_TRUE(inst.ran.output.contains("installed in " + inst.prefix())) << qPrintable(inst.ran.output);
        EXPECT_TRUE(inst.ran.output.contains(inst.prefix() + "/bin")) << qPrintable(inst.ran.output);

        // --help needs no display: the usage on standard output, code 0.
        QProcess help;
        const UserCommand command = AsUser(inst.path(QString("bin/") + c.program), {"--help"}, inst.environment());
        help.setProcessEnvironment(command.env);
        help.start(command.program, command.args);
        ASSERT_TRUE(help.waitForStarted());
        ASSERT_TRUE(help.waitForFinished(120000));
        EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(help.exitCode(), 0) << help.readAllStandardError().toStdString();
        EXPECT_TRUE(help.readAllStandardOutput().contains(c.usage));

        // A coder front-end compresses the installed reference file.
        const QString out = inst.user() + "/home/Sample.32";
        const Ran coder = RunAsUser(inst.path("lib/tethra/vlscu"),
                                    {inst.path("share/tethra/Sample.wav"), out, "1", "1", "0", "0"},
                                    inst.environment(), inst.user() + "/home");
        EXPECT_EQ(coder.code, 0) << qPrintable(coder.output);
        EXPECT_GT(QFileInfo(out).size(), 0);

        // The user's settings and recordings below the prefix stay.
        const QString recording = inst.path("share/Tethra/ZIP/greeting.32");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(recording).path()));
        QFile(recording).open(QIODevice::WriteOnly);
        const Ran removed = inst.Setup(c.edition, {"--uninstall"}, QuietEnvironment());
        EXPECT_EQ(removed.code, 0) << qPrintable(removed.output);
        QStringList left = EntriesUnder(inst.prefix());
        left.sort();
        EXPECT_EQ(left, (QStringList{inst.path("share"), inst.path("share/Tethra"), inst.path("share/Tethra/ZIP"),
                                     recording}));
        ASSERT_TRUE(QDir(inst.path("share/Tethra")).removeRecursively());
        EXPECT_TRUE(QDir().rmdir(inst.path("share")));
        EXPECT_TRUE(EntriesUnder(inst.prefix()).isEmpty());
    }
}

// Both editions in one prefix share the coders: removing one leaves the
// other whole, removing both leaves the prefix empty.  Installing again
// over an installation replaces it.
TEST_F(InstallTest, TwoEditionsShareAPrefixAndEachUninstallsAlone) {
    Installation inst;
    for (const char* edition : {"Rep232", "RepUsb", "Rep232"}) {
        const Ran ran = inst.Setup(edition, {}, QuietEnvironment());
        ASSERT_EQ(ran.code, 0) << edition << ": " << qPrintable(ran.output);
    }
    const QStringList usbFiles = FilesUnder(inst.prefix()).filter(QRegularExpression("TethraUsb|vlscu|Logo"));
    ASSERT_EQ(usbFiles.size(), 6) << qPrintable(usbFiles.join(", "));
    const Ran serial = inst.Setup("Rep232", {"--uninstall"}, QuietEnvironment());
    ASSERT_EQ(serial.code, 0) << qPrintable(serial.output);
    EXPECT_TRUE(serial.output.contains("Removing the serial (RS232) edition of Tethra")) << qPrintable(serial.output);
    EXPECT_FALSE(QFileInfo::exists(inst.path("lib/tethra/Tethra232")));
    EXPECT_FALSE(QFileInfo::exists(inst.path("bin/Tethra232")));
    for (const QString& f : usbFiles)
        EXPECT_TRUE(QFileInfo::exists(f)) << qPrintable(f);
    EXPECT_TRUE(QFileInfo::exists(inst.path("share/tethra/Sample.wav")));

    // The repository's script removes it without a medium.
    QTemporaryDir scripts;
    ASSERT_TRUE(scripts.isValid());
    CopyScripts(scripts.path());
    const Ran usb = RunAsUser("sh", {scripts.path() + "/scripts/install.sh", "--uninstall", "usb", "--prefix", "prefix"},
                              inst.environment(), inst.user());
    ASSERT_EQ(usb.code, 0) << qPrintable(usb.output);
    // Without a medium it still names the edition by its title.
    EXPECT_TRUE(usb.output.contains("Removing the USB edition of Tethra")) << qPrintable(usb.output);
    EXPECT_TRUE(EntriesUnder(inst.prefix()).isEmpty()) << qPrintable(EntriesUnder(inst.prefix()).join("\n"));
}

// The target the installation script builds needs no test and no
// benchmark.
TEST_F(InstallTest, TheMediumIsBuiltWithoutTestsOrBenchmarks) {
    const Ran ran = RunToEnd(kNinja, {"-C", kBuild, "-t", "commands", "tethra_dist"}, QuietEnvironment());
    ASSERT_EQ(ran.code, 0) << qPrintable(ran.output.left(2000));
    EXPECT_TRUE(ran.output.contains("tethra_start")) << "the launcher is built";
    for (const QString& line : ran.output.split('\n')) {
        EXPECT_FALSE(line.contains(kSource + "/tests/") || line.contains(kSource + "/bench/") ||
                     line.contains("gtest"))
            << qPrintable(line.left(300));
    }
}

// A program finds its libraries only in named folders: an empty entry of a
// run path means the current folder, where a coder works and where anyone
// sharing that folder could put a library of the same name.  Both the
// programs in the build (which the README starts) and those on the medium.
TEST_F(InstallTest, NoProgramLooksForLibrariesInTheCurrentFolder) {
    int checked = 0;
    for (const QString& root : {kBuild + "/bin", kDist}) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly) || f.read(4) != QByteArray("\x7f" "ELF", 4))
                continue;
            const Ran ran = RunToEnd("readelf", {"-d", file}, QuietEnvironment());
            ASSERT_EQ(ran.code, 0) << qPrintable(ran.output.left(500));
            ++checked;
            static const QRegularExpression path(R"(Library (?:runpath|rpath): \[([^\]]*)\])");
            for (auto m = path.globalMatch(ran.output); m.hasNext();) {
                for (const QString& entry : m.next().captured(1).split(':')) {
                    EXPECT_TRUE(entry.startsWith('/') || entry.startsWith("$ORIGIN"))
                        << qPrintable(file) << ": run path entry '" << qPrintable(entry) << "'";
                }
            }
        }
    }
    EXPECT_GT(checked, 10);
}

// The installation script: the edition and the options in any order, a
// relative prefix from the caller's folder, the jobs asked for.  cmake and
// the medium's installers are stand-ins that write down how they ran.
TEST_F(InstallTest, TheInstallScriptTakesItsArgumentsInAnyOrder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString tree = root.path() + "/tree", caller = root.path() + "/caller", log = root.path() + "/log";
    CopyScripts(tree);
    ASSERT_TRUE(QDir().mkpath(tree + "/fakes") && QDir().mkpath(caller));
    auto writeProgram = [](const QString& path, const QString& body) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\n" + body).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    writeProgram(tree + "/fakes/setup", "echo \"setup $(basename \"$(dirname \"$0\")\")\" \"$@\" >> '" + log + "'\n");
    writeProgram(tree + "/fakes/cmake",
                 "echo \"cmake $* jobs=$CMAKE_BUILD_PARALLEL_LEVEL\" >> '" + log + "'\n"
                 "for e in Rep232 RepUsb; do mkdir -p build/release/dist/$e &&\n"
                 "  cp \"$(dirname \"$0\")/setup\" build/release/dist/$e/setup; done\n");
    QProcessEnvironment env = QuietEnvironment();
    env.insert("PATH", tree + "/fakes:" + env.value("PATH"));
    env.insert("TETHRA_SKIP_INSTALL", "1");
    env.insert("CMAKE_BUILD_PARALLEL_LEVEL", "2");
    const struct {
        QStringList args;
        const char* expected;
    } cases[] = {
        {{"--prefix", "here", "serial"},
         "cmake --preset release jobs=2\ncmake --build --preset release --target tethra_dist jobs=2\n"
         "setup Rep232 --prefix CALLER/here\n"},
        {{"-j", "3", "usb"},
         "cmake --preset release jobs=3\ncmake --build --preset release --target tethra_dist jobs=3\n"
         "setup RepUsb\n"},
        {{"--prefix=/abs", "-j1"},
         "cmake --preset release jobs=1\ncmake --build --preset release --target tethra_dist jobs=1\n"
         "setup Rep232 --prefix /abs\nsetup RepUsb --prefix /abs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        QFile::remove(log);
        const Ran ran = RunToEnd("sh", QStringList{tree + "/scripts/install.sh"} + c.args, env, caller);
        EXPECT_EQ(ran.code, 0) << qPrintable(ran.output);
        EXPECT_EQ(ReadAll(log).toStdString(), QString(c.expected).replace("CALLER", caller).toStdString());
    }
    const Ran wrong = RunToEnd("sh", {tree + "/scripts/install.sh", "-j", "many"}, env, caller);
    EXPECT_NE(wrong.code, 0);
}

// Below a folder, without following links: each file's mode and content,
// each link's target, each folder; share/tethra/installed-* (setup's
// manifests) left out.
std::map<QString, QByteArray> TreeUnder(const QString& folder) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (name.startsWith("share/tethra/installed-"))
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            ADD_FAILURE() << "cannot read " << qPrintable(path);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            tree[name] = "link " + QByteArray(target, n > 0 ? int(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            tree[name] = "folder";
        } else {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
            tree[name] = QByteArray::number(st.st_mode & 07777, 8) + " " + f.readAll();
        }
    }
    return tree;
}

// "cmake --install" with DESTDIR, as a distribution packages: the same tree
// as setup gives for both editions (setup adds its manifests), what it
// names inside the prefix, not inside DESTDIR; both programs start from it
// and its desktop entries are valid.
TEST_F(InstallTest, CmakeInstallWithDestdirGivesTheTreeSetupGives) {
    const Installation& serial = Installed("Rep232");
    const Installation& usb = Installed("RepUsb");
    const Ran group = RunAsUser("id", {"-gn"}, QuietEnvironment());
    ASSERT_EQ(group.code, 0) << qPrintable(group.output);

    QTemporaryDir dest;
    ASSERT_TRUE(dest.isValid());
    const QString prefix = "/opt/Tethra 1.0";
    QProcessEnvironment env = QuietEnvironment();
    env.insert("DESTDIR", dest.path());
    env.insert("TETHRA_USB_GROUP", group.output.trimmed());
    const Ran installed = RunToEnd(kCmake, {"--install", kBuild, "--prefix", prefix}, env);
    ASSERT_EQ(installed.code, 0) << qPrintable(installed.output);
    const QString root = dest.path() + prefix;

    // Setup's trees name their own prefixes where cmake's names its.
    auto named = [&](std::map<QString, QByteArray> tree, const Installation& inst) {
        for (auto& [name, what] : tree)
            what.replace(inst.prefix().toUtf8(), prefix.toUtf8());
        return tree;
    };
    std::map<QString, QByteArray> expected = named(TreeUnder(serial.prefix()), serial);
    expected.merge(named(TreeUnder(usb.prefix()), usb));
    const std::map<QString, QByteArray> got = TreeUnder(root);
    for (const auto& [name, what] : expected) {
        const auto found = got.find(name);
        if (found == got.end())
            ADD_FAILURE() << "cmake --install left out " << qPrintable(name);
        else
            EXPECT_EQ(found->second.left(400).toStdString(), what.left(400).toStdString()) << qPrintable(name);
    }
    for (const auto& [name, what] : got)
        EXPECT_TRUE(expected.count(name)) << "only cmake --install gives " << qPrintable(name);

    const QStringList entries = QDir(root + "/share/applications").entryList({"*.desktop"}, QDir::Files);
    EXPECT_EQ(entries.size(), 4);
    for (const QString& name : entries) {
        SCOPED_TRACE(qPrintable(name));
        const QString path = root + "/share/applications/" + name;
        const Ran check = RunToEnd("desktop-file-validate", {path}, QuietEnvironment());
        EXPECT_EQ(check.code, 0) << qPrintable(check.output);
        EXPECT_FALSE(check.output.contains("error", Qt::CaseInsensitive)) << qPrintable(check.output);
        EXPECT_EQ(ExecProgram(ReadAll(path)), prefix + "/lib/tethra/" + QFileInfo(name).completeBaseName());
    }
    const struct {
        const char* program;
        const char* usage;
    } programs[] = {{"Tethra232", "--screenshot"}, {"TethraUsb", "--simulate"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        QProcessEnvironment runEnv = serial.environment();
        QProcess help;
        help.setProcessEnvironment(runEnv);
        help.start(root + "/bin/" + p.program, {"--help"});
        ASSERT_TRUE(help.waitForStarted()) << qPrintable(help.errorString());
        ASSERT_TRUE(help.waitForFinished(120000));
        EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(help.exitCode(), 0) << help.readAllStandardError().toStdString();
        EXPECT_TRUE(help.readAllStandardOutput().contains(p.usage));
    }
}

// A user without sudo runs the installation script: it says what root
// runs and how to go on without installing packages, and ends (exit 1);
// with every package present it needs no sudo at all.
TEST_F(InstallTest, WithoutSudoTheInstallScriptSaysWhatToRun) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString tree = root.path() + "/tree", tools = root.path() + "/tools", log = root.path() + "/log";
    CopyScripts(tree);
    ASSERT_TRUE(QDir().mkpath(tools));
    // A PATH with the tools the scripts use, no sudo among them, and
    // stand-ins that write down how they ran.
    for (const char* tool : {"sh", "dirname", "basename", "id", "nproc", "cat", "mkdir", "cp"}) {
        const Ran where = RunToEnd("sh", {"-c", QString("command -v %1").arg(tool)}, QuietEnvironment());
        ASSERT_EQ(where.code, 0) << tool;
        ASSERT_TRUE(QFile::link(where.output.trimmed(), tools + "/" + tool)) << tool;
    }
    auto writeProgram = [](const QString& path, const QString& body) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("#!/bin/sh\n" + body).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                         QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    };
    for (const char* tool : {"apt-get", "setup"})
        writeProgram(tools + "/" + tool, QString("echo \"%1 $*\" >> '%2'\n").arg(tool, log));
    writeProgram(tools + "/cmake", "echo \"cmake $*\" >> '" + log + "'\n"
                 "for e in Rep232 RepUsb; do mkdir -p build/release/dist/$e &&\n"
                 "  cp \"$(dirname \"$0\")/setup\" build/release/dist/$e/setup; done\n");
    const struct {
        const char* name;
        const char* status;  // what dpkg-query says of every package
        int code;
        QStringList said;
        QString ran;
    } cases[] = {
        {"a package missing", "not-installed", 1,
         {"sudo is not here", "sh scripts/install-deps.sh", "--no-install", "libgtest-dev"}, ""},
        {"all packages present", "installed", 0, {},
         "cmake --preset release\ncmake --build --preset release --target tethra_dist\nsetup \nsetup \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        writeProgram(tools + "/dpkg-query", QString("printf %1\n").arg(c.status));
        GiveToUser(root.path());
        QProcessEnvironment env = QuietEnvironment();
        env.insert("PATH", tools);
        env.remove("TETHRA_SKIP_INSTALL");
        const Ran ran = RunAsUser(tools + "/sh", {tree + "/scripts/install.sh"}, env, tree);
        EXPECT_EQ(ran.code, c.code) << qPrintable(ran.output);
        for (const QString& text : c.said)
            EXPECT_TRUE(ran.output.contains(text)) << qPrintable(text) << "\n" << qPrintable(ran.output);
        EXPECT_EQ(ReadAll(log), c.ran) << qPrintable(ran.output);
    }
}

}  // namespace
