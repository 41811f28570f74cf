// The link state machine against the simulated recorder over a real
// pseudo-terminal: Connect with lists of every size, the memory status,
// Disconnect, byte chunkings, lost, late, duplicated and corrupted frames.
#include "link_harness.h"
#include "LinkTexts.h"

#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;

namespace {

// These three-byte command frames are matched against what the PC wrote through framesFromPc, to
// count how often each command went out; three bytes per frame is why a written count of 9 means
// three frames.
const Bytes kConnect{0x00, 0xAA, 0x55};
const Bytes kDisconnect{0x00, 0x00, 0x00};
const Bytes kReadSpace{0x00, 0x50, 0x01};

// The link session is built on Qt Core alone: nothing of it, nor of what it
// links, brings in widgets or the GUI.
TEST(SerialLayers, TheSessionBuildsWithoutWidgets) {
#if defined(QT_WIDGETS_LIB) || defined(QT_GUI_LIB)
    // The check is made by the preprocessor, so the test body is empty and passes at once when
    // neither macro is defined.
    ADD_FAILURE() << "the session library links Qt Widgets or Qt Gui";
#endif
}

void Fill(LinkHarness& h, int msg, int study, int files, int todo = 0) {
    for (int i = 0; i < msg; ++i)
        h.recorder.audio(SimMode::Msg).push_back(Audio(static_cast<uint8_t>(i % 5), 1, static_cast<uint8_t>(i % 60)));
    for (int i = 0; i < todo; ++i)
        h.recorder.audio(SimMode::Todo).push_back(Audio(1, 0, 10));
    for (int i = 0; i < study; ++i)
        h.recorder.audio(SimMode::Study).push_back(Audio(4, 2, 0, 9));
    for (int i = 0; i < files; ++i)
        h.recorder.files().push_back(File("file" + std::to_string(i + 1) + ".txt", 1000 + static_cast<size_t>(i)));
}

// Called after a Connect has finished: the link is idle and connected, all four sections arrived,
// and each page has exactly the given number of rows. The panels show the success text and the
// memory texts that the harness recorder's default memory status gives.
void ExpectConnected(LinkHarness& h, int msg, int study, int files) {
    EXPECT_TRUE(h.idle());
    EXPECT_TRUE(h.link->connected());
    EXPECT_EQ(h.link->sectionsReceived(), 4);
    EXPECT_EQ(Rows(*h.link, PageMsg).size(), static_cast<size_t>(msg));
    EXPECT_EQ(Rows(*h.link, PageStudy).size(), static_cast<size_t>(study));
    EXPECT_EQ(Rows(*h.link, PageFile).size(), static_cast<size_t>(files));
    EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
    EXPECT_EQ(h.view.panels[1], "Totle:2048K");
    EXPECT_EQ(h.view.panels[2], "Space:1568K");
}

}  // namespace

TEST(LinkConnect, ListsOfEverySize) {
    struct Case {
        int msg, study, files, todo;
    };
    // Cases run from empty lists through single entries up to a 199-entry Msg list; each case
    // builds a fresh harness, so nothing carries over between them.
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {8, 8, 8, 8}, {9, 9, 9, 9}, {199, 10, 50, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.msg << "/" << c.study << "/" << c.files);
        LinkHarness h;
        Fill(h, c.msg, c.study, c.files, c.todo);
        ASSERT_TRUE(h.connect());
        ExpectConnected(h, c.msg, c.study, c.files);
        // Whatever the list sizes, a clean Connect sends exactly one Connect and one ReadSpace
        // frame, so no list length may cause a retry.
        EXPECT_EQ(h.framesFromPc(kConnect), 1u);
        EXPECT_EQ(h.framesFromPc(kReadSpace), 1u);
    }
}

