// The byte-exact parts of the USB edition: argument encoding, memory status,
// clock and alarm payloads, the FILE-mode header, directory records and
// cache lines.
#include "DirectoryRecords.h"
#include "UsbCommands.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace tethra::usb_link {
namespace {

// Hex text is read as upper-case digits only, at most four of them, giving -1 when that rule is
// broken; "1A00" gives 0x1A00 = 6656 and the empty text gives 0. RecordNumberValue puts the record
// number into the high byte, so 1 gives 0x100 and 255 gives 0xFF00, while 256 no longer fits in a
// byte and gives -1. DownloadValue depends on both the extension and the mode: ".48" is 0x400 in
// MSG but 0 in FILE.
TEST(UsbProtocol, HexTextToNumberAndRecordValues) {
    const struct {
        const char* text;
        int32_t value;
    } hexCases[] = {{"1A00", 6656}, {"1a00", -1}, {"12345", -1}, {"", 0}, {"FF00", 0xFF00}, {"G1", -1}, {"0", 0}};
    for (const auto& c : hexCases) EXPECT_EQ(HexTextToNumber(c.text), c.value) << c.text;
    EXPECT_EQ(RecordNumberValue(1), 0x100);
    EXPECT_EQ(RecordNumberValue(255), 0xFF00);
    EXPECT_EQ(RecordNumberValue(256), -1);
    EXPECT_EQ(DownloadValue("a.128", kModeMsg), 0u);
    EXPECT_EQ(DownloadValue("a.32", kModeStudy), 0x100u);
    EXPECT_EQ(DownloadValue("a.48", kModeMsg), 0x400u);
    EXPECT_EQ(DownloadValue("a.48", kModeFile), 0u);
}

// In each reply, byte 0 is the unit code, bytes 1–2 are the big-endian total block count (0x0100 =
// 256) and bytes 3–4 are the free count (0x0080 = 128). Each count is multiplied by the KB per
// block of that code, and codes 0, 8 and 9 give zero.
TEST(UsbProtocol, MemoryStatusForEveryUnitCode) {
    // Unit code -> KB per block.
    const uint32_t kb[] = {0, 4, 4, 4, 8, 8, 16, 16, 0, 0};
    for (int code = 0; code < 10; ++code) {
        const uint8_t reply[] = {static_cast<uint8_t>(code), 0x01, 0x00, 0x00, 0x80};
        auto space = DecodeSpaceReply(reply);
        ASSERT_TRUE(space) << code;
        EXPECT_EQ(space->total, 256 * kb[code]) << code;
        EXPECT_EQ(space->free, 128 * kb[code]) << code;
    }
    // Code 7 is 16 KB per block, so 0xFFFF blocks make 65535 × 16 = 1048560 KB; an unknown code
    // gives zeros rather than a failure.
    const uint8_t biggest[] = {7, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(DecodeSpaceReply(biggest), (SpaceKb{1048560, 1048560}));
    const uint8_t unknown[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(DecodeSpaceReply(unknown), (SpaceKb{0, 0}));
    // Only exactly five bytes are a memory status.
    const uint8_t six[] = {6, 1, 0, 0, 0x80, 0};
    // The same bytes cut to four or to zero, or left at six, are all refused: the length must be
    // exactly five.
    EXPECT_FALSE(DecodeSpaceReply(std::span<const uint8_t>(six, 4)));
    EXPECT_FALSE(DecodeSpaceReply(std::span<const uint8_t>(six, 0)));
    EXPECT_FALSE(DecodeSpaceReply(six));
}

// The year is stored as tm_year - 100 (103 gives 3, 126 gives 26) and the month as tm_mon + 1;
// day, hour, minute and second are copied unchanged.
TEST(UsbProtocol, ClockAndAlarmPayloads) {
    std::tm t{};
    t.tm_year = 103;  // 2003
    t.tm_mon = 4;
    t.tm_mday = 9;
    t.tm_hour = 2;
    t.tm_min = 43;
    t.tm_sec = 57;
    EXPECT_EQ(MakeClockPayload(t), (ClockPayload{3, 5, 9, 2, 43, 57}));
    t.tm_year = 126;  // 2026
    t.tm_mon = 11;
    EXPECT_EQ(MakeClockPayload(t), (ClockPayload{26, 12, 9, 2, 43, 57}));

    const struct {
        int hour, minute;
        bool ok;
    } alarms[] = {{0, 0, true}, {23, 59, true}, {24, 0, false}, {12, 60, false}, {-1, 5, false}};
    for (const auto& a : alarms) {
        auto p = MakeAlarmPayload(a.hour, a.minute);
        ASSERT_EQ(p.has_value(), a.ok) << a.hour << ":" << a.minute;
        if (p) {
            EXPECT_EQ(*p, (AlarmPayload{static_cast<uint8_t>(a.hour), static_cast<uint8_t>(a.minute)}));
        }
    }
}

// The 128-byte header keeps byte 0 zero, holds only the base name of the path from byte 1, the
// decimal size from byte 101, and the date as twelve digits with no separators from byte 116 to
// the end.
TEST(UsbProtocol, FileHeadHoldsNamesThatFitAndRefusesOthers) {
    FileHead head;
    ASSERT_TRUE(BuildFileHeadText({"/home/u/a.txt", "1234", "03-05-09 02:43:57", 0}, head));
    std::vector<uint8_t> expected(128, 0);
    const std::string name = "a.txt", size = "1234", digits = "030509024357";
    std::copy(name.begin(), name.end(), expected.begin() + 1);
    std::copy(size.begin(), size.end(), expected.begin() + 101);
    std::copy(digits.begin(), digits.end(), expected.begin() + 116);
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.end()), expected);

    // The lengths sit around the limit: 99 characters still leave byte 100 as the zero that ends
    // the name, while 100 or more are refused.
    for (size_t length : {0u, 1u, 99u, 100u, 300u}) {
        SCOPED_TRACE(length);
        // The header is filled with 0xEE first, so the test can see whether a refused call wrote
        // anything and whether an accepted one cleared the bytes after the name.
        head.fill(0xEE);
        const std::string n(length, 'n');
        const bool fits = length <= 99;
        ASSERT_EQ(BuildFileHeadText({"dir/" + n, "007", "26-12-14 17:05:53", 0}, head), fits);
        if (!fits) {
            EXPECT_EQ(head[0], 0xEE) << "a refused header is left alone";
            continue;
        }
        EXPECT_EQ(head[0], 0);
        EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 1 + static_cast<long>(length)), n);
        for (size_t i = 1 + length; i < 101; ++i) ASSERT_EQ(head[i], 0) << i;
        // The size "007" is stored as "7": leading zeros are not kept.
        EXPECT_EQ(std::string(head.begin() + 101, head.begin() + 102), "7");
        EXPECT_EQ(std::string(head.begin() + 116, head.end()), "261214170553");
    }
    // A size with a non-digit, a size of 16 digits (more than the 15 bytes from 101 to 115), a
    // date without its time, and a name with an embedded NUL are each refused.
    EXPECT_FALSE(BuildFileHeadText({"a", "12x", "03-05-09 02:43:57", 0}, head));
    EXPECT_FALSE(BuildFileHeadText({"a", "1234567890123456", "03-05-09 02:43:57", 0}, head));
    EXPECT_FALSE(BuildFileHeadText({"a", "1", "03-05-09", 0}, head));
    EXPECT_FALSE(BuildFileHeadText({std::string("a\0b", 3), "1", "03-05-09 02:43:57", 0}, head));
    // Sizes beyond 32 bits are printed as they are.
    ASSERT_TRUE(BuildFileHeadText({"big", "5000000000", "03-05-09 02:43:57", 0}, head));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&head[101])), "5000000000");
}

