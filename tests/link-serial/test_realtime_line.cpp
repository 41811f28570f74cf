// The main window on its real serial port and timers, in real time, against
// the simulated recorder behind a pseudo-terminal paced at 115200 baud in a
// thread of its own: the faults that depend on when bytes come, run many
// times on the machine at rest and with a busy loop on every core.
#include "paced_line.h"

#include "TransferOps.h"
#include "TransferTexts.h"
#include "UniMain.h"
#include "UniSetSysOpt.h"
#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <thread>
#include <utility>

using namespace tethra;
using namespace tethra::serial;
using namespace tethra::serial::testing;
using sim::Fault;
using sim::FaultKind;
using sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

QApplication& App() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return tethra::testing::App<QApplication>();
}

// Says yes to every question (an existing target is replaced).
class YesPrompt : public platform::Prompt {
public:
    platform::PromptAnswer message(const QString&, const QString&, platform::PromptIcon,
                                   platform::PromptButtons) override {
        return platform::PromptAnswer::Yes;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
};

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// The real serial port, with the program held up as on a PC busy with other
// work: after each write (a reply to a block) its next two looks at the line
// come 0.2 to 10 ms late, each held up before it reads the line.  A look is
// a poll of the port or a receive event.
class HeldUpPort : public platform::SerialPort {
public:
    explicit HeldUpPort(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

    void setPortName(const std::string& name) override { port_->setPortName(name); }
    std::string portName() const override { return port_->portName(); }
    bool open(std::string* error) override { return port_->open(error); }
    bool isOpen() const override { return port_->isOpen(); }
    void close() override { port_->close(); }
    void purge() override { port_->purge(); }
    bool write(const uint8_t* data, size_t n) override {
        looks_.push_back({MonotonicNs(), 0});
        const bool ok = port_->write(data, n);
        heldLooks_ = 2;
        return ok;
    }
    size_t bytesAvailable() const override { return port_->bytesAvailable(); }
    size_t bytesInDriver() const override { return port_->bytesInDriver(); }
    size_t read(uint8_t* data, size_t max) override { return port_->read(data, max); }
    void pollInput() override {
        HoldUp();
        port_->pollInput();
    }
    void setReceiveHandler(std::function<void()> handler) override {
        port_->setReceiveHandler([this, handler = std::move(handler)] {
            if (HoldUp())
                port_->pollInput();  // what came meanwhile is read too
            handler();
        });
    }
    bool realTimeLine() const override { return port_->realTimeLine(); }

    // When each write began and when the first look after it came (0: none
    // yet), since the last call.
    struct WriteAndLook {
        int64_t writeNs, lookNs;
    };
    std::vector<WriteAndLook> TakeWritesAndLooks() { return std::exchange(looks_, {}); }

private:
    bool HoldUp() {
        if (heldLooks_ == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs_(random_)));
        if (heldLooks_-- == 2 && !looks_.empty())
            looks_.back().lookNs = MonotonicNs();
        return true;
    }

    std::unique_ptr<platform::SerialPort> port_;
    int heldLooks_ = 0;
    std::vector<WriteAndLook> looks_;
    std::mt19937 random_{20261215};
    std::uniform_int_distribution<int> delayUs_{200, 10000};
};

enum class Load { AtRest, BusyCores, HeldUpAfterEachReply };

// The main window connected to the paced recorder.
class RealTimeLine {
public:
    explicit RealTimeLine(const std::function<void(sim::SerialRecorderSim&)>& fill, bool heldUp = false) {
        App();
        settings = std::make_unique<TSetSysOpts>(dir.path() + "/Tethra.ini", dir.path() + "/data/");
        settings->SetSample(true);  // no first-run timing
        fill(recorder);
        line = std::make_unique<PacedRecorder>(recorder);
        settings->SetComPort(QString::fromStdString(line->slavePath()));
        line->Start();
        std::unique_ptr<platform::SerialPort> port = platform::makeQtSerialPort();
        if (heldUp) {
            auto held = std::make_unique<HeldUpPort>(std::move(port));
            heldUpPort = held.get();
            port = std::move(held);
        }
        window = std::make_unique<TFrmMain>(*settings, std::move(port), platform::makeQtTimerService(),
                                            std::make_unique<YesPrompt>());
    }
    ~RealTimeLine() {
        window.reset();
        line->Stop();
    }
    SerialLink& link() { return window->link(); }
    bool settled() {
        return link().state() == LinkState::Idle && !link().transfers().downloadJobRunning() &&
               !link().transfers().uploadJobRunning() && !link().transfers().listsReadDue();
    }
    bool Connect(int limitMs = 30000) {
        link().MnuConnectClick();
        return RunEventsUntil([&] { return link().connected() && link().state() == LinkState::Idle; }, limitMs);
    }
    // Waits until nothing more comes from the recorder: the rest of a copy
    // lands before the next run begins.
    void Quiet() {
        int64_t quietSince = 0;
        RunEventsUntil(
            [&] {
                if (!line->LineIdle()) {
                    quietSince = 0;
                    return false;
                }
                if (quietSince == 0)
                    quietSince = MonotonicNs();
                return MonotonicNs() - quietSince > 15'000'000;
            },
            5000);
    }

