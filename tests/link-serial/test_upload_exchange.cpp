// The block exchange of an upload against the simulated recorder over a real
// pseudo-terminal, on the harness's clock: a recorder that stops inside a
// block, a block and its copy both in the PC before the reply, and what the
// program says once an upload has ended (done, failed or cancelled).
#include "copy_delivery_port.h"
#include "test_transfer_harness.h"

#include "TransferTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tethra;
using namespace tethra::serial;
using namespace tethra::serial::testing;
using sim::Fault;
using sim::FaultKind;
using sim::SimMode;
namespace tt = tethra::serial::transfer_texts;

namespace {

// A frame the PC said, and when (the harness's clock).
struct Said {
    int64_t atMs;
    std::vector<uint8_t> bytes;
};

bool IsReply(const std::vector<uint8_t>& f, uint8_t code) { return f.size() == 3 && f[0] == 0x00 && f[1] == code; }

std::string Hex(const std::vector<Said>& frames, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < frames.size(); ++i) {
        for (uint8_t b : frames[i].bytes) {
            char h[4];
            std::snprintf(h, sizeof h, "%02X", b);
            s += h;
        }
        s += ' ';
    }
    return s;
}

// Notes every frame the PC puts on the line, with its time: 3-byte frames,
// 8-byte 0x60 frames (the line may bring several in one read).
void LogWhatThePcSays(TransferHarness& h, std::vector<Said>& said) {
    h.tamper = [&h, &said](uint8_t* b, size_t n) {
        for (size_t i = 0; i < n;) {
            const size_t len = b[i] == 0x00 && i + 1 < n && b[i + 1] == 0x60 ? 8 : 3;
            const size_t take = std::min(len, n - i);
            said.push_back({h.now(), std::vector<uint8_t>(b + i, b + i + take)});
            i += take;
        }
    };
}

// A recording of `blocks` blocks at 4.8 kbit/s in MSG 1 (a second holds 600
// bytes), or a file of that many blocks in FILE 1, and where it is saved.
struct Record {
    QByteArray data;
    QString target;
    QByteArray expected;  // the file the upload must give
};

Record PutRecord(TransferHarness& h, int page, int blocks, int seed) {
    Record r;
    r.data = Pattern(128 * blocks, seed);
    if (page == PageFile) {
        auto f = File("data.bin", 0);
        f.data.assign(r.data.begin(), r.data.end());
        h.recorder.files().push_back(f);
        r.expected = r.data;
    } else {
        auto a = Audio(4, 0, static_cast<uint8_t>(128 * blocks / 600));
        a.data.assign(r.data.begin(), r.data.end());
        h.recorder.audio(page == PageStudy ? SimMode::Study : SimMode::Msg).push_back(a);
        r.expected = r.data;
    }
    return r;
}

QString TargetOf(TransferHarness& h, int page) {
    return page == PageFile ? h.settings->UpFile() + "data.bin"
                            : (page == PageStudy ? h.settings->STUDYZIP() : h.settings->todoZipPath()) + "1.48";
}

}  // namespace

// ------------------------------------------------------- A block and its copy

