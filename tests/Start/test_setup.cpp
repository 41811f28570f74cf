// The medium's installer "setup" where it must not be fooled or leave
// anything half done: a prefix whose folders another user may write (links
// planted at the names setup works with, in place of its folders and files,
// in its manifest), a stop at every step of an installation, and what it
// says when it is done.  A small medium of the USB edition (one window
// program, a data file, the udev rule) carries the project's own setup, so
// every step is quick; the whole medium is installed by test_install.
//
// Some runs go through stand-ins for the commands setup runs: each counts
// the step, may play an attacker who wins every race for a working name,
// and may stop setup (SIGTERM) once the real command has run.
#include "run_to_end.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using tethra::testing::Ran;
using tethra::testing::RunToEnd;

namespace {

namespace fs = std::filesystem;

const QString kSource = QStringLiteral(TETHRA_SOURCE_DIR);
const QString kRule = QStringLiteral("lib/udev/rules.d/60-tethra-recorder.rules");

void Write(const QString& path, const QByteArray& content, bool executable = false) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << qPrintable(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    f.write(content);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
}

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void Link(const QString& target, const QString& at) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(at).path())) << qPrintable(at);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
        << qPrintable(at);
}

// Everything below a folder, without following links: "d" for a folder,
// "l <target>" for a link, "f <mode> <content>" for a file, the folder's
// own path in a content written "FOLDER".
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const QString& folder) {
    Tree tree;
    const fs::path root = QFile::encodeName(folder).toStdString();
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        const fs::file_status s = it->symlink_status();
        if (fs::is_symlink(s)) {
            tree[name] = "l " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(s)) {
            tree[name] = "d";
        } else {
            QFile f(QString::fromStdString(it->path().string()));
            f.open(QIODevice::ReadOnly);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(s.permissions()) & 07777);
            tree[name] = std::string("f ") + mode + " " +
                         f.readAll().replace(QFile::encodeName(folder), "FOLDER").toStdString();
        }
    }
    return tree;
}

std::string Show(const Tree& tree) {
    std::string out;
    for (const auto& [name, what] : tree)
        out += name + ": " + what.substr(0, 60) + "\n";
    return out;
}

// A small medium of the USB edition, with the project's setup: the
// edition file and the files (name, content, whether it runs).
struct Medium {
    QTemporaryDir dir;
    Medium(const QByteArray& edition, const std::vector<std::tuple<QString, QByteArray, bool>>& files) {
        EXPECT_TRUE(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        EXPECT_TRUE(QDir().mkpath(folder()));
        EXPECT_TRUE(QFile::copy(kSource + "/Start/setup", setup()));
        ::chmod(QFile::encodeName(setup()).constData(), 0755);
        Write(folder() + "/edition", edition);
        for (const auto& [name, content, runs] : files)
            Write(folder() + "/files/" + name, content, runs);
    }
    QString folder() const { return dir.path() + "/RepUsb"; }
    QString setup() const { return folder() + "/setup"; }
};

// One window program, a data file and an icon, and the udev rule.
const Medium& TheMedium() {
    static Medium medium("edition=RepUsb\n"
                         "rule=1209|7471|plugdev\n"
                         "entry=TethraUsb|TethraUsb|Moves recordings over USB|TethraUsb.png\n",
                         {{"lib/tethra/TethraUsb", "#!/bin/sh\necho usb\n", true},
                          {"share/tethra/Logo.bmp", "BM picture", false},
                          {"share/icons/hicolor/64x64/apps/TethraUsb.png", "png icon", false}});
    return medium;
}

// The window program alone: each kind of file setup makes (a copy, a link,
// a text) in as few steps as there can be.
const Medium& SmallMedium() {
    static Medium medium("edition=RepUsb\nentry=TethraUsb|TethraUsb|Moves recordings over USB|TethraUsb.png\n",
                         {{"lib/tethra/TethraUsb", "#!/bin/sh\necho usb\n", true}});
    return medium;
}

// What the medium installs, as the manifest lists it.
const QStringList kInstalled = {"lib/tethra/TethraUsb", "share/icons/hicolor/64x64/apps/TethraUsb.png",
                                "share/tethra/Logo.bmp", "bin/TethraUsb",
                                "share/applications/TethraUsb.desktop", kRule};
const QStringList kFolders = {"bin",   "lib",          "lib/tethra",     "lib/udev",      "lib/udev/rules.d",
                              "share", "share/tethra", "share/applications", "share/icons",
                              "share/icons/hicolor/64x64/apps"};

QProcessEnvironment SetupEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TETHRA_USB_GROUP", "plugdev");
    env.remove("SUDO_USER");
    return env;
}

