// Downloads to the recorder and uploads from it, through the simulated
// recorder over a real pseudo-terminal: round trips of FILE-mode files and
// compressed recordings, batches, the checks before a file is sent, and
// tables of faults (damaged blocks, lost and late replies, early stops,
// Cancel, a silent recorder) after which the link must be idle, the lists
// right, and no file lost or left half written.
#include "test_transfer_harness.h"

#include "LinkTexts.h"
#include "TransferTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;
namespace tt = tethra::serial::transfer_texts;
namespace platform = tethra::platform;

namespace {

// Counts the PC's 00 A8 replies and runs an action after the k-th.
struct ReplyWatch {
    int seen = 0;
    int at = 0;
    std::function<void()> action;
    void operator()(uint8_t* b, size_t n) {
        if (n == 3 && b[0] == 0x00 && b[1] == kReplyNext && ++seen == at && action)
            action();
    }
};

bool IsDownloadCommand(const std::vector<uint8_t>& f) {
    return f.size() == 3 && f[0] == 0 && (f[1] == 0x22 || f[1] == 0x23 || f[1] == 0x24);
}

// The recorder's FILE list as the link shows it.
void ExpectFileListMatches(TransferHarness& h) {
    const auto list = Rows(*h.link, PageFile);
    ASSERT_EQ(list.size(), h.recorder.files().size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].value(0), QString::number(i + 1));
        EXPECT_EQ(list[i].value(1).toStdString(), h.recorder.files()[i].name);
        EXPECT_EQ(list[i].value(2), QString::number(h.recorder.files()[i].data.size()));
    }
}

void ExpectFlagsClear(TransferHarness& h) {
    EXPECT_FALSE(h.link->cancelPending());
    EXPECT_FALSE(h.link->chainPending());
}

// A download first asks for the record after the list: a fault for the
// recorder's answer to the download command is armed behind that answer.
void AfterTheProbe(TransferHarness& h, Fault f) {
    h.recorder.addFault(Fault(FaultKind::Delay, 0));
    h.recorder.addFault(std::move(f));
}

// One record on the recorder holding data: a file of that name on the FILE
// page, else a recording of one second at 4.8 kbit/s in the mode.
void PutRecord(TransferHarness& h, int page, SimMode mode, const char* fileName, const QByteArray& data) {
    if (page == PageFile) {
        auto f = File(fileName, 0);
        f.data.assign(data.begin(), data.end());
        h.recorder.files().push_back(f);
    } else {
        auto r = Audio(4, 0, 1);
        r.data.assign(data.begin(), data.end());
        h.recorder.audio(mode).push_back(r);
    }
}

}  // namespace

// ------------------------------------------------------------- Round trips

TEST(TransferRoundTrip, FileModeFilesGoAndComeBackByteForByte) {
    for (int size : {1, 127, 128, 129, 300, 65536}) {
        SCOPED_TRACE(size);
        TransferHarness h;
        ASSERT_TRUE(h.connect());
        const QString down = h.settings->DownFile();
        const QString name = QString("f%1.bin").arg(size);
        const QByteArray data = Pattern(size, size);
        WriteAll(down + name, data);

        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + name}, down));
        ASSERT_TRUE(h.runToEnd());
        ASSERT_EQ(h.recorder.files().size(), 1u);
        EXPECT_EQ(ToBytes(h.recorder.files()[0].data), data);
        EXPECT_EQ(h.recorder.files()[0].name, name.toStdString());
        ExpectFileListMatches(h);
        // The FileHead and one block per 128 bytes, each sent once.
        EXPECT_EQ(CountFrames(h, [](const auto& f) { return f.size() == kBlockSize; }),
                  1u + static_cast<size_t>((size + 127) / 128));
        ExpectFlagsClear(h);

        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageFile, {1}));
        ASSERT_TRUE(h.runToEnd());
        const QString up = h.settings->UpFile();
        EXPECT_EQ(ReadAll(up + name), data);
        EXPECT_EQ(Entries(up), QStringList{name});
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        EXPECT_EQ(h.refreshes, std::vector<int>{11});
        EXPECT_TRUE(h.idle());
    }
}

TEST(TransferRoundTrip, EmptyFileIsRefused) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString down = h.settings->DownFile();
    WriteAll(down + "empty.txt", {});
    h.ops().MnuUpLoadWavClick(PageFile, {down + "empty.txt"}, down);
    ASSERT_TRUE(h.runToEnd());
    ASSERT_FALSE(h.view.messages.empty());
    EXPECT_EQ(h.view.messages.back().text, tt::FileSizeZero());
    EXPECT_EQ(CountFrames(h, IsDownloadCommand), 0u);
    EXPECT_TRUE(h.recorder.files().empty());
}

TEST(TransferRoundTrip, CompressedRecordingsOfEveryRateInOneBatch) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString zip = h.settings->todoZipPath();
    struct Rate {
        const char* ext;
        int bytesPerSecond;
        const char* text;
        uint8_t code;
    };
    const Rate rates[] = {{".128", 1600, "12.8Kbps", 0},
                          {".32", 4000, "32Kbps", 1},
                          {".12", 150, "1.2Kbps", 2},
                          {".20", 250, "2.0Kbps", 3},
                          {".48", 600, "4.8Kbps", 4}};
    QStringList paths;
    std::vector<QByteArray> contents;
    for (const auto& r : rates) {
        const QString p = zip + "speech" + r.ext;
        contents.push_back(Pattern(3 * r.bytesPerSecond, r.code));
        WriteAll(p, contents.back());
        paths << p;
    }
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, paths, zip));
    ASSERT_TRUE(h.runToEnd());
    const auto list = Rows(*h.link, PageMsg);
    ASSERT_EQ(list.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(rates[i].text);
        EXPECT_EQ(list[i].value(1), rates[i].text);
        EXPECT_EQ(list[i].value(2), "00:00:03");
        EXPECT_EQ(h.recorder.audio(SimMode::Msg)[i].rate, rates[i].code);
    }
    // Each file but the last moves to the results at the next step; the
    // window closes with the last file's last block.
    EXPECT_EQ(h.link->queue().result, paths.mid(0, 4));
    EXPECT_EQ(CountFrames(h, IsDownloadCommand), 5u);
    ExpectFlagsClear(h);

    // The 32 kbit/s recording comes back as record 2, whole blocks as stored.
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {2}));
    ASSERT_TRUE(h.runToEnd());
    QByteArray expected = contents[1];
    expected.append(QByteArray((128 - expected.size() % 128) % 128, '\0'));
    EXPECT_EQ(ReadAll(zip + "2.32"), expected);
    EXPECT_EQ(h.refreshes, std::vector<int>{4});
}

TEST(TransferRoundTrip, StudyRecordingAndSeveralUploadsInOneBatch) {
    TransferHarness h;
    for (int i = 0; i < 3; ++i) {
        auto r = Audio(4, 0, 1);
        r.data.assign(600, static_cast<uint8_t>(0x10 + i));
        h.recorder.audio(SimMode::Study).push_back(r);
    }
    ASSERT_TRUE(h.connect());
    const QString study = h.settings->STUDYZIP();
    WriteAll(study + "1.48", "old");  // a batch asks too; the answer keeps it
    h.prompt.answers = {platform::PromptAnswer::Yes};
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageStudy, {1, 3}));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.prompt.asked, QStringList{tt::FileExists()});
    // A recording comes back in whole blocks, as the recorder keeps it.
    const QByteArray pad(40, '\0');
    EXPECT_EQ(ReadAll(study + "1.48"), QByteArray(600, 0x10) + pad);
    EXPECT_EQ(ReadAll(study + "3.48"), QByteArray(600, 0x12) + pad);
    EXPECT_EQ(Entries(study), (QStringList{"1.48", "3.48"}));
    EXPECT_EQ(h.link->queue().result, (QStringList{study + "1.48", study + "3.48"}));

    // A new recording into STUDY.
    WriteAll(study + "new.48", Pattern(1800));
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageStudy, {study + "new.48"}, study));
    ASSERT_TRUE(h.runToEnd());
    ASSERT_EQ(Rows(*h.link, PageStudy).size(), 4u);
    EXPECT_EQ(Rows(*h.link, PageStudy)[3].value(1), "4.8Kbps");
    EXPECT_EQ(h.recorder.audio(SimMode::Study).size(), 4u);
}