// The recorder sends a block twice, back to back, and the PC has both before
// its reply to the block goes out: handed over in one read, or the copy kept
// in the driver until the reply has been written.  The reply reaches the
// recorder while it is still sending, and it does not hear it: it waits, and
// sends the next block only on the program's next reply, so nothing behind
// the copy shows it.  Bytes that were in the PC when the reply went out
// cannot be the recorder's answer to it: the copy is never taken as the next
// block.  At the first, a middle and the last block of MSG, STUDY and FILE
// uploads: never "Upload Successed!", the earlier file stays, and the upload
// says blocks were lost or repeated.
TEST(UploadCopies, ACopyInThePcBeforeTheReplyIsNeverTakenAsTheNextBlock) {
    struct Page {
        const char* name;
        int page;
    };
    const Page pages[] = {{"MSG", PageMsg}, {"STUDY", PageStudy}, {"FILE", PageFile}};
    constexpr int kBlocks = 5;  // data blocks; a FILE upload sends its FileHead first
    for (auto mode : {CopyDeliveryPort::Mode::Together, CopyDeliveryPort::Mode::HeldUntilReply})
    for (const Page& p : pages) {
        const int sent = p.page == PageFile ? kBlocks + 1 : kBlocks;
        for (int at : {1, 3, sent}) {
            SCOPED_TRACE(::testing::Message() << p.name << ", block " << at << " twice, "
                                              << (mode == CopyDeliveryPort::Mode::Together ? "in one read"
                                                                                           : "the copy held until the reply"));
            CopyDeliveryPort* copies = nullptr;
            TransferHarness h(CopyDeliveryOver(&copies));
            const Record r = PutRecord(h, p.page, kBlocks, 30 + at);
            ASSERT_TRUE(h.connect());
            const QString target = TargetOf(h, p.page);
            WriteAll(target, "earlier file");
            h.prompt.answers = {platform::PromptAnswer::Yes};
            Fault pass(FaultKind::Delay, 0), twice(FaultKind::Duplicate);
            pass.blocksOnly = twice.blocksOnly = true;
            for (int i = 1; i < at; ++i)
                h.recorder.addFault(pass);
            h.recorder.addFault(twice);
            // The acknowledgement, then the blocks up to this one: the copy
            // follows.
            copies->Arm(mode, 3 + 130 * static_cast<uint64_t>(at));
            int replies = 0;
            h.tamper = [&](uint8_t* b, size_t n) {
                for (size_t i = 0; i + 3 <= n; i += 3)
                    if (b[i] == 0x00 && (b[i + 1] == kReplyNext || b[i + 1] == kReplyEnd) && ++replies == at)
                        h.recorder.loseNextBlockReply();
            };
            ASSERT_TRUE(h.ops().MnuDownLoadWavClick(p.page, {1}));
            ASSERT_TRUE(h.runToEnd());
            EXPECT_TRUE(copies->done()) << "the copy reached the program";
            EXPECT_EQ(h.view.panels[0], tt::UploadUnverified());
            EXPECT_EQ(ReadAll(target), QByteArray("earlier file"));
            EXPECT_EQ(Entries(QFileInfo(target).absolutePath()), QStringList{QFileInfo(target).fileName()});

            // The same port and line without the copy bring the file.
            h.tamper = nullptr;
            h.prompt.answers = {platform::PromptAnswer::Yes};
            ASSERT_TRUE(h.ops().MnuDownLoadWavClick(p.page, {1}));
            ASSERT_TRUE(h.runToEnd());
            EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
            EXPECT_EQ(ReadAll(target).left(r.expected.size()), r.expected);
        }
    }
}

// ------------------------------------------------------- Pauses in a block

// A recorder that stops after 64 bytes of block 20, once or at every sending
// of it: the block is asked for again at most RetryTimes times, and only once
// the answer to the ask before has had time to come; the upload brings the
// recorder's bytes, or, where the recorder stays silent past the bound (six
// ticks of the 200 ms block timer), fails as a failure of the line with the
// earlier file kept.  Never as blocks lost or repeated: the program's own
// asks do not make it doubt the record.
TEST(UploadPauses, APauseInsideABlockBringsTheFileOrTheLineFailure) {
    struct Case {
        int pauseMs;
        bool everySending;
        bool delivered;
    };
    const Case cases[] = {{100, false, true},  {100, true, true},   {300, false, true},  {300, true, true},
                          {1000, false, true}, {1000, true, true},  {1500, false, false}, {1500, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pauseMs << " ms" << (c.everySending ? " at every sending" : " once"));
        TransferHarness h;
        const Record r = PutRecord(h, PageMsg, 40, 7);
        ASSERT_TRUE(h.connect());
        const QString target = TargetOf(h, PageMsg);
        WriteAll(target, "earlier file");
        h.prompt.answers = {platform::PromptAnswer::Yes};
        h.recorder.pauseInUploadBlock(20, 64, c.pauseMs, c.everySending);
        const size_t before = h.recorder.receivedFrames().size();
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(h.runToEnd());
        size_t asks = 0;
        const auto& frames = h.recorder.receivedFrames();
        for (size_t i = before; i < frames.size(); ++i)
            asks += IsReply(frames[i], kReplyResend) ? 1 : 0;
        EXPECT_LE(asks, 5u);
        if (c.delivered) {
            EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
            EXPECT_EQ(ReadAll(target), r.expected);
        } else {
            EXPECT_EQ(h.view.panels[0], tt::UploadError());
            EXPECT_EQ(ReadAll(target), QByteArray("earlier file"));
        }
        EXPECT_TRUE(h.view.messages.empty());
        h.recorder.pauseInUploadBlock(0, 0, 0, false);
    }
}

// ------------------------------------------------------ After the end