// One test's world: the prefix, a folder outside it that nothing may
// change (a file "victim" in it), and the stand-ins' folder.
struct World {
    QTemporaryDir dir;
    World() {
        EXPECT_TRUE(dir.isValid());
        Write(outside() + "/victim", "precious\n");
        Write(outside() + "/TethraUsb", "not the program\n");
        const QString hooks = this->hooks() + "/bin";
        EXPECT_TRUE(QDir().mkpath(hooks));
        Write(this->hooks() + "/stand-in", kStandIn, true);
        // Not find, which runs beside sort in a pipeline: the steps are
        // counted one after the other.
        for (const char* name : {"mkdir", "mktemp", "install", "cp", "chmod", "ln", "mv", "rm", "rmdir", "stat",
                                 "readlink", "sort", "sed", "tr", "id", "cat", "dirname", "basename", "grep"})
            Link(this->hooks() + "/stand-in", hooks + "/" + name);
    }
    QString prefix() const { return dir.path() + "/prefix"; }
    QString outside() const { return dir.path() + "/outside"; }
    QString hooks() const { return dir.path() + "/hooks"; }
    QString path(const QString& relative) const { return prefix() + "/" + relative; }

    // Runs setup with args and the prefix.
    Ran Setup(QStringList args = {}, QProcessEnvironment env = SetupEnvironment(),
              const Medium& medium = TheMedium()) const {
        return RunToEnd(medium.setup(), args << "--prefix" << prefix(), env, medium.folder());
    }
    // Runs setup through the stand-ins, in its own process group: attack
    // "guess" (a link at each working name setup draws) or "swap" (each
    // working folder setup makes renamed away and a link put in its
    // place); a stop at step stopAt (0: none), "after" the command (SIGTERM
    // to setup alone, once the command has run) or "before" it (to setup's
    // whole process group, the stand-in included, so the command never
    // runs and setup sees it fail).  steps() then says how many steps setup
    // took.
    Ran Hooked(const QString& attack, int stopAt = 0, const QString& how = "after",
               const Medium& medium = TheMedium()) const {
        Write(hooks() + "/steps", "0\n");
        Write(hooks() + "/names", "");
        QProcessEnvironment env = SetupEnvironment();
        env.insert("HOOK_DIR", hooks());
        env.insert("HOOK_PATH", env.value("PATH"));
        env.insert("PATH", hooks() + "/bin:" + env.value("PATH"));
        env.insert("HOOK_ATTACK", attack);
        env.insert("HOOK_OUTSIDE", outside());
        env.insert("HOOK_STOP_AT", QString::number(stopAt));
        env.insert("HOOK_STOP", how);
        return RunToEnd("setsid", {"-w", "sh", "-c", "echo $$ > \"$HOOK_DIR/pid\"; exec \"$@\"", "sh",
                                   medium.setup(), "--prefix", prefix()},
                        env, medium.folder());
    }
    int steps() const { return ReadAll(hooks() + "/steps").trimmed().toInt(); }
    // The command of each step, the first at 0.
    QStringList stepNames() const { return ReadAll(hooks() + "/names").split('\n', Qt::SkipEmptyParts); }

