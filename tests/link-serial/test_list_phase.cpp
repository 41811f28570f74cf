// The recorder's lists after Connect at the byte level, over a real
// pseudo-terminal: each list block lost, doubled, late, damaged or cut short
// at each position of each section, our answer to it lost, all of it on a
// line that moves bytes at once and on one paced at 2 ms a byte; every cut
// of a block; the program stalled after each answer; and a Connect whose
// lists fail.  The lists end whole, or empty with the list failure and the
// link not connected; never short.
#include "copy_delivery_port.h"
#include "test_transfer_harness.h"
#include "LinkTexts.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;

namespace {

// A line paced at 2 ms a byte (10 bits a byte) both ways.
constexpr int kPacedBaud = 5000;
constexpr int kPacedByteMs = 2;

void PaceLine(LinkHarness& h) {
    h.recorder.setLineRate(kPacedBaud);
    h.maxStepMs = kPacedByteMs;
}
constexpr int kStallMs = 250;

// MSG 9 records (two blocks), TODO 1, FILE 4 (four blocks), STUDY 2: the
// recorder's frames are the echo, then list blocks 1 to 9.
void FillLists(LinkHarness& h) {
    for (int i = 0; i < 9; ++i)
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, static_cast<uint8_t>(i + 1)));
    h.recorder.audio(SimMode::Todo).push_back(Audio(1, 0, 30));
    for (int i = 0; i < 4; ++i)
        h.recorder.files().push_back(File("file" + std::to_string(i + 1) + ".txt", 100 + static_cast<size_t>(i)));
    for (int i = 0; i < 2; ++i)
        h.recorder.audio(SimMode::Study).push_back(Audio(4, 2, static_cast<uint8_t>(i), 9));
}

