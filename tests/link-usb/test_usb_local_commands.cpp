// The local view's transfer and coder commands end to end: espeak-ng speech
// and a lame-made MP3 in a real folder, the coder libraries through the
// helper process, the download job through the driver to the simulated USB
// recorder, and the recorder view reading back each new record.  The
// refusals come with their exact texts; a cancel at each step leaves no
// partial output, no private folder and no stray record behind.
#include "LocFileView.h"
#include "LocalTransfers.h"
#include "RecorderJobs.h"
#include "ServFileView.h"
#include "TransferDialogs.h"
#include "UsbTexts.h"
#include "linked_views.h"
#include "recording_prompt.h"
#include "test_app.h"
#include "usb_recorder_fixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <fstream>
#include <iterator>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;
using ui::RecordingPrompt;

// A prompt that answers the questions as the test says and returns the
// save name the test put in.
class AnsweringPrompt : public RecordingPrompt {
public:
    // Records every message as RecordingPrompt does. An Ok-only box is answered Ok; any other
    // question gets the test's answer, No by default.
    platform::PromptAnswer message(const QString& title, const QString& text, platform::PromptIcon icon,
                                   platform::PromptButtons buttons) override {
        RecordingPrompt::message(title, text, icon, buttons);
        return buttons == platform::PromptButtons::Ok ? platform::PromptAnswer::Ok : answer;
    }
    // Keeps each filter asked for, so a test can check which file type the save dialog offered,
    // and returns the name the test preset.
    QString chooseSaveFile(const QString&, const QString&, const QString& filter) override {
        filters << filter;
        return saveName;
    }
    platform::PromptAnswer answer = platform::PromptAnswer::No;
    QString saveName;
    QStringList filters;
};

using testing::SelectingView;

// Reads the 16-bit samples of a WAV file's "data" chunk. It returns an empty vector when no such
// chunk is found.
std::vector<int16_t> WavSamples(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The "data" chunk's samples.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::string(bytes.data() + at, 4) == "data") {
            // The sample count is clipped to the bytes actually present. For example, a size of
            // 10000 with only 6000 bytes left gives 3000 samples.
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        // Chunks are padded to an even length: a chunk of size 5 moves the scan on by 8 + 5 + 1 =
        // 14 bytes.
        at += 8 + size + (size & 1);
    }
    return {};
}

// The signal-to-noise ratio in dB of `decoded` against `source`, after the
// best alignment within a few samples and the best gain.
double SnrDb(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    // Tries every lag from -16 to +16 samples and keeps the best result. -100 dB remains only if
    // no lag had energy on both sides.
    double best = -100;
    for (int lag = -16; lag <= 16; ++lag) {
        double sx = 0, sxy = 0, syy = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(decoded.size())) continue;
            const double x = source[i], y = decoded[static_cast<size_t>(j)];
            sx += x * x;
            sxy += x * y;
            syy += y * y;
        }
        if (syy <= 0 || sx <= 0) continue;
        // The least-squares gain makes a scaled decode count as clean. For example, y = 0.5x gives
        // sxy = 0.5·sx and syy = 0.25·sx, so gain = 2 and noise = sx − 2sx + sx = 0, which is
        // clamped to 1e-9.
        const double gain = sxy / syy;
        const double noise = sx - 2 * gain * sxy + gain * gain * syy;
        best = std::max(best, 10 * std::log10(sx / std::max(noise, 1e-9)));
    }
    return best;
}

