// The recorder view reads a mode's directory through the directory job: the
// window thread goes on while the job reads, the rows arrive with the job's
// report, and a failed read is shown as a failure, not as an empty list.
#include "FileViews.h"
#include "UsbTexts.h"
#include "test_app.h"
#include "usb_recorder_fixture.h"

#include <QApplication>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tethra::usb_link {
namespace {

class NotingPrompt : public platform::Prompt {
public:
    platform::PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons) override {
        texts << text;
        return platform::PromptAnswer::Ok;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
    QStringList texts;
};

class UsbRecorderView : public testing::UsbRecorderTest {
protected:
    void SetUp() override {
        tethra::testing::App<QApplication>();
        UsbRecorderTest::SetUp();
    }
    // Lets the view's directory job end and its report arrive.
    static void Finish(ui::CServFileView& view) {
        ASSERT_NE(view.directoryJob(), nullptr);
        view.directoryJob()->Wait();
        QCoreApplication::sendPostedEvents();
    }
};

TEST_F(UsbRecorderView, DirectoryArrivesFromTheJob) {
    AddAudio(kModeMsg, 2);
    AddAudio(kModeMsg, 5);
    const UsbAccess access;
    RecorderDirectory directory(nullptr);
    NotingPrompt prompt;
    ui::CServFileView view(nullptr, access, directory, prompt, {});
    view.OnReadDirectory();
    Finish(view);
    EXPECT_EQ(view.list()->topLevelItemCount(), 2);
    EXPECT_EQ(directory.Rows(kModeMsg).size(), 2u);
    EXPECT_TRUE(prompt.texts.isEmpty());
}

TEST_F(UsbRecorderView, FailedReadIsShownAndForgetsTheMode) {
    AddAudio(kModeMsg, 2);
    const UsbAccess access;
    RecorderDirectory directory(nullptr);
    NotingPrompt prompt;
    ui::CServFileView view(nullptr, access, directory, prompt, {});
    view.OnReadDirectory();
    Finish(view);
    ASSERT_EQ(view.list()->topLevelItemCount(), 1);
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.shortReplies = true; });
    view.OnReadDirectory();
    Finish(view);
    EXPECT_EQ(view.list()->topLevelItemCount(), 0);
    EXPECT_TRUE(directory.Rows(kModeMsg).empty());
    EXPECT_EQ(prompt.texts, QStringList{ui::kReadDirAgain});
}

TEST_F(UsbRecorderView, ClosingTheViewDuringASilentReadEndsTheJob) {
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.silentData = true; });
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);
    const UsbAccess access(patient);
    RecorderDirectory directory(nullptr);
    NotingPrompt prompt;
    {
        ui::CServFileView view(nullptr, access, directory, prompt, {});
        view.OnReadDirectory();
        while (device_->PendingTransfers() == 0) std::this_thread::yield();
    }  // the view closes: its job is cancelled and has ended
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(prompt.texts.isEmpty());
}

}  // namespace
}  // namespace tethra::usb_link
