// Frames, records, checksums and texts of the serial line.
#include "SerialFrames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tethra::serial;

namespace {

// A block with the given leading bytes and zeros after them, the flag at byte 128 and a checksum
// at 129 made by BlockSum, so it passes CheckBlockSum.
Block BlockOf(std::initializer_list<uint8_t> head, uint8_t flag) {
    Block b{};
    size_t i = 0;
    for (uint8_t v : head)
        b[i++] = v;
    b[128] = flag;
    b[129] = BlockSum(b.data());
    return b;
}

// A 16-byte audio record as parsed here: number, rate code, length in hours, minutes and seconds,
// then creation year (two digits, 4 reads as 2004), month, day, hour and minute; byte 10 is 0xFF
// and the rest zero.
std::array<uint8_t, 16> AudioRec(uint8_t no, uint8_t rate, uint8_t h, uint8_t m, uint8_t s, uint8_t y, uint8_t mo,
                                 uint8_t d, uint8_t hh, uint8_t mm) {
    return {no, rate, h, m, s, y, mo, d, hh, mm, 0xFF, 0, 0, 0, 0, 0};
}

}  // namespace

TEST(CommandFrames, EveryFrameByteForByte) {
    // The fixed frames are three bytes starting with 0x00, the command byte second.
    const auto& t = InitCommandTable();
    EXPECT_EQ(t.connect, (Bytes{0x00, 0xAA, 0x55}));
    EXPECT_EQ(t.disconnect, (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(t.readSpace, (Bytes{0x00, 0x50, 0x01}));
    EXPECT_EQ(t.readRecordNo, (Bytes{0x00, 0x30, 0x00}));
    EXPECT_EQ(t.deleteAlarmRepeat, (Bytes{0x00, 0x61, 0x00}));

    struct Case {
        RecorderCommand cmd;
        ModeCode mode;
        uint8_t arg;
        Bytes frame;
    };
    // The second byte joins command and mode: upload, download, delete and read put 1, 2, 4 and 5
    // in its high half, and MSG, FILE and STUDY put 2, 3 and 4 in its low half; the third byte is
    // the argument as given.
    const Case cases[] = {
        {RecorderCommand::UploadFile, ModeCode::Msg, 7, {0x00, 0x12, 7}},
        {RecorderCommand::UploadFile, ModeCode::Study, 2, {0x00, 0x14, 2}},
        {RecorderCommand::UploadFile, ModeCode::File, 1, {0x00, 0x13, 1}},
        {RecorderCommand::DownloadFile, ModeCode::Msg, 4, {0x00, 0x22, 4}},
        {RecorderCommand::DownloadFile, ModeCode::Study, 1, {0x00, 0x24, 1}},
        {RecorderCommand::DownloadFile, ModeCode::File, 0, {0x00, 0x23, 0}},
        {RecorderCommand::DeleteRecord, ModeCode::Msg, 3, {0x00, 0x42, 3}},
        {RecorderCommand::DeleteRecord, ModeCode::Study, 3, {0x00, 0x44, 3}},
        {RecorderCommand::DeleteRecord, ModeCode::File, 9, {0x00, 0x43, 9}},
        {RecorderCommand::ReadRecord, ModeCode::Msg, 6, {0x00, 0x52, 6}},
        {RecorderCommand::ReadRecord, ModeCode::Study, 1, {0x00, 0x54, 1}},
        {RecorderCommand::ReadRecord, ModeCode::File, 2, {0x00, 0x53, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModeCommandFrame(c.cmd, c.mode, c.arg), c.frame);

    // The year goes out as its last two digits, 2026 as 26, followed by month, day, hour, minute
    // and second.
    EXPECT_EQ(AdjustTimeFrame(2026, 12, 14, 9, 5, 30), (Bytes{0x00, 0x60, 26, 12, 14, 9, 5, 30}));
    // Alarm frames share the 0x60 code; 0xFD as the third byte sets them apart from the time
    // frame, three zero bytes follow, then hour and minute, with 0xFF 0xFF in their place to
    // delete.
    EXPECT_EQ(SetAlarmFrame(23, 59), (Bytes{0x00, 0x60, 0xFD, 0, 0, 0, 23, 59}));
    EXPECT_EQ(DeleteAlarmFrame(), (Bytes{0x00, 0x60, 0xFD, 0, 0, 0, 0xFF, 0xFF}));
    // The record number frame puts 0xFE there and carries the five given bytes as they are.
    EXPECT_EQ(WriteRecordNoFrame({12, 34, 56, 78, 90}), (Bytes{0x00, 0x60, 0xFE, 12, 34, 56, 78, 90}));
}

TEST(DataBlocks, ChecksumCoversFlagAndWraps) {
    Block b{};
    for (int i = 0; i < 128; ++i)
        b[i] = static_cast<uint8_t>(0xFF);
    b[128] = 0x81;
    // 128 * 255 + 0x81 = 32769 -> low byte 0x01
    EXPECT_EQ(BlockSum(b.data()), 0x01);
    // With that sum written into byte 129 the block checks.
    b[129] = 0x01;
    EXPECT_TRUE(CheckBlockSum(b.data()));
    b[128] = 0x80;  // the flag takes part in the sum
    EXPECT_FALSE(CheckBlockSum(b.data()));

    // The abort block is all zero data with flag 0x80, the flag of a last block, so its sum is
    // 0x80 as well.
    const Block abort = AbortBlock();
    EXPECT_TRUE(IsLastBlock(abort.data()));
    EXPECT_EQ(abort[129], 0x80);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(abort[i], 0);

    const uint8_t data[3] = {1, 2, 3};
    // Three bytes with last set to false: flag 0x81, sum 6 + 0x81 = 0x87, and the unused data
    // bytes stay zero.
    const Block m = MakeDataBlock(data, 3, false);
    EXPECT_EQ(m[128], 0x81);
    EXPECT_EQ(m[129], (1 + 2 + 3 + 0x81) & 0xFF);
    EXPECT_EQ(m[3], 0);
}

TEST(BlockReplies, RecognisedOnlyWithTheRightCodeAndByte) {
    // Block replies are three bytes: 0x00, a code (0xA8 next, 0xA7 end) and a byte that must equal
    // the one expected; the other code or a short length is refused.
    const uint8_t next[] = {0x00, 0xA8, 0x5A};
    const uint8_t end[] = {0x00, 0xA7, 0x5A};
    EXPECT_TRUE(IsNextReply(next, 3, 0x5A));
    EXPECT_FALSE(IsNextReply(next, 3, 0x5B));
    EXPECT_FALSE(IsNextReply(end, 3, 0x5A));
    EXPECT_TRUE(IsEndReply(end, 3, 0x5A));
    EXPECT_FALSE(IsEndReply(end, 2, 0x5A));
    // BlockReply lays out any code and byte in the same three-byte form.
    EXPECT_EQ(BlockReply(0xE8, 0x81), (Bytes{0x00, 0xE8, 0x81}));

    // Acknowledgements are 0x00 0xA0 followed by the command byte of the frame they answer, such
    // as 0x12 for an upload of MSG, so the mode has to match.
    const uint8_t upMsg[] = {0x00, 0xA0, 0x12}, upStudy[] = {0x00, 0xA0, 0x14}, dnFile[] = {0x00, 0xA0, 0x23};
    EXPECT_TRUE(IsUploadAck(upMsg, 3, ModeCode::Msg));
    EXPECT_FALSE(IsUploadAck(upMsg, 3, ModeCode::Study));
    EXPECT_TRUE(IsUploadAck(upStudy, 3, ModeCode::Study));
    EXPECT_TRUE(IsDownloadAck(dnFile, 3, ModeCode::File));
    EXPECT_FALSE(IsDownloadAck(dnFile, 3, ModeCode::Msg));
    const uint8_t todoAck[] = {0x00, 0xA0, 0x11};
    EXPECT_FALSE(IsUploadAck(todoAck, 3, ModeCode::Todo));
}

// The recorder's prompt found in bytes that come in pieces: split anywhere,
// behind a byte that begins it too, twice in a row; what the pieces end
// with of its beginning is what may still become one.
TEST(PromptScan, PromptsSplitAcrossPiecesAreFoundOnce) {
    // Each case feeds its pieces to one fresh scanner; prompts is the total Feed returned, and
    // partial how many bytes of a prompt's beginning are held at the end.
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        int prompts;
        size_t partial;
    };
    // The prompt is 00 50 A0. In "behind a broken one" the 00 50 not followed by A0 is dropped and
    // the scan picks up at the next 00; in "its first two bytes last" the leading A0 counts for
    // nothing and 00 50 is held.
    const Case cases[] = {
        {"whole", {{0x00, 0x50, 0xA0}}, 1, 0},
        {"split after its first byte", {{0x13, 0x00}, {0x50, 0xA0, 0x7F}}, 1, 0},
        {"split after its second byte", {{0x00, 0x50}, {0xA0}}, 1, 0},
        {"a byte at a time", {{0x00}, {0x50}, {0xA0}}, 1, 0},
        {"behind zero bytes", {{0x00, 0x00, 0x00, 0x50, 0xA0}}, 1, 0},
        {"behind a broken one", {{0x00, 0x50, 0x00, 0x50, 0xA0}}, 1, 0},
        {"twice in a row", {{0x00, 0x50, 0xA0, 0x00}, {0x50, 0xA0}}, 2, 0},
        {"its bytes out of order", {{0x50, 0xA0, 0x00, 0xA0, 0x50}}, 0, 0},
        {"its first byte last", {{0x50, 0xA0, 0x00}}, 0, 1},
        {"its first two bytes last", {{0xA0}, {0x00, 0x50}}, 0, 2},
    };
    for (const Case& c : cases) {
        PromptScan scan;
        int found = 0;
        for (const Bytes& piece : c.pieces)
            found += scan.Feed(piece);
        EXPECT_EQ(found, c.prompts) << c.name;
        EXPECT_EQ(scan.partial(), c.partial) << c.name;
    }
    // IsPrompt needs all three bytes; the acknowledgement holds the same bytes in another order
    // and is no prompt.
    const uint8_t prompt[] = {0x00, 0x50, 0xA0}, ack[] = {0x00, 0xA0, 0x50};
    EXPECT_TRUE(IsPrompt(prompt, 3));
    EXPECT_FALSE(IsPrompt(prompt, 2));
    EXPECT_FALSE(IsPrompt(ack, 3));
}

// How many bytes of an answer can have come: the question crosses the line
// first, then each byte of the answer takes its byte time, a recorder
// running up to 0.5 % fast taken into account.
TEST(LineTiming, AnAnswerNeedsTheQuestionAndItsOwnBytesOnTheLine) {
    // Nanoseconds for n byte times at 115200 baud, rounded up.
    auto byteTimes = [](int64_t n) { return (n * 10'000'000'000 + 115199) / 115200; };
    // One byte is 10 bits, about 86,806 ns at 115200 baud and about 86,372 ns from a recorder 0.5
    // % fast. After the three question bytes, 86,300 ns more falls short of one fast byte, while
    // 86,400 ns is past it. One second late: 1e9 ns less the question's 260,417 ns, divided by
    // 86,372, gives 11574 whole bytes.
    struct Case {
        int64_t elapsedNs;
        size_t question;
        int64_t most;
    };
    // A block is 130 bytes: 130 byte times after the question give 130, and one fewer give 129,
    // too few for a whole block. A negative or zero time gives 0.
    const Case cases[] = {
        {-5, 3, 0},
        {0, 3, 0},
        {byteTimes(3), 3, 0},           // the reply has only just crossed
        {byteTimes(3) + 86'300, 3, 0},  // the first byte back, 0.5 % fast, is not whole yet
        {byteTimes(3) + 86'400, 3, 1},
        {byteTimes(203), 3, 201},       // 200 byte times, 0.5 % fast
        {byteTimes(133), 3, 130},       // a block after a block reply
        {byteTimes(136), 3, 133},       // the UploadFile acknowledgement and a block
        {byteTimes(132), 3, 129},       // a block whole sooner answers nothing
        {byteTimes(10), 0, 10},
        {1'000'000'000, 3, 11574},      // a look one second late
        {INT64_MAX, 3, 115772},         // beyond 10 s nothing changes any more
    };
    for (const Case& c : cases)
        EXPECT_EQ(MostAnswerBytes(c.elapsedNs, c.question), c.most) << c.elapsedNs << " ns, " << c.question;
}

// At 16 bytes a record, a block's 128 data bytes hold at most eight; parsing stops at the first
// empty slot, here the zeroed ones, and each entry takes the section passed in, 4 here. The count
// returned equals the entries appended.
TEST(AudioRecords, ParsedUntilTheFirstEmptySlot) {
    struct Case {
        int records;
        int expected;
    };
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{8, 8}}) {
        Block b{};
        for (int i = 0; i < c.records; ++i) {
            auto r = AudioRec(static_cast<uint8_t>(i + 1), 1, 0, 1, 30, 4, 3, 7, 9, 5);
            std::copy(r.begin(), r.end(), b.begin() + 16 * i);
        }
        std::vector<AudioListEntry> out;
        EXPECT_EQ(ParseAudioRecords(b.data(), 4, out), c.expected);
        ASSERT_EQ(out.size(), static_cast<size_t>(c.expected));
        for (int i = 0; i < c.expected; ++i) {
            EXPECT_EQ(out[i].number, i + 1);
            EXPECT_EQ(out[i].section, 4);
        }
    }
}

// Rate codes 0 to 4 have texts and 5 has none; lengths print as hh:mm:ss with hours widened past
// two digits, so 100 stays "100"; the year byte is added to 2000, and creation times always end in
// ":00".
TEST(AudioRecords, Texts) {
    struct Case {
        std::array<uint8_t, 16> rec;
        const char* rate;
        const char* length;
        const char* created;
    };
    const Case cases[] = {
        {AudioRec(1, 0, 1, 2, 3, 4, 3, 7, 9, 5), "12.8Kbps", "01:02:03", "2004-03-07 09:05:00"},
        {AudioRec(2, 1, 0, 0, 0, 0, 1, 1, 0, 0), "32Kbps", "00:00:00", "2000-01-01 00:00:00"},
        {AudioRec(3, 2, 10, 59, 59, 99, 12, 31, 23, 59), "1.2Kbps", "10:59:59", "2099-12-31 23:59:00"},
        {AudioRec(4, 3, 0, 0, 1, 6, 6, 6, 6, 6), "2.0Kbps", "00:00:01", "2006-06-06 06:06:00"},
        {AudioRec(5, 4, 0, 0, 1, 6, 6, 6, 6, 6), "4.8Kbps", "00:00:01", "2006-06-06 06:06:00"},
        {AudioRec(6, 5, 100, 0, 1, 6, 6, 6, 6, 6), "", "100:00:01", "2006-06-06 06:06:00"},
    };
    for (const auto& c : cases) {
        const AudioListEntry e = ParseAudioRecord(c.rec.data(), 1);
        EXPECT_EQ(e.rateText, c.rate);
        EXPECT_EQ(e.lengthText, c.length);
        EXPECT_EQ(e.createdText, c.created);
    }
}

TEST(FileHead, LayoutOfNameSizeAndTime) {
    // The name, trimmed of the spaces and tab around it, starts at byte 1 with a zero after it.
    // The size goes one digit value per byte from 101, 1234 as 1 2 3 4, ended by 0x68. The date
    // starts at 111 as two-digit year, month, day, hour, minute and second. A head block carries
    // flag 0x81 and a valid sum.
    const Block b = BuildFileHeadBlock("  report.txt\t", 1234, {2004, 3, 7, 9, 5, 30});
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 1), 10), "report.txt");
    EXPECT_EQ(b[11], 0x00);
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 101, b.begin() + 106)), (std::vector<uint8_t>{1, 2, 3, 4, 0x68}));
    EXPECT_EQ(b[106], 0x00);
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 111, b.begin() + 117)), (std::vector<uint8_t>{4, 3, 7, 9, 5, 30}));
    for (int i = 117; i < 128; ++i)
        EXPECT_EQ(b[i], 0);
    EXPECT_EQ(b[128], 0x81);
    EXPECT_TRUE(CheckBlockSum(b.data()));
}

