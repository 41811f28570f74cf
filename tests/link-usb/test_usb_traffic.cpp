// What goes over the bus when the user works with the recorder through the
// views: the program's USB stack on the libusb back end, libusb being the
// test double that answers with the simulated recorder and logs every setup
// packet and bulk transfer in the order they finished.  Connect, a failed
// directory read, a cancelled download (abort accepted and refused), a FILE
// file stopped half way, a download of two files, each step by step, and
// the recorder pulled out during a download.
#include "LocFileView.h"
#include "RecorderStatus.h"
#include "ServFileView.h"
#include "TransferDialogs.h"
#include "UsbHost.h"
#include "UsbTexts.h"
#include "libusb_double.h"
#include "linked_views.h"
#include "recording_prompt.h"
#include "test_app.h"
#include "usb_recorder_fixture.h"

#include <tethra/usbsim/recorder.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;
using Faults = usbsim::UsbRecorder::Faults;

constexpr uint8_t kCall = 0xFF;  // a synchronous libusb call in the double's log
constexpr int kBoundMs = 60000;  // the safety net of every wait

using testing::SelectingView;

// How a bulk transfer ended, when it did not complete.
std::string Ending(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return "";
    case LIBUSB_TRANSFER_STALL: return " stalled";
    case LIBUSB_TRANSFER_CANCELLED: return " cancelled";
    case LIBUSB_TRANSFER_TIMED_OUT: return " timed out";
    case LIBUSB_TRANSFER_NO_DEVICE: return " no device";
    default: return " failed";
    }
}

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// One entry of the log in words: "reset 81" (a pipe reset: the halt of the
// endpoint cleared), "request A2" (a vendor request, "refused" when the
// recorder stalled it), "in 16" and "out 128" (bulk transfers with the
// bytes moved, and how one ended that did not complete: "out 0 stalled",
// "in 0 cancelled").  Repeated bulk transfers are counted: "in 16 x8".
std::vector<std::string> Words(const std::vector<tethra::testing::LibusbDouble::Record>& log) {
    std::vector<std::string> words;
    std::string last;
    int repeats = 0;
    auto flush = [&] {
        if (repeats > 0) words.push_back(repeats == 1 ? last : last + " x" + std::to_string(repeats));
    };
    for (const auto& r : log) {
        std::string word;
        if (r.type == kCall && r.setup.size() >= 2 && r.setup[0] == 0x02 && r.setup[1] == 1)
            word = "reset " + Hex(r.endpoint);
        else if (r.type == LIBUSB_TRANSFER_TYPE_CONTROL && r.setup.size() >= 2 && (r.setup[0] & 0x60) == 0x40)
            word = "request " + Hex(r.setup[1]) + (r.status == LIBUSB_TRANSFER_COMPLETED ? "" : " refused");
        else if (r.type == LIBUSB_TRANSFER_TYPE_BULK)
            word = std::string(r.endpoint & 0x80 ? "in " : "out ") + std::to_string(r.actual) + Ending(r.status);
        else
            continue;  // the standard requests of the driver's start
        const bool bulk = word.rfind("in ", 0) == 0 || word.rfind("out ", 0) == 0;
        if (bulk && word == last) {
            ++repeats;
            continue;
        }
        flush();
        last = word;
        repeats = 1;
    }
    flush();
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + "\n";
    return text;
}

class UsbTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        tethra::testing::App<QApplication>();
        device_ = std::make_shared<usb::SimRecorder>();
        recorder_ = std::make_unique<usbsim::UsbRecorder>(device_);
        libusb_ = std::make_unique<tethra::testing::LibusbDouble>(device_);
        folder_ = fs::temp_directory_path() / ("tethra-traffic-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        libusb_->PlugIn();
        UsbHost::Options o;
        o.driverLibrary = TETHRA_BIN_DIR "/libTQUSB.so";
        o.makeLibusbCalls = [this] { return libusb_->Calls(); };
        host_ = std::make_unique<UsbHost>(o);
        ASSERT_EQ(host_->error(), "");
        libusb_->Flush();
        host_->WaitIdle();
        ASSERT_EQ(host_->status().state, UsbHost::State::Attached) << host_->status().detail;

        recorderView_ = std::make_unique<ui::CServFileView>(nullptr, access_, directory_, prompt_,
                                                             [this](int pane, const QString& text) {
                                                                 if (pane >= 1 && pane <= 2) panes_[pane - 1] = text;
                                                             });
        QObject::connect(recorderView_.get(), &ui::CServFileView::directoryReadEnded, recorderView_.get(),
                         [this](int, UsbFault) { ++readsEnded_; });
        localView_ = std::make_unique<SelectingView>(nullptr);
        ui::LocalTransferLinks links = testing::LinkViews(*localView_, *recorderView_, access_, prompt_);
        // A download to cancel stops at its first block, as the transfer
        // window's Cancel would at that moment.
        links.jobMade = [this](CMyAppWinThread& job) {
            if (beforeJob_) beforeJob_(job);
            if (!cancelAtFirstBlock_) return;
            QObject::connect(&job, &CMyAppWinThread::progressStep, &job, [this, &job] {
                if (!stopped_.exchange(true)) job.Cancel();
            }, Qt::DirectConnection);
        };
        localView_->SetTransferLinks(links);
    }
    void TearDown() override {
        localView_.reset();
        recorderView_.reset();
        host_.reset();
        libusb_.reset();
        recorder_.reset();
        fs::remove_all(folder_);
    }

    // Lets the events run until `done`, within the safety net.
    static bool RunUntil(const std::function<bool()>& done) {
        QTimer tick;  // wakes the loop now and then to look again
        tick.start(10);
        const QDeadlineTimer bound(kBoundMs);
        while (!done() && !bound.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return done();
    }

    // The log from here on, in words.
    void StartLog() { logStart_ = libusb_->Log().size(); }
    std::vector<std::string> Logged() const {
        auto log = libusb_->Log();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, log.size())));
        return Words(log);
    }

    // Connect (the Read button) in the mode, to its end.
    void ReadDirectory(int mode = kModeFile) {
        const int before = readsEnded_;
        if (recorderView_->mode() == mode) recorderView_->OnReadDirectory();
        else if (mode == kModeFile) recorderView_->OnModeFile();
        else recorderView_->OnModeMsg();  // no cache: the recorder is read
        ASSERT_TRUE(RunUntil([&] { return readsEnded_ > before; }));
        ASSERT_EQ(recorderView_->mode(), mode);
    }

    LocalFileRow LocalFile(const std::string& name, size_t size) {
        std::ofstream(folder_ / name, std::ios::binary) << std::string(size, 'f');
        return LocalFileRow{name, "", std::to_string(size), "File", folder_.string(), false};
    }

    // Runs the download of the rows to its end.
    void Download(std::vector<LocalFileRow> rows) {
        localView_->rows = std::move(rows);
        localView_->OnDownload();
        ASSERT_TRUE(RunUntil([&] { return !localView_->downloadJob() && !localView_->transferDialog(); }));
    }

    // Starts the download of one file; its job stops at its first block,
    // then the user presses Cancel.
    void CancelledDownload(const LocalFileRow& row) {
        cancelAtFirstBlock_ = true;
        stopped_ = false;
        localView_->rows = {row};
        localView_->OnDownload();
        ASSERT_NE(localView_->transferDialog(), nullptr);
        const QDeadlineTimer bound(kBoundMs);
        while (!stopped_ && !bound.hasExpired()) std::this_thread::yield();
        ASSERT_TRUE(stopped_);
        StartLog();  // what the cancel sends
        localView_->transferDialog()->cancelButton()->click();
        ASSERT_TRUE(RunUntil([&] { return !localView_->downloadJob() && !localView_->transferDialog(); }));
        cancelAtFirstBlock_ = false;
    }

    void SetFaults(void (*set)(Faults&)) {
        Faults f = recorder_->GetFaults();
        set(f);
        recorder_->SetFaults(f);
    }

    std::shared_ptr<usb::SimRecorder> device_;
    std::unique_ptr<usbsim::UsbRecorder> recorder_;
    std::unique_ptr<tethra::testing::LibusbDouble> libusb_;
    std::unique_ptr<UsbHost> host_;
    fs::path folder_;
    UsbAccess access_;  // derived fixtures may set it in their constructor
    RecorderDirectory directory_{nullptr};
    ui::RecordingPrompt prompt_;
    std::unique_ptr<ui::CServFileView> recorderView_;
    std::unique_ptr<SelectingView> localView_;
    QString panes_[2];
    int readsEnded_ = 0;
    size_t logStart_ = 0;
    bool cancelAtFirstBlock_ = false;
    // Runs when the download job is made, after the view's own checks.
    std::function<void(CMyAppWinThread& job)> beforeJob_;
    std::atomic<bool> stopped_{false};
};