// -------------------------------------------------------- Checks before send

TEST(TransferDownloadChecks, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        int page;
        std::function<void(TransferHarness&)> setup;
        QString file;
        int size;
        QString message;
    };
    const Case cases[] = {
        {"mode full", PageMsg,
         [](TransferHarness& h) {
             for (int i = 0; i < 199; ++i)
                 h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 1));
         },
         "a.32", 500, tt::LimitMsg()},
        {"study full", PageStudy,
         [](TransferHarness& h) {
             for (int i = 0; i < 10; ++i)
                 h.recorder.audio(SimMode::Study).push_back(Audio(1, 0, 1));
         },
         "a.32", 500, tt::LimitStudy()},
        {"not enough memory", PageMsg, [](TransferHarness& h) { h.recorder.setMemory(5, 0x100, 61); }, "a.32",
         20000, tt::NoEnoughRam()},
        {"no memory at all", PageMsg, [](TransferHarness& h) { h.recorder.setMemory(5, 0x100, 60); }, "a.32", 10,
         tt::NoEnoughRam()},
        {"not a rate", PageMsg, [](TransferHarness&) {}, "a.wav", 500, tt::FileInvalid()},
        {"file room", PageFile,
         [](TransferHarness& h) {
             for (int i = 0; i < 48; ++i)
                 h.recorder.files().push_back(File("x" + std::to_string(i), 10));
         },
         "", 0, tt::FileModeRoom(2, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        c.setup(h);
        ASSERT_TRUE(h.connect());
        const QString folder = c.page == PageFile ? h.settings->DownFile() : h.settings->todoZipPath();
        QStringList paths;
        if (c.size > 0) {
            WriteAll(folder + c.file, Pattern(c.size));
            paths << folder + c.file;
        } else {
            for (int i = 0; i < 3; ++i) {
                WriteAll(folder + QString("s%1").arg(i), "abc");
                paths << folder + QString("s%1").arg(i);
            }
        }
        h.ops().MnuUpLoadWavClick(c.page, paths, folder);
        ASSERT_TRUE(h.runToEnd());
        ASSERT_FALSE(h.view.messages.empty());
        EXPECT_EQ(h.view.messages.back().text, c.message);
        EXPECT_EQ(CountFrames(h, IsDownloadCommand), 0u);
        ExpectFlagsClear(h);
    }
}

TEST(TransferDownloadChecks, SpaceNeededByUnit) {
    EXPECT_EQ(TransferOps::SpaceNeeded(100000, 4), 106496u);
    EXPECT_EQ(TransferOps::SpaceNeeded(4096, 4), 12288u);
    EXPECT_EQ(TransferOps::SpaceNeeded(1, 8), 16384u);
    EXPECT_EQ(TransferOps::SpaceNeeded(1, 0), TransferOps::SpaceNeeded(1, 4));
}

// The open dialog of every page offers any file; the audio pages offer
// their recordings first.
TEST(TransferDownloadChecks, OpenDialogOffersAllFilesOnEveryPage) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    for (int page : {PageMsg, PageStudy, PageFile}) {
        SCOPED_TRACE(page);
        h.prompt.fileFilters.clear();
        EXPECT_FALSE(h.ops().MnuUpLoadWavClick(page, {}, h.settings->DownFile()));  // the dialog is cancelled
        ASSERT_EQ(h.prompt.fileFilters.size(), 1);
        const QStringList offered = h.prompt.fileFilters[0].split('\n');
        EXPECT_EQ(offered, page == PageFile ? QStringList{tt::AllFilesFilter()}
                                            : (QStringList{tt::PacFilter(), tt::AllFilesFilter()}));
    }
}

TEST(TransferDownloadChecks, MissingFileIsSkippedAndOpenDialogFillsTheQueue) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString down = h.settings->DownFile();
    WriteAll(down + "a.txt", Pattern(200, 1));
    WriteAll(down + "c.txt", Pattern(300, 3));
    // Nothing selected: the open dialog's choice is queued.
    h.prompt.files = {QStringList{down + "a.txt", down + "gone.txt", down + "c.txt"}};
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {}, down));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.prompt.fileDialogs, QStringList{tt::SelectFileFirst()});
    ASSERT_EQ(h.recorder.files().size(), 2u);
    EXPECT_EQ(h.recorder.files()[0].name, "a.txt");
    EXPECT_EQ(h.recorder.files()[1].name, "c.txt");
    ExpectFileListMatches(h);
}

// ------------------------------------------------------------ Download faults

TEST(TransferDownloadFaults, EveryFaultEndsIdleWithRightLists) {
    enum Outcome { Stored, NotStored };
    struct Case {
        const char* name;
        std::function<void(TransferHarness&, BlockWatch&)> arm;
        Outcome outcome;
        QString text;  // the status text at the end; empty: the success text
    };
    const int kBlocks = 5;  // 600 bytes
    const Case cases[] = {
        {"bad checksum middle",
         [](TransferHarness&, BlockWatch& w) {
             w.at = 3;
             w.action = [](uint8_t* b) { b[129] ^= 0xFF; };
         },
         Stored, {}},
        {"bad checksum on the FileHead",
         [](TransferHarness&, BlockWatch& w) {
             w.at = 1;
             w.action = [](uint8_t* b) { b[129] ^= 0xFF; };
         },
         Stored, {}},
        {"bad checksum last",
         [&](TransferHarness&, BlockWatch& w) {
             w.at = 1 + kBlocks;
             w.action = [](uint8_t* b) { b[129] ^= 0xFF; };
         },
         Stored, {}},
        {"late reply",
         [](TransferHarness& h, BlockWatch& w) {
             w.at = 3;
             w.action = [&h](uint8_t*) { h.recorder.addFault(Fault(FaultKind::Delay, 400)); };
         },
         Stored, {}},
        {"lost acknowledgement", [](TransferHarness& h, BlockWatch&) { AfterTheProbe(h, Fault(FaultKind::Drop)); },
         NotStored, tt::SendCommandError()},
        {"late acknowledgement",
         [](TransferHarness& h, BlockWatch&) { AfterTheProbe(h, Fault(FaultKind::Delay, 700)); }, NotStored,
         tt::SendCommandError()},
        // The records after the list are asked for first; that answer lost
        // or late.
        {"lost answer to the probe",
         [](TransferHarness& h, BlockWatch&) { h.recorder.addFault(Fault(FaultKind::Drop)); }, NotStored,
         tt::SendCommandError()},
        {"late answer to the probe",
         [](TransferHarness& h, BlockWatch&) { h.recorder.addFault(Fault(FaultKind::Delay, 700)); }, Stored, {}},
        {"early stop", [](TransferHarness& h, BlockWatch&) { h.recorder.stopNextDownloadAt(2); }, NotStored,
         texts::ReceiveInfoOk()},
        {"silent recorder",
         [](TransferHarness& h, BlockWatch& w) {
             w.at = 3;
             w.action = [&h](uint8_t*) { h.recorder.setSilent(true); };
         },
         NotStored, tt::BlockUnansweredPartialLeft()},
        {"recorder refuses", [](TransferHarness& h, BlockWatch&) { h.recorder.setMemoryFull(true); }, NotStored,
         tt::SendCommandError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        h.recorder.files().push_back(File("old.txt", 50));
        ASSERT_TRUE(h.connect());
        const QString down = h.settings->DownFile();
        const QByteArray data = Pattern(128 * kBlocks - 40, 9);
        WriteAll(down + "new.bin", data);
        BlockWatch watch;
        c.arm(h, watch);
        h.tamper = [&watch](uint8_t* b, size_t n) { watch(b, n); };
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + "new.bin"}, down));
        ASSERT_TRUE(h.runToEnd());
        h.recorder.setSilent(false);
        EXPECT_TRUE(h.idle());
        EXPECT_EQ(h.recorder.files()[0].name, "old.txt");
        if (c.outcome == Stored) {
            ASSERT_EQ(h.recorder.files().size(), 2u);
            EXPECT_EQ(ToBytes(h.recorder.files()[1].data), data);
        } else {
            EXPECT_EQ(h.recorder.files().size(), 1u);
        }
        ExpectFileListMatches(h);
        ExpectFlagsClear(h);
        EXPECT_EQ(h.view.panels[0], c.text.isEmpty() ? texts::ReceiveInfoOk() : c.text);
        // The outcome is said once: no failure text before it says another.
        std::set<QString> outcomes;
        for (const QString& t : h.view.panelHistory)
            for (const QString& failure : {tt::BlockUnanswered(), tt::BlockUnansweredPartialLeft(),
                                           tt::LastBlockUnanswered(), tt::SendCommandError(), tt::CancelFailed(),
                                           tt::PartialNotDeleted(), tt::DownloadStopped()})
                if (t == failure)
                    outcomes.insert(t);
        EXPECT_LE(outcomes.size(), 1u);
        // Nothing of the recorder's was deleted.
        EXPECT_EQ(CountFrames(h, [](const auto& f) { return f.size() == 3 && f[1] == 0x43; }), 0u);
    }
}

