// The launcher's dialog under the offscreen platform: which program each
// button starts, from where, how the installer's end is reported, and what
// happens when something is missing or cannot be started.  Programs are run
// through an injected runner and starter, except where the real ones are the
// subject.
#include "Launcher.h"
#include "StartDlg.h"

#include "test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <deque>
#include <vector>

using namespace tethra::start;
using tethra::platform::Prompt;
using tethra::testing::App;
using tethra::platform::PromptAnswer;
using tethra::platform::PromptButtons;
using tethra::platform::PromptIcon;

namespace {

// One message that the dialog showed through its prompt, kept so a test can check the wording and
// the icon after each action.
struct Said {
    QString text;
    PromptIcon icon;
};

// Prompt that appends every message to a vector owned by the fixture and answers Ok at once, so no
// modal box blocks the offscreen run; both choosers return empty results.
class RecordingPrompt : public Prompt {
public:
    // Holds only a reference, so the vector must outlive the prompt; the fixture's said member
    // outlives every dialog made inside a test body.
    explicit RecordingPrompt(std::vector<Said>& said) : said_(said) {}
    PromptAnswer message(const QString&, const QString& text, PromptIcon icon, PromptButtons) override {
        said_.push_back({text, icon});
        return PromptAnswer::Ok;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }

private:
    std::vector<Said>& said_;
};

// Writes body and leaves the file readable, writable and executable by its owner only; the default
// body is a shell script that exits 0. A failed open ends this helper, not the calling test, and
// fails the test.
void WriteProgram(const QString& path, const QByteArray& body = "#!/bin/sh\nexit 0\n") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(body);
    f.close();
    // Permissions are set after close; the execute bit is what lets the real runner start the
    // file, and the test at 360 removes it to make a start fail.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A medium folder: the launcher's folder with the sub-folders asked for.
class Medium {
public:
    // The temporary folder is removed with the Medium; validity is checked with EXPECT, so a
    // failure is reported and the test goes on.
    Medium() { EXPECT_TRUE(dir_.isValid()); }
    // Symbolic links are resolved, so the paths built here can be compared with QDir::currentPath
    // and with what the dialog builds from the same folder.
    QString path() const { return QDir(dir_.path()).canonicalPath(); }
    QString sub(const char* name) const { return path() + "/" + name; }
    // Creates folder under the medium, with setup when installer is true and wmaudioredist when
    // second is true; installer false leaves an empty folder, which the missing-installer cases
    // rely on.
    void AddEdition(const char* folder, bool installer = true, bool second = false) {
        QDir(path()).mkpath(folder);
        if (installer)
            WriteProgram(sub(folder) + "/setup");
        if (second)
            WriteProgram(sub(folder) + "/wmaudioredist");
    }

private:
    QTemporaryDir dir_;
};

class StartDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before any widget is made; the current folder is recorded because several tests
        // change it.
        App<QApplication>();
        previousFolder_ = QDir::currentPath();
    }
    // Restoring here keeps one test's setCurrent from changing where later tests run.
    void TearDown() override { QDir::setCurrent(previousFolder_); }

    // A shown dialog on medium whose runner and starter record (and answer
    // with startResults, true when empty); the runner keeps the installer's
    // end for the test to call.
    std::unique_ptr<StartDlg> Open(const Medium& medium) {
        // Shared by runner and starter: each call appends its request and takes one answer from
        // startResults, or true when none is left. With startResults {true, false}, the first call
        // succeeds and the second fails with why set to "no such thing". A null why is left alone.
        auto record = [this](const StartRequest& r, QString* why) {
            started.push_back(r);
            const bool ok = startResults.empty() || startResults.front();
            if (!startResults.empty())
                startResults.pop_front();
            if (!ok && why)
                *why = "no such thing";
            return ok;
        };
        // The medium's path is given as the launcher folder, so nothing here depends on where the
        // test program lies.
        auto dlg = std::make_unique<StartDlg>(
            medium.path(),
            [this, record](const StartRequest& r, RunDone done, QString* why) {
                const bool ok = record(r, why);
                if (ok)
                    ends.push_back(std::move(done));
                return ok;
            },
            record,
            std::make_unique<RecordingPrompt>(said));
        // Shown, so that isVisible tells whether a step closed or kept the dialog.
        dlg->show();
        return dlg;
    }
    // Ends the installer that was run last.
    void EndInstaller(bool ok, const QString& output) {
        // Ends are taken last first. The RunDone is copied and removed before it is called, so
        // ends no longer holds it while the dialog reacts.
        ASSERT_FALSE(ends.empty());
        RunDone done = ends.back();
        ends.pop_back();
        // The second field is the exit text, "exit code 0" or "exit code 1"; the failure test
        // looks for the latter in the message.
        done(RunOutcome{ok, ok ? "exit code 0" : "exit code 1", output});
    }
    static QPushButton* ButtonOf(StartDlg& dlg, int edition) {
        // Any edition other than kUsbEdition maps to the RS232 button.
        return edition == kUsbEdition ? dlg.usbButton() : dlg.serialButton();
    }

    // Every request given to the runner or the starter, in the order they came.
    std::vector<StartRequest> started;
    // The RunDone of each installer that started and has not been ended yet.
    std::vector<RunDone> ends;
    // Answers for coming start attempts, consumed front first; empty means every start succeeds.
    std::deque<bool> startResults;
    std::vector<Said> said;
    QString previousFolder_;
};

