// What the program says once an upload has ended, through the main window on
// its real port and timers against the recorder paced at 115200 baud: a
// recorder that stops for a second inside every sending of a block, past the
// bound the program waits for it, or a Cancel while it pauses.  Nothing of
// the upload is asked again, the recorder is told to stop at once, and the
// next upload starts clean.
#include "realtime_line.h"

#include "TransferTexts.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tethra;
using namespace tethra::serial;
using namespace tethra::serial::testing;
using sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

enum class Load { AtRest, BusyCores };

// The frames the recorder took from the program, each with when it was first
// seen there.
class FrameLog {
public:
    explicit FrameLog(RealTimeLine& t) : t_(t) {}
    void Look() {
        t_.line->WithRecorder([&](sim::SerialRecorderSim& r) {
            const auto& frames = r.receivedFrames();
            for (; seen_ < frames.size(); ++seen_)
                log_.push_back({MonotonicNs(), frames[seen_]});
        });
    }
    struct Frame {
        int64_t ns;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Frame>& frames() const { return log_; }

private:
    RealTimeLine& t_;
    size_t seen_ = 0;
    std::vector<Frame> log_;
};

bool IsBlockReply(const std::vector<uint8_t>& f, uint8_t code) {
    return f.size() == 3 && f[0] == 0x00 && f[1] == code;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X", b);
        s += h;
    }
    return s;
}

// MSG 1: 12,000 bytes at 4.8 kbit/s (20 s, 94 blocks); MSG 2: 5,000 bytes.
QByteArray Bytes(int size, int mul, int add) {
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(static_cast<char>(static_cast<uint8_t>(i * mul + i / 128 + add)));
    return b;
}

void TwoRecordings(sim::SerialRecorderSim& r) {
    for (auto [size, seconds, mul] : {std::tuple{12000, 20, 7}, std::tuple{5000, 8, 3}}) {
        sim::SimAudioRecord a;
        a.rate = 4;
        a.seconds = static_cast<uint8_t>(seconds);
        const QByteArray data = Bytes(size, mul, 1);
        a.data.assign(data.begin(), data.end());
        r.audio(SimMode::Msg).push_back(a);
    }
}