// The recorder's reply to one block is lost, at every block position of a
// FILE-mode file (its FileHead included) and of a MSG recording.  A block
// carries no number, so a block sent again would be stored twice: the
// program never sends one again unaided.  It ends the file with the abort
// block, reads the partial record back, deletes it, reads the lists again
// and says so; after the last block the lists alone tell, and the file is
// there whole.  Never a success with wrong data.
TEST(TransferDownloadFaults, ALostReplyAtEveryBlockEndsWholeOrAsAReportedFailure) {
    const int kBlocks = 5;
    const QByteArray data = Pattern(128 * kBlocks - 40, 11);
    for (int page : {PageFile, PageMsg}) {
        const int sent = page == PageFile ? 1 + kBlocks : kBlocks;  // blocks the PC sends
        for (int at = 1; at <= sent; ++at) {
            SCOPED_TRACE(::testing::Message() << (page == PageFile ? "FILE" : "MSG") << " block " << at);
            TransferHarness h;
            h.recorder.files().push_back(File("old.txt", 50));
            h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 1));
            ASSERT_TRUE(h.connect());
            const QString folder = page == PageFile ? h.settings->DownFile() : h.settings->todoZipPath();
            const QString path = folder + (page == PageFile ? "new.bin" : "new.32");
            WriteAll(path, data);
            BlockWatch watch;
            watch.at = at;
            watch.action = [&h](uint8_t*) { h.recorder.addFault(Fault(FaultKind::Drop)); };
            std::vector<Bytes> blocksSent;
            h.tamper = [&](uint8_t* b, size_t n) {
                if (IsBlock(b, n))
                    blocksSent.emplace_back(b, b + n);
                watch(b, n);
            };
            ASSERT_TRUE(h.ops().MnuUpLoadWavClick(page, {path}, folder));
            ASSERT_TRUE(h.runToEnd());
            EXPECT_TRUE(h.idle());

            // No block went out twice.
            for (size_t i = 0; i < blocksSent.size(); ++i)
                for (size_t j = i + 1; j < blocksSent.size(); ++j)
                    EXPECT_NE(blocksSent[i], blocksSent[j]) << "block " << i + 1 << " sent again";

            const bool lastBlock = at == sent;
            const QString failure = lastBlock ? tt::LastBlockUnanswered() : tt::BlockUnanswered();
            ASSERT_EQ(h.view.messages.size(), 1u);  // told once
            EXPECT_EQ(h.view.messages.back().text, failure);
            EXPECT_NE(std::find(h.view.panelHistory.begin(), h.view.panelHistory.end(), failure),
                      h.view.panelHistory.end());
            EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 2u);  // the lists were read again
            const Block abort = AbortBlock();
            EXPECT_EQ(h.framesFromPc(Bytes(abort.begin(), abort.end())), lastBlock ? 0u : 1u);
            if (page == PageFile) {
                EXPECT_EQ(h.recorder.files()[0].name, "old.txt");
                ASSERT_EQ(h.recorder.files().size(), lastBlock ? 2u : 1u);
                if (lastBlock) {
                    EXPECT_EQ(ToBytes(h.recorder.files()[1].data), data);
                }
                ExpectFileListMatches(h);
                EXPECT_EQ(h.framesFromPc({0x00, 0x43, 0x02}), lastBlock ? 0u : 1u);  // the partial record
            } else {
                const auto& msg = h.recorder.audio(SimMode::Msg);
                ASSERT_EQ(msg.size(), lastBlock ? 2u : 1u);
                if (lastBlock) {
                    EXPECT_EQ(ToBytes(msg[1].data).left(data.size()), data);
                    EXPECT_EQ(msg[1].data.size(), 128u * kBlocks);
                }
                EXPECT_EQ(Rows(*h.link, PageMsg).size(), msg.size());
                EXPECT_EQ(h.framesFromPc({0x00, 0x42, 0x02}), lastBlock ? 0u : 1u);
            }
            // Nothing of the recorder's own was deleted.
            EXPECT_EQ(CountFrames(h, [](const auto& f) { return f.size() == 3 && (f[1] & 0xF0) == 0x40; }),
                      lastBlock ? 0u : 1u);
            ExpectFlagsClear(h);
        }
    }
}

namespace {

// After Connect, downloads a.32 to the MSG page, which lists two records,
// and stops it at the third block by Cancel or by a lost reply.  The list
// stops at a gap in the recorder's numbering, so the recorder's record count
// is not known and no record can be proven to be the partial one: nothing is
// read back or deleted, and the partial record that may be left is reported
// once, in a message that outlasts the lists read again.
void AbortAfterTheSecondListedRecord(const std::function<void(tethra::sim::SerialRecorderSim&)>& setUp) {
    struct Case {
        const char* name;
        bool cancel;  // else a lost reply
        QString text;
    };
    const Case cases[] = {{"cancel", true, tt::PartialMayBeLeft()},
                          {"lost reply", false, tt::BlockUnansweredPartialLeft()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness run;
        setUp(run.recorder);
        const auto records = run.recorder.audio(SimMode::Msg);
        ASSERT_TRUE(run.connect());
        ASSERT_EQ(Rows(*run.link, PageMsg).size(), 2u);
        const QString zip = run.settings->todoZipPath();
        WriteAll(zip + "a.32", Pattern(128 * 6));
        BlockWatch watch;
        watch.at = 3;
        watch.action = [&](uint8_t*) {
            if (c.cancel)
                run.link->queue().Cancel();
            else
                run.recorder.addFault(Fault(FaultKind::Drop));
        };
        run.tamper = [&watch](uint8_t* b, size_t n) { watch(b, n); };
        ASSERT_TRUE(run.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32"}, zip));
        ASSERT_TRUE(run.runToEnd());
        EXPECT_TRUE(run.idle());
        EXPECT_EQ(CountFrames(run, [](const auto& f) { return f.size() == 3 && f[1] == 0x52; }), 0u);  // no read
        EXPECT_EQ(CountFrames(run, [](const auto& f) { return f.size() == 3 && f[1] == 0x42; }), 0u);
        const auto& msg = run.recorder.audio(SimMode::Msg);
        ASSERT_EQ(msg.size(), records.size() + 1);  // the user's records and the partial one
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(msg[i].minutes, records[i].minutes);
            EXPECT_EQ(msg[i].day, records[i].day);
        }
        EXPECT_NE(std::find(run.view.panelHistory.begin(), run.view.panelHistory.end(), c.text),
                  run.view.panelHistory.end());
        ASSERT_EQ(run.view.messages.size(), 1u);
        EXPECT_EQ(run.view.messages.back().text, c.text);
        EXPECT_EQ(run.framesFromPc({0x00, 0xAA, 0x55}), 2u);  // the lists were read again
        ExpectFlagsClear(run);
    }
}

}  // namespace

// The recorder's numbering has a gap: its MSG list reads 1, 2, 4, so the
// program lists two records while the recorder holds three.  Its record 3
// (the user's, numbered 4) is not taken for the partial one.
TEST(TransferDownloadFaults, AnAbortDeletesNoRecordBeyondANumberingGap) {
    AbortAfterTheSecondListedRecord([](tethra::sim::SerialRecorderSim& recorder) {
        for (uint8_t minutes : {1, 2, 3})
            recorder.audio(SimMode::Msg).push_back(Audio(1, minutes, 0));
        recorder.audio(SimMode::Msg)[2].listedNumber = 4;
    });
}

// The recorder lists its MSG records out of order, 1, 2, 4, 3, and finds
// the record a command names by that number.  Its record 3 is the user's own
// recording, as long as the partial one: it is not taken for it.
TEST(TransferDownloadFaults, AnAbortDeletesNoRecordListedBeforeThePartialOne) {
    AbortAfterTheSecondListedRecord([](tethra::sim::SerialRecorderSim& recorder) {
        auto& msg = recorder.audio(SimMode::Msg);
        for (uint8_t day : {1, 2, 3, 4})
            msg.push_back(Audio(1, 0, 1, day));
        msg[2].listedNumber = 4;
        msg[3].listedNumber = 3;
        recorder.setAddressByListedNumber(true);
    });
}

TEST(TransferDownloadFaults, EarlyStopReadsTheListsAgain) {
    TransferHarness h;
    ASSERT_NO_FATAL_FAILURE(DownloadStoppedAtTheThirdBlock(h));
    EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 2u);
    EXPECT_TRUE(h.link->connected());
    EXPECT_TRUE(Rows(*h.link, PageMsg).empty());
    EXPECT_NE(std::find(h.view.panelHistory.begin(), h.view.panelHistory.end(), tt::DownloadStopped()),
              h.view.panelHistory.end());
}