TEST_F(StartDialogTest, ShowsThePictureTheButtonsAndTheIcon) {
    Medium medium;
    auto dlg = Open(medium);
    EXPECT_EQ(dlg->windowTitle(), "Start");
    EXPECT_EQ(dlg->usbButton()->text(), "U S B");
    EXPECT_EQ(dlg->serialButton()->text(), "RS232");
    EXPECT_FALSE(dlg->windowIcon().availableSizes().isEmpty());
    const auto* picture = dlg->findChild<QLabel*>("Picture");
    ASSERT_NE(picture, nullptr);
    // The picture label is found by its object name and must carry a 400 by 131 pixmap.
    EXPECT_EQ(picture->pixmap().size(), QSize(400, 131));
    EXPECT_EQ(dlg->findChildren<QGroupBox*>().size(), 2);
    // The USB button lies above the RS232 button, both below the picture.
    EXPECT_LT(dlg->usbButton()->geometry().bottom(), dlg->serialButton()->geometry().top());
    EXPECT_GT(dlg->usbButton()->geometry().top(), picture->geometry().bottom());
}

// Both editions are present in every case, so a button that used the wrong sub-folder would show
// in program and workingFolder.
TEST_F(StartDialogTest, EachButtonStartsExactlyItsEditionsInstallerFromItsSubFolder) {
    const struct {
        int edition;
        const char* folder;
    } cases[] = {{kUsbEdition, "RepUsb"}, {kSerialEdition, "Rep232"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Medium medium;
        medium.AddEdition("RepUsb");
        medium.AddEdition("Rep232");
        // The fixture's vectors persist across loop rounds and are cleared for each case.
        started.clear();
        said.clear();
        auto dlg = Open(medium);
        // The click is handled at once: the runner has been called before click returns.
        ButtonOf(*dlg, c.edition)->click();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].program, medium.sub(c.folder) + "/setup");
        EXPECT_TRUE(started[0].arguments.isEmpty());
        EXPECT_EQ(started[0].workingFolder, medium.sub(c.folder));
        // While the installer runs, the dialog waits with its buttons off.
        EXPECT_TRUE(said.empty());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(dlg->installing());
        EXPECT_FALSE(dlg->usbButton()->isEnabled());
        EXPECT_FALSE(dlg->serialButton()->isEnabled());
        // A successful end shows the installer's output with an information icon, then hides the
        // dialog as accepted.
        EndInstaller(true, "Installing\nDone: installed in /somewhere.\n");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].icon, PromptIcon::Information);
        EXPECT_TRUE(said[0].text.contains("Done: installed in /somewhere.")) << qPrintable(said[0].text);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
    }
}

