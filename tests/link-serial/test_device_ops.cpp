// Deletes, awake time, clock and record number against the simulated
// recorder over a real pseudo-terminal: the right records go and the
// numbering follows, lost and late acknowledgements never delete a further
// record, dialogs closed without OK send nothing, every command ends idle.
#include "link_harness.h"

#include "DeviceOps.h"
#include "DeviceTexts.h"
#include "LinkTexts.h"
#include "TransferOps.h"

#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::platform::PromptIcon;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;

namespace {

const Bytes kConnect{0x00, 0xAA, 0x55};
const Bytes kReadRecordNo{0x00, 0x30, 0x00};

// Answers the device dialogs as a user would: OK with the scripted entry,
// or a close without OK (nullopt).
class ScriptedDialogs : public DeviceDialogs {
public:
    std::optional<QString> awakeAnswer;
    std::optional<QString> recordNoAnswer;  // "=" answers OK with the proposal
    QString proposalShown;
    int awakeAsked = 0, recordNoAsked = 0, aboutShown = 0;
    std::function<void()> whileAboutShown;
    QString aboutLabel;
    bool aboutLabelSet = false;

    std::optional<QString> askAwakeTime() override {
        ++awakeAsked;
        return awakeAnswer;
    }
    std::optional<QString> askRecordNo(const QString& proposal) override {
        ++recordNoAsked;
        proposalShown = proposal;
        if (recordNoAnswer && *recordNoAnswer == "=")
            return proposal;
        return recordNoAnswer;
    }
    void showAbout() override {
        ++aboutShown;
        if (whileAboutShown)
            whileAboutShown();
    }
    void setAboutRecordNo(const QString& label) override {
        aboutLabel = label;
        aboutLabelSet = true;
    }
};

// A connected link with five distinct records in each shown mode.
struct Bench {
    LinkHarness h;
    ScriptedDialogs dialogs;
    ScriptedPrompt prompt;

    explicit Bench(int records = 5, std::function<void(TSetSysOpts&)> configure = {}) : h(std::move(configure)) {
        for (int i = 1; i <= records; ++i) {
            h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, static_cast<uint8_t>(i)));
            h.recorder.audio(SimMode::Study).push_back(Audio(4, 0, static_cast<uint8_t>(10 + i)));
            h.recorder.files().push_back(File("f" + std::to_string(i) + ".txt", 100 + static_cast<size_t>(i)));
        }
        device().setDialogs(&dialogs);
        device().setPrompt(&prompt);
        device().setClock([] { return QDateTime(QDate(2005, 5, 17), QTime(8, 9, 10)); });
    }
    DeviceOps& device() { return h.link->device(); }
    bool connect() { return h.connect(); }
    bool finished() { return h.idle() && h.link->device().pendingDeletes().isEmpty(); }
    bool runToIdle(int64_t limitMs = 20000) {
        return h.runUntil([&] { return finished(); }, limitMs);
    }
    size_t sent(const Bytes& frame) const { return h.framesFromPc(frame); }
    size_t sentWithCode(uint8_t code) const {
        size_t n = 0;
        for (const auto& f : h.recorder.receivedFrames())
            if (f.size() >= 2 && f[1] == code)
                ++n;
        return n;
    }

    // The records the recorder holds and the ones the link lists, by what
    // tells them apart (seconds of a recording, name of a file).
    std::vector<std::string> recorderHolds(int page) {
        std::vector<std::string> out;
        if (page == PageFile) {
            for (const auto& f : h.recorder.files())
                out.push_back(f.name);
        } else {
            for (const auto& r : h.recorder.audio(page == PageMsg ? SimMode::Msg : SimMode::Study))
                out.push_back(TwoDigits(r.seconds));
        }
        return out;
    }
    std::vector<std::string> linkLists(int page) {
        std::vector<std::string> out;
        int expectNumber = 1;
        for (const auto& item : Rows(*h.link, page)) {
            EXPECT_EQ(item[0], QString::number(expectNumber++)) << "numbering follows the recorder's";
            out.push_back(page == PageFile ? item[1].toStdString() : item[2].right(2).toStdString());
        }
        return out;
    }
};