TEST(UsbProtocol, DirectoryRecordsBecomeRows) {
    // Byte 0 is the number, byte 1 the rate code, bytes 2–4 the length (0, 1, 0x17 = 23 gives
    // 00:01:23), bytes 5–7 the date and bytes 8–9 the hour and minute (0x0E, 0x1E gives 14:30);
    // the last six bytes do not show up in the row.
    uint8_t audio[16] = {0x02, 0x01, 0x00, 0x01, 0x17, 0x03, 0x05, 0x09, 0x0E, 0x1E, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ParseUsbAudioRecord(audio), (AudioRow{2, "32Kbps", "00:01:23", "03-05-09 14:30", false}));
    // Rate code 7 is outside the five known codes, so it gives an empty rate text instead of a
    // failure.
    audio[1] = 0x07;
    EXPECT_EQ(ParseUsbAudioRecord(audio).rateText, "");
    const char* rates[] = {"12.8Kbps", "32Kbps", "1.2Kbps", "2.0Kbps", "4.8Kbps"};
    for (uint8_t code = 0; code < 5; ++code) EXPECT_EQ(RateText(code), rates[code]);

    uint8_t file[128] = {};
    file[0] = 3;
    // The name fills all 100 bytes with no terminating zero, yet it is read as exactly 100
    // characters and does not run on into the size field.
    for (int i = 1; i <= 100; ++i) file[i] = 'x';
    std::memcpy(file + 101, "1234", 4);
    std::memcpy(file + 116, "030509024357", 12);
    const FileRow row = ParseUsbFileRecord(file);
    EXPECT_EQ(row.number, 3u);
    EXPECT_EQ(row.name, std::string(100, 'x'));
    EXPECT_EQ(row.sizeText, "1234");
    EXPECT_EQ(row.dateText, "03-05-09 02:43:57");
    // A FILE record one byte short of 128, or an audio record one byte short of 16, is refused.
    EXPECT_FALSE(ParseRecord(kModeFile, std::span<const uint8_t>(file, 127)));
    EXPECT_FALSE(ParseRecord(kModeMsg, std::span<const uint8_t>(file, 15)));
}