TEST(LinkConnect, ListTextsAndNumbering) {
    LinkHarness h;
    // Row texts trace from the Audio arguments: the second and third become the duration (1, 2
    // gives 00:01:02), the fourth the day of the date (7 gives 2004-03-07), and the first column
    // is the 1-based position in the list.
    h.recorder.audio(SimMode::Msg).push_back(Audio(0, 1, 2, 7));
    h.recorder.audio(SimMode::Msg).push_back(Audio(4, 0, 59, 8));
    h.recorder.audio(SimMode::Study).push_back(Audio(1, 10, 0, 9));
    h.recorder.files().push_back(File("notes.doc", 1234));
    ASSERT_TRUE(h.connect());
    const auto msg = Rows(*h.link, PageMsg);
    ASSERT_EQ(msg.size(), 2u);
    EXPECT_EQ(msg[0], (QStringList{"1", "12.8Kbps", "00:01:02", "2004-03-07 09:05:00"}));
    EXPECT_EQ(msg[1], (QStringList{"2", "4.8Kbps", "00:00:59", "2004-03-08 09:05:00"}));
    EXPECT_EQ(Rows(*h.link, PageStudy)[0],
              (QStringList{"1", "32Kbps", "00:10:00", "2004-03-09 09:05:00"}));
    EXPECT_EQ(Rows(*h.link, PageFile)[0],
              (QStringList{"1", "notes.doc", "1234", "2004-03-07 09:05:30"}));
    // Beyond the rows, a Connect tells the view of list changes, closes the queue record at least
    // once and activates the Msg page exactly once.
    EXPECT_GE(h.view.listChanges, 1);
    EXPECT_GE(h.queueRecord->closes, 1);
    EXPECT_EQ(h.view.msgPageActivations, 1);
}

TEST(LinkConnect, MemoryTexts) {
    struct Case {
        uint8_t unit;
        uint16_t total, free;
        const char* totalText;
        const char* freeText;
    };
    // Each case gives a unit and total and free values together with the texts expected for them;
    // the last case shows that unit 0 gives 0K for both, whatever the values.
    const Case cases[] = {{5, 0x0100, 0x0010, "Totle:2048K", "Space:0K"},
                          {1, 0x0400, 0x0200, "Totle:4096K", "Space:1568K"},
                          {7, 0x0800, 0x0800, "Totle:32768K", "Space:32288K"},
                          {0, 0x0100, 0x0100, "Totle:0K", "Space:0K"}};
    for (const auto& c : cases) {
        LinkHarness h;
        h.recorder.setMemory(c.unit, c.total, c.free);
        ASSERT_TRUE(h.connect());
        EXPECT_EQ(h.view.panels[1], c.totalText);
        EXPECT_EQ(h.view.panels[2], c.freeText);
    }
}

TEST(LinkConnect, ErrorStatusIsIgnoredAndTheWaitEnds) {
    LinkHarness h;
    // The fourth argument makes the recorder answer the memory read with a status the link does
    // not apply: the wait still ends, panel 1 stays empty and the link remains connected.
    h.recorder.setMemory(5, 0x100, 0x100, 0xE0);
    h.link->MnuConnectClick();
    // Waiting for ReadingSpace first shows that the Connect itself got through before the memory
    // read fails.
    ASSERT_TRUE(h.runUntil([&] { return h.link->state() == LinkState::ReadingSpace; }));
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }, 5000));
    EXPECT_EQ(h.view.panels[0], texts::ReadSpaceFailed());
    EXPECT_EQ(h.view.panels[1], "");
    EXPECT_TRUE(h.link->connected());
}

TEST(LinkConnect, PortThatCannotBeOpened) {
    // The callback adjusts the harness settings; a port path that does not exist makes the open
    // fail within the click, so the message is checked without running the clock.
    LinkHarness h([](TSetSysOpts& s) { s.SetComPort("/dev/tethra-no-such-port"); });
    h.link->MnuConnectClick();
    ASSERT_EQ(h.view.messages.size(), 1u);
    EXPECT_EQ(h.view.messages[0].text, texts::PortSetError());
    EXPECT_TRUE(h.idle());
    EXPECT_FALSE(h.link->connected());
}

