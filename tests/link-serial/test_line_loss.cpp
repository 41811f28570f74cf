// The recorder's line pulled (its terminal closes, as when a USB serial
// adapter is pulled) in each situation of the link, over a real
// pseudo-terminal on the manual clock.  The port closes itself and the link
// ends what ran as on a failure of the line: the user is told once, in the
// status panel and a message box; nothing more is said and no timer is left
// running; an upload keeps the earlier file; a download deletes nothing and
// says that a partial record may be left.  Once the line is back, Connect
// lists the recorder.
#include "test_transfer_harness.h"

#include "LinkTexts.h"
#include "PartialRecord.h"
#include "RecordProbe.h"
#include "TransferTexts.h"

#include <QElapsedTimer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::platform::PromptAnswer;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

bool IsDelete(const std::vector<uint8_t>& f) { return f.size() == 3 && f[0] == 0x00 && (f[1] >> 4) == 0x4; }

// The next outgoing frames of the recorder pass as they are, then the one
// after them meets the fault (blocksOnly: counted in data blocks).
void AfterFrames(TransferHarness& h, int frames, Fault fault, bool blocksOnly = false) {
    for (int i = 0; i < frames; ++i) {
        Fault pass(FaultKind::Delay, 0);
        pass.blocksOnly = blocksOnly;
        h.recorder.addFault(pass);
    }
    fault.blocksOnly = blocksOnly;
    h.recorder.addFault(fault);
}

// Runs the event loop (the manual clock stands) until the link, just after
// the line was pulled, has shown a box (it tells of the loss), or 5 s have
// passed.
bool WaitUntilTold(TransferHarness& h) {
    const size_t before = h.view.messages.size();
    QElapsedTimer t;
    t.start();
    while (h.view.messages.size() == before && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return h.view.messages.size() > before;
}

}  // namespace

