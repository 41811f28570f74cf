// The program's USB stack on the libusb back end: the kernel model with the
// driver, the bus, and a recorder reached through libusb calls.  libusb is
// the test double of libusb_double.h, with the simulated recorder's
// protocol behind it, so every transfer is answered as the recorder
// answers; hot plug, a device that cannot be opened and a device pulled
// out mid-transfer are the double's switches.
#include "LocalFiles.h"
#include "RecorderDirectory.h"
#include "RecorderJobs.h"
#include "RecorderStatus.h"
#include "ServFileView.h"
#include "UsbHost.h"
#include "UsbTexts.h"
#include "libusb_double.h"
#include "recording_prompt.h"
#include "usb_recorder_fixture.h"
#include "test_app.h"

#include <tethra/tqusb_interface.h>
#include <tethra/usbsim/recorder.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;
using Record = usbsim::UsbRecorder::Record;
using State = UsbHost::State;

using testing::Pattern;
using testing::ReadFile;
using testing::WriteFile;

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LibusbRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        km::TakeViolations();
        device_ = std::make_shared<usb::SimRecorder>();
        recorder_ = std::make_unique<usbsim::UsbRecorder>(device_);
        libusb_ = std::make_unique<tethra::testing::LibusbDouble>(device_);
        folder_ = fs::temp_directory_path() / ("tethra-libusb-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        host_.reset();
        libusb_.reset();
        recorder_.reset();
        fs::remove_all(folder_);
        auto v = km::TakeViolations();
        EXPECT_TRUE(v.empty()) << v.front();
    }

    void StartHost() {
        UsbHost::Options o;
        o.driverLibrary = TETHRA_BIN_DIR "/libTQUSB.so";
        o.makeLibusbCalls = [this] { return libusb_->Calls(); };
        host_ = std::make_unique<UsbHost>(o);
        ASSERT_EQ(host_->error(), "");
        Settle();
    }
    // Every plug event so far has reached the host and been handled.
    void Settle() {
        libusb_->Flush();
        host_->WaitIdle();
    }
    void PlugInAndStart() {
        libusb_->PlugIn();
        StartHost();
        ASSERT_EQ(host_->status().state, State::Attached) << host_->status().detail;
    }
    void AddFileRecord(const std::string& name, std::vector<uint8_t> data) {
        recorder_->AddRecord(kModeFile, testing::FileRecord(name, std::move(data)));
    }
    size_t CountInLog(uint8_t type, int status) const {
        size_t n = 0;
        for (auto& r : libusb_->Log()) n += r.type == type && r.status == status;
        return n;
    }

    std::shared_ptr<usb::SimRecorder> device_;
    std::unique_ptr<usbsim::UsbRecorder> recorder_;
    std::unique_ptr<tethra::testing::LibusbDouble> libusb_;
    std::unique_ptr<UsbHost> host_;
    fs::path folder_;
};

constexpr uint8_t kCall = 0xFF;  // a synchronous libusb call in the double's log

TEST_F(LibusbRecorder, PresentRecorderIsStartedThroughTheDriver) {
    PlugInAndStart();
    // The driver read both descriptors by control transfers and selected
    // the configuration: libusb set it and claimed the interface.
    std::vector<std::vector<uint8_t>> setups;
    for (auto& r : libusb_->Log())
        if (r.type == LIBUSB_TRANSFER_TYPE_CONTROL || r.type == kCall) setups.push_back(r.setup);
    ASSERT_GE(setups.size(), 3u);
    EXPECT_EQ(setups[0], (std::vector<uint8_t>{0x80, 6, 0x00, 0x01, 0, 0, 18, 0}));
    EXPECT_EQ(std::vector<uint8_t>(setups[1].begin(), setups[1].begin() + 4), (std::vector<uint8_t>{0x80, 6, 0x00, 0x02}));
    EXPECT_EQ(std::count(setups.begin(), setups.end(), std::vector<uint8_t>{0x00, 9}), 1);
    EXPECT_EQ(device_->Configuration(), 1);
    EXPECT_EQ(libusb_->Claimed(), 1);
    EXPECT_EQ(ui::RecorderStatusText(host_->status()), ui::kIdleText);
    // A vendor request with its data stage and the reply on the bulk IN pipe.
    SpaceKb space;
    EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::None);
    EXPECT_GT(space.total, 0u);
    // Removal at the end releases the interface.
    host_.reset();
    EXPECT_EQ(libusb_->Claimed(), 0);
}