void ExpectWholeLists(LinkHarness& h) {
    EXPECT_TRUE(h.idle());
    EXPECT_TRUE(h.link->connected());
    EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
    EXPECT_EQ(h.view.panels[1], "Totle:2048K");  // no late list byte read as the memory status
    EXPECT_EQ(h.view.panels[2], "Space:1568K");
    EXPECT_EQ(h.link->sectionsReceived(), 4);
    const auto msg = Rows(*h.link, PageMsg);
    ASSERT_EQ(msg.size(), 9u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(msg[i], (QStringList{QString::number(i + 1), "32Kbps", QString("00:00:0%1").arg(i + 1),
                                       "2004-03-07 09:05:00"}));
    const auto files = Rows(*h.link, PageFile);
    ASSERT_EQ(files.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(files[i].mid(0, 3),
                  (QStringList{QString::number(i + 1), QString("file%1.txt").arg(i + 1), QString::number(100 + i)}));
    const auto study = Rows(*h.link, PageStudy);
    ASSERT_EQ(study.size(), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(study[i], (QStringList{QString::number(i + 1), "4.8Kbps", QString("00:02:0%1").arg(i),
                                         "2004-03-09 09:05:00"}));
}

void ExpectFailedConnect(LinkHarness& h) {
    EXPECT_TRUE(h.idle());
    EXPECT_FALSE(h.link->connected());
    EXPECT_EQ(h.view.panels[0], texts::ListFailed());
    for (int page : {PageMsg, PageStudy, PageFile})
        EXPECT_EQ(h.link->lists().count(page), 0) << "page " << page;
}

// Whole lists, or (where allowed) a failed Connect after which the next one
// reads them whole.
void ExpectWholeOrFailed(LinkHarness& h, bool mayFail) {
    if (mayFail && h.view.panels[0] == texts::ListFailed()) {
        std::printf("[ the Connect failed, as it may here ]\n");
        ExpectFailedConnect(h);
        ASSERT_TRUE(h.connect());
    }
    ExpectWholeLists(h);
}

bool IsAnswer(const uint8_t* b) { return b[0] == 0x00 && (b[1] == kReplyNext || b[1] == kReplyEnd); }

// Counts the PC's answers (00 A8 xx, 00 A7 xx) on their way to the recorder.
void CountAnswers(LinkHarness& h, int& answers, std::function<void(int)> onAnswer = {}) {
    h.tamper = [&answers, onAnswer](uint8_t* b, size_t n) {
        for (size_t i = 0; i + 3 <= n; ++i)
            if (IsAnswer(b + i)) {
                ++answers;
                if (onAnswer)
                    onAnswer(answers);
            }
    };
}

size_t FramesFromPcWithCode(const LinkHarness& h, uint8_t code) {
    size_t n = 0;
    for (const auto& f : h.recorder.receivedFrames())
        if (f.size() == 3 && f[0] == 0x00 && f[1] == code)
            ++n;
    return n;
}


enum class Trouble { Lost, Doubled, LateWithinATick, LateBeyondTwoTicks, Damaged, CutShort, AnswerLost };

struct Position {
    const char* name;
    int frame;  // 1 = the first list block (0 is the echo)
    bool endsSection;
};

const Position kPositions[] = {
    {"MSG 1 of 2", 1, false},  {"MSG 2 of 2", 2, true},   {"TODO 1 of 1", 3, true},
    {"FILE 1 of 4", 4, false}, {"FILE 2 of 4", 5, false}, {"FILE 3 of 4", 6, false},
    {"FILE 4 of 4", 7, true},  {"STUDY 1 of 1", 8, true},
};

struct TroubleCase {
    Trouble trouble;
    Position at;
    bool paced;
};

std::string CaseName(const TroubleCase& c) {
    static const char* const names[] = {"Lost",    "Doubled",  "LateWithinATick", "LateBeyondTwoTicks",
                                        "Damaged", "CutShort", "AnswerLost"};
    std::string at = c.at.name;
    for (char& ch : at)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return std::string(names[static_cast<int>(c.trouble)]) + "_" + at + (c.paced ? "_Paced" : "_AtOnce");
}

std::string Name(const ::testing::TestParamInfo<TroubleCase>& info) { return CaseName(info.param); }

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << CaseName(c); }

class ListTrouble : public ::testing::TestWithParam<TroubleCase> {};

}  // namespace

TEST_P(ListTrouble, TheListsEndWholeOrFailedNeverShort) {
    const TroubleCase& c = GetParam();
    LinkHarness h;
    FillLists(h);
    if (c.paced) {
        PaceLine(h);
    }
    int answers = 0;
    if (c.trouble == Trouble::AnswerLost) {
        // The answer to the block at that position never reaches the recorder.
        CountAnswers(h, answers, [&h, at = c.at.frame](int n) {
            if (n == at)
                h.recorder.loseNextBlockReply();
        });
    } else {
        for (int i = 0; i < c.at.frame; ++i)
            h.recorder.addFault(Fault(FaultKind::Delay, 0));
        const size_t cut = static_cast<size_t>(1 + (c.at.frame * 37) % 128);
        switch (c.trouble) {
        case Trouble::Lost: h.recorder.addFault(Fault(FaultKind::Drop)); break;
        case Trouble::Doubled: h.recorder.addFault(Fault(FaultKind::Duplicate)); break;
        case Trouble::LateWithinATick: h.recorder.addFault(Fault(FaultKind::Delay, 150)); break;
        case Trouble::LateBeyondTwoTicks: h.recorder.addFault(Fault(FaultKind::Delay, 450)); break;
        case Trouble::Damaged: h.recorder.addFault(Fault(FaultKind::BadChecksum)); break;
        case Trouble::CutShort: h.recorder.addFault(Fault(FaultKind::Split, 300, {cut})); break;
        case Trouble::AnswerLost: break;
        }
    }
    ASSERT_TRUE(h.connect(120000));
    // Our lost answer to a section's last block cannot be told from the loss
    // of the next section's first block if both had the same bytes: that
    // Connect may end as failed, and the next one reads the lists.
    const bool mayFail = c.trouble == Trouble::AnswerLost && c.at.endsSection;
    ExpectWholeOrFailed(h, mayFail);
}

namespace {

std::vector<TroubleCase> AllTroubles() {
    std::vector<TroubleCase> out;
    for (bool paced : {false, true})
        for (Trouble t : {Trouble::Lost, Trouble::Doubled, Trouble::LateWithinATick, Trouble::LateBeyondTwoTicks,
                          Trouble::Damaged, Trouble::CutShort, Trouble::AnswerLost})
            for (const Position& p : kPositions)
                out.push_back({t, p, paced});
    return out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EachPositionOfEachSection, ListTrouble, ::testing::ValuesIn(AllTroubles()), Name);

// No answer is said again on a tick: on a line paced at 2 ms a byte a block
// takes 260 ms, longer than a tick, and every block gets exactly one answer.
TEST(ListPhase, APacedLineGetsOneAnswerPerBlock) {
    LinkHarness h;
    FillLists(h);
    PaceLine(h);
    int answers = 0;
    CountAnswers(h, answers);
    ASSERT_TRUE(h.connect(120000));
    ExpectWholeLists(h);
    EXPECT_EQ(answers, 8);
    EXPECT_EQ(FramesFromPcWithCode(h, kReplyResend), 0u);
}

// A block cut anywhere, its rest coming after the inter-byte gap (the first
// piece is dropped): the block is asked for again once the line is silent.
TEST(ListPhase, EveryCutOfABlockStoppedOnTheWay) {
    for (size_t cut = 1; cut < kBlockSize; ++cut) {
        SCOPED_TRACE(cut);
        LinkHarness h;
        FillLists(h);
        for (int i = 0; i < 5; ++i)  // the echo and the blocks before FILE 2 of 4
            h.recorder.addFault(Fault(FaultKind::Delay, 0));
        h.recorder.addFault(Fault(FaultKind::Split, 300, {cut}));
        ASSERT_TRUE(h.connect(60000));
        ExpectWholeLists(h);
    }
}

// The program is busy for 250 ms after each answer: the recorder's next block
// waits in the terminal while the block timer falls due.  The tick takes the
// block in first; it is no silence, and nothing is asked again.
TEST(ListPhase, TheProgramStalledAfterEachAnswer) {
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "at once");
        LinkHarness h;
        FillLists(h);
        if (paced)
            PaceLine(h);
        int answers = 0;
        int stalled = 0;
        bool stalling = false;
        CountAnswers(h, answers);
        h.afterPump = [&] {
            if (stalling || answers == stalled)
                return;
            stalled = answers;
            stalling = true;
            h.Stall(kStallMs, kPacedByteMs);
            stalling = false;
        };
        ASSERT_TRUE(h.connect(30000));
        ExpectWholeLists(h);
        EXPECT_EQ(answers, 8);
        EXPECT_EQ(FramesFromPcWithCode(h, kReplyResend), 0u);
    }
}

