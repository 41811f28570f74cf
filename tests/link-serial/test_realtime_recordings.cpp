// Recordings the user makes at the recorder while the program is busy with
// it, through the main window on its real port and timers against the
// recorder paced at 115200 baud: the recorder tells of each with its prompt
// 00 50 A0, and once the link has settled every recording is listed in the
// list of its mode, wherever on the line its prompt came.
#include "realtime_line.h"

#include "DeviceOps.h"
#include "TransferTexts.h"
#include "forwarding_port.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace tethra;
using namespace tethra::serial;
using namespace tethra::serial::testing;
using sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

enum class Load { AtRest, BusyCores };

// Shows each message as a message box does: message() runs an event loop of
// its own until the user closes the box (QMessageBox::exec does so), and
// the program's timers and the port's events go on in it meanwhile.  The
// user keeps the box open until what it waits for has happened
// (closeWhen), and closes it after limitMs all the same.  A question
// (whether to replace a file) is answered yes at once.
class MessageBoxPrompt : public platform::Prompt {
public:
    std::function<bool()> closeWhen;
    int limitMs = 4000;
    struct Box {
        QString text;
        bool closedWhenDone;  // what the user waited for had happened
    };
    std::vector<Box> boxes;
    int open = 0;  // boxes on the screen now

    platform::PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons buttons) override {
        if (buttons != platform::PromptButtons::Ok)
            return platform::PromptAnswer::Yes;
        ++open;
        bool done = false;
        const int64_t end = MonotonicNs() + int64_t{limitMs} * 1'000'000;
        QEventLoop box;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &box, [&] {
            done = closeWhen && closeWhen();
            if (done || MonotonicNs() > end)
                box.quit();
        });
        look.start(5);
        box.exec(QEventLoop::DialogExec);
        --open;
        boxes.push_back({text, done});
        return platform::PromptAnswer::Ok;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
};

sim::SimAudioRecord Recording(uint8_t rate, uint8_t minutes, uint8_t seconds, size_t bytes, uint8_t fill) {
    sim::SimAudioRecord r;
    r.rate = rate;
    r.minutes = minutes;
    r.seconds = seconds;
    r.data.assign(bytes, fill);
    return r;
}

int PageOf(SimMode mode) { return mode == SimMode::Study ? PageStudy : PageMsg; }
const char* NameOf(SimMode mode) { return mode == SimMode::Study ? "STUDY" : "MSG"; }

// Where the program's lists differ from what the recorder holds (empty when
// they agree): the number of records of each page, the length of each
// recording and the name of each file.
std::string ListsDiffer(RealTimeLine& t) {
    std::string differ;
    t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
        const RecorderLists& lists = t.link().lists();
        for (SimMode mode : {SimMode::Msg, SimMode::Study}) {
            const auto& held = r.audio(mode);
            const int page = PageOf(mode);
            if (lists.count(page) != static_cast<int>(held.size())) {
                differ += std::string(NameOf(mode)) + " lists " + std::to_string(lists.count(page)) + " of " +
                          std::to_string(held.size()) + " records; ";
                continue;
            }
            for (size_t i = 0; i < held.size(); ++i) {
                const int seconds = held[i].hours * 3600 + held[i].minutes * 60 + held[i].seconds;
                if (lists.audio(page)[i].lengthSeconds != seconds)
                    differ += std::string(NameOf(mode)) + " record " + std::to_string(i + 1) + " is listed " +
                              std::to_string(lists.audio(page)[i].lengthSeconds) + " s long, not " +
                              std::to_string(seconds) + "; ";
            }
        }
        if (lists.count(PageFile) != static_cast<int>(r.files().size())) {
            differ += "FILE lists " + std::to_string(lists.count(PageFile)) + " of " +
                      std::to_string(r.files().size()) + " files; ";
        } else {
            for (size_t i = 0; i < r.files().size(); ++i)
                if (lists.files()[i].name != r.files()[i].name)
                    differ += "FILE record " + std::to_string(i + 1) + " is listed as " + lists.files()[i].name + "; ";
        }
    });
    return differ;
}