TEST_F(LibusbRecorder, DirectoryUploadAndDownloadByteForByte) {
    const std::vector<size_t> sizes = {0, 129, 4096, 70000};
    std::vector<UploadItem> items;
    for (size_t i = 0; i < sizes.size(); ++i) {
        AddFileRecord("r" + std::to_string(i), Pattern(sizes[i], static_cast<uint8_t>(i)));
        items.push_back({static_cast<uint32_t>(i + 1), "r" + std::to_string(i), sizes[i]});
    }
    PlugInAndStart();
    const UsbAccess access;
    std::vector<RecordRow> rows;
    ASSERT_EQ(ListenDirectory(access, kModeFile, rows, {}), UsbFault::None);
    EXPECT_EQ(rows.size(), sizes.size());
    std::vector<fs::path> stored;
    ASSERT_EQ(UploadFiles(access, kModeFile, folder_, items, {}, &stored), JobResult::Done);
    ASSERT_EQ(stored.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(ReadFile(stored[i]), recorder_->Records(kModeFile)[i].data);

    const fs::path local = folder_ / "down.txt";
    const auto data = Pattern(9000, 7);
    WriteFile(local, data);
    ASSERT_EQ(DownloadFiles(access, kModeFile, {*LocalTransferEntry(local, DownloadValue("down.txt", kModeFile))},
                            {}, {}),
              JobResult::Done);
    const auto records = recorder_->Records(kModeFile);
    ASSERT_EQ(records.size(), sizes.size() + 1);
    EXPECT_EQ(records.back().data, data);
    EXPECT_EQ(CountInLog(LIBUSB_TRANSFER_TYPE_BULK, LIBUSB_TRANSFER_COMPLETED) > sizes.size(), true);
}

TEST_F(LibusbRecorder, OverflowIsAnErrorAndAStallIsClearedByAPipeReset) {
    PlugInAndStart();
    const UsbAccess access;
    devio::Handle pipe;
    ASSERT_EQ(access.OpenUsbPipe("PIPE00", pipe), UsbFault::None);
    std::vector<uint8_t> buffer(16, 0xEE);
    size_t moved = 0;
    // A short packet ends a read early: allowed.
    device_->QueueIn(usb::SimRecorder::kBulkIn, {1, 2, 3});
    ASSERT_EQ(access.Read(pipe, buffer.data(), 8, moved), UsbFault::None);
    EXPECT_EQ(moved, 3u);
    // A packet larger than the read: an overflow, reported as a failure,
    // and nothing written past the read's length.
    device_->QueuePacket(usb::SimRecorder::kBulkIn, std::vector<uint8_t>(9, 0x11));
    EXPECT_EQ(access.Read(pipe, buffer.data(), 8, moved), UsbFault::ReadFailed);
    EXPECT_EQ(CountInLog(LIBUSB_TRANSFER_TYPE_BULK, LIBUSB_TRANSFER_OVERFLOW), 1u);
    EXPECT_EQ(buffer[8], 0xEE);
    // The endpoint is halted now: reads stall until the pipe is reset.
    device_->QueueIn(usb::SimRecorder::kBulkIn, {4, 5});
    EXPECT_EQ(access.Read(pipe, buffer.data(), 8, moved), UsbFault::ReadFailed);
    EXPECT_EQ(CountInLog(LIBUSB_TRANSFER_TYPE_BULK, LIBUSB_TRANSFER_STALL), 1u);
    EXPECT_TRUE(devio::DeviceControl(pipe, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).ok());
    EXPECT_FALSE(device_->Halted(usb::SimRecorder::kBulkIn));
    EXPECT_EQ(CountInLog(kCall, LIBUSB_SUCCESS), 2u);  // set configuration, clear halt
    ASSERT_EQ(access.Read(pipe, buffer.data(), 8, moved), UsbFault::None);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 2), (std::vector<uint8_t>{4, 5}));
}