// The program is busy when the echo comes, until its command timer is due:
// the tick takes the echo in first and sends no second Connect.
TEST(ListPhase, TheProgramStalledBeforeTheEcho) {
    LinkHarness h;
    FillLists(h);
    bool stalled = false;
    h.afterPump = [&] {
        if (stalled || h.framesFromPc(Bytes{0x00, 0xAA, 0x55}) == 0)
            return;
        stalled = true;
        QElapsedTimer waited;
        waited.start();
        while (h.BytesOnTheirWayToThePc() > 0 && waited.elapsed() < 3000)
            ::usleep(100);
        h.clock().advance(h.settings->RespondTime() * 100);
    };
    ASSERT_TRUE(h.connect());
    ExpectWholeLists(h);
    EXPECT_EQ(h.framesFromPc(Bytes{0x00, 0xAA, 0x55}), 1u);
}

// A block late beyond two ticks at a section's end is asked for twice; the
// copies those asks bring are no new section, even when the recorder takes
// longer than a tick to start the next section.
TEST(ListPhase, CopiesOfALateBlockBeforeASlowSectionStart) {
    for (const Position& p : kPositions) {
        if (!p.endsSection)
            continue;
        SCOPED_TRACE(p.name);
        LinkHarness h;
        FillLists(h);
        h.recorder.setSectionStartDelay(300);
        for (int i = 0; i < p.frame; ++i)
            h.recorder.addFault(Fault(FaultKind::Delay, 0));
        h.recorder.addFault(Fault(FaultKind::Delay, 450));
        ASSERT_TRUE(h.connect(60000));
        ExpectWholeLists(h);
    }
}

// A doubled block is not answered twice, wherever the copy comes.
TEST(ListPhase, ADoubledBlockGetsOneAnswer) {
    for (const Position& p : kPositions) {
        SCOPED_TRACE(p.name);
        LinkHarness h;
        FillLists(h);
        for (int i = 0; i < p.frame; ++i)
            h.recorder.addFault(Fault(FaultKind::Delay, 0));
        h.recorder.addFault(Fault(FaultKind::Duplicate));
        int answers = 0;
        CountAnswers(h, answers);
        ASSERT_TRUE(h.connect());
        ExpectWholeLists(h);
        EXPECT_EQ(answers, 8);
    }
}

