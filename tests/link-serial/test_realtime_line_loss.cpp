// The main window on its real serial port and timers, in real time, against
// the simulated recorder on a pseudo-terminal paced at 115200 baud whose
// line is pulled (its terminal closes, as a USB serial adapter pulled):
// while the program is idle, during an upload (between blocks, and 50 ms
// into a pause inside a block), during a download, and while an upload waits
// for a quiet line before it asks for a damaged block again.  Each time the
// program's main thread takes less than 5 % of the 10 s after the pull, the
// loss is told in the status panel and a message box, the earlier file stays
// and nothing is deleted; and Connect, once the line is back, lists the
// recorder.  At rest and with every core busy.
#include "realtime_line.h"

#include "LinkTexts.h"
#include "TransferTexts.h"
#include "forwarding_port.h"
#include "link_test_access.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace tethra;
using namespace tethra::serial;
using namespace tethra::serial::testing;
using sim::Fault;
using sim::FaultKind;
using sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

// The real serial port, with the program's looks at the line counted: the
// calls that read it, poll it or count what has come.
class LookCountingPort : public ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    size_t bytesAvailable() const override {
        ++looks;
        return inner().bytesAvailable();
    }
    size_t bytesInDriver() const override {
        ++looks;
        return inner().bytesInDriver();
    }
    size_t read(uint8_t* data, size_t max) override {
        ++looks;
        return inner().read(data, max);
    }
    void pollInput() override {
        ++looks;
        inner().pollInput();
    }

    mutable uint64_t looks = 0;
};

int64_t ThreadCpuNs() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000'000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1'000LL;
}

// Runs the event loop as the program does, for ms; a single timer ends it.
void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// MSG 1: a recording of 40 blocks (5,120 bytes at 4.8 kbit/s, 9 s).
constexpr int kBlocks = 40;

void OneRecording(sim::SerialRecorderSim& recorder) {
    sim::SimAudioRecord r;
    r.rate = 4;
    r.seconds = 9;
    for (int i = 0; i < kBlocks * 128; ++i)
        r.data.push_back(static_cast<uint8_t>(i * 3 + i / 128));
    recorder.audio(SimMode::Msg).push_back(r);
}

bool IsDelete(const std::vector<uint8_t>& f) { return f.size() == 3 && f[0] == 0x00 && (f[1] >> 4) == 0x4; }

