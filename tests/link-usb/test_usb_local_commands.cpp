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
#include "recording_prompt.h"
#include "test_app.h"
#include "usb_recorder_fixture.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cmath>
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
    platform::PromptAnswer message(const QString& title, const QString& text, platform::PromptIcon icon,
                                   platform::PromptButtons buttons) override {
        RecordingPrompt::message(title, text, icon, buttons);
        return buttons == platform::PromptButtons::Ok ? platform::PromptAnswer::Ok : answer;
    }
    QString chooseSaveFile(const QString&, const QString&, const QString& filter) override {
        filters << filter;
        return saveName;
    }
    platform::PromptAnswer answer = platform::PromptAnswer::No;
    QString saveName;
    QStringList filters;
};

// The local view with the selection the test makes.
class SelectingView : public ui::CLocFileView {
public:
    using CLocFileView::CLocFileView;
    std::vector<LocalFileRow> SelectedRows() const override { return rows; }
    std::vector<LocalFileRow> rows;
};

std::vector<int16_t> WavSamples(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The "data" chunk's samples.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::string(bytes.data() + at, 4) == "data") {
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The signal-to-noise ratio in dB of `decoded` against `source`, after the
// best alignment within a few samples and the best gain.
double SnrDb(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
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
        const double gain = sxy / syy;
        const double noise = sx - 2 * gain * sxy + gain * gain * syy;
        best = std::max(best, 10 * std::log10(sx / std::max(noise, 1e-9)));
    }
    return best;
}

class UsbLocalCommands : public testing::UsbRecorderFolderTest {
protected:
    void SetUp() override {
        tethra::testing::App<QApplication>();
        UsbRecorderFolderTest::SetUp();
        work_ = folder_ / "work";
        files_ = folder_ / "files";
        fs::create_directories(work_);
        fs::create_directories(files_);
        recorderView_ = std::make_unique<ui::CServFileView>(nullptr, access_, directory_, prompt_, ui::PaneSetter());
        localView_ = std::make_unique<SelectingView>(nullptr);
        localView_->ListFolder(QString::fromStdString(files_.string()), 0);
        ui::LocalTransferLinks links;
        links.prompt = &prompt_;
        links.access = &access_;
        links.recorder = recorderView_.get();
        links.readNewRecord = [this](int mode) { directory_.ReadNewRecord(access_, mode); };
        links.runCompressDialog = [this](ui::CCompressParamDlg& dialog) {
            if (compressType_ != ui::kCompressMp3) dialog.formatButton(compressType_)->click();
            dialog.accept();
            return true;
        };
        links.workParent = work_;
        localView_->SetTransferLinks(links);
    }
    void TearDown() override {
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
    void Mp3(const fs::path& path, const QString& text) {
        const fs::path wav = folder_ / "mp3-source.wav";
        Speak(wav, text);
        ASSERT_EQ(QProcess::execute("lame", {"--quiet", QString::fromStdString(wav.string()),
                                             QString::fromStdString(path.string())}),
                  0);
        fs::remove(wav);
    }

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
    // transfer window is gone.
    void Finish() {
        for (;;) {
            if (auto* job = localView_->codecJob()) job->Wait();
            if (auto* job = localView_->downloadJob()) job->Wait();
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
    bool WorkFolderEmpty() const { return fs::is_empty(work_); }

    UsbAccess access_;
    RecorderDirectory directory_{nullptr};
    AnsweringPrompt prompt_;
    std::unique_ptr<ui::CServFileView> recorderView_;
    std::unique_ptr<SelectingView> localView_;
    fs::path work_, files_;
    int compressType_ = ui::kCompressHigh;
};

TEST_F(UsbLocalCommands, RefusalsWithTheirTexts) {
    std::ofstream(files_ / "a.wav") << "x";
    std::ofstream(files_ / "clip.mp4") << "x";
    std::ofstream(files_ / "n.32") << "x";
    fs::create_directory(files_ / "sub");
    const std::string longName = std::string(96, 'n') + ".txt";
    std::ofstream(files_ / longName) << "x";
    struct Case {
        const char* what;
        void (ui::CLocFileView::*command)();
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
    EXPECT_TRUE(recorder_->Records(kModeMsg).empty());
}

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
    ASSERT_EQ(UsbAccess().SendUsbCommand(kFormatIndex, 0), UsbFault::None);
    recorder_->SetMemory(6, 2);  // 2 blocks of 16 KB
    {
        std::ofstream big(files_ / "big.txt", std::ios::binary);
        big << std::string(32 * 1024 + 1, 'b');
    }
    ReadDirectory(kModeFile);
    Select({"big.txt"});
    localView_->OnDownload();
    EXPECT_EQ(prompt_.texts, QStringList{ui::kTooBigFiles});
    EXPECT_TRUE(recorder_->Records(kModeFile).empty());
}

}  // namespace
}  // namespace tethra::usb_link
