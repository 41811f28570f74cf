// A download stopped on the way leaves a partial record on the recorder (or
// none, when the recorder drops it on the abort block).  The program deletes
// a record only when it is proven to be that partial record: the recorder's
// record count, known when the file started, grew by exactly that record,
// and the record is what the file gave it.  Over the simulated recorder on a
// real pseudo-terminal: a list cut at a gap in the recorder's numbering, a
// list that lacks the user's newest recording, and a recording the user
// makes while a transfer runs.  None of them may cost the user a record.
#include "test_transfer_harness.h"

#include "LinkTexts.h"
#include "TransferTexts.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

// DeleteRecord of any mode.
size_t Deletes(const TransferHarness& h) {
    return CountFrames(h, [](const auto& f) { return f.size() == 3 && f[0] == 0x00 && (f[1] & 0xF0) == 0x40; });
}

// Connects to a recorder that holds two MSG recordings (7 and 9 s) and
// drops, or keeps, the partial record of a download it is told to abort.
bool ConnectToTwoRecordings(TransferHarness& h, bool recorderDrops) {
    for (uint8_t seconds : {7, 9})
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, seconds));
    h.recorder.setDiscardAbortedDownload(recorderDrops);
    return h.connect();
}

// The recorder's MSG list as the program shows it: the seconds of each row.
std::vector<QString> Lengths(const SerialLink& link, int page) {
    std::vector<QString> out;
    for (const auto& row : Rows(link, page))
        out.push_back(row.value(2));
    return out;
}

std::vector<QString> Lengths(const std::vector<tethra::sim::SimAudioRecord>& records) {
    std::vector<QString> out;
    for (const auto& r : records)
        out.push_back(QString("%1:%2:%3")
                          .arg(r.hours, 2, 10, QChar('0'))
                          .arg(r.minutes, 2, 10, QChar('0'))
                          .arg(r.seconds, 2, 10, QChar('0')));
    return out;
}

// The user makes a recording into mode: the recorder's prompt is put on the
// line, and this returns once it waits at the program's end, unread.
void MakeRecordingWaitingUnread(TransferHarness& h, SimMode mode) {
    auto recording = Audio(1, 0, 3, 24);
    recording.data.assign(12000, 0x6A);
    h.recorder.audio(mode).push_back(recording);
    h.recorder.sendPrompt(h.now());
    h.pump();
    QElapsedTimer t;
    t.start();
    int waiting = 0;
    while ((::ioctl(h.probe, FIONREAD, &waiting) != 0 || waiting < 3) && t.elapsed() < 2000)
        ::usleep(100);
}

// The link lists all the recorder holds, up to date, and needed no Connect
// but the first.
void ExpectListsAsTheRecorderHolds(TransferHarness& h) {
    for (int page : {PageMsg, PageStudy}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(Lengths(*h.link, page), Lengths(h.recorder.audio(page == PageMsg ? SimMode::Msg : SimMode::Study)));
        EXPECT_FALSE(h.link->lists().outOfDate(page));
    }
    EXPECT_EQ(Rows(*h.link, PageFile).size(), h.recorder.files().size());
    EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 1u);
}

}  // namespace