TEST_F(LibusbRecorder, NoDeviceSaysNoneIsAttachedUntilOneIsPluggedIn) {
    StartHost();
    EXPECT_EQ(host_->status().state, State::Absent);
    EXPECT_EQ(ui::RecorderStatusText(host_->status()), ui::kNoRecorder);
    SpaceKb space;
    EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::NoDevice);
    // Hot plug: the recorder plugged in later is started as the system does.
    libusb_->PlugIn();
    Settle();
    EXPECT_EQ(host_->status().state, State::Attached);
    EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::None);
}

TEST_F(LibusbRecorder, WithoutPermissionTheViewSaysSoNotThatNoneIsThere) {
    tethra::testing::App<QApplication>();
    libusb_->SetOpenResult(LIBUSB_ERROR_ACCESS);
    libusb_->PlugIn();
    StartHost();
    EXPECT_EQ(host_->status().state, State::NoPermission);
    EXPECT_EQ(ui::RecorderStatusText(host_->status()), ui::kNoPermission);
    RecorderDirectory directory(nullptr);
    ui::RecordingPrompt prompt;
    const UsbAccess access;
    ui::CServFileView view(nullptr, access, directory, prompt, {});
    view.SetNoRecorderText([this] { return ui::RecorderStatusText(host_->status()); });
    view.OnReadDirectory();
    view.directoryJob()->Wait();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(prompt.texts, QStringList{ui::kNoPermission});
    // Pulled out, it is simply absent again.
    libusb_->PullOut();
    Settle();
    EXPECT_EQ(host_->status().state, State::Absent);
}

TEST_F(LibusbRecorder, UnplugDuringAnUploadKeepsTheEarlierFileAndSaysSo) {
    AddFileRecord("song", Pattern(20000, 3));
    PlugInAndStart();
    const auto earlier = Pattern(100, 9);
    WriteFile(folder_ / "song", earlier);
    JobHooks hooks;
    bool pulled = false;
    hooks.step = [&] {
        if (!pulled) libusb_->PullOut();
        pulled = true;
    };
    hooks.askReplace = [](const fs::path&) { return true; };
    const UsbAccess access;
    EXPECT_NE(UploadFiles(access, kModeFile, folder_, {{1, "song", 20000}}, hooks), JobResult::Done);
    EXPECT_TRUE(pulled);
    EXPECT_EQ(ReadFile(folder_ / "song"), earlier);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"song"});
    Settle();
    EXPECT_EQ(host_->status().state, State::Unplugged);
    EXPECT_EQ(ui::RecorderStatusText(host_->status()), ui::kRecorderUnplugged);
    EXPECT_TRUE(devio::EnumerateInterfaces(GUID_CLASS_TQUSB).empty());
    // Plugged in again, it is started anew and the upload goes through.
    libusb_->PlugIn();
    Settle();
    ASSERT_EQ(host_->status().state, State::Attached) << host_->status().detail;
    EXPECT_EQ(UploadFiles(access, kModeFile, folder_, {{1, "song", 20000}}, hooks), JobResult::Done);
    EXPECT_EQ(ReadFile(folder_ / "song"), recorder_->Records(kModeFile)[0].data);
}

TEST_F(LibusbRecorder, UnplugDuringADownloadLeavesTheRecorderAndTheFileAsTheyWere) {
    PlugInAndStart();
    const fs::path local = folder_ / "big.txt";
    const auto data = Pattern(30000, 5);
    WriteFile(local, data);
    JobHooks hooks;
    int steps = 0;
    hooks.step = [&] {
        if (++steps == 3) libusb_->PullOut();
    };
    EXPECT_NE(DownloadFiles(UsbAccess(), kModeFile, {*LocalTransferEntry(local, DownloadValue("big.txt", kModeFile))},
                            {}, hooks),
              JobResult::Done);
    EXPECT_EQ(steps >= 3, true);
    EXPECT_TRUE(recorder_->Records(kModeFile).empty());
    EXPECT_EQ(ReadFile(local), data);
    Settle();
    EXPECT_EQ(host_->status().state, State::Unplugged);
}