// What the program said to the recorder from its frame number `from` on,
// after the last block reply among them (00 A7 ends an upload), in hex.
std::string SaidAfterLastStop(RealTimeLine& t, size_t from) {
    std::string said;
    t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
        const auto& frames = r.receivedFrames();
        size_t start = from;
        for (size_t i = from; i < frames.size(); ++i)
            if (frames[i].size() == 3 && frames[i][0] == 0x00 && frames[i][1] == kReplyEnd)
                start = i;
        for (size_t i = start; i < frames.size(); ++i) {
            for (uint8_t b : frames[i]) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", b);
                said += hex;
            }
            said += ' ';
        }
    });
    return said;
}

// What the program said to the recorder from its frame number `from` on, in
// brief: how many replies of each kind, and every other frame in hex.
std::string SaidInBrief(RealTimeLine& t, size_t from) {
    std::map<uint8_t, int> replies;
    std::string others;
    t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
        const auto& frames = r.receivedFrames();
        for (size_t i = from; i < frames.size(); ++i) {
            const auto& f = frames[i];
            if (f.size() == 3 && f[0] == 0x00 && (f[1] == kReplyNext || f[1] == kReplyEnd || f[1] == kReplyResend)) {
                ++replies[f[1]];
                continue;
            }
            for (uint8_t b : f) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", b);
                others += hex;
            }
            others += ' ';
        }
    });
    return "0xA8 x" + std::to_string(replies[kReplyNext]) + ", 0xE8 x" + std::to_string(replies[kReplyResend]) +
           ", 0xA7 x" + std::to_string(replies[kReplyEnd]) + "; other frames: " + others;
}

// Where the lists differ from the recorder's once the link has settled: a
// program that reads what its lists lack is given graceMs to show it
// (after the end of a job it may read a moment later).
std::string ListsDifferOnceSettled(RealTimeLine& t, int graceMs) {
    RunEventsUntil([&] { return t.settled() && ListsDiffer(t).empty(); }, graceMs);
    return ListsDiffer(t);
}

// A short recording in MSG and one in STUDY, a file in FILE.
void ARecordInEachMode(sim::SerialRecorderSim& r) {
    r.audio(SimMode::Msg).push_back(Recording(4, 0, 2, 1200, 0x21));
    r.audio(SimMode::Study).push_back(Recording(4, 0, 3, 1800, 0x31));
    sim::SimFileRecord f;
    f.name = "notes.txt";
    f.data.assign(300, 'n');
    r.files().push_back(f);
}

// ------------------------------------------------- Recordings in an upload

// MSG 1: 40,000 bytes at 4.8 kbit/s (1 min 7 s, 313 blocks), then a record
// in each mode.
constexpr size_t kUploadBytes = 40000;

void RecorderForTheUpload(sim::SerialRecorderSim& r) {
    sim::SimAudioRecord big = Recording(4, 1, 7, 0, 0);
    for (size_t i = 0; i < kUploadBytes; ++i)
        big.data.push_back(static_cast<uint8_t>(i * 7 + i / 251));
    r.audio(SimMode::Msg).push_back(big);
    ARecordInEachMode(r);
}

// The file an upload of MSG 1 must give: its blocks, the last filled with
// zero bytes.
QByteArray UploadedBytes() {
    QByteArray bytes;
    for (size_t i = 0; i < kUploadBytes; ++i)
        bytes.append(static_cast<char>(static_cast<uint8_t>(i * 7 + i / 251)));
    bytes.append(QByteArray(static_cast<int>((128 - kUploadBytes % 128) % 128), '\0'));
    return bytes;
}