// The recorder's FILE list is numbered 1, 3, 2 and it finds a record by that
// number: the program lists one file.  The user's record 2 has the name of
// the local file being downloaded (in one case it is an earlier download of
// that very file, with the same size and time).  Cancel after some 9 KB:
// whatever the recorder does with the partial file, no record is deleted,
// and the user is told that a partial record may be left.
TEST(PartialRecord, FileCancelAtANumberingGapDeletesNothing) {
    struct Case {
        const char* name;
        bool sameHead;  // the user's record 2 holds the very FileHead of the local file
        bool recorderDrops;
    };
    const Case cases[] = {{"same name", false, false},
                          {"same name, recorder drops the partial file", false, true},
                          {"same file", true, false},
                          {"same file, recorder drops the partial file", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        const QString down = h.settings->DownFile();
        const QByteArray data = Pattern(128 * 120, 5);  // 15 KB
        WriteAll(down + "two.txt", data);
        h.recorder.files().push_back(File("one.txt", 300));
        h.recorder.files().push_back(File("three.txt", 500));
        h.recorder.files().back().listedNumber = 3;
        auto two = File("two.txt", c.sameHead ? static_cast<size_t>(data.size()) : 700);
        if (c.sameHead) {
            const QFileInfo info(down + "two.txt");
            const QDateTime t = info.lastModified();
            const FileTime ft{t.date().year(), t.date().month(), t.date().day(),
                              t.time().hour(), t.time().minute(), t.time().second()};
            const Block head = BuildFileHeadBlock("two.txt", static_cast<uint64_t>(data.size()), ft);
            two.head.emplace();
            std::copy(head.begin(), head.begin() + kPayloadSize, two.head->begin());
            two.data.assign(data.begin(), data.end());
        }
        two.listedNumber = 2;
        h.recorder.files().push_back(two);
        h.recorder.setAddressByListedNumber(true);
        h.recorder.setDiscardAbortedDownload(c.recorderDrops);
        const auto before = h.recorder.files();
        ASSERT_TRUE(h.connect());
        ASSERT_EQ(Rows(*h.link, PageFile).size(), 1u);

        BlockWatch cancel{.at = 1 + 72, .action = [&](uint8_t*) { h.link->queue().Cancel(); }};  // the FileHead and 9 KB
        h.tamper = [&](uint8_t* b, size_t n) { cancel(b, n); };
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + "two.txt"}, down));
        ASSERT_TRUE(h.runToEnd());

        EXPECT_TRUE(h.idle());
        EXPECT_EQ(Deletes(h), 0u);
        const auto& files = h.recorder.files();
        ASSERT_EQ(files.size(), before.size() + (c.recorderDrops ? 0u : 1u));
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(files[i].name, before[i].name);
            EXPECT_EQ(files[i].data, before[i].data);
        }
        EXPECT_TRUE(Shown(h, tt::PartialMayBeLeft()));
        ASSERT_EQ(h.view.messages.size(), 1u);
        EXPECT_EQ(h.view.messages[0].text, tt::PartialMayBeLeft());
        EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 2u);  // the lists were read again
        EXPECT_FALSE(h.link->cancelPending());
    }
}

// The user made a recording after the lists were read and its prompt was
// lost: the program lists two records, the recorder holds three.  The
// download first asks for the records after the list and adds the third;
// Cancel then deletes the partial record when the recorder kept one (and
// it alone is new), and nothing when the recorder dropped it.
TEST(PartialRecord, MsgCancelWithAStaleList) {
    for (bool recorderDrops : {true, false}) {
        SCOPED_TRACE(recorderDrops ? "the recorder drops the partial record" : "the recorder keeps it");
        TransferHarness h;
        ASSERT_TRUE(ConnectToTwoRecordings(h, recorderDrops));
        // The user's newest recording, 32 kbit/s and shorter than a second,
        // as the partial record of the file below would be.
        auto newest = Audio(1, 0, 0, 21);
        newest.data.assign(300, 0x3C);
        h.recorder.audio(SimMode::Msg).push_back(newest);
        ASSERT_EQ(Rows(*h.link, PageMsg).size(), 2u);

        const QString zip = h.settings->todoZipPath();
        WriteAll(zip + "a.32", Pattern(128 * 8, 2));
        BlockWatch cancel{.at = 3, .action = [&](uint8_t*) { h.link->queue().Cancel(); }};
        h.tamper = [&](uint8_t* b, size_t n) { cancel(b, n); };
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32"}, zip));
        ASSERT_TRUE(h.runToEnd());

        EXPECT_TRUE(h.idle());
        const auto& msg = h.recorder.audio(SimMode::Msg);
        ASSERT_EQ(msg.size(), 3u);  // the user's three, and no partial one
        EXPECT_EQ(msg[2].day, 21);
        EXPECT_EQ(msg[2].data, newest.data);
        EXPECT_EQ(Deletes(h), recorderDrops ? 0u : 1u);
        EXPECT_EQ(h.framesFromPc({0x00, 0x42, 0x04}), recorderDrops ? 0u : 1u);
        // The list was brought up to date before the file went.
        EXPECT_EQ(Lengths(*h.link, PageMsg), Lengths(msg));
        EXPECT_TRUE(Shown(h, tt::Cancelled()));
        EXPECT_TRUE(h.view.messages.empty());
        EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 1u);  // nothing to read again
    }
}