TEST(FileHead, LongNamesAndLargeSizesStayInTheirFields) {
    // The name field runs from byte 1 to 100, so a 150-byte name is cut at byte 100 and the size
    // digits still begin at 101.
    const std::string longName(150, 'n');
    Block b = BuildFileHeadBlock(longName, 0, {});
    EXPECT_EQ(b[100], 'n');
    EXPECT_EQ(b[101], 0);     // size 0: one digit 0
    EXPECT_EQ(b[102], 0x68);  // then the terminator

    // A multi-byte character is never cut in half at the field's end.
    std::string utf8(99, 'a');
    utf8 += "\xC3\xA9";  // 'é' would end at byte 101
    b = BuildFileHeadBlock(utf8, 5, {});
    // The two bytes of the accented letter would fill 100 and 101, so both are left out and byte
    // 100 stays zero.
    EXPECT_EQ(b[99], 'a');
    EXPECT_EQ(b[100], 0);

    // Ten digits fill the field with no terminator and still read back.
    b = BuildFileHeadBlock("big", 1234567890ULL, {});
    Block rec{};
    rec[0] = 1;
    // In the recorder's record a record number comes first, so head bytes 0 to 126 land at 1 to
    // 127 and the size is read from byte 102 on.
    std::copy(b.begin(), b.begin() + 127, rec.begin() + 1);
    EXPECT_EQ(ParseFileRecordEntry(rec.data()).size, 1234567890ULL);
}

