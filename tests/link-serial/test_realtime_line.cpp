// The main window on its real serial port and timers, in real time, against
// the simulated recorder behind a pseudo-terminal paced at 115200 baud in a
// thread of its own: the faults that depend on when bytes come, run many
// times on the machine at rest and with a busy loop on every core.
#include "copy_delivery_port.h"
#include "realtime_line.h"

#include "forwarding_port.h"

#include "TransferTexts.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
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

// The real serial port, with the program held up as on a PC busy with other
// work: after each write (a reply to a block) its next two looks at the line
// come 0.2 to 10 ms late, each held up before it reads the line.  A look is
// a poll of the port or a receive event.
//
// It also notes what the program could know after each write: how many
// bytes had come to the port (read, dropped by a purge, or waiting) when it
// wrote, at its first look that took bytes in, and at its own first count
// of the bytes come after; and the program's clock at its last reading
// before the write and its first reading after that count (ClockWatch
// passes the readings on).
class HeldUpPort : public ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    void purge() override {
        taken_ += inner().bytesAvailable() + inner().bytesInDriver();
        inner().purge();
    }
    bool write(const uint8_t* data, size_t n) override {
        looks_.push_back({MonotonicNs(), lastClockNs_, taken_, std::nullopt, 0, std::nullopt, 0});
        const bool ok = inner().write(data, n);
        heldLooks_ = 2;
        return ok;
    }
    size_t bytesInDriver() const override {
        const size_t inDriver = inner().bytesInDriver();
        if (!looks_.empty() && !looks_.back().comeAtCount)
            looks_.back().comeAtCount = taken_ + inner().bytesAvailable() + inDriver;
        return inDriver;
    }
    size_t read(uint8_t* data, size_t max) override {
        const size_t got = inner().read(data, max);
        taken_ += got;
        if (got > 0 && !looks_.empty() && !looks_.back().comeAtLook) {
            looks_.back().comeAtLook = ComeSoFar();
            looks_.back().lookNs = MonotonicNs();
        }
        return got;
    }
    void pollInput() override {
        HoldUp();
        inner().pollInput();
    }
    void setReceiveHandler(std::function<void()> handler) override {
        inner().setReceiveHandler([this, handler = std::move(handler)] {
            if (HoldUp())
                inner().pollInput();  // what came meanwhile is read too
            handler();
        });
    }

    // A reading of the program's clock.
    void ClockRead(int64_t ns) {
        lastClockNs_ = ns;
        if (!looks_.empty() && looks_.back().comeAtCount && looks_.back().countClockNs == 0)
            looks_.back().countClockNs = ns;
    }
    // Every byte come to the port so far (at a quiet moment: all the
    // recorder has sent).
    uint64_t ComeSoFar() const { return taken_ + inner().bytesAvailable() + inner().bytesInDriver(); }

    struct WriteAndLook {
        int64_t writeNs;                      // when the write began
        int64_t clockBeforeNs;                // the program's clock read last before it
        uint64_t takenBefore;                 // bytes read or dropped by then
        std::optional<uint64_t> comeAtCount;  // bytes come, at the program's first count after it
        int64_t countClockNs;                 // the program's clock read first after that count
        std::optional<uint64_t> comeAtLook;   // bytes come, at the first look that took bytes in
        int64_t lookNs;                       // when that was
    };
    // The writes and their looks since the last call.
    std::vector<WriteAndLook> TakeWritesAndLooks() { return std::exchange(looks_, {}); }

private:
    bool HoldUp() {
        if (heldLooks_ == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs_(random_)));
        --heldLooks_;
        return true;
    }

    int heldLooks_ = 0;
    mutable std::vector<WriteAndLook> looks_;
    uint64_t taken_ = 0;
    int64_t lastClockNs_ = 0;
    std::mt19937 random_{20261215};
    std::uniform_int_distribution<int> delayUs_{200, 10000};
};

// The program's timers, with each reading of its fine clock passed to the
// held-up port.
class ClockWatch : public platform::TimerService {
public:
    ClockWatch(std::unique_ptr<platform::TimerService> timers, HeldUpPort& port)
        : timers_(std::move(timers)), port_(port) {}
    int64_t nowMs() const override { return timers_->nowMs(); }
    int64_t nowNs() const override {
        const int64_t ns = timers_->nowNs();
        port_.ClockRead(ns);
        return ns;
    }
    std::unique_ptr<platform::Timer> createTimer(std::function<void()> onTick) override {
        return timers_->createTimer(std::move(onTick));
    }

private:
    std::unique_ptr<platform::TimerService> timers_;
    HeldUpPort& port_;
};

enum class Load { AtRest, BusyCores, HeldUpAfterEachReply };