// The user makes recordings while MSG 1 comes to the PC: each is finished
// while the recorder sends the block named, and its prompt goes out right
// behind that block, before the program's reply to it (a recorder that
// queues its prompt behind the block on its line).  The program may fail
// the upload for the bytes no reply asked for ("blocks were lost or
// repeated", the earlier file kept, its warning box up until the user
// closes it), or take the block again and finish it with the recorder's
// bytes.  Either way, once the box is closed and the link has settled,
// every recording is in the list of its mode, and the same upload made
// again brings the recorder's bytes.  The user keeps the box open until the
// recordings are listed (the program may read them while it is up), or
// closes it after 4 s.
void RecordingsDuringAnUpload(Load how) {
    struct Made {
        size_t afterBlock;
        SimMode mode;
    };
    struct Case {
        const char* name;
        std::vector<Made> made;
    };
    const Case cases[] = {
        {"a recording in MSG after block 100", {{100, SimMode::Msg}}},
        {"a recording in STUDY after block 100", {{100, SimMode::Study}}},
        {"recordings in MSG after block 100 and in STUDY after block 200",
         {{100, SimMode::Msg}, {200, SimMode::Study}}},
        {"two recordings in MSG after block 100", {{100, SimMode::Msg}, {100, SimMode::Msg}}},
    };
    const QByteArray earlier("earlier file");
    const QByteArray expected = UploadedBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxPrompt* boxes = nullptr;
        RealTimeLine t(RecorderForTheUpload, [&](WindowParts& parts) {
            auto prompt = std::make_unique<MessageBoxPrompt>();
            boxes = prompt.get();
            parts.prompt = std::move(prompt);
        });
        ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
        ASSERT_EQ(t.link().lists().count(PageMsg), 2);
        int msgWanted = 2, studyWanted = 1;
        uint8_t seconds = 20;
        for (const Made& m : c.made) {
            (m.mode == SimMode::Msg ? msgWanted : studyWanted) += 1;
            // Each recording's length tells it apart in the lists.
            ++seconds;
            const auto made = Recording(4, 0, seconds, 600u * seconds, seconds);
            t.line->WithRecorder([&](sim::SerialRecorderSim& r) { r.recordDuringUpload(m.afterBlock, m.mode, made); });
        }
        boxes->closeWhen = [&] {
            return t.link().lists().count(PageMsg) >= msgWanted && t.link().lists().count(PageStudy) >= studyWanted;
        };
        const QString target = t.settings->todoZipPath() + "1.48";
        QDir().mkpath(QFileInfo(target).absolutePath());
        WriteFile(target, earlier);

        BusyCores load(how == Load::BusyCores);
        size_t framesBefore = 0;
        t.line->WithRecorder([&](sim::SerialRecorderSim& r) { framesBefore = r.receivedFrames().size(); });
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(RunEventsUntil([&] { return boxes->open == 0 && t.settled(); }, 60000))
            << "the upload or the reading after it did not end: " << t.link().panelText().toStdString();
        t.Quiet();
        ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000));
        const QString text = t.link().panelText();
        std::size_t made = 0;
        t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
            made = r.audio(SimMode::Msg).size() + r.audio(SimMode::Study).size();
        });
        ASSERT_EQ(made, 3 + c.made.size()) << "the recorder made its recordings";
        QStringList shown;
        bool saidUnverified = text == tt::UploadUnverified();
        for (const auto& b : boxes->boxes) {
            shown << b.text + (b.closedWhenDone ? " (closed once the recordings were listed)" : " (closed after 4 s)");
            saidUnverified = saidUnverified || b.text == tt::UploadUnverified();
        }
        const std::string said = "status \"" + text.toStdString() + "\"; boxes: " + shown.join(" | ").toStdString();
        // The status text may have gone on to the reading of the lists: the
        // file tells how the upload ended.
        const QByteArray got = ReadFile(target);
        if (got == expected) {
            EXPECT_FALSE(saidUnverified) << "the upload brought the recorder's bytes, yet said it failed: " << said;
        } else {
            EXPECT_EQ(got, earlier) << "an upload that failed keeps the earlier file";
            EXPECT_TRUE(saidUnverified) << "an upload that fails here says that blocks were lost or repeated: "
                                        << said;
        }
        EXPECT_EQ(ListsDifferOnceSettled(t, 3000), "")
            << "once the box is closed and the link has settled (" << said
            << "; the program said from its last block reply on: " << SaidAfterLastStop(t, framesBefore) << ")";

        // The same upload again brings the recorder's bytes, and no box.
        const size_t boxesBefore = boxes->boxes.size();
        WriteFile(target, earlier);
        t.line->WithRecorder([&](sim::SerialRecorderSim& r) { framesBefore = r.receivedFrames().size(); });
        ASSERT_TRUE(t.link().transfers().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(RunEventsUntil([&] { return boxes->open == 0 && t.settled(); }, 60000))
            << t.link().panelText().toStdString();
        QStringList shownAgain;
        for (size_t i = boxesBefore; i < boxes->boxes.size(); ++i)
            shownAgain << boxes->boxes[i].text;
        const std::string saidAgain = "status \"" + t.link().panelText().toStdString() + "\"; boxes: " +
                                      shownAgain.join(" | ").toStdString() +
                                      "; the program said: " + SaidInBrief(t, framesBefore);
        EXPECT_EQ(ReadFile(target), expected) << "the upload made again: " << saidAgain;
        EXPECT_EQ(boxes->boxes.size(), boxesBefore) << "the upload made again: " << saidAgain;
        EXPECT_EQ(ListsDifferOnceSettled(t, 3000), "") << "after the upload made again";
    }
}