// However an upload ends (done, failed by a recorder silent past the bound or
// by a block the line damages at every sending, cancelled at a block or while
// the recorder pauses inside one, or failed as unverified), nothing of it is
// asked again: the recorder is told to stop (00 A7) at the end, once, and no
// block reply follows; what the recorder still sends of the record is
// dropped, and the link is given back only once the line is quiet (what the
// program then says, reading the lists after an unverified upload, is a new
// exchange).  Watched for 15 s after the end.  The next upload then starts
// clean and brings the file.
TEST(UploadEnd, NothingOfAnUploadIsSaidOnceItHasEnded) {
    struct Case {
        const char* name;
        std::function<void(TransferHarness&, std::vector<Said>&)> arm;
        QString ends;
    };
    auto pause = [](int ms) {
        return [ms](TransferHarness& h, std::vector<Said>&) { h.recorder.pauseInUploadBlock(20, 64, ms, true); };
    };
    // Block 20 comes with the fault, sent that many times.
    auto faultAtBlock20 = [](FaultKind kind, int times) {
        return [kind, times](TransferHarness& h, std::vector<Said>&) {
            for (int i = 0; i < 19 + times; ++i) {
                Fault f(i < 19 ? FaultKind::Delay : kind);
                f.blocksOnly = true;
                h.recorder.addFault(f);
            }
        };
    };
    const Case cases[] = {
        {"done", [](TransferHarness&, std::vector<Said>&) {}, tt::UploadSucceeded()},
        {"a recorder silent inside a block past the bound", pause(2000), tt::UploadError()},
        {"a block damaged at every sending", faultAtBlock20(FaultKind::BadChecksum, 21), tt::UploadError()},
        {"cancelled while the recorder pauses inside a block",
         [](TransferHarness& h, std::vector<Said>& said) {
             h.recorder.pauseInUploadBlock(20, 64, 2000, true);
             h.afterPump = [&h, &said] {
                 // Cancel once the program has asked for the paused block.
                 if (!said.empty() && IsReply(said.back().bytes, kReplyResend)) {
                     h.afterPump = nullptr;
                     h.link->queue().Cancel();
                 }
             };
         },
         tt::OperationCancel()},
        {"cancelled at a block",
         [](TransferHarness& h, std::vector<Said>& said) {
             h.afterPump = [&h, &said] {
                 size_t replies = 0;
                 for (const Said& s : said)
                     replies += IsReply(s.bytes, kReplyNext) ? 1 : 0;
                 if (replies == 10) {
                     h.afterPump = nullptr;
                     h.link->queue().Cancel();
                 }
             };
         },
         tt::OperationCancel()},
        {"a block twice", faultAtBlock20(FaultKind::Duplicate, 1), tt::UploadUnverified()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferHarness h;
        const Record r = PutRecord(h, PageMsg, 40, 11);
        ASSERT_TRUE(h.connect());
        const QString target = TargetOf(h, PageMsg);
        WriteAll(target, "earlier file");
        h.prompt.answers = {platform::PromptAnswer::Yes};
        std::vector<Said> said;
        LogWhatThePcSays(h, said);
        c.arm(h, said);
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        // The end: the job is over and the status says how it ended.
        ASSERT_TRUE(h.runUntil([&] { return !h.ops().uploadJobRunning(); }, 60000));
        const int64_t endMs = h.now();
        EXPECT_EQ(h.view.panels[0], c.ends);
        // The link stays busy while what the recorder still sends comes in:
        // once it is given back, the recorder sends nothing before the
        // program says something new.
        ASSERT_TRUE(h.runUntil([&] { return h.idle(); }, 20000));
        const uint64_t toPcAtIdle = h.toPc;
        const size_t saidAtIdle = said.size();
        bool residueAfterIdle = false;
        h.afterPump = [&] { residueAfterIdle = residueAfterIdle || (said.size() == saidAtIdle && h.toPc != toPcAtIdle); };
        h.runUntil([] { return false; }, 15000);
        h.afterPump = nullptr;

        // The last thing said of the upload is the stop, said at the end.
        ASSERT_FALSE(said.empty());
        size_t stop = said.size();
        for (size_t i = 0; i < said.size(); ++i)
            if (IsReply(said[i].bytes, kReplyEnd)) {
                stop = i;
                break;
            }
        ASSERT_LT(stop, said.size()) << "no 00 A7: " << Hex(said);
        for (size_t i = stop + 1; i < said.size(); ++i)
            EXPECT_FALSE(IsReply(said[i].bytes, kReplyNext) || IsReply(said[i].bytes, kReplyResend) ||
                         IsReply(said[i].bytes, kReplyEnd))
                << "said after the stop: " << Hex(said, stop);
        EXPECT_EQ(saidAtIdle, stop + 1) << "said before the link was given back: " << Hex(said, stop);
        EXPECT_GE(endMs, said[stop].atMs);
        EXPECT_LE(endMs - said[stop].atMs, 1000) << "the stop went out long before the end";
        EXPECT_FALSE(residueAfterIdle) << "the recorder still sent after the link was given back";
        EXPECT_EQ(ReadAll(target), c.ends == tt::UploadSucceeded() ? r.expected : QByteArray("earlier file"));
        EXPECT_EQ(Entries(h.settings->todoZipPath()), QStringList{"1.48"});

        // The next upload starts clean.
        h.tamper = nullptr;
        h.recorder.clearFaults();
        h.recorder.pauseInUploadBlock(0, 0, 0, false);
        h.prompt.answers = {platform::PromptAnswer::Yes};
        ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
        ASSERT_TRUE(h.runToEnd());
        EXPECT_EQ(h.view.panels[0], tt::UploadSucceeded());
        EXPECT_EQ(ReadAll(target), r.expected);
    }
}