TEST(FileRecords, ParsedFromTheRecorderLayout) {
    // The recorder's FileRecord: number, then the FileHead one byte further on.
    const Block head = BuildFileHeadBlock("notes.doc", 1234, {2004, 3, 7, 9, 5, 30});
    // Record number 3 in byte 0 and the head one byte further on, sealed with flag 0x80 and a
    // fresh sum.
    Block rec{};
    rec[0] = 3;
    std::copy(head.begin(), head.begin() + 127, rec.begin() + 1);
    rec[128] = 0x80;
    rec[129] = BlockSum(rec.data());
    std::vector<FileListEntry> out;
    // ParseFileRecord appends one entry, its size text the decimal of the parsed size.
    ParseFileRecord(rec.data(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].number, 3);
    EXPECT_EQ(out[0].name, "notes.doc");
    EXPECT_EQ(out[0].sizeText, "1234");
    EXPECT_EQ(out[0].dateText, "2004-03-07 09:05:30");

    // No terminator and a byte that is no digit: size 0.
    rec[102] = 1;
    rec[103] = 0x33;
    for (int i = 104; i < 112; ++i)
        rec[i] = 0;
    rec[106] = 0;
    EXPECT_EQ(ParseFileRecordEntry(rec.data()).size, 0u);

    // A record number 0 is kept.
    Block empty = BlockOf({}, 0x80);
    ParseFileRecord(empty.data(), out);
    EXPECT_EQ(out.back().number, 0);
}