TEST(TransferDownloadFaults, CancelSendsTheAbortBlockAndDeletesOnlyTheSurePartialRecord) {
    enum class When { DuringTheProbe, BeforeTheFirstBlock, InTheMiddle };
    struct Case {
        const char* name;
        When when;
        bool silentAfterCancel;
        QString text;
        size_t commands, aborts, deletes;
    };
    const Case cases[] = {
        // Nothing has gone to the recorder yet: nothing to abort.
        {"while the records after the list are asked for", When::DuringTheProbe, false, tt::Cancelled(), 0, 0, 0},
        {"before the first block", When::BeforeTheFirstBlock, false, texts::ReceiveInfoOk(), 1, 1, 1},
        {"in the middle", When::InTheMiddle, false, texts::ReceiveInfoOk(), 1, 1, 1},
        {"recorder silent after cancel", When::InTheMiddle, true, tt::CancelFailed(), 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 1));
        ASSERT_TRUE(h.connect());
        const QString zip = h.settings->todoZipPath();
        WriteAll(zip + "a.32", Pattern(128 * 8));
        WriteAll(zip + "b.32", Pattern(128 * 2));
        BlockWatch watch;
        if (c.when == When::InTheMiddle) {
            watch.at = 3;
            watch.action = [&](uint8_t*) { h.link->queue().Cancel(); };  // the queue window's Cancel button
        }
        const Block abort = AbortBlock();
        h.tamper = [&](uint8_t* b, size_t n) {
            watch(b, n);
            if (c.when == When::BeforeTheFirstBlock && n == 3 && b[0] == 0x00 && b[1] == 0x22)
                h.ops().CancelTransfer(1);  // as the download command goes out
            if (c.silentAfterCancel && n == kBlockSize && std::memcmp(b, abort.data(), n) == 0)
                h.recorder.setSilent(true);
        };
        ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32", zip + "b.32"}, zip));
        if (c.when == When::DuringTheProbe)
            h.ops().CancelTransfer(1);
        ASSERT_TRUE(h.runToEnd());
        h.recorder.setSilent(false);
        EXPECT_TRUE(h.idle());
        // The abort block went out; the next file did not start.
        EXPECT_EQ(h.framesFromPc(Bytes(abort.begin(), abort.end())), c.aborts);
        EXPECT_EQ(CountFrames(h, IsDownloadCommand), c.commands);
        EXPECT_EQ(h.framesFromPc({0x00, 0x42, 0x02}), c.deletes);
        EXPECT_EQ(CountFrames(h, [](const auto& f) { return f.size() == 3 && f[1] == 0x42; }), c.deletes);
        EXPECT_EQ(Rows(*h.link, PageMsg).size(), 1u);
        if (c.deletes || !c.aborts) {
            EXPECT_EQ(h.recorder.audio(SimMode::Msg).size(), 1u);
        }
        EXPECT_NE(std::find(h.view.panelHistory.begin(), h.view.panelHistory.end(), tt::Cancelled()),
                  h.view.panelHistory.end());
        EXPECT_EQ(h.view.panels[0], c.text);
        ExpectFlagsClear(h);
    }
}

TEST(TransferDownloadFaults, CancelBetweenTwoFilesStartsNoOther) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString down = h.settings->DownFile();
    WriteAll(down + "one.bin", Pattern(300, 1));
    WriteAll(down + "two.bin", Pattern(300, 2));
    // Cancel while the first file's record is read back (the first read
    // asks for the records after the list, before the file).
    int reads = 0;
    h.tamper = [&](uint8_t* b, size_t n) {
        if (n == 3 && b[0] == 0x00 && b[1] == 0x53 && ++reads == 2)
            h.link->queue().Cancel();
    };
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + "one.bin", down + "two.bin"}, down));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(CountFrames(h, IsDownloadCommand), 1u);
    ASSERT_EQ(h.recorder.files().size(), 1u);
    EXPECT_EQ(h.recorder.files()[0].name, "one.bin");
    ExpectFileListMatches(h);
    ExpectFlagsClear(h);
    EXPECT_FALSE(h.ops().downloadJobRunning());
}

TEST(TransferDownloadFaults, SourceThatShrinksIsAbortedNotSentShort) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString zip = h.settings->todoZipPath();
    WriteAll(zip + "shrinks.32", Pattern(128 * 6));
    BlockWatch watch;
    watch.at = 2;
    watch.action = [&](uint8_t*) { std::filesystem::resize_file((zip + "shrinks.32").toStdString(), 300); };
    h.tamper = [&watch](uint8_t* b, size_t n) { watch(b, n); };
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "shrinks.32"}, zip));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_NE(std::find(h.view.panelHistory.begin(), h.view.panelHistory.end(), tt::SourceUnreadable()),
              h.view.panelHistory.end());
    EXPECT_EQ(h.framesFromPc({0x00, 0x42, 0x01}), 1u);  // the partial record
    EXPECT_TRUE(h.recorder.audio(SimMode::Msg).empty());
    EXPECT_TRUE(Rows(*h.link, PageMsg).empty());
    ExpectFlagsClear(h);
}

TEST(TransferDownloadFaults, StaleFlagsDoNotOutliveTheirTransfer) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString down = h.settings->DownFile();
    const QByteArray data = Pattern(1000);
    WriteAll(down + "whole.bin", data);
    // A cancel and a chain left from earlier work.
    SerialLinkTestAccess::RequestCancel(*h.link);
    h.ops().SetChainFlag();
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + "whole.bin"}, down));
    ASSERT_TRUE(h.runToEnd());
    ASSERT_EQ(h.recorder.files().size(), 1u);
    EXPECT_EQ(ToBytes(h.recorder.files()[0].data), data);
    ExpectFlagsClear(h);

    // After a failed transfer a memory status asks the queue for nothing.
    WriteAll(down + "second.bin", data);
    WriteAll(down + "third.bin", data);
    AfterTheProbe(h, Fault(FaultKind::Drop));
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + "second.bin", down + "third.bin"}, down));
    ASSERT_TRUE(h.runToEnd());
    ExpectFlagsClear(h);
    const size_t steps = h.queueRecord->messages.size();
    h.link->SendReadSpace();
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.queueRecord->messages.size(), steps);
    EXPECT_EQ(h.recorder.files().size(), 1u);
    EXPECT_EQ(CountFrames(h, IsDownloadCommand), 2u);
}

