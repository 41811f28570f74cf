// The awake-time, record-number, about and options dialogs as widgets
// (offscreen): their entries, their OK and Cancel, what the options dialog
// checks and writes to a real settings file, and the dialogs driving the
// link to the simulated recorder.
// The harness first: the recorder's header must come before Qt's.
#include "link_harness.h"

#include "DeviceOps.h"
#include "DeviceTexts.h"
#include "Language.h"
#include "UniAboutBox.h"
#include "UniSetAwakeTime.h"
#include "UniSysOptionSet.h"
#include "UniWriteRecordNo.h"
#include "options_bench.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tethra::serial;
using tethra::platform::PromptIcon;

namespace {

using tethra::serial::testing::App;
using tethra::serial::testing::OptionsBench;
using tethra::serial::testing::ScriptedPrompt;

// Runs fn on the modal dialog once it is shown.
void WhenModal(std::function<void(QWidget*)> fn) {
    // A zero-delay timer runs fn only once control is back in an event loop, which here is the
    // modal dialog's own loop, so WhenModal must be called before the call that opens the dialog.
    // A failed assert ends just this lambda and fn is not called.
    QTimer::singleShot(0, [fn] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        fn(w);
    });
}

}  // namespace

// Each language build shows its own empty time template, and the typed digits fill the hour and
// minute fields in that language's layout.
TEST(AwakeTimeDialog, EntryByLanguageBuild) {
    App();
    struct Case {
        Language language;
        QString initial;
        QString typed;  // digits typed over the whole entry
        QString text;
    };
    // For example, English "2359" typed over a selected "00:00" gives "23:59", while the Chinese
    // builds put their own characters where English has the colon.
    const Case cases[] = {
        {Language::English, "00:00", "2359", "23:59"},
        {Language::SimplifiedChinese, "00\u65F600\u5206", "0730", "07\u65F630\u5206"},
        {Language::TraditionalChinese, "00\u664200\u5206", "1205", "12\u664205\u5206"},
    };
    for (const auto& c : cases) {
        // The language is set before the dialog is built, so each new dialog shows that language's
        // format.
        SetLanguage(c.language);
        TFrmSetAwakeTime dialog;
        EXPECT_EQ(dialog.MEDTTime->text(), c.initial);
        // Selecting everything first makes the typed digits replace the template instead of being
        // inserted into it.
        dialog.MEDTTime->selectAll();
        QTest::keyClicks(dialog.MEDTTime, c.typed);
        EXPECT_EQ(dialog.timeText(), c.text);
        ASSERT_TRUE(ParseAwakeTime(dialog.timeText()).has_value());
        // A half-typed entry does not pass.
        dialog.MEDTTime->clear();
        QTest::keyClicks(dialog.MEDTTime, "1");
        // A single typed digit leaves the entry incomplete, so ParseAwakeTime must give no value;
        // the entry's text is printed if it does.
        EXPECT_FALSE(ParseAwakeTime(dialog.timeText()).has_value()) << dialog.timeText().toStdString();
    }
    // SetLanguage is a free call whose setting outlasts the loop, so English is set back here
    // before the English labels are checked.
    SetLanguage(Language::English);
    TFrmSetAwakeTime dialog;
    EXPECT_EQ(dialog.windowTitle(), "Setup Awake Time");
    EXPECT_EQ(dialog.label->text(), "Please Input time:");
    EXPECT_EQ(dialog.BtnOk->text(), "Ok");
    EXPECT_EQ(dialog.BtnCancel->text(), "Cancel");
}

// Nine digits are refused with an information prompt and the dialog stays open. Twelve typed
// digits are cut to ten, which are accepted with no further prompt.
TEST(WriteRecordNoDialog, OkOnlyWithTenDigits) {
    App();
    ScriptedPrompt prompt;
    TFrmWriteRecordNo dialog(prompt);
    EXPECT_EQ(dialog.windowTitle(), QString("\u5199\u5E8F\u5217\u53F7"));
    EXPECT_EQ(dialog.FlatButton1->text(), QString("\u786E  \u5B9A"));
    dialog.show();
    dialog.EdtRecordNo->setText("123456789");
    // The click handler is called directly, so the check runs without a mouse event.
    dialog.FlatButton1Click();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].title, QString("\u9519\u8BEF\u4FE1\u606F"));
    EXPECT_EQ(prompt.asked[0].text, QString("\u5E8F\u5217\u53F7\u5FC5\u987B\u4E3A10\u4F4D\u6574\u6570!"));
    EXPECT_EQ(prompt.asked[0].icon, PromptIcon::Information);
    EXPECT_TRUE(dialog.isVisible());
    // The entry holds ten digits at most; typing more changes nothing.
    dialog.EdtRecordNo->clear();
    QTest::keyClicks(dialog.EdtRecordNo, "123456789012");
    EXPECT_EQ(dialog.recordNo(), "1234567890");
    dialog.FlatButton1Click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The count is still one, so accepting ten digits raised no prompt.
    EXPECT_EQ(prompt.asked.size(), 1u);
}