// Bytes 3-4 and 5-6 are big-endian counts in a unit set by byte 2: in these cases codes 1 and 3
// give 4 KB, 5 gives 8, 7 gives 16 and 9 gives 0. Total is count times unit, 0x0100 at 8 KB being
// 2048. Free is its count times the unit less 480 KB, never below 0: 256 x 8 - 480 = 1568, while
// 16 x 8 - 480 gives 0.
TEST(SpaceReply, UnitsAndTheReservedSpace) {
    struct Case {
        std::array<uint8_t, 7> rx;
        bool accepted;
        int unit, total, free;
    };
    const Case cases[] = {
        {{0, 0, 5, 0x01, 0x00, 0x00, 0x10}, true, 8, 2048, 0},
        {{0, 0, 5, 0x01, 0x00, 0x01, 0x00}, true, 8, 2048, 1568},
        {{0, 0, 1, 0x00, 0x10, 0x00, 0x10}, true, 4, 64, 0},
        {{0, 0, 7, 0x10, 0x00, 0x08, 0x00}, true, 16, 65536, 32288},
        {{0, 0, 9, 0x10, 0x00, 0x08, 0x00}, true, 0, 0, 0},
        {{0, 0x33, 3, 0x00, 0xFF, 0x00, 0xFF}, true, 4, 1020, 540},
        {{0, 0xE0, 5, 0x01, 0x00, 0x01, 0x00}, false, 1, 2, 3},
    };
    for (const auto& c : cases) {
        // Starting at 1, 2 and 3 shows that a refused reply leaves all three untouched; a second
        // byte of 0xE0 is refused, 0x33 is not.
        SpaceStatus s{1, 2, 3};
        EXPECT_EQ(ParseSpaceReply(c.rx.data(), s), c.accepted);
        EXPECT_EQ(s.unitKB, c.unit);
        EXPECT_EQ(s.totalKB, c.total);
        EXPECT_EQ(s.freeKB, c.free);
    }
}