// Builds a recorder view and a local view over a real "files" folder, linked as in the frame. The
// compress dialog is answered automatically, and work_ serves as the parent of the private work
// folders. Tests choose a cancel point through cancelAt_.
class UsbLocalCommands : public testing::UsbRecorderFolderTest {
protected:
    void SetUp() override {
        tethra::testing::App<QApplication>();
        UsbRecorderFolderTest::SetUp();
        work_ = folder_ / "work";
        files_ = folder_ / "files";
        fs::create_directories(work_);
        fs::create_directories(files_);
        // The recorder view shares access_, directory_ and prompt_ with the local view's links, so
        // a download's read-back appears in RecordCount().
        recorderView_ = std::make_unique<ui::CServFileView>(nullptr, access_, directory_, prompt_, ui::PaneSetter());
        localView_ = std::make_unique<SelectingView>(nullptr);
        localView_->ListFolder(QString::fromStdString(files_.string()), 0);
        ui::LocalTransferLinks links = testing::LinkViews(*localView_, *recorderView_, access_, prompt_);
        // Picks compressType_'s format button unless it is MP3, then accepts the dialog without
        // showing it.
        links.runCompressDialog = [this](ui::CCompressParamDlg& dialog) {
            if (compressType_ != ui::kCompressMp3) dialog.formatButton(compressType_)->click();
            dialog.accept();
            return true;
        };
        links.workParent = work_;
        // A job to cancel stops itself at its first report of progress, as
        // the transfer window's Cancel would at that moment; the test then
        // presses Cancel and the view cleans up.  The job's end waits until
        // Cancel is being pressed, so that its end report cannot close the
        // window first.
        links.jobMade = [this](CMyAppWinThread& job) {
            // Only the first report acts: exchange returns true on every later one. It runs on the
            // emitting thread (DirectConnection) and parks that job after Cancel until the test
            // sets pressing_, or until 60 s pass.
            auto stop = [&job, this](auto...) {
                if (cancelled_.exchange(true)) return;
                job.Cancel();
                const QDeadlineTimer bound(60000);
                while (!pressing_ && !bound.hasExpired()) std::this_thread::yield();
            };
            // Coder jobs are stopped at their first codecProgress; download jobs at their first
            // progressStep.
            if (cancelAt_ == CancelAt::CoderProgress)
                QObject::connect(&job, &CMyAppWinThread::codecProgress, &job, stop, Qt::DirectConnection);
            if (cancelAt_ == CancelAt::DownloadStep)
                QObject::connect(&job, &CMyAppWinThread::progressStep, &job, stop, Qt::DirectConnection);
        };
        localView_->SetTransferLinks(links);
    }
    void TearDown() override {
        // Releases any job still parked in stop before the views that own it are destroyed.
        pressing_ = true;  // a job parked at its stop goes on to its end
        localView_.reset();
        recorderView_.reset();
        UsbRecorderFolderTest::TearDown();
    }

    // espeak-ng speech as 8 kHz mono 16-bit WAV.
    void Speak(const fs::path& path, const QString& text) {
        const QString raw = QString::fromStdString((folder_ / "speech-raw.wav").string());
        ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", raw, text}), 0);
        ASSERT_EQ(QProcess::execute("sox", {"-D", raw, "-c", "1", "-b", "16", "-e", "signed-integer",
                                            QString::fromStdString(path.string()), "rate", "8000"}),
                  0);
        fs::remove(raw.toStdString());
    }
    // An MP3 made by lame from freshly spoken WAV speech; the intermediate WAV is removed
    // afterwards.
    void Mp3(const fs::path& path, const QString& text) {
        const fs::path wav = folder_ / "mp3-source.wav";
        Speak(wav, text);
        ASSERT_EQ(QProcess::execute("lame", {"--quiet", QString::fromStdString(wav.string()),
                                             QString::fromStdString(path.string())}),
                  0);
        fs::remove(wav);
    }

    // Replaces the local view's selection with these names. Type and folder flag come from the
    // disk, so a missing name counts as a file.
    void Select(const std::vector<std::string>& names) {
        localView_->rows.clear();
        for (const std::string& name : names)
            localView_->rows.push_back(LocalFileRow{name, "", "", fs::is_directory(files_ / name) ? "Folder" : "File",
                                                    files_.string(), fs::is_directory(files_ / name)});
    }

    // The recorder view reads the mode's directory.
    void ReadDirectory(int mode) {
        if (mode == kModeFile) recorderView_->OnModeFile();
        else recorderView_->OnModeMsg();
        if (recorderView_->mode() != mode || !recorderView_->loaded()) recorderView_->OnReadDirectory();
        ASSERT_NE(recorderView_->directoryJob(), nullptr);
        recorderView_->directoryJob()->Wait();
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(recorderView_->mode(), mode);
    }