TEST(TransferDownloadFaults, JustCompressedFileGetsItsCommandOnceMoreAfterAPause) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString zip = h.settings->todoZipPath();
    const QByteArray data = Pattern(1000);
    WriteAll(zip + "fresh.32", data);
    h.link->SetResendAfterCompress(true);
    AfterTheProbe(h, Fault(FaultKind::Drop));  // the first acknowledgement is lost
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "fresh.32"}, zip));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.framesFromPc({0x00, 0x22, 0x01}), 2u);
    ASSERT_EQ(h.recorder.audio(SimMode::Msg).size(), 1u);
    EXPECT_EQ(ToBytes(h.recorder.audio(SimMode::Msg)[0].data).left(1000), data);
    EXPECT_EQ(Rows(*h.link, PageMsg).size(), 1u);
    EXPECT_FALSE(h.link->resendPending());
}

TEST(TransferDownloadFaults, ConnectDuringATransferIsRefusedAndChangesNothing) {
    TransferHarness h;
    ASSERT_TRUE(h.connect());
    const QString down = h.settings->DownFile();
    const QByteArray data = Pattern(1000);
    WriteAll(down + "busy.bin", data);
    BlockWatch watch;
    watch.at = 4;
    watch.action = [&](uint8_t*) { h.link->MnuConnectClick(); };
    h.tamper = [&watch](uint8_t* b, size_t n) { watch(b, n); };
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageFile, {down + "busy.bin"}, down));
    ASSERT_TRUE(h.runToEnd());
    ASSERT_FALSE(h.view.messages.empty());
    EXPECT_EQ(h.view.messages.back().text, texts::Busy());
    ASSERT_EQ(h.recorder.files().size(), 1u);
    EXPECT_EQ(ToBytes(h.recorder.files()[0].data), data);
    ExpectFileListMatches(h);
}

// -------------------------------------------------------------- Upload faults

TEST(TransferUploadFaults, EveryFaultKeepsTheEarlierFileOrDeliversTheWholeOne) {
    struct Case {
        const char* name;
        std::function<void(TransferHarness&, ReplyWatch&)> arm;
        bool delivered;
        QString text;
    };
    const int kBlocks = 6;  // 700 bytes after the FileHead
    auto after = [](int k, std::function<void(TransferHarness&)> f) {
        return [k, f](TransferHarness& h, ReplyWatch& w) {
            w.at = k;
            w.action = [&h, f] { f(h); };
        };
    };
    const Case cases[] = {
        {"bad checksum middle", after(3, [](TransferHarness& h) { h.recorder.addFault(Fault(FaultKind::BadChecksum)); }),
         true, tt::UploadSucceeded()},
        {"bad checksum last",
         after(kBlocks, [](TransferHarness& h) { h.recorder.addFault(Fault(FaultKind::BadChecksum)); }), true,
         tt::UploadSucceeded()},
        {"bad checksum first", [](TransferHarness& h, ReplyWatch&) {
             h.recorder.addFault(Fault(FaultKind::BadChecksum));
         },
         true, tt::UploadSucceeded()},
        // The program asks for the block again (0xE8): the recorder sends the
        // block it waits on, which is not the one taken last.
        {"lost block", after(2, [](TransferHarness& h) { h.recorder.addFault(Fault(FaultKind::Drop)); }), true,
         tt::UploadSucceeded()},
        {"late block", after(2, [](TransferHarness& h) { h.recorder.addFault(Fault(FaultKind::Delay, 150)); }), true,
         tt::UploadSucceeded()},
        {"repeated acknowledgement",
         [](TransferHarness& h, ReplyWatch&) { h.recorder.addFault(Fault(FaultKind::Duplicate)); }, true,
         tt::UploadSucceeded()},
        {"lost acknowledgement", [](TransferHarness& h, ReplyWatch&) { h.recorder.addFault(Fault(FaultKind::Drop)); },
         true, tt::UploadSucceeded()},
        {"silent recorder", after(3, [](TransferHarness& h) { h.recorder.setSilent(true); }), false,
         tt::UploadError()},
        {"silent from the start", [](TransferHarness& h, ReplyWatch&) { h.recorder.setSilent(true); }, false,
         tt::UploadError()},
        {"cancel in the middle", after(3, [](TransferHarness& h) { h.link->queue().Cancel(); }), false,
         tt::OperationCancel()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        auto f = File("data.bin", 0);
        const QByteArray data = Pattern(128 * kBlocks - 68, 4);
        f.data.assign(data.begin(), data.end());
        h.recorder.files().push_back(f);
        ASSERT_TRUE(h.connect());
        const QString up = h.settings->UpFile();
        WriteAll(up + "data.bin", "earlier file");
        h.prompt.answers = {platform::PromptAnswer::Yes};
        ReplyWatch watch;
        c.arm(h, watch);
        h.tamper = [&watch](uint8_t* b, size_t n) { watch(b, n); };
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageFile, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_TRUE(h.idle());
        EXPECT_EQ(ReadAll(up + "data.bin"), c.delivered ? data : QByteArray("earlier file"));
        EXPECT_EQ(Entries(up), QStringList{"data.bin"});
        EXPECT_EQ(h.view.panels[0], c.text);
        ExpectFlagsClear(h);
    }
}

TEST(TransferUploadFaults, CancelBeforeTheFirstBlockAnswersItWithStop) {
    TransferHarness h;
    auto r = Audio(1, 0, 1);
    r.data.assign(4000, 0x33);
    h.recorder.audio(SimMode::Msg).push_back(r);
    ASSERT_TRUE(h.connect());
    const size_t before = h.recorder.receivedFrames().size();
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
    h.ops().CancelTransfer(2);
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.view.panels[0], tt::OperationCancel());
    const auto& frames = h.recorder.receivedFrames();
    ASSERT_EQ(frames.size(), before + 2);
    EXPECT_EQ(frames[before + 1], (std::vector<uint8_t>{0x00, kReplyEnd, kFlagMore}));
    EXPECT_TRUE(Entries(h.settings->todoZipPath()).isEmpty());
    EXPECT_EQ(h.refreshes, std::vector<int>{4});
}