void PullTheLineInEachSituation(bool busy) {
    LookCountingPort* port = nullptr;
    YesPrompt* prompt = nullptr;
    RealTimeLine t(OneRecording, [&](WindowParts& parts) {
        auto counting = std::make_unique<LookCountingPort>(std::move(parts.port));
        port = counting.get();
        parts.port = std::move(counting);
        auto yes = std::make_unique<YesPrompt>();
        prompt = yes.get();
        parts.prompt = std::move(yes);
    });
    ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
    BusyCores load(busy);
    const QString target = t.settings->todoZipPath() + "1.48";
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString source = t.dir.path() + "/a.32";
    QByteArray sourceBytes;
    for (int i = 0; i < kBlocks * 128; ++i)
        sourceBytes.append(static_cast<char>(i * 11 + 5));
    WriteFile(source, sourceBytes);
    const QByteArray earlier("earlier file");

    auto upload = [&] { ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {1})); };
    auto uploading = [&] { return t.link().state() == LinkState::Uploading; };
    size_t paused = 0;  // the recorder's bytes on the line when it paused
    struct Case {
        const char* name;
        // Brings the connected window into the situation; it must then hold.
        std::function<void()> reach;
        std::function<bool()> holds;
        QString told;
    };
    const Case cases[] = {
        {"idle", [] {}, [&] { return t.settled() && t.link().connected(); }, texts::LineLost()},
        {"an upload between blocks",
         [&] {
             upload();
             RunEventsUntil([&] { return t.link().queue().progressPos >= 10; }, 20000);
         },
         uploading, texts::LineLost()},
        {"an upload 50 ms into a pause inside block 20",
         [&] {
             // The acknowledgement, 19 blocks and 64 bytes of the 20th come
             // before the pause.
             paused = t.line->BytesWritten() + 3 + 19 * kBlockSize + 64;
             t.line->WithRecorder([](sim::SerialRecorderSim& r) { r.pauseInUploadBlock(20, 64, 1000, false); });
             upload();
             RunEventsUntil([&] { return t.line->BytesWritten() >= paused; }, 20000);
             const int64_t pauseFromNs = t.line->LastWriteNs();
             RunEventsUntil([&] { return MonotonicNs() - pauseFromNs >= 50'000'000; }, 1000);
         },
         [&] { return uploading() && t.line->BytesWritten() == paused; }, texts::LineLost()},
        {"a download between blocks",
         [&] {
             ASSERT_TRUE(t.link().transfers().MnuUpLoadWavClick(PageMsg, {source}, t.dir.path()));
             RunEventsUntil([&] { return t.link().queue().progressPos >= 10; }, 20000);
         },
         [&] { return t.link().state() == LinkState::DownloadBlocks; }, tt::LineLostPartialMayBeLeft()},
        {"an upload waiting for a quiet line before it asks for a damaged block again",
         [&] {
             t.line->WithRecorder([](sim::SerialRecorderSim& r) {
                 for (int i = 1; i < 20; ++i) {
                     Fault pass(FaultKind::Delay, 0);
                     pass.blocksOnly = true;
                     r.addFault(pass);
                 }
                 Fault damaged(FaultKind::BadChecksum);
                 damaged.blocksOnly = true;
                 r.addFault(damaged);
             });
             upload();
             RunEventsUntil([&] { return SerialLinkTestAccess::WaitingForQuiet(t.link()); }, 20000);
         },
         [&] { return uploading() && SerialLinkTestAccess::WaitingForQuiet(t.link()); }, texts::LineLost()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(target, earlier);
        prompt->shown.clear();
        c.reach();
        ASSERT_TRUE(c.holds()) << "the window is in state " << static_cast<int>(t.link().state()) << ": "
                               << t.link().panelText().toStdString();

        const uint64_t looks = port->looks;
        const int64_t cpuFromNs = ThreadCpuNs();
        const int64_t fromNs = MonotonicNs();
        t.line->Pull();
        RunEventsFor(10000);
        const int64_t cpuNs = ThreadCpuNs() - cpuFromNs;
        const int64_t wallNs = MonotonicNs() - fromNs;
        std::printf("[ %s, %s: the main thread took %.1f ms of processor time in the %.1f s after the pull "
                    "(%.2f %%), %llu looks at the port; the panel says \"%s\" ]\n",
                    busy ? "busy" : "at rest", c.name, cpuNs / 1e6, wallNs / 1e9, 100.0 * cpuNs / wallNs,
                    static_cast<unsigned long long>(port->looks - looks), t.link().panelText().toStdString().c_str());
        EXPECT_LT(cpuNs, wallNs / 20) << "over 5 % of the time after the pull";

        // Told in the panel and a box, once; the link idle and not connected.
        EXPECT_EQ(t.link().panelText(), c.told);
        EXPECT_EQ(prompt->shown.count(c.told), 1) << prompt->shown.join(" | ").toStdString();
        EXPECT_EQ(prompt->shown.value(prompt->shown.size() - 1), c.told);
        EXPECT_TRUE(t.settled());
        EXPECT_FALSE(t.link().connected());
        EXPECT_FALSE(t.link().port().isOpen());
        // The earlier file stays, with no file of the upload beside it.
        EXPECT_EQ(ReadFile(target), earlier);
        EXPECT_EQ(QDir(t.settings->todoZipPath()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.48"});

        // The line is back: Connect lists the recorder; nothing was deleted.
        t.line->Plug();
        ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
        EXPECT_EQ(t.link().lists().count(PageMsg), 1);
        t.line->WithRecorder([](sim::SerialRecorderSim& r) {
            EXPECT_EQ(r.audio(SimMode::Msg).size(), 1u);
            EXPECT_EQ(std::count_if(r.receivedFrames().begin(), r.receivedFrames().end(), IsDelete), 0);
            r.clearFaults();
            r.pauseInUploadBlock(0, 0, 0, false);
        });
        t.Quiet();
    }
}

}  // namespace

TEST(RealTimeLineLoss, APulledLineIsToldAndNotSpunOnAtRest) { PullTheLineInEachSituation(false); }

TEST(RealTimeLineLoss, APulledLineIsToldAndNotSpunOnOnABusyPc) { PullTheLineInEachSituation(true); }
