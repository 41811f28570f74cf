/*
 * Builds and reads the recorder's byte layouts with plain functions: command codes join a command
 * nibble with a mode nibble, data and FileHead blocks carry a flag at byte 128 and a checksum at
 * byte 129, and parsers turn directory, status and record-number bytes into display texts and
 * numbers. Block and status parsers take bare pointers and read fixed offsets, so the caller must
 * supply the full layout. Between calls only InitCommandTable's shared table and a PromptScan's
 * match count persist.
 */
#include "SerialFrames.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tethra::serial {

// A value outside the four modes falls through to 0.
int RecordLimit(ModeCode mode) {
    switch (mode) {
    case ModeCode::Msg: return 199;
    case ModeCode::Todo: return 50;
    case ModeCode::File: return 50;
    case ModeCode::Study: return 10;
    }
    return 0;
}

// The function-local static is built on the first call and every call returns that same object.
const CommandTable& InitCommandTable() {
    static const CommandTable table;
    return table;
}

uint8_t CommandCode(RecorderCommand command, ModeCode mode) {
    const auto m = static_cast<uint8_t>(mode);
    switch (command) {
    case RecorderCommand::UploadFile: return static_cast<uint8_t>(0x10 | m);
    case RecorderCommand::DownloadFile: return static_cast<uint8_t>(0x20 | m);
    case RecorderCommand::DeleteRecord: return static_cast<uint8_t>(0x40 | m);
    case RecorderCommand::ReadRecord: return static_cast<uint8_t>(0x50 | m);
    case RecorderCommand::Connect: return 0xAA;
    case RecorderCommand::Disconnect: return 0x00;
    case RecorderCommand::ReadSpace: return 0x50;
    case RecorderCommand::ReadRecordNo: return 0x30;
    case RecorderCommand::AdjustTime:
    case RecorderCommand::SetAlarm:
    case RecorderCommand::DeleteAlarm:
    case RecorderCommand::WriteRecordNo: return 0x60;
    }
    return 0;
}

Bytes ModeCommandFrame(RecorderCommand command, ModeCode mode, uint8_t argument) {
    return {0x00, CommandCode(command, mode), argument};
}

Bytes AdjustTimeFrame(int year, int month, int day, int hour, int minute, int second) {
    // The double modulo keeps the year byte in 0..99 even for negative input: 123 gives 23, -1
    // gives 99; other fields are cast unchecked, so values above 255 wrap.
    return {0x00, 0x60, static_cast<uint8_t>(((year % 100) + 100) % 100), static_cast<uint8_t>(month),
            static_cast<uint8_t>(day), static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
            static_cast<uint8_t>(second)};
}

Bytes SetAlarmFrame(uint8_t hour, uint8_t minute) {
    return {0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, hour, minute};
}

Bytes DeleteAlarmFrame() { return {0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0xFF, 0xFF}; }

Bytes WriteRecordNoFrame(const std::array<uint8_t, 5>& p) {
    return {0x00, 0x60, 0xFE, p[0], p[1], p[2], p[3], p[4]};
}