    // Lets the jobs run and their reports arrive until no job runs and the
    // transfer window is gone.  A download waits for each file's read-back,
    // which its reports bring about.
    void Finish() {
        for (;;) {
            if (auto* job = localView_->codecJob()) job->Wait();
            if (auto* job = localView_->downloadJob(); job && !job->Finished()) std::this_thread::yield();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!localView_->codecJob() && !localView_->downloadJob() && !localView_->transferDialog()) break;
        }
    }

    // Names in a folder (without the folders in it).
    static std::set<std::string> Names(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (!e.is_directory()) names.insert(e.path().filename().string());
        return names;
    }
    // Private work folders are made inside work_, so an empty work_ means none was left behind.
    bool WorkFolderEmpty() const { return fs::is_empty(work_); }

    UsbAccess access_;
    RecorderDirectory directory_{nullptr};
    AnsweringPrompt prompt_;
    std::unique_ptr<ui::CServFileView> recorderView_;
    std::unique_ptr<SelectingView> localView_;
    fs::path work_, files_;
    int compressType_ = ui::kCompressHigh;
    // cancelled_ and pressing_ are atomic because the stop lambda reads and writes them on the
    // job's thread.
    enum class CancelAt { Never, CoderProgress, DownloadStep } cancelAt_ = CancelAt::Never;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> pressing_{false};
};

// Each refused command must show exactly its one text and start no window, coder job or download
// job.
TEST_F(UsbLocalCommands, RefusalsWithTheirTexts) {
    std::ofstream(files_ / "a.wav") << "x";
    std::ofstream(files_ / "clip.mp4") << "x";
    std::ofstream(files_ / "n.32") << "x";
    fs::create_directory(files_ / "sub");
    // 96 + 4 = 100 bytes, one over the 99 the case's title names.
    const std::string longName = std::string(96, 'n') + ".txt";
    std::ofstream(files_ / longName) << "x";
    // A recorder file whose WAV name would be longer than a name can be.
    const std::string stem(252, 'l');
    std::ofstream(files_ / (stem + ".32")) << "x";
    const QString tooLong =
        QString(ui::kTargetUnusable)
            .arg(QString::fromStdString((files_ / (stem + ".wav")).string()),
                 QString::fromStdString(std::make_error_code(std::errc::filename_too_long).message()));
    struct Case {
        const char* what;
        void (ui::CLocFileView::*command)();
        // The first case runs with a mode of -1 before any read; later cases read the directory
        // they need.
        int mode;  // -1: the recorder's directory not read
        std::vector<std::string> selected;
        QString text;
    };
    const std::vector<Case> cases = {
        {"download before a directory read", &ui::CLocFileView::OnDownload, -1, {"n.32"}, ui::kRefreshFirst},
        {"download of nothing", &ui::CLocFileView::OnDownload, kModeMsg, {}, ui::kSelectToDownload},
        {"mp4 in an audio mode", &ui::CLocFileView::OnDownload, kModeMsg, {"a.wav", "clip.mp4"}, ui::kDownloadBadName},
        {"folder in an audio mode", &ui::CLocFileView::OnDownload, kModeMsg, {"sub"}, ui::kDownloadNoFolderAudio},
        {"folder in the FILE mode", &ui::CLocFileView::OnDownload, kModeFile, {"sub"}, ui::kDownloadNoFolderFile},
        {"name over 99 bytes", &ui::CLocFileView::OnDownload, kModeFile, {longName},
         QString(ui::kNameTooLong).arg(QString::fromStdString(longName))},
        {"compress nothing", &ui::CLocFileView::OnCompress, kModeMsg, {}, ui::kSelectToCompress},
        {"compress a folder", &ui::CLocFileView::OnCompress, kModeMsg, {"sub"}, ui::kCompressNoFolder},
        {"compress a recorder file", &ui::CLocFileView::OnCompress, kModeMsg, {"n.32"}, ui::kCompressBadName},
        {"decompress nothing", &ui::CLocFileView::OnDecompress, kModeMsg, {}, ui::kSelectToDecompress},
        {"decompress a folder", &ui::CLocFileView::OnDecompress, kModeMsg, {"sub"}, ui::kDecompressNoFolder},
        {"decompress a WAV file", &ui::CLocFileView::OnDecompress, kModeMsg, {"a.wav"}, ui::kDecompressBadName},
        {"decompress to a name too long", &ui::CLocFileView::OnDecompress, kModeMsg, {stem + ".32"}, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode >= 0) ReadDirectory(c.mode);
        Select(c.selected);
        prompt_.texts.clear();
        (localView_.get()->*c.command)();
        EXPECT_EQ(prompt_.texts, QStringList{c.text});
        EXPECT_EQ(localView_->transferDialog(), nullptr);
        EXPECT_EQ(localView_->codecJob(), nullptr);
        EXPECT_EQ(localView_->downloadJob(), nullptr);
    }
    // No refusal may have reached the recorder.
    EXPECT_TRUE(recorder_->Records(kModeMsg).empty());
}

