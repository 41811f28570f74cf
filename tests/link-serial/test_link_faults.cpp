// The link against the simulated recorder over a real pseudo-terminal, in
// the situations where it used to get stuck or read wrong: Connect while a
// command runs or while the link only waits for one answer, memory status
// bytes that look like an acknowledgement, equal list blocks in two
// sections, and a download stopped early by the recorder.
#include "test_transfer_harness.h"
#include "DeviceOps.h"
#include "LinkTexts.h"
#include "TransferTexts.h"

#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

const Bytes kConnect{0x00, 0xAA, 0x55};

// Records that differ from each other, so a wrong delete shows.
void FillMsg(LinkHarness& h, int n) {
    for (int i = 0; i < n; ++i)
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, static_cast<uint8_t>(i + 1)));
}

std::vector<int> SecondsOf(const std::vector<tethra::sim::SimAudioRecord>& records) {
    std::vector<int> out;
    for (const auto& r : records)
        out.push_back(r.seconds);
    return out;
}

bool Said(const LinkHarness& h, const QString& text) {
    return std::any_of(h.view.messages.begin(), h.view.messages.end(),
                       [&](const Message& m) { return m.text == text; });
}

}  // namespace

// Connect pressed while a delete job runs is refused as busy and takes
// nothing away from the job: its phase and its pending deletes stay, so a
// lost acknowledgement is still looked after and the job finishes.
TEST(LinkBusyConnect, ADeleteJobRunsOnUntouched) {
    struct Case {
        const char* name;
        Fault ackFault;
        std::vector<int> selected;
        std::vector<int> left;  // seconds of the records left on the recorder
    };
    const Case cases[] = {
        {"acknowledgement late", Fault(FaultKind::Delay, 100), {2}, {1, 3, 4}},
        {"acknowledgement lost", Fault(FaultKind::Drop), {2}, {1, 3, 4}},
        {"two deletes, the first acknowledgement late", Fault(FaultKind::Delay, 100), {1, 3}, {2, 4}},
        {"two deletes, the first acknowledgement lost", Fault(FaultKind::Drop), {1, 3}, {2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        FillMsg(h, 4);
        ASSERT_TRUE(h.connect());
        h.recorder.addFault(c.ackFault);
        h.link->device().MnuDelWavClick(PageMsg, c.selected);
        h.settle();
        ASSERT_EQ(h.link->state(), LinkState::Deleting);
        h.link->MnuConnectClick();
        ASSERT_EQ(h.view.messages.size(), 1u);
        EXPECT_EQ(h.view.messages[0].text, texts::Busy());
        ASSERT_TRUE(h.runUntil([&] { return h.idle() && h.link->device().pendingDeletes().isEmpty(); }, 20000))
            << "the link stays " << static_cast<int>(h.link->state());
        EXPECT_EQ(SecondsOf(h.recorder.audio(SimMode::Msg)), c.left);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), c.left.size());
        EXPECT_EQ(h.framesFromPc(kConnect), 1u);  // the refused Connect sent nothing
        EXPECT_EQ(h.view.messages.size(), 1u);
    }
}

// ReadSpace and ReadRecordNo wait for one answer and have no repeat: a
// recorder that does not answer must not hold the link, Connect ends the
// wait and reads the lists afresh.
TEST(LinkBusyConnect, ConnectEndsAWaitForASingleAnswer) {
    struct Case {
        const char* name;
        std::function<void(LinkHarness&)> start;
        LinkState waiting;
    };
    const Case cases[] = {
        {"memory status", [](LinkHarness& h) { h.link->SendReadSpace(); }, LinkState::ReadingSpace},
        {"record number", [](LinkHarness& h) { h.link->device().MnuAboutClick(); }, LinkState::ReadingRecordNo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        FillMsg(h, 2);
        ASSERT_TRUE(h.connect());
        h.recorder.setSilent(true);
        c.start(h);
        h.settle();
        ASSERT_EQ(h.link->state(), c.waiting);
        h.recorder.setSilent(false);
        h.recorder.audio(SimMode::Msg).pop_back();
        h.link->MnuConnectClick();
        EXPECT_TRUE(h.view.messages.empty());
        ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
        EXPECT_EQ(h.framesFromPc(kConnect), 2u);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), 1u);
        EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
    }
}

