// Everything that travels on the serial line to the recorder, byte for byte:
// command frames, acknowledgements, 130-byte data blocks with their more/last
// flag and checksum, block replies, the recorder's directory records, the
// FileHead of a FILE-mode file, the memory status and the record-number
// reply; and the texts and numbers the program derives from them.
// Pure functions, no I/O except FileSizeByName.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tethra::serial {

constexpr size_t kBlockSize = 130;
constexpr size_t kPayloadSize = 128;
// An AudioRecord is 16 bytes; a block holds up to eight.
constexpr size_t kAudioRecordSize = 16;
constexpr size_t kAudioRecordsPerBlock = kPayloadSize / kAudioRecordSize;
constexpr uint8_t kFlagMore = 0x81;
constexpr uint8_t kFlagLast = 0x80;
constexpr uint8_t kReplyNext = 0xA8;
constexpr uint8_t kReplyEnd = 0xA7;
constexpr uint8_t kReplyResend = 0xE8;

using Block = std::array<uint8_t, kBlockSize>;
using Bytes = std::vector<uint8_t>;

// The low nibble that selects a mode in a command code.
enum class ModeCode : uint8_t { Todo = 1, Msg = 2, File = 3, Study = 4 };

// Record limits per mode.
int RecordLimit(ModeCode mode);

enum class RecorderCommand {
    Connect,
    Disconnect,
    UploadFile,
    DownloadFile,
    DeleteRecord,
    ReadRecord,
    ReadSpace,
    ReadRecordNo,
    AdjustTime,
    SetAlarm,
    DeleteAlarm,
    WriteRecordNo,
};

// The command frames of the serial edition.  Built once at start-up; a
// sender copies a frame and sets its argument byte.
struct CommandTable {
    Bytes connect{0x00, 0xAA, 0x55};
    Bytes disconnect{0x00, 0x00, 0x00};
    Bytes readSpace{0x00, 0x50, 0x01};
    Bytes readRecordNo{0x00, 0x30, 0x00};
    Bytes deleteAlarmRepeat{0x00, 0x61, 0x00};
};
const CommandTable& InitCommandTable();

// Mode-dependent 3-byte frames: UploadFile 0x1m, DownloadFile 0x2m,
// DeleteRecord 0x4m, ReadRecord 0x5m with the argument given.
Bytes ModeCommandFrame(RecorderCommand command, ModeCode mode, uint8_t argument);
uint8_t CommandCode(RecorderCommand command, ModeCode mode);

// The 8-byte "set" frames (code 0x60).
Bytes AdjustTimeFrame(int year, int month, int day, int hour, int minute, int second);
Bytes SetAlarmFrame(uint8_t hour, uint8_t minute);
Bytes DeleteAlarmFrame();
Bytes WriteRecordNoFrame(const std::array<uint8_t, 5>& pairs);

// Data blocks.
uint8_t BlockSum(const uint8_t* block);       // low 8 bits of bytes 0..128
bool CheckBlockSum(const uint8_t* block);     // byte 129 == BlockSum
bool IsLastBlock(const uint8_t* block);       // byte 128 == 0x80
Block MakeDataBlock(const uint8_t* payload, size_t n, bool last);  // zero-filled, flag, checksum
Block AbortBlock();                           // all zero, flag 0x80, checksum 0x80

// The line: 115200 baud, 10 bits a byte (start, 8 data, stop).
constexpr int64_t kLineBaud = 115200;
constexpr int64_t kBitsPerByte = 10;
// The recorder's clock may run a little fast: its bytes are taken as up to
// this much shorter than ours, in thousandths (a crystal is far closer; a
// baud divisor off by 0.16 % is common).
constexpr int64_t kRecorderFastPerMille = 5;
// The most bytes of an answer the line can have brought in by elapsedNs after
// a question of questionBytes began to go out: the whole question has to
// cross the line before the recorder can start its answer, and each byte of
// the answer takes its time on the line whatever either side does.  A look
// that is late only makes elapsedNs larger.
int64_t MostAnswerBytes(int64_t elapsedNs, size_t questionBytes);