TEST(LinkConnect, NoEchoIsRepeatedTwiceThenGivenUp) {
    LinkHarness h;
    // A silent recorder never echoes, so the link sends Connect three times, 500 ms apart (1500 ms
    // in all), and writes 9 bytes.
    h.recorder.setSilent(true);
    h.link->MnuConnectClick();
    const int64_t start = h.now();
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }, 5000));
    EXPECT_EQ(h.now() - start, 1500);
    EXPECT_EQ(h.counter->written, 9u);  // three Connect frames, nothing else
    EXPECT_EQ(h.view.panels[0], texts::ConnectFailed());
    EXPECT_FALSE(h.link->connected());
    // Only the last three panel texts are compared: two retry notices followed by the failure
    // text.
    EXPECT_EQ((std::vector<QString>(h.view.panelHistory.end() - 3, h.view.panelHistory.end())),
              (std::vector<QString>{texts::ConnectTry(1), texts::ConnectTry(2), texts::ConnectFailed()}));
}

TEST(LinkConnect, RespondTimeZeroDoesNotSpin) {
    // With RespondTime 0 the attempts still wait one 100 ms tick each, so three attempts take 300
    // ms instead of following each other without pause.
    LinkHarness h([](TSetSysOpts& s) { s.SetRespondTime(0); });
    h.recorder.setSilent(true);
    h.link->MnuConnectClick();
    const int64_t start = h.now();
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }, 5000));
    EXPECT_EQ(h.now() - start, 300);  // three ticks of the smallest period
    EXPECT_EQ(h.counter->written, 9u);
}

TEST(LinkConnect, AgainFromAConnectedLinkReadsTheListsAfresh) {
    LinkHarness h;
    Fill(h, 3, 1, 2);
    ASSERT_TRUE(h.connect());
    // Removing the last Msg record between two Connects shows the second Connect replaces the
    // lists: 3 rows become 2, not 5.
    h.recorder.audio(SimMode::Msg).pop_back();
    ASSERT_TRUE(h.connect());
    ExpectConnected(h, 2, 1, 2);
}

TEST(LinkConnect, WhileBusyShowsTheBusyMessageAndSendsNothing) {
    LinkHarness h;
    h.recorder.setSilent(true);
    h.link->MnuConnectClick();
    // settle lets the first Connect write its frame; the silent recorder keeps the link waiting,
    // so the second click finds it busy.
    h.settle();
    h.link->MnuConnectClick();
    h.settle();
    ASSERT_EQ(h.view.messages.size(), 1u);
    EXPECT_EQ(h.view.messages[0].text, texts::Busy());
    EXPECT_EQ(h.view.messages[0].icon, tethra::platform::PromptIcon::Information);
    EXPECT_EQ(h.counter->written, 3u);
}

// Every split of every frame of a Connect: echo (3), list blocks (130),
// memory status (7); the pieces come 20 ms apart, well inside the gap.
TEST(LinkFraming, EverySplitOfEveryFrame) {
    // at runs over every cut inside the 130-byte list block; the same cut is asked for on every
    // frame, so shorter frames are cut only where they are long enough.
    for (size_t at = 1; at < 130; ++at) {
        SCOPED_TRACE(at);
        LinkHarness h;
        Fill(h, 9, 1, 2, 1);
        h.recorder.setChunking({at}, 20);
        ASSERT_TRUE(h.connect());
        ExpectConnected(h, 9, 1, 2);
    }
}

TEST(LinkFraming, ByteByByteAndMergedFrames) {
    {
        LinkHarness h;
        Fill(h, 9, 2, 1);
        std::vector<size_t> every;
        for (size_t i = 1; i < 130; ++i)
            every.push_back(i);
        // Cut points at every position 1..129, 1 ms apart, deliver each frame one byte at a time.
        h.recorder.setChunking(every, 1);
        ASSERT_TRUE(h.connect());
        ExpectConnected(h, 9, 2, 1);
    }
    {
        // The echo and the first list block arrive together, and a list
        // block together with the next one is not possible (the recorder
        // waits for the reply), but the last block and the memory status are.
        LinkHarness h;
        Fill(h, 9, 2, 1);
        h.recorder.addFault(Fault(FaultKind::Merge));
        ASSERT_TRUE(h.connect());
        ExpectConnected(h, 9, 2, 1);
    }
}

