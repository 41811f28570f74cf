// Recorder access over the kernel model, the driver and the simulated USB
// recorder: the setup packet of every request, memory status, clock, alarm,
// directory and single-record reads, and the faults a recorder can show.
#include "AccessGuard.h"
#include "LocalFiles.h"
#include "RecorderDirectory.h"
#include "RecorderJobs.h"
#include "usb_recorder_fixture.h"

#include <future>
#include <thread>

namespace tethra::usb_link::testing {
namespace {

using usb::SetupPacket;
using Faults = usbsim::UsbRecorder::Faults;

// Modes 0 to 3 each get two records before any request is sent: files for kModeFile, and audio of
// the given lengths for the other modes.
TEST_F(UsbRecorderTest, EveryTableEntrySendsItsSetupPacket) {
    for (int mode = 0; mode < 4; ++mode) {
        if (mode == kModeFile) {
            AddFile("a", 3);
            AddFile("b", 4);
        } else {
            AddAudio(mode, 2);
            AddAudio(mode, 3);
        }
    }
    // index, bmRequestType, bRequest, wLength; every request goes with the
    // value 0x0100 (record 1, or rate code 1 for the audio downloads).
    const struct {
        int index;
        uint8_t type, code;
        uint16_t length, value;
    } table[] = {
        {0, 0x40, 0xA2, 0, 0},       {1, 0x40, 0xA1, 0, 0},      {2, 0x40, 0xA3, 0, 0},      {3, 0x40, 0xA4, 0, 0},
        {4, 0xC0, 0x11, 0, 0x100},   {5, 0xC0, 0x12, 0, 0x100},  {6, 0xC0, 0x13, 0, 0x100},  {7, 0xC0, 0x14, 0, 0x100},
        {8, 0xC0, 0x50, 0, 0},       {9, 0xC0, 0x52, 0, 0x100},  {10, 0xC0, 0x51, 0, 0x100}, {11, 0xC0, 0x53, 0, 0x100},
        {12, 0xC0, 0x54, 0, 0x100},  {13, 0xC0, 0x61, 10, 0},    {14, 0x40, 0x62, 0, 0},     {15, 0x40, 0x22, 0, 0x100},
        {16, 0x40, 0x21, 0, 0x100},  {17, 0x40, 0x23, 1, 0},     {18, 0x40, 0x24, 0, 0x100}, {19, 0x40, 0x63, 0, 0},
        {20, 0x40, 0x64, 0, 0},      {21, 0x40, 0x65, 0, 0},     {22, 0x40, 0x40, 0, 0},     {23, 0x40, 0x42, 0, 0x100},
        {24, 0x40, 0x41, 0, 0x100},  {25, 0x40, 0x43, 0, 0x100}, {26, 0x40, 0x44, 0, 0x100}, {27, 0x40, 0x88, 0, 0},
        {28, 0x40, 0x87, 0, 0},      {29, 0x40, 0x66, 0, 0},     {30, 0x40, 0x30, 0, 0},
    };
    // The table must hold one row per request index, so this assertion fails as soon as
    // kUsbCommandCount changes and no row is added or removed to match.
    ASSERT_EQ(std::size(table), static_cast<size_t>(kUsbCommandCount));
    UsbAccess access;
    for (const auto& e : table) {
        SCOPED_TRACE(e.index);
        // The logs are cleared for each entry so that the one control transfer checked below can
        // only have come from this request.
        device_->ClearLogs();
        EXPECT_EQ(access.SendUsbCommand(e.index, e.value), UsbFault::None);
        auto log = device_->ControlLog();
        ASSERT_EQ(log.size(), 1u);
        // The expected packet is built in setup order: request type, request code, value, an index
        // that is 0 for every request here, and length.
        EXPECT_EQ(log[0].setup, (SetupPacket{e.type, e.code, e.value, 0, e.length}));
        // Index 17 is the only row whose wLength is 1, and its single data byte must be 0.
        if (e.index == 17) {
            EXPECT_EQ(log[0].data, std::vector<uint8_t>{0x00});
        }
    }
    // The simulated recorder refuses none of the 31 requests.
    EXPECT_EQ(recorder_->Refusals(), 0);
    // Values a request cannot carry are refused before anything is sent.
    device_->ClearLogs();
    // Index 23 cannot carry record number 256. Index 31 equals kUsbCommandCount, which the
    // assertion above ties to the table size, so it is one past the last index. Both come back
    // BadArgument, and the check below shows that neither reached the device.
    EXPECT_EQ(access.SendUsbCommand(23, RecordNumberValue(256)), UsbFault::BadArgument);
    EXPECT_EQ(access.SendUsbCommand(31, 0), UsbFault::BadArgument);
    EXPECT_TRUE(device_->ControlLog().empty());
}

TEST_F(UsbRecorderTest, MemoryStatusForEveryUnitCode) {
    // kb[code] is the KB per unit expected for each unit code 0 to 8, and codes 0 and 8 count as 0
    // KB. With 300 units, code 6 gives 300 × 16 = 4800 KB for both total and free.
    const uint32_t kb[] = {0, 4, 4, 4, 8, 8, 16, 16, 0};
    UsbAccess access;
    for (uint8_t code = 0; code < 9; ++code) {
        recorder_->SetMemory(code, 300);
        SpaceKb space;
        ASSERT_EQ(access.ReadSpaceUsb(space), UsbFault::None) << int(code);
        EXPECT_EQ(space, (SpaceKb{300 * kb[code], 300 * kb[code]})) << int(code);
    }
    // A recording takes whole blocks (one 4 KB block for 1200 bytes).
    recorder_->SetMemory(1, 10);
    AddAudio(kModeMsg, 2);
    SpaceKb space;
    ASSERT_EQ(access.ReadSpaceUsb(space), UsbFault::None);
    // 10 units of 4 KB give 40 KB in all, and the one block the recording takes leaves 40 − 4 = 36
    // KB free.
    EXPECT_EQ(space, (SpaceKb{40, 36}));
    // A full recorder still answers without a fault; only the free figure drops to 0.
    SetFaults([](Faults& f) { f.fullMemory = true; });
    ASSERT_EQ(access.ReadSpaceUsb(space), UsbFault::None);
    EXPECT_EQ(space.free, 0u);
    // A reply one byte short is no memory status.
    SetFaults([](Faults& f) { f.shortReplies = true; });
    EXPECT_EQ(access.ReadSpaceUsb(space), UsbFault::ShortReply);
}

TEST_F(UsbRecorderTest, ClockAndAlarmReachTheRecorder) {
    UsbAccess access;
    ASSERT_EQ(access.ResetUsbPipe("PIPE01"), UsbFault::None);
    ASSERT_EQ(access.SendAdjustTime({26, 12, 14, 17, 5, 53}), UsbFault::None);
    EXPECT_EQ(recorder_->Clock(), (std::array<uint8_t, 6>{26, 12, 14, 17, 5, 53}));
    ASSERT_EQ(access.SendAlarmTime({6, 45}), UsbFault::None);
    EXPECT_TRUE(recorder_->AlarmSet());
    EXPECT_EQ(recorder_->Alarm(), (std::array<uint8_t, 2>{6, 45}));
    // The recorder refuses a clock it cannot hold.
    EXPECT_EQ(access.SendAdjustTime({26, 13, 14, 17, 5, 53}), UsbFault::WriteFailed);
    EXPECT_EQ(recorder_->Clock(), (std::array<uint8_t, 6>{26, 12, 14, 17, 5, 53}));
    // Deleting the alarm is an ordinary table request, sent with value 0.
    ASSERT_EQ(access.SendUsbCommand(kDeleteAlarmIndex, 0), UsbFault::None);
    EXPECT_FALSE(recorder_->AlarmSet());
}

TEST_F(UsbRecorderTest, DirectoryReadsGiveTheRecordsInOrder) {
    // A length of 83 seconds is listed as "00:01:23", and 7 seconds as "00:00:07". Rows are
    // numbered 1 and 2 in the order the records were added.
    AddAudio(kModeMsg, 83);
    AddAudio(kModeMsg, 7);
    AddFile("a|b.txt", 1234);
    AddFile(std::string(100, 'n'), 5);
    UsbAccess access;
    std::vector<RecordRow> rows;
    int progress = 0;
    // The progress callback runs once for each record read, which is why it counts 2 here.
    ASSERT_EQ(ReadDirectoryRows(access, kModeMsg, rows, [&] { ++progress; }), UsbFault::None);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(progress, 2);
    EXPECT_EQ(rows[0], (RecordRow{AudioRow{1, "4.8Kbps", "00:01:23", "03-05-09 14:30", true}}));
    EXPECT_EQ(rows[1], (RecordRow{AudioRow{2, "4.8Kbps", "00:00:07", "03-05-09 14:30", false}}));
    // The same rows vector is reused, and each read replaces its contents rather than appending;
    // the empty study mode below leaves it empty.
    ASSERT_EQ(ReadDirectoryRows(access, kModeFile, rows), UsbFault::None);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<FileRow>(rows[0]), (FileRow{1, "a|b.txt", "1234", "03-05-09 02:43:57", true}));
    // A name 100 characters long comes back whole, and so does a name that contains '|'.
    EXPECT_EQ(std::get<FileRow>(rows[1]).name, std::string(100, 'n'));
    ASSERT_EQ(ReadDirectoryRows(access, kModeStudy, rows), UsbFault::None);
    EXPECT_TRUE(rows.empty());
}

// A recorder's reply made by hand: the directory request answered with the
// blocks given, then the end of the directory.
void AnswerDirectoryWith(usb::SimRecorder& device, std::vector<std::vector<uint8_t>> blocks) {
    // The lambda captures the blocks by value, so they outlive the caller's vector. Only requests
    // whose type bits equal 0x40 get this reply. The reply drops the usual IN data, queues each
    // block on bulk IN, and ends with an empty packet.
    device.SetControlHandler([blocks](const SetupPacket& s) -> std::optional<usb::SimRecorder::ControlReply> {
        if ((s.bmRequestType & 0x60) != 0x40) return std::nullopt;
        usb::SimRecorder::ControlReply reply;
        reply.discardIn = true;
        for (const auto& b : blocks) reply.followUp.push_back({usb::SimRecorder::kBulkIn, b});
        reply.followUp.push_back({usb::SimRecorder::kBulkIn, {}});
        return reply;
    });
}

// The first byte is the record number: AudioBlock(1) is read as row 1, and AudioBlock(0) is
// dropped by the test below.
std::vector<uint8_t> AudioBlock(uint8_t number) { return {number, 1, 0, 0, 5, 3, 5, 9, 14, 30, 0, 0, 0, 0, 0, 0}; }

TEST_F(UsbRecorderTest, RecordsNumberedZeroAreSkipped) {
    // The block numbered 0 is skipped and takes no number, so the remaining rows are 1 and 2.
    AnswerDirectoryWith(*device_, {AudioBlock(1), AudioBlock(0), AudioBlock(2)});
    std::vector<RecordRow> rows;
    ASSERT_EQ(ReadDirectoryRows(UsbAccess(), kModeMsg, rows), UsbFault::None);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(RowNumber(rows[0]), 1u);
    EXPECT_EQ(RowNumber(rows[1]), 2u);
}

TEST_F(UsbRecorderTest, ReadBackRecordMustBeTheOneAskedFor) {
    // Asked for record 3, only a single block numbered 3 succeeds. A wrong number, number 0, or a
    // second block after the right one gives WrongRecord. No block at all, or a block of 10 bytes,
    // gives ShortReply.
    const struct {
        std::vector<std::vector<uint8_t>> blocks;
        UsbFault fault;
    } cases[] = {
        {{AudioBlock(3)}, UsbFault::None},
        {{AudioBlock(5)}, UsbFault::WrongRecord},
        {{AudioBlock(0)}, UsbFault::WrongRecord},
        {{}, UsbFault::ShortReply},
        {{std::vector<uint8_t>(10, 3)}, UsbFault::ShortReply},
        {{AudioBlock(3), AudioBlock(3)}, UsbFault::WrongRecord},
    };
    for (const auto& c : cases) {
        AnswerDirectoryWith(*device_, c.blocks);
        RecordRow row;
        // The failure message prints the number of blocks, which tells the cases apart.
        EXPECT_EQ(ReadRecordRow(UsbAccess(), kModeMsg, 3, row), c.fault) << c.blocks.size();
    }
}

TEST_F(UsbRecorderTest, PartialRecordsFailTheRead) {
    AddAudio(kModeMsg, 3);
    AddFile("x", 1);
    SetFaults([](Faults& f) { f.shortReplies = true; });
    std::vector<RecordRow> rows;
    EXPECT_EQ(ReadDirectoryRows(UsbAccess(), kModeMsg, rows), UsbFault::ShortReply);
    // A failed read leaves rows empty rather than keeping the records parsed before the fault.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(ReadDirectoryRows(UsbAccess(), kModeFile, rows), UsbFault::ShortReply);
    // A FILE record cut off after whole blocks.
    std::vector<std::vector<uint8_t>> blocks(8 + 4, std::vector<uint8_t>(16, 0));
    blocks[0][0] = 1;
    for (int b = 1; b < 7; ++b) blocks[b].assign(16, '0');
    SetFaults([](Faults& f) { f.shortReplies = false; });
    AnswerDirectoryWith(*device_, blocks);
    EXPECT_EQ(ReadDirectoryRows(UsbAccess(), kModeFile, rows), UsbFault::ShortReply);
}

TEST_F(UsbRecorderTest, SilentRecorderFailsWithinTheTimeOut) {
    AddAudio(kModeMsg, 3);
    const UsbAccess access(ShortTimeout());
    std::vector<RecordRow> rows;
    SpaceKb space;
    // While data is silent, the directory read and the memory status both end with TimedOut after
    // the short time-out.
    SetFaults([](Faults& f) { f.silentData = true; });
    EXPECT_EQ(ReadDirectoryRows(access, kModeMsg, rows), UsbFault::TimedOut);
    EXPECT_EQ(access.ReadSpaceUsb(space), UsbFault::TimedOut);
    SetFaults([](Faults& f) {
        f.silentData = false;
        f.silentRequests = true;
    });
    EXPECT_EQ(access.SendUsbCommand(kFormatIndex, 0), UsbFault::TimedOut);
    // The format request timed out, and the message record is still there, so the format never
    // took effect.
    EXPECT_EQ(recorder_->Records(kModeMsg).size(), 1u);
    // Once it speaks again, the next access works.
    SetFaults([](Faults& f) { f.silentRequests = false; });
    // A new access with the default options succeeds, so nothing from the earlier time-outs is
    // carried over.
    EXPECT_EQ(UsbAccess().ReadSpaceUsb(space), UsbFault::None);
}

TEST_F(UsbRecorderTest, CancelEndsABlockedReadAtOnce) {
    SetFaults([](Faults& f) { f.silentData = true; });
    AccessOptions patient;
    // The one-hour time-out means only the cancel can end this read while the test runs.
    patient.timeout = std::chrono::hours(1);
    CancelToken token;
    const UsbAccess access(patient, &token);
    std::vector<RecordRow> rows;
    auto reading = std::async(std::launch::async, [&] { return ReadDirectoryRows(access, kModeMsg, rows); });
    while (device_->PendingTransfers() == 0) std::this_thread::yield();
    token.Cancel();
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end";
        stack_->Unplug();  // releases the read so the test can end
        reading.get();
        return;
    }
    EXPECT_EQ(reading.get(), UsbFault::Cancelled);
    // A cancelled token ends later accesses before they start.
    SpaceKb space;
    // The token stays cancelled, so this access fails without a transfer. Reset makes the same
    // access usable again.
    EXPECT_EQ(access.ReadSpaceUsb(space), UsbFault::Cancelled);
    token.Reset();
    SetFaults([](Faults& f) { f.silentData = false; });
    EXPECT_EQ(access.ReadSpaceUsb(space), UsbFault::None);
}

