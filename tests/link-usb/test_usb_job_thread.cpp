// The job carrier: jobs on their own threads over the simulated recorder,
// their reports queued to receivers on the test's thread, dropped for a
// receiver that is gone; cancels that end silent jobs; the local listing.
#include "LocalFiles.h"
#include "MyAppWinThread.h"
#include "RecorderDirectory.h"
#include "test_app.h"
#include "usb_recorder_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <fstream>
#include <thread>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;
using Faults = usbsim::UsbRecorder::Faults;

// Runs each job on the simulated recorder and collects its reports through Deliver on the test's
// thread.
class UsbJobThread : public testing::UsbRecorderFolderTest {
protected:
    void SetUp() override {
        // Deliver uses QCoreApplication::sendPostedEvents, so tethra::testing::App() is called
        // before the recorder fixture's own SetUp.
        tethra::testing::App();
        UsbRecorderFolderTest::SetUp();
    }
    // Delivers what the jobs queued so far.
    static void Deliver() { QCoreApplication::sendPostedEvents(); }
};

// Two records give one directoryRead and two progressStep reports for the open receiver. closed is
// deleted after the job has posted but before delivery, so its handlers must never run.
TEST_F(UsbJobThread, ReportsReachLiveReceiversOnlyAndOnTheirThread) {
    AddAudio(kModeMsg, 2);
    AddAudio(kModeMsg, 3);
    auto job = std::make_unique<CMyAppWinThread>();
    QObject open;
    auto* closed = new QObject;
    int delivered = 0, steps = 0, droppedCalls = 0;
    std::vector<RecordRow> rows;
    // Starts as NoDevice, so the expected None proves that the report was delivered.
    UsbFault fault = UsbFault::NoDevice;
    // Every handler must run on this thread, not on the job's worker, even though the job emitted
    // from there.
    const auto testThread = std::this_thread::get_id();
    job->Deliver(&CMyAppWinThread::directoryRead, &open, [&](int mode, UsbFault f, std::vector<RecordRow> r) {
        EXPECT_EQ(std::this_thread::get_id(), testThread);
        EXPECT_EQ(mode, kModeMsg);
        ++delivered;
        fault = f;
        rows = std::move(r);
    });
    job->Deliver(&CMyAppWinThread::progressStep, &open, [&] { ++steps; });
    job->Deliver(&CMyAppWinThread::directoryRead, closed, [&](int, UsbFault, std::vector<RecordRow>) { ++droppedCalls; });
    job->Deliver(&CMyAppWinThread::progressStep, closed, [&] { ++droppedCalls; });
    ASSERT_TRUE(job->StartListenDirectory(kModeMsg));
    // Wait only joins the worker. The reports stay queued until Deliver runs the posted events on
    // this thread.
    job->Wait();
    // The finished carrier refuses a second start, so each job needs a fresh CMyAppWinThread.
    EXPECT_FALSE(job->StartListenDirectory(kModeMsg));  // one job per object
    delete closed;  // the window closes before the reports arrive
    Deliver();
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(droppedCalls, 0);
    EXPECT_EQ(fault, UsbFault::None);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(steps, 2);
    // The carrier may go before its reports are delivered.
    job.reset();
    Deliver();
}

TEST_F(UsbJobThread, FailedDirectoryReadIsReportedApartFromAnEmptyOne) {
    // The empty pass has no records and expects None. The failing pass adds one record with short
    // replies and expects ShortReply. Both give empty rows, so only the fault tells them apart.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "empty");
        if (failing) {
            AddAudio(kModeStudy, 1);
            SetFaults([](Faults& f) { f.shortReplies = true; });
        }
        CMyAppWinThread job;
        QObject view;
        // Optional, so a report that never arrives fails the ASSERT instead of reading as None.
        std::optional<UsbFault> fault;
        std::vector<RecordRow> rows;
        job.Deliver(&CMyAppWinThread::directoryRead, &view, [&](int, UsbFault f, std::vector<RecordRow> r) {
            fault = f;
            rows = std::move(r);
        });
        ASSERT_TRUE(job.StartListenDirectory(kModeStudy));
        job.Wait();
        Deliver();
        ASSERT_TRUE(fault);
        EXPECT_EQ(*fault, failing ? UsbFault::ShortReply : UsbFault::None);
        EXPECT_TRUE(rows.empty());
    }
}