// Uploads of MSG 1 that end while the recorder pauses for 1 s after 64 bytes
// of every sending of block 20: with the block timer's bound at 0.8 s
// (RetryTimes 3) the upload fails as a failure of the line; with Cancel
// pressed once the program has asked for the paused block, it is cancelled.
// After each end: the recorder is told to stop (00 A7) within 1 s of the end,
// no block reply goes out after that stop in the 15 s watched, the earlier
// file stays, and the next upload (MSG 2, no pause) brings the file.
void AfterTheEndRuns(Load how, int failedRuns) {
    RealTimeLine t(TwoRecordings);
    t.settings->SetRetryTimes(3);
    ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
    const QString first = t.settings->todoZipPath() + "1.48";
    const QString second = t.settings->todoZipPath() + "2.48";
    QDir().mkpath(QFileInfo(first).absolutePath());
    const QByteArray earlier("earlier file");
    const QByteArray secondBytes = Bytes(5000, 3, 1) + QByteArray(40 * 128 - 5000, '\0');
    BusyCores load(how == Load::BusyCores);
    const char* loadName = how == Load::AtRest ? "at rest" : "busy";
    FrameLog log(t);
    log.Look();
    int failed = 0, cancelled = 0, madeAgain = 0;
    for (int run = 0; failed + cancelled < failedRuns + 1; ++run) {
        ASSERT_LT(madeAgain, 3 * (failedRuns + 1)) << "the program was held up across the pause in run after run";
        const bool cancel = failed == failedRuns;
        SCOPED_TRACE(::testing::Message() << "run " << run << (cancel ? ", cancelled" : ", failed"));
        WriteFile(first, earlier);
        WriteFile(second, earlier);
        const size_t from = log.frames().size();
        t.line->WithRecorder([](sim::SerialRecorderSim& r) { r.pauseInUploadBlock(20, 64, 1000, true); });
        t.settings->SetRetryTimes(cancel ? 5 : 3);
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {1}));
        // The end: when the status first says how the upload ended.
        const QString ends = cancel ? tt::OperationCancel() : tt::UploadError();
        bool cancelPressed = false;
        int64_t endNs = 0;
        RunEventsUntil(
            [&] {
                log.Look();
                if (cancel && !cancelPressed) {
                    for (size_t i = from; i < log.frames().size(); ++i)
                        if (IsBlockReply(log.frames()[i].bytes, kReplyResend)) {
                            t.link().queue().Cancel();  // the queue window's Cancel
                            cancelPressed = true;
                            break;
                        }
                }
                if (endNs == 0 && !t.link().transfers().uploadJobRunning())
                    endNs = MonotonicNs();
                return endNs != 0;
            },
            45000);
        ASSERT_NE(endNs, 0) << "the upload had not ended after 45 s";
        const QString text = t.link().panelText();
        if (text == tt::UploadSucceeded()) {
            // The program was held up across the pause: the block came to it
            // whole, and the upload rightly succeeded.  Nothing to tell here.
            ++madeAgain;
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000));
            t.Quiet();
            continue;
        }
        EXPECT_EQ(text.toStdString(), ends.toStdString());
        // Watch the line for 15 s after the end.
        RunEventsUntil(
            [&] {
                log.Look();
                return false;
            },
            15000);
        log.Look();
        EXPECT_TRUE(t.settled()) << "the link is free again";
        EXPECT_EQ(ReadFile(first), earlier);
        // The recorder was told to stop, and nothing of the upload followed.
        size_t stop = log.frames().size();
        std::string said;
        for (size_t i = from; i < log.frames().size(); ++i) {
            const auto& f = log.frames()[i];
            said += Hex(f.bytes) + "@" + std::to_string((f.ns - endNs) / 1'000'000) + "ms ";
            if (stop == log.frames().size() && IsBlockReply(f.bytes, kReplyEnd))
                stop = i;
        }
        ASSERT_LT(stop, log.frames().size()) << "no 00 A7 (times from the end): " << said;
        const int64_t stopFromEndMs = (log.frames()[stop].ns - endNs) / 1'000'000;
        EXPECT_LE(stopFromEndMs, 1000) << said;
        EXPECT_GE(stopFromEndMs, -1000) << said;
        int afterStop = 0;
        for (size_t i = stop + 1; i < log.frames().size(); ++i) {
            const auto& f = log.frames()[i].bytes;
            if (IsBlockReply(f, kReplyResend) || IsBlockReply(f, kReplyNext) || IsBlockReply(f, kReplyEnd))
                ++afterStop;
        }
        EXPECT_EQ(afterStop, 0) << "block replies after the stop (times from the end): " << said;
        std::printf("[ %s, run %d: \"%s\"; 00 A7 %lld ms after the end; %d block replies after it in 15 s ]\n",
                    loadName, run, text.toUtf8().constData(), static_cast<long long>(stopFromEndMs), afterStop);

        // The next upload starts clean.
        t.line->WithRecorder([](sim::SerialRecorderSim& r) { r.pauseInUploadBlock(0, 0, 0, false); });
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {2}));
        ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 45000)) << t.link().panelText().toStdString();
        EXPECT_EQ(t.link().panelText().toStdString(), tt::UploadSucceeded().toStdString()) << "the next upload";
        EXPECT_EQ(ReadFile(second), secondBytes) << "the next upload";
        log.Look();
        t.Quiet();
        ++(cancel ? cancelled : failed);
    }
}

}  // namespace

TEST(RealTimeUploadEnd, NothingOfAnUploadIsAskedOnceItHasEndedAtRest) { AfterTheEndRuns(Load::AtRest, 5); }

TEST(RealTimeUploadEnd, NothingOfAnUploadIsAskedOnceItHasEndedOnABusyPc) { AfterTheEndRuns(Load::BusyCores, 2); }
