// The recorder jobs over the kernel model, the driver and the simulated USB
// recorder: directory reads, uploads into a real folder, downloads from real
// files, and cancels at every stage.  After every job no pipe handle is left
// open (the driver serves one handle per pipe), no temporary file is left in
// the folder, and the recorder holds what the program believes it holds.
#include "RecorderJobs.h"
#include "LocalFiles.h"
#include "LocalTransfers.h"
#include "RecorderDirectory.h"
#include "usb_recorder_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

namespace tethra::usb_link {
namespace {

using Faults = usbsim::UsbRecorder::Faults;
using Record = usbsim::UsbRecorder::Record;
namespace fs = std::filesystem;

using testing::Pattern;
using testing::ReadFile;
using testing::WriteFile;

// Sizes around the 128-byte pieces and the 4096-byte reads.
const std::vector<size_t> kFileSizes = {0, 1, 127, 128, 129, 4096, 8192, 65536};
// Bytes of a few seconds of each rate code 0 to 4.
const std::vector<std::pair<uint8_t, size_t>> kRecordings = {{0, 4800}, {1, 12000}, {2, 450}, {3, 750}, {4, 1800}};

class UsbJobs : public testing::UsbRecorderFolderTest {
protected:
    void AddFileRecord(const std::string& name, std::vector<uint8_t> data) {
        recorder_->AddRecord(kModeFile, testing::FileRecord(name, std::move(data)));
    }
    void AddRecording(int mode, uint8_t rate, std::vector<uint8_t> data) {
        Record r;
        r.rateCode = rate;
        r.created = {3, 5, 9, 14, 30, 0};
        r.data = std::move(data);
        recorder_->AddRecord(mode, r);
    }

    // What a finished or cancelled job must leave behind: both pipes free,
    // no temporary file beside the uploads.
    void ExpectCleanState() {
        UsbAccess access;
        for (const char* pipe : {"PIPE00", "PIPE01"}) {
            devio::Handle h;
            EXPECT_EQ(access.OpenUsbPipe(pipe, h), UsbFault::None) << pipe << " is still held";
        }
        for (const auto& e : fs::directory_iterator(folder_))
            EXPECT_EQ(e.path().filename().string().rfind(".tethra-upload-", 0), std::string::npos)
                << "left behind: " << e.path();
    }

    // Local files for a download, with their transfer entries.
    std::vector<TransferEntry> LocalEntries(const std::vector<std::vector<uint8_t>>& contents,
                                            const std::string& extension, int mode) {
        std::vector<TransferEntry> entries;
        for (size_t i = 0; i < contents.size(); ++i) {
            const fs::path p = folder_ / ("file" + std::to_string(i) + extension);
            WriteFile(p, contents[i]);
            entries.push_back(*LocalTransferEntry(p, DownloadValue(p.filename().string(), mode)));
        }
        return entries;
    }