TEST(LinkFraming, APauseInsideAFrameResynchronises) {
    // A block cut in two with a pause longer than the inter-byte gap: the
    // first piece is dropped, the rest is noise; the block is asked for
    // again once the line is silent.
    LinkHarness h;
    Fill(h, 3, 0, 0);
    // Fault(Delay, 0) leaves the echo unchanged and only moves the Split on to the first list
    // block, which is then cut after byte 60 with a 400 ms pause.
    h.recorder.addFault(Fault(FaultKind::Delay, 0));  // echo on time
    h.recorder.addFault(Fault(FaultKind::Split, 400, {60}));
    h.link->MnuConnectClick();
    // 10000 ms leaves room for the silence on the line and for the block being asked for again.
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }, 10000));
    ExpectConnected(h, 3, 0, 0);
    // No bytes of the broken block remain buffered; the Connect that follows would otherwise start
    // with noise.
    EXPECT_EQ(h.link->pendingBytes(), 0u);
    // The next Connect works.
    ASSERT_TRUE(h.connect());
    ExpectConnected(h, 3, 0, 0);
}

TEST(LinkFaults, LostLateDuplicatedAndCorruptedFrames) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;  // applied to the recorder's frames in order: echo, blocks..., space
        size_t connectsSent;
    };
    // A Fault(Delay, 0) leaves its frame as it is and shifts the next fault to the following
    // frame. A lost echo costs one more Connect; "echo lost twice" needs four drops because each
    // lost echo takes the block behind it. A delay of 300 ms stays inside the 500 ms retry period,
    // 700 ms does not.
    const Case cases[] = {
        // The recorder sends the first list block right behind its echo.
        {"echo lost once", {Fault(FaultKind::Drop)}, 2},
        {"echo and first block lost", {Fault(FaultKind::Drop), Fault(FaultKind::Drop)}, 2},
        {"echo lost twice",
         {Fault(FaultKind::Drop), Fault(FaultKind::Drop), Fault(FaultKind::Drop), Fault(FaultKind::Drop)},
         3},
        {"echo late within the retry period", {Fault(FaultKind::Delay, 300)}, 1},
        {"echo late beyond the retry period", {Fault(FaultKind::Delay, 700)}, 2},
        {"echo duplicated", {Fault(FaultKind::Duplicate)}, 1},
        {"first block corrupted", {Fault(FaultKind::BadChecksum)}, 1},
        {"first block lost", {Fault(FaultKind::Delay, 0), Fault(FaultKind::Drop)}, 1},
        {"second block lost", {Fault(FaultKind::Delay, 0), Fault(FaultKind::Delay, 0), Fault(FaultKind::Drop)}, 1},
        {"second block late", {Fault(FaultKind::Delay, 0), Fault(FaultKind::Delay, 0), Fault(FaultKind::Delay, 500)},
         1},
        {"second block duplicated",
         {Fault(FaultKind::Delay, 0), Fault(FaultKind::Delay, 0), Fault(FaultKind::Duplicate)}, 1},
        {"block split in four", {Fault(FaultKind::Delay, 0), Fault(FaultKind::Split, 30, {1, 64, 128})}, 1},
        {"echo merged with the first block", {Fault(FaultKind::Merge)}, 1},
    };
    // A fresh harness per case keeps one case's queued faults from reaching the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        Fill(h, 9, 1, 1);
        for (const auto& f : c.faults)
            h.recorder.addFault(f);
        ASSERT_TRUE(h.connect());
        ExpectConnected(h, 9, 1, 1);
        EXPECT_EQ(h.framesFromPc(kConnect), c.connectsSent);
    }
}