// ------------------------------- Recordings before a download's read-back

// The real port, with the program held up once as on a PC busy with its
// windows: at the first port call it makes after it has read the recorder's
// reply to the last block of a download (whatever that call is: a look at
// the line, a purge or the end of a write, a write).  There the recorder is made to record
// (onHold), and the program stays held until the prompt has come to the
// port, and then moreUs more.  A look that reads nothing is held after it
// (the program looked before the prompt came and is slow after its look);
// any other call before it does its work.  So the prompt comes between the
// reply and the program's next step, whatever that step is.
class HeldAfterLastReplyPort : public ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    std::function<void()> onHold;
    int moreUs = 0;
    // What happened: the hold came, and the prompt came to the port while it lasted.
    mutable bool held = false;
    mutable bool promptCame = false;
    mutable int64_t heldNs = 0;  // from the reply read to the end of the hold
    mutable const char* heldAt = "";  // the call held

    bool open(std::string* error) override {
        HoldHere("open");
        return inner().open(error);
    }
    bool isOpen() const override {
        HoldHere("isOpen");
        return inner().isOpen();
    }
    void close() override {
        HoldHere("close");
        inner().close();
    }
    void purge() override {
        HoldHere("purge");
        inner().purge();
    }
    void finishWriting() override {
        HoldHere("finishWriting");
        inner().finishWriting();
    }
    bool write(const uint8_t* data, size_t n) override {
        HoldHere("write");
        if (n == kBlockSize && data[kPayloadSize] == kFlagLast)
            lastBlockSent_ = true;
        return inner().write(data, n);
    }
    size_t bytesAvailable() const override {
        HoldHere("bytesAvailable");
        return inner().bytesAvailable();
    }
    size_t bytesInDriver() const override {
        HoldHere("bytesInDriver");
        return inner().bytesInDriver();
    }
    size_t read(uint8_t* data, size_t max) override {
        const size_t got = inner().read(data, max);
        taken_ += got;
        if (got == 0) {
            HoldHere("read, after it found nothing");
            return 0;
        }
        if (lastBlockSent_) {
            // The reply to the last block is 00 A7 and its checksum.
            for (size_t i = 0; i < got; ++i) {
                tail_[0] = tail_[1];
                tail_[1] = tail_[2];
                tail_[2] = data[i];
                ++tailBytes_;
                if (tailBytes_ >= 3 && tail_[0] == 0x00 && tail_[1] == kReplyEnd && !armed_ && !held) {
                    armed_ = true;
                    replyReadNs_ = MonotonicNs();
                }
            }
        }
        return got;
    }
    void pollInput() override {
        HoldHere("pollInput");
        inner().pollInput();
    }

private:
    uint64_t ComeSoFar() const { return taken_ + inner().bytesAvailable() + inner().bytesInDriver(); }

    void HoldHere(const char* call) const {
        if (!armed_)
            return;
        armed_ = false;
        held = true;
        heldAt = call;
        const uint64_t before = ComeSoFar();
        if (onHold)
            onHold();
        // However busy the machine, the prompt's three bytes come within 2 s.
        const int64_t limit = MonotonicNs() + 2'000'000'000;
        while (ComeSoFar() < before + 3 && MonotonicNs() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        promptCame = ComeSoFar() >= before + 3;
        std::this_thread::sleep_for(std::chrono::microseconds(moreUs));
        heldNs = MonotonicNs() - replyReadNs_;
    }

    bool lastBlockSent_ = false;
    uint8_t tail_[3] = {0xFF, 0xFF, 0xFF};
    size_t tailBytes_ = 0;
    uint64_t taken_ = 0;
    int64_t replyReadNs_ = 0;
    mutable bool armed_ = false;  // the reply is read: the next call is held
};