// The window's port held up after each reply (with its clock watched); the
// held-up port is put in *held.
std::function<void(WindowParts&)> HoldUpAfterEachReply(HeldUpPort** held) {
    return [held](WindowParts& parts) {
        auto port = std::make_unique<HeldUpPort>(std::move(parts.port));
        *held = port.get();
        parts.timers = std::make_unique<ClockWatch>(std::move(parts.timers), *port);
        parts.port = std::move(port);
    };
}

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
    HeldUpPort* heldUpPort = nullptr;  // the window's port, when held up
    RealTimeLine t(ThreeBlocksInEachMode, heldUp ? HoldUpAfterEachReply(&heldUpPort) : nullptr);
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
    // Whether a run can be told by the bytes on the line: the program had
    // taken in a byte of the copy before it replied to the block, or at its
    // first look that took bytes in after the reply, more of the copy had
    // come to the port than an answer can be by then.  When the program was
    // held up past the copy's last byte, or the simulated line itself fell
    // behind, no timing can tell a copy from an answer; such a run counts
    // for nothing and is made again.  So does a run where the program's own
    // first count shows that it could not tell: the pseudo-terminal handed
    // the copy over late, or the program was held up between that look and
    // its count or its clock (a loaded machine).  (Where the recorder heard
    // the reply, it answers behind the copy and the copy was whole before
    // the reply went out.  No answer comes after the reply to the last
    // block: a copy of that block can always be told.)
    // Bytes are numbered as the recorder sent them: lineOffset turns the
    // port's count into that number, taken when the line is quiet.
    int64_t lineOffset = 0;
    QString lastLook;  // what was seen of the last run that could be told
    auto decidable = [&](bool lastBlock) {
        const auto unheard = t.line->TakeUnheard();
        const auto looks = heldUpPort ? heldUpPort->TakeWritesAndLooks() : std::vector<HeldUpPort::WriteAndLook>{};
        lastLook.clear();
        if (!unheard || lastBlock)
            return true;
        const HeldUpPort::WriteAndLook* reply = nullptr;  // the write the recorder did not hear
        for (const auto& w : looks)
            if (w.writeNs <= unheard->readNs)
                reply = &w;
        if (reply == nullptr || unheard->upTo < kBlockSize)
            return false;
        // The copy is the last block the recorder sent; its bytes that had
        // come by a moment.
        const int64_t copyFrom = static_cast<int64_t>(unheard->upTo - kBlockSize);
        auto ofCopy = [&](uint64_t come) { return static_cast<int64_t>(come) + lineOffset - copyFrom; };
        const int64_t takenBefore = ofCopy(reply->takenBefore);
        const int64_t atLook = reply->comeAtLook ? ofCopy(*reply->comeAtLook) : -1;
        const int64_t atCount = reply->comeAtCount ? ofCopy(*reply->comeAtCount) : -1;
        const int64_t countNs = reply->countClockNs - reply->clockBeforeNs;
        lastLook = QString("of the copy: %1 bytes taken in before the reply, %2 come at the first look %3 us after "
                           "it, %4 at the program's first count, %5 us after by its clock")
                       .arg(takenBefore)
                       .arg(atLook)
                       .arg((reply->lookNs - reply->writeNs) / 1000)
                       .arg(atCount)
                       .arg(countNs / 1000);
        if (takenBefore > 0)
            return true;
        if (atLook <= MostAnswerBytes(reply->lookNs - reply->writeNs, 3) + 1)
            return false;
        const bool counted = reply->comeAtCount && reply->countClockNs != 0;
        return !counted || atCount > MostAnswerBytes(countNs, 3);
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
                // The blocks before go out as they are.  (An upload that
                // reads its page first has more frames before its blocks.)
                Fault pass(FaultKind::Delay, 0), twice(FaultKind::Duplicate);
                pass.blocksOnly = twice.blocksOnly = true;
                for (int i = 1; i < position; ++i)
                    r.addFault(pass);
                r.addFault(twice);
            });
            decidable(false);  // forgets what came before
            if (heldUpPort)
                lineOffset = static_cast<int64_t>(t.line->BytesWritten()) -
                             static_cast<int64_t>(heldUpPort->ComeSoFar());
            ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(page, {1}));
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000)) << t.link().panelText().toStdString();
            t.Quiet();
            const QString text = t.link().panelText();
            ASSERT_TRUE(t.settled());
            if (heldUp && !decidable(position == 3)) {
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
            EXPECT_EQ(text, tt::UploadUnverified()) << lastLook.toStdString();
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

// A block the recorder sends twice, back to back, that the PC has whole
// with its copy before its reply goes out: handed over with the copy in one
// read, or the copy kept in the driver until the reply has been written.
// The recorder hears nothing while it sends: a reply that reaches it while
// the copy or the next block goes out is lost, or heard in part, so that
// what it hears next is garbled and it leaves the exchange (the upload then
// ends with the line's failure).  At the first, a middle and the last block
// of each mode's record, 10 runs a position and way: never "Upload
// Successed!", and the earlier file stays; the upload ends "lost or
// repeated", or with the line's failure where the recorder left it.
void CopyInThePcRuns(Load how) {
    CopyDeliveryPort* copies = nullptr;
    RealTimeLine t(ThreeBlocksInEachMode,
                   [&copies](WindowParts& parts) { parts.port = CopyDeliveryOver(&copies)(std::move(parts.port)); });
    t.line->SetHalfDuplex(true);
    ASSERT_TRUE(t.Connect());
    BusyCores load(how == Load::BusyCores);
    const int pages[] = {PageMsg, PageStudy, PageFile};
    const QByteArray earlier("earlier file");
    int runs = 0, unverified = 0, lineFailures = 0;
    QStringList others;
    for (auto mode : {CopyDeliveryPort::Mode::Together, CopyDeliveryPort::Mode::HeldUntilReply})
    for (int position = 1; position <= 3; ++position) {
        for (int run = 0; run < 10; ++run) {
            const int page = pages[run % 3];
            // Three blocks in every mode (a FILE upload's FileHead the first).
            const int block = position;
            const QString where = QString("%1, block %2, run %3, page %4")
                                      .arg(mode == CopyDeliveryPort::Mode::Together ? "one read" : "held until the reply")
                                      .arg(block)
                                      .arg(run)
                                      .arg(page);
            SCOPED_TRACE(where.toStdString());
            const QString path = page == PageFile ? t.settings->UpFile() + "data.bin"
                                                  : (page == PageStudy ? t.settings->STUDYZIP()
                                                                       : t.settings->todoZipPath()) + "1.48";
            QDir().mkpath(QFileInfo(path).absolutePath());
            WriteFile(path, earlier);
            t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
                Fault pass(FaultKind::Delay, 0), twice(FaultKind::Duplicate);
                pass.blocksOnly = twice.blocksOnly = true;
                for (int i = 1; i < block; ++i)
                    r.addFault(pass);
                r.addFault(twice);
            });
            copies->Arm(mode, 3 + 130 * static_cast<uint64_t>(block));
            ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(page, {1}))
                << "state " << static_cast<int>(t.link().state()) << ", connected " << t.link().connected()
                << ", listed " << t.link().lists().count(page) << ", the status says "
                << t.link().panelText().toStdString();
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000)) << t.link().panelText().toStdString();
            t.Quiet();
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000));
            ++runs;
            EXPECT_TRUE(copies->done()) << "the copy reached the program";
            const QString text = t.link().panelText();
            EXPECT_NE(text, tt::UploadSucceeded());
            EXPECT_EQ(ReadFile(path), earlier);
            if (text == tt::UploadUnverified())
                ++unverified;
            else if (text == tt::UploadError())
                ++lineFailures;
            else
                others << where + ": " + text;
        }
    }
    std::printf("[ %s: %d runs, %d ended \"blocks were lost or repeated\", %d with the line's failure, "
                "%d otherwise ]\n",
                how == Load::AtRest ? "at rest" : "busy", runs, unverified, lineFailures,
                static_cast<int>(others.size()));
    EXPECT_TRUE(others.isEmpty()) << others.join(" | ").toStdString();
}