// askAwakeTime and askRecordNo give a value only when OK is pressed; Cancel and closing the window
// both give nullopt.
TEST(DeviceDialogsOnWidgets, OkCancelAndTheAboutLabel) {
    App();
    SetLanguage(Language::English);
    ScriptedPrompt prompt;
    QWidget parent;
    TDeviceDialogs dialogs(&parent, prompt);

    WhenModal([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("MEDTTime");
        edit->selectAll();
        QTest::keyClicks(edit, "0645");
        w->findChild<QPushButton*>("BtnOk")->click();
    });
    EXPECT_EQ(dialogs.askAwakeTime(), std::optional<QString>("06:45"));

    WhenModal([](QWidget* w) { w->findChild<QPushButton*>("BtnCancel")->click(); });
    EXPECT_EQ(dialogs.askAwakeTime(), std::nullopt);
    // Closing the window is treated the same as Cancel.
    WhenModal([](QWidget* w) { w->close(); });
    EXPECT_EQ(dialogs.askAwakeTime(), std::nullopt);

    QString shown;
    WhenModal([&](QWidget* w) {
        shown = w->findChild<QLineEdit*>("EdtRecordNo")->text();
        w->findChild<QPushButton*>("FlatButton1")->click();
    });
    // The number passed in is preset in the entry and, since it is left untouched, comes back
    // unchanged on OK.
    EXPECT_EQ(dialogs.askRecordNo("0505000043"), std::optional<QString>("0505000043"));
    EXPECT_EQ(shown, "0505000043");
    WhenModal([](QWidget* w) { w->close(); });  // closed without OK
    EXPECT_EQ(dialogs.askRecordNo("0505000043"), std::nullopt);

    QString label;
    WhenModal([&](QWidget* w) {
        auto* lab = w->findChild<QLabel*>("LabRecordNo");
        EXPECT_TRUE(lab->text().isEmpty());
        // setAboutRecordNo is called while the box is open (showAbout has not returned yet), so it
        // fills the label of the box being shown.
        dialogs.setAboutRecordNo(texts::RecordNoLabel("0403000042"));
        label = lab->text();
        w->findChild<QPushButton*>("BtnOk")->click();
    });
    dialogs.showAbout();
    EXPECT_EQ(label, "Record No:0403000042");
    // Once showAbout returns, about() gives null, so a later setAboutRecordNo has no box to reach.
    EXPECT_EQ(dialogs.about(), nullptr);
    dialogs.setAboutRecordNo("late");  // no box: nothing to fill
}

TEST(AboutBox, Labels) {
    App();
    TFrmAbout box;
    EXPECT_EQ(box.windowTitle(), "About...");
    EXPECT_EQ(box.size(), QSize(329, 202));
    EXPECT_TRUE(box.LabProductName->text().startsWith("Produce Name: "));
    EXPECT_EQ(box.LabVersion->text(), "ver:1.00");
    EXPECT_TRUE(box.LabRecordNo->text().isEmpty());
    EXPECT_TRUE(box.BtnOk->isDefault());
}

