// What the local view's transfer and coder commands decide before a job
// starts: the name tests, the record limits, the free-space check and the
// transfer entries, over real files in a folder of the test's own.
#include "LocalTransfers.h"
#include "RecorderDirectory.h"
#include "usb_recorder_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;

// Each name goes through three coder lookups and the decompress target. Extensions match without
// regard to case and only the last one counts: "TALK.WAV" is compressed like "talk.wav", and
// "a.b.mp3" decompresses to "a.b.wav". A name with no dot keeps its whole text and gets ".wav"
// added: "wav" becomes "wav.wav".
TEST(UsbLocalTransfers, NameTests) {
    struct Case {
        const char* name;
        std::optional<int> download, compress, decoder;
        const char* wavTarget;  // what a decompression writes
    };
    // An empty optional means the lookup finds no coder for that name.
    const std::optional<int> no;
    const Case cases[] = {
        {"talk.wav", kCompressHigh, kCompressHigh, no, "talk.wav"},
        {"TALK.WAV", kCompressHigh, kCompressHigh, no, "TALK.wav"},
        {"song.Mp3", kCompressMp3, kCompressMp3, no, "song.wav"},
        {"a.b.mp3", kCompressMp3, kCompressMp3, no, "a.b.wav"},
        {"note.32", kCompressNone, no, kDecompress32, "note.wav"},
        {"note.48", kCompressNone, no, kDecompress48, "note.wav"},
        {"note.128", kCompressNone, no, kDecompress128, "note.wav"},
        // The recorder formats are exact; a name that only ends in "128"
        // carries no extension the recorder knows.
        {"note128", no, no, no, "note128.wav"},
        {"note.x128", no, no, no, "note.wav"},
        {"note.0.32", kCompressNone, no, kDecompress32, "note.0.wav"},
        {"clip.mp4", no, no, no, "clip.wav"},
        {"wav", no, no, no, "wav.wav"},
        {"songwav", no, no, no, "songwav.wav"},
        {"x.WAV.txt", no, no, no, "x.WAV.wav"},
    };
    for (const Case& c : cases) {
        // Tags each failed expectation with the name under test, so one bad row of the table can
        // be told from the others.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DownloadCoderType(c.name), c.download);
        EXPECT_EQ(CompressCoderType(c.name), c.compress);
        EXPECT_EQ(DecoderType(c.name), c.decoder);
        CodecJob job;
        job.folder = "/music";
        // Only the name varies here, so the target is the job's folder joined with the name, its
        // last extension replaced by ".wav".
        EXPECT_EQ(DecompressTarget(job, CodecItem{c.name, "", "1", 0}), fs::path("/music") / c.wavTarget);
    }
}

// PassesRecordLimit is true when the listed records plus those being added go beyond
// RecordLimit(mode). For MSG, 197 + 3 = 200 is over 199 and passes, while 196 + 3 = 199 does not.
// For STUDY, 8 + 3 = 11 is over 10.
TEST(UsbLocalTransfers, RecordLimitsPerMode) {
    struct Case {
        int mode;
        size_t listed, adding;
        bool passes;
    };
    const Case cases[] = {
        {kModeMsg, 197, 3, true},    {kModeMsg, 196, 3, false},  {kModeMsg, 0, 199, false},
        {kModeMsg, 0, 200, true},    {kModeTodo, 48, 2, false},  {kModeTodo, 49, 2, true},
        {kModeFile, 50, 0, false},   {kModeFile, 50, 1, true},   {kModeFile, 0, 51, true},
        {kModeStudy, 9, 1, false},   {kModeStudy, 10, 1, true},  {kModeStudy, 8, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " listed " << c.listed << " adding " << c.adding);
        EXPECT_EQ(PassesRecordLimit(c.mode, c.listed, c.adding), c.passes);
    }
    // The limits the cases above are built around: one record past each of these is the first
    // count that passes.
    EXPECT_EQ(RecordLimit(kModeMsg), 199);
    EXPECT_EQ(RecordLimit(kModeTodo), 50);
    EXPECT_EQ(RecordLimit(kModeFile), 50);
    EXPECT_EQ(RecordLimit(kModeStudy), 10);
}