    static constexpr const char* kStandIn = R"(#!/bin/sh
# Stands in for the command it is named after (a link to it).
name=${0##*/}
PATH=$HOOK_PATH
real=/usr/bin/$name
[ -x "$real" ] || real=/bin/$name
read -r step < "$HOOK_DIR/steps"
step=$((step + 1))
echo "$step" > "$HOOK_DIR/steps"
echo "$name" >> "$HOOK_DIR/names"
eval "last=\${$#}"
if [ "$step" = "$HOOK_STOP_AT" ] && [ "$HOOK_STOP" = before ]; then
    read -r pid < "$HOOK_DIR/pid"
    kill -TERM "-$pid"
fi
case $HOOK_ATTACK:$name in
    guess:mktemp)
        out=$("$real" "$@") || exit
        ln -s "$HOOK_OUTSIDE/victim" "$out"
        printf '%s\n' "$out"
        rc=0 ;;
    swap:mkdir)
        "$real" "$@"
        rc=$?
        case ${last##*/} in
            .setup-*) mv -- "$last" "$last.moved" && ln -s "$HOOK_OUTSIDE" "$last" ;;
        esac ;;
    *)
        "$real" "$@"
        rc=$? ;;
esac
if [ "$step" = "$HOOK_STOP_AT" ] && [ "$HOOK_STOP" = after ]; then
    read -r pid < "$HOOK_DIR/pid"
    kill -TERM "$pid"
fi
exit $rc
)";
};

class SetupTest : public ::testing::Test {};

void ExpectInstalled(const World& world) {
    for (const QString& f : kInstalled)
        EXPECT_TRUE(QFileInfo(world.path(f)).isFile()) << qPrintable(f);
    EXPECT_EQ(ReadAll(world.path("share/tethra/installed-RepUsb")), kInstalled.join('\n') + '\n');
    EXPECT_EQ(ReadAll(world.path("lib/tethra/TethraUsb")), "#!/bin/sh\necho usb\n");
    EXPECT_EQ(QFileInfo(world.path("bin/TethraUsb")).symLinkTarget(), world.path("lib/tethra/TethraUsb"));
}

// The names the earlier installer worked with (".setup-NAME.PID" beside
// each file and the journal "installed-RepUsb.new") planted as links to a
// file outside, for the very process id setup runs with: setup never opens
// them, and installs.
TEST_F(SetupTest, LinksPlantedAtPredictableWorkingNamesAreNeverWrittenThrough) {
    World world;
    for (const QString& folder : kFolders)
        ASSERT_TRUE(QDir().mkpath(world.path(folder)));
    QString plant = "for f in " + kInstalled.join(' ') + " share/tethra/installed-RepUsb; do "
                    "ln -s \"$OUTSIDE/victim\" \"$PREFIX/${f%/*}/.setup-${f##*/}.$$\" || exit 1; done; "
                    "ln -s \"$OUTSIDE/victim\" \"$PREFIX/share/tethra/installed-RepUsb.new\" || exit 1; "
                    "exec \"$@\"";
    QProcessEnvironment env = SetupEnvironment();
    env.insert("OUTSIDE", world.outside());
    env.insert("PREFIX", world.prefix());
    const Tree outside = Snapshot(world.outside());
    const Ran ran = RunToEnd("sh", {"-c", plant, "sh", TheMedium().setup(), "--prefix", world.prefix()}, env,
                        TheMedium().folder());
    EXPECT_EQ(ran.code, 0) << qPrintable(ran.output);
    EXPECT_EQ(Snapshot(world.outside()), outside) << Show(Snapshot(world.outside()));
    ExpectInstalled(world);
    EXPECT_TRUE(QFileInfo(world.path("share/tethra/installed-RepUsb.new")).isSymLink());
}

// An attacker who wins every race: a link at each working name as setup
// draws it, or each working folder renamed away the moment setup has made
// it, a link to a folder outside put in its place.  Setup stops, writes
// nothing outside and takes back what it had put in place.
TEST_F(SetupTest, AnAttackerWinningTheRaceForAWorkingNameGetsNothingWritten) {
    for (const char* attack : {"guess", "swap"}) {
        SCOPED_TRACE(attack);
        World world;
        const Tree outside = Snapshot(world.outside());
        const Ran ran = world.Hooked(attack);
        EXPECT_NE(ran.code, 0) << qPrintable(ran.output);
        EXPECT_TRUE(ran.output.contains("working folder")) << qPrintable(ran.output);
        EXPECT_EQ(Snapshot(world.outside()), outside) << Show(Snapshot(world.outside()));
        // Only what the attacker made is left (setup's own working folder,
        // renamed away by the attacker, is out of its reach), and the
        // folders holding it.
        for (const auto& [name, what] : Snapshot(world.prefix()))
            EXPECT_TRUE(what == "d" || QString::fromStdString(name).contains(".setup-")) << name << ": " << what;
    }
}