TEST(OptionsDialog, ShowsTheSettingsAndKeepsAPortNotListed) {
    // The list always holds the two serial ports, and a stored port that is not among them is
    // appended. For "COM1" the list becomes three items; for "/dev/ttyS1" it stays at two.
    for (const QString port : {"/dev/ttyUSB7", "COM1", "/dev/ttyS1"}) {
        OptionsBench b;
        b.settings->SetComPort(port);
        auto d = b.open();
        EXPECT_EQ(d->windowTitle(), "System Setup");
        EXPECT_EQ(d->CmbComPort->currentText(), port);
        EXPECT_TRUE(d->CmbComPort->isEditable());
        QStringList items;
        for (int i = 0; i < d->CmbComPort->count(); ++i)
            items << d->CmbComPort->itemText(i);
        QStringList expect{"/dev/ttyS0", "/dev/ttyS1"};
        if (!expect.contains(port))
            expect << port;
        EXPECT_EQ(items, expect);
        // The default folders lie under the bench's data directory and end with a slash.
        EXPECT_EQ(d->EdtTodoZipSavePath->text(), b.data("ZIP/"));
        EXPECT_EQ(d->EdtDiskUpSavePath->text(), b.data("UpFile/"));
        EXPECT_TRUE(d->RbtDefaultPath->isChecked());
        EXPECT_FALSE(d->RbtUserPath->isChecked());
        EXPECT_TRUE(d->CkbConnectAgain->isChecked());
        EXPECT_EQ(d->EdtReTry->text(), "5");
        EXPECT_EQ(d->EdtReplay->text(), "5");
        // The communication group starts locked, so its retry fields cannot be edited here.
        EXPECT_FALSE(d->GrpComm->isEnabled());

        // OK on an unchanged dialog writes the same values and asks for the
        // local lists to be read again.
        const QStringList before = b.stored();
        QSignalSpy saved(d.get(), &TFrmSysOptionSet::settingsSaved);
        // BtnOkClick returns whether the settings were saved, and it also accepts the dialog.
        ASSERT_TRUE(d->BtnOkClick());
        EXPECT_EQ(saved.count(), 1);
        EXPECT_EQ(d->result(), QDialog::Accepted);
        // Comparing the whole stored file shows that saving again wrote back the same values.
        EXPECT_EQ(b.stored(), before);
        EXPECT_TRUE(b.prompt.asked.empty());
    }
}

// A missing nested folder is created, and an existing folder typed without a slash is stored with
// one. Choosing the user-path button stores UserDefineExFileName as true and SetDefaultExtFileName
// as false.
TEST(OptionsDialog, FoldersAreMadeAndEndWithASlash) {
    OptionsBench b;
    auto d = b.open();
    const QString fresh = b.dir.path() + "/new/deeper";
    d->EdtStudyWavSavePath->setText(fresh);
    d->EdtDiskDownSavePath->setText(b.data("DownFile"));  // existing, no slash
    d->CmbComPort->setEditText("/dev/ttyS0");
    d->RbtUserPath->setChecked(true);
    ASSERT_TRUE(d->BtnOkClick());
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    EXPECT_EQ(b.settings->STUDYWAV(), fresh + "/");
    EXPECT_EQ(b.settings->DownFile(), b.data("DownFile/"));
    EXPECT_EQ(b.settings->ComPort(), "/dev/ttyS0");
    EXPECT_FALSE(b.settings->SetDefaultExtFileName());
    EXPECT_TRUE(b.settings->UserDefineExFileName());
}

// A refused entry writes nothing at all, the port included.
TEST(OptionsDialog, RefusedFoldersWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(OptionsBench&, TFrmSysOptionSet&)> edit;
        QString shown;  // the folder named in the message
    };
    // Each case first makes valid edits to the port and the ZIP folder, so an unchanged file also
    // shows that these valid edits were dropped.
    const Case cases[] = {
        {"empty", [](OptionsBench&, TFrmSysOptionSet& d) { d.EdtDiskUpSavePath->setText(""); }, ""},
        {"blocked by a file",
         [](OptionsBench& b, TFrmSysOptionSet& d) {
             // A regular file now sits where a folder is needed, so "afile/sub" cannot be made.
             // The file stays on disk after f goes out of scope.
             QFile f(b.dir.path() + "/afile");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             d.EdtTodoWavSavePath->setText(b.dir.path() + "/afile/sub");
         },
         "/afile/sub"},
        {"relative", [](OptionsBench&, TFrmSysOptionSet& d) { d.EdtStudyZipSavePath->setText("relative/dir"); },
         "relative/dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsBench b;
        auto d = b.open();
        const QStringList before = b.stored();
        d->CmbComPort->setEditText("/dev/ttyS1");
        d->EdtTodoZipSavePath->setText(b.dir.path() + "/other");
        c.edit(b, *d);
        QSignalSpy saved(d.get(), &TFrmSysOptionSet::settingsSaved);
        EXPECT_FALSE(d->BtnOkClick());
        EXPECT_EQ(saved.count(), 0);
        ASSERT_EQ(b.prompt.asked.size(), 1u);
        EXPECT_TRUE(b.prompt.asked[0].text.startsWith(QString("\u4E0D\u80FD\u521B\u5EFA ")));
        // The message names the folder as it was entered; for the blocked case that is the full
        // path, which ends in "/afile/sub".
        EXPECT_TRUE(b.prompt.asked[0].text.endsWith(c.shown));
        EXPECT_EQ(b.prompt.asked[0].title, "System Setup");
        EXPECT_EQ(b.stored(), before);
    }
}