// The free space is given in kilobytes, and a transfer fits when its bytes are at most kilobytes
// times 1024. 1953 × 1024 = 1,999,872 is short of 2,000,000, while 1954 × 1024 = 2,000,896 is
// enough. Zero bytes fit into zero kilobytes, but one byte does not.
TEST(UsbLocalTransfers, FreeSpaceIsKilobytesTimes1024) {
    EXPECT_FALSE(FitsFreeSpace(2000000, 1953));  // 1,999,872 bytes free
    EXPECT_TRUE(FitsFreeSpace(2000000, 1954));
    EXPECT_TRUE(FitsFreeSpace(1999872, 1953));
    EXPECT_TRUE(FitsFreeSpace(0, 0));
    EXPECT_FALSE(FitsFreeSpace(1, 0));
    // No wrap-around on a large total or the largest free memory.
    EXPECT_FALSE(FitsFreeSpace(UINT64_MAX, 0xFFFFFFFFu));
    // One byte over the largest product, which is computed in 64 bits, must fail.
    EXPECT_FALSE(FitsFreeSpace(uint64_t{0xFFFFFFFFu} * 1024 + 1, 0xFFFFFFFFu));
    // Exactly the largest product must still fit.
    EXPECT_TRUE(FitsFreeSpace(uint64_t{0xFFFFFFFFu} * 1024, 0xFFFFFFFFu));
}

class UsbLocalTransferFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder's name carries the process id and the test's name, so concurrent runs and the
        // tests of this fixture never share a folder.
        folder_ = fs::temp_directory_path() / ("tethra-loctransfer-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything an earlier run left under the same name before "sub" is made.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "sub");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes size bytes to disk under name. The returned row claims a size of "1", so any plan
    // that reports the real size must have read it from the file.
    LocalFileRow File(const std::string& name, size_t size) {
        std::ofstream(folder_ / name, std::ios::binary) << std::string(size, 'x');
        // The listed size is stale on purpose: plans examine the file anew.
        return LocalFileRow{name, "01-01-01 00:00:00", "1", "File", folder_.string(), false};
    }
    // The "sub" row points at the folder SetUp created. It differs from a file row by its type
    // text and its last flag.
    LocalFileRow Folder() { return LocalFileRow{"sub", "", "", "Folder", folder_.string(), true}; }

    fs::path folder_;
};

TEST_F(UsbLocalTransferFiles, AudioDownloadOfRecorderFilesGoesStraightToTheRecorder) {
    // Every name is a recorder format, so no file needs coding and each becomes a transfer entry
    // directly.
    const auto plan = PlanDownload(kModeMsg, {File("a.32", 300), File("b.48", 20), File("c.128", 5)});
    ASSERT_TRUE(std::holds_alternative<DownloadPlan>(plan));
    const DownloadPlan& p = std::get<DownloadPlan>(plan);
    EXPECT_TRUE(p.compressFirst.empty());
    ASSERT_EQ(p.entries.size(), 3u);
    // The expected value for each entry follows its extension: .32, .48 and .128 in turn.
    const uint32_t values[] = {0x100, 0x400, 0};
    const char* sizes[] = {"300", "20", "5"};
    for (size_t i = 0; i < 3; ++i) {
        // Entry names are full paths, built from the row's folder and its name.
        EXPECT_TRUE(fs::path(p.entries[i].name).is_absolute());
        EXPECT_EQ(p.entries[i].value, values[i]);
        EXPECT_EQ(p.entries[i].sizeText, sizes[i]);
        EXPECT_EQ(p.entries[i].dateText, "03-03-03");
    }
    // The total is taken from the sizes on disk: 300 + 20 + 5.
    EXPECT_EQ(p.totalBytes, 325u);
}