TEST_F(UsbJobThread, DownloadedFilesAreReadBackIntoTheList) {
    RecorderDirectory directory(nullptr);
    const UsbAccess access;
    AddFile("already.txt", 3);
    // The directory is read first so that each new record read afterwards is added to a known list
    // holding already.txt.
    ASSERT_EQ(directory.Read(access, kModeFile), UsbFault::None);
    std::vector<TransferEntry> files;
    for (int i = 0; i < 3; ++i) {
        const fs::path p = folder_ / ("new" + std::to_string(i) + ".txt");
        // File i holds 100*i+5 copies of the letter 'a'+i, giving 5, 105 and 205 bytes.
        std::ofstream(p) << std::string(static_cast<size_t>(100 * i + 5), 'a' + i);
        files.push_back(*LocalTransferEntry(p, 0));
    }
    CMyAppWinThread job;
    QObject view;
    std::vector<RecorderDirectory::NewRecordRead> reads;
    std::optional<JobResult> ended;
    // The single-record read after each download runs on the view's thread,
    // before the next file goes; it asks for the record after those the
    // recorder counted before the file.
    std::vector<size_t> heldAtRead;
    std::vector<uint32_t> numbers;
    job.Deliver(&CMyAppWinThread::readNewRecord, &view, [&](int mode, uint number) {
        heldAtRead.push_back(recorder_->Records(kModeFile).size());
        numbers.push_back(number);
        reads.push_back(directory.ReadNewRecord(access, mode, number));
        // RecordRead tells the job the read is done. Since the next file waits for it, each read
        // sees exactly one more record: 2, then 3, then 4.
        job.RecordRead();
    });
    job.Deliver(&CMyAppWinThread::transferEnded, &view, [&](JobResult r) { ended = r; });
    ASSERT_TRUE(job.StartDownloadFiles(kModeFile, files));
    // Reports are pumped in a loop instead of calling Wait, because each read runs here before the
    // next file goes. The 60-second bound keeps a stuck job from hanging the test.
    const QDeadlineTimer bound(60000);
    while (!ended && !bound.hasExpired()) {
        Deliver();
        std::this_thread::yield();
    }
    EXPECT_EQ(heldAtRead, (std::vector<size_t>{2, 3, 4}));
    EXPECT_EQ(ended, JobResult::Done);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3, 4}));
    ASSERT_EQ(reads.size(), 3u);
    for (const auto& read : reads) {
        EXPECT_EQ(read.record, UsbFault::None);
        EXPECT_FALSE(read.directory);
    }
    // Afterwards the directory's rows must match the recorder's records one for one by name,
    // already.txt included.
    const auto records = recorder_->Records(kModeFile);
    ASSERT_EQ(directory.Rows(kModeFile).size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(std::get<FileRow>(directory.Rows(kModeFile)[i]).name, records[i].name);
}

TEST_F(UsbJobThread, ACancelledDownloadTellsWhatItWasWriting) {
    AddFile("already.txt", 3);
    std::vector<TransferEntry> files;
    for (int i = 0; i < 2; ++i) {
        const fs::path p = folder_ / ("new" + std::to_string(i) + ".txt");
        // Files of 5000 and 10000 bytes. At 128 bytes a piece, the first needs 40 pieces, since
        // 5000/128 rounds up to 40.
        std::ofstream(p) << std::string(static_cast<size_t>(5000 * (i + 1)), 'a');
        files.push_back(*LocalTransferEntry(p, 0));
    }
    CMyAppWinThread job;
    // Counted on the worker thread, because the connection below is direct.
    std::atomic<int> steps{0};
    // Cancelled on the worker thread in the middle of the second file (the
    // first goes as 40 pieces).
    QObject::connect(&job, &CMyAppWinThread::progressStep, &job, [&] {
        // The 45th step is the fifth piece of the second file. That is why at least 5*128 bytes
        // are expected to have been offered, and why rowsBefore holds already.txt and the first
        // file.
        if (++steps == 45) job.Cancel();
    }, Qt::DirectConnection);
    ASSERT_TRUE(job.StartDownloadFiles(kModeFile, files));
    job.Wait();
    const DownloadReport& report = job.downloadReport();
    EXPECT_EQ(report.stored, 1u);
    EXPECT_TRUE(report.writing.started);
    ASSERT_TRUE(report.writing.rowsBefore);
    EXPECT_EQ(report.writing.rowsBefore->size(), 2u);
    EXPECT_GE(report.writing.offered, 5u * 128);
    EXPECT_EQ(report.partial.record, PartialRecord::None);  // the canceller checks, not the job
}