    void Format() { ASSERT_EQ(UsbAccess().SendUsbCommand(kFormatIndex, 0), UsbFault::None); }
};

TEST_F(UsbJobs, DirectoryOfEveryModeAndSize) {
    const UsbAccess access;
    for (int mode : {kModeMsg, kModeTodo, kModeFile, kModeStudy}) {
        for (size_t count : {0u, 1u, 199u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(count) + " records");
            Format();
            for (size_t i = 0; i < count; ++i) {
                if (mode == kModeFile) AddFileRecord("f" + std::to_string(i), Pattern(i % 5, 1));
                else AddRecording(mode, static_cast<uint8_t>(i % 5), Pattern(i % 7, 2));
            }
            std::vector<RecordRow> rows;
            int steps = 0;
            JobHooks hooks;
            hooks.step = [&] { ++steps; };
            ASSERT_EQ(ListenDirectory(access, mode, rows, hooks), UsbFault::None);
            ASSERT_EQ(rows.size(), count);
            EXPECT_EQ(steps, static_cast<int>(count));
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(RowNumber(rows[i]), i + 1);
            if (count > 0 && mode == kModeFile) {
                EXPECT_EQ(std::get<FileRow>(rows.back()).name, "f" + std::to_string(count - 1));
            }
            ExpectCleanState();
        }
    }
}

TEST_F(UsbJobs, DirectoryFailingPartWayIsAFailureNotAnEmptyList) {
    const UsbAccess access;
    for (int i = 0; i < 5; ++i) AddRecording(kModeMsg, 4, Pattern(10, 3));
    auto cache = DirectoryCache::Open(folder_ / "cache", nullptr);
    ASSERT_TRUE(cache);
    RecorderDirectory directory(&*cache);
    ASSERT_EQ(directory.Read(access, kModeMsg), UsbFault::None);
    ASSERT_EQ(directory.Rows(kModeMsg).size(), 5u);

    SetFaults([](Faults& f) { f.shortReplies = true; });  // the last block comes short
    std::vector<RecordRow> rows;
    int steps = 0;
    JobHooks hooks;
    hooks.step = [&] { ++steps; };
    EXPECT_EQ(ListenDirectory(access, kModeMsg, rows, hooks), UsbFault::ShortReply);
    EXPECT_EQ(steps, 4);  // records came before the failure
    EXPECT_TRUE(rows.empty());
    // The job's outcome, given to the directory, forgets the mode: nothing
    // stale is listed from the cache afterwards.
    directory.TakeRead(kModeMsg, UsbFault::ShortReply, rows);
    EXPECT_TRUE(directory.Rows(kModeMsg).empty());
    EXPECT_FALSE(directory.ListFromCache(kModeMsg));
    ExpectCleanState();
}

TEST_F(UsbJobs, UploadsEveryFileSizeAndRateByteForByte) {
    std::vector<UploadItem> files;
    for (size_t i = 0; i < kFileSizes.size(); ++i) {
        AddFileRecord("up" + std::to_string(kFileSizes[i]) + ".bin", Pattern(kFileSizes[i], static_cast<uint8_t>(i)));
        files.push_back({static_cast<uint32_t>(i + 1), "up" + std::to_string(kFileSizes[i]) + ".bin", kFileSizes[i]});
    }
    std::vector<UploadItem> recordings;
    for (size_t i = 0; i < kRecordings.size(); ++i) {
        AddRecording(kModeMsg, kRecordings[i].first, Pattern(kRecordings[i].second, static_cast<uint8_t>(40 + i)));
        recordings.push_back({static_cast<uint32_t>(i + 1), "rec" + std::to_string(i) + ".48", 0});
    }
    const UsbAccess access;
    std::vector<std::pair<size_t, uint64_t>> done;
    JobHooks hooks;
    hooks.fileDone = [&](size_t i, uint64_t next) { done.emplace_back(i, next); };
    std::vector<fs::path> stored;
    ASSERT_EQ(UploadFiles(access, kModeFile, folder_, files, hooks, &stored), JobResult::Done);
    ASSERT_EQ(stored.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(stored[i], folder_ / files[i].name);
        EXPECT_EQ(ReadFile(stored[i]), recorder_->Records(kModeFile)[i].data);
        EXPECT_EQ(done[i], std::make_pair(i, i + 1 < files.size() ? kFileSizes[i + 1] : uint64_t{0}));
    }
    stored.clear();
    ASSERT_EQ(UploadFiles(access, kModeMsg, folder_, recordings, {}, &stored), JobResult::Done);
    ASSERT_EQ(stored.size(), recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i)
        EXPECT_EQ(ReadFile(stored[i]), recorder_->Records(kModeMsg)[i].data) << "rate " << int(kRecordings[i].first);
    ExpectCleanState();
}

TEST_F(UsbJobs, FileUploadStoresNoMoreThanTheListedSize) {
    AddFileRecord("long.txt", Pattern(3000, 9));
    const UsbAccess access;
    std::vector<fs::path> stored;
    ASSERT_EQ(UploadFiles(access, kModeFile, folder_, {{1, "long.txt", 1000}}, {}, &stored), JobResult::Done);
    const auto expected = Pattern(3000, 9);
    EXPECT_EQ(ReadFile(stored.at(0)), std::vector<uint8_t>(expected.begin(), expected.begin() + 1000));
}

TEST_F(UsbJobs, RecorderNamesStayInsideTheTargetFolder) {
    struct Case {
        std::string name;
        uint32_t number;
        std::string local;
    };
    const std::vector<Case> cases = {
        {"plain.txt", 1, "plain.txt"},       {"../escape.txt", 2, "escape.txt"}, {"a/b/c.txt", 3, "c.txt"},
        {"..\\..\\win.txt", 4, "win.txt"},   {"..", 5, "Record5"},               {"", 6, "Record6"},
        {"tab\tnew\nline", 7, "tabnewline"}, {"/", 8, "Record8"},                {"dir/..", 9, "Record9"},
        {".", 10, "Record10"},               {"\x01\x02", 11, "Record11"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeLocalName(c.name, c.number), c.local) << c.name;

    fs::create_directories(folder_ / "target");
    std::vector<UploadItem> items;
    for (const Case& c : cases) {
        AddFileRecord("x", Pattern(c.number, static_cast<uint8_t>(c.number)));
        items.push_back({c.number, c.name, c.number});
    }
    std::vector<fs::path> stored;
    ASSERT_EQ(UploadFiles(UsbAccess(), kModeFile, folder_ / "target", items, {}, &stored), JobResult::Done);
    ASSERT_EQ(stored.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[i], folder_ / "target" / cases[i].local);
        EXPECT_EQ(ReadFile(stored[i]).size(), cases[i].number);
    }
    // Nothing landed outside the target folder.
    size_t outside = 0;
    for (const auto& e : fs::directory_iterator(folder_)) outside += e.path().filename() != "target";
    EXPECT_EQ(outside, 0u);
}

TEST_F(UsbJobs, ExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    AddFileRecord("same.txt", Pattern(500, 5));
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "replace" : "keep");
        WriteFile(folder_ / "same.txt", earlier);
        int asked = 0;
        JobHooks hooks;
        hooks.askReplace = [&](const fs::path& p) {
            ++asked;
            EXPECT_EQ(p, folder_ / "same.txt");
            return answer;
        };
        std::vector<fs::path> stored;
        ASSERT_EQ(UploadFiles(UsbAccess(), kModeFile, folder_, {{1, "same.txt", 500}}, hooks, &stored), JobResult::Done);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(stored.size(), answer ? 1u : 0u);
        EXPECT_EQ(ReadFile(folder_ / "same.txt"), answer ? Pattern(500, 5) : earlier);
    }
    // Without anyone to ask, nothing is replaced.
    WriteFile(folder_ / "same.txt", earlier);
    ASSERT_EQ(UploadFiles(UsbAccess(), kModeFile, folder_, {{1, "same.txt", 500}}, {}), JobResult::Done);
    EXPECT_EQ(ReadFile(folder_ / "same.txt"), earlier);
    ExpectCleanState();
}