// A memory status whose status byte is 0xA0 is a valid status (only 0xE0
// is an error): it is read as seven bytes wherever a status can come.
TEST(LinkMemoryStatus, StatusByteA0IsAValidStatus) {
    TransferHarness h;
    FillMsg(h, 3);
    h.recorder.setMemory(5, 0x0100, 0x0100, 0xA0);
    ASSERT_TRUE(h.connect());
    EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
    EXPECT_EQ(h.view.panels[1], "Totle:2048K");
    EXPECT_EQ(h.view.panels[2], "Space:1568K");

    // The status after each delete of a job sends the next delete.
    h.link->device().MnuDelWavClick(PageMsg, {1, 2});
    ASSERT_TRUE(h.runUntil([&] { return h.idle() && h.link->device().pendingDeletes().isEmpty(); }));
    EXPECT_EQ(SecondsOf(h.recorder.audio(SimMode::Msg)), std::vector<int>{3});

    // The status after each downloaded file starts the next file.
    h.recorder.setMemory(1, 0x0400, 0x0200, 0xA0);
    const QString zip = h.settings->todoZipPath();
    WriteAll(zip + "a.32", Pattern(300, 1));
    WriteAll(zip + "b.32", Pattern(500, 2));
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32", zip + "b.32"}, zip));
    ASSERT_TRUE(h.runToEnd());
    ASSERT_EQ(h.recorder.audio(SimMode::Msg).size(), 3u);
    EXPECT_EQ(Rows(*h.link, PageMsg).size(), 3u);
    EXPECT_EQ(h.view.panels[1], "Totle:4096K");
}

// The same records in MSG and TODO give byte-identical blocks at the end of
// section 1 and the start of section 2: both sections are counted.  A block
// doubled on the line is still taken once, the last block of a section too.
TEST(LinkConnect, EqualBlocksInTwoSections) {
    struct Case {
        const char* name;
        int records;
        std::vector<Fault> faults;  // echo, then the list blocks in order
    };
    const Case cases[] = {
        {"one record each", 1, {}},
        {"eight records each", 8, {}},
        {"the MSG block doubled", 1, {Fault(FaultKind::Delay, 0), Fault(FaultKind::Duplicate)}},
        {"the TODO block doubled", 3,
         {Fault(FaultKind::Delay, 0), Fault(FaultKind::Delay, 0), Fault(FaultKind::Duplicate)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        for (int i = 0; i < c.records; ++i) {
            h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, static_cast<uint8_t>(i + 1)));
            h.recorder.audio(SimMode::Todo).push_back(Audio(1, 0, static_cast<uint8_t>(i + 1)));
        }
        h.recorder.audio(SimMode::Study).push_back(Audio(4, 2, 0, 9));
        h.recorder.files().push_back(File("a.txt", 10));
        for (const auto& f : c.faults)
            h.recorder.addFault(f);
        ASSERT_TRUE(h.connect());
        EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
        EXPECT_EQ(h.link->sectionsReceived(), 4);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), static_cast<size_t>(c.records));
        ASSERT_EQ(Rows(*h.link, PageStudy).size(), 1u);
        EXPECT_EQ(Rows(*h.link, PageStudy)[0],
                  (QStringList{"1", "4.8Kbps", "00:02:00", "2004-03-09 09:05:00"}));
        ASSERT_EQ(Rows(*h.link, PageFile).size(), 1u);
        EXPECT_EQ(Rows(*h.link, PageFile)[0].value(1), "a.txt");
        EXPECT_EQ(Rows(*h.link, PageMsg).back().value(2),
                  QString("00:00:%1").arg(c.records, 2, 10, QChar('0')));
        EXPECT_TRUE(h.link->connected());
    }
}

// The recorder stops a download early: the failure is shown in a message
// and in the queue window's results, and stays there while the lists are
// read again (which rewrites the status text).
TEST(LinkFailureInView, AnEarlyStopStaysInViewOverTheReRead) {
    TransferHarness h;
    ASSERT_NO_FATAL_FAILURE(DownloadStoppedAtTheThirdBlock(h));
    EXPECT_EQ(h.framesFromPc(kConnect), 2u);  // the lists were read again
    EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
    ASSERT_TRUE(Said(h, tt::DownloadStopped()));
    EXPECT_TRUE(h.link->queue().result.contains(tt::DownloadStopped()));
    EXPECT_TRUE(h.recorder.audio(SimMode::Msg).empty());
}