std::vector<std::string> Names(int page, std::initializer_list<int> ids) {
    std::vector<std::string> out;
    for (int id : ids)
        out.push_back(page == PageFile ? "f" + std::to_string(id) + ".txt"
                                       : TwoDigits(page == PageStudy ? 10 + id : id));
    return out;
}

uint8_t DeleteCode(int page) { return page == PageMsg ? 0x42 : page == PageStudy ? 0x44 : 0x43; }

}  // namespace

// ------------------------------------------------------------------ Deletes

TEST(DeviceDelete, RecordsTwoAndFourOfFiveOnEveryPage) {
    for (int page : {PageMsg, PageStudy, PageFile}) {
        SCOPED_TRACE(page);
        Bench b;
        ASSERT_TRUE(b.connect());
        b.device().MnuDelWavClick(page, {4, 2});
        ASSERT_TRUE(b.runToIdle());
        EXPECT_EQ(b.recorderHolds(page), Names(page, {1, 3, 5}));
        EXPECT_EQ(b.linkLists(page), Names(page, {1, 3, 5}));
        // DeleteRecord 2, then the pending 4 lowered to 3; nothing else.
        EXPECT_EQ(b.sent({0x00, DeleteCode(page), 0x02}), 1u);
        EXPECT_EQ(b.sent({0x00, DeleteCode(page), 0x03}), 1u);
        EXPECT_EQ(b.sentWithCode(DeleteCode(page)), 2u);
        EXPECT_EQ(b.device().selectionAfterDelete(), 2);
        // The memory status is read after the lists and after each delete.
        EXPECT_EQ(b.sent({0x00, 0x50, 0x01}), 3u);
        // The other pages are untouched.
        for (int other : {PageMsg, PageStudy, PageFile})
            if (other != page) {
                EXPECT_EQ(b.linkLists(other), Names(other, {1, 2, 3, 4, 5}));
            }
    }
}

TEST(DeviceDelete, OnlyRecordLastRecordAndNothingSelected) {
    {
        Bench b(1);
        ASSERT_TRUE(b.connect());
        b.device().MnuDelWavClick(PageMsg, {1});
        ASSERT_TRUE(b.runToIdle());
        EXPECT_TRUE(Rows(*b.h.link, PageMsg).empty());
        EXPECT_TRUE(b.h.recorder.audio(SimMode::Msg).empty());
        EXPECT_EQ(b.device().selectionAfterDelete(), -1);
    }
    {
        Bench b;
        ASSERT_TRUE(b.connect());
        b.device().MnuDelWavClick(PageFile, {5});
        ASSERT_TRUE(b.runToIdle());
        EXPECT_EQ(b.linkLists(PageFile), Names(PageFile, {1, 2, 3, 4}));
        EXPECT_EQ(b.device().selectionAfterDelete(), 3);
    }
    {
        // Nothing selected (or only numbers the list does not hold).
        Bench b;
        ASSERT_TRUE(b.connect());
        for (const std::vector<int>& selection : {std::vector<int>{}, std::vector<int>{0, 6, -1}}) {
            b.h.view.messages.clear();
            b.device().MnuDelWavClick(PageMsg, selection);
            ASSERT_EQ(b.h.view.messages.size(), 1u);
            EXPECT_EQ(b.h.view.messages[0].text, "Please Select File First!");
            EXPECT_EQ(b.h.view.messages[0].icon, PromptIcon::Information);
        }
        b.h.settle();
        EXPECT_EQ(b.sentWithCode(0x42), 0u);
    }
}