// The user makes a recording while a file goes to the recorder: its prompt
// comes in the middle of the blocks.  The record count no longer proves
// which record the abort leaves, so Cancel deletes nothing and says so;
// the lists read again show what the recorder holds.
TEST(PartialRecord, APromptDuringATransferTakesAwayTheProof) {
    for (bool recorderDrops : {true, false}) {
        SCOPED_TRACE(recorderDrops ? "the recorder drops the partial record" : "the recorder keeps it");
        TransferHarness h;
        ASSERT_TRUE(ConnectToTwoRecordings(h, recorderDrops));
        const QString zip = h.settings->todoZipPath();
        WriteAll(zip + "a.32", Pattern(128 * 8, 2));
        auto recording = Audio(1, 0, 0, 22);
        recording.data.assign(300, 0x5D);
        int blocks = 0;
        h.tamper = [&](uint8_t* b, size_t n) {
            if (!IsBlock(b, n))
                return;
            ++blocks;
            if (blocks == 2) {
                h.recorder.audio(SimMode::Msg).push_back(recording);
                h.recorder.sendPrompt(h.now());
            } else if (blocks == 4) {
                h.link->queue().Cancel();
            }
        };
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32"}, zip));
        ASSERT_TRUE(h.runToEnd());

        EXPECT_TRUE(h.idle());
        EXPECT_EQ(Deletes(h), 0u);
        const auto& msg = h.recorder.audio(SimMode::Msg);
        ASSERT_EQ(msg.size(), recorderDrops ? 3u : 4u);
        EXPECT_EQ(msg[2].day, 22);
        EXPECT_EQ(msg[2].data, recording.data);
        ASSERT_EQ(h.view.messages.size(), 1u);
        EXPECT_EQ(h.view.messages[0].text, tt::PartialMayBeLeft());
        EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 2u);  // the lists were read again
        EXPECT_EQ(Lengths(*h.link, PageMsg), Lengths(msg));
    }
}

// A prompt that comes while the link is busy (here while a delete waits for
// its acknowledgement) is not dropped: the lists are out of date, and the
// next transfer, an upload or a download, first adds the new record.
TEST(PartialRecord, APromptWhileBusyIsTakenByTheNextTransfer) {
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TransferHarness h;
        for (uint8_t seconds : {5, 6, 7}) {
            auto r = Audio(4, 0, seconds);
            r.data.assign(600u * seconds, static_cast<uint8_t>(seconds));
            h.recorder.audio(SimMode::Msg).push_back(r);
        }
        ASSERT_TRUE(h.connect());
        auto recording = Audio(4, 0, 1, 23);
        recording.data.assign(600, 0x7E);
        h.tamper = [&](uint8_t* b, size_t n) {
            if (n == 3 && b[0] == 0x00 && b[1] == 0x42) {
                h.recorder.audio(SimMode::Msg).push_back(recording);
                h.recorder.sendPrompt(h.now());
            }
        };
        h.link->device().MnuDelWavClick(PageMsg, {1});
        ASSERT_TRUE(h.runUntil([&] { return h.idle() && h.link->device().pendingDeletes().isEmpty(); }));
        h.tamper = nullptr;
        ASSERT_EQ(h.recorder.audio(SimMode::Msg).size(), 3u);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), 2u);  // the new recording is not listed yet
        EXPECT_TRUE(h.link->lists().outOfDate(PageMsg));
        EXPECT_TRUE(h.view.messages.empty());

        const size_t framesBefore = h.recorder.receivedFrames().size();
        const QString zip = h.settings->todoZipPath();
        if (upload) {
            ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        } else {
            WriteAll(zip + "b.48", Pattern(600, 4));
            ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "b.48"}, zip));
        }
        ASSERT_TRUE(h.runToEnd());
        // The first thing said after the click asks for the record after the
        // list.
        const auto& frames = h.recorder.receivedFrames();
        ASSERT_GT(frames.size(), framesBefore);
        EXPECT_EQ(frames[framesBefore], (std::vector<uint8_t>{0x00, 0x52, 0x03}));
        EXPECT_EQ(Lengths(*h.link, PageMsg), Lengths(h.recorder.audio(SimMode::Msg)));
        EXPECT_FALSE(h.link->lists().outOfDate(PageMsg));
        if (upload) {
            EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
            EXPECT_EQ(ReadAll(zip + "1.48"), QByteArray(3600, 6) + QByteArray(112, '\0'));
        } else {
            ASSERT_EQ(h.recorder.audio(SimMode::Msg).size(), 4u);
            EXPECT_EQ(Rows(*h.link, PageMsg).size(), 4u);
        }
    }
}