TEST(OptionsDialog, RetryNumbersWhenTheUserCanChangeThem) {
    struct Case {
        bool again;
        QString retry, answer;
        const char* message;  // null: saved
        int storedRetry, storedAnswer;
    };
    const QString notWhole = texts::RetryEntryInvalid();
    const QString notPositive = texts::AnswerTimeNotPositive();
    // " 3 " is trimmed and saved as 3. Text that is not a whole number ("x", "2.5" or empty) gets
    // the invalid-entry message, and 0 or -1 as the answer time gets the not-positive message.
    // With Connect Again off, nothing is checked and the stored 5 and 5 are kept.
    const Case cases[] = {
        {true, " 3 ", "7", nullptr, 3, 7},
        {true, "x", "5", "whole", 5, 5},
        {true, "5", "2.5", "whole", 5, 5},
        {true, "5", "", "whole", 5, 5},
        {true, "5", "0", "positive", 5, 5},
        {true, "5", "-1", "positive", 5, 5},
        {false, "x", "0", nullptr, 5, 5},  // not tested, values kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.retry + "/" + c.answer).toStdString());
        OptionsBench b;
        auto d = b.open();
        // The group is unlocked so the fields can be edited; the next check shows that the retry
        // field follows the Connect Again box.
        d->GrpComm->setEnabled(true);
        d->CkbConnectAgain->setChecked(c.again);
        EXPECT_EQ(d->EdtReTry->isEnabled(), c.again);
        d->EdtReTry->setText(c.retry);
        d->EdtReplay->setText(c.answer);
        d->CmbComPort->setEditText("/dev/ttyS1");
        const bool saved = d->BtnOkClick();
        EXPECT_EQ(saved, c.message == nullptr);
        if (c.message) {
            ASSERT_EQ(b.prompt.asked.size(), 1u);
            EXPECT_EQ(b.prompt.asked[0].text, std::string(c.message) == "whole" ? notWhole : notPositive);
            EXPECT_EQ(b.prompt.asked[0].icon, PromptIcon::Information);
            // The bench stores COM1 as its port, so COM1 still being there shows that the refused
            // OK wrote nothing.
            EXPECT_EQ(b.settings->ComPort(), "COM1");  // nothing written
        } else {
            EXPECT_EQ(b.settings->ComPort(), "/dev/ttyS1");
            EXPECT_EQ(b.settings->RetryConnect(), c.again);
        }
        EXPECT_EQ(b.settings->RetryTimes(), c.storedRetry);
        EXPECT_EQ(b.settings->RespondTime(), c.storedAnswer);
    }
}

// The values shown are checked with "Connect Again" set, although the
// group is locked; without it they are neither checked nor written.
TEST(OptionsDialog, StoredRetryValuesAreCheckedAsShown) {
    OptionsBench b;
    // A stored answer time of 0 is shown as "0", and with Connect Again on by default, OK refuses
    // it even though the group is locked.
    b.settings->SetRespondTime(0);
    auto d = b.open();
    EXPECT_EQ(d->EdtReplay->text(), "0");
    d->CmbComPort->setEditText("/dev/ttyS0");
    EXPECT_FALSE(d->BtnOkClick());
    ASSERT_EQ(b.prompt.asked.size(), 1u);
    EXPECT_EQ(b.prompt.asked[0].text, texts::AnswerTimeNotPositive());
    EXPECT_EQ(b.settings->ComPort(), "COM1");

    b.prompt.asked.clear();
    // A fresh dialog opened with Connect Again off skips the check, saves the port and leaves the
    // stored 0 in place.
    b.settings->SetRetryConnect(false);
    auto again = b.open();
    again->CmbComPort->setEditText("/dev/ttyS0");
    ASSERT_TRUE(again->BtnOkClick());
    EXPECT_TRUE(b.prompt.asked.empty());
    EXPECT_EQ(b.settings->ComPort(), "/dev/ttyS0");
    EXPECT_EQ(b.settings->RespondTime(), 0);
}

