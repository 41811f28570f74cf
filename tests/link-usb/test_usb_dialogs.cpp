// The progress window and the small dialogs, offscreen: percentages (an
// empty range included), no event pumping inside a step, the window ended
// later and reached only through guarded pointers, the alarm dialog's
// checks and the new-folder dialog.
#include "SmallDialogs.h"
#include "UsbTexts.h"

#include "recording_prompt.h"
#include "test_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace tethra::usb_link::ui {
namespace {



// Frees objects queued with deleteLater without running any other pending event, so the tests
// control when windows actually die.
void RunDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class UsbDialogs : public ::testing::Test {
protected:
    // The widgets need a QApplication, not only a core application.
    void SetUp() override { testing::App<QApplication>(); }
};

TEST_F(UsbDialogs, ProgressPercentages) {
    struct Case {
        int lower, upper;
        int64_t position;
        int percent;
    };
    // Positions past the top wrap around: in 0..5, position 6 reads 20 and 10 reads 0, while 5
    // itself is 100. 1 of 0..3 truncates to 33, and an empty range always gives 0.
    const Case cases[] = {
        {0, 5, 0, 0},   {0, 5, 1, 20},   {0, 5, 5, 100}, {0, 5, 6, 20},  {0, 5, 10, 0},
        {0, 3, 1, 33},  {10, 20, 15, 50}, {0, 0, 0, 0},  {0, 0, 7, 0},   {4, 4, 4, 0},
        {0, 1, 200, 0}, {0, 199, 199, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(c.lower, c.upper, c.position), c.percent)
            << c.lower << ".." << c.upper << " at " << c.position;
}

TEST_F(UsbDialogs, ProgressWindowStepsAndWraps) {
    // Range 0..5, step 1: 20, 40, 60, 80, 100, then 20 again.
    QPointer<QWidget> registry;
    // Create must set the registry to the window; the guarded pointer clears itself once the
    // window is freed.
    auto* window = new CProgressWndDlg(5, kStepDirectory, &registry);
    window->Create(nullptr);
    EXPECT_EQ(registry, window);
    EXPECT_EQ(window->windowTitle(), kProgressCaption);
    EXPECT_EQ(window->statusText(), kReadingDirectory);
    // A directory read cannot be cancelled, so its button stays disabled.
    EXPECT_FALSE(window->cancelButton()->isEnabled());
    // The starting text " 0 %" is formatted differently from the "N%" written by later steps.
    EXPECT_EQ(window->percentText(), " 0 %");
    QStringList shown;
    for (int i = 0; i < 6; ++i) {
        // Each call advances one step whatever its arguments are.
        window->OnProgressStep(0, 0);
        shown << window->percentText();
    }
    // The sixth step passes 5 and wraps to position 1, so it reads 20% again.
    EXPECT_EQ(shown, (QStringList{"20%", "40%", "60%", "80%", "100%", "20%"}));
    EXPECT_EQ(window->position(), 1);

    // A cache with no line gives an empty range: 0 %, every step.
    auto* empty = new CProgressWndDlg(0, kStepDirectory);
    empty->Create(nullptr);
    empty->StepIt();
    EXPECT_EQ(empty->percentText(), "0%");
    empty->StepIt();
    EXPECT_EQ(empty->percentText(), "0%");
    EXPECT_EQ(empty->position(), 0);

    // The other moves stay inside the range.
    EXPECT_EQ(window->SetPos(9), 1);
    EXPECT_EQ(window->percentText(), "100%");
    // OffsetPos returns the previous position, 5, and moves to 2, which reads 40%.
    EXPECT_EQ(window->OffsetPos(-3), 5);
    EXPECT_EQ(window->percentText(), "40%");
    window->SetStep(2);
    // With step 2, position 2 goes to 4, which reads 80%.
    window->StepIt();
    EXPECT_EQ(window->percentText(), "80%");
    // Shrinking the range pulls position 4 down to the new top, 1.
    window->SetRange(0, 1);
    EXPECT_EQ(window->position(), 1);

    // The job's close request ends both windows; the registry lets go once
    // the window is gone.
    window->OnCloseRequest();
    empty->OnCloseRequest();
    RunDeferredDeletes();
    EXPECT_TRUE(registry.isNull());
}

TEST_F(UsbDialogs, ProgressStepsNeverPumpTheEventQueue) {
    auto* window = new CProgressWndDlg(10, kStepDownload);
    window->Create(nullptr);
    bool ranInside = false;
    // A timer and a queued call both stand ready. If any step below pumped the event queue,
    // ranInside would become true.
    QTimer::singleShot(0, [&] { ranInside = true; });
    QMetaObject::invokeMethod(window, [&] { ranInside = true; }, Qt::QueuedConnection);
    window->OnProgressStep(1, 2);
    window->StepIt();
    window->SetPos(3);
    EXPECT_FALSE(ranInside);
    window->OnCloseRequest();
    // Pending events run only after the steps, so the deleted window is never used by them.
    QCoreApplication::processEvents();
    RunDeferredDeletes();
}

TEST_F(UsbDialogs, CancelReportsToTheJobsViewAndEndsTheWindowLater) {
    struct Case {
        int step;
        int downloads, uploads;
    };
    // Only download and upload steps have a cancel signal; the other step kind sends neither.
    for (const Case c : {Case{kStepDownload, 1, 0}, Case{kStepUpload, 0, 1}, Case{7, 0, 0}}) {
        SCOPED_TRACE(c.step);
        QMainWindow owner;
        owner.show();
        QPointer<QWidget> registry;
        QPointer<CProgressWndDlg> window = new CProgressWndDlg(100, c.step, &registry);
        ASSERT_TRUE(window->Create(&owner));
        // While the window lives, its owner is disabled.
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_TRUE(window->cancelButton()->isEnabled());
        EXPECT_EQ(window->statusText(), kCommunicating);

        QList<std::pair<quintptr, quintptr>> downloads, uploads;
        QObject receiver;
        // Both connections are queued, so nothing is recorded until posted events are sent.
        QObject::connect(window, &CProgressWndDlg::cancelDownload, &receiver,
                         [&](quintptr w, quintptr l) { downloads.append({w, l}); }, Qt::QueuedConnection);
        QObject::connect(window, &CProgressWndDlg::cancelUpload, &receiver,
                         [&](quintptr w, quintptr l) { uploads.append({w, l}); }, Qt::QueuedConnection);

        // Enter does nothing.
        window->accept();
        EXPECT_TRUE(window->isVisible());

        // The cancel signal carries the arguments of the last step, 5 and 6, as checked at the
        // end.
        window->OnProgressStep(5, 6);
        window->cancelButton()->click();
        // Ended but not yet freed: the click's own handler is still on the
        // stack.  The owner can be used again at once.
        ASSERT_FALSE(window.isNull());
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(owner.isEnabled());
        // The first check reports the cancel and clears it, so a second check sees none.
        EXPECT_TRUE(window->CheckCancelButton());
        EXPECT_FALSE(window->CheckCancelButton());

        // A job's step that arrives after Cancel finds no window.
        QMetaObject::invokeMethod(window, "OnProgressStep", Qt::QueuedConnection, Q_ARG(quintptr, 9),
                                  Q_ARG(quintptr, 9));
        QCoreApplication::sendPostedEvents();
        RunDeferredDeletes();
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(registry.isNull());
        EXPECT_EQ(downloads.size(), c.downloads);
        EXPECT_EQ(uploads.size(), c.uploads);
        // Each signal sent carries the last step's pair.
        for (const auto& sent : downloads + uploads) EXPECT_EQ(sent, (std::pair<quintptr, quintptr>{5, 6}));
    }
}

TEST_F(UsbDialogs, DirectoryReadWindowIgnoresEscapeAndCloseBox) {
    QMainWindow owner;
    QPointer<CProgressWndDlg> window = new CProgressWndDlg(3, kStepDirectory);
    window->Create(&owner);
    // Neither Escape (reject) nor the close box ends a directory-read window.
    window->reject();
    window->close();
    RunDeferredDeletes();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(owner.isEnabled());
    delete window.data();  // freeing a live window lets the owner go too
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(UsbDialogs, SetAlarmChecksBothFields) {
    struct Case {
        QString hour, minute;
        bool accepted;
        QString message;  // empty: none
        int focus;        // the edit that takes the focus on refusal
    };
    // The range messages are built from the shared text with the bounds of each field.
    const QString hours = QString(kEnterIntegerBetween).arg(0).arg(23);
    const QString minutes = QString(kEnterIntegerBetween).arg(0).arg(59);
    // Spaces are trimmed (" 7 ") and a leading zero is read ("05" gives 5). Hex, decimals and
    // empty text count as not an integer. The hour is checked first, so "99" with "x" reports the
    // hour range.
    const Case cases[] = {
        {"23", "59", true, "", 0},          {"0", "0", true, "", 0},
        {" 7 ", "05", true, "", 0},         {"24", "0", false, hours, IDC_ALARM_HOUR},
        {"-1", "0", false, hours, IDC_ALARM_HOUR}, {"0", "60", false, minutes, IDC_ALARM_MINUTE},
        {"a", "0", false, kEnterInteger, IDC_ALARM_HOUR}, {"", "0", false, kEnterInteger, IDC_ALARM_HOUR},
        {"1", "1.5", false, kEnterInteger, IDC_ALARM_MINUTE}, {"0x1", "0", false, kEnterInteger, IDC_ALARM_HOUR},
        {"99", "x", false, hours, IDC_ALARM_HOUR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.hour + "|" + c.minute).toStdString());
        RecordingPrompt prompt;
        CSetAlarmDlg dialog(prompt);
        dialog.show();
        dialog.activateWindow();
        dialog.hourEdit()->setText(c.hour);
        dialog.minuteEdit()->setText(c.minute);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        // A refused dialog stays open for correction.
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        EXPECT_EQ(prompt.texts, c.message.isEmpty() ? QStringList{} : QStringList{c.message});
        if (c.accepted) {
            EXPECT_EQ(dialog.hour(), c.hour.trimmed().toInt());
            EXPECT_EQ(dialog.minute(), c.minute.toInt());
        } else {
            // After a refusal, neither field's value is kept.
            EXPECT_EQ(dialog.hour(), 0);
            EXPECT_EQ(dialog.minute(), 0);
            // Each edit's object name is its id as a number, so the focused edit's name shows
            // which field is at fault.
            EXPECT_EQ(dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString(),
                      QString::number(c.focus));
        }
    }
    // Cancel reads nothing.
    RecordingPrompt prompt;
    CSetAlarmDlg dialog(prompt);
    dialog.hourEdit()->setText("zz");
    // Rejecting shows no prompt, even though the hour text is invalid.
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(prompt.texts.isEmpty());
}

TEST_F(UsbDialogs, NewFolderReturnsTheNameAsTyped) {
    // No name is refused: empty text, ".." and a slash come back exactly as typed.
    for (const QString& typed : {QString(), QString(".."), QString("a/b"), QString("good name")}) {
        CNewFolderDlg dialog;
        EXPECT_EQ(dialog.windowTitle(), kNewFolderCaption);
        dialog.nameEdit()->setText(typed);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.folderName(), typed);
    }
}

}  // namespace
}  // namespace tethra::usb_link::ui