TEST(TransferUploadFaults, SizesOutsideTheListOrUnreadableAreReported) {
    struct Case {
        const char* name;
        int page;
        std::function<void(TransferHarness&)> setup;
        QString text;
    };
    auto headWith = [](size_t dataSize, std::function<void(std::array<uint8_t, 128>&)> edit) {
        auto f = File("short.bin", dataSize);
        std::array<uint8_t, 128> head{};
        std::memcpy(head.data() + 1, "short.bin", 9);
        edit(head);
        f.head = head;
        return f;
    };
    const Case cases[] = {
        {"file shorter than its head says", PageFile,
         [&](TransferHarness& h) {
             h.recorder.files().push_back(headWith(200, [](auto& hd) {
                 hd[101] = 3, hd[102] = 0, hd[103] = 0, hd[104] = 0x68;  // 300 bytes
             }));
         },
         tt::UploadIncomplete()},
        {"size digits unreadable", PageFile,
         [&](TransferHarness& h) {
             h.recorder.files().push_back(headWith(200, [](auto& hd) { hd[101] = 2, hd[102] = 0x0A, hd[103] = 0x68; }));
         },
         tt::UploadSizeUnknown()},
        {"size field zeroed", PageFile,
         [&](TransferHarness& h) { h.recorder.files().push_back(headWith(200, [](auto&) {})); },
         tt::UploadSizeUnknown()},
        {"recording shorter than its length", PageMsg,
         [](TransferHarness& h) {
             auto r = Audio(1, 0, 10);  // 10 s at 32 kbit/s: 40000 bytes listed
             r.data.assign(4000, 0x44);
             h.recorder.audio(SimMode::Msg).push_back(r);
         },
         tt::UploadIncomplete()},
        // 3 s at 1.2 kbit/s hold less than 600 bytes: 768 cannot be it.
        {"recording longer than its length", PageStudy,
         [](TransferHarness& h) {
             auto r = Audio(2, 0, 3);
             const QByteArray data = Pattern(768, 9);
             r.data.assign(data.begin(), data.end());
             h.recorder.audio(SimMode::Study).push_back(r);
         },
         tt::UploadUnverified()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        c.setup(h);
        ASSERT_TRUE(h.connect());
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(c.page, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_TRUE(h.idle());
        EXPECT_EQ(h.view.panels[0], c.text);
        EXPECT_TRUE(Entries(h.settings->UpFile()).isEmpty());
        EXPECT_TRUE(Entries(h.settings->todoZipPath()).isEmpty());
        EXPECT_TRUE(Entries(h.settings->STUDYZIP()).isEmpty());
    }
}

// A listed length with a field beyond two digits cannot be read: it is no
// length of 0 s, and sets no bound on what the recording may hold.
TEST(TransferUploadFaults, AnUnreadableListedLengthSetsNoBound) {
    struct Case {
        const char* name;
        uint8_t hours, minutes, seconds;
    };
    const Case cases[] = {{"seconds 200", 0, 0, 200}, {"minutes 150", 0, 150, 1}, {"hours 255", 255, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        auto r = Audio(4, c.minutes, c.seconds);
        r.hours = c.hours;
        const QByteArray data = Pattern(1200, 8);  // 2 s at 4.8 kbit/s
        r.data.assign(data.begin(), data.end());
        h.recorder.audio(SimMode::Msg).push_back(r);
        ASSERT_TRUE(h.connect());
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        EXPECT_EQ(ReadAll(h.settings->todoZipPath() + "1.48"), data + QByteArray(80, '\0'));
        EXPECT_TRUE(h.view.messages.empty());
    }
}

TEST(TransferUploadFaults, ARetryNeverSendsAStaleStopReply) {
    TransferHarness h;
    auto r = Audio(4, 0, 1);
    r.data.assign(600, 0x21);
    h.recorder.audio(SimMode::Msg).push_back(r);
    ASSERT_TRUE(h.connect());
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
    ASSERT_TRUE(h.runToEnd());
    const size_t before = h.recorder.receivedFrames().size();
    // The acknowledgement and the first block of the next upload are lost:
    // the timers must ask for the block again (0xE8, which makes the
    // recorder send the block it waits on), not stop the transfer or say
    // "next", which would make it skip the lost block.
    h.recorder.addFault(Fault(FaultKind::Drop));
    h.recorder.addFault(Fault(FaultKind::Drop));
    h.prompt.answers = {platform::PromptAnswer::Yes};
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
    ASSERT_TRUE(h.runToEnd());
    const auto& frames = h.recorder.receivedFrames();
    ASSERT_GT(frames.size(), before + 2);
    EXPECT_EQ(frames[before], (std::vector<uint8_t>{0x00, 0x12, 0x01}));
    EXPECT_EQ(frames[before + 1], (std::vector<uint8_t>{0x00, kReplyResend, 0x00}));
    // All blocks of this record hold the same bytes: only the order of the
    // questions tells the first block sent again from a copy.
    EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
    EXPECT_EQ(ReadAll(h.settings->todoZipPath() + "1.48"), QByteArray(600, 0x21) + QByteArray(40, 0));
}

TEST(TransferUploadFaults, BlocksThatBeginLikeTheAcknowledgementAreNotCut) {
    struct Case {
        const char* name;
        std::optional<FaultKind> ackFault;
        int lineRate;
    };
    const Case cases[] = {{"plain", std::nullopt, 0},
                          {"acknowledgement repeated", FaultKind::Duplicate, 0},
                          {"acknowledgement lost", FaultKind::Drop, 0},
                          {"paced line", std::nullopt, 115200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        auto r = Audio(1, 0, 1);
        QByteArray data = Pattern(4000, 5);
        data[0] = 0x00, data[1] = static_cast<char>(0xA0), data[2] = 0x12;  // the MSG upload acknowledgement
        r.data.assign(data.begin(), data.end());
        h.recorder.audio(SimMode::Msg).push_back(r);
        ASSERT_TRUE(h.connect());
        h.recorder.setLineRate(c.lineRate);
        if (c.ackFault)
            h.recorder.addFault(Fault(*c.ackFault));
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        EXPECT_EQ(ReadAll(h.settings->todoZipPath() + "1.32").left(4000), data);
    }
}

TEST(TransferUploadFaults, BlocksBeyondTheSizeAreAnsweredButNotWritten) {
    TransferHarness h;
    auto f = File("long.bin", 0);
    const QByteArray data = Pattern(300, 6);
    f.data.assign(data.begin(), data.end());
    std::array<uint8_t, 128> head{};
    std::memcpy(head.data() + 1, "long.bin", 8);
    head[101] = 2, head[102] = 0, head[103] = 0, head[104] = 0x68;  // 200 bytes
    f.head = head;
    h.recorder.files().push_back(f);
    ASSERT_TRUE(h.connect());
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageFile, {1}));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
    EXPECT_EQ(ReadAll(h.settings->UpFile() + "long.bin"), data.left(200));
}

// A slow line: each block comes in pieces 70 ms apart and takes longer
// than the block timer's period.  The timers do not say the reply again
// while a block is coming in, or the recorder would send one block more;
// the files come whole.
TEST(TransferUploadFaults, BlocksSlowerThanTheBlockTimerArriveWhole) {
    for (int page : {PageMsg, PageFile}) {
        SCOPED_TRACE(page);
        TransferHarness h;
        const QByteArray data = Pattern(600, 12);
        PutRecord(h, page, SimMode::Msg, "slow.bin", data);
        ASSERT_TRUE(h.connect());
        h.recorder.setChunking({40, 80, 120}, 70);
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(page, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        const QString target = page == PageFile ? h.settings->UpFile() + "slow.bin" : h.settings->todoZipPath() + "1.48";
        EXPECT_EQ(ReadAll(target).left(data.size()), data);
        EXPECT_TRUE(h.view.messages.empty());
    }
}

// The program is busy for 250 ms after each frame it says: the recorder's
// answer waits in the terminal while the block timer and the command timer
// fall due.  A tick takes in what came first: it is no silence, nothing is
// said again, and every transfer ends whole.  Uploads and downloads of a
// recording and of a file.
TEST(TransferTimers, TheProgramStalledAfterEachOfItsFrames) {
    for (bool upload : {true, false})
    for (int page : {PageMsg, PageFile}) {
        SCOPED_TRACE(::testing::Message() << (upload ? "upload" : "download") << " page " << page);
        TransferHarness h;
        const QByteArray data = Pattern(128 * 6 - 40, 8);
        if (upload)
            PutRecord(h, page, SimMode::Msg, "data.bin", data);
        ASSERT_TRUE(h.connect());
        uint64_t said = 0, stalledAt = 0;
        bool stalling = false;
        h.afterPump = [&] {
            if (stalling || h.fromPc == stalledAt)
                return;
            stalledAt = h.fromPc;
            stalling = true;
            h.Stall(250, 2);
            stalling = false;
        };
        h.tamper = [&](uint8_t*, size_t n) { said += n; };
        QString target;
        if (upload) {
            ASSERT_TRUE(h.ops().MnuDownLoadWavClick(page, {1}));
            target = page == PageFile ? h.settings->UpFile() + "data.bin" : h.settings->todoZipPath() + "1.48";
        } else {
            const QString folder = page == PageFile ? h.settings->UpFile() : h.settings->todoZipPath();
            target = folder + (page == PageFile ? "data.bin" : "d.48");
            WriteAll(target, data);
            ASSERT_TRUE(h.ops().MnuUpLoadWavClick(page, {target}, folder));
        }
        ASSERT_TRUE(h.runToEnd(120000));
        h.afterPump = nullptr;
        ASSERT_GT(said, 0u);
        if (upload) {
            EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
            EXPECT_EQ(ReadAll(target).left(data.size()), data);
        } else {
            ASSERT_EQ(page == PageFile ? h.recorder.files().size() : h.recorder.audio(SimMode::Msg).size(), 1u);
            const auto& got = page == PageFile ? h.recorder.files()[0].data : h.recorder.audio(SimMode::Msg)[0].data;
            EXPECT_EQ(ToBytes(got).left(data.size()), data);
        }
        EXPECT_TRUE(h.view.messages.empty());
        ExpectFlagsClear(h);
    }
}

// A block that comes damaged is asked for again (0xE8) only once the line
// has been quiet: the rest of the block, still on its way, is dropped and
// cannot run into the block sent again.  A block inside which the recorder
// stops is asked for again once the line has been quiet for the gap, and
// what came of it is kept: a rest that still comes makes it whole, and the
// copy the ask brings is let pass.  A block asked for again that comes
// whole completes the upload; one the line damages at every sending, or a
// recorder that stays silent inside a block past the bound, ends it as a
// failure of the line, with the earlier file kept, after a bounded number of
// asks.  On a line that hands the bytes over one at a time, and at once.
TEST(TransferUploadFaults, ADamagedBlockIsAskedForAgainOnceTheLineIsQuiet) {
    struct Case {
        const char* name;
        std::function<void(tethra::sim::SerialRecorderSim&)> arm;  // as block 20 is due
        bool delivered;
        size_t mostAsks;
    };
    auto faults = [](std::vector<Fault> list) {
        return [list](tethra::sim::SerialRecorderSim& r) {
            for (Fault f : list) {
                f.blocksOnly = true;
                r.addFault(f);
            }
        };
    };
    auto pause = [](int ms, bool everySending) {
        return [ms, everySending](tethra::sim::SerialRecorderSim& r) { r.pauseInUploadBlock(20, 64, ms, everySending); };
    };
    const Case cases[] = {
        {"a bad checksum", faults({Fault(FaultKind::BadChecksum)}), true, 1},
        // The recorder stops for 150 ms after 64 bytes.
        {"a pause of 150 ms inside the block", pause(150, false), true, 1},
        {"a pause of 150 ms at every sending of the block", pause(150, true), true, 1},
        // Each block from block 20 on, and each copy an ask brings, pauses:
        // one ask a block, none for a copy.
        {"a pause in every block", faults(std::vector<Fault>(30, Fault(FaultKind::Split, 150, {64}))), true, 15},
        // Past the bound of the block timer (6 ticks of 200 ms).
        {"a pause of 1.5 s at every sending of the block", pause(1500, true), false, 5},
        {"a bad checksum at every sending", faults(std::vector<Fault>(30, Fault(FaultKind::BadChecksum))), false, 5},
    };
    for (bool bytewise : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (bytewise ? ", byte by byte" : ""));
        TransferHarness h;
        // 40 blocks of a recording at 4.8 kbit/s.
        const QByteArray data = Pattern(128 * 40, 21);
        auto r = Audio(4, 0, 8);
        r.data.assign(data.begin(), data.end());
        h.recorder.audio(SimMode::Msg).push_back(r);
        ASSERT_TRUE(h.connect());
        const QString target = h.settings->todoZipPath() + "1.48";
        WriteAll(target, "earlier file");
        h.prompt.answers = {tethra::platform::PromptAnswer::Yes};
        if (bytewise) {
            std::vector<size_t> cuts;
            for (size_t i = 1; i < kBlockSize; ++i)
                cuts.push_back(i);
            h.recorder.setChunking(cuts, 0);
        }
        ReplyWatch watch;
        watch.at = 19;
        watch.action = [&] { c.arm(h.recorder); };
        h.tamper = [&watch](uint8_t* b, size_t n) { watch(b, n); };
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(h.runToEnd());
        const size_t asks = CountFrames(h, [](const auto& f) { return f.size() == 3 && f[0] == 0 && f[1] == kReplyResend; });
        EXPECT_LE(asks, c.mostAsks);
        EXPECT_GE(asks, 1u);
        if (c.delivered) {
            EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
            EXPECT_EQ(ReadAll(target), data);
        } else {
            EXPECT_EQ(h.view.panels[0], tt::UploadError());
            EXPECT_EQ(ReadAll(target), QByteArray("earlier file"));
            // The recorder was told to stop, and the same upload again works
            // once the line is sound.
            EXPECT_EQ(h.recorder.receivedFrames().back(), (std::vector<uint8_t>{0x00, kReplyEnd, kFlagMore}));
            h.recorder.clearFaults();
            h.recorder.pauseInUploadBlock(0, 0, 0, false);
            h.prompt.answers = {tethra::platform::PromptAnswer::Yes};
            ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
            ASSERT_TRUE(h.runToEnd());
            EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
            EXPECT_EQ(ReadAll(target), data);
        }
        EXPECT_EQ(Entries(h.settings->todoZipPath()), QStringList{"1.48"});
        ExpectFlagsClear(h);
    }
}

// Faults on the line in the middle of an upload: the recorder's block lost
// (the program asks for it again, and the recorder sends the block it waits
// on), a block that comes twice (back to back, or a copy 3 ms after it), and
// the program's reply lost on its way (the block asked for again is then the
// one taken last, or the next holding the same bytes: nothing tells which).
// Blocks carry no number and the length of
// a recording is known only to the second, so each fault at the first, a
// middle and the last block of MSG, STUDY and FILE uploads must end with the
// whole file or with a reported failure that keeps the earlier file; never
// with a success and a wrong file.  Both with bytes moved at once and on a
// line paced at 115200 baud, where a block sent twice arrives right behind
// itself.
TEST(TransferUploadFaults, UnverifiableBlocksEndWholeOrAsAReportedFailure) {
    enum class Hit { LostBlock, RepeatedBlock, LostReply, LateCopy };
    struct Mode {
        const char* name;
        int page;
        SimMode sim;
    };
    const Mode modes[] = {{"MSG", PageMsg, SimMode::Msg}, {"STUDY", PageStudy, SimMode::Study},
                          {"FILE", PageFile, SimMode::File}};
    const Hit hits[] = {Hit::LostBlock, Hit::RepeatedBlock, Hit::LostReply, Hit::LateCopy};
    for (int lineRate : {0, 115200})
    for (const auto& m : modes) {
        // 600 bytes: one second at 4.8 kbit/s, or a file of 600 bytes.
        const QByteArray data = Pattern(600, 3);
        const int blocks = m.page == PageFile ? 1 + 5 : 5;  // the FileHead first
        for (Hit hit : hits) {
            // A late copy of a middle block shows: the recorder, answered
            // twice, sends the next two blocks back to back.  Not so before
            // the last block.
            const std::vector<int> positions =
                hit == Hit::LateCopy ? std::vector<int>{1, blocks - 1, blocks} : std::vector<int>{1, 3, blocks};
            for (int at : positions) {
                SCOPED_TRACE(::testing::Message() << m.name << " " << static_cast<int>(hit) << " at block " << at
                                                  << " line " << lineRate);
                TransferHarness h;
                QString target;
                PutRecord(h, m.page, m.sim, "data.bin", data);
                ASSERT_TRUE(h.connect());
                target = m.page == PageFile ? h.settings->UpFile() + "data.bin"
                                            : (m.page == PageStudy ? h.settings->STUDYZIP() : h.settings->todoZipPath()) +
                                                  "1.48";
                WriteAll(target, "earlier file");
                h.recorder.setLineRate(lineRate);
                h.prompt.answers = {platform::PromptAnswer::Yes};
                // The recorder's block number at counts its frames after the
                // acknowledgement; the PC's replies are counted as they pass.
                int replies = 0;
                auto arm = [&] {
                    switch (hit) {
                    case Hit::LostBlock: h.recorder.addFault(Fault(FaultKind::Drop)); break;
                    case Hit::RepeatedBlock: h.recorder.addFault(Fault(FaultKind::Duplicate)); break;
                    case Hit::LostReply: h.recorder.loseNextBlockReply(); break;
                    // The copy comes 3 ms after the block, ahead of the next.
                    case Hit::LateCopy: h.recorder.addFault(Fault(FaultKind::Duplicate, 3)); break;
                    }
                };
                if (at == 1 && hit != Hit::LostReply) {
                    h.recorder.addFault(Fault(FaultKind::Delay, 0));  // the acknowledgement passes
                    arm();
                }
                h.tamper = [&](uint8_t* b, size_t n) {
                    if (n != 3 || b[0] != 0x00 || (b[1] != kReplyNext && b[1] != kReplyEnd))
                        return;
                    ++replies;
                    // A fault on block k is armed as the reply to block k-1
                    // passes; a lost reply is the reply to block k itself.
                    if (hit == Hit::LostReply ? replies == at : replies == at - 1)
                        arm();
                };
                ASSERT_TRUE(h.ops().MnuDownLoadWavClick(m.page, {1}));
                ASSERT_TRUE(h.runToEnd());
                EXPECT_TRUE(h.idle());
                const QByteArray got = ReadAll(target);
                const QByteArray whole = m.page == PageFile ? data : data + QByteArray(40, '\0');
                if (h.view.panels[0] == tt::UploadSucceeded()) {
                    EXPECT_EQ(got, whole);
                } else {
                    EXPECT_EQ(got, QByteArray("earlier file"));
                }
                // Only the reply to the last block may be lost unseen: the
                // recorder has sent everything by then.  A lost block is
                // asked for again (0xE8) and comes whole; a copy of the last
                // block comes while the line is still watched after it.
                if (hit == Hit::LostBlock) {
                    EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
                } else if (!(hit == Hit::LostReply && at == blocks)) {
                    EXPECT_EQ(h.view.panels[0], tt::UploadUnverified());
                }
                if (h.view.panels[0] == tt::UploadUnverified()) {
                    ASSERT_FALSE(h.view.messages.empty());
                    EXPECT_EQ(h.view.messages.back().text, tt::UploadUnverified());
                }
                EXPECT_EQ(Entries(QFileInfo(target).absolutePath()), QStringList{QFileInfo(target).fileName()});
                ExpectFlagsClear(h);
            }
        }
    }
}

// Several records onto existing local files: each existing target is asked
// about (record numbers move after deletes), and one answer may stand for
// the whole batch.
TEST(TransferNames, ABatchAsksPerFileWithYesAndNoToAll) {
    struct Case {
        const char* name;
        std::vector<platform::PromptAnswer> answers;
        int questions;
        bool replaced1, replaced3;
    };
    const Case cases[] = {
        {"yes to all", {platform::PromptAnswer::YesToAll}, 1, true, true},
        {"no to all", {platform::PromptAnswer::NoToAll}, 1, false, false},
        {"yes, then no to all", {platform::PromptAnswer::Yes, platform::PromptAnswer::NoToAll}, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        for (int i = 0; i < 4; ++i) {
            auto r = Audio(4, 0, 1);
            r.data.assign(600, static_cast<uint8_t>(0x40 + i));
            h.recorder.audio(SimMode::Msg).push_back(r);
        }
        ASSERT_TRUE(h.connect());
        const QString zip = h.settings->todoZipPath();
        WriteAll(zip + "1.48", "earlier one");
        WriteAll(zip + "3.48", "earlier three");
        WriteAll(zip + "4.48", "earlier four");
        h.prompt.answers.assign(c.answers.begin(), c.answers.end());
        // What the queue window was last told to show when each record was
        // asked for: a record whose file stays is gone from its list.
        QStringList shown;
        std::vector<std::pair<int, QStringList>> shownAtFetch;
        QObject::connect(&h.link->queue(), &ProcessQueue::changed, &h.link->queue(),
                         [&] { shown = h.link->queue().waitFor; });
        h.tamper = [&](uint8_t* b, size_t n) {
            for (size_t i = 0; i + 3 <= n; i += 3)  // the PC sends only 3-byte frames here
                if (b[i] == 0x00 && b[i + 1] == 0x12)
                    shownAtFetch.emplace_back(b[i + 2], shown);
        };
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1, 2, 3, 4}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.prompt.asked.size(), c.questions);
        for (auto b : h.prompt.buttons)
            EXPECT_EQ(b, platform::PromptButtons::YesNoAll);
        const QByteArray pad(40, '\0');
        auto recording = [&](int i) { return QByteArray(600, static_cast<char>(0x40 + i)) + pad; };
        EXPECT_EQ(ReadAll(zip + "1.48"), c.replaced1 ? recording(0) : QByteArray("earlier one"));
        EXPECT_EQ(ReadAll(zip + "2.48"), recording(1));
        EXPECT_EQ(ReadAll(zip + "3.48"), c.replaced3 ? recording(2) : QByteArray("earlier three"));
        EXPECT_EQ(ReadAll(zip + "4.48"), c.replaced3 ? recording(3) : QByteArray("earlier four"));
        // A record whose file stays is not fetched.
        const size_t fetched = CountFrames(h, [](const auto& f) { return f.size() == 3 && f[1] == 0x12; });
        EXPECT_EQ(fetched, 1u + (c.replaced1 ? 1u : 0u) + (c.replaced3 ? 2u : 0u));
        ASSERT_EQ(shownAtFetch.size(), fetched);
        for (const auto& [record, list] : shownAtFetch) {
            ASSERT_FALSE(list.isEmpty());
            EXPECT_EQ(list.first(), zip + QString("%1.48").arg(record));
        }
        EXPECT_EQ(Entries(zip), (QStringList{"1.48", "2.48", "3.48", "4.48"}));
        // A record skipped does not wipe out what the last one fetched said.
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        EXPECT_TRUE(h.link->queue().waitFor.isEmpty());
        EXPECT_FALSE(h.ops().uploadJobRunning());
    }
    // One record asks with Yes and No only.
    TransferHarness h;
    auto r = Audio(4, 0, 1);
    r.data.assign(600, 0x11);
    h.recorder.audio(SimMode::Msg).push_back(r);
    ASSERT_TRUE(h.connect());
    WriteAll(h.settings->todoZipPath() + "1.48", "earlier");
    h.prompt.answers = {platform::PromptAnswer::Yes};
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(h.prompt.buttons, std::vector<platform::PromptButtons>{platform::PromptButtons::YesNo});
}

// ---------------------------------------------------------- Names and targets

TEST(TransferNames, NamesFromTheRecorderStayInsideTheFolder) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {{"../evil", ".._evil"},       {"a/b\\c", "a_b_c"},   {QString("\x01x\x7f"), "x"},
                          {"", "file3"},                {"..", "file3"},       {".", "file3"},
                          {"  name.txt ", "name.txt"}, {"/etc/passwd", "_etc_passwd"}};
    for (const auto& c : cases)
        EXPECT_EQ(TransferOps::CleanFileName(c.in, 3), c.out) << c.in.toStdString();

    TransferHarness h;
    h.recorder.files().push_back(File("../../escape.txt", 10));
    ASSERT_TRUE(h.connect());
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageFile, {1}));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(Entries(h.settings->UpFile()), QStringList{".._.._escape.txt"});
    EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
}