// The recorder pulled out at a chosen transfer of a download, its departure
// heard only after the download has ended (libusb may report it after the
// transfers have failed): every step that meets it says the recorder is not
// there, never that the step itself failed.
TEST_F(LibusbRecorder, AnUnplugAtAnyStepOfADownloadIsTheRecordersAbsence) {
    using Trap = tethra::testing::LibusbDouble::Trap;
    PlugInAndStart();
    using Place = tethra::testing::LibusbDouble::TrapPlace;  // occurrence: of the request within the download
    struct Case {
        const char* what;
        std::vector<Place> traps;
        size_t stored;           // files that reached the recorder
        bool readBackReadsAgain;  // the read-back fails and the list is read again, into the unplug
    };
    const Case cases[] = {
        {"the directory read before the first file", {{0xA3, 0x81, 1, Trap::PullOut, 1}}, 0, false},
        {"the directory read before the second file", {{0xA3, 0x81, 3, Trap::PullOut, 2}}, 1, false},
        {"the FileHead", {{0x23, 0x02, 1, Trap::PullOut, 1}}, 0, false},
        {"a piece of data", {{0x23, 0x02, 3, Trap::PullOut, 1}}, 0, false},
        {"the read-back of the first file", {{0x53, 0x81, 1, Trap::PullOut, 1}}, 1, false},
        {"the directory read again after a failed read-back",
         {{0x53, 0x81, 1, Trap::Stall, 1}, {0xA3, 0x81, 1, Trap::PullOut, 2}}, 1, true},
    };
    std::vector<TransferEntry> files;
    for (const char* name : {"a.txt", "b.txt"}) {
        WriteFile(folder_ / name, Pattern(300, 1));
        files.push_back(*LocalTransferEntry(folder_ / name, DownloadValue(name, kModeFile)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(UsbAccess().SendUsbCommand(kFormatIndex, 0), UsbFault::None);
        libusb_->HoldDepartures(true);
        libusb_->TrapTransfers(c.traps);
        const UsbAccess access;
        RecorderDirectory directory(nullptr);
        std::vector<RecorderDirectory::NewRecordRead> readBacks;
        const JobResult result = DownloadFiles(access, kModeFile, files, {}, {}, [&](size_t, uint32_t number) {
            readBacks.push_back(directory.ReadNewRecord(access, kModeFile, number));
        });
        EXPECT_EQ(libusb_->Traps(), 0u);
        EXPECT_EQ(result, JobResult::NoDevice);
        EXPECT_EQ(recorder_->Records(kModeFile).size(), c.stored);
        if (c.readBackReadsAgain) {
            ASSERT_EQ(readBacks.size(), 1u);
            EXPECT_EQ(readBacks[0].record, UsbFault::ReadFailed);
            EXPECT_EQ(readBacks[0].directory, UsbFault::NoDevice);
        }
        libusb_->ReportDepartures();
        libusb_->HoldDepartures(false);
        Settle();
        EXPECT_EQ(host_->status().state, State::Unplugged);
        libusb_->PlugIn();
        Settle();
        ASSERT_EQ(host_->status().state, State::Attached) << host_->status().detail;
    }
}

TEST_F(LibusbRecorder, UnplugEndsAReadTheRecorderNeverAnswers) {
    PlugInAndStart();
    auto f = recorder_->GetFaults();
    f.silentData = true;
    recorder_->SetFaults(f);
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);
    const UsbAccess access(patient);
    auto reading = std::async(std::launch::async, [&] {
        std::vector<RecordRow> rows;
        return ListenDirectory(access, kModeMsg, rows, {});
    });
    while (device_->PendingTransfers() == 0) std::this_thread::yield();
    libusb_->PullOut();
    EXPECT_NE(reading.get(), UsbFault::None);
    EXPECT_GE(CountInLog(LIBUSB_TRANSFER_TYPE_BULK, LIBUSB_TRANSFER_NO_DEVICE), 1u);
    Settle();
    EXPECT_EQ(host_->status().state, State::Unplugged);
}

// A recorder that never answers the request for its configuration
// descriptor while the driver starts it: the request ends at its time
// limit, the start fails and says so, and the port goes on hearing the
// recorder leave and come back (and lets the program quit).
TEST_F(LibusbRecorder, ARecorderSilentDuringItsStartFailsAndThePortGoesOn) {
    tethra::testing::App<QApplication>();
    recorder_.reset();  // the bare device, with the test's own handler
    device_->SetControlHandler([](const usb::SetupPacket& s) -> std::optional<usb::SimRecorder::ControlReply> {
        const bool configDescriptor = s.bmRequestType == 0x80 && s.bRequest == 6 && (s.wValue >> 8) == 2;
        if (!configDescriptor) return std::nullopt;
        usb::SimRecorder::ControlReply silence;
        silence.silent = true;
        return silence;
    });
    libusb_->PlugIn();
    StartHost();
    ASSERT_EQ(host_->status().state, State::Failed);
    EXPECT_TRUE(ui::RecorderStatusText(host_->status()).startsWith(QString(ui::kRecorderFailed).section('%', 0, 0)));
    EXPECT_EQ(CountInLog(LIBUSB_TRANSFER_TYPE_CONTROL, LIBUSB_TRANSFER_TIMED_OUT), 1u);
    for (auto& r : libusb_->Log()) {
        if (r.type != kCall) {
            EXPECT_GT(r.timeout, 0u) << "a transfer without a time limit";
        }
    }
    EXPECT_EQ(libusb_->Flying(), 0u);
    libusb_->PullOut();
    Settle();
    EXPECT_EQ(host_->status().state, State::Unplugged);
    // A recorder that answers is started as ever.
    device_->SetControlHandler(nullptr);
    recorder_ = std::make_unique<usbsim::UsbRecorder>(device_);
    libusb_->PlugIn();
    Settle();
    ASSERT_EQ(host_->status().state, State::Attached) << host_->status().detail;
    SpaceKb space;
    EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::None);
}