TEST_F(UsbLocalTransferFiles, AudioDownloadWithAWavFileCompressesEveryFileFirst) {
    // A single WAV among the rows sends every row through compression first, the recorder files
    // included.
    const auto plan = PlanDownload(kModeStudy, {File("talk.wav", 44), File("a.32", 3), File("song.MP3", 7)});
    ASSERT_TRUE(std::holds_alternative<DownloadPlan>(plan));
    const DownloadPlan& p = std::get<DownloadPlan>(plan);
    EXPECT_TRUE(p.entries.empty());
    ASSERT_EQ(p.compressFirst.size(), 3u);
    EXPECT_EQ(p.compressFirst[0].type, kCompressHigh);
    // The .32 file gets kCompressNone, so it is carried along without being coded.
    EXPECT_EQ(p.compressFirst[1].type, kCompressNone);
    EXPECT_EQ(p.compressFirst[2].type, kCompressMp3);
    EXPECT_EQ(p.compressFirst[0].sizeText, "44");
}

// FILE mode accepts names that no audio mode would.
TEST_F(UsbLocalTransferFiles, FileModeTakesAnyFileWithItsTimeAndValueZero) {
    const auto plan = PlanDownload(kModeFile, {File("notes.txt", 12), File("a.32", 3)});
    ASSERT_TRUE(std::holds_alternative<DownloadPlan>(plan));
    const DownloadPlan& p = std::get<DownloadPlan>(plan);
    ASSERT_EQ(p.entries.size(), 2u);
    for (const TransferEntry& e : p.entries) {
        EXPECT_EQ(e.value, 0u);
        // Seventeen characters is the length of a "yy-mm-dd hh:mm:ss" time, unlike the "03-03-03"
        // given to audio entries.
        EXPECT_EQ(e.dateText.size(), 17u) << e.dateText;
    }
    // The total is taken from the sizes on disk: 12 + 3.
    EXPECT_EQ(p.totalBytes, 15u);
}

TEST_F(UsbLocalTransferFiles, Refusals) {
    // With the 99-byte name below, this sets the limit: a 99-byte name is accepted and a 100-byte
    // one is refused.
    const std::string longName = std::string(96, 'n') + ".wav";  // 100 bytes
    const std::string longest = std::string(96, 'n') + ".32";    // 99 bytes
    struct Case {
        const char* what;
        int mode;  // -1 compress, -2 decompress
        std::vector<LocalFileRow> rows;
        // nullopt means the plan is expected to succeed.
        std::optional<Refused> refused;
    };
    const std::vector<Case> cases = {
        {"nothing selected", kModeMsg, {}, Refused{TransferRefusal::NoSelection, ""}},
        {"nothing to compress", -1, {}, Refused{TransferRefusal::NoSelection, ""}},
        {"nothing to decompress", -2, {}, Refused{TransferRefusal::NoSelection, ""}},
        {"folder, audio", kModeMsg, {File("a.32", 1), Folder()}, Refused{TransferRefusal::Folder, "sub"}},
        {"folder, FILE", kModeFile, {Folder()}, Refused{TransferRefusal::Folder, "sub"}},
        {"folder, compress", -1, {Folder()}, Refused{TransferRefusal::Folder, "sub"}},
        {"mp4 in STUDY", kModeStudy, {File("a.wav", 1), File("clip.mp4", 1)}, Refused{TransferRefusal::BadName, "clip.mp4"}},
        {"compress a recorder file", -1, {File("a.32", 1)}, Refused{TransferRefusal::BadName, "a.32"}},
        {"decompress a WAV file", -2, {File("a.wav", 1)}, Refused{TransferRefusal::BadName, "a.wav"}},
        {"100-byte name, FILE", kModeFile, {File(longName, 1)}, Refused{TransferRefusal::NameTooLong, longName}},
        {"100-byte name, compress first", kModeMsg, {File(longName, 1)},
         Refused{TransferRefusal::NameTooLong, longName}},
        {"99-byte name", kModeMsg, {File(longest, 1)}, std::nullopt},
        {"vanished file", kModeFile,
         {LocalFileRow{"gone.txt", "", "1", "File", folder_.string(), false}},
         Refused{TransferRefusal::Unreadable, "gone.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This stays empty when the result holds a plan, so comparing it with nullopt checks that
        // nothing was refused.
        std::optional<Refused> got;
        // The pseudo modes -1 and -2 route a case to PlanCompress or PlanDecompress instead of
        // PlanDownload.
        if (c.mode == -1) {
            auto r = PlanCompress(c.rows);
            if (auto* refused = std::get_if<Refused>(&r)) got = *refused;
        } else if (c.mode == -2) {
            auto r = PlanDecompress(c.rows);
            if (auto* refused = std::get_if<Refused>(&r)) got = *refused;
        } else {
            auto r = PlanDownload(c.mode, c.rows);
            if (auto* refused = std::get_if<Refused>(&r)) got = *refused;
        }
        EXPECT_EQ(got, c.refused);
    }
}

TEST_F(UsbLocalTransferFiles, CompressAndDecompressTakeTheirOwnFiles) {
    // Compression types follow each name in row order. The size text is read from disk, hence "20"
    // and not the row's "1".
    auto compress = PlanCompress({File("a.wav", 10), File("b.mp3", 20)});
    ASSERT_TRUE(std::holds_alternative<std::vector<CoderSource>>(compress));
    const auto& c = std::get<std::vector<CoderSource>>(compress);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].type, kCompressHigh);
    EXPECT_EQ(c[1].type, kCompressMp3);
    EXPECT_EQ(c[1].sizeText, "20");
    // Decompression types follow each recorder extension, also in row order.
    auto decompress = PlanDecompress({File("a.128", 1), File("b.32", 1), File("c.48", 1)});
    ASSERT_TRUE(std::holds_alternative<std::vector<CoderSource>>(decompress));
    const auto& d = std::get<std::vector<CoderSource>>(decompress);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].type, kDecompress128);
    EXPECT_EQ(d[1].type, kDecompress32);
    EXPECT_EQ(d[2].type, kDecompress48);
}