// Block replies: 00, code, the flag (or checksum) byte of the block answered.
Bytes BlockReply(uint8_t code, uint8_t answeredByte);
bool IsNextReply(const uint8_t* rx, size_t n, uint8_t sentChecksum);
bool IsEndReply(const uint8_t* rx, size_t n, uint8_t sentChecksum);
bool IsCommandAck(const uint8_t* rx, size_t n, uint8_t code);
// The recorder's refusal of a command: 00 E0 <code>.
bool IsRefusal(const uint8_t* rx, size_t n, uint8_t code);
bool IsUploadAck(const uint8_t* rx, size_t n, ModeCode mode);
bool IsDownloadAck(const uint8_t* rx, size_t n, ModeCode mode);

// The recorder's prompt, said at any time: it holds a new record.
constexpr uint8_t kPrompt[3] = {0x00, 0x50, 0xA0};
bool IsPrompt(const uint8_t* rx, size_t n);

// Finds the prompt in bytes that come in pieces: a prompt may begin in one
// piece and end in the next.
class PromptScan {
public:
    // The prompts that end among these bytes.
    int Feed(const uint8_t* bytes, size_t n);
    int Feed(const Bytes& bytes) { return Feed(bytes.data(), bytes.size()); }
    // How many bytes of a prompt's beginning the bytes fed so far end with
    // (0 to 2): the rest of the prompt may come next.
    size_t partial() const { return matched_; }
    // What comes next does not follow what was fed.
    void Reset() { matched_ = 0; }

private:
    size_t matched_ = 0;
};

// The FileHead block of a file (flag 0x81, checksum set).  The name is cut
// to the 100 bytes of its field; a size of ten digits fills the field with
// no terminator, a larger size is written as 9999999999.
struct FileTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
Block BuildFileHeadBlock(const std::string& fileName, uint64_t size, const FileTime& time);

// Size of a file by its exact name (names are case-sensitive here); 0 when
// there is no such file.
uint64_t FileSizeByName(const std::string& path);

// Removes blanks and control characters (zero bytes included) from both ends.
std::string TrimName(const std::string& s);

// Parsed records.
struct AudioListEntry {
    int number = 0;
    uint8_t rateCode = 0;
    std::string rateText;
    std::string lengthText;
    // The length in seconds; -1 when a field of it is beyond two digits.
    int lengthSeconds = -1;
    std::string createdText;
    int section = 0;
};

struct FileListEntry {
    int number = 0;
    std::string name;
    uint64_t size = 0;
    std::string sizeText;
    std::string dateText;
};

// Appends up to eight AudioRecords of the block's payload, stopping at the
// first record number 0.  Returns how many were appended.
int ParseAudioRecords(const uint8_t* block, int section, std::vector<AudioListEntry>& out);
AudioListEntry ParseAudioRecord(const uint8_t* record, int section);
// Appends the block's one FileRecord (a record number 0 is kept too).
void ParseFileRecord(const uint8_t* block, std::vector<FileListEntry>& out);
FileListEntry ParseFileRecordEntry(const uint8_t* block);

// Memory status.
struct SpaceStatus {
    int unitKB = 0;
    int totalKB = 0;
    int freeKB = 0;
};
// False for status 0xE0 (status left unchanged); otherwise fills it.
bool ParseSpaceReply(const uint8_t* rx7, SpaceStatus& status);
// True for the codes the recorder acknowledges with 00 A0 <code>:
// Disconnect, UploadFile, DownloadFile, DeleteRecord and the two set codes.
bool IsAcknowledgedCode(uint8_t code);
// Length of a frame that starts 00 A0 x: 3 when x is an acknowledged code,
// else 7, a memory status whose status byte is 0xA0 (every status but 0xE0
// is a valid one) and whose unit code is x.
size_t AckOrStatusLength(uint8_t x);
int UnitKB(uint8_t unitCode);

// RecordNoReply: 00 then five values; false when byte 0 is not 0x00.
bool ParseRecordNoReply(const uint8_t* rx6, std::string& recordNo);

// Texts.
std::string TwoDigits(int value);
std::string RateText(uint8_t rateCode);  // empty for unknown codes
std::string ExtensionForRateCode(int rateCode);  // empty for unknown codes
int RateCodeFromExtension(const std::string& path);   // -1 unknown, -2 not a number
// The rate of a rate code in tenths of a kbit/s; 0 for unknown codes.
int RateTenthsKbps(int rateCode);
// Expected size in bytes of a record of that length and rate; 0 when the
// rate code is unknown or the length is not known.
long long EstimateRecordSize(int lengthSeconds, int rateCode);

}  // namespace tethra::serial
