// The recorder view reads a mode's directory through the directory job: the
// window thread goes on while the job reads, the rows arrive with the job's
// report, and a failed read is shown as a failure, not as an empty list.
#include "ServFileView.h"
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
    // Reads the directory through the view's job and lets its report arrive.
    void Read(ui::CServFileView& view) {
        view.OnReadDirectory();
        ASSERT_NE(view.directoryJob(), nullptr);
        view.directoryJob()->Wait();
        QCoreApplication::sendPostedEvents();
    }

    RecorderDirectory directory_{nullptr};
    NotingPrompt prompt_;
};

TEST_F(UsbRecorderView, DirectoryArrivesFromTheJob) {
    AddAudio(kModeMsg, 2);
    AddAudio(kModeMsg, 5);
    const UsbAccess access;
    ui::CServFileView view(nullptr, access, directory_, prompt_, {});
    Read(view);
    EXPECT_EQ(view.list()->topLevelItemCount(), 2);
    EXPECT_EQ(directory_.Rows(kModeMsg).size(), 2u);
    EXPECT_TRUE(prompt_.texts.isEmpty());
}

TEST_F(UsbRecorderView, FailedReadIsShownAndForgetsTheMode) {
    AddAudio(kModeMsg, 2);
    const UsbAccess access;
    ui::CServFileView view(nullptr, access, directory_, prompt_, {});
    Read(view);
    ASSERT_EQ(view.list()->topLevelItemCount(), 1);
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.shortReplies = true; });
    Read(view);
    EXPECT_EQ(view.list()->topLevelItemCount(), 0);
    EXPECT_TRUE(directory_.Rows(kModeMsg).empty());
    EXPECT_EQ(prompt_.texts, QStringList{ui::kReadDirAgain});
}

TEST_F(UsbRecorderView, ClosingTheViewDuringASilentReadEndsTheJob) {
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.silentData = true; });
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);
    const UsbAccess access(patient);
    {
        ui::CServFileView view(nullptr, access, directory_, prompt_, {});
        view.OnReadDirectory();
        while (device_->PendingTransfers() == 0) std::this_thread::yield();
    }  // the view closes: its job is cancelled and has ended
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(prompt_.texts.isEmpty());
}

}  // namespace
}  // namespace tethra::usb_link