// MSG 1: a recording of 40 blocks (5,120 bytes at 4.8 kbit/s, 9 s).
constexpr int kFortyBlocks = 40 * 128;

void FortyBlocks(sim::SerialRecorderSim& recorder) {
    sim::SimAudioRecord r;
    r.rate = 4;
    r.seconds = 9;
    for (int i = 0; i < kFortyBlocks; ++i)
        r.data.push_back(static_cast<uint8_t>(i * 5 + i / 128));
    recorder.audio(SimMode::Msg).push_back(r);
}

QByteArray FortyBlocksBytes() {
    QByteArray bytes;
    for (int i = 0; i < kFortyBlocks; ++i)
        bytes.append(static_cast<char>(static_cast<uint8_t>(i * 5 + i / 128)));
    return bytes;
}

// A recorder that stops inside block 20 of an upload after its first 64
// bytes, for 100 ms, 300 ms, 1 s or 1.5 s, in the first sending of the block
// or in every sending of it, on the paced line: it hands the bytes over one
// by one as they cross it.  The program asks for the block again (0xE8) at
// most RetryTimes times, and only once the answer to the ask before has had
// time to come; what came of the block is kept, so that the rest makes it
// whole.  The upload brings the recorder's bytes, or, where the recorder
// stays silent past the bound (six ticks of the 200 ms block timer; a
// program held up across the pause sees no silence), fails with a text that
// says the line failed, the earlier file kept; never with
// blocks lost or repeated, which the program's own asks would not make.  The
// next upload brings the recorder's bytes.  Without the pause the same line
// brings the file at once.
void PausedBlockRuns(Load how) {
    struct Case {
        int pauseMs;  // 0: none
        bool everySending;
    };
    const Case cases[] = {{0, false},    {100, false}, {100, true},  {300, false}, {300, true},
                          {1000, false}, {1000, true}, {1500, true}};
    RealTimeLine t(FortyBlocks);
    ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
    const QString target = t.settings->todoZipPath() + "1.48";
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QByteArray earlier("earlier file");
    const QByteArray expected = FortyBlocksBytes();
    const int retries = t.settings->RetryTimes();
    auto isLineFailure = [](const QString& text) {
        return text == tt::UploadError() || text == tt::SendCommandError();
    };
    for (const Case& c : cases) {
        const std::string name = c.pauseMs == 0 ? std::string("no pause")
                                                : std::to_string(c.pauseMs) + " ms" +
                                                      (c.everySending ? " in every sending" : " in the first sending");
        SCOPED_TRACE(name);
        BusyCores load(how == Load::BusyCores);
        WriteFile(target, earlier);
        size_t framesBefore = 0;
        t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
            framesBefore = r.receivedFrames().size();
            if (c.pauseMs > 0)
                r.pauseInUploadBlock(20, 64, c.pauseMs, c.everySending);
        });
        const int64_t startNs = MonotonicNs();
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {1}));
        const bool ended = RunEventsUntil([&] { return t.settled(); }, 45000);
        const int64_t tookMs = (MonotonicNs() - startNs) / 1'000'000;
        int reAsks = 0;
        t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
            const auto& frames = r.receivedFrames();
            for (size_t i = framesBefore; i < frames.size(); ++i)
                if (frames[i].size() == 3 && frames[i][0] == 0x00 && frames[i][1] == kReplyResend)
                    ++reAsks;
            r.pauseInUploadBlock(0, 0, 0, false);
        });
        const QString text = t.link().panelText();
        const std::string seen = "the upload ended with \"" + text.toStdString() + "\" after " +
                                 std::to_string(tookMs) + " ms, having asked for a block again " +
                                 std::to_string(reAsks) + " times";
        std::printf("[ %s, %s: %s ]\n", how == Load::AtRest ? "at rest" : "busy", name.c_str(), seen.c_str());
        ASSERT_TRUE(ended) << "the upload had not ended after 45 s, having asked for a block again " << reAsks
                           << " times";
        if (c.pauseMs == 0) {
            EXPECT_EQ(text.toStdString(), tt::UploadSucceeded().toStdString()) << seen;
            EXPECT_EQ(reAsks, 0) << seen;
        } else {
            EXPECT_TRUE(text == tt::UploadSucceeded() || isLineFailure(text))
                << "the recorder's bytes, or the line failed: " << seen;
            EXPECT_LE(reAsks, retries) << seen;
        }
        EXPECT_EQ(ReadFile(target), text == tt::UploadSucceeded() ? expected : earlier) << seen;

        // The next upload, on the line without the pause, brings the file.
        t.Quiet();
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 45000)) << t.link().panelText().toStdString();
        EXPECT_EQ(t.link().panelText().toStdString(), tt::UploadSucceeded().toStdString()) << "the next upload";
        EXPECT_EQ(ReadFile(target), expected) << "the next upload";
        t.Quiet();
    }
}

}  // namespace

TEST(RealTimeUpload, ADoubledBlockNeverEndsInSuccessAtRest) { DoubledBlockRuns(Load::AtRest); }

TEST(RealTimeUpload, ADoubledBlockNeverEndsInSuccessOnABusyPc) { DoubledBlockRuns(Load::BusyCores); }

TEST(RealTimeUpload, ADoubledBlockNeverEndsInSuccessWhenHeldUpAfterEachReply) {
    DoubledBlockRuns(Load::HeldUpAfterEachReply);
}

TEST(RealTimeUpload, ACopyInThePcBeforeTheReplyNeverEndsInSuccessAtRest) { CopyInThePcRuns(Load::AtRest); }

TEST(RealTimeUpload, ACopyInThePcBeforeTheReplyNeverEndsInSuccessOnABusyPc) { CopyInThePcRuns(Load::BusyCores); }

TEST(RealTimeUpload, APauseInsideABlockBringsTheFileOrTheLineFailureAtRest) { PausedBlockRuns(Load::AtRest); }

TEST(RealTimeUpload, APauseInsideABlockBringsTheFileOrTheLineFailureOnABusyPc) { PausedBlockRuns(Load::BusyCores); }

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