// The reads of one transfer run under one arming of the guard, each with
// the time-out of a single access: a silent pipe times out again and
// again, data that comes between is read, and the gaps between reads are
// not timed.
TEST_F(UsbRecorderTest, EveryReadOfATransferKeepsItsOwnTimeOut) {
    const UsbAccess access(ShortTimeout());
    devio::Handle pipe;
    ASSERT_EQ(access.OpenUsbPipe("PIPE00", pipe), UsbFault::None);
    PipeTransfer transfer(access, pipe);
    uint8_t buffer[64];
    size_t moved = 0;
    // With nothing queued, the first read times out, and the transfer can still be used
    // afterwards.
    EXPECT_EQ(transfer.Read(buffer, sizeof buffer, moved), UsbFault::TimedOut);
    for (uint8_t round = 0; round < 3; ++round) {
        // Each round queues three bytes that start with the round number. The byte at buffer[0]
        // then shows that this round's data was read, not stale data.
        device_->QueueIn(usb::SimRecorder::kBulkIn, {round, 2, 3});
        // Longer than the time-out between two reads: not timed.
        std::this_thread::sleep_for(ShortTimeout().timeout * 3 / 2);
        ASSERT_EQ(transfer.Read(buffer, sizeof buffer, moved), UsbFault::None) << int{round};
        EXPECT_EQ(moved, 3u);
        EXPECT_EQ(buffer[0], round);
    }
    // Once the queue is drained, the pipe is silent again and times out just like the first read.
    EXPECT_EQ(transfer.Read(buffer, sizeof buffer, moved), UsbFault::TimedOut);
}