TEST(DeviceDelete, GuardComesFirst) {
    Bench b;
    b.device().MnuDelWavClick(PageMsg, {1});
    ASSERT_EQ(b.h.view.messages.size(), 1u);
    EXPECT_EQ(b.h.view.messages[0].text, "DisConnected!");
    EXPECT_EQ(b.h.view.messages[0].icon, PromptIcon::Error);
    ASSERT_TRUE(b.connect());
    b.device().MnuDelWavClick(PageMsg, {1});
    b.device().MnuDelWavClick(PageMsg, {2});  // the first is still in work
    EXPECT_EQ(b.h.view.messages.back().text, "System is busy,please try it later.");
    ASSERT_TRUE(b.runToIdle());
    EXPECT_EQ(b.recorderHolds(PageMsg), Names(PageMsg, {2, 3, 4, 5}));
}

// An acknowledgement that is lost or late: the link looks at the slot
// before it repeats anything, so the right two records go and no third.
TEST(DeviceDelete, LostAndLateAcknowledgements) {
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"first acknowledgement lost", Fault(FaultKind::Drop)},
        {"first acknowledgement late", Fault(FaultKind::Delay, 700)},
        {"first acknowledgement very late", Fault(FaultKind::Delay, 1200)},
        {"first acknowledgement split", Fault(FaultKind::Split, 50, {1, 2})},
    };
    for (const auto& c : cases) {
        for (int page : {PageMsg, PageFile}) {
            SCOPED_TRACE(std::string(c.name) + " page " + std::to_string(page));
            Bench b;
            ASSERT_TRUE(b.connect());
            b.h.recorder.addFault(c.fault);
            b.device().MnuDelWavClick(page, {2, 4});
            ASSERT_TRUE(b.runToIdle());
            EXPECT_EQ(b.recorderHolds(page), Names(page, {1, 3, 5}));
            EXPECT_EQ(b.linkLists(page), Names(page, {1, 3, 5}));
            EXPECT_EQ(b.sentWithCode(DeleteCode(page)), 2u);
            EXPECT_TRUE(b.h.view.messages.empty());
            EXPECT_EQ(b.h.recorder.pendingFaults(), 0u);
        }
    }
}

TEST(DeviceDelete, LostAcknowledgementOfTheLastRecord) {
    Bench b(3);
    ASSERT_TRUE(b.connect());
    b.h.recorder.addFault(Fault(FaultKind::Drop));
    b.device().MnuDelWavClick(PageMsg, {3});
    ASSERT_TRUE(b.runToIdle());
    // The slot is empty now: the record went, and nothing else did.
    EXPECT_EQ(b.recorderHolds(PageMsg), Names(PageMsg, {1, 2}));
    EXPECT_EQ(b.linkLists(PageMsg), Names(PageMsg, {1, 2}));
    EXPECT_EQ(b.sentWithCode(0x42), 1u);
}

TEST(DeviceDelete, DeleteThatNeverArrivedIsSentAgain) {
    Bench b;
    ASSERT_TRUE(b.connect());
    b.h.recorder.setSilent(true);  // the delete goes unheard
    b.device().MnuDelWavClick(PageMsg, {2});
    b.h.settle();
    b.h.recorder.setSilent(false);
    ASSERT_TRUE(b.runToIdle());
    EXPECT_EQ(b.recorderHolds(PageMsg), Names(PageMsg, {1, 3, 4, 5}));
    EXPECT_EQ(b.linkLists(PageMsg), Names(PageMsg, {1, 3, 4, 5}));
    EXPECT_EQ(b.sentWithCode(0x42), 2u);
    EXPECT_GE(b.sent({0x00, 0x52, 0x02}), 1u);
}

TEST(DeviceDelete, InDoubtStopsReportsAndReadsTheListsAgain) {
    // Records 2 and 3 look the same: after a lost acknowledgement the slot
    // cannot tell whether the delete was done.
    Bench b;
    b.h.recorder.audio(SimMode::Msg)[2] = b.h.recorder.audio(SimMode::Msg)[1];
    ASSERT_TRUE(b.connect());
    b.h.recorder.addFault(Fault(FaultKind::Drop));
    b.device().MnuDelWavClick(PageMsg, {2, 4});
    ASSERT_TRUE(b.h.runUntil([&] { return b.sent(kConnect) >= 2 && b.finished(); }));
    ASSERT_EQ(b.h.view.messages.size(), 1u);
    EXPECT_EQ(b.h.view.messages[0].text, "Delete file failure!");
    EXPECT_EQ(b.sentWithCode(0x42), 1u);
    EXPECT_EQ(b.h.recorder.audio(SimMode::Msg).size(), 4u);
    // The lists were read again and match the recorder.
    EXPECT_EQ(b.linkLists(PageMsg), b.recorderHolds(PageMsg));
    EXPECT_TRUE(b.h.link->connected());
}