// A list block the recorder sends twice, back to back, whose copy is in the
// PC before the program's answer to the block goes out: kept in the driver
// until the answer has been written.  The answer reaches the recorder while
// it sends the copy, and it does not hear it: it waits for an answer, and
// nothing behind the copy shows it.  Bytes that were in the PC when the
// answer went out cannot be the recorder's next block: the copy is never
// counted as one.  At each position of each section the lists end whole, or
// (where the copy ends a section and the silence after it cannot tell our
// lost answer from a lost block) the Connect fails and the next one reads
// them whole; never short or wrong.
TEST(ListPhase, ACopyInThePcBeforeTheAnswerIsNoNewBlock) {
    for (const Position& p : kPositions) {
        SCOPED_TRACE(p.name);
        CopyDeliveryPort* copies = nullptr;
        TransferHarness h(CopyDeliveryOver(&copies));
        FillLists(h);
        for (int i = 0; i < p.frame; ++i)
            h.recorder.addFault(Fault(FaultKind::Delay, 0));
        h.recorder.addFault(Fault(FaultKind::Duplicate));
        int answers = 0;
        CountAnswers(h, answers, [&h, at = p.frame](int n) {
            if (n == at)
                h.recorder.loseNextBlockReply();
        });
        // The echo, then the blocks up to this one: the copy follows.
        copies->Arm(CopyDeliveryPort::Mode::HeldUntilReply, 3 + 130 * static_cast<uint64_t>(p.frame));
        ASSERT_TRUE(h.connect(120000));
        EXPECT_TRUE(copies->done()) << "the copy reached the program";
        h.tamper = nullptr;
        ExpectWholeOrFailed(h, p.endsSection);
    }
}

// The recorder stops in the middle of its lists: the Connect fails, the
// lists stay empty, and the link is not connected, so commands say so
// instead of working on an empty memory status.
TEST(ListPhase, AFailedConnectLeavesTheLinkNotConnected) {
    TransferHarness h;
    FillLists(h);
    h.recorder.addFault(Fault(FaultKind::Delay, 0));  // the echo
    h.recorder.addFault(Fault(FaultKind::Delay, 0));  // MSG 1 of 2
    for (int i = 0; i < 20; ++i)                      // MSG 2 of 2, however often asked for
        h.recorder.addFault(Fault(FaultKind::Drop));
    ASSERT_TRUE(h.connect(60000));
    ExpectFailedConnect(h);
    EXPECT_EQ(FramesFromPcWithCode(h, kReplyResend), 5u);  // RetryTimes asks

    const QString zip = h.settings->todoZipPath();
    WriteAll(zip + "a.32", Pattern(300, 1));
    h.view.messages.clear();
    EXPECT_FALSE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32"}, zip));
    ASSERT_EQ(h.view.messages.size(), 1u);
    EXPECT_EQ(h.view.messages[0].text, texts::Disconnected());
    EXPECT_FALSE(h.link->CommandGuard());
    EXPECT_EQ(h.view.messages.back().text, texts::Disconnected());
    EXPECT_EQ(h.recorder.audio(SimMode::Msg).size(), 9u);
}

// The recorder's answers to a Connect that failed come after all: the echo
// and the lists behind it, late beyond the Connect's repeats, or the blocks
// asked for once the lists were given up.  None of it is read as a memory
// status ("Totle:0K" while disconnected) or as anything else.
TEST(ListPhase, ListBlocksAfterAFailedConnectAreIgnored) {
    struct Case {
        const char* name;
        bool filled;
        std::vector<Fault> faults;
        QString failure;
    };
    std::vector<Fault> lateBlock{Fault(FaultKind::Delay, 0), Fault(FaultKind::Delay, 0),
                                 Fault(FaultKind::Delay, 60000)};  // MSG 2 of 2, and the copies behind it
    const Case cases[] = {
        {"echo and empty lists late", false, {Fault(FaultKind::Delay, 3000)}, texts::ConnectFailed()},
        {"echo and lists late", true, {Fault(FaultKind::Delay, 3000)}, texts::ConnectFailed()},
        {"a list block late beyond the asks", true, lateBlock, texts::ListFailed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        if (c.filled)
            FillLists(h);
        for (const auto& f : c.faults)
            h.recorder.addFault(f);
        h.link->MnuConnectClick();
        ASSERT_TRUE(h.runUntil([&] { return h.idle(); }, 120000));
        EXPECT_EQ(h.view.panels[0], c.failure);
        const size_t framesBefore = h.recorder.receivedFrames().size();
        const uint64_t bytesBefore = h.toPc;
        // Everything the recorder still has on its way arrives.
        h.runUntil([] { return false; }, 70000);
        EXPECT_GE(h.toPc, bytesBefore + kBlockSize);
        EXPECT_TRUE(h.idle());
        EXPECT_FALSE(h.link->connected());
        EXPECT_EQ(h.view.panels[0], c.failure);
        EXPECT_EQ(h.view.panels[1], QString());
        EXPECT_EQ(h.view.panels[2], QString());
        EXPECT_TRUE(h.view.messages.empty());
        EXPECT_EQ(h.recorder.receivedFrames().size(), framesBefore);  // nothing answered
    }
}

namespace {

// Empty sections are blocks of the same bytes.  The recorder holds MSG and
// STUDY records or not as asked; TODO and FILE are empty.
void FillWithEmptySections(LinkHarness& h, bool msg, bool study) {
    if (msg)
        for (int i = 0; i < 2; ++i)
            h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, static_cast<uint8_t>(i + 1)));
    if (study)
        h.recorder.audio(SimMode::Study).push_back(Audio(4, 2, 0, 9));
}