TEST(LinkFaults, ListsStopAtAGapPerMode) {
    // A gap in one mode's numbering ends that mode's list there and hides
    // nothing of the others.
    struct Case {
        const char* name;
        SimMode mode;  // the mode with the gap
        size_t at;     // index of the first record beyond the gap; SIZE_MAX: no gap
        int msg, study, files;
    };
    const Case cases[] = {
        {"no gap", SimMode::Msg, SIZE_MAX, 4, 3, 2},
        {"MSG", SimMode::Msg, 2, 2, 3, 2},
        {"MSG at its first record", SimMode::Msg, 0, 0, 3, 2},
        {"STUDY", SimMode::Study, 1, 4, 1, 2},
        {"FILE", SimMode::File, 1, 4, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        Fill(h, 4, 3, 2, 2);
        if (c.at != SIZE_MAX) {
            // The recorder lists the record one number too high: 1, 2, 4, ...
            const auto number = static_cast<uint8_t>(c.at + 2);
            // Files are kept in their own vector on the recorder, audio records per mode.
            if (c.mode == SimMode::File)
                h.recorder.files()[c.at].listedNumber = number;
            else
                h.recorder.audio(c.mode)[c.at].listedNumber = number;
        }
        ASSERT_TRUE(h.connect());
        ExpectConnected(h, c.msg, c.study, c.files);
    }
}

TEST(LinkFaults, SilenceAfterTheListsEndsTheMemoryRead) {
    LinkHarness h;
    Fill(h, 1, 0, 0);
    for (int i = 0; i < 5; ++i)  // the echo and the four list blocks
        h.recorder.addFault(Fault(FaultKind::Delay, 0));
    h.recorder.addFault(Fault(FaultKind::Drop));  // the memory status
    // connect returns once the link is idle even though the memory read failed; the lists stand
    // and the link stays connected.
    ASSERT_TRUE(h.connect());
    EXPECT_EQ(h.view.panels[0], texts::ReadSpaceFailed());
    EXPECT_TRUE(h.link->connected());
}

TEST(LinkDisconnect, AcknowledgedAndUnanswered) {
    {
        LinkHarness h;
        ASSERT_TRUE(h.connect());
        h.link->MnuDisConnectClick();
        ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
        // A Disconnect answered by the recorder ends the connection at once, with one Disconnect
        // frame sent.
        EXPECT_EQ(h.view.panels[0], texts::DisconnectSucceeded());
        EXPECT_FALSE(h.link->connected());
        EXPECT_TRUE(h.port->isOpen());  // the port stays open
        EXPECT_EQ(h.framesFromPc(kDisconnect), 1u);
        // Disconnected: every command meets the guard.
        h.link->MnuDisConnectClick();
        ASSERT_EQ(h.view.messages.size(), 1u);
        EXPECT_EQ(h.view.messages[0].text, texts::Disconnected());
        EXPECT_EQ(h.view.messages[0].icon, tethra::platform::PromptIcon::Error);
    }
    {
        LinkHarness h;
        ASSERT_TRUE(h.connect());
        // The recorder is silenced only after a good Connect, so only the Disconnect goes
        // unanswered.
        h.recorder.setSilent(true);
        const uint64_t before = h.counter->written;
        h.link->MnuDisConnectClick();
        const int64_t start = h.now();
        ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
        // Disconnect retries like Connect: three frames over 1500 ms. After the last one the link
        // reports ClosePortError and counts itself still connected.
        EXPECT_EQ(h.now() - start, 1500);
        EXPECT_EQ(h.counter->written - before, 9u);  // three Disconnect frames
        EXPECT_EQ(h.view.panels[0], texts::ClosePortError());
        EXPECT_TRUE(h.link->connected());
    }
}

TEST(LinkRecords, ThePromptAddsTheNewestRecord) {
    LinkHarness h;
    Fill(h, 2, 0, 0);
    ASSERT_TRUE(h.connect());
    // The record is added on the recorder before the prompt, so the link's read of record 3 finds
    // it; the read frame ends with that record number, 3.
    h.recorder.audio(SimMode::Msg).push_back(Audio(4, 0, 42, 9));
    h.recorder.sendPrompt(h.now());
    ASSERT_TRUE(h.runUntil([&] { return Rows(*h.link, PageMsg).size() == 3 && h.idle(); }));
    EXPECT_EQ(h.framesFromPc(Bytes{0x00, 0x52, 3}), 1u);
    EXPECT_EQ(Rows(*h.link, PageMsg)[2],
              (QStringList{"3", "4.8Kbps", "00:00:42", "2004-03-09 09:05:00"}));
    // One ReadSpace came from the Connect, the second follows the record read.
    EXPECT_EQ(h.framesFromPc(kReadSpace), 2u);
}

TEST(LinkRecords, ARefusedReadEndsWithItsMessage) {
    LinkHarness h;
    Fill(h, 2, 0, 0);
    ASSERT_TRUE(h.connect());
    h.recorder.sendPrompt(h.now());  // no record 3 on the recorder
    // Waiting for the read of record 3 as well as for idle keeps the test from passing before the
    // prompt is handled.
    ASSERT_TRUE(h.runUntil([&] { return h.framesFromPc(Bytes{0x00, 0x52, 3}) == 1 && h.idle(); }));
    ASSERT_EQ(h.view.messages.size(), 1u);
    EXPECT_EQ(h.view.messages[0].text, texts::ReceiveSingleFileFail());
    EXPECT_EQ(Rows(*h.link, PageMsg).size(), 2u);
}

TEST(LinkRecords, AnUnansweredReadEndsAtItsDeadline) {
    LinkHarness h;
    Fill(h, 1, 0, 0);
    ASSERT_TRUE(h.connect());
    h.recorder.audio(SimMode::Msg).push_back(Audio(4, 0, 42, 9));
    h.recorder.addFault(Fault(FaultKind::Drop));  // the record block is lost
    const int64_t start = h.now();
    // Called directly, SendReadRecord enters ReadingRecord at once, without a prompt.
    h.link->SendReadRecord(PageMsg);
    ASSERT_EQ(h.link->state(), LinkState::ReadingRecord);
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.now() - start, 1500);  // three command periods
    EXPECT_EQ(h.view.panels[0], texts::ReadRecordFailed());
    EXPECT_EQ(Rows(*h.link, PageMsg).size(), 1u);
    // The link takes commands again.
    h.link->SendReadSpace();
    EXPECT_EQ(h.link->state(), LinkState::ReadingSpace);
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
    EXPECT_EQ(h.view.panels[1], "Totle:2048K");
}