// 197 stored messages plus 3 selected makes 200, over the 199 the text allows, so nothing is sent.
TEST_F(UsbLocalCommands, RecordLimitAndFreeMemoryRefuseBeforeAnythingIsSent) {
    for (int i = 0; i < 197; ++i) AddAudio(kModeMsg, 1);
    for (const char* name : {"a.32", "b.32", "c.32"}) std::ofstream(files_ / name) << std::string(100, 'a');
    ReadDirectory(kModeMsg);
    Select({"a.32", "b.32", "c.32"});
    localView_->OnDownload();
    EXPECT_EQ(prompt_.texts, QStringList{"Can't be beyond maximinal information contain 199 in MSG mode!"});
    EXPECT_EQ(recorder_->Records(kModeMsg).size(), 197u);
    // A file larger than the free memory.
    prompt_.texts.clear();
    // A second UsbAccess is expected to report no fault for the format command before memory is
    // set.
    ASSERT_EQ(UsbAccess().SendUsbCommand(kFormatIndex, 0), UsbFault::None);
    recorder_->SetMemory(6, 2);  // 2 blocks of 16 KB
    {
        std::ofstream big(files_ / "big.txt", std::ios::binary);
        // One byte over the 2 × 16 KB = 32768 bytes of free memory.
        big << std::string(32 * 1024 + 1, 'b');
    }
    ReadDirectory(kModeFile);
    Select({"big.txt"});
    localView_->OnDownload();
    EXPECT_EQ(prompt_.texts, QStringList{ui::kTooBigFiles});
    EXPECT_TRUE(recorder_->Records(kModeFile).empty());
}

// The default compressType_ is kCompressHigh, which the checks below expect as rate code 1.
TEST_F(UsbLocalCommands, WavMp3AndFileArriveCompressedListedAndDecompressBack) {
    Speak(files_ / "talk.wav", "Hello, this is the recorder speaking.");
    Mp3(files_ / "song.mp3", "An MP3 file for the recorder.");
    ReadDirectory(kModeMsg);
    Select({"talk.wav", "song.mp3"});
    localView_->OnDownload();
    ASSERT_NE(localView_->codecJob(), nullptr);
    Finish();
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
    const auto records = recorder_->Records(kModeMsg);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.rateCode, 1);  // 32 kbit/s
        EXPECT_GT(r.data.size(), 1000u);
    }
    EXPECT_EQ(recorderView_->RecordCount(), 2);
    // Nothing beside the sources, and the private folder is gone.
    EXPECT_EQ(Names(files_), (std::set<std::string>{"talk.wav", "song.mp3"}));
    EXPECT_TRUE(WorkFolderEmpty());

    // Uploaded back and decompressed, the speech is the source's within
    // what 4-bit ADPCM keeps.
    ASSERT_EQ(UploadFiles(access_, kModeMsg, files_, {{1, "back.32", 0}}, {}), JobResult::Done);
    Select({"back.32"});
    localView_->OnDecompress();
    Finish();
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
    const auto source = WavSamples(files_ / "talk.wav");
    const auto decoded = WavSamples(files_ / "back.wav");
    ASSERT_GT(source.size(), 8000u);
    // Up to 400 samples of length difference are allowed, which is 50 ms at 8 kHz.
    EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(source.size()), 400.0);
    const double snr = SnrDb(source, decoded);
    // The measured figure is printed so the margin over 12 dB can be seen in the log.
    std::printf("32 kbit/s round trip through the recorder: SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 12.0);

    // The FILE mode takes any file as it is.
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    {
        std::ofstream out(files_ / "notes.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ReadDirectory(kModeFile);
    Select({"notes.bin"});
    localView_->OnDownload();
    Finish();
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
    const auto files = recorder_->Records(kModeFile);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "notes.bin");
    EXPECT_EQ(files[0].data, bytes);
    EXPECT_EQ(recorderView_->RecordCount(), 1);
}

// a.wav and a.mp3 share a base name with the user's own a.32. broken.wav fails conversion, which
// must be reported once without stopping the other two.
TEST_F(UsbLocalCommands, SourcesOfOneBaseNameAndAFailedConversion) {
    Speak(files_ / "a.wav", "First file.");
    Mp3(files_ / "a.mp3", "The second file is an MP3 file, somewhat longer.");
    std::ofstream(files_ / "a.32") << "mine";
    std::ofstream(files_ / "broken.wav") << "not a WAV file at all";
    ReadDirectory(kModeMsg);
    Select({"broken.wav", "a.wav", "a.mp3"});
    localView_->OnDownload();
    Finish();
    // The failed file is reported and not downloaded; the two others both
    // arrive, each from its own source, and the user's a.32 is untouched.
    ASSERT_EQ(prompt_.texts.size(), 1);
    // Only the text up to the template's first line break is compared.
    EXPECT_TRUE(prompt_.texts[0].startsWith(QString(ui::kConversionFailed).section('\n', 0, 0))) << prompt_.texts[0].toStdString();
    const auto records = recorder_->Records(kModeMsg);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].data, records[1].data);
    // The record from the short "First file." speech must be smaller than the one from the longer
    // MP3. This shows each came from its own source and neither overwrote the other.
    EXPECT_LT(records[0].data.size(), records[1].data.size());
    std::ifstream mine(files_ / "a.32");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
    EXPECT_TRUE(WorkFolderEmpty());
    EXPECT_EQ(recorderView_->RecordCount(), 2);
}