TEST(LineLoss, EachSituationEndsAsALineFailureAndConnectWorksOnceTheLineIsBack) {
    struct Case {
        const char* name;
        // Brings the connected link into the situation (and may pull the
        // line itself, at its moment); then the situation must hold.
        std::function<void(TransferHarness&)> reach;
        std::function<bool(TransferHarness&)> holds;
        QString told;
        bool upload = false;  // the earlier file must stay
        size_t left = 3;      // records on the recorder
        // The state the loss leaves: a coder run keeps the link until it ends.
        LinkState after = LinkState::Idle;
    };
    auto uploadMsg1 = [](TransferHarness& h) {
        h.prompt.answers = {PromptAnswer::Yes};
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
    };
    auto downloadA = [](TransferHarness& h) {
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {h.dir.path() + "/a.32"}, h.dir.path()));
    };
    auto uploading = [](TransferHarness& h) { return h.link->state() == LinkState::Uploading; };
    const Case cases[] = {
        {"idle after Connect", [](TransferHarness&) {},
         [](TransferHarness& h) { return h.idle() && h.link->connected(); }, texts::LineLost()},
        {"the lists read after Connect",
         [](TransferHarness& h) {
             AfterFrames(h, 2, Fault(FaultKind::Delay, 1000));  // the echo and a block, then the next late
             h.link->MnuConnectClick();
         },
         [](TransferHarness& h) { return h.link->state() == LinkState::Connecting; }, texts::LineLost()},
        {"an upload between two blocks",
         [&](TransferHarness& h) {
             AfterFrames(h, 5, Fault(FaultKind::Delay, 1000), true);
             uploadMsg1(h);
         },
         [&](TransferHarness& h) { return uploading(h) && h.link->queue().progressPos == 5; }, texts::LineLost(),
         true},
        {"an upload waiting for a quiet line before it asks for a damaged block again",
         [&](TransferHarness& h) {
             AfterFrames(h, 5, Fault(FaultKind::BadChecksum), true);
             uploadMsg1(h);
         },
         [&](TransferHarness& h) { return uploading(h) && SerialLinkTestAccess::WaitingForQuiet(*h.link); },
         texts::LineLost(), true},
        {"an upload cancelled, its next block awaited",
         [&](TransferHarness& h) {
             AfterFrames(h, 5, Fault(FaultKind::Delay, 1000), true);
             uploadMsg1(h);
             h.settle();
             h.ops().CancelTransfer(2);  // taken at the next block
         },
         [&](TransferHarness& h) { return uploading(h) && h.link->cancelPending(); }, texts::LineLost(), true},
        {"an upload cancelled, what the recorder still sends dropped until the line is quiet",
         [&](TransferHarness& h) {
             AfterFrames(h, 5, Fault(FaultKind::Delay, 1000), true);
             uploadMsg1(h);
             h.settle();
             h.ops().CancelTransfer(2);
             h.runUntil([&h] { return !h.ops().uploadJobRunning(); });
         },
         [&](TransferHarness& h) { return uploading(h) && h.view.panels[0] == tt::OperationCancel(); },
         texts::LineLost(), true},
        {"an upload whose block stopped after 64 bytes",
         [&](TransferHarness& h) {
             AfterFrames(h, 5, Fault(FaultKind::Split, 1000, {64}), true);
             uploadMsg1(h);
         },
         [&](TransferHarness& h) { return uploading(h) && h.link->pendingBytes() == 64; }, texts::LineLost(), true},
        {"an upload asking whether to replace the earlier file",
         [&](TransferHarness& h) {
             h.prompt.whileAsked = [&h] {
                 h.prompt.whileAsked = nullptr;
                 h.PullLine();
                 EXPECT_TRUE(WaitUntilTold(h));  // the box is open meanwhile
             };
             uploadMsg1(h);
         },
         [](TransferHarness& h) { return h.prompt.asked == QStringList{tt::FileExists()}; }, texts::LineLost(),
         true},
        {"the reading of the records after the list before a download",
         [&](TransferHarness& h) {
             AfterFrames(h, 0, Fault(FaultKind::Delay, 1000));
             downloadA(h);
         },
         [](TransferHarness& h) { return h.ops().probe().active(); }, texts::LineLost()},
        {"a download whose command is not yet answered",
         [&](TransferHarness& h) {
             AfterFrames(h, 1, Fault(FaultKind::Delay, 1000));  // the probe's answer, then the acknowledgement
             downloadA(h);
         },
         [](TransferHarness& h) {
             return h.link->state() == LinkState::DownloadCommand && !h.ops().probe().active();
         },
         tt::LineLostPartialMayBeLeft()},
        {"a download between two blocks",
         [&](TransferHarness& h) {
             AfterFrames(h, 6, Fault(FaultKind::Delay, 1000));  // the probe, the acknowledgement, four replies
             downloadA(h);
         },
         [](TransferHarness& h) {
             return h.link->state() == LinkState::DownloadBlocks && h.link->queue().progressPos == 5;
         },
         tt::LineLostPartialMayBeLeft()},
        {"a download the recorder stopped, its lists about to be read again",
         [&](TransferHarness& h) {
             h.recorder.stopNextDownloadAt(3);
             downloadA(h);
         },
         [](TransferHarness& h) { return h.idle() && h.ops().reconnectDue(); }, texts::LineLost()},
        {"a cancelled download waiting before the read-back of its partial record",
         [&](TransferHarness& h) {
             h.tamper = [&h, watch = BlockWatch{0, 3, [&h](uint8_t*) { h.link->queue().Cancel(); }}](
                            uint8_t* b, size_t n) mutable { watch(b, n); };
             downloadA(h);
         },
         [](TransferHarness& h) {
             return h.link->state() == LinkState::DownloadBlocks && h.ops().partial().active();
         },
         tt::LineLostPartialMayBeLeft(), false, 4},  // the recorder keeps what came before the abort block
        {"the reading of a new record after the recorder's prompt",
         [](TransferHarness& h) {
             AfterFrames(h, 1, Fault(FaultKind::Delay, 1000));  // the prompt, then the record
             h.recorder.sendPrompt(h.now());
         },
         [](TransferHarness& h) { return h.link->state() == LinkState::ReadingRecord; }, texts::LineLost()},
        {"a delete waiting for its acknowledgement",
         [](TransferHarness& h) {
             AfterFrames(h, 0, Fault(FaultKind::Delay, 1000));
             h.link->device().MnuDelWavClick(PageMsg, {3});
         },
         [](TransferHarness& h) { return h.link->state() == LinkState::Deleting; }, texts::LineLost(), false, 2},
        {"a delete job waiting for the memory status between two deletes",
         [](TransferHarness& h) {
             AfterFrames(h, 1, Fault(FaultKind::Delay, 1000));  // the acknowledgement, then the status
             h.link->device().MnuDelWavClick(PageMsg, {2, 3});
         },
         [](TransferHarness& h) {
             return h.link->state() == LinkState::ReadingSpace && h.link->device().pendingDeletes().size() == 1;
         },
         texts::LineLost(), false, 2},
        {"a coder run holding the link", [](TransferHarness& h) { h.link->BeginCoderRun(); },
         [](TransferHarness& h) { return h.link->state() == LinkState::CoderRunning; }, texts::LineLost(), false, 3,
         LinkState::CoderRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        // MSG 1: 40 blocks of a recording at 4.8 kbit/s; MSG 2 and 3 short.
        const QByteArray data = Pattern(128 * 40, 7);
        auto r = Audio(4, 0, 8);
        r.data.assign(data.begin(), data.end());
        h.recorder.audio(SimMode::Msg).push_back(r);
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 2));
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 3));
        ASSERT_TRUE(h.connect());
        const QString zip = h.settings->todoZipPath();
        const QString target = zip + "1.48";
        WriteAll(target, "earlier file");
        WriteAll(h.dir.path() + "/a.32", Pattern(128 * 40, 9));

        c.reach(h);
        if (!h.linePulled()) {
            h.settle();
            ASSERT_TRUE(c.holds(h)) << "the link is in state " << static_cast<int>(h.link->state());
            h.PullLine();
            EXPECT_TRUE(WaitUntilTold(h)) << "the loss was not told";
        } else {
            ASSERT_TRUE(c.holds(h));
        }
        const uint64_t written = h.counter->written;
        const size_t deletes = CountFrames(h, IsDelete);

        // Told once, in the panel and a box; the port closed, the link idle
        // and not connected, no job and no timer left.
        const auto& boxes = h.view.messages;
        EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [&](const Message& m) { return m.text == c.told; }), 1);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes.back().text, c.told);
            EXPECT_EQ(boxes.back().icon, tethra::platform::PromptIcon::Error);
        }
        const size_t shown = boxes.size();
        EXPECT_EQ(h.view.panels[0], c.told);
        EXPECT_FALSE(h.port->isOpen());
        EXPECT_EQ(h.link->state(), c.after);
        h.link->EndCoderRun();
        EXPECT_TRUE(h.idle());
        EXPECT_FALSE(h.link->connected());
        EXPECT_FALSE(h.ops().uploadJobRunning());
        EXPECT_FALSE(h.ops().downloadJobRunning());
        EXPECT_FALSE(h.ops().listsReadDue());
        EXPECT_FALSE(h.link->queue().visible);
        EXPECT_EQ(h.link->pendingBytes(), 0u);
        EXPECT_FALSE(h.link->cancelPending());
        EXPECT_FALSE(h.link->chainPending());
        EXPECT_FALSE(h.link->resendPending());
        EXPECT_FALSE(h.timers.nextDue().has_value()) << "a timer still runs";
        // Ten seconds on: nothing more is said or shown.
        h.runUntil([] { return false; }, 10000);
        EXPECT_EQ(h.counter->written, written);
        EXPECT_EQ(boxes.size(), shown);
        EXPECT_EQ(h.view.panels[0], c.told);
        EXPECT_TRUE(h.idle());
        if (c.upload) {
            EXPECT_EQ(ReadAll(target), QByteArray("earlier file"));
            EXPECT_EQ(Entries(zip), QStringList{"1.48"});
        }

        // The line is back: Connect lists the recorder, and nothing is
        // deleted, then or later.
        h.PlugLine();
        ASSERT_TRUE(h.connect()) << h.view.panels[0].toStdString();
        ASSERT_TRUE(h.runToEnd());
        EXPECT_TRUE(h.link->connected());
        EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
        EXPECT_EQ(h.recorder.audio(SimMode::Msg).size(), c.left);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), c.left);
        EXPECT_EQ(CountFrames(h, IsDelete), deletes);
        EXPECT_EQ(boxes.size(), shown);
    }
}