// The user makes a recording just as a download ends: its prompt comes
// after the recorder's reply to the last block and before the program's
// next step (it reads the new record back), while the program is busy for
// a moment (on a PC with real windows it closes its queue window there).
// The prompt goes out 0 to 8 ms after the program has read the reply, and
// the program goes on 0.2 to 10 ms after the prompt has come to its port,
// in every run (HeldAfterLastReplyPort).  Once the link has settled, the
// recording is listed in its mode's list, whether that is the download's
// mode or another, and the downloaded file in its own.  Each run is a new
// window on a new line.
void RecordingsBeforeTheReadBack(Load how) {
    struct Case {
        const char* name;
        int page;  // of the download
        SimMode madeIn;
    };
    const Case cases[] = {
        {"MSG download, a recording in MSG", PageMsg, SimMode::Msg},
        {"MSG download, a recording in STUDY", PageMsg, SimMode::Study},
        {"STUDY download, a recording in STUDY", PageStudy, SimMode::Study},
        {"STUDY download, a recording in MSG", PageStudy, SimMode::Msg},
        {"FILE download, a recording in MSG", PageFile, SimMode::Msg},
        {"FILE download, a recording in STUDY", PageFile, SimMode::Study},
    };
    struct Moment {
        int promptAfterMs;  // after the reply was read
        int moreUs;         // the program held after the prompt has come
    };
    const Moment moments[] = {{0, 200}, {2, 10000}, {5, 3000}, {8, 600}};
    int runs = 0, unlisted = 0;
    for (const Case& c : cases) {
        for (const Moment& m : moments) {
            SCOPED_TRACE(::testing::Message() << c.name << ", the prompt " << m.promptAfterMs
                                              << " ms after the reply, the program held " << m.moreUs
                                              << " us more");
            HeldAfterLastReplyPort* port = nullptr;
            RealTimeLine t(ARecordInEachMode, [&](WindowParts& parts) {
                auto held = std::make_unique<HeldAfterLastReplyPort>(std::move(parts.port));
                port = held.get();
                parts.port = std::move(held);
            });
            ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
            const auto recording = Recording(4, 0, 33, 600 * 33, 0x5A);
            port->moreUs = m.moreUs;
            port->onHold = [&] {
                t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
                    r.makeRecording(c.madeIn, recording, t.line->NowMs() + m.promptAfterMs);
                });
            };
            const QString folder = t.dir.path() + "/source/";
            const QString source = folder + (c.page == PageFile ? "down.bin" : "down.48");
            QDir().mkpath(folder);
            QByteArray bytes;
            for (int i = 0; i < 300; ++i)
                bytes.append(static_cast<char>(i * 11 + c.page));
            WriteFile(source, bytes);

            BusyCores load(how == Load::BusyCores);
            ASSERT_TRUE(t.link().transfers().MnuUpLoadWavClick(c.page, {source}, folder));
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 30000)) << t.link().panelText().toStdString();
            t.Quiet();
            ASSERT_TRUE(RunEventsUntil([&] { return t.settled(); }, 20000));
            ASSERT_TRUE(port->held) << "the program read no reply to the last block";
            ASSERT_TRUE(port->promptCame) << "the prompt did not come while the program was held";
            size_t files = 0, audio = 0;
            t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
                files = r.files().size();
                audio = r.audio(SimMode::Msg).size() + r.audio(SimMode::Study).size();
            });
            ASSERT_EQ(files + audio, 5u) << "the recorder holds the download and the recording";
            ++runs;
            const std::string differ = ListsDifferOnceSettled(t, 1000);
            if (!differ.empty())
                ++unlisted;
            EXPECT_EQ(differ, "") << "once the link has settled (status \"" << t.link().panelText().toStdString()
                                  << "\", the program was held at " << port->heldAt << " and went on "
                                  << port->heldNs / 1000 << " us after it had read the reply; it saw "
                                  << t.link().promptsSeen() << " prompts)";
        }
    }
    std::printf("[ %s: %d runs, the lists lacked a record after %d ]\n",
                how == Load::AtRest ? "at rest" : "busy", runs, unlisted);
}

}  // namespace