TEST(DeviceDelete, SilentRecorderEndsInAClearFailure) {
    Bench b;
    ASSERT_TRUE(b.connect());
    b.h.recorder.setSilent(true);
    const int64_t start = b.h.now();
    b.device().MnuDelWavClick(PageMsg, {2, 4});
    ASSERT_TRUE(b.h.runUntil([&] { return b.sent(kConnect) >= 2 && b.finished(); }));
    EXPECT_LT(b.h.now() - start, 10000);
    EXPECT_EQ(b.h.view.messages.at(0).text, "Delete file failure!");
    EXPECT_EQ(b.sentWithCode(0x42), 1u);
    EXPECT_EQ(b.recorderHolds(PageMsg), Names(PageMsg, {1, 2, 3, 4, 5}));
    // The recorder is gone: the lists cannot be trusted and the link says so.
    EXPECT_FALSE(b.h.link->connected());
}

TEST(DeviceDelete, RecorderRefusesTheDelete) {
    Bench b;
    ASSERT_TRUE(b.connect());
    b.h.recorder.audio(SimMode::Msg).resize(3);  // changed behind the PC's back
    b.device().MnuDelWavClick(PageMsg, {5});
    ASSERT_TRUE(b.h.runUntil([&] { return b.sent(kConnect) >= 2 && b.finished(); }));
    EXPECT_EQ(b.h.view.messages.at(0).text, "Delete file failure!");
    EXPECT_EQ(b.linkLists(PageMsg), Names(PageMsg, {1, 2, 3}));
}

TEST(DeviceDelete, LostMemoryStatusStopsTheRemainingDeletes) {
    Bench b;
    ASSERT_TRUE(b.connect());
    // The acknowledgement arrives; the memory status after it is lost.
    b.h.recorder.addFault(Fault(FaultKind::Delay, 0));
    b.h.recorder.addFault(Fault(FaultKind::Drop));
    b.device().MnuDelWavClick(PageMsg, {2, 4});
    ASSERT_TRUE(b.h.runUntil([&] { return b.finished() && b.h.now() > 0 && b.h.view.panels[0] == "Delete file failure!"; }));
    EXPECT_EQ(b.recorderHolds(PageMsg), Names(PageMsg, {1, 3, 4, 5}));
    EXPECT_EQ(b.linkLists(PageMsg), Names(PageMsg, {1, 3, 4, 5}));
    // A later memory status does not send the forgotten delete.
    b.h.link->SendReadSpace();
    ASSERT_TRUE(b.runToIdle());
    EXPECT_EQ(b.sentWithCode(0x42), 1u);
}

// --------------------------------------------------------- Alarm and clock