    QTemporaryDir dir;
    std::unique_ptr<TSetSysOpts> settings;
    sim::SerialRecorderSim recorder;
    std::unique_ptr<PacedRecorder> line;
    HeldUpPort* heldUpPort = nullptr;  // the window's port, when held up
    std::unique_ptr<TFrmMain> window;
};

// Three blocks in every mode: a recording of 384 bytes at 4.8 kbit/s in MSG
// and STUDY, and a file of 256 bytes after its FileHead in FILE.
void ThreeBlocksInEachMode(sim::SerialRecorderSim& recorder) {
    for (SimMode mode : {SimMode::Msg, SimMode::Study}) {
        sim::SimAudioRecord r;
        r.rate = 4;
        r.seconds = 1;
        for (int i = 0; i < 384; ++i)
            r.data.push_back(static_cast<uint8_t>(i * 7 + static_cast<int>(mode)));
        recorder.audio(mode).push_back(r);
    }
    sim::SimFileRecord f;
    f.name = "data.bin";
    for (int i = 0; i < 256; ++i)
        f.data.push_back(static_cast<uint8_t>(i * 13 + 1));
    recorder.files().push_back(f);
}

// A block the recorder sends twice, back to back, at each position of each
// mode's record, 50 runs a position: never "Upload Successed!", and the
// earlier file stays.  Without the fault the same uploads succeed.
void DoubledBlockRuns(Load how) {
    const bool heldUp = how == Load::HeldUpAfterEachReply;
    RealTimeLine t(ThreeBlocksInEachMode, heldUp);
    // Held up after its reply, the program may see the copy only when it is
    // whole: a recorder that then waits for the next reply leaves nothing
    // after it that shows it, and only the bytes counted while the copy
    // came in can tell.
    t.line->SetHalfDuplex(heldUp);
    ASSERT_TRUE(t.Connect());
    BusyCores load(how == Load::BusyCores);
    auto target = [&](int page) {
        return page == PageFile ? t.settings->UpFile() + "data.bin"
                                : (page == PageStudy ? t.settings->STUDYZIP() : t.settings->todoZipPath()) + "1.48";
    };
    const int pages[] = {PageMsg, PageStudy, PageFile};
    const QByteArray earlier("earlier file");
    constexpr int kRunsPerPosition = 50;
    // Whether a run can be told by the bytes on the line: the program's first
    // look after its reply to the block found more of the copy than an
    // answer can be by then.  When the program was held up past the copy's
    // last byte, or the simulated line itself fell behind, no timing can
    // tell a copy from an answer; such a run counts for nothing and is made
    // again.  (Where the recorder heard the reply, it answers behind the
    // copy and the copy was whole before the reply went out.)
    auto decidable = [&] {
        const auto unheard = t.line->TakeUnheard();
        const auto looks = t.heldUpPort ? t.heldUpPort->TakeWritesAndLooks() : std::vector<HeldUpPort::WriteAndLook>{};
        if (!unheard)
            return true;
        const HeldUpPort::WriteAndLook* reply = nullptr;  // the write the recorder did not hear
        for (const auto& w : looks)
            if (w.writeNs <= unheard->readNs)
                reply = &w;
        if (reply == nullptr || reply->lookNs == 0 || unheard->sentNs.size() < kBlockSize)
            return false;
        // The copy is the last block the recorder sent; one byte of margin
        // for the look's own time.
        const auto copy = std::span(unheard->sentNs).last(kBlockSize);
        const auto seen = std::count_if(copy.begin(), copy.end(), [&](int64_t ns) { return ns <= reply->lookNs; });
        return seen > MostAnswerBytes(reply->lookNs - reply->writeNs, 3) + 1;
    };
    int successes = 0, unverified = 0, undecidable = 0;
    QStringList others;
    for (int position = 1; position <= 3; ++position) {
        for (int run = 0, made = 0; run < kRunsPerPosition; ++made) {
            ASSERT_LT(made, 4 * kRunsPerPosition) << "the line or the program fell behind in three runs of four";
            const int page = pages[run % 3];
            const QString where = QString("block %1 run %2 page %3").arg(position).arg(run).arg(page);
            SCOPED_TRACE(where.toStdString());
            const QString path = target(page);
            QDir().mkpath(QFileInfo(path).absolutePath());
            WriteFile(path, earlier);
            t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
                ASSERT_EQ(r.pendingFaults(), 0u);
                for (int i = 0; i < position; ++i)  // the acknowledgement and the blocks before
                    r.addFault(Fault(FaultKind::Delay, 0));
                r.addFault(Fault(FaultKind::Duplicate));
            });
            decidable();  // forgets what came before
            ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(page, {1}));
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000)) << t.link().panelText().toStdString();
            t.Quiet();
            const QString text = t.link().panelText();
            ASSERT_TRUE(t.settled());
            if (heldUp && !decidable()) {
                ++undecidable;
                continue;
            }
            ++run;
            EXPECT_EQ(ReadFile(path), earlier);
            if (text == tt::UploadSucceeded())
                ++successes;
            else if (text == tt::UploadUnverified())
                ++unverified;
            else
                others << where + ": " + text;
            EXPECT_EQ(text, tt::UploadUnverified());
        }
    }
    const char* loadName = how == Load::AtRest ? "at rest" : how == Load::BusyCores ? "busy" : "held up after each reply";
    std::printf("[ %s: %d runs, %d ended \"blocks were lost or repeated\", %d otherwise, %d in success; "
                "%d more made as nothing could tell ]\n",
                loadName, 3 * kRunsPerPosition, unverified, static_cast<int>(others.size()), successes, undecidable);
    EXPECT_EQ(successes, 0);
    EXPECT_TRUE(others.isEmpty()) << others.join(" | ").toStdString();

    // The same uploads without a fault come whole.
    for (int run = 0; run < 50; ++run) {
        const int page = pages[run % 3];
        SCOPED_TRACE(::testing::Message() << "clean run " << run << " page " << page);
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(page, {1}));
        ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000));
        EXPECT_EQ(t.link().panelText(), tt::UploadSucceeded());
        EXPECT_EQ(ReadFile(target(page)).size(), page == PageFile ? 256 : 384);
    }
}

}  // namespace

