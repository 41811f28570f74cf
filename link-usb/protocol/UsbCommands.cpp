/*
 * Turns the recorder's fixed command table into USB request bytes and encodes the values and
 * payloads those requests carry. The mode-index helpers pick an entry of the table.
 * BuildRegisterRequest and BuildCommandDataBlock then make the 20-byte request record and the data
 * block it points at. Other encoders produce record-number and download values, decode the memory
 * status, and build the clock, alarm and FILE-mode header payloads. Apart from the constant table
 * there is no shared state, so the functions can be called in any order.
 */
#include "UsbCommands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tethra::usb_link {

const std::array<UsbCommand, kUsbCommandCount> UsbCommandTable = {{
    {0xA2, 0x40, 0},   // 0  ReadDirectory MSG
    {0xA1, 0x40, 0},   // 1  ReadDirectory TODO
    {0xA3, 0x40, 0},   // 2  ReadDirectory FILE
    {0xA4, 0x40, 0},   // 3  ReadDirectory STUDY
    {0x11, 0xC0, 0},   // 4  UploadFile TODO
    {0x12, 0xC0, 0},   // 5  UploadFile MSG
    {0x13, 0xC0, 0},   // 6  UploadFile FILE
    {0x14, 0xC0, 0},   // 7  UploadFile STUDY
    {0x50, 0xC0, 0},   // 8  ReadSpace
    {0x52, 0xC0, 0},   // 9  ReadRecord MSG
    {0x51, 0xC0, 0},   // 10 ReadRecord TODO
    {0x53, 0xC0, 0},   // 11 ReadRecord FILE
    {0x54, 0xC0, 0},   // 12 ReadRecord STUDY
    {0x61, 0xC0, 10},  // 13 (no command)
    {0x62, 0x40, 0},   // 14 AdjustTime
    {0x22, 0x40, 0},   // 15 DownloadFile MSG
    {0x21, 0x40, 0},   // 16 DownloadFile TODO
    {0x23, 0x40, 1},   // 17 DownloadFile FILE
    {0x24, 0x40, 0},   // 18 DownloadFile STUDY
    {0x63, 0x40, 0},   // 19 (no command)
    {0x64, 0x40, 0},   // 20 SetAlarm
    {0x65, 0x40, 0},   // 21 (no command)
    {0x40, 0x40, 0},   // 22 (no command)
    {0x42, 0x40, 0},   // 23 DeleteRecord MSG
    {0x41, 0x40, 0},   // 24 DeleteRecord TODO
    {0x43, 0x40, 0},   // 25 DeleteRecord FILE
    {0x44, 0x40, 0},   // 26 DeleteRecord STUDY
    {0x88, 0x40, 0},   // 27 AbortDownload
    {0x87, 0x40, 0},   // 28 AbortUpload
    {0x66, 0x40, 0},   // 29 DeleteAlarm
    {0x30, 0x40, 0},   // 30 Format
}};

// ReadDirectory occupies slots 0..3 in mode order, so the mode index is the table index.
int ReadDirectoryIndex(int mode) { return mode; }
int UploadFileIndex(int mode) {
    static constexpr int kIndex[kModeCount] = {5, 4, 6, 7};
    return kIndex[mode];
}
int ReadRecordIndex(int mode) { return 9 + mode; }
int DownloadFileIndex(int mode) { return 15 + mode; }
int DeleteRecordIndex(int mode) { return 23 + mode; }