// A failed installation is reported with the installer's own words and
// its exit; the dialog stays for another try.  Closing it while an
// installer runs does nothing.
TEST_F(StartDialogTest, AFailedInstallationIsReportedAndTheDialogStays) {
    Medium medium;
    medium.AddEdition("RepUsb");
    auto dlg = Open(medium);
    dlg->usbButton()->click();
    ASSERT_TRUE(dlg->installing());
    // Closing while an installer runs leaves the dialog shown.
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    // A second press while it runs starts nothing.
    dlg->usbButton()->click();
    EXPECT_EQ(started.size(), 1u);
    // A failed end must report both the output and the exit text, and turn the buttons back on.
    EndInstaller(false, "setup: not a usable group name\n");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].icon, PromptIcon::Error);
    EXPECT_TRUE(said[0].text.contains("not a usable group name")) << qPrintable(said[0].text);
    EXPECT_TRUE(said[0].text.contains("exit code 1")) << qPrintable(said[0].text);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->installing());
    EXPECT_TRUE(dlg->usbButton()->isEnabled());
    // Once the installer has ended, closing works again.
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
}

// With wmaudioredist present, one click calls the runner for setup and then the starter for
// wmaudioredist, in that order, before the installer has ended; nothing is said until the end.
TEST_F(StartDialogTest, ASecondProgramInTheSubFolderStartsAfterTheInstaller) {
    Medium medium;
    medium.AddEdition("Rep232", true, true);
    auto dlg = Open(medium);
    dlg->serialButton()->click();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].program, medium.sub("Rep232") + "/setup");
    EXPECT_EQ(started[1].program, medium.sub("Rep232") + "/wmaudioredist");
    EXPECT_EQ(started[1].workingFolder, medium.sub("Rep232"));
    EXPECT_TRUE(said.empty());
    EndInstaller(true, "Done.");
    EXPECT_FALSE(dlg->isVisible());
}

// The current folder holds editions of its own: whatever is missing beside
// the launcher, nothing of the current folder is ever started.
TEST_F(StartDialogTest, AMissingSubFolderOrInstallerIsReportedAndNothingStarts) {
    // The decoy is complete, with both editions and a setup at its top, and becomes the current
    // folder, so any lookup made from the current folder would find something to start.
    Medium decoy;
    decoy.AddEdition("RepUsb", true, true);
    decoy.AddEdition("Rep232", true, true);
    WriteProgram(decoy.path() + "/setup");
    const struct {
        const char* name;
        int edition;
        bool folder, installer;
        const char* named;  // what the report must name
    } cases[] = {
        {"USB folder missing", kUsbEdition, false, false, "\"RepUsb\""},
        {"RS232 folder missing", kSerialEdition, false, false, "\"Rep232\""},
        {"USB installer missing", kUsbEdition, true, false, "\"setup\""},
        {"RS232 installer missing", kSerialEdition, true, false, "\"setup\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Medium medium;
        // kEditions is indexed by the edition; 1 - c.edition gives the other of the two indices
        // used here.
        const char* folder = kEditions[c.edition].subFolder;
        // With c.folder false the sub-folder is absent; with c.folder true and c.installer false
        // it exists without setup.
        if (c.folder)
            medium.AddEdition(folder, c.installer);
        // The other edition is complete.
        medium.AddEdition(kEditions[1 - c.edition].subFolder);
        // Set in every round, because TearDown restores the folder only once, after the loop.
        ASSERT_TRUE(QDir::setCurrent(decoy.path()));
        started.clear();
        said.clear();
        auto dlg = Open(medium);
        ButtonOf(*dlg, c.edition)->click();
        EXPECT_TRUE(started.empty());
        ASSERT_EQ(said.size(), 1u);
        // The report names the missing item in quotes and the full path of the sub-folder it was
        // looked for in.
        EXPECT_TRUE(said[0].text.contains(c.named)) << qPrintable(said[0].text);
        EXPECT_TRUE(said[0].text.contains(medium.sub(folder))) << qPrintable(said[0].text);
        EXPECT_TRUE(dlg->isVisible());
        // The launcher's own current folder is left as it was.
        EXPECT_EQ(QDir::currentPath(), decoy.path());
    }
}

// Case one fails the installer's own start, so one request is tried. Case two lets the runner
// succeed and the starter fail, so two are tried and the installer is left running, its RunDone
// kept in ends.
TEST_F(StartDialogTest, AProgramThatCannotBeStartedIsReportedAndTheDialogStays) {
    const struct {
        const char* name;
        bool second;
        std::deque<bool> results;
        size_t tried;
        const char* program;
    } cases[] = {
        {"installer", false, {false}, 1, "setup"},
        {"second program", true, {true, false}, 2, "wmaudioredist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Medium medium;
        medium.AddEdition("RepUsb", true, c.second);
        started.clear();
        said.clear();
        // Consumed by record in order, one answer per start attempt.
        startResults = c.results;
        auto dlg = Open(medium);
        dlg->usbButton()->click();
        EXPECT_EQ(started.size(), c.tried);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].icon, PromptIcon::Error);
        EXPECT_TRUE(said[0].text.contains(medium.sub("RepUsb") + "/" + c.program)) << qPrintable(said[0].text);
        EXPECT_TRUE(said[0].text.contains("no such thing")) << qPrintable(said[0].text);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_NE(dlg->result(), QDialog::Accepted);
        // The installer that did start runs on.
        EXPECT_EQ(dlg->installing(), c.second);
    }
}