uint8_t BlockSum(const uint8_t* block) {
    unsigned sum = 0;
    // Running to i == kPayloadSize sums the flag byte 128 with the payload; byte 129 is left out
    // because it holds the sum.
    for (size_t i = 0; i <= kPayloadSize; ++i)
        sum += block[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

bool CheckBlockSum(const uint8_t* block) { return block[129] == BlockSum(block); }

bool IsLastBlock(const uint8_t* block) { return block[128] == kFlagLast; }

Block MakeDataBlock(const uint8_t* payload, size_t n, bool last) {
    Block b{};
    // A payload over 128 bytes is cut; a shorter or null one leaves the rest of the zeroed block
    // as zeros.
    if (payload && n)
        std::memcpy(b.data(), payload, std::min(n, kPayloadSize));
    b[128] = last ? kFlagLast : kFlagMore;
    b[129] = BlockSum(b.data());
    return b;
}

Block AbortBlock() { return MakeDataBlock(nullptr, 0, true); }

int64_t MostAnswerBytes(int64_t elapsedNs, size_t questionBytes) {
    // In units of 1/kLineBaud ns: one byte takes kBitsPerByte * 1e9 of them
    // at our speed.  Beyond 10 s the bound no longer matters, and the
    // products stay within 64 bits.
    constexpr int64_t kByteUnits = kBitsPerByte * 1'000'000'000;
    // Example: 1 ms after a 3-byte question, 1e6 * 115200 = 1.152e11 units, less 3e10 for the
    // question leaves 8.52e10; times 1005 over 1e13 gives 8.56, truncated to 8 bytes. A negative
    // elapsed time clamps to 0 and yields 0.
    const int64_t ns = std::clamp<int64_t>(elapsedNs, 0, 10'000'000'000);
    const int64_t answerUnits = ns * kLineBaud - static_cast<int64_t>(questionBytes) * kByteUnits;
    if (answerUnits <= 0)
        return 0;
    return answerUnits * (1000 + kRecorderFastPerMille) / (1000 * kByteUnits);
}

Bytes BlockReply(uint8_t code, uint8_t answeredByte) { return {0x00, code, answeredByte}; }

// Only the first three bytes are compared, so a longer buffer passes too, whereas IsPrompt wants
// exactly three.
bool IsNextReply(const uint8_t* rx, size_t n, uint8_t sentChecksum) {
    return n >= 3 && rx[0] == 0x00 && rx[1] == kReplyNext && rx[2] == sentChecksum;
}

bool IsEndReply(const uint8_t* rx, size_t n, uint8_t sentChecksum) {
    return n >= 3 && rx[0] == 0x00 && rx[1] == kReplyEnd && rx[2] == sentChecksum;
}

bool IsCommandAck(const uint8_t* rx, size_t n, uint8_t code) {
    return n >= 3 && rx[0] == 0x00 && rx[1] == 0xA0 && rx[2] == code;
}

bool IsRefusal(const uint8_t* rx, size_t n, uint8_t code) {
    return n >= 3 && rx[0] == 0x00 && rx[1] == 0xE0 && rx[2] == code;
}

bool IsPrompt(const uint8_t* rx, size_t n) {
    return n == 3 && rx[0] == kPrompt[0] && rx[1] == kPrompt[1] && rx[2] == kPrompt[2];
}

int PromptScan::Feed(const uint8_t* bytes, size_t n) {
    int found = 0;
    for (size_t i = 0; i < n; ++i) {
        // matched_ persists across calls: 00 50 fed in one call and A0 in the next counts one
        // prompt in the second call.
        if (bytes[i] == kPrompt[matched_]) {
            if (++matched_ == sizeof kPrompt) {
                ++found;
                matched_ = 0;
            }
        } else {
            // No part of the prompt repeats its beginning but its first byte.
            matched_ = bytes[i] == kPrompt[0] ? 1 : 0;
        }
    }
    return found;
}

bool IsUploadAck(const uint8_t* rx, size_t n, ModeCode mode) {
    if (mode == ModeCode::Todo)
        return false;
    return IsCommandAck(rx, n, CommandCode(RecorderCommand::UploadFile, mode));
}

bool IsDownloadAck(const uint8_t* rx, size_t n, ModeCode mode) {
    if (mode == ModeCode::Todo)
        return false;
    return IsCommandAck(rx, n, CommandCode(RecorderCommand::DownloadFile, mode));
}

namespace {

bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t max) {
    if (s.size() <= max)
        return s;
    size_t end = max;
    // Backs up over continuation bytes (10xxxxxx) at the cut, so a character straddling byte max
    // is dropped whole rather than split.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

}  // namespace

// Bytes 0x80 and above count as text, so UTF-8 characters at either end stay; an all-blank input
// gives an empty string.
std::string TrimName(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlankOrControl(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsBlankOrControl(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

Block BuildFileHeadBlock(const std::string& fileName, uint64_t size, const FileTime& t) {
    Block b{};
    // The name fills bytes 1..100 and byte 0 stays zero; trimming before cutting keeps leading
    // blanks from using up the field.
    const std::string name = CutUtf8(TrimName(fileName), 100);
    std::memcpy(b.data() + 1, name.data(), name.size());
    const uint64_t shown = std::min<uint64_t>(size, 9999999999ULL);
    const std::string digits = std::to_string(shown);
    // Digits are stored as values 0..9, not characters: size 12345 puts 1,2,3,4,5 in bytes
    // 101..105 and 0x68 in byte 106.
    for (size_t i = 0; i < digits.size(); ++i)
        b[101 + i] = static_cast<uint8_t>(digits[i] - '0');
    if (digits.size() < 10)
        b[101 + digits.size()] = 0x68;
    b[111] = static_cast<uint8_t>(((t.year % 100) + 100) % 100);
    b[112] = static_cast<uint8_t>(t.month);
    b[113] = static_cast<uint8_t>(t.day);
    b[114] = static_cast<uint8_t>(t.hour);
    b[115] = static_cast<uint8_t>(t.minute);
    b[116] = static_cast<uint8_t>(t.second);
    b[128] = kFlagMore;
    b[129] = BlockSum(b.data());
    return b;
}

uint64_t FileSizeByName(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

// Pads only 0..9: 5 gives 05, while 123 and negatives keep their own width.
std::string TwoDigits(int value) {
    return value >= 0 && value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

std::string RateText(uint8_t rateCode) {
    switch (rateCode) {
    case 0: return "12.8Kbps";
    case 1: return "32Kbps";
    case 2: return "1.2Kbps";
    case 3: return "2.0Kbps";
    case 4: return "4.8Kbps";
    default: return "";
    }
}

std::string ExtensionForRateCode(int rateCode) {
    switch (rateCode) {
    case 0: return ".128";
    case 1: return ".32";
    case 2: return ".12";
    case 3: return ".20";
    case 4: return ".48";
    default: return "";
    }
}

AudioListEntry ParseAudioRecord(const uint8_t* r, int section) {
    AudioListEntry e;
    e.number = r[0];
    e.rateCode = r[1];
    e.rateText = RateText(r[1]);
    e.lengthText = TwoDigits(r[2]) + ":" + TwoDigits(r[3]) + ":" + TwoDigits(r[4]);
    // Example: 01 02 03 gives 01:02:03 and 3723 seconds; any field above 99 leaves lengthSeconds
    // at -1 though lengthText still shows it.
    if (r[2] <= 99 && r[3] <= 99 && r[4] <= 99)
        e.lengthSeconds = r[2] * 3600 + r[3] * 60 + r[4];
    e.createdText = std::to_string(2000 + r[5]) + "-" + TwoDigits(r[6]) + "-" + TwoDigits(r[7]) + " " +
                    TwoDigits(r[8]) + ":" + TwoDigits(r[9]) + ":00";
    e.section = section;
    return e;
}

int ParseAudioRecords(const uint8_t* block, int section, std::vector<AudioListEntry>& out) {
    int n = 0;
    for (size_t i = 0; i < kAudioRecordsPerBlock; ++i) {
        const uint8_t* r = block + kAudioRecordSize * i;
        // Records after the first number 0 are never read.
        if (r[0] == 0)
            break;
        out.push_back(ParseAudioRecord(r, section));
        ++n;
    }
    return n;
}

FileListEntry ParseFileRecordEntry(const uint8_t* b) {
    FileListEntry e;
    e.number = b[0];
    e.name = TrimName(std::string(reinterpret_cast<const char*>(b + 2), 100));
    int terminator = -1;
    // Searching down from 111 makes the last 0x68 end the digits; before it, a byte above 9 adds a
    // 0 digit. Example: 4,0,9,6,0x68 from byte 102 gives 4096.
    for (int i = 111; i >= 102; --i)
        if (b[i] == 0x68) {
            terminator = i;
            break;
        }
    uint64_t size = 0;
    bool digitsOk = true;
    const int end = terminator >= 0 ? terminator : 112;
    if (terminator < 0) {
        // Ten digits leave no room for the terminator: take them when every
        // byte of the field is a digit.
        for (int i = 102; i < 112; ++i)
            if (b[i] > 9)
                digitsOk = false;
    }
    if (digitsOk)
        for (int i = 102; i < end; ++i)
            size = size * 10 + (b[i] <= 9 ? b[i] : 0);
    if (terminator < 0 && !digitsOk)
        size = 0;
    e.size = size;
    e.sizeText = std::to_string(size);
    e.dateText = std::to_string(2000 + b[112]) + "-" + TwoDigits(b[113]) + "-" + TwoDigits(b[114]) + " " +
                 TwoDigits(b[115]) + ":" + TwoDigits(b[116]) + ":" + TwoDigits(b[117]);
    return e;
}

void ParseFileRecord(const uint8_t* block, std::vector<FileListEntry>& out) {
    out.push_back(ParseFileRecordEntry(block));
}

int UnitKB(uint8_t unitCode) {
    if (unitCode >= 1 && unitCode <= 3)
        return 4;
    if (unitCode == 4 || unitCode == 5)
        return 8;
    if (unitCode == 6 || unitCode == 7)
        return 16;
    return 0;
}

bool ParseSpaceReply(const uint8_t* rx, SpaceStatus& s) {
    if (rx[1] == 0xE0)
        return false;
    const int unit = UnitKB(rx[2]);
    const int total = (rx[3] << 8) | rx[4];
    const int free = (rx[5] << 8) | rx[6];
    s.unitKB = unit;
    s.totalKB = total * unit;
    // Example: unit code 4 (8 KB), total 0x0100 and free 0x0050 give totalKB 2048 and freeKB 640 -
    // 480 = 160; 60 free units or fewer clamp to 0.
    s.freeKB = std::max(0, free * unit - 480);
    return true;
}

bool IsAcknowledgedCode(uint8_t code) {
    switch (code) {
    case 0x00:                                      // Disconnect
    case 0x11: case 0x12: case 0x13: case 0x14:     // UploadFile
    case 0x21: case 0x22: case 0x23: case 0x24:     // DownloadFile
    case 0x41: case 0x42: case 0x43: case 0x44:     // DeleteRecord
    case 0x60: case 0x61:                           // set, repeated alarm delete
        return true;
    default: return false;
    }
}

// Example: 00 A0 12 is a 3-byte acknowledgement, while 00 A0 04 is read as a 7-byte status with
// unit code 4.
size_t AckOrStatusLength(uint8_t x) { return IsAcknowledgedCode(x) ? 3 : 7; }

bool ParseRecordNoReply(const uint8_t* rx, std::string& recordNo) {
    if (rx[0] != 0x00)
        return false;
    std::string out;
    // 01 02 03 04 05 gives 0102030405; a byte of 100 or more adds three digits.
    for (int i = 1; i <= 5; ++i)
        out += TwoDigits(rx[i]);
    recordNo = out;
    return true;
}

namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int RateCodeFromExtension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return -1;
    const std::string ext = name.substr(dot);
    if (ext.size() < 2)
        return -1;
    const std::string digits = ext.substr(1);
    if (!AllDigits(digits))
        return -2;
    if (digits.size() > 4)
        return -1;
    switch (std::stoi(digits)) {
    case 128: return 0;
    case 32: return 1;
    case 12: return 2;
    case 20: return 3;
    case 48: return 4;
    default: return -1;
    }
}

int RateTenthsKbps(int rateCode) {
    switch (rateCode) {
    case 0: return 128;
    case 1: return 320;
    case 2: return 12;
    case 3: return 20;
    case 4: return 48;
    default: return 0;
    }
}

long long EstimateRecordSize(int lengthSeconds, int rateCode) {
    if (lengthSeconds < 0)
        return 0;
    // size = seconds * kbit/s * 1000 / 8 = seconds * tenths * 100 / 8
    const long long num = static_cast<long long>(lengthSeconds) * RateTenthsKbps(rateCode) * 100;
    // Adding 4 before dividing rounds halves up: 60 s at code 4 gives 60 * 48 * 100 = 288000, then
    // 36000 bytes; an unknown code has rate 0 and gives 0.
    return (num + 4) / 8;
}

}  // namespace tethra::serial