// Five recordings in MSG and in STUDY.
void FiveInMsgAndStudy(sim::SerialRecorderSim& r) {
    for (uint8_t i = 1; i <= 5; ++i) {
        r.audio(SimMode::Msg).push_back(Recording(4, 0, i, 600u * i, i));
        r.audio(SimMode::Study).push_back(Recording(4, 0, static_cast<uint8_t>(10 + i), 600, i));
    }
}

// The user makes a recording right as the recorder acknowledges the delete
// of MSG 2 of 5: its prompt follows the acknowledgement 00 A0 42 with no gap
// (the recorder holds the acknowledgement back and writes both at once),
// while the program goes on to the memory status.  Once the link has
// settled the recording is listed in its mode, MSG or STUDY, record 2 is
// gone from the MSG list, and nothing was said.
void RecordingsBehindADelete(Load how) {
    for (SimMode madeIn : {SimMode::Msg, SimMode::Study}) {
        SCOPED_TRACE(NameOf(madeIn));
        YesPrompt* prompt = nullptr;
        RealTimeLine t(FiveInMsgAndStudy, [&](WindowParts& parts) {
            auto p = std::make_unique<YesPrompt>();
            prompt = p.get();
            parts.prompt = std::move(p);
        });
        ASSERT_TRUE(t.Connect()) << t.link().panelText().toStdString();
        BusyCores load(how == Load::BusyCores);
        size_t from = 0;
        t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
            from = r.receivedFrames().size();
            r.addFault(sim::Fault(sim::FaultKind::Merge));  // the acknowledgement waits for the prompt
        });
        t.link().device().MnuDelWavClick(PageMsg, {2});
        bool made = false;
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                if (!made)
                    t.line->WithRecorder([&](sim::SerialRecorderSim& r) {
                        const auto& frames = r.receivedFrames();
                        for (size_t i = from; i < frames.size() && !made; ++i)
                            if (frames[i] == std::vector<uint8_t>{0x00, 0x42, 0x02}) {
                                r.makeRecording(madeIn, Recording(4, 0, 42, 600, 42), t.line->NowMs());
                                made = true;
                            }
                    });
                return made;
            },
            10000));
        const std::string differ = ListsDifferOnceSettled(t, 5000);
        EXPECT_EQ(differ, "") << "the lists after the delete";
        EXPECT_TRUE(t.settled());
        EXPECT_EQ(t.link().lists().count(PageMsg), madeIn == SimMode::Msg ? 5 : 4);
        EXPECT_TRUE(prompt->shown.isEmpty()) << prompt->shown.join(" | ").toStdString();
    }
}

TEST(RealTimeRecordings, ARecordingMadeDuringAnUploadIsListedOnceItsBoxIsClosedAtRest) {
    RecordingsDuringAnUpload(Load::AtRest);
}

TEST(RealTimeRecordings, ARecordingMadeDuringAnUploadIsListedOnceItsBoxIsClosedOnABusyPc) {
    RecordingsDuringAnUpload(Load::BusyCores);
}

TEST(RealTimeRecordings, ARecordingPromptedBeforeTheReadBackIsListedAtRest) {
    RecordingsBeforeTheReadBack(Load::AtRest);
}

TEST(RealTimeRecordings, ARecordingPromptedBeforeTheReadBackIsListedOnABusyPc) {
    RecordingsBeforeTheReadBack(Load::BusyCores);
}

TEST(RealTimeRecordings, ARecordingRightBehindADeleteIsListedAtRest) { RecordingsBehindADelete(Load::AtRest); }

TEST(RealTimeRecordings, ARecordingRightBehindADeleteIsListedOnABusyPc) { RecordingsBehindADelete(Load::BusyCores); }