TEST(DeviceAwake, EntriesThatSetTheAlarmAndEntriesRefused) {
    struct Case {
        std::optional<QString> entry;
        std::optional<std::pair<uint8_t, uint8_t>> alarm;  // nullopt: nothing sent
        bool refused;
    };
    const Case cases[] = {
        {QString("23:59"), std::make_pair(uint8_t{23}, uint8_t{59}), false},
        {QString("00:00"), std::make_pair(uint8_t{0}, uint8_t{0}), false},
        {QString("07\u65F605\u5206"), std::make_pair(uint8_t{7}, uint8_t{5}), false},  // Chinese mask
        {QString("24:00"), std::nullopt, true},
        {QString("12:60"), std::nullopt, true},
        {QString(":"), std::nullopt, true},  // both fields blank
        {QString("1:05"), std::nullopt, true},
        {QString("24\u65F600\u5206"), std::nullopt, true},
        {QString("99\u6642\u0039\u0039\u5206"), std::nullopt, true},
        {std::nullopt, std::nullopt, false},  // closed without OK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry ? c.entry->toStdString() : std::string("cancel"));
        Bench b(0);
        ASSERT_TRUE(b.connect());
        b.dialogs.awakeAnswer = c.entry;
        b.device().MnuSetAwakeClick();
        ASSERT_TRUE(b.runToIdle());
        EXPECT_EQ(b.dialogs.awakeAsked, 1);
        EXPECT_EQ(b.h.recorder.alarm(), c.alarm);
        EXPECT_EQ(b.sentWithCode(0x60), c.alarm ? 1u : 0u);
        if (c.alarm) {
            EXPECT_EQ(b.sent(SetAlarmFrame(c.alarm->first, c.alarm->second)), 1u);
            EXPECT_EQ(b.h.view.panels[0], "Setup Awake time ok!");
        }
        if (c.refused) {
            ASSERT_EQ(b.prompt.asked.size(), 1u);
            EXPECT_EQ(b.prompt.asked[0].title, "Error Information");
            EXPECT_EQ(b.prompt.asked[0].text, QString("Error time value\uFF01input again.."));
            EXPECT_EQ(b.prompt.asked[0].icon, PromptIcon::Error);
        } else {
            EXPECT_TRUE(b.prompt.asked.empty());
        }
    }
}

TEST(DeviceAwake, ExactFrameOfTheLatestTime) {
    Bench b(0);
    ASSERT_TRUE(b.connect());
    b.dialogs.awakeAnswer = "23:59";
    b.device().MnuSetAwakeClick();
    ASSERT_TRUE(b.runToIdle());
    EXPECT_EQ(b.sent({0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0x17, 0x3B}), 1u);
}

// Single exchanges with a lost, a late and no answer at all: each ends idle
// with its text, and a repeated frame changes nothing twice.
TEST(DeviceCommands, LostLateAndMissingAnswers) {
    enum Cmd { SetAlarm, DelAlarm, Clock, WriteNo, ReadNo };
    struct Case {
        Cmd cmd;
        const char* ok;
        const char* failed;
    };
    const Case commands[] = {
        {SetAlarm, "Setup Awake time ok!", "Set awake time failure!"},
        {DelAlarm, "Delete Awake Time ok!", "Delete Awake Time failure!"},
        {Clock, "Set System time Successed!", "Out of Time!Set System Time Failure!"},
        {WriteNo, "Write Record OK!", "Write Record failure!"},
        {ReadNo, nullptr, "Read Record No failure!"},
    };
    enum Line { Clean, Lost, Late, Silent };
    for (const auto& c : commands) {
        for (Line line : {Clean, Lost, Late, Silent}) {
            SCOPED_TRACE(::testing::Message() << "command " << c.cmd << " line " << line);
            Bench b(0);
            ASSERT_TRUE(b.connect());
            if (c.cmd == DelAlarm) {
                b.dialogs.awakeAnswer = "06:30";
                b.device().MnuSetAwakeClick();
                ASSERT_TRUE(b.runToIdle());
                ASSERT_TRUE(b.h.recorder.alarm().has_value());
            }
            if (line == Lost)
                b.h.recorder.addFault(Fault(FaultKind::Drop));
            if (line == Late)
                b.h.recorder.addFault(Fault(FaultKind::Delay, 700));
            if (line == Silent)
                b.h.recorder.setSilent(true);
            b.dialogs.awakeAnswer = "06:30";
            b.dialogs.recordNoAnswer = "=";
            const int64_t start = b.h.now();
            switch (c.cmd) {
            case SetAlarm: b.device().MnuSetAwakeClick(); break;
            case DelAlarm: b.device().MnuDelAwakeClick(); break;
            case Clock: b.device().MnuAdjustTimeClick(); break;
            case WriteNo: b.device().MnuWriteRecordClick(); break;
            case ReadNo: b.device().MnuAboutClick(); break;
            }
            ASSERT_TRUE(b.runToIdle());
            EXPECT_LT(b.h.now() - start, 3000) << "every command has a deadline";
            // Let late duplicates arrive; they change nothing.
            b.h.runUntil([] { return false; }, 2000);
            EXPECT_TRUE(b.h.idle());
            const bool answered = line != Silent;
            if (c.ok) {
                EXPECT_EQ(b.h.view.panels[0], answered ? c.ok : c.failed);
            } else if (!answered) {
                EXPECT_EQ(b.h.view.panels[0], c.failed);
            }
            switch (c.cmd) {
            case SetAlarm:
                EXPECT_EQ(b.h.recorder.alarm().has_value(), answered);
                break;
            case DelAlarm:
                EXPECT_EQ(b.h.recorder.alarm().has_value(), !answered);
                break;
            case Clock:
                if (answered) {
                    EXPECT_EQ(b.h.recorder.clock(), (std::array<uint8_t, 6>{5, 5, 17, 8, 9, 10}));
                }
                break;
            case WriteNo:
                EXPECT_EQ(b.h.settings->RecordNo(), answered ? "0505000000" : "");
                break;
            case ReadNo:
                EXPECT_EQ(b.device().recordNoText(), answered ? "0403000042" : "");
                break;
            }
        }
    }
}