// Both media are complete and the current folder is the other one; the requests must still point
// into the folder given to the dialog.
TEST_F(StartDialogTest, StartedFromAnotherFolderItFindsTheSubFoldersBesideItself) {
    Medium medium;
    medium.AddEdition("RepUsb");
    medium.AddEdition("Rep232");
    Medium elsewhere;
    elsewhere.AddEdition("RepUsb");
    elsewhere.AddEdition("Rep232");
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    auto dlg = Open(medium);
    dlg->serialButton()->click();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, medium.sub("Rep232") + "/setup");
    EXPECT_EQ(started[0].workingFolder, medium.sub("Rep232"));
    // The installer's working folder comes from the request, and the process's current folder is
    // left unchanged.
    EXPECT_EQ(QDir::currentPath(), elsewhere.path());
}

TEST_F(StartDialogTest, TheLauncherFolderIsTheFolderOfItsProgramFile) {
    Medium elsewhere;
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    // In a test the program file is the test binary, so the launcher folder is its folder and not
    // the current one.
    EXPECT_EQ(LauncherFolder(), QCoreApplication::applicationDirPath());
    EXPECT_NE(LauncherFolder(), elsewhere.path());
}

// Closing without pressing a button rejects the dialog, starts nothing and says nothing.
TEST_F(StartDialogTest, ClosingByTheTitleBarStartsNothing) {
    Medium medium;
    medium.AddEdition("RepUsb");
    medium.AddEdition("Rep232");
    auto dlg = Open(medium);
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(said.empty());
}

