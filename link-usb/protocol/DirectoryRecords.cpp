/*
 * Converts raw USB directory records into display rows, and converts rows to and from one-line
 * cache text. The mode chooses the record length and row kind: audio records are single bytes
 * turned into two-digit text, and file records hold zero-ended name and size texts followed by
 * date characters. Cache lines use three percent-escaped fields separated by '|' for files and ' '
 * for audio. An empty field is written as a lone "%", so a parsed line never contains a truly
 * empty field. ParseCacheLine reverses FormatCacheLine, takes the row number from the caller and
 * sets the final member false.
 */
#include "DirectoryRecords.h"

#include <cstdio>
#include <vector>

namespace tethra::usb_link {

// Any mode other than kModeFile is treated as audio.
size_t RecordLength(int mode) { return mode == kModeFile ? kFileRecordLength : kAudioRecordLength; }

uint32_t RowNumber(const RecordRow& row) {
    return std::visit([](const auto& r) { return r.number; }, row);
}

std::string RateText(uint8_t rateCode) {
    static const char* const kRates[] = {"12.8Kbps", "32Kbps", "1.2Kbps", "2.0Kbps", "4.8Kbps"};
    // Only codes 0–4 have a text; any other code gives an empty string.
    return rateCode < 5 ? kRates[rateCode] : "";
}

std::optional<uint8_t> RateCodeOf(const std::string& text) {
    // This reverse lookup never matches an empty text, because each of the five known codes has a
    // non-empty name.
    for (uint8_t code = 0; code < 5; ++code)
        if (RateText(code) == text) return code;
    return std::nullopt;
}

uint32_t RateBytesPerSecond(uint8_t rateCode) {
    // These are the rate divided by 8: for example, 12.8Kbps gives 1600 bytes per second and
    // 1.2Kbps gives 150. An unknown code gives 0.
    static constexpr uint32_t kBytesPerSecond[] = {1600, 4000, 150, 250, 600};
    return rateCode < 5 ? kBytesPerSecond[rateCode] : 0;
}

namespace {

std::string TwoDigits(uint8_t v) {
    char text[8];
    // Values 100–255 print as three digits; the 8-byte buffer holds that and the terminator.
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(v));
    return text;
}

// Bytes from `at` up to the first zero, at most `width`.
std::string ZeroEnded(std::span<const uint8_t> bytes, size_t at, size_t width) {
    std::string out;
    // The scan stops at a zero byte or after `width` bytes, whichever comes first. The caller must
    // keep at+width within the span.
    for (size_t i = at; i < at + width && bytes[i] != 0; ++i) out.push_back(static_cast<char>(bytes[i]));
    return out;
}

}  // namespace

AudioRow ParseUsbAudioRecord(std::span<const uint8_t, kAudioRecordLength> r) {
    AudioRow row;
    // The number comes from a single byte, so audio and file rows read from USB are numbered
    // 0–255.
    row.number = r[0];
    row.rateText = RateText(r[1]);
    // For example, bytes 1, 5, 9 give "01:05:09".
    row.lengthText = TwoDigits(r[2]) + ":" + TwoDigits(r[3]) + ":" + TwoDigits(r[4]);
    row.createdText = TwoDigits(r[5]) + "-" + TwoDigits(r[6]) + "-" + TwoDigits(r[7]) + " " + TwoDigits(r[8]) + ":" +
                      TwoDigits(r[9]);
    return row;
}

FileRow ParseUsbFileRecord(std::span<const uint8_t, kFileRecordLength> r) {
    FileRow row;
    row.number = r[0];
    row.name = ZeroEnded(r, 1, 100);
    row.sizeText = ZeroEnded(r, 101, 15);
    // Every byte from offset 116 to the end is copied, zeros included. For example, "240315093000"
    // becomes "24-03-15 09:30:00".
    std::string d(r.begin() + 116, r.end());
    row.dateText = d.substr(0, 2) + "-" + d.substr(2, 2) + "-" + d.substr(4, 2) + " " + d.substr(6, 2) + ":" +
                   d.substr(8, 2) + ":" + d.substr(10, 2);
    return row;
}

std::optional<RecordRow> ParseRecord(int mode, std::span<const uint8_t> record) {
    // A record whose length does not match its mode is refused, so a buffer meant for the other
    // mode never gets parsed.
    if (record.size() != RecordLength(mode)) return std::nullopt;
    if (mode == kModeFile) return ParseUsbFileRecord(record.first<kFileRecordLength>());
    return ParseUsbAudioRecord(record.first<kAudioRecordLength>());
}

namespace {

constexpr char kPlaceholder[] = "%";

std::string Escape(const std::string& text, bool escapeSpace) {
    // An empty text becomes the lone placeholder, so two separators never stand side by side.
    if (text.empty()) return kPlaceholder;
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '%': out += "%25"; break;
        case '|': out += "%7C"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        case ' ':
            // Spaces separate audio fields, so they are escaped there. A space in the third audio
            // field or in any file field can stay, because SplitThree lets the last field run to
            // the end and file fields use '|'.
            out += escapeSpace ? "%20" : " ";
            break;
        default: out.push_back(ch);
        }
    }
    return out;
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    // Only uppercase hex digits are accepted, matching what Escape writes.
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescape(const std::string& field) {
    // A field that is exactly "%" means empty text. A '%' anywhere else must be followed by two
    // hex digits, or the line is refused.
    if (field == kPlaceholder) return std::string();
    // An empty field, for example from two adjacent separators, is treated as malformed.
    if (field.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out.push_back(field[i]);
            continue;
        }
        const int hi = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int lo = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%7C" gives hi 7 and lo 12, which is 124, the character '|'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Splits at the first two separators; the third field runs to the end.
std::optional<std::vector<std::string>> SplitThree(const std::string& line, char separator) {
    const size_t a = line.find(separator);
    if (a == std::string::npos) return std::nullopt;
    const size_t b = line.find(separator, a + 1);
    if (b == std::string::npos) return std::nullopt;
    return std::vector<std::string>{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)};
}

}  // namespace

std::string FormatCacheLine(const RecordRow& row) {
    if (const auto* f = std::get_if<FileRow>(&row))
        return Escape(f->name, false) + "|" + Escape(f->sizeText, false) + "|" + Escape(f->dateText, false);
    const auto& a = std::get<AudioRow>(row);
    return Escape(a.rateText, true) + " " + Escape(a.lengthText, true) + " " + Escape(a.createdText, false);
}

std::optional<RecordRow> ParseCacheLine(int mode, const std::string& line, uint32_t number) {
    // The mode selects the separator, which must match the one FormatCacheLine used for that row
    // kind.
    auto fields = SplitThree(line, mode == kModeFile ? '|' : ' ');
    if (!fields) return std::nullopt;
    std::optional<std::string> texts[3];
    for (int i = 0; i < 3; ++i) {
        texts[i] = Unescape((*fields)[i]);
        if (!texts[i]) return std::nullopt;
    }
    // The number is not stored in the line; it comes from the caller.
    if (mode == kModeFile) return FileRow{number, *texts[0], *texts[1], *texts[2], false};
    return AudioRow{number, *texts[0], *texts[1], *texts[2], false};
}

}  // namespace tethra::usb_link