// A download arms the watchdog once for its data, not once for each of its
// 128-byte pieces.
TEST_F(UsbRecorderTest, ADownloadArmsTheAccessGuardOncePerTransfer) {
    // The process id in the folder name keeps concurrent runs apart, and the folder is removed at
    // the end.
    const auto folder = std::filesystem::temp_directory_path() / ("tethra-arm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto local = folder / "pieces.bin";
    const auto data = Pattern(64 * 1024, 3);  // 512 pieces and the closing one
    WriteFile(local, data);
    // Armings is read before and after, so the difference counts only the guard armings made by
    // this download.
    const uint64_t before = AccessGuard::Armings();
    EXPECT_EQ(DownloadFiles(UsbAccess(), kModeFile, {*LocalTransferEntry(local, DownloadValue("pieces.bin", kModeFile))},
                            {}, {}),
              JobResult::Done);
    const uint64_t armings = AccessGuard::Armings() - before;
    EXPECT_LT(armings, 16u);  // the requests, pipe resets and one transfer
    ASSERT_EQ(recorder_->Records(kModeFile).size(), 1u);
    // The recorder's copy matches all 64 KB byte for byte, so handling the data as one guarded
    // transfer loses none of it.
    EXPECT_EQ(recorder_->Records(kModeFile)[0].data, data);
    std::filesystem::remove_all(folder);
}

TEST_F(UsbRecorderTest, StallsAndFailedRequestsAreReported) {
    AddAudio(kModeMsg, 3);
    UsbAccess access;
    // Each fault is switched on alone, with the previous one switched off, so every expected
    // result comes from a single fault.
    SetFaults([](Faults& f) { f.failRequests = true; });
    std::vector<RecordRow> rows;
    EXPECT_EQ(ReadDirectoryRows(access, kModeMsg, rows), UsbFault::RequestFailed);
    SetFaults([](Faults& f) {
        f.failRequests = false;
        f.stallPipes = true;
    });
    EXPECT_EQ(access.SendAlarmTime({1, 2}), UsbFault::WriteFailed);
    // The stalled write fails, and the recorder does not set the alarm.
    EXPECT_FALSE(recorder_->AlarmSet());
    SetFaults([](Faults& f) {
        f.stallPipes = false;
        f.fullMemory = true;
    });
    // With memory full, the recorder refuses the message download request itself.
    EXPECT_EQ(access.SendUsbCommand(DownloadFileIndex(kModeMsg), 0x400), UsbFault::RequestFailed);
}

TEST_F(UsbRecorderTest, DownloadedFileIsReadBackAndDeletesRenumber) {
    UsbAccess access;
    const std::string text(300, 'q');
    FileHead head;
    // The head is built from a full path, but the recorder stores only "report.txt" (checked
    // below).
    ASSERT_TRUE(BuildFileHeadText({"/tmp/report.txt", std::to_string(text.size()), "26-12-14 17:05:53", 0}, head));
    {
        ASSERT_EQ(access.ResetUsbPipe("PIPE01"), UsbFault::None);
        devio::Handle out;
        ASSERT_EQ(access.OpenUsbPipe("PIPE01", out), UsbFault::None);
        ASSERT_EQ(access.SendUsbCommand(DownloadFileIndex(kModeFile), 0), UsbFault::None);
        ASSERT_EQ(access.Write(out, head.data(), head.size()), UsbFault::None);
        // 300 bytes go out in pieces of 128, 128 and 44, using the same 128-byte size a download
        // uses.
        for (size_t at = 0; at < text.size(); at += 128)
            ASSERT_EQ(access.Write(out, text.data() + at, std::min<size_t>(128, text.size() - at)), UsbFault::None);
    }
    // The recorder's records are read after the block above has ended the scope of the out handle.
    auto files = recorder_->Records(kModeFile);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "report.txt");
    EXPECT_EQ(std::string(files[0].data.begin(), files[0].data.end()), text);

    AddFile("second", 1);
    AddFile("third", 2);
    // Passing nullptr builds a directory with no cache, so only its rows are checked here.
    RecorderDirectory directory(nullptr);
    ASSERT_EQ(directory.Read(access, kModeFile), UsbFault::None);
    ASSERT_EQ(directory.Rows(kModeFile).size(), 3u);
    // Record 2 is "second". After it is deleted, "third" moves up to number 2 both on the recorder
    // and in the directory rows, and it is not the first row.
    ASSERT_EQ(directory.DeleteRecord(access, kModeFile, 2), UsbFault::None);
    ASSERT_EQ(recorder_->Records(kModeFile).size(), 2u);
    EXPECT_EQ(recorder_->Records(kModeFile)[1].name, "third");
    ASSERT_EQ(directory.Rows(kModeFile).size(), 2u);
    EXPECT_EQ(std::get<FileRow>(directory.Rows(kModeFile)[1]), (FileRow{2, "third", "2", "03-05-09 02:43:57", false}));
    // The recorder numbers as the program does: record 2 is "third".
    RecordRow row;
    ASSERT_EQ(ReadRecordRow(access, kModeFile, 2, row), UsbFault::None);
    EXPECT_EQ(std::get<FileRow>(row).name, "third");
    // A record that is not there is refused by the recorder.
    EXPECT_EQ(ReadRecordRow(access, kModeFile, 3, row), UsbFault::RequestFailed);
}

TEST(UsbNoRecorder, EveryOperationFailsWithoutAMessage) {
    km::System system;
    // The driver is loaded with no simulated recorder attached, so every access below returns
    // NoDevice.
    ASSERT_EQ(system.LoadDriver(TETHRA_BIN_DIR "/libTQUSB.so", u"TQUSB"), km::STATUS_SUCCESS);
    UsbAccess access;
    devio::Handle pipe;
    SpaceKb space;
    EXPECT_FALSE(access.UsbDevicePresent());
    EXPECT_EQ(access.SendUsbCommand(0, 0), UsbFault::NoDevice);
    EXPECT_EQ(access.OpenUsbPipe("PIPE00", pipe), UsbFault::NoDevice);
    EXPECT_EQ(access.ResetUsbPipe("PIPE00"), UsbFault::NoDevice);
    EXPECT_EQ(access.ReadSpaceUsb(space), UsbFault::NoDevice);
}

}  // namespace
}  // namespace tethra::usb_link::testing