// The user makes a recording at the recorder while a transfer runs: its
// prompt comes while the link is busy (during an upload it is taken for
// part of a block, and the upload fails as unverified).  When the transfer
// ends, done, failed or cancelled, the list of the mode the recording went
// to shows it, without a new Connect where the transfer needs none.
TEST(PartialRecord, ARecordingMadeDuringATransferIsListedWhenItEnds) {
    struct Case {
        const char* name;
        int page;         // the page of the transfer
        bool upload;      // else a download of one file
        SimMode madeIn;   // where the recording goes
        int at;           // the block (download) or block reply (upload) at which it is made
        int cancelAt;     // 0: the transfer runs to its end
        QString ends;     // the status text the transfer ends with
        bool reread;      // all lists are read anew (a partial record that cannot be proven)
    };
    const Case cases[] = {
        {"FILE download, a recording in MSG", PageFile, false, SimMode::Msg, 20, 0, tt::Disposaling(), false},
        {"STUDY download, a recording in MSG", PageStudy, false, SimMode::Msg, 5, 0, tt::Disposaling(), false},
        {"MSG download, a recording in MSG", PageMsg, false, SimMode::Msg, 5, 0, tt::Disposaling(), false},
        {"FILE download cancelled, a recording in STUDY", PageFile, false, SimMode::Study, 10, 30, tt::Cancelled(), true},
        {"STUDY upload, a recording in MSG", PageStudy, true, SimMode::Msg, 3, 0, tt::UploadUnverified(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        for (uint8_t seconds : {5, 6})
            h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, seconds));
        auto study = Audio(4, 0, 2);
        study.data.assign(1200, 0x31);
        h.recorder.audio(SimMode::Study).push_back(study);
        h.recorder.files().push_back(File("notes.txt", 700));
        ASSERT_TRUE(h.connect());
        auto recording = Audio(1, 0, 3, 24);
        recording.data.assign(12000, 0x6A);
        auto makeRecording = [&] {
            h.recorder.audio(c.madeIn).push_back(recording);
            h.recorder.sendPrompt(h.now());
        };
        int seen = 0;
        h.tamper = [&](uint8_t* b, size_t n) {
            const bool counted = c.upload ? n == 3 && b[0] == 0x00 && b[1] == kReplyNext : IsBlock(b, n);
            if (!counted)
                return;
            if (++seen == c.at)
                makeRecording();
            if (seen == c.cancelAt)
                h.link->queue().Cancel();
        };
        if (c.upload) {
            ASSERT_TRUE(h.ops().MnuDownLoadWavClick(c.page, {1}));
        } else {
            const QString folder = c.page == PageFile ? h.settings->UpFile() : h.settings->todoZipPath();
            const QString path = folder + (c.page == PageFile ? "big.bin" : "b.32");
            WriteAll(path, Pattern(128 * 40, 3));
            ASSERT_TRUE(h.ops().MnuUpLoadWavClick(c.page, {path}, folder));
        }
        ASSERT_TRUE(h.runToEnd());
        ASSERT_EQ(seen >= c.at, true) << "the recording was made";
        h.tamper = nullptr;

        for (int page : {PageMsg, PageStudy}) {
            SCOPED_TRACE(page);
            EXPECT_EQ(Lengths(*h.link, page), Lengths(h.recorder.audio(page == PageMsg ? SimMode::Msg : SimMode::Study)));
            EXPECT_FALSE(h.link->lists().outOfDate(page));
        }
        EXPECT_EQ(Rows(*h.link, PageFile).size(), h.recorder.files().size());
        EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), c.reread ? 2u : 1u);
        EXPECT_TRUE(Shown(h, c.ends)) << h.view.panels[0].toStdString();
    }
}