TEST(TransferNames, ExistingTargetIsReplacedOnlyWithConsent) {
    struct Case {
        const char* name;
        std::vector<platform::PromptAnswer> answers;
        QStringList saveAs;  // the Save As choice; empty = cancelled
        QString written;     // relative to the zip folder; empty = nothing fetched
    };
    const Case cases[] = {
        {"yes", {platform::PromptAnswer::Yes}, {}, "1.48"},
        {"no, save as cancelled", {platform::PromptAnswer::No}, {}, ""},
        {"no, save as rec.txt", {platform::PromptAnswer::No}, {"other/rec.txt"}, "other/rec.48"},
        {"no, save in a folder with a dot", {platform::PromptAnswer::No}, {"dir.v2/rec"}, "dir.v2/rec.48"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        auto r = Audio(4, 0, 1);
        r.data.assign(600, 0x55);
        h.recorder.audio(SimMode::Msg).push_back(r);
        ASSERT_TRUE(h.connect());
        const QString zip = h.settings->todoZipPath();
        WriteAll(zip + "1.48", "earlier");
        QDir(zip).mkpath("other");
        QDir(zip).mkpath("dir.v2");
        h.prompt.answers.assign(c.answers.begin(), c.answers.end());
        if (!c.saveAs.isEmpty())
            h.prompt.files = {QStringList{zip + c.saveAs.first()}};
        h.ops().MnuDownLoadWavClick(PageMsg, {1});
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.prompt.asked, QStringList{tt::FileExists()});
        EXPECT_TRUE(h.idle());
        const size_t uploads = CountFrames(h, [](const auto& f) { return f == std::vector<uint8_t>{0, 0x12, 1}; });
        if (c.written.isEmpty()) {
            EXPECT_EQ(uploads, 0u);
        } else {
            EXPECT_EQ(uploads, 1u);
            EXPECT_EQ(ReadAll(zip + c.written).left(600), QByteArray(600, 0x55));
        }
        if (c.written != "1.48") {
            EXPECT_EQ(ReadAll(zip + "1.48"), "earlier");
        }
    }
}
