// The recorder's directory records and the list rows made from them: the
// 16-byte audio record of the MSG, TODO and STUDY modes and the 128-byte
// file record of the FILE mode; and the per-mode cache line of a row.
#pragma once

#include "UsbCommands.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tethra::usb_link {

inline constexpr size_t kAudioRecordLength = 16;
inline constexpr size_t kFileRecordLength = 128;
inline constexpr size_t kDirectoryBlockLength = 16;

// Bytes of one record of the mode: 128 in the FILE mode, else 16.
size_t RecordLength(int mode);

struct AudioRow {
    uint32_t number = 0;
    std::string rateText;     // "12.8Kbps" .. "4.8Kbps", empty for another code
    std::string lengthText;   // hh:mm:ss
    std::string createdText;  // YY-MM-DD hh:mm
    bool firstRow = false;
    bool operator==(const AudioRow&) const = default;
};

struct FileRow {
    uint32_t number = 0;
    std::string name;
    std::string sizeText;  // decimal
    std::string dateText;  // YY-MM-DD hh:mm:ss
    bool firstRow = false;
    bool operator==(const FileRow&) const = default;
};

using RecordRow = std::variant<AudioRow, FileRow>;
uint32_t RowNumber(const RecordRow& row);

std::string RateText(uint8_t rateCode);
// The RateCode whose text is `text`; none for any other text.
std::optional<uint8_t> RateCodeOf(const std::string& text);
// Bytes one second of the rate takes in its stream: 1600, 4000, 150, 250 and
// 600 for RateCode 0 to 4; 0 for any other code.
uint32_t RateBytesPerSecond(uint8_t rateCode);
AudioRow ParseUsbAudioRecord(std::span<const uint8_t, kAudioRecordLength> record);
FileRow ParseUsbFileRecord(std::span<const uint8_t, kFileRecordLength> record);
// The record of the mode as a row; nullopt unless the bytes are exactly one
// record long.
std::optional<RecordRow> ParseRecord(int mode, std::span<const uint8_t> record);

// Cache lines.  A line holds no number: a row's number is its position
// among the lines of the file, counted from 1, and every written line is
// one row.  Field texts are escaped so that a line never holds a line break
// or a stray separator and never starts empty: '%' as "%25", '|' as "%7C",
// CR as "%0D", LF as "%0A", a space inside an audio field before the last
// as "%20", and an empty field as the placeholder "%".
//   audio modes: rate, length, created separated by one space (the created
//                text holds a space itself and runs to the end of the line)
//   FILE mode:   name|size|date
std::string FormatCacheLine(const RecordRow& row);
// The row of one line (without its line end), numbered `number`; nullopt for
// a line that is not one this format writes.
std::optional<RecordRow> ParseCacheLine(int mode, const std::string& line, uint32_t number);

}  // namespace tethra::usb_link