// A link in place of a folder below the prefix, or of a file setup puts
// there, is never followed: setup stops before writing through it.
TEST_F(SetupTest, LinksInPlaceOfItsFoldersAndFilesAreNeverFollowed) {
    struct Case {
        QString at, target;
    };
    // A folder at the top, one below it, one deep down, and files of each
    // kind setup makes.
    const std::vector<Case> cases = {
        {"lib", "outside"},
        {"share/tethra", "outside"},
        {"share/icons/hicolor/64x64/apps", "outside"},
        {"share/applications", "outside"},
        {"lib/tethra/TethraUsb", "outside/victim"},
        {"bin/TethraUsb", "outside/TethraUsb"},
        {"share/applications/TethraUsb.desktop", "outside/victim"},
        {kRule, "outside/victim"},
        {"share/tethra/installed-RepUsb", "outside/victim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.at + " -> " + c.target));
        World world;
        Link(world.dir.path() + "/" + c.target, world.path(c.at));
        const Tree outside = Snapshot(world.outside());
        const Tree before = Snapshot(world.prefix());
        const Ran ran = world.Setup();
        EXPECT_NE(ran.code, 0) << qPrintable(ran.output);
        EXPECT_TRUE(ran.output.contains(world.prefix())) << qPrintable(ran.output);
        EXPECT_EQ(Snapshot(world.outside()), outside) << Show(Snapshot(world.outside()));
        EXPECT_EQ(Snapshot(world.prefix()), before) << Show(Snapshot(world.prefix()));
    }
}

// Uninstalling follows the manifest only to what setup put there: through
// real folders, to regular files and the edition's own links, in a
// manifest no one else may write.
TEST_F(SetupTest, UninstallingRemovesOnlyWhatSetupPutThere) {
    struct Case {
        const char* name;
        std::function<void(World&)> plant;
        bool fails;
        QStringList stays;  // below the prefix
    };
    auto appendLine = [](World& w, const QString& line) {
        QFile m(w.path("share/tethra/installed-RepUsb"));
        ASSERT_TRUE(m.open(QIODevice::Append));
        m.write((line + "\n").toUtf8());
    };
    const std::vector<Case> cases = {
        {"a line through a folder link",
         [&](World& w) {
             Link(w.outside(), w.path("share/tethra/elsewhere"));
             appendLine(w, "share/tethra/elsewhere/victim");
         },
         false, {"share/tethra/elsewhere"}},
        {"a listed folder made a link",
         [&](World& w) {
             ASSERT_TRUE(QFile::remove(w.path("lib/tethra/TethraUsb")));
             ASSERT_TRUE(QDir().rmdir(w.path("lib/tethra")));
             Link(w.outside(), w.path("lib/tethra"));
         },
         false, {"lib/tethra"}},
        {"a listed file made a link to a file outside",
         [&](World& w) {
             ASSERT_TRUE(QFile::remove(w.path("share/tethra/Logo.bmp")));
             Link(w.outside() + "/victim", w.path("share/tethra/Logo.bmp"));
         },
         false, {"share/tethra/Logo.bmp"}},
        {"a link of something else in bin/",
         [&](World& w) {
             ASSERT_TRUE(QFile::remove(w.path("bin/TethraUsb")));
             Link(w.outside() + "/TethraUsb", w.path("bin/TethraUsb"));
         },
         false, {"bin/TethraUsb"}},
        {"lines leading out of the prefix",
         [&](World& w) {
             appendLine(w, "../outside/victim");
             appendLine(w, w.outside() + "/victim");
             appendLine(w, "share/../../outside/victim");
         },
         false, {}},
        {"a manifest others may write",
         [&](World& w) {
             ::chmod(QFile::encodeName(w.path("share/tethra/installed-RepUsb")).constData(), 0666);
         },
         true, kInstalled + QStringList{"share/tethra/installed-RepUsb"}},
        {"a manifest that is a link",
         [&](World& w) {
             ASSERT_TRUE(QFile::rename(w.path("share/tethra/installed-RepUsb"), w.outside() + "/manifest"));
             Link(w.outside() + "/manifest", w.path("share/tethra/installed-RepUsb"));
         },
         true, kInstalled + QStringList{"share/tethra/installed-RepUsb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const Ran installed = world.Setup();
        ASSERT_EQ(installed.code, 0) << qPrintable(installed.output);
        c.plant(world);
        const Tree outside = Snapshot(world.outside());
        const Ran ran = world.Setup({"--uninstall"});
        EXPECT_EQ(ran.code != 0, c.fails) << qPrintable(ran.output);
        EXPECT_EQ(Snapshot(world.outside()), outside) << Show(Snapshot(world.outside()));
        QStringList left;
        for (const auto& [name, what] : Snapshot(world.prefix()))
            if (what != "d")
                left << QString::fromStdString(name);
        QStringList stays = c.stays;
        stays.sort();
        left.sort();
        EXPECT_EQ(left.join(' ').toStdString(), stays.join(' ').toStdString()) << qPrintable(ran.output);
    }
}

// A listed file that another user has put in place of the installed one
// stays: it is not what setup put there.
TEST_F(SetupTest, UninstallingLeavesFilesOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a file to another user";
    World world;
    const Ran installed = world.Setup();
    ASSERT_EQ(installed.code, 0) << qPrintable(installed.output);
    ASSERT_EQ(::chown(QFile::encodeName(world.path("share/tethra/Logo.bmp")).constData(), 65534, 65534), 0);
    const Ran ran = world.Setup({"--uninstall"});
    EXPECT_EQ(ran.code, 0) << qPrintable(ran.output);
    EXPECT_TRUE(QFileInfo::exists(world.path("share/tethra/Logo.bmp")));
    EXPECT_FALSE(QFileInfo::exists(world.path("lib/tethra/TethraUsb")));
    EXPECT_TRUE(ran.output.contains("another user")) << qPrintable(ran.output);
}

// Setup stopped at each of its steps leaves the prefix as it was, or,
// stopped once the installation is complete, installed.  Stopped after a
// step's command has run (SIGTERM to setup alone) into a prefix yet to be
// made; before it runs (to setup's whole process group, as a terminal's
// Ctrl-C does, so the command never runs) into a prefix with a folder and a
// file of the user's; and over an earlier installation after each rename
// into place, where what the earlier one put there must stay.
TEST_F(SetupTest, AStopAtAnyStepLeavesThePrefixAsItWas) {
    const struct {
        const char* name;
        bool made, over;
        const char* how;
        const char* only;  // stop at steps of this command only
    } situations[] = {{"into a prefix with the user's files", true, false, "before", nullptr},
                      {"over an installation", true, true, "after", "mv"},
                      {"into a prefix yet to be made", false, false, "after", nullptr}};
    for (const auto& situation : situations) {
        SCOPED_TRACE(situation.name);
        World world;
        if (situation.made) {
            ASSERT_TRUE(QDir().mkpath(world.path("bin")));
            Write(world.path("share/applications/mine.desktop"), "[Desktop Entry]\n");
        }
        if (situation.over) {
            ASSERT_EQ(world.Setup({}, SetupEnvironment(), SmallMedium()).code, 0);
        }
        // Each run starts from a copy of the prefix as it is now.
        const QString start = world.dir.path() + "/start";
        auto restart = [&] {
            if (QFileInfo::exists(world.prefix())) {
                ASSERT_TRUE(QDir(world.prefix()).removeRecursively());
            }
            if (situation.made) {
                ASSERT_EQ(RunToEnd("cp", {"-a", start, world.prefix()}, SetupEnvironment()).code, 0);
            }
        };
        if (situation.made) {
            ASSERT_EQ(RunToEnd("cp", {"-a", world.prefix(), start}, SetupEnvironment()).code, 0);
        }
        const Tree before = Snapshot(world.prefix());
        // The whole installation, through the stand-ins, for its steps and
        // the tree it leaves.
        const Ran whole = world.Hooked("", 0, "after", SmallMedium());
        ASSERT_EQ(whole.code, 0) << qPrintable(whole.output);
        const int steps = world.steps();
        ASSERT_GT(steps, 20);
        const QStringList names = world.stepNames();
        ASSERT_EQ(names.size(), steps);
        const Tree installed = Snapshot(world.prefix());

        int stopped = 0, completed = 0;
        QString codes;  // each step's exit code, for a failure's message
        for (int step = 1; step <= steps; ++step) {
            if (situation.only && names[step - 1] != situation.only)
                continue;
            SCOPED_TRACE(qPrintable(QString("stopped %1 step %2 (%3)").arg(situation.how).arg(step).arg(names[step - 1])));
            restart();
            const Ran ran = world.Hooked("", step, situation.how, SmallMedium());
            const Tree after = Snapshot(world.prefix());
            codes += QString(" %1:%2").arg(step).arg(ran.code);
            if (step == steps)
                codes += "\n" + ran.output;
            if (ran.code == 0) {
                ++completed;
                EXPECT_EQ(after, installed) << qPrintable(ran.output) << Show(after);
            } else {
                ++stopped;
                EXPECT_EQ(after, before) << qPrintable(ran.output) << Show(after);
                EXPECT_EQ(QFileInfo::exists(world.prefix()), situation.made) << qPrintable(ran.output);
            }
            if (HasFailure())
                return;
        }
        // A stop before the manifest is in place takes the installation
        // back; one after it finishes it.
        EXPECT_GT(stopped, completed) << qPrintable(codes);
        EXPECT_GT(completed, 0) << qPrintable(codes);
    }
}

// Root installing into /usr/local, by default or by name, puts the udev
// rule where udev reads it, and its uninstall takes it away.  Run in a
// private mount namespace whose /usr/local and /etc take their writes into
// temporary folders.
TEST_F(SetupTest, RootPutsTheRuleWhereUdevReadsItForUsrLocalByDefaultOrByName) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, for /usr/local and /etc in a private mount namespace";
    for (const QStringList& args : {QStringList{}, QStringList{"--prefix", "/usr/local"},
                                    QStringList{"--prefix", "/usr/local/"}}) {
        SCOPED_TRACE(qPrintable(args.join(' ')));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const char* d : {"usr/up", "usr/work", "etc/up", "etc/work", "bin"})
            ASSERT_TRUE(QDir().mkpath(dir.path() + "/" + d));
        Write(dir.path() + "/bin/udevadm", "#!/bin/sh\necho \"udevadm $*\" >> \"$UDEV_LOG\"\n", true);
        const QString script =
            "set -e\n"
            "mount -t overlay overlay -o lowerdir=/usr/local,upperdir=$T/usr/up,workdir=$T/usr/work /usr/local\n"
            "mount -t overlay overlay -o lowerdir=/etc,upperdir=$T/etc/up,workdir=$T/etc/work /etc\n"
            "touch /usr/local/.overlay /etc/.overlay\n"
            "test -e \"$T/usr/up/.overlay\" && test -e \"$T/etc/up/.overlay\"\n"
            "exec \"$@\"\n";
        QProcessEnvironment env = SetupEnvironment();
        env.insert("T", dir.path());
        env.insert("UDEV_LOG", dir.path() + "/udev.log");
        env.insert("PATH", dir.path() + "/bin:" + env.value("PATH"));
        auto inNamespace = [&](const QStringList& setupArgs) {
            return RunToEnd("unshare", QStringList{"-m", "--propagation", "private", "sh", "-c", script, "sh",
                                              TheMedium().setup()} +
                                      setupArgs,
                       env, TheMedium().folder());
        };
        const Ran ran = inNamespace(args);
        ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
        const QString rule = dir.path() + "/etc/up/udev/rules.d/60-tethra-recorder.rules";
        EXPECT_TRUE(ReadAll(rule).contains("GROUP=\"plugdev\"")) << qPrintable(ran.output);
        EXPECT_TRUE(ReadAll(dir.path() + "/usr/up/share/tethra/installed-RepUsb")
                        .contains("/etc/udev/rules.d/60-tethra-recorder.rules\n"));
        EXPECT_TRUE(ran.output.contains("/etc/udev/rules.d: members of the group plugdev")) << qPrintable(ran.output);
        EXPECT_TRUE(ReadAll(dir.path() + "/udev.log").contains("udevadm control --reload-rules"));

        const Ran removed = inNamespace(args + QStringList{"--uninstall"});
        ASSERT_EQ(removed.code, 0) << qPrintable(removed.output);
        EXPECT_FALSE(QFileInfo::exists(rule));
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/usr/up/lib/tethra/TethraUsb"));
    }
}

// What setup says when it is done: the command that puts the rule where
// udev reads it, as the shell reads it for any prefix; the applications
// menu only for a prefix the desktop reads.
TEST_F(SetupTest, WhatItSaysWhenDoneHoldsForThePrefix) {
    {
        SCOPED_TRACE("the rule's command");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString prefix = dir.path() + "/it's a \"$HOME\" `x` \\ prefix";
        const Ran ran = RunToEnd(TheMedium().setup(), {"--prefix", prefix}, SetupEnvironment(), TheMedium().folder());
        ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
        const QRegularExpression command("^\\s*(install -m 644 .*)$", QRegularExpression::MultilineOption);
        const QString line = command.match(ran.output).captured(1);
        ASSERT_FALSE(line.isEmpty()) << qPrintable(ran.output);
        const QString out = dir.path() + "/said";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OUT", out);
        const Ran said = RunToEnd("sh", {"-c", "install() { printf '%s' \"$3\" > \"$OUT\"; }; udevadm() { :; }; " + line},
                             env);
        EXPECT_EQ(said.code, 0) << qPrintable(said.output);
        EXPECT_EQ(ReadAll(out), prefix + "/" + kRule);
        // The desktop entry names the program in that prefix validly.
        const QString entry = prefix + "/share/applications/TethraUsb.desktop";
        const Ran valid = RunToEnd("desktop-file-validate", {entry}, QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(valid.code, 0) << qPrintable(valid.output);
        EXPECT_FALSE(valid.output.contains("error", Qt::CaseInsensitive)) << qPrintable(valid.output);
    }
    {
        SCOPED_TRACE("the applications menu");
        const struct {
            const char* dataDirs;  // %P: the prefix
            bool menu;
        } cases[] = {{"/usr/local/share:/usr/share", false}, {"/usr/share:%P/share", true}, {"%P/share/", true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.dataDirs);
            World world;
            QProcessEnvironment env = SetupEnvironment();
            env.insert("XDG_DATA_DIRS", QString(c.dataDirs).replace("%P", world.prefix()));
            env.insert("XDG_DATA_HOME", world.dir.path() + "/data");
            const Ran ran = world.Setup({}, env);
            ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
            EXPECT_EQ(ran.output.contains("are in the applications menu"), c.menu) << qPrintable(ran.output);
            EXPECT_TRUE(ran.output.contains(world.prefix() + "/bin")) << qPrintable(ran.output);
        }
    }
}

// Root's rule, with no group asked for and not through sudo, is for the
// group plugdev.
TEST_F(SetupTest, RootsRuleIsForPlugdev) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    World world;
    QProcessEnvironment env = SetupEnvironment();
    env.remove("TETHRA_USB_GROUP");
    const Ran ran = world.Setup({}, env);
    ASSERT_EQ(ran.code, 0) << qPrintable(ran.output);
    EXPECT_TRUE(ReadAll(world.path(kRule)).contains("GROUP=\"plugdev\"")) << qPrintable(ReadAll(world.path(kRule)));
}

}  // namespace