namespace {

// Least significant byte first: 0x12345678 is written as 78 56 34 12.
void PutLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<uint8_t, 20> BuildRegisterRequest(int index, uint32_t value, uint32_t dataAddress) {
    // at() throws std::out_of_range for an index outside 0..30. The index word at bytes 12..15 is
    // always zero. Example: ReadSpace (8) with value 0 gives zeros up to byte 15, then C0 00 00
    // 00.
    const UsbCommand& c = UsbCommandTable.at(static_cast<size_t>(index));
    std::array<uint8_t, 20> r{};
    PutLe32(&r[0], value);
    PutLe32(&r[4], c.dataLength);
    PutLe32(&r[8], dataAddress);
    PutLe32(&r[12], 0);
    PutLe32(&r[16], c.typeBits);
    return r;
}

std::vector<uint8_t> BuildCommandDataBlock(int index) {
    const UsbCommand& c = UsbCommandTable.at(static_cast<size_t>(index));
    // The block is at least 8 bytes long, so byte 5 exists even for entries with data length 0 or
    // 1. Entry 13 (data length 10) gets 10 bytes.
    std::vector<uint8_t> block(std::max<size_t>(8, c.dataLength), 0);
    block[5] = c.code;
    // A one-byte data stage carries 0x00: byte 0 of the block.
    return block;
}

int32_t HexTextToNumber(const std::string& text) {
    // Rejecting more than four digits up front keeps the value at most 0xFFFF. Lower-case digits
    // are rejected too.
    if (text.size() > 4) return -1;
    int32_t value = 0;
    for (char ch : text) {
        int digit;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else return -1;
        value = value * 16 + digit;
    }
    return value;
}

int32_t RecordNumberValue(uint32_t number) {
    // The number printed in upper-case hexadecimal with "00" appended.
    char text[16];
    // Appending "00" to the hex text multiplies the number by 256: 0x2A gives "2A00", which is
    // 10752. Any number above 0xFF prints five or more digits, so HexTextToNumber returns -1.
    std::snprintf(text, sizeof text, "%X00", number);
    return HexTextToNumber(text);
}

uint32_t DownloadValue(const std::string& fileName, int mode) {
    // In the FILE mode the value is always 0. Otherwise only the ".32" and ".48" suffixes matter,
    // and every other name, ".128" included, gives 0.
    if (mode == kModeFile) return 0;
    auto endsWith = [&](const char* ext) {
        std::string e(ext);
        return fileName.size() >= e.size() && fileName.compare(fileName.size() - e.size(), e.size(), e) == 0;
    };
    if (endsWith(".32")) return 0x100;
    if (endsWith(".48")) return 0x400;
    return 0;
}

uint32_t UnitKilobytes(uint8_t unitCode) {
    // An unknown unit code gives 0 KB per block, which makes both total and free 0 in
    // DecodeSpaceReply.
    if (unitCode >= 1 && unitCode <= 3) return 4;
    if (unitCode >= 4 && unitCode <= 5) return 8;
    if (unitCode >= 6 && unitCode <= 7) return 16;
    return 0;
}

std::optional<SpaceKb> DecodeSpaceReply(std::span<const uint8_t> reply) {
    if (reply.size() != kSpaceReplyLength) return std::nullopt;
    const uint32_t unit = UnitKilobytes(reply[0]);
    // Two-byte big-endian counts scaled by the unit. Example: 04 01 00 00 80 means 8 KB blocks,
    // 256 total (2048 KB) and 128 free (1024 KB).
    const uint32_t total = 256u * reply[1] + reply[2];
    const uint32_t free = 256u * reply[3] + reply[4];
    return SpaceKb{total * unit, free * unit};
}

ClockPayload MakeClockPayload(const std::tm& local) {
    // tm_year counts from 1900, so 2024 is 124 and gives 24. Adding 100 before the second modulo
    // keeps a negative tm_year inside 0..99. tm_mon is 0-based, hence the +1.
    return {static_cast<uint8_t>(((local.tm_year % 100) + 100) % 100), static_cast<uint8_t>(local.tm_mon + 1),
            static_cast<uint8_t>(local.tm_mday),       static_cast<uint8_t>(local.tm_hour),
            static_cast<uint8_t>(local.tm_min),        static_cast<uint8_t>(local.tm_sec)};
}

std::optional<AlarmPayload> MakeAlarmPayload(int hour, int minute) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return AlarmPayload{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute)};
}

bool BuildFileHeadText(const TransferEntry& entry, FileHead& head) {
    // Only '/' is treated as a folder separator.
    const size_t slash = entry.name.find_last_of('/');
    const std::string name = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
    // Every check runs before head.fill, so a refused entry leaves the head untouched.
    if (name.size() > kFileHeadNameMax || name.find('\0') != std::string::npos) return false;

    // The size as a number, printed again in decimal: at most 15 digits.
    uint64_t size = 0;
    const char* first = entry.sizeText.data();
    const char* last = first + entry.sizeText.size();
    // The whole text must be digits: a sign, a space or a value beyond uint64 fails. Printing it
    // again drops leading zeros, so "0042" is stored as "42".
    auto [end, ec] = std::from_chars(first, last, size);
    if (ec != std::errc() || end != last) return false;
    const std::string sizeText = std::to_string(size);
    if (sizeText.size() > 15) return false;

    // "yy-MM-dd hh:mm:ss" without its separators: 12 digits.
    std::string digits;
    // Only the first 17 characters are scanned. "24-03-05 14:07:09" yields "240305140709", and
    // digits beyond 12 are cut.
    for (char ch : entry.dateText.substr(0, 17))
        if (ch != '-' && ch != ' ' && ch != ':') digits.push_back(ch);
    if (digits.size() < 12) return false;
    digits.resize(12);
    for (char ch : digits)
        if (ch < '0' || ch > '9') return false;

    // Byte 0 stays 0. The name goes into bytes 1..99, so byte 100 is always zero. The size goes
    // into 101..115 and the time digits into 116..127.
    head.fill(0);
    std::copy(name.begin(), name.end(), head.begin() + 1);
    std::copy(sizeText.begin(), sizeText.end(), head.begin() + 101);
    std::copy(digits.begin(), digits.end(), head.begin() + 116);
    return true;
}

std::string HexDump(std::span<const uint8_t> bytes, int packetNumber) {
    char line[64];
    std::snprintf(line, sizeof line, "\xe7\xac\xac%d\xe5\x8c\x85\xe6\x95\xb0\xe6\x8d\xae:", packetNumber);
    std::string out = line;
    // Each byte is written as two lower-case hex digits and a space, sixteen to a line. A final
    // partial line gets its newline after the loop; an empty span gives the header alone.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(line, sizeof line, "%02x ", bytes[i]);
        out += line;
        if ((i + 1) % 16 == 0) out += "\n";
    }
    if (bytes.size() % 16 != 0) out += "\n";
    return out;
}

std::vector<uint8_t> HexTextToBytes(const std::string& text) {
    std::vector<std::string> tokens;
    size_t at = 0;
    // The text is split on spaces, and runs of spaces produce no empty tokens.
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) space = text.size();
        if (space > at) tokens.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const bool lastToken = i + 1 == tokens.size();
        // Stops at the first token shorter than two characters unless it is the last one: "0A 1
        // 2B" gives only 0x0A.
        if (tokens[i].size() < 2 && !lastToken) break;
        // An invalid token (lower-case, or more than four characters) yields -1 & 0xFF = 0xFF. A
        // three- or four-digit token keeps only its low byte.
        out.push_back(static_cast<uint8_t>(HexTextToNumber(tokens[i]) & 0xFF));
    }
    return out;
}

}  // namespace tethra::usb_link