// Without hot plug the port looks for the recorder again and again: one
// pulled out is seen gone, and one plugged in again is started anew.
TEST_F(LibusbRecorder, WithoutHotPlugTheRecorderIsFoundEachTimeItIsPluggedIn) {
    libusb_->SetHotPlug(false);
    libusb_->PlugIn();
    StartHost();
    std::mutex mutex;
    std::condition_variable changed;
    host_->OnStatusChange([&] {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    });
    // Each change is awaited; the bound only keeps a broken port from
    // hanging the test.
    auto waitFor = [&](State state) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return host_->status().state == state; });
    };
    ASSERT_TRUE(waitFor(State::Attached)) << host_->status().detail;
    SpaceKb space;
    EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::None);
    for (int round = 0; round < 2; ++round) {
        libusb_->PullOut();
        ASSERT_TRUE(waitFor(State::Unplugged)) << round;
        EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::NoDevice);
        libusb_->PlugIn();
        ASSERT_TRUE(waitFor(State::Attached)) << round << " " << host_->status().detail;
        EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::None);
    }
}

TEST(RecorderIdsFromProfile, FourHexDigitsOrTheSimulatedRecordersIds) {
    const fs::path ini = fs::temp_directory_path() / ("tethra-ids-" + std::to_string(::getpid()) + ".ini");
    const struct {
        const char* vendor;
        const char* product;
        uint16_t wantVendor, wantProduct;
    } table[] = {
        {nullptr, nullptr, 0x1209, 0x7471}, {"04b4", "F00D", 0x04B4, 0xF00D}, {"12345", "xyz!", 0x1209, 0x7471},
        {"", "0x12", 0x1209, 0x7471},       {"0000", "ffff", 0x0000, 0xFFFF},
    };
    for (const auto& row : table) {
        fs::remove(ini);
        platform::SettingsStore profile(QString::fromStdString(ini.string()), "Key/TethraUsb/Recorder");
        if (row.vendor) profile.writeText("VendorId", row.vendor);
        if (row.product) profile.writeText("ProductId", row.product);
        const RecorderIds ids = ReadRecorderIds(profile);
        EXPECT_EQ(ids.vendor, row.wantVendor) << (row.vendor ? row.vendor : "(none)");
        EXPECT_EQ(ids.product, row.wantProduct) << (row.product ? row.product : "(none)");
    }
    fs::remove(ini);
}

}  // namespace
}  // namespace tethra::usb_link