void ExpectListsOf(LinkHarness& h, size_t msg, size_t study) {
    EXPECT_TRUE(h.idle());
    EXPECT_TRUE(h.link->connected());
    EXPECT_EQ(h.view.panels[0], texts::ReceiveInfoOk());
    EXPECT_EQ(h.link->sectionsReceived(), 4);
    EXPECT_EQ(Rows(*h.link, PageMsg).size(), msg);
    EXPECT_EQ(Rows(*h.link, PageStudy).size(), study);
    EXPECT_TRUE(Rows(*h.link, PageFile).empty());
}

}  // namespace

// A slow recorder takes 0.25 s to 2 s to make each list block ready (a block
// asked for again too), and takes what was said meanwhile once the block is
// out.  The program waits longer after each ask and takes a late block as
// the answer when it comes: the lists come whole, the second Connect too,
// and the asks stay few.
TEST(ListPhase, ASlowRecorderConnects) {
    for (int pace : {250, 500, 1000, 2000}) {
        SCOPED_TRACE(pace);
        LinkHarness h;
        FillLists(h);
        h.recorder.setListBlockPace(pace);
        for (int connect = 1; connect <= 2; ++connect) {
            SCOPED_TRACE(connect);
            const size_t asksBefore = FramesFromPcWithCode(h, kReplyResend);
            ASSERT_TRUE(h.connect(600000));
            ExpectWholeLists(h);
            EXPECT_LE(FramesFromPcWithCode(h, kReplyResend) - asksBefore, 3u);
        }
    }
}

// One list block comes late right after an empty section, with the same
// bytes as that section's last block: it is taken as the answer to the ask
// that its lateness brought, not as a reason to give up.  Also with the
// answer to the empty section's block lost instead, where the recorder sends
// that block again.
TEST(ListPhase, ALateEmptyBlockAfterAnEmptySection) {
    struct Case {
        const char* name;
        bool msg, study;
        int frame;     // the late block: 1 the first list block
        int lateMs;    // 0: our answer to the block before it is lost
        int pace;      // a slow recorder's time per block
    };
    const Case cases[] = {
        {"FILE after TODO, 0.3 s late", true, true, 3, 300, 0},
        {"FILE after TODO, 0.45 s late", true, true, 3, 450, 0},
        {"FILE after TODO, 1 s late", true, true, 3, 1000, 0},
        {"TODO after MSG", false, true, 2, 300, 0},
        {"STUDY after FILE", true, false, 4, 300, 0},
        {"every section empty, FILE late", false, false, 3, 300, 0},
        {"FILE after TODO, 0.3 s late, a slow recorder", true, true, 3, 300, 250},
        {"the answer to TODO lost", true, true, 3, 0, 0},
        {"the answer to TODO lost, every section empty", false, false, 3, 0, 0},
    };
    for (const auto& c : cases) {
        for (bool paced : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (paced ? ", paced line" : ""));
            LinkHarness h;
            FillWithEmptySections(h, c.msg, c.study);
            if (paced)
                PaceLine(h);
            h.recorder.setListBlockPace(c.pace);
            int answers = 0;
            if (c.lateMs > 0) {
                for (int i = 0; i < c.frame; ++i)
                    h.recorder.addFault(Fault(FaultKind::Delay, 0));
                h.recorder.addFault(Fault(FaultKind::Delay, c.lateMs));
            } else {
                CountAnswers(h, answers, [&h, at = c.frame - 1](int n) {
                    if (n == at)
                        h.recorder.loseNextBlockReply();
                });
            }
            ASSERT_TRUE(h.connect(600000));
            ExpectListsOf(h, c.msg ? 2 : 0, c.study ? 1 : 0);
        }
    }
}