TEST(RealTimeUpload, ADoubledBlockNeverEndsInSuccessAtRest) { DoubledBlockRuns(Load::AtRest); }

TEST(RealTimeUpload, ADoubledBlockNeverEndsInSuccessOnABusyPc) { DoubledBlockRuns(Load::BusyCores); }

TEST(RealTimeUpload, ADoubledBlockNeverEndsInSuccessWhenHeldUpAfterEachReply) {
    DoubledBlockRuns(Load::HeldUpAfterEachReply);
}

// A recorder that takes 0.5 s to make each list block ready connects, in
// real time through the window, and so does a second Connect.
TEST(RealTimeConnect, ASlowRecorderConnects) {
    RealTimeLine t([](sim::SerialRecorderSim& r) {
        for (uint8_t i = 0; i < 12; ++i) {
            sim::SimAudioRecord a;
            a.rate = 1;
            a.seconds = static_cast<uint8_t>(i + 1);
            r.audio(i < 9 ? SimMode::Msg : i == 9 ? SimMode::Todo : SimMode::Study).push_back(a);
        }
        sim::SimFileRecord f;
        f.name = "a.txt";
        f.data.assign(10, 'a');
        r.files().push_back(f);
        r.setListBlockPace(500);
    });
    for (int connect = 1; connect <= 2; ++connect) {
        SCOPED_TRACE(connect);
        ASSERT_TRUE(t.Connect(60000)) << t.link().panelText().toStdString();
        EXPECT_EQ(t.link().sectionsReceived(), 4);
        EXPECT_EQ(t.link().lists().count(PageMsg), 9);
        EXPECT_EQ(t.link().panelText(), QString("Receive information ok!"));
    }
}