TEST_F(UsbJobThread, CancelEndsASilentUploadAndDestroyingTheCarrierCancelsToo) {
    AddFile("quiet.txt", 5000);
    // The recorder stops answering data, and the one-hour timeout means only a cancel can end the
    // wait.
    SetFaults([](Faults& f) { f.silentData = true; });
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);
    patient.cleanupTimeout = std::chrono::milliseconds(1000);  // answered at once, but the machine may be loaded
    for (bool byDestroying : {false, true}) {
        SCOPED_TRACE(byDestroying ? "destroyed" : "cancelled");
        auto job = std::make_unique<CMyAppWinThread>(patient);
        QObject dialog;
        std::optional<JobResult> ended;
        job->Deliver(&CMyAppWinThread::transferEnded, &dialog, [&](JobResult r) { ended = r; });
        ASSERT_TRUE(job->StartUploadFiles(kModeFile, folder_, {{1, "quiet.txt", 5000}}));
        while (device_->PendingTransfers() == 0) std::this_thread::yield();
        if (byDestroying) {
            // Destroying the carrier while the upload waits must cancel it too. No transferEnded
            // value is checked in this pass.
            job.reset();
        } else {
            job->Cancel();
            job->Wait();
            EXPECT_TRUE(job->Finished());
        }
        Deliver();
        if (!byDestroying) {
            EXPECT_EQ(ended, JobResult::Cancelled);
        }
        // Either way, no partial file is left in the target folder.
        EXPECT_TRUE(fs::is_empty(folder_));
        devio::Handle pipe;
        // Opening PIPE00 succeeds only if the job released its handle.
        EXPECT_EQ(UsbAccess().OpenUsbPipe("PIPE00", pipe), UsbFault::None);
    }
}

TEST_F(UsbJobThread, LocalListingSortsAndFilters) {
    // A hidden folder and a hidden .mp3 are created, and neither is expected in any listing.
    for (const char* d : {"beta", "Alpha", "gamma", ".hidden-dir"}) fs::create_directories(folder_ / d);
    for (const char* f : {"x.MP3", "a.mp3", "b.wav", "c.WAV", "d.48", "e.32", "f.128", "g.txt", ".h.mp3", "mp3"})
        std::ofstream(folder_ / f) << f;
    struct Case {
        LocalFilter filter;
        std::vector<std::string> files;
    };
    // The file order is ascending with case ignored. The file named "mp3", which has no extension,
    // passes the Mp3 filter, and Recorder keeps .48, .32 and .128.
    const std::vector<Case> cases = {
        {LocalFilter::All, {"a.mp3", "b.wav", "c.WAV", "d.48", "e.32", "f.128", "g.txt", "mp3", "x.MP3"}},
        {LocalFilter::Mp3, {"a.mp3", "mp3", "x.MP3"}},
        {LocalFilter::Wav, {"b.wav", "c.WAV"}},
        {LocalFilter::Recorder, {"d.48", "e.32", "f.128"}},
    };
    for (const Case& c : cases) {
        CMyAppWinThread job;
        QObject view;
        QString listed;
        std::vector<LocalFileRow> rows;
        std::optional<bool> failed;
        job.Deliver(&CMyAppWinThread::localFolder, &view, [&](QString f) { listed = f; });
        job.Deliver(&CMyAppWinThread::localRows, &view, [&](std::vector<LocalFileRow> r) { rows = std::move(r); });
        // Optional, so a missing report is told apart from a listing that did not fail.
        job.Deliver(&CMyAppWinThread::localListed, &view, [&](bool f) { failed = f; });
        ASSERT_TRUE(job.StartFindLocalFiles(folder_, c.filter));
        job.Wait();
        Deliver();
        EXPECT_EQ(failed, false);
        EXPECT_EQ(listed.toStdString(), folder_.string());
        std::vector<std::string> folders, files;
        for (const LocalFileRow& r : rows) {
            (r.isFolder ? folders : files).push_back(r.name);
            EXPECT_EQ(r.typeText, r.isFolder ? "Folder" : "File");
            EXPECT_EQ(r.folder, folder_.string());
            if (!r.isFolder) {
                // Each file was written with its own name as content, so its size text equals the
                // length of its name.
                EXPECT_EQ(r.sizeText, std::to_string(r.name.size()));
            }
        }
        // Folders pass every filter and come in this order, with gamma first and "." last. The
        // hidden folder is left out.
        EXPECT_EQ(folders, (std::vector<std::string>{"gamma", "beta", "Alpha", "..", "."}));
        EXPECT_EQ(files, c.files);
    }
    // A folder that cannot be read, and a relative one, are failures.
    EXPECT_FALSE(FindLocalFiles(folder_ / "missing", LocalFilter::All));
    EXPECT_FALSE(FindLocalFiles("relative", LocalFilter::All));
}

}  // namespace
}  // namespace tethra::usb_link