TEST_F(UsbJobs, FailedUploadLeavesTheEarlierFile) {
    AddFileRecord("same.txt", Pattern(5000, 5));
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    WriteFile(folder_ / "same.txt", earlier);
    JobHooks hooks;
    hooks.askReplace = [](const fs::path&) { return true; };
    // A file that arrives shorter than listed is not complete.
    SetFaults([](Faults& f) { f.shortReplies = true; });
    EXPECT_EQ(UploadFiles(UsbAccess(), kModeFile, folder_, {{1, "same.txt", 5000}}, hooks), JobResult::TransferFailed);
    EXPECT_EQ(ReadFile(folder_ / "same.txt"), earlier);
    // A recorder that falls silent.
    SetFaults([](Faults& f) {
        f.shortReplies = false;
        f.silentData = true;
    });
    EXPECT_EQ(UploadFiles(UsbAccess(testing::ShortTimeout()), kModeFile, folder_, {{1, "same.txt", 5000}}, hooks),
              JobResult::TransferFailed);
    EXPECT_EQ(ReadFile(folder_ / "same.txt"), earlier);
    SetFaults([](Faults& f) { f.silentData = false; });
    ExpectCleanState();
}

TEST_F(UsbJobs, DownloadsEveryFileSizeAndRateByteForByte) {
    std::vector<std::vector<uint8_t>> contents;
    for (size_t i = 0; i < kFileSizes.size(); ++i) contents.push_back(Pattern(kFileSizes[i], static_cast<uint8_t>(i)));
    const auto files = LocalEntries(contents, ".txt", kModeFile);
    const UsbAccess access;
    std::vector<size_t> storedAt;
    std::vector<uint32_t> numbers;
    std::vector<uint64_t> nextSizes;
    JobHooks hooks;
    hooks.fileDone = [&](size_t, uint64_t next) { nextSizes.push_back(next); };
    ASSERT_EQ(DownloadFiles(access, kModeFile, files, {}, hooks,
                            [&](size_t i, uint32_t number) {
                                storedAt.push_back(i);
                                numbers.push_back(number);
                            }),
              JobResult::Done);
    const auto records = recorder_->Records(kModeFile);
    ASSERT_EQ(records.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(records[i].name, fs::path(files[i].name).filename().string());
        EXPECT_EQ(records[i].data, contents[i]);
        EXPECT_EQ(storedAt[i], i);
        // Each file's record number by the count the recorder gave before it.
        EXPECT_EQ(numbers[i], i + 1);
        EXPECT_EQ(nextSizes[i], i + 1 < files.size() ? kFileSizes[i + 1] : 0u);
    }

    // Recordings of each rate, the rate code going by the extension.
    const std::vector<std::pair<std::string, uint8_t>> rates = {{".128", 0}, {".32", 1}, {".48", 4}};
    for (size_t i = 0; i < rates.size(); ++i) {
        const auto data = Pattern(1000 + 128 * i, static_cast<uint8_t>(i));
        const auto entries = LocalEntries({data}, rates[i].first, kModeMsg);
        ASSERT_EQ(DownloadFiles(access, kModeMsg, entries, {}, {}), JobResult::Done);
        const auto msg = recorder_->Records(kModeMsg);
        ASSERT_EQ(msg.size(), i + 1);
        EXPECT_EQ(msg[i].data, data) << rates[i].first;
        EXPECT_EQ(msg[i].rateCode, rates[i].second) << rates[i].first;
    }
    // The program's list, read afterwards, matches the recorder.
    std::vector<RecordRow> rows;
    ASSERT_EQ(ListenDirectory(access, kModeFile, rows, {}), UsbFault::None);
    EXPECT_EQ(rows.size(), kFileSizes.size());
    ExpectCleanState();
}