// The user makes a recording just as a download ends: the recorder's prompt
// comes after its reply to the last block, while the program gets the
// read-back of the new record ready, and it waits unread when the read-back
// goes out.  What came unread is read before it is dropped: the prompt is
// seen, and the recording is listed when the download ends.
TEST(PartialRecord, APromptBeforeTheReadBackIsNotDroppedUnread) {
    struct Case {
        const char* name;
        int page;        // the page of the download
        SimMode madeIn;  // where the recording goes
    };
    const Case cases[] = {
        {"MSG download, a recording in MSG", PageMsg, SimMode::Msg},
        {"MSG download, a recording in STUDY", PageMsg, SimMode::Study},
        {"STUDY download, a recording in STUDY", PageStudy, SimMode::Study},
        {"FILE download, a recording in MSG", PageFile, SimMode::Msg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        for (uint8_t seconds : {5, 6})
            h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, seconds));
        h.recorder.audio(SimMode::Study).push_back(Audio(1, 0, 2));
        h.recorder.files().push_back(File("notes.txt", 700));
        ASSERT_TRUE(h.connect());
        bool lastBlockSent = false, made = false;
        h.tamper = [&](uint8_t* b, size_t n) {
            if (IsBlock(b, n) && b[128] == kFlagLast)
                lastBlockSent = true;
        };
        // The first purge after the last block is that of the read-back.
        h.counter->beforePurge = [&] {
            if (!lastBlockSent || made)
                return;
            made = true;
            MakeRecordingWaitingUnread(h, c.madeIn);
        };
        const QString folder = c.page == PageFile ? h.settings->UpFile()
                                                  : (c.page == PageStudy ? h.settings->STUDYZIP() : h.settings->todoZipPath());
        const QString path = folder + (c.page == PageFile ? "big.bin" : "b.32");
        WriteAll(path, Pattern(128 * 6, 3));
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(c.page, {path}, folder));
        ASSERT_TRUE(h.runToEnd());
        h.counter->beforePurge = nullptr;
        ASSERT_TRUE(made) << "the recording was made";
        ExpectListsAsTheRecorderHolds(h);
        EXPECT_TRUE(Shown(h, tt::Disposaling()));
    }
}

// The same at every purge a transfer makes, from its command to its last
// step: downloads and uploads, a recording into the transfer's mode and into
// another.  A prompt waits unread when the purge begins; it is seen, and the
// recording is listed when the transfer ends.  A download still succeeds; an
// upload whose prompt came before its first block also brings the whole
// record (the prompt is no part of it).
TEST(PartialRecord, APromptWaitingAtAnyPurgeOfATransferIsSeen) {
    struct Case {
        const char* name;
        int page;  // the page of the transfer
        bool upload;
        SimMode madeIn;
    };
    const Case cases[] = {
        {"MSG download, a recording in STUDY", PageMsg, false, SimMode::Study},
        {"FILE download, a recording in MSG", PageFile, false, SimMode::Msg},
        {"MSG upload, a recording in MSG", PageMsg, true, SimMode::Msg},
        {"STUDY upload, a recording in MSG", PageStudy, true, SimMode::Msg},
    };
    // One run: the recording is made at the purge numbered at (0: never);
    // the purges the transfer made.
    auto run = [](const Case& c, int at) {
        TransferHarness h;
        for (uint8_t seconds : {5, 6}) {
            auto msg = Audio(4, 0, seconds);  // 4.8 kbit/s: 600 bytes a second
            msg.data.assign(600 * seconds, seconds);
            h.recorder.audio(SimMode::Msg).push_back(msg);
        }
        auto study = Audio(4, 0, 2);
        study.data.assign(1200, 0x31);
        h.recorder.audio(SimMode::Study).push_back(study);
        h.recorder.files().push_back(File("notes.txt", 700));
        EXPECT_TRUE(h.connect());
        int purges = 0;
        h.counter->beforePurge = [&] {
            if (++purges == at)
                MakeRecordingWaitingUnread(h, c.madeIn);
        };
        if (c.upload) {
            EXPECT_TRUE(h.ops().MnuDownLoadWavClick(c.page, {1}));
        } else {
            const QString folder = c.page == PageFile ? h.settings->UpFile() : h.settings->todoZipPath();
            const QString path = folder + (c.page == PageFile ? "big.bin" : "b.32");
            WriteAll(path, Pattern(128 * 6, 3));
            EXPECT_TRUE(h.ops().MnuUpLoadWavClick(c.page, {path}, folder));
        }
        EXPECT_TRUE(h.runToEnd());
        h.counter->beforePurge = nullptr;
        if (at == 0)
            return purges;
        EXPECT_GE(purges, at) << "the recording was made";
        ExpectListsAsTheRecorderHolds(h);
        if (c.upload) {
            EXPECT_TRUE(Shown(h, tt::UploadSucceeded()));
            const QString zip = c.page == PageStudy ? h.settings->STUDYZIP() : h.settings->todoZipPath();
            const auto& first = h.recorder.audio(c.page == PageStudy ? SimMode::Study : SimMode::Msg).front();
            EXPECT_FALSE(first.data.empty());
            EXPECT_EQ(ReadAll(zip + "1.48").left(int(first.data.size())),
                      QByteArray(reinterpret_cast<const char*>(first.data.data()), int(first.data.size())));
        } else {
            EXPECT_TRUE(Shown(h, tt::Disposaling()));
        }
        return purges;
    };
    for (const Case& c : cases) {
        const int purges = run(c, 0);
        ASSERT_GE(purges, 1) << c.name;
        for (int at = 1; at <= purges; ++at) {
            SCOPED_TRACE(std::string(c.name) + ", at purge " + std::to_string(at) + " of " + std::to_string(purges));
            run(c, at);
        }
    }
}