// The user makes a recording at the recorder right as it acknowledges a
// command: its prompt 00 50 A0 follows the acknowledgement with no gap.
// After a delete it comes while the link is busy with what the delete leads
// to (the memory status, the next delete of a job): once the link is free
// the record is read, in whichever mode it went to (the prompt does not say
// which).  After the awake time or the clock the link is idle again, and the
// record is read in the mode shown, as any prompt at rest.  Every list shows
// what the recorder holds, nothing is said, and no delete of the job is lost
// or repeated.
TEST(DeviceCommands, ARecordingRightBehindTheAcknowledgementIsListed) {
    enum Cmd { DeleteOne, DeleteTwo, SetAlarm, Clock };
    struct Case {
        const char* name;
        Cmd cmd;
        int page;  // the page shown, and that of a delete
        SimMode madeIn;
    };
    const Case cases[] = {
        {"delete MSG 2, recording into MSG", DeleteOne, PageMsg, SimMode::Msg},
        {"delete MSG 2, recording into STUDY", DeleteOne, PageMsg, SimMode::Study},
        {"delete STUDY 2, recording into STUDY", DeleteOne, PageStudy, SimMode::Study},
        {"delete STUDY 2, recording into MSG", DeleteOne, PageStudy, SimMode::Msg},
        {"delete MSG 2 and 4, recording behind the first", DeleteTwo, PageMsg, SimMode::Msg},
        {"delete STUDY 2 and 4, recording into MSG behind the first", DeleteTwo, PageStudy, SimMode::Msg},
        {"awake time, recording into MSG", SetAlarm, PageMsg, SimMode::Msg},
        {"awake time, recording into STUDY", SetAlarm, PageStudy, SimMode::Study},
        {"clock, recording into MSG", Clock, PageMsg, SimMode::Msg},
        {"clock, recording into STUDY", Clock, PageStudy, SimMode::Study},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        ASSERT_TRUE(b.connect());
        b.h.link->setCurrentPage(c.page);
        // Right behind the first acknowledgement, in the same write to the
        // line: the acknowledgement is held back until the prompt is out.
        bool armed = true, made = false;
        b.h.tamper = [&](uint8_t* bytes, size_t n) {
            if (armed && n >= 3 && bytes[0] == 0x00 && (bytes[1] == DeleteCode(c.page) || bytes[1] == 0x60)) {
                armed = false;
                b.h.recorder.addFault(Fault(FaultKind::Merge));
            }
        };
        b.h.afterPump = [&] {
            if (armed || made)
                return;
            made = true;
            auto recording = Audio(4, 0, 42, 9);
            recording.data.assign(600, 0x42);
            b.h.recorder.makeRecording(c.madeIn, recording, b.h.now());
        };
        b.dialogs.awakeAnswer = "06:30";
        switch (c.cmd) {
        case DeleteOne: b.device().MnuDelWavClick(c.page, {2}); break;
        case DeleteTwo: b.device().MnuDelWavClick(c.page, {2, 4}); break;
        case SetAlarm: b.device().MnuSetAwakeClick(); break;
        case Clock: b.device().MnuAdjustTimeClick(); break;
        }
        ASSERT_TRUE(b.h.runUntil(
            [&] { return b.finished() && !b.h.link->transfers().listsReadDue(); }, 20000));
        b.h.runUntil([] { return false; }, 2000);  // anything still due plays out
        EXPECT_TRUE(made) << "the recording was made";
        EXPECT_TRUE(b.h.idle());
        for (int page : {PageMsg, PageStudy, PageFile})
            EXPECT_EQ(b.linkLists(page), b.recorderHolds(page)) << "page " << page;
        EXPECT_TRUE(b.h.view.messages.empty());
        if (c.cmd == DeleteTwo) {
            EXPECT_EQ(b.sentWithCode(DeleteCode(c.page)), 2u);
        }
    }
}