// A late memory status with status byte 0xA0 that reaches a delete waiting
// for its acknowledgement is read whole: the acknowledgement behind it is
// taken as such, and no look at the slot is needed.
TEST(LinkMemoryStatus, ALateA0StatusBeforeADeleteAcknowledgement) {
    LinkHarness h;
    FillMsg(h, 3);
    ASSERT_TRUE(h.connect());
    h.recorder.setMemory(5, 0x0200, 0x0100, 0xA0);
    h.port->write(Bytes{0x00, 0x50, 0x01});  // as if an earlier read were answered late
    h.link->device().MnuDelWavClick(PageMsg, {2});
    ASSERT_TRUE(h.runUntil([&] { return h.idle() && h.link->device().pendingDeletes().isEmpty(); }));
    EXPECT_EQ(SecondsOf(h.recorder.audio(SimMode::Msg)), (std::vector<int>{1, 3}));
    EXPECT_EQ(h.framesFromPc(Bytes{0x00, 0x52, 0x02}), 0u);  // no look at the slot
    EXPECT_EQ(h.view.panels[1], "Totle:4096K");
    EXPECT_TRUE(h.view.messages.empty());
}

// A stray byte on the line just before the recorder answers a read of a
// record: the record block is cut out of the wrong bytes and fails its
// checksum, and the rest of it is still coming.  Asked for again at once, the
// block sent again would run into that rest and be cut wrong again, without
// end.  The program asks again only once the line has been quiet, and the
// record is read at the second try: the read at a prompt while idle, the
// read of what a page lacks before a transfer, and the read-back of a record
// just downloaded.
TEST(LinkRecordReads, AStrayByteBeforeTheAnswerCostsOneAskAgain) {
    enum class Read { AtAPrompt, BeforeATransfer, ReadBack };
    struct Case {
        const char* name;
        Read read;
        int occurrence;  // the stray byte comes after this ReadRecord 00 52 03
    };
    // A download first asks for the record after the list, then reads the
    // new record back under the same number.
    const Case cases[] = {
        {"the read at a prompt", Read::AtAPrompt, 1},
        {"the read of what the list lacks", Read::BeforeATransfer, 1},
        {"the read-back after a download", Read::ReadBack, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        FillMsg(h, 2);
        ASSERT_TRUE(h.connect());
        size_t asks = 0;
        int reads = 0;
        bool strayed = false;
        h.tamper = [&](uint8_t* b, size_t n) {
            if (n == 3 && b[0] == 0x00 && b[1] == kReplyResend && ++asks > 20)
                h.recorder.setSilent(true);  // an ask without end: stop the recorder
            if (Bytes(b, b + n) == Bytes{0x00, 0x52, 0x03} && ++reads == c.occurrence) {
                strayed = true;
                const uint8_t stray = 0x5A;
                ASSERT_EQ(::write(h.master, &stray, 1), 1);
                ++h.toPc;  // the harness counts it as sent
            }
        };
        auto recording = Audio(1, 0, 33, 24);
        switch (c.read) {
        case Read::AtAPrompt:
            h.recorder.audio(SimMode::Msg).push_back(recording);
            h.recorder.sendPrompt(h.now());
            ASSERT_TRUE(h.runUntil([&] { return strayed && h.idle() && Rows(*h.link, PageMsg).size() == 3; }));
            break;
        case Read::BeforeATransfer: {
            // A prompt while a delete waits for its answer leaves the lists
            // out of date; the download reads what they lack first.
            h.recorder.audio(SimMode::Msg).push_back(recording);
            SerialLinkTestAccess::SetState(*h.link, LinkState::SettingClock);
            h.recorder.sendPrompt(h.now());
            h.settle();
            SerialLinkTestAccess::SetState(*h.link, LinkState::Idle);
            ASSERT_TRUE(h.link->lists().outOfDate(PageMsg));
            const QString zip = h.settings->todoZipPath();
            WriteAll(zip + "b.32", Pattern(600, 4));
            ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "b.32"}, zip));
            ASSERT_TRUE(h.runToEnd());
            break;
        }
        case Read::ReadBack: {
            const QString zip = h.settings->todoZipPath();
            WriteAll(zip + "b.32", Pattern(600, 4));
            ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "b.32"}, zip));
            ASSERT_TRUE(h.runToEnd());
            break;
        }
        }
        h.tamper = nullptr;
        EXPECT_TRUE(strayed);
        EXPECT_EQ(asks, 1u);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), h.recorder.audio(SimMode::Msg).size());
        EXPECT_TRUE(h.view.messages.empty());
        EXPECT_EQ(h.framesFromPc(kConnect), 1u);
    }
}