TEST_F(UsbJobs, AFileStoppedHalfWayLeavesNoPartialRecordAndNoCompleteOneGoes) {
    // The second file's third piece stalls, after the first file went whole.
    // The recorder lists a FILE record by the FileHead it came with, so its
    // partial record is listed with the whole file's size: the record after
    // the ones held before the file is the file's when it carries the
    // FileHead that was sent.
    const auto files = LocalEntries({Pattern(1000, 1), Pattern(4000, 2)}, ".txt", kModeFile);
    // A record that turns up on the recorder as the second file starts,
    // which is not that file's: its name, its size or its time differ.
    auto alike = [](const std::string& name, size_t size, std::array<uint8_t, 6> created) {
        Record r = testing::FileRecord(name, Pattern(size, 9));
        r.created = created;
        return std::optional<Record>(r);
    };
    const std::array<uint8_t, 6> anotherTime = {3, 5, 9, 2, 43, 57};
    struct Case {
        const char* what;
        bool abortRefused;
        bool keepPartial;                   // the recorder keeps what arrived of the file
        std::vector<TransferEntry> earlier;  // files stored whole before this download
        std::optional<Record> appears;       // at the first piece of the second file
        PartialRecord record;
        size_t records;  // held afterwards
    };
    const std::vector<Case> cases = {
        {"abort taken", false, true, {}, {}, PartialRecord::None, 2},
        {"abort refused, the recorder drops the file", true, false, {}, {}, PartialRecord::None, 2},
        {"abort refused, the recorder keeps a partial record", true, true, {}, {}, PartialRecord::Deleted, 2},
        {"the same file stored whole before: the fresh count tells them apart", true, true, {files[1]}, {},
         PartialRecord::Deleted, 3},
        {"a record of the file's name and size at another time, the file dropped", true, false, {},
         alike("file1.txt", 4000, anotherTime), PartialRecord::MayBeLeft, 3},
        {"a record of another name, the file dropped", true, false, {}, alike("file9.txt", 4000, anotherTime),
         PartialRecord::MayBeLeft, 3},
        {"a record of another size, the file dropped", true, false, {}, alike("file1.txt", 3999, anotherTime),
         PartialRecord::MayBeLeft, 3},
        {"another record besides the partial one", true, true, {}, alike("file9.txt", 10, anotherTime),
         PartialRecord::MayBeLeft, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_->SetFaults({});
        Format();
        AddFileRecord("kept.txt", Pattern(10, 3));
        ASSERT_EQ(DownloadFiles(UsbAccess(), kModeFile, c.earlier, {}, {}), JobResult::Done);
        const size_t before = 1 + c.earlier.size();
        Faults faults;
        faults.failAbortDownload = c.abortRefused;
        faults.keepPartial = c.keepPartial;
        recorder_->SetFaults(faults);
        JobHooks hooks;
        int steps = 0;
        // The first file goes as eight pieces; two of the second follow.
        hooks.step = [&] {
            ++steps;
            if (steps == 9 && c.appears) recorder_->AddRecord(kModeFile, *c.appears);
            if (steps == 10) device_->StallNext(usb::SimRecorder::kBulkOut);
        };
        std::vector<uint32_t> numbers;
        DownloadReport report;
        EXPECT_EQ(DownloadFiles(UsbAccess(), kModeFile, files, c.earlier, hooks,
                                [&](size_t, uint32_t number) { numbers.push_back(number); }, &report),
                  JobResult::TransferFailed);
        EXPECT_EQ(numbers, std::vector<uint32_t>{static_cast<uint32_t>(before + 1)});
        EXPECT_EQ(report.stored, 1u);
        EXPECT_TRUE(report.writing.started);
        ASSERT_TRUE(report.writing.rowsBefore);
        EXPECT_EQ(report.writing.rowsBefore->size(), before + 1);
        EXPECT_EQ(report.writing.offered, 3 * 128u);  // the stalled piece included
        EXPECT_EQ(report.partial.record, c.record);
        const auto held = recorder_->Records(kModeFile);
        ASSERT_EQ(held.size(), c.records);
        // The files stored whole, earlier and by this download, stay.
        for (size_t i = 0; i < c.earlier.size(); ++i) EXPECT_EQ(held[1 + i].data, Pattern(4000, 2));
        EXPECT_EQ(held[before].data, Pattern(1000, 1));
        if (c.appears) {
            EXPECT_EQ(held[before + 1], *c.appears);
        }
        // The list the clean-up read is the recorder's as it now stands.
        EXPECT_EQ(report.partial.rows.has_value(), c.abortRefused);
        if (report.partial.rows) {
            EXPECT_EQ(report.partial.rows->size(), c.records);
        }
        ExpectCleanState();
    }
}

TEST_F(UsbJobs, LocalReadErrorFailsTheDownload) {
    // A folder opens for reading, but reading it fails.
    fs::create_directories(folder_ / "not-a-file");
    TransferEntry entry{(folder_ / "not-a-file").string(), "100", "26-12-14 17:05:53", 0};
    EXPECT_EQ(DownloadFiles(UsbAccess(), kModeMsg, {entry}, {}, {}), JobResult::LocalFailed);
    EXPECT_TRUE(recorder_->Records(kModeMsg).empty());
    ExpectCleanState();
}

TEST_F(UsbJobs, RelativePathsAreRefusedBeforeAnythingIsSent) {
    const fs::path before = fs::current_path();
    AddFileRecord("a.txt", Pattern(10, 1));
    EXPECT_EQ(UploadFiles(UsbAccess(), kModeFile, "relative", {{1, "a.txt", 10}}, {}), JobResult::BadEntry);
    EXPECT_EQ(DownloadFiles(UsbAccess(), kModeMsg, {{"a.48", "10", "26-12-14 17:05:53", 0x400}}, {}, {}),
              JobResult::BadEntry);
    EXPECT_TRUE(device_->Setups().empty());
    EXPECT_EQ(fs::current_path(), before);
}

// Cancels ------------------------------------------------------------------

enum class CancelAt { BeforeFirstBlock, Middle, WhileSilent };

std::string Name(CancelAt at) {
    return at == CancelAt::BeforeFirstBlock ? "before the first block" : at == CancelAt::Middle ? "in the middle" : "while silent";
}

// Runs `job` with a token cancelled at the given stage; returns its result.
template <class Job>
JobResult RunCancelled(CancelAt at, usb::SimRecorder& device, Job job) {
    CancelToken token;
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);  // only the cancel ends a silent recorder
    patient.cleanupTimeout = std::chrono::milliseconds(1000);  // answered at once, but the machine may be loaded
    const UsbAccess access(patient, &token);
    JobHooks hooks;
    int steps = 0;
    if (at == CancelAt::BeforeFirstBlock) token.Cancel();
    if (at == CancelAt::Middle)
        hooks.step = [&] {
            if (++steps == 3) token.Cancel();
        };
    auto running = std::async(std::launch::async, [&] { return job(access, hooks); });
    if (at == CancelAt::WhileSilent) {
        while (device.PendingTransfers() == 0) std::this_thread::yield();
        token.Cancel();
    }
    return running.get();
}