TEST(DeviceClock, FrameFromThePcClock) {
    Bench b(0);
    ASSERT_TRUE(b.connect());
    b.device().MnuAdjustTimeClick();
    ASSERT_TRUE(b.runToIdle());
    EXPECT_EQ(b.sent({0x00, 0x60, 0x05, 0x05, 0x11, 0x08, 0x09, 0x0A}), 1u);
    EXPECT_EQ(b.h.view.panels[0], "Set System time Successed!");
}

TEST(DeviceCommands, GuardAndBusy) {
    Bench b(0);
    b.dialogs.awakeAnswer = "01:02";
    b.dialogs.recordNoAnswer = "=";
    b.device().MnuSetAwakeClick();
    b.device().MnuDelAwakeClick();
    b.device().MnuAdjustTimeClick();
    b.device().MnuWriteRecordClick();
    ASSERT_EQ(b.h.view.messages.size(), 4u);
    for (const auto& m : b.h.view.messages)
        EXPECT_EQ(m.text, "DisConnected!");
    EXPECT_EQ(b.dialogs.awakeAsked, 0);
    EXPECT_EQ(b.dialogs.recordNoAsked, 0);
    // The about box opens without reading the number.
    b.device().MnuAboutClick();
    EXPECT_EQ(b.dialogs.aboutShown, 1);
    EXPECT_EQ(b.h.view.messages.size(), 4u);
    b.h.settle();
    EXPECT_TRUE(b.h.recorder.receivedFrames().empty());
}

// ---------------------------------------------------------- Record number

TEST(DeviceRecordNo, AboutBoxShowsTheNumberRead) {
    Bench b(0);
    ASSERT_TRUE(b.connect());
    b.h.recorder.setRecordNo({4, 3, 0, 0, 42});
    b.dialogs.whileAboutShown = [&] { b.h.runUntil([&] { return b.h.idle(); }); };
    b.device().MnuAboutClick();
    EXPECT_EQ(b.dialogs.aboutShown, 1);
    EXPECT_TRUE(b.dialogs.aboutLabelSet);
    EXPECT_EQ(b.dialogs.aboutLabel, "Record No:0403000042");
    EXPECT_EQ(b.sent(kReadRecordNo), 1u);

    // After the box is closed, a late answer fills no label.
    b.dialogs.aboutLabelSet = false;
    b.dialogs.whileAboutShown = {};
    b.device().MnuAboutClick();
    ASSERT_TRUE(b.runToIdle());
    EXPECT_FALSE(b.dialogs.aboutLabelSet);
    EXPECT_EQ(b.device().recordNoText(), "0403000042");
}