TEST(OptionsDialog, BrowseButtonsAndCancel) {
    OptionsBench b;
    auto d = b.open();
    struct Pair {
        QPushButton* button;
        QLineEdit* edit;
    };
    const Pair pairs[] = {{d->BtnTodoZip, d->EdtTodoZipSavePath},   {d->BtnTodoWav, d->EdtTodoWavSavePath},
                          {d->BtnStdyZip, d->EdtStudyZipSavePath},  {d->BtnStudyWav, d->EdtStudyWavSavePath},
                          {d->BtnDiskDown, d->EdtDiskDownSavePath}, {d->BtnDiskUP, d->EdtDiskUpSavePath}};
    // i gives each button its own path, so a button that filled a different edit would fail the
    // check.
    int i = 0;
    for (const auto& p : pairs) {
        const QString before = p.edit->text();
        // prompt.folders scripts the answers of the folder dialog; setting {chosen} below makes
        // the next browse return that path.
        b.prompt.folders = {};  // the user cancels the folder dialog
        p.button->click();
        EXPECT_EQ(p.edit->text(), before);
        const QString chosen = b.dir.path() + "/pick" + QString::number(i++);
        b.prompt.folders = {chosen};
        p.button->click();
        EXPECT_EQ(p.edit->text(), chosen);
        EXPECT_EQ(p.button->text(), "...");
    }
    const QStringList before = b.stored();
    // Cancel after browsing writes nothing, even though every edit was changed.
    d->BtnCancle->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(b.stored(), before);
}

// The real dialogs over the link: the about box is open (its own event
// loop) while the recorder's answer arrives and fills its label; the awake
// time typed into the dialog reaches the recorder.
TEST(DeviceDialogsOnTheLink, AboutBoxAndAwakeTime) {
    tethra::serial::testing::LinkHarness h;
    ScriptedPrompt prompt;
    QWidget parent;
    TDeviceDialogs dialogs(&parent, prompt);
    // The dialogs and the prompt are attached to the device before connecting, so device actions
    // open these widgets.
    h.link->device().setDialogs(&dialogs);
    h.link->device().setPrompt(&prompt);
    ASSERT_TRUE(h.connect());
    // Each of the five values appears as two digits in the label: 4, 3, 0, 0 and 42 become
    // "0403000042".
    h.recorder.setRecordNo({4, 3, 0, 0, 42});

    // MnuAboutClick blocks in the about box's own event loop, so a 1 ms timer pumps the link from
    // inside it. Once the label is filled the timer presses OK; if it is still empty after 2000
    // ticks with the box open, it presses OK anyway so the call returns.
    QTimer pump;
    QString label;
    int ticks = 0;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        h.pump();
        TFrmAbout* box = dialogs.about();
        if (!box)
            return;
        label = box->LabRecordNo->text();
        if (!label.isEmpty() || ++ticks > 2000)
            box->BtnOk->click();
    });
    pump.start(1);
    h.link->device().MnuAboutClick();
    pump.stop();
    EXPECT_EQ(label, "Record No:0403000042");
    // idle() confirms that no exchange with the recorder is left pending after the box closes.
    EXPECT_TRUE(h.idle());

    // This is queued before MnuSetAwakeClick so it runs inside the awake-time dialog's loop.
    WhenModal([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("MEDTTime");
        edit->selectAll();
        QTest::keyClicks(edit, "2359");
        w->findChild<QPushButton*>("BtnOk")->click();
    });
    h.link->device().MnuSetAwakeClick();
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
    // The digits "2359" reach the recorder as the hour and minute pair 23 and 59.
    EXPECT_EQ(h.recorder.alarm(), std::make_optional(std::make_pair(uint8_t{23}, uint8_t{59})));
    EXPECT_EQ(h.link->panelText(), "Setup Awake time ok!");
    // Success is reported only on the panel, with no prompt.
    EXPECT_TRUE(prompt.asked.empty());
}