TEST_F(UsbJobs, CancelledUploadLeavesNoPartialFile) {
    for (CancelAt at : {CancelAt::BeforeFirstBlock, CancelAt::Middle, CancelAt::WhileSilent}) {
        SCOPED_TRACE(Name(at));
        Format();
        AddFileRecord("first.bin", Pattern(100, 1));
        AddFileRecord("big.bin", Pattern(65536, 2));
        const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
        WriteFile(folder_ / "big.bin", earlier);
        fs::remove(folder_ / "first.bin");
        if (at == CancelAt::WhileSilent) SetFaults([](Faults& f) { f.silentData = true; });
        const JobResult r = RunCancelled(at, *device_, [&](const UsbAccess& access, JobHooks hooks) {
            hooks.askReplace = [](const fs::path&) { return true; };
            return UploadFiles(access, kModeFile, folder_, {{1, "first.bin", 100}, {2, "big.bin", 65536}}, hooks);
        });
        SetFaults([](Faults& f) { f.silentData = false; });
        EXPECT_EQ(r, JobResult::Cancelled);
        EXPECT_EQ(ReadFile(folder_ / "big.bin"), earlier);
        // Before the first block nothing at all was stored; a cancel in the
        // middle of the second file kept the first, complete one.
        EXPECT_EQ(fs::exists(folder_ / "first.bin"), at == CancelAt::Middle);
        ExpectCleanState();
        EXPECT_EQ(recorder_->Records(kModeFile).size(), 2u);
    }
}