// The recorder's side of a cancelled download: the abort, and when the
// recorder refuses it, the delete of a record only where it is proven the
// partial record of the file being written.
class UsbCancelCleanup : public testing::UsbRecorderTest {
protected:
    // A record: name (FILE mode) or rate, and its bytes; a FILE record that
    // came with a FileHead is listed with the head's size and its time.
    struct Held {
        std::string name;
        size_t size;
        uint8_t rate = 0;
        // Unset means the record arrived without a FileHead.
        std::optional<uint64_t> headSize = {};
        std::array<uint8_t, 6> created = {};
    };
    void Hold(int mode, const std::vector<Held>& records) {
        // Formats the recorder first, so the records held afterwards are exactly those given.
        // Calling it a second time therefore replaces the "before" list with the "after" list.
        ASSERT_EQ(UsbAccess().SendUsbCommand(kFormatIndex, 0), UsbFault::None);
        for (const Held& h : records) {
            usbsim::UsbRecorder::Record r;
            r.name = h.name;
            r.rateCode = h.rate;
            r.data.assign(h.size, 'd');
            r.headSize = h.headSize;
            r.created = h.created;
            // An audio length as the recorder lists it: whole seconds.
            const uint32_t seconds = mode == kModeFile ? 0 : static_cast<uint32_t>(h.size / RateBytesPerSecond(h.rate));
            // Splits the seconds into hours, minutes and seconds: 3725 s is listed as 1, 2, 5.
            r.length = {static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                        static_cast<uint8_t>(seconds % 60)};
            recorder_->AddRecord(mode, r);
        }
    }
    bool DeleteSent() const {
        // Any control request in the range 0x41 to 0x44 counts as a delete. Logs are cleared
        // before each cleanup, so only that call's requests are seen.
        for (const auto& s : device_->Setups())
            if (s.bRequest >= 0x41 && s.bRequest <= 0x44) return true;
        return false;
    }
};