// DownloadPaths takes full paths from another folder. Sources are read there, and nothing is
// written into the listed folder or left in work_.
TEST_F(UsbLocalCommands, FilesDroppedFromAnotherFolderAreDownloadedFromThere) {
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    Speak(elsewhere / "drop.wav", "Dropped here.");
    std::ofstream(elsewhere / "drop.txt") << "text";
    ReadDirectory(kModeMsg);
    localView_->DownloadPaths({QString::fromStdString((elsewhere / "drop.wav").string())});
    Finish();
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
    ASSERT_EQ(recorder_->Records(kModeMsg).size(), 1u);
    EXPECT_EQ(recorder_->Records(kModeMsg)[0].rateCode, 1);
    ReadDirectory(kModeFile);
    localView_->DownloadPaths({QString::fromStdString((elsewhere / "drop.txt").string())});
    Finish();
    ASSERT_EQ(recorder_->Records(kModeFile).size(), 1u);
    EXPECT_EQ(recorder_->Records(kModeFile)[0].name, "drop.txt");
    EXPECT_EQ(Names(elsewhere), (std::set<std::string>{"drop.wav", "drop.txt"}));
    EXPECT_TRUE(Names(files_).empty());
    EXPECT_TRUE(WorkFolderEmpty());
}

// With an existing target, the prompt answers No to overwriting. The output then goes to the name
// the save dialog returns, and the existing file keeps its 4 bytes "mine".
TEST_F(UsbLocalCommands, AnotherNameChosenForAnExistingTargetIsWhereTheOutputGoes) {
    Speak(files_ / "talk.wav", "Another name.");
    std::ofstream(files_ / "talk.48") << "mine";
    compressType_ = ui::kCompressLong;
    Select({"talk.wav"});
    prompt_.answer = platform::PromptAnswer::No;
    prompt_.saveName = QString::fromStdString((files_ / "chosen.48").string());
    localView_->OnCompress();
    Finish();
    EXPECT_EQ(prompt_.texts, QStringList{ui::kFileExistsOverwrite});
    // The save dialog offers only the compressed type's extension, here .48 for kCompressLong.
    EXPECT_EQ(prompt_.filters, QStringList{"File type(*.48)"});
    EXPECT_GT(fs::file_size(files_ / "chosen.48"), 100u);
    EXPECT_EQ(fs::file_size(files_ / "talk.48"), 4u);

    prompt_.texts.clear();
    prompt_.filters.clear();
    // Makes the decompression's default target chosen.wav exist, so the same question and save
    // dialog follow.
    std::ofstream(files_ / "chosen.wav") << "mine";
    prompt_.saveName = QString::fromStdString((files_ / "other.wav").string());
    Select({"chosen.48"});
    localView_->OnDecompress();
    Finish();
    EXPECT_EQ(prompt_.texts, QStringList{ui::kFileExistsOverwrite});
    EXPECT_EQ(prompt_.filters, QStringList{ui::kWavSaveFilter});
    EXPECT_GT(fs::file_size(files_ / "other.wav"), 1000u);
    EXPECT_EQ(fs::file_size(files_ / "chosen.wav"), 4u);
}