TEST_F(UsbJobs, CancelledDownloadLeavesTheRecorderAsItWas) {
    for (CancelAt at : {CancelAt::BeforeFirstBlock, CancelAt::Middle, CancelAt::WhileSilent}) {
        SCOPED_TRACE(Name(at));
        Format();
        AddFileRecord("kept.txt", Pattern(10, 1));
        AddFileRecord("other.txt", Pattern(20, 2));
        const auto before = recorder_->Records(kModeFile);
        const auto files = LocalEntries({Pattern(4000, 3)}, ".txt", kModeFile);
        if (at == CancelAt::WhileSilent) SetFaults([](Faults& f) { f.silentRequests = true; });
        DownloadReport report;
        const JobResult r = RunCancelled(at, *device_, [&](const UsbAccess& access, const JobHooks& hooks) {
            return DownloadFiles(access, kModeFile, files, {}, hooks, {}, &report);
        });
        SetFaults([](Faults& f) { f.silentRequests = false; });
        EXPECT_EQ(r, JobResult::Cancelled);
        EXPECT_EQ(report.stored, 0u);
        // The cancelled job sent nothing more; the canceller cleans up with
        // what the job knew of the file.
        const CancelCleanup cleanup = CleanUpCancelledDownload(UsbAccess(), kModeFile, files[0], report.writing, {});
        EXPECT_EQ(cleanup.partial.record, PartialRecord::None);
        EXPECT_FALSE(cleanup.pipeNotReset);
        EXPECT_EQ(recorder_->Records(kModeFile), before);
        ExpectCleanState();
        // The recorder takes the next download as usual.
        ASSERT_EQ(DownloadFiles(UsbAccess(), kModeFile, files, {}, {}), JobResult::Done);
        EXPECT_EQ(recorder_->Records(kModeFile).size(), 3u);
    }
}

}  // namespace
}  // namespace tethra::usb_link
