// The recorder's USB requests: the command table, the vendor-request record
// the driver takes, the argument encoding, the memory status, the clock and
// alarm payloads and the FILE-mode header.  Bytes in, bytes out; no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tethra::usb_link {

// The recorder's modes in the order of the mode index.
enum ModeIndex : int { kModeMsg = 0, kModeTodo = 1, kModeFile = 2, kModeStudy = 3 };
inline constexpr int kModeCount = 4;

struct UsbCommand {
    uint8_t code;         // request code (bRequest), byte 5 of the data block
    uint8_t typeBits;     // 0x40 (host to device) or 0xC0 (device to host)
    uint32_t dataLength;  // length of the data stage
};

inline constexpr int kUsbCommandCount = 31;
extern const std::array<UsbCommand, kUsbCommandCount> UsbCommandTable;

// Table indexes of the command families, by mode index.
inline constexpr int kReadSpaceIndex = 8;
inline constexpr int kAdjustTimeIndex = 14;
inline constexpr int kSetAlarmIndex = 20;
inline constexpr int kAbortDownloadIndex = 27;
inline constexpr int kAbortUploadIndex = 28;
inline constexpr int kDeleteAlarmIndex = 29;
inline constexpr int kFormatIndex = 30;
int ReadDirectoryIndex(int mode);  // 0..3
int UploadFileIndex(int mode);     // TODO 4, MSG 5, FILE 6, STUDY 7
int ReadRecordIndex(int mode);     // 9..12
int DownloadFileIndex(int mode);   // 15..18
int DeleteRecordIndex(int mode);   // 23..26

// The 20-byte REGISTER_REQUEST for a table entry, little-endian: value,
// data length, the 32-bit address of the data block, index 0, type bits.
std::array<uint8_t, 20> BuildRegisterRequest(int index, uint32_t value, uint32_t dataAddress);
// The data block the request's address points at: bytes 0 to 4 zero, the
// request code in byte 5, long enough for the entry's data stage (8 bytes
// at least), zero beyond byte 5.
std::vector<uint8_t> BuildCommandDataBlock(int index);

// Value of at most four upper-case hexadecimal digits; -1 for anything else,
// 0 for an empty text.
int32_t HexTextToNumber(const std::string& text);
// The request value that carries a record number: number x 256, or -1 for a
// number the request cannot carry (above 255).
int32_t RecordNumberValue(uint32_t number);
// The download request value of a file: RateCode x 256 by the extension
// (".128" 0, ".32" 0x100, ".48" 0x400); 0 in the FILE mode.
uint32_t DownloadValue(const std::string& fileName, int mode);

// The 5-byte memory status: unit code, total and free blocks (16-bit
// big-endian).
inline constexpr size_t kSpaceReplyLength = 5;
uint32_t UnitKilobytes(uint8_t unitCode);  // 4, 8, 16 or 0
struct SpaceKb {
    uint32_t total = 0;
    uint32_t free = 0;
    bool operator==(const SpaceKb&) const = default;
};
// Refuses a reply that is not exactly five bytes long.
std::optional<SpaceKb> DecodeSpaceReply(std::span<const uint8_t> reply);

// Sent after AdjustTime: two-digit year, month, day, hour, minute, second.
using ClockPayload = std::array<uint8_t, 6>;
ClockPayload MakeClockPayload(const std::tm& local);
// Sent after SetAlarm: hour 0-23, minute 0-59; nullopt outside those.
using AlarmPayload = std::array<uint8_t, 2>;
std::optional<AlarmPayload> MakeAlarmPayload(int hour, int minute);

// One file of a transfer.
struct TransferEntry {
    std::string name;      // local file name (download: name or full path)
    std::string sizeText;  // size in bytes as decimal text
    std::string dateText;  // "yy-MM-dd hh:mm:ss"
    uint32_t value = 0;    // the transfer command's argument
};

// The 128-byte header of a FILE-mode download: 0x00, the name without its
// folder (at most 99 bytes, zero-padded to 100), the size as decimal text
// (15 bytes, zero-padded), the 12 time digits yyMMddhhmmss.
inline constexpr size_t kFileHeadLength = 128;
inline constexpr size_t kFileHeadNameMax = 99;
using FileHead = std::array<uint8_t, kFileHeadLength>;
// False (head untouched) when the name (without its folder) does not fit
// (more than 99 bytes, or a zero byte inside), the size text is not a number of at most
// 15 digits, or the date text does not give 12 digits.
bool BuildFileHeadText(const TransferEntry& entry, FileHead& head);

// Diagnostics: a numbered packet dump, and hexadecimal text back to bytes.
std::string HexDump(std::span<const uint8_t> bytes, int packetNumber);
std::vector<uint8_t> HexTextToBytes(const std::string& text);

}  // namespace tethra::usb_link