// An upload that the recorder's prompt breaks ends as not verified, and says
// so in a message box.  A box runs the event loop until the user closes it:
// the recordings are read and listed while it is up.  The earlier file
// stays, and the same upload again brings the whole record.
TEST(PartialRecord, RecordingsMadeDuringAnUploadAreListedWhileItsBoxIsUp) {
    struct Case {
        const char* name;
        int page;                     // the page of the upload
        std::vector<SimMode> madeIn;  // one recording each, at the 10th and the 20th reply
    };
    const Case cases[] = {
        {"MSG upload, a recording in MSG", PageMsg, {SimMode::Msg}},
        {"MSG upload, a recording in STUDY", PageMsg, {SimMode::Study}},
        {"STUDY upload, two recordings in MSG and STUDY", PageStudy, {SimMode::Msg, SimMode::Study}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        // 8 s at 4.8 kbit/s: 38 blocks.
        auto record = Audio(4, 0, 8);
        const QByteArray data = Pattern(4800, 5);
        record.data.assign(data.begin(), data.end());
        h.recorder.audio(c.page == PageStudy ? SimMode::Study : SimMode::Msg).push_back(record);
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 5));
        ASSERT_TRUE(h.connect());
        const QString target = (c.page == PageStudy ? h.settings->STUDYZIP() : h.settings->todoZipPath()) + "1.48";
        WriteAll(target, "earlier file");
        h.prompt.answers = {tethra::platform::PromptAnswer::Yes, tethra::platform::PromptAnswer::Yes};
        auto listed = [&] {
            return Lengths(*h.link, PageMsg) == Lengths(h.recorder.audio(SimMode::Msg)) &&
                   Lengths(*h.link, PageStudy) == Lengths(h.recorder.audio(SimMode::Study));
        };
        int replies = 0;
        size_t made = 0;
        h.tamper = [&](uint8_t* b, size_t n) {
            if (n != 3 || b[0] != 0x00 || b[1] != kReplyNext || made == c.madeIn.size())
                return;
            if (++replies % 10 == 0) {
                auto recording = Audio(1, 0, static_cast<uint8_t>(30 + made), 24);
                h.recorder.audio(c.madeIn[made++]).push_back(recording);
                h.recorder.sendPrompt(h.now());
            }
        };
        bool listedWhileShown = false;
        h.view.whileShown = [&](const QString& text) {
            if (text == tt::UploadUnverified())
                listedWhileShown = h.runUntil(listed, 10000);
        };
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(c.page, {1}));
        ASSERT_TRUE(h.runToEnd());
        h.view.whileShown = nullptr;
        h.tamper = nullptr;
        ASSERT_EQ(made, c.madeIn.size()) << "the recordings were made";
        // The memory status read after the new records says the last word.
        EXPECT_TRUE(Shown(h, tt::UploadUnverified()));
        EXPECT_TRUE(listedWhileShown) << "the recordings were listed while the box was up";
        EXPECT_TRUE(listed());
        EXPECT_EQ(ReadAll(target), QByteArray("earlier file"));

        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(c.page, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        EXPECT_EQ(ReadAll(target), data + QByteArray(64, '\0'));
        EXPECT_TRUE(listed());
    }
}