// The real runner: the installer runs by its full path in its own folder,
// even when a program of the same name comes first on the search path, and
// what it writes is reported when it ends.
TEST_F(StartDialogTest, TheRealRunnerRunsTheInstallerByItsPathInItsFolder) {
    Medium medium;
    QDir(medium.path()).mkpath("Rep232");
    // The script prints the path it was invoked by and its working folder, so its output shows how
    // and where the runner started it.
    WriteProgram(medium.sub("Rep232") + "/setup", "#!/bin/sh\necho \"$0 $PWD\"\n");
    Medium decoy;
    // A setup of the same name in the decoy, put first on PATH and made the current folder; if it
    // ran, the output would be "decoy".
    WriteProgram(decoy.path() + "/setup", "#!/bin/sh\necho decoy\n");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", decoy.path().toUtf8() + ":" + path);
    ASSERT_TRUE(QDir::setCurrent(decoy.path()));

    // The real RunWatched and StartDetached replace the recording lambdas; only the prompt still
    // records.
    StartDlg dlg(medium.path(), RunWatched, StartDetached, std::make_unique<RecordingPrompt>(said));
    dlg.show();
    // The spy is made before the click; wait runs the event loop for up to 60 seconds while the
    // process ends and the dialog accepts.
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    dlg.serialButton()->click();
    // PATH is restored right after the click, because the start happens during the click.
    qputenv("PATH", path);
    EXPECT_TRUE(dlg.installing());
    ASSERT_TRUE(accepted.wait(60000));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].icon, PromptIcon::Information);
    // An exact match: the message is the script's line without its trailing newline.
    EXPECT_EQ(said[0].text, medium.sub("Rep232") + "/setup " + medium.sub("Rep232"));
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(StartDialogTest, TheRealRunnerReportsAnInstallerThatCannotRun) {
    Medium medium;
    medium.AddEdition("RepUsb");
    // Without its execute bit the installer cannot be started, and the real runner reports this
    // during the click, so no waiting is needed.
    QFile::setPermissions(medium.sub("RepUsb") + "/setup", QFile::ReadOwner | QFile::WriteOwner);
    StartDlg dlg(medium.path(), RunWatched, StartDetached, std::make_unique<RecordingPrompt>(said));
    dlg.show();
    dlg.usbButton()->click();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].text.contains(medium.sub("RepUsb") + "/setup")) << qPrintable(said[0].text);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.installing());
}

// The launcher's own message box, offscreen: the installer's outcome in a
// window, an error when it failed, information when it succeeded.
TEST_F(StartDialogTest, TheOutcomeIsShownInAMessageBox) {
    // The failure script writes to standard error and exits 3; the success script writes to
    // standard output. The first must give a critical box and keep the dialog, the second an
    // information box and close it.
    const struct {
        const char* name;
        const char* body;
        QMessageBox::Icon icon;
        const char* shown;
        bool closes;
    } cases[] = {
        {"failure", "#!/bin/sh\necho 'setup: cannot write /nowhere' >&2\nexit 3\n", QMessageBox::Critical,
         "cannot write /nowhere", false},
        {"success", "#!/bin/sh\necho 'Done: the USB edition is installed in /opt/x.'\n", QMessageBox::Information,
         "installed in /opt/x.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Medium medium;
        QDir(medium.path()).mkpath("RepUsb");
        WriteProgram(medium.sub("RepUsb") + "/setup", c.body);
        // No prompt is given, so the outcome appears in the launcher's own message box.
        StartDlg dlg(medium.path(), RunWatched, StartDetached);
        dlg.show();
        // The message box is modal: it is read and closed from its own loop.
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Polls every 20 ms for a modal QMessageBox; the timer also fires inside the box's own
        // event loop, where the text and icon are copied and the box is closed.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            text = box->text();
            icon = box->icon();
            // Ok is clicked when the box has one; otherwise the box is accepted.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
        });
        watch.start(20);
        // The spy is used only to wait: each wait runs the event loop for up to one second, and
        // the loop stops once text is captured or after 60 seconds.
        QSignalSpy reported(&watch, &QTimer::timeout);
        dlg.usbButton()->click();
        QElapsedTimer waited;
        waited.start();
        while (text.isEmpty() && waited.elapsed() < 60000)
            reported.wait(1000);
        watch.stop();
        EXPECT_EQ(icon, c.icon);
        EXPECT_TRUE(text.contains(c.shown)) << qPrintable(text);
        EXPECT_EQ(dlg.isVisible(), !c.closes);
    }
}

}  // namespace