TEST_F(UsbCancelCleanup, DeletesOnlyARecordProvenThePartialOneOfTheFile) {
    // 4000 bytes, of which 1280 went out after its FileHead.
    const TransferEntry written{"/home/u/new.txt", "4000", "26-12-14 10:00:00", 0};
    FileHead head{};
    ASSERT_TRUE(BuildFileHeadText(written, head));
    const std::array<uint8_t, 6> writtenTime = {26, 12, 14, 10, 0, 0};
    // The partial record of `written` as the recorder lists it (by its
    // FileHead), and records alike but for one field.
    const Held partial = {"new.txt", 1000, 0, 4000, writtenTime};
    const Held otherSize = {"new.txt", 1000, 0, 2000, writtenTime};
    const Held otherTime = {"new.txt", 1000, 0, 4000, {26, 12, 14, 10, 0, 1}};
    const Held otherName = {"other.txt", 1000, 0, 4000, writtenTime};
    // 10 s at 4.8 kbit/s, of which 5 s went out.
    const TransferEntry audio{"/home/u/talk.48", "6000", "03-03-03", 0x400};
    const std::vector<Held> kept = {{"kept.txt", 10}};
    // One audio record was already on the recorder before the download.
    const std::vector<Held> talk = {{"", 2400, 1}};
    using R = PartialRecord;
    struct Case {
        const char* what;
        int mode;
        bool abortRefused;
        std::vector<Held> before, after;  // the recorder's records before the file and after it stopped
        uint64_t offered;
        bool started = true;
        bool countKnown = true;
        std::vector<TransferEntry> complete = {};
        // By default the record may be left and nothing is deleted. Most cases below are meant to
        // end that way.
        R record = R::MayBeLeft;
        bool deleted = false;
        bool headSent = true;  // FILE mode: the FileHead went out
    };
    // A delete happens only when all of these hold: the abort is refused, the file started, and
    // the count before it is known. The list must be exactly one record longer, with its earlier
    // rows unchanged. That last record must match the file: by name, size and time in FILE mode,
    // or by rate and a length within what went out for audio. It must also not be confusable with
    // a whole file listed in complete. When the abort is accepted, or no record was added, or the
    // file never started, nothing can be left.
    const std::vector<Case> cases = {
        {"abort accepted", kModeFile, false, kept, {{"kept.txt", 10}, partial}, 1280, true, true, {}, R::None},
        {"the next record is the file's partial one", kModeFile, true, kept, {{"kept.txt", 10}, partial}, 1280, true,
         true, {}, R::Deleted, true},
        {"the next record is another file", kModeFile, true, kept, {{"kept.txt", 10}, {"other.txt", 20}}, 1280},
        {"the file's name and time, another size", kModeFile, true, kept, {{"kept.txt", 10}, otherSize}, 1280},
        {"the file's name and size, another time", kModeFile, true, kept, {{"kept.txt", 10}, otherTime}, 1280},
        {"the file's size and time, another name", kModeFile, true, kept, {{"kept.txt", 10}, otherName}, 1280},
        {"the whole file went out", kModeFile, true, kept, {{"kept.txt", 10}, partial}, 4000},
        {"the list is longer than the count before and one", kModeFile, true, kept,
         {{"kept.txt", 10}, partial, {"later.txt", 5}}, 1280},
        {"no new record", kModeFile, true, kept, kept, 1280, true, true, {}, R::None},
        {"an earlier record changed", kModeFile, true, kept, {{"other.txt", 10}, partial}, 1280},
        {"the count before the file is not known", kModeFile, true, kept, {{"kept.txt", 10}, partial}, 1280, true,
         false},
        {"the file never started", kModeFile, true, kept, {{"kept.txt", 10}, partial}, 0, false, true, {}, R::None},
        {"the FileHead never went out", kModeFile, true, kept, {{"kept.txt", 10}, partial}, 0, true, true, {},
         R::MayBeLeft, false, false},
        {"the same file stored whole before the count was read", kModeFile, true,
         {{"kept.txt", 10}, {"new.txt", 4000, 0, 4000, writtenTime}},
         {{"kept.txt", 10}, {"new.txt", 4000, 0, 4000, writtenTime}, partial}, 1280, true, true, {written}, R::Deleted,
         true},
        {"audio record of the entry's rate", kModeMsg, true, talk, {{"", 2400, 1}, {"", 1800, 4}}, 3000, true, true, {},
         R::Deleted, true},
        {"audio record of another rate", kModeMsg, true, talk, {{"", 2400, 1}, {"", 1800, 1}}, 3000},
        {"audio record longer than what went out", kModeMsg, true, talk, {{"", 2400, 1}, {"", 4200, 4}}, 3000},
        {"audio record within a second of one stored whole", kModeMsg, true, talk, {{"", 2400, 1}, {"", 1800, 4}}, 3000,
         true, true, {{"/home/u/earlier.48", "2300", "", 0x400}}},
        {"audio record as long as one of another rate stored whole", kModeMsg, true, talk,
         {{"", 2400, 1}, {"", 1800, 4}}, 3000, true, true, {{"/home/u/earlier.32", "12000", "", 0x100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the faults so the format and the directory read for the "before" list succeed.
        recorder_->SetFaults({});
        Hold(c.mode, c.before);
        FileBeingWritten file;
        file.started = c.started;
        file.offered = c.offered;
        // Without a FileHead, a FILE record cannot be matched, so the outcome stays MayBeLeft.
        if (c.mode == kModeFile && c.headSent) file.head = head;
        // When the count is not known, rowsBefore stays unset.
        if (c.countKnown) {
            std::vector<RecordRow> rows;
            ASSERT_EQ(ReadDirectoryRows(UsbAccess(), c.mode, rows), UsbFault::None);
            file.rowsBefore = rows;
        }
        Hold(c.mode, c.after);
        // The abort refusal is set only after both lists are in place, so only the cleanup sees
        // it.
        auto f = recorder_->GetFaults();
        f.failAbortDownload = c.abortRefused;
        recorder_->SetFaults(f);
        device_->ClearLogs();
        // The partial record is always the last one, so a delete is expected to remove the final
        // element of this snapshot.
        const auto held = recorder_->Records(c.mode);
        const CancelCleanup outcome =
            CleanUpCancelledDownload(UsbAccess(), c.mode, c.mode == kModeFile ? written : audio, file, c.complete);
        EXPECT_EQ(outcome.partial.record, c.record);
        EXPECT_FALSE(outcome.pipeNotReset);
        EXPECT_EQ(DeleteSent(), c.deleted);
        auto expected = held;
        if (c.deleted) expected.pop_back();
        EXPECT_EQ(recorder_->Records(c.mode), expected);
        // The list the check read is the recorder's as it now stands.
        if (outcome.partial.rows) {
            EXPECT_EQ(outcome.partial.rows->size(), expected.size());
        }
        // The recorder's list is read whenever the abort is refused on a file that started,
        // whether or not anything was deleted.
        EXPECT_EQ(outcome.partial.rows.has_value(), c.abortRefused && c.started);
    }
}

TEST_F(UsbCancelCleanup, RefusedAbortAndRefusedDeleteIsReported) {
    FileBeingWritten file;
    file.started = true;
    // A known count of zero, so the single record below is the one that would follow the file.
    file.rowsBefore = std::vector<RecordRow>{};
    file.offered = 1280;
    Hold(kModeFile, {{"new.txt", 1000}});
    // Every request fails: the abort and any delete alike. The record therefore stays and is
    // reported as possibly left.
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.failRequests = true; });
    const CancelCleanup outcome =
        CleanUpCancelledDownload(UsbAccess(), kModeFile, TransferEntry{"/x/new.txt", "4000", "", 0}, file, {});
    EXPECT_EQ(outcome.partial.record, PartialRecord::MayBeLeft);
    EXPECT_EQ(recorder_->Records(kModeFile).size(), 1u);
    // Without a file being written nothing can be left, nor is deleted.
    SetFaults([](usbsim::UsbRecorder::Faults& f) {
        // Requests succeed again and only the abort is refused, so a delete could now go through
        // if it were attempted.
        f.failRequests = false;
        f.failAbortDownload = true;
    });
    // With no entry being written there is no file to match, so nothing is reported left and the
    // record stays.
    EXPECT_EQ(CleanUpCancelledDownload(UsbAccess(), kModeFile, std::nullopt, file, {}).partial.record,
              PartialRecord::None);
    EXPECT_EQ(recorder_->Records(kModeFile).size(), 1u);
}

}  // namespace
}  // namespace tethra::usb_link