// The first byte must be 0; each of the five after it prints in decimal with at least two digits,
// so 120 widens the text to eleven characters. A refused reply leaves the string as it was.
TEST(RecordNoReply, TwoDigitsPerValue) {
    std::string no = "unchanged";
    const uint8_t good[] = {0, 1, 23, 45, 67, 89};
    EXPECT_TRUE(ParseRecordNoReply(good, no));
    EXPECT_EQ(no, "0123456789");
    const uint8_t wide[] = {0, 0, 0, 0, 0, 120};
    EXPECT_TRUE(ParseRecordNoReply(wide, no));
    EXPECT_EQ(no, "00000000120");
    const uint8_t bad[] = {1, 1, 2, 3, 4, 5};
    EXPECT_FALSE(ParseRecordNoReply(bad, no));
    EXPECT_EQ(no, "00000000120");
}

TEST(RateCodes, ExtensionsBothWays) {
    struct Case {
        const char* path;
        int code;
    };
    // -1 for no extension, an empty one, a dot only in a directory name, or a number with no rate
    // (64, 99999); -2 for an extension holding a non-digit. The extension is read as a number, so
    // .032 counts as .32.
    const Case cases[] = {
        {"a.128", 0}, {"a.32", 1},        {"a.12", 2}, {"a.20", 3},  {"a.48", 4},
        {"a.wav", -2}, {"a.64", -1},      {"a.", -1},  {"a", -1},    {"dir.32/file", -1},
        {"x.1x", -2}, {"/p/q.r/s.48", 4}, {"a.032", 1}, {"a.99999", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateCodeFromExtension(c.path), c.code) << c.path;

    // The extension of each rate shown ("12.8Kbps" is stored as .128);
    // unknown codes have neither a text nor an extension.
    struct Rate {
        int code;
        const char* text;
        const char* ext;
    };
    const Rate rates[] = {{0, "12.8Kbps", ".128"}, {1, "32Kbps", ".32"}, {2, "1.2Kbps", ".12"},
                          {3, "2.0Kbps", ".20"},   {4, "4.8Kbps", ".48"}, {5, "", ""}, {255, "", ""}};
    for (const auto& r : rates) {
        EXPECT_EQ(RateText(static_cast<uint8_t>(r.code)), r.text) << r.code;
        EXPECT_EQ(ExtensionForRateCode(r.code), r.ext) << r.code;
    }
    // Each known code's extension reads back as that same code.
    for (int code = 0; code <= 4; ++code)
        EXPECT_EQ(RateCodeFromExtension("x" + ExtensionForRateCode(code)), code);
}

TEST(RecordSize, EstimatedFromLengthAndRate) {
    // The record's length fields (hours, minutes, seconds) and rate code as
    // the recorder lists them.
    struct Case {
        uint8_t h, m, s;
        uint8_t rate;
        long long size;
    };
    // Size is seconds times the rate's bytes a second: 90 s at 32 kbit/s (4000 B/s) is 360000, at
    // 1.2 kbit/s 13500; 12.8, 2.0 and 4.8 kbit/s give 1600, 250 and 600 a second. An unknown rate
    // or a length field over 99 gives 0, yet 99:99:99 still counts as 362439 s.
    const Case cases[] = {
        {0, 1, 30, 1, 360000}, {0, 1, 30, 2, 13500}, {0, 0, 1, 0, 1600},       {0, 0, 1, 3, 250},
        {0, 0, 1, 4, 600},     {1, 0, 0, 1, 14400000}, {0, 1, 30, 9, 0},       // unknown rate
        {100, 1, 30, 1, 0},    {0, 200, 30, 1, 0},   {0, 1, 255, 1, 0},        // a field beyond two digits
        {99, 99, 99, 1, 1449756000},  // 362439 s at 32 kbit/s
    };
    for (const auto& c : cases) {
        const auto rec = AudioRec(1, c.rate, c.h, c.m, c.s, 4, 3, 7, 9, 5);
        const AudioListEntry e = ParseAudioRecord(rec.data(), 1);
        EXPECT_EQ(EstimateRecordSize(e.lengthSeconds, e.rateCode), c.size)
            << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << " rate " << int(c.rate);
    }
}

TEST(FileSize, ExactNameOnly) {
    // A directory of its own under the temp directory, named by the process id, removed at the
    // end.
    const auto dir = std::filesystem::temp_directory_path() / ("tethra-size-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Rec.32") << std::string(777, 'x');
    EXPECT_EQ(FileSizeByName((dir / "Rec.32").string()), 777u);
    // A name that does not exist, or a directory, gives size 0.
    EXPECT_EQ(FileSizeByName((dir / "missing.32").string()), 0u);
    EXPECT_EQ(FileSizeByName(dir.string()), 0u);
    std::filesystem::remove_all(dir);
}

// The frame codec is bytes in, bytes out: it is built without Qt.
TEST(SerialLayers, TheProtocolBuildsWithoutQt) {
#if defined(QT_CORE_LIB) || defined(QT_WIDGETS_LIB)
    // Settled at compile time: the failure is added only when this test is built with Qt's core or
    // widgets macro defined.
    ADD_FAILURE() << "the protocol library links Qt";
#endif
}