// Cancels a compression, the compression before a download, the download after it, a FILE-mode
// download and a decompression. Each must leave no new file, private folder or record.
TEST_F(UsbLocalCommands, CancelAtEachStepLeavesNothingBehind) {
    Speak(files_ / "talk.wav", "Cancel me, please, at every step of the way.");
    const auto sources = Names(files_);
    // Runs the command, whose job stops at its first step; then Cancel.
    // A compression before a download runs first; its reports arrive.
    auto cancelled = [&](void (ui::CLocFileView::*command)(), CancelAt at) {
        cancelAt_ = at;
        cancelled_ = false;
        pressing_ = false;
        (localView_.get()->*command)();
        // The window must still be open until the stop fires. For a download step, the coder job
        // is waited for first so that the compression runs through.
        while (!cancelled_) {
            ASSERT_NE(localView_->transferDialog(), nullptr) << "the job ended before a step";
            if (auto* job = localView_->codecJob(); job && at == CancelAt::DownloadStep) job->Wait();
            QCoreApplication::sendPostedEvents();
            std::this_thread::yield();
        }
        ASSERT_NE(localView_->transferDialog(), nullptr);
        // Set before the click, so the parked job can go on to its end once Cancel is being
        // pressed.
        pressing_ = true;
        localView_->transferDialog()->cancelButton()->click();
        Finish();
        cancelAt_ = CancelAt::Never;
    };

    // Compress.
    Select({"talk.wav"});
    cancelled(&ui::CLocFileView::OnCompress, CancelAt::CoderProgress);
    EXPECT_EQ(Names(files_), sources);

    // The compression before a download.
    ReadDirectory(kModeMsg);
    // Cancelled during its compression, the download must send nothing and remove its work folder.
    cancelled(&ui::CLocFileView::OnDownload, CancelAt::CoderProgress);
    EXPECT_TRUE(WorkFolderEmpty());
    EXPECT_TRUE(recorder_->Records(kModeMsg).empty());

    // The download after the compression.
    cancelled(&ui::CLocFileView::OnDownload, CancelAt::DownloadStep);
    EXPECT_TRUE(WorkFolderEmpty());
    EXPECT_TRUE(recorder_->Records(kModeMsg).empty());
    EXPECT_EQ(recorderView_->RecordCount(), 0);

    // A download of a file as it is.
    const fs::path big = files_ / "big.bin";
    // 20000 bytes, so the file-mode download reports at least one step before finishing.
    std::ofstream(big, std::ios::binary) << std::string(20000, 'b');
    ReadDirectory(kModeFile);
    Select({"big.bin"});
    cancelled(&ui::CLocFileView::OnDownload, CancelAt::DownloadStep);
    EXPECT_TRUE(recorder_->Records(kModeFile).empty());
    fs::remove(big);

    // Decompress.
    std::ofstream(files_ / "stored.32", std::ios::binary);
    ReadDirectory(kModeMsg);
    Select({"talk.wav"});
    localView_->OnDownload();
    Finish();
    ASSERT_EQ(recorder_->Records(kModeMsg).size(), 1u);
    ASSERT_EQ(UploadFiles(access_, kModeMsg, files_, {{1, "stored.32", 0}}, [] {
        JobHooks h;
        h.askReplace = [](const fs::path&) { return true; };
        return h;
    }()), JobResult::Done);
    const auto before = Names(files_);
    Select({"stored.32"});
    // The cancelled decompression must leave no stored.wav, and no message.
    cancelled(&ui::CLocFileView::OnDecompress, CancelAt::CoderProgress);
    EXPECT_EQ(Names(files_), before);
    EXPECT_TRUE(prompt_.texts.isEmpty()) << prompt_.texts.join('\n').toStdString();
}

}  // namespace
}  // namespace tethra::usb_link