// The memory status as the recorder view reads it: the IN pipe reset
// through its handle, the request, the five bytes.
const std::vector<std::string> kSpaceRead = {"reset 81", "request 50", "in 5"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(UsbTraffic, ConnectReadsTheMemoryStatusBeforeTheDirectory) {
    recorder_->AddRecord(kModeFile, testing::FileRecord("one.txt", testing::Pattern(10, 1)));
    recorder_->AddRecord(kModeFile, testing::FileRecord("two.txt", testing::Pattern(20, 2)));
    StartLog();
    ReadDirectory();
    EXPECT_EQ(Joined(Logged()),
              Joined(std::vector<std::string>{"reset 81"} + kSpaceRead + std::vector<std::string>{"request A3", "in 16 x16", "in 0"}));
    EXPECT_EQ(recorderView_->RecordCount(), 2);
    EXPECT_TRUE(panes_[1].startsWith(ui::kFreeSpace)) << panes_[1].toStdString();
    EXPECT_NE(panes_[1], QString(ui::kFreeSpace) + ui::kUnknownSpace);
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
}

TEST_F(UsbTraffic, FailedDirectoryReadStillRefreshesTheMemoryPanes) {
    ReadDirectory();
    ASSERT_NE(panes_[0], QString(ui::kTotalSpace) + ui::kUnknownSpace);
    SetFaults([](Faults& f) { f.failRequests = true; });
    StartLog();
    ReadDirectory();
    EXPECT_EQ(Joined(Logged()), Joined({"reset 81", "reset 81", "request 50 refused", "request A3 refused"}));
    EXPECT_EQ(panes_[0], QString(ui::kTotalSpace) + ui::kUnknownSpace);
    EXPECT_EQ(panes_[1], QString(ui::kFreeSpace) + ui::kUnknownSpace);
    EXPECT_EQ(prompt_.texts, QStringList{ui::kReadInfoFailed});
}

TEST_F(UsbTraffic, CancelledDownloadIsCleanedUpOnceByTheCancel) {
    recorder_->AddRecord(kModeFile, testing::FileRecord("kept.txt", testing::Pattern(10, 1)));
    ReadDirectory();
    const LocalFileRow row = LocalFile("big.bin", 20000);
    // The recorder takes the abort: nothing more than the abort and the
    // OUT pipe's reset.
    CancelledDownload(row);
    EXPECT_EQ(Joined(Logged()), Joined({"request 88", "reset 02"}));
    // It refuses the abort: the list is read to find a record of the file
    // (there is none), then the pipe is reset.
    SetFaults([](Faults& f) { f.failAbortDownload = true; });
    CancelledDownload(row);
    EXPECT_EQ(Joined(Logged()),
              Joined({"request 88 refused", "reset 81", "request A3", "in 16 x8", "in 0", "reset 02"}));
    EXPECT_EQ(recorder_->Records(kModeFile).size(), 1u);
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
}

// A FILE download that fails or is cancelled half way while the recorder
// refuses the abort.  The recorder lists a file by the FileHead it came
// with, so a partial record shows the whole file's size and time: it is the
// file's when it follows the records held just before the file and carries
// the FileHead that was sent.  Then it is deleted and every other record
// stays; a record that cannot be proven the file's stays and the user is
// told.
TEST_F(UsbTraffic, AFileModePartialRecordIsDeletedOnlyWhenItsFileHeadProvesIt) {
    using Trap = tethra::testing::LibusbDouble::Trap;
    using Record = usbsim::UsbRecorder::Record;
    // A record not of this download that turns up on the recorder as the
    // file starts: the file's name and size at another time, or another file.
    auto appearing = [](const std::string& name, size_t size) {
        Record r = testing::FileRecord(name, testing::Pattern(size, 9));
        r.created = {3, 5, 9, 2, 43, 57};
        return std::optional<Record>(r);
    };
    struct Case {
        const char* what;
        bool cancel;         // the user cancels at the first block; else a write stalls
        bool keepPartial;    // the recorder keeps what arrived of the file
        std::optional<Record> appears;
        bool proven;         // the partial record is proven and deleted
    };
    const Case cases[] = {
        {"a write stalls, the recorder keeps the partial record", false, true, {}, true},
        {"cancelled, the recorder keeps the partial record", true, true, {}, true},
        {"a write stalls, the file dropped, a record of its name and size at another time", false, false,
         appearing("b.txt", 5000), false},
        {"cancelled, the file dropped, a record of another name", true, false, appearing("c.txt", 5000), false},
        {"a write stalls, another record besides the partial one", false, true, appearing("c.txt", 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(directory_.Format(access_), UsbFault::None);
        recorder_->SetFaults({});
        recorder_->AddRecord(kModeFile, testing::FileRecord("kept.txt", testing::Pattern(10, 1)));
        recorder_->AddRecord(kModeFile, testing::FileRecord("other.txt", testing::Pattern(20, 2)));
        ReadDirectory();
        // A file of this run stored whole, with its own FileHead.
        Download({LocalFile("a.txt", 300)});
        std::vector<Record> expected = recorder_->Records(kModeFile);
        ASSERT_EQ(expected.size(), 3u);
        prompt_.texts.clear();
        SetFaults([](Faults& f) { f.failAbortDownload = true; });
        if (c.keepPartial) SetFaults([](Faults& f) { f.keepPartial = true; });
        std::atomic<bool> appeared{false};
        beforeJob_ = [&](CMyAppWinThread& job) {
            if (!c.appears) return;
            QObject::connect(&job, &CMyAppWinThread::progressStep, &job, [&] {
                if (!appeared.exchange(true)) recorder_->AddRecord(kModeFile, *c.appears);
            }, Qt::DirectConnection);
        };
        const LocalFileRow row = LocalFile("b.txt", 5000);
        if (c.cancel) {
            CancelledDownload(row);
        } else {
            // The FileHead, one piece of data, then the second piece stalls.
            libusb_->TrapTransfer(0x23, 0x02, 3, Trap::Stall);
            StartLog();
            Download({row});
            ASSERT_EQ(libusb_->Traps(), 0u);
        }
        beforeJob_ = nullptr;
        ASSERT_EQ(appeared, c.appears.has_value());
        if (c.appears) expected.push_back(*c.appears);
        const std::vector<Record> held = recorder_->Records(kModeFile);
        if (c.proven) {
            // The refused abort: the list is read, the partial record is
            // the one after the records held before, and it goes.
            std::vector<std::string> log;
            if (!c.cancel)
                log = kSpaceRead + std::vector<std::string>{"reset 02", "reset 81", "request A3", "in 16 x24", "in 0",
                                                            "reset 02", "request 23", "out 128 x2", "out 0 stalled"};
            log = log + std::vector<std::string>{"request 88 refused", "reset 81", "request A3", "in 16 x32", "in 0",
                                                 "request 43"};
            if (c.cancel) log.push_back("reset 02");
            EXPECT_EQ(Joined(Logged()), Joined(log));
            EXPECT_EQ(held, expected);
            EXPECT_EQ(prompt_.texts, c.cancel ? QStringList() : QStringList{ui::kDownloadWriteFailed});
        } else {
            // Nothing is deleted: the records appeared stay, and so does
            // the partial record the recorder kept.
            ASSERT_EQ(held.size(), expected.size() + (c.keepPartial ? 1 : 0));
            EXPECT_EQ(std::vector<Record>(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                      expected);
            const QString note = QString(ui::kPartialRecordLeft).arg("b.txt");
            EXPECT_EQ(prompt_.texts, QStringList{QString(c.cancel ? ui::kCancelFailed : ui::kDownloadWriteFailed) +
                                                 "\n" + note});
        }
        // The list shows what the recorder holds.
        EXPECT_EQ(recorderView_->RecordCount(), static_cast<int>(held.size()));
    }
}

TEST_F(UsbTraffic, EachDownloadedFileIsReadBackBeforeTheNext) {
    ReadDirectory();
    const std::vector<LocalFileRow> rows = {LocalFile("a.txt", 300), LocalFile("b.txt", 100)};
    StartLog();
    Download(rows);
    // Per file: the recorder's own list of the mode (its count is what the
    // new record and any clean-up go by), the OUT pipe's reset, the download
    // request, the header and the data in 128-byte pieces; then the new
    // record is read back (the IN pipe's reset, the record request, eight
    // blocks and the end) and the memory status shown.
    const std::vector<std::string> expected =
        kSpaceRead + std::vector<std::string>{"reset 02"} +
        std::vector<std::string>{"reset 81", "request A3", "in 0"} +
        std::vector<std::string>{"reset 02", "request 23", "out 128 x3", "out 44", "reset 81", "request 53", "in 16 x8", "in 0"} +
        kSpaceRead + std::vector<std::string>{"reset 81", "request A3", "in 16 x8", "in 0"} +
        std::vector<std::string>{"reset 02", "request 23", "out 128", "out 100", "reset 81", "request 53", "in 16 x8", "in 0"} +
        kSpaceRead;
    EXPECT_EQ(Joined(Logged()), Joined(expected));
    EXPECT_EQ(recorderView_->RecordCount(), 2);
    EXPECT_EQ(recorder_->Records(kModeFile).size(), 2u);
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
}

TEST_F(UsbTraffic, DownloadFailuresSayWhatFailed) {
    devio::Handle held;  // the OUT pipe, taken by someone else
    struct Case {
        const char* what;
        int mode;
        std::vector<std::string> files;
        std::function<void()> fault;  // once the view's checks have passed
        QString text;
    };
    const std::vector<Case> cases = {
        {"pipe in use", kModeFile, {"a.txt"}, [&] { ASSERT_EQ(access_.OpenUsbPipe("PIPE01", held), UsbFault::None); },
         ui::kDownloadResetFailed},
        {"request refused", kModeFile, {"a.txt"}, [&] { SetFaults([](Faults& f) { f.failRequests = true; }); },
         ui::kDownloadRequestFailed},
        {"header refused", kModeFile, {"a.txt"}, [&] { SetFaults([](Faults& f) { f.stallPipes = true; }); },
         ui::kDownloadHeadFailed},
        {"data refused", kModeMsg, {"a.32"}, [&] { SetFaults([](Faults& f) { f.stallPipes = true; }); },
         ui::kDownloadWriteFailed},
        {"second file gone", kModeFile, {"a.txt", "b.txt"}, [&] { fs::remove(folder_ / "b.txt"); },
         "Failed to download 2 file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LocalFileRow> rows;
        for (const std::string& name : c.files) rows.push_back(LocalFile(name, 300));
        ReadDirectory(c.mode);
        prompt_.texts.clear();
        beforeJob_ = [&c](CMyAppWinThread&) { c.fault(); };
        Download(rows);
        beforeJob_ = nullptr;
        held = devio::Handle();
        recorder_->SetFaults({});
        EXPECT_EQ(prompt_.texts, QStringList{c.text});
    }
}

// The recorder pulled out at a chosen transfer of a download: during the
// directory read before the first or the second file, or during the
// directory read made again after a read-back that failed.  Each shows the
// unplug notice and no text that blames a step, whether the program hears
// of the departure at once or only after the download has ended (libusb may
// report it after the transfers have failed).
TEST_F(UsbTraffic, AnUnplugDuringADirectoryReadOfADownloadShowsTheUnplugNotice) {
    using Trap = tethra::testing::LibusbDouble::Trap;
    recorderView_->SetNoRecorderText([this] { return ui::NoRecorderText(host_->status()); });
    using Place = tethra::testing::LibusbDouble::TrapPlace;  // occurrence: of the request within the download
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<Place> traps;
        size_t stored;  // files that reached the recorder
    };
    const Case cases[] = {
        {"at the directory read before the first file", {"a.txt", "b.txt"}, {{0xA3, 0x81, 1, Trap::PullOut, 1}}, 0},
        {"in the middle of the directory read before the second file", {"a.txt", "b.txt"},
         {{0xA3, 0x81, 3, Trap::PullOut, 2}}, 1},
        {"at the directory read after a failed read-back", {"a.txt"},
         {{0x53, 0x81, 1, Trap::Stall, 1}, {0xA3, 0x81, 1, Trap::PullOut, 2}}, 1},
    };
    for (const Case& c : cases) {
        for (bool heardLate : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (heardLate ? ", departure heard late" : ", departure heard at once"));
            ASSERT_EQ(directory_.Format(access_), UsbFault::None);
            ReadDirectory();
            std::vector<LocalFileRow> rows;
            for (const std::string& name : c.files) rows.push_back(LocalFile(name, 300));
            libusb_->HoldDepartures(heardLate);
            libusb_->TrapTransfers(c.traps);
            prompt_.texts.clear();
            Download(rows);
            EXPECT_EQ(libusb_->Traps(), 0u);
            EXPECT_EQ(prompt_.texts.join('\n').toStdString(), ui::kRecorderUnplugged);
            EXPECT_EQ(recorder_->Records(kModeFile).size(), c.stored);
            // The departure is heard; plugged in again, the recorder is
            // started anew for the next case.
            libusb_->ReportDepartures();
            libusb_->HoldDepartures(false);
            libusb_->Flush();
            host_->WaitIdle();
            EXPECT_EQ(host_->status().state, UsbHost::State::Unplugged);
            libusb_->PlugIn();
            libusb_->Flush();
            host_->WaitIdle();
            ASSERT_EQ(host_->status().state, UsbHost::State::Attached) << host_->status().detail;
        }
    }
}

TEST_F(UsbTraffic, ClosingTheViewsDuringADownloadStopsAndAbortsIt) {
    ReadDirectory();
    // The first file has reached the recorder; the job waits for its
    // read-back, which never comes: the program is closing.
    std::atomic<bool> firstStored{false};
    beforeJob_ = [&](CMyAppWinThread& job) {
        QObject::connect(&job, &CMyAppWinThread::readNewRecord, &job, [&] { firstStored = true; },
                         Qt::DirectConnection);
    };
    localView_->rows = {LocalFile("a.txt", 300), LocalFile("b.txt", 300)};
    localView_->OnDownload();
    const QDeadlineTimer bound(kBoundMs);
    while (!firstStored && !bound.hasExpired()) std::this_thread::yield();
    ASSERT_TRUE(firstStored);
    StartLog();
    localView_.reset();
    EXPECT_EQ(Joined(Logged()), Joined({"request 88", "reset 02"}));
    EXPECT_EQ(recorder_->Records(kModeFile).size(), 1u);
}

// A recorder that leaves a downloaded file's read-back unanswered, so that
// the list stops following it, and then sees a download fail or be
// cancelled half way.  A read the recorder leaves unanswered ends at the
// short time limit.
class UsbTrafficStaleList : public UsbTraffic {
protected:
    using Trap = tethra::testing::LibusbDouble::Trap;
    UsbTrafficStaleList() { access_ = UsbAccess(testing::ShortTimeout()); }

    // A 32 kbit/s recording of `bytes` on the recorder.
    void AddRecording(size_t bytes) {
        usbsim::UsbRecorder::Record r;
        r.rateCode = 1;
        const auto seconds = static_cast<uint8_t>(bytes / 4000);
        r.length = {0, 0, seconds};
        r.created = {26, 5, 9, 14, 30, 0};
        r.data = testing::Pattern(bytes, seconds);
        recorder_->AddRecord(kModeMsg, r);
    }
    // The recorder holds three recordings and the list shows them; then
    // `earlier` is downloaded, the recorder stores it as record 4 and never
    // answers its read-back: the program says so and reads the list again.
    void StoreWithoutReadBack(size_t earlier) {
        ASSERT_EQ(directory_.Format(access_), UsbFault::None);
        recorder_->SetFaults({});
        for (size_t bytes : {8000, 12000, 16000}) AddRecording(bytes);
        ReadDirectory(kModeMsg);
        ASSERT_EQ(recorderView_->RecordCount(), 3);
        prompt_.texts.clear();
        libusb_->TrapTransfer(0x52, 0x81, 1, Trap::Hold);
        const std::string name = "d" + std::to_string(earlier) + ".32";
        StartLog();
        Download({LocalFile(name, earlier)});
        ASSERT_EQ(libusb_->Traps(), 0u);
        const std::string full = "out 128 x" + std::to_string(earlier / 128);
        const std::string last = "out " + std::to_string(earlier % 128);
        EXPECT_EQ(Joined(Logged()),
                  Joined(kSpaceRead + std::vector<std::string>{"reset 02", "reset 81", "request A2", "in 16 x3", "in 0",
                                                               "reset 02", "request 22", full, last, "reset 81",
                                                               "request 52", "in 0 cancelled", "reset 81", "request A2",
                                                               "in 16 x4", "in 0"} +
                         kSpaceRead));
        EXPECT_EQ(prompt_.texts, QStringList{ui::kReadRecordFailed});
        ASSERT_EQ(recorder_->Records(kModeMsg).size(), 4u);
        EXPECT_EQ(recorderView_->RecordCount(), 4);
        prompt_.texts.clear();
    }
    // The list the program shows is the recorder's.
    void ExpectListed() {
        std::vector<RecordRow> rows;
        ASSERT_EQ(ReadDirectoryRows(access_, kModeMsg, rows), UsbFault::None);
        ASSERT_EQ(directory_.Rows(kModeMsg).size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& shown = std::get<AudioRow>(directory_.Rows(kModeMsg)[i]);
            const auto& held = std::get<AudioRow>(rows[i]);
            EXPECT_EQ(shown.number, held.number);
            EXPECT_EQ(shown.rateText, held.rateText);
            EXPECT_EQ(shown.lengthText, held.lengthText);
        }
    }
};

// What the recorder does with a file that stopped half way, and what the
// program is to make of it: a record proven the partial one goes, a record
// that may be a file stored whole stays and the user is told.
struct HalfWay {
    const char* what;
    size_t earlier;     // the file stored before, without its read-back
    bool abortRefused;
    bool keepPartial;   // the recorder keeps what arrived as a record
    size_t records;     // held afterwards
    bool noteLeft;      // the user is told a partial record may be left
};

const HalfWay kHalfWay[] = {
    {"the recorder drops the partial file", 1000, true, false, 4, false},
    {"it keeps a partial record shorter than any file stored whole", 40000, true, true, 4, false},
    {"it keeps a partial record as long as a file stored whole", 1000, true, true, 5, true},
};

TEST_F(UsbTrafficStaleList, AFailedWriteAfterAFailedReadBackDeletesNoCompleteRecord) {
    std::vector<HalfWay> cases = {{"the recorder takes the abort", 1000, false, true, 4, false}};
    cases.insert(cases.end(), std::begin(kHalfWay), std::end(kHalfWay));
    for (const HalfWay& c : cases) {
        SCOPED_TRACE(c.what);
        StoreWithoutReadBack(c.earlier);
        const auto earlier = recorder_->Records(kModeMsg)[3];
        SetFaults(c.abortRefused ? +[](Faults& f) { f.failAbortDownload = true; } : +[](Faults&) {});
        if (c.keepPartial) SetFaults([](Faults& f) { f.keepPartial = true; });
        // The recorder stalls the third 128-byte write of the next file.
        libusb_->TrapTransfer(0x22, 0x02, 3, Trap::Stall);
        StartLog();
        Download({LocalFile("d5000.32", 5000)});
        std::vector<std::string> expected = kSpaceRead + std::vector<std::string>{
            "reset 02", "reset 81", "request A2", "in 16 x4", "in 0", "reset 02", "request 22", "out 128 x2", "out 0 stalled"};
        if (!c.abortRefused) {
            // Taken, the abort ends it: nothing is read, nothing deleted.
            expected.push_back("request 88");
        } else {
            // Refused: the list is read, and only a record proven the partial
            // one is deleted.
            const size_t listed = c.keepPartial ? 5 : 4;
            expected = expected + std::vector<std::string>{"request 88 refused", "reset 81", "request A2",
                                                           "in 16 x" + std::to_string(listed), "in 0"};
            if (c.records < listed) expected.push_back("request 42");
        }
        EXPECT_EQ(Joined(Logged()), Joined(expected));
        const auto held = recorder_->Records(kModeMsg);
        ASSERT_EQ(held.size(), c.records);
        EXPECT_EQ(held[3], earlier);
        QString text = ui::kDownloadWriteFailed;
        if (c.noteLeft) text += "\n" + QString(ui::kPartialRecordLeft).arg("d5000.32");
        EXPECT_EQ(prompt_.texts, QStringList{text});
        ExpectListed();
    }
}

TEST_F(UsbTrafficStaleList, ACancelWithTheAbortRefusedAfterAFailedReadBackDeletesNoCompleteRecord) {
    for (const HalfWay& c : kHalfWay) {
        SCOPED_TRACE(c.what);
        StoreWithoutReadBack(c.earlier);
        const auto earlier = recorder_->Records(kModeMsg)[3];
        SetFaults([](Faults& f) { f.failAbortDownload = true; });
        if (c.keepPartial) SetFaults([](Faults& f) { f.keepPartial = true; });
        CancelledDownload(LocalFile("d5000.32", 5000));
        // The refused abort: the list is read, and only a record proven the
        // partial one is deleted; the OUT pipe is reset.
        const size_t listed = c.keepPartial ? 5 : 4;
        std::vector<std::string> expected = {"request 88 refused", "reset 81", "request A2",
                                             "in 16 x" + std::to_string(listed), "in 0"};
        if (c.records < listed) expected.push_back("request 42");
        expected.push_back("reset 02");
        EXPECT_EQ(Joined(Logged()), Joined(expected));
        const auto held = recorder_->Records(kModeMsg);
        ASSERT_EQ(held.size(), c.records);
        EXPECT_EQ(held[3], earlier);
        QStringList texts;
        if (c.noteLeft) texts << QString(ui::kCancelFailed) + "\n" + QString(ui::kPartialRecordLeft).arg("d5000.32");
        EXPECT_EQ(prompt_.texts, texts);
        ExpectListed();
    }
}

TEST_F(UsbTrafficStaleList, TwoFilesWithTheFirstReadBackFailingBothShow) {
    ASSERT_EQ(directory_.Format(access_), UsbFault::None);
    for (size_t bytes : {8000, 12000, 16000}) AddRecording(bytes);
    ReadDirectory(kModeMsg);
    libusb_->TrapTransfer(0x52, 0x81, 1, Trap::Hold);
    StartLog();
    Download({LocalFile("a.32", 1000), LocalFile("b.32", 2000)});
    // The failed read-back of the first file: the list is read again before
    // the second file, whose record then follows the recorder's count.
    const std::vector<std::string> expected =
        kSpaceRead + std::vector<std::string>{"reset 02", "reset 81", "request A2", "in 16 x3", "in 0", "reset 02",
                                              "request 22", "out 128 x7", "out 104", "reset 81", "request 52",
                                              "in 0 cancelled", "reset 81", "request A2", "in 16 x4", "in 0"} +
        kSpaceRead +
        std::vector<std::string>{"reset 81", "request A2", "in 16 x4", "in 0", "reset 02", "request 22", "out 128 x15",
                                 "out 80", "reset 81", "request 52", "in 16", "in 0"} +
        kSpaceRead;
    EXPECT_EQ(Joined(Logged()), Joined(expected));
    EXPECT_EQ(prompt_.texts, QStringList{ui::kReadRecordFailed});
    ASSERT_EQ(recorder_->Records(kModeMsg).size(), 5u);
    EXPECT_EQ(recorderView_->RecordCount(), 5);
    ExpectListed();
}

TEST_F(UsbTrafficStaleList, ARecordingMadeOnTheRecorderSinceTheListWasReadIsNeitherDeletedNorTakenForAFile) {
    enum { Stored, Cancelled, WriteStalled };
    for (int how : {Stored, Cancelled, WriteStalled}) {
        SCOPED_TRACE(how == Stored ? "stored" : how == Cancelled ? "cancelled" : "a write stalled");
        ASSERT_EQ(directory_.Format(access_), UsbFault::None);
        recorder_->SetFaults({});
        for (size_t bytes : {8000, 12000, 16000}) AddRecording(bytes);
        ReadDirectory(kModeMsg);
        ASSERT_EQ(recorderView_->RecordCount(), 3);
        // The user records a message on the recorder itself: the list is
        // one short of what the recorder holds.
        AddRecording(4000);
        auto recorded = recorder_->Records(kModeMsg);
        prompt_.texts.clear();
        if (how == Stored) {
            // The file's record is the fifth, and is read back as such.
            Download({LocalFile("d5000.32", 5000)});
            ASSERT_EQ(recorder_->Records(kModeMsg).size(), 5u);
            EXPECT_EQ(prompt_.texts, QStringList());
            ExpectListed();
            continue;
        }
        SetFaults([](Faults& f) { f.failAbortDownload = true; });
        if (how == Cancelled) {
            CancelledDownload(LocalFile("d5000.32", 5000));
        } else {
            libusb_->TrapTransfer(0x22, 0x02, 3, Trap::Stall);
            Download({LocalFile("d5000.32", 5000)});
        }
        // The recorder dropped the partial file; its own count before the
        // file shows nothing was left of it.
        EXPECT_EQ(recorder_->Records(kModeMsg), recorded);
        EXPECT_EQ(prompt_.texts, how == Cancelled ? QStringList() : QStringList{ui::kDownloadWriteFailed});
        ExpectListed();
    }
}

}  // namespace
}  // namespace tethra::usb_link