TEST(LinkRecords, APromptDuringAnotherCommandIsNotAFrameStart) {
    LinkHarness h;
    Fill(h, 1, 0, 0);
    h.link->MnuConnectClick();
    h.recorder.sendPrompt(h.now());  // arrives before the echo is out
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
    // The early prompt does not disturb the framing: the Connect completes as usual.
    ExpectConnected(h, 1, 0, 0);
}

TEST(LinkConnect, EchoLostThreeTimesIsAFailedConnect) {
    LinkHarness h;
    for (int i = 0; i < 6; ++i)  // each echo and the block behind it
        h.recorder.addFault(Fault(FaultKind::Drop));
    // connect returns true once the link is idle, even though the Connect failed; the panel and
    // connected() carry the result.
    ASSERT_TRUE(h.connect());
    EXPECT_EQ(h.view.panels[0], texts::ConnectFailed());
    EXPECT_FALSE(h.link->connected());
    EXPECT_EQ(h.framesFromPc(kConnect), 3u);
}

TEST(LinkRecords, ALateMemoryStatusDoesNotFreeABusyLink) {
    LinkHarness h;
    ASSERT_TRUE(h.connect());
    h.recorder.setMemory(5, 0x0200, 0x0100);
    // BeginCoderRun puts the link into CoderRunning, the busy state the late status must leave
    // alone.
    h.link->BeginCoderRun();
    const Bytes readSpace{0x00, 0x50, 0x01};
    h.port->write(readSpace);  // as if an earlier read were answered late
    // The result of runUntil is not asserted; the next line checks the same condition.
    h.runUntil([&] { return h.view.panels[1] == "Totle:4096K"; }, 2000);
    EXPECT_EQ(h.view.panels[1], "Totle:4096K");
    // The late status updates the panels but leaves CoderRunning as it is.
    EXPECT_EQ(h.link->state(), LinkState::CoderRunning);
}