TEST(DeviceRecordNo, OnlyTheSixByteReplyIsTaken) {
    // A stray acknowledgement ahead of the reply is no part of the number.
    Bench b(0);
    ASSERT_TRUE(b.connect());
    b.h.recorder.setRecordNo({12, 34, 56, 78, 90});
    b.dialogs.whileAboutShown = [&] {
        b.h.toWrite.insert(b.h.toWrite.begin(), {0x00, 0xA0, 0x60});
        b.h.runUntil([&] { return b.h.idle(); });
    };
    b.device().MnuAboutClick();
    EXPECT_EQ(b.dialogs.aboutLabel, "Record No:1234567890");
}

TEST(DeviceRecordNo, WriteTakesOnlyTenDigitsOnOk) {
    struct Case {
        QString stored;
        std::optional<QString> answer;  // "=" OK with the proposal
        QString proposal;
        QString written;  // empty: nothing sent
        bool refused;
    };
    const Case cases[] = {
        {"0412000042", QString("="), "0505000043", "0505000043", false},
        {"", QString("="), "0505000000", "0505000000", false},
        {"0412999999", QString("="), "0505000000", "0505000000", false},  // never eleven digits
        {"12345", QString("="), "0505000000", "0505000000", false},
        {"0412000042", QString("1234567890"), "0505000043", "1234567890", false},
        {"0412000042", QString(" 0000000001 "), "0505000043", "0000000001", false},
        {"0412000042", std::nullopt, "0505000043", "", false},             // closed without OK
        {"0412000042", QString("123456789"), "0505000043", "", true},      // nine digits
        {"0412000042", QString("123456789_"), "0505000043", "", true},
        {"0412000042", QString("12345678901"), "0505000043", "", true},    // eleven
        {"0412000042", QString("12345a7890"), "0505000043", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString() + " / " + (c.answer ? c.answer->toStdString() : std::string("cancel")));
        Bench b(0);
        b.h.settings->SetRecordNo(c.stored);
        ASSERT_TRUE(b.connect());
        b.dialogs.recordNoAnswer = c.answer;
        b.device().MnuWriteRecordClick();
        ASSERT_TRUE(b.runToIdle());
        EXPECT_EQ(b.dialogs.proposalShown, c.proposal);
        if (c.written.isEmpty()) {
            EXPECT_EQ(b.sentWithCode(0x60), 0u);
            EXPECT_EQ(b.h.settings->RecordNo(), c.stored);
        } else {
            std::array<uint8_t, 5> pairs{};
            for (int i = 0; i < 5; ++i)
                pairs[static_cast<size_t>(i)] = static_cast<uint8_t>(c.written.mid(2 * i, 2).toInt());
            EXPECT_EQ(b.sent(WriteRecordNoFrame(pairs)), 1u);
            EXPECT_EQ(b.h.recorder.recordNo(), pairs);
            EXPECT_EQ(b.h.settings->RecordNo(), c.written);
            EXPECT_EQ(b.h.view.panels[0], "Write Record OK!");
        }
        EXPECT_EQ(b.prompt.asked.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(b.prompt.asked[0].text, QString("\u5E8F\u5217\u53F7\u5FC5\u987B\u4E3A10\u4F4D\u6574\u6570!"));
        }
    }
}

TEST(DeviceRecordNo, ProposalRule) {
    struct Case {
        const char* stored;
        QDate today;
        const char* proposal;
    };
    const Case cases[] = {
        {"0505000042", QDate(2005, 5, 17), "0505000043"},
        {"", QDate(2005, 5, 1), "0505000000"},
        {"1112999998", QDate(2026, 12, 14), "2612999999"},
        {"1112999999", QDate(2026, 12, 14), "2612000000"},
        {"05050000421", QDate(2005, 5, 17), "0505000000"},  // not ten characters
        {"0505-00042", QDate(2005, 5, 17), "0505000000"},   // not a number
        {"abcd000009", QDate(2099, 1, 31), "9901000010"},
    };
    for (const auto& c : cases) {
        const QString p = ProposeRecordNo(c.stored, c.today);
        EXPECT_EQ(p, c.proposal) << c.stored;
        EXPECT_EQ(p.size(), 10);
    }
}