// Every row must go through FormatCacheLine and ParseCacheLine and come back equal. The names
// carry the cache's field separator, line breaks, a leading space, non-ASCII text and percent
// signs, so each of these must be escaped on one line and restored.
TEST(UsbProtocol, CacheLinesKeepEveryTextAndOneLinePerRow) {
    const RecordRow rows[] = {
        AudioRow{1, "4.8Kbps", "00:00:07", "03-05-09 14:30", false},
        AudioRow{2, "", "00:01:00", "26-01-01 00:00", false},  // empty rate text
        FileRow{1, "a|b.txt", "12", "03-05-09 02:43:57", false},
        FileRow{2, "line\r\nbreak", "0", "03-05-09 02:43:57", false},
        FileRow{3, " leading space", "", "", false},
        FileRow{4, "Grüße 录音 100%.txt", "5000000000", "26-12-14 17:05:53", false},
        FileRow{5, "%7C", "1", "x", false},
        FileRow{6, "%", "%", "%", false},
    };
    for (const RecordRow& row : rows) {
        const std::string line = FormatCacheLine(row);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line[0], '\n');
        const int mode = std::holds_alternative<FileRow>(row) ? kModeFile : kModeMsg;
        // The line does not hold the row number, so it is passed in from the row being checked.
        auto back = ParseCacheLine(mode, line, RowNumber(row));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, row);
    }
    // The audio line as the cache has always written it.
    EXPECT_EQ(FormatCacheLine(rows[0]), "4.8Kbps 00:00:07 03-05-09 14:30");
    // The audio line has no number of its own, so the 4 given here is what the parsed row carries.
    auto listed = ParseCacheLine(kModeStudy, "4.8Kbps 00:00:07 03-05-09 14:30", 4);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (RecordRow{AudioRow{4, "4.8Kbps", "00:00:07", "03-05-09 14:30", false}}));
    // Lines this format does not write.
    EXPECT_FALSE(ParseCacheLine(kModeFile, "", 1));
    EXPECT_FALSE(ParseCacheLine(kModeFile, "a|b", 1));
    EXPECT_FALSE(ParseCacheLine(kModeFile, "a%zz|1|2", 1));
    EXPECT_FALSE(ParseCacheLine(kModeMsg, "4.8Kbps", 1));
}

TEST(UsbProtocol, DiagnosticHexTexts) {
    std::vector<uint8_t> bytes(17);
    // The 17 bytes run 0x01, 0x11, up to 0xF1, and the seventeenth wraps from 257 to 0x01. The
    // line break that the dump puts after "f1 " therefore shows that sixteen bytes go on each
    // line.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 16 + 1);
    const std::string dump = HexDump(bytes, 3);
    EXPECT_EQ(dump.rfind("\xe7\xac\xac" "3\xe5\x8c\x85\xe6\x95\xb0\xe6\x8d\xae:01 11 21 ", 0), 0u);
    EXPECT_NE(dump.find("f1 \n01 \n"), std::string::npos);
    // A one-digit group is accepted as the last group ("3" gives 0x03). In the middle, the bytes
    // before it are kept and reading stops there.
    EXPECT_EQ(HexTextToBytes("1A 2B 3"), (std::vector<uint8_t>{0x1A, 0x2B, 0x03}));
    EXPECT_EQ(HexTextToBytes("1A 2 3C"), (std::vector<uint8_t>{0x1A}));
}

}  // namespace
}  // namespace tethra::usb_link
