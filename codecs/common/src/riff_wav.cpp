/*
 * Reads the header of a RIFF/WAVE file by walking its chunks from byte 12 to the end of the file,
 * whatever the RIFF size field says. WalkChunks hands each chunk header, with its size clipped to
 * the bytes actually present, to a visitor that may stop the walk. ReadWavInfo uses the walk to
 * take the first format chunk and the first data chunk, resolving an extensible format to its
 * sub-format tag. WavInfo::IsSpeechPcm then decides whether the samples are 8 kHz mono 16-bit PCM.
 */
#include "tethra/riff_wav.h"

#include <cstring>
#include <memory>

namespace tethra::riff {
namespace {

// RIFF fields are little-endian.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// An offset beyond the signed 64-bit range is refused before it becomes an off_t, and a short read
// counts as failure.
bool ReadAt(std::FILE* f, uint64_t offset, void* buf, size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(buf, 1, n, f) == n;
}

// Leaves the file positioned at its end; readers seek again through ReadAt.
bool FileSize(std::FILE* f, uint64_t& size) {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    off_t end = ftello(f);
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return true;
}

// Tail of the GUID of every KSDATAFORMAT_SUBTYPE_* sub-format, after the
// leading 16-bit format tag and two zero bytes.
constexpr unsigned char kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// An extensible file passes too, because ReadWavInfo replaces its tag with the sub-format's and
// its width with the valid bits.
bool WavInfo::IsSpeechPcm() const {
    return format_tag == kFormatPcm && channels == 1 && sample_rate == 8000 &&
           bits_per_sample == 16 && block_align == 2;
}

// The status tells apart a file too short or without the RIFF mark (NotRiff) from a RIFF file that
// is not WAVE (NotWave).
WavStatus WalkChunks(std::FILE* file, const std::function<bool(const Chunk&)>& visit) {
    uint64_t size = 0;
    if (!FileSize(file, size)) return WavStatus::ReadError;
    unsigned char head[12];
    if (size < 4) return WavStatus::NotRiff;
    if (!ReadAt(file, 0, head, 4)) return WavStatus::ReadError;
    if (std::memcmp(head, "RIFF", 4) != 0) return WavStatus::NotRiff;
    if (size < 12) return WavStatus::NotWave;
    if (!ReadAt(file, 0, head, 12)) return WavStatus::ReadError;
    if (std::memcmp(head + 8, "WAVE", 4) != 0) return WavStatus::NotWave;

    // The RIFF size field is not trusted: writers that stop early leave it
    // wrong.  The chunks run to the end of the file.
    uint64_t offset = 12;
    // A trailing fragment shorter than a chunk header is ignored.
    while (offset + 8 <= size) {
        unsigned char ch[8];
        if (!ReadAt(file, offset, ch, 8)) return WavStatus::ReadError;
        Chunk chunk;
        std::memcpy(chunk.id.data(), ch, 4);
        chunk.declared_size = Le32(ch + 4);
        chunk.data_offset = offset + 8;
        uint64_t left = size - chunk.data_offset;
        // In a 50-byte file a chunk whose data starts at 44 and declares 1000 bytes gets available
        // 6.
        chunk.available = chunk.declared_size < left ? chunk.declared_size : left;
        if (!visit(chunk)) break;
        // Chunks are word aligned: an odd-sized chunk is followed by a pad byte.
        offset = chunk.data_offset + chunk.declared_size + (chunk.declared_size & 1u);
    }
    // Ok even when the visitor stopped early or no chunk was found; missing chunks are the
    // caller's to detect.
    return WavStatus::Ok;
}

// Only the first format chunk and the first data chunk count, and the walk stops once both are
// seen.
WavStatus ReadWavInfo(std::FILE* file, WavInfo& info) {
    info = WavInfo{};
    bool have_format = false, have_data = false, format_bad = false, read_error = false;
    WavStatus walked = WalkChunks(file, [&](const Chunk& c) {
        if (!have_format && std::memcmp(c.id.data(), "fmt ", 4) == 0) {
            have_format = true;
            unsigned char f[40] = {};
            // Up to 40 bytes are read, enough for the extensible fields; fewer than 16 present is
            // a bad format.
            size_t n = c.available < sizeof f ? static_cast<size_t>(c.available) : sizeof f;
            if (c.available < 16) {
                format_bad = true;
                return false;
            }
            if (!ReadAt(file, c.data_offset, f, n)) {
                read_error = true;
                return false;
            }
            info.format_tag = Le16(f);
            info.channels = Le16(f + 2);
            info.sample_rate = Le32(f + 4);
            info.byte_rate = Le32(f + 8);
            info.block_align = Le16(f + 12);
            info.bits_per_sample = Le16(f + 14);
            if (info.format_tag == kFormatExtensible) {
                info.extensible = true;
                // cbSize (2), valid bits (2), channel mask (4), sub-format GUID (16).
                if (n < 40 || Le16(f + 16) < 22) {
                    format_bad = true;
                    return false;
                }
                uint16_t valid_bits = Le16(f + 18);
                const unsigned char* guid = f + 24;
                // The GUID's first two bytes carry the format tag, followed by two zero bytes and
                // the common tail.
                if (std::memcmp(guid + 4, kSubFormatTail, sizeof kSubFormatTail) == 0 &&
                    guid[2] == 0 && guid[3] == 0) {
                    info.format_tag = Le16(guid);
                } else {
                    info.format_tag = 0;  // a sub-format outside the family: not PCM
                }
                // Samples carried in wider containers count as their valid width.
                if (valid_bits != 0 && valid_bits != info.bits_per_sample) info.bits_per_sample = valid_bits;
            }
        } else if (!have_data && std::memcmp(c.id.data(), "data", 4) == 0) {
            have_data = true;
            info.data_offset = c.data_offset;
            info.data_declared = c.declared_size;
            info.data_size = c.available;
        }
        return !(have_format && have_data);
    });
    // Read errors outrank a missing or bad format, and a bad format outranks a missing data chunk,
    // since a bad format chunk stops the walk.
    if (walked != WavStatus::Ok) return walked;
    if (read_error) return WavStatus::ReadError;
    if (!have_format) return WavStatus::NoFormat;
    if (format_bad) return WavStatus::BadFormat;
    if (!have_data) return WavStatus::NoData;
    return WavStatus::Ok;
}

// A file that cannot be opened counts as ReadError; the file is closed on every return.
WavStatus ReadWavInfo(const std::filesystem::path& path, WavInfo& info) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return WavStatus::ReadError;
    return ReadWavInfo(f.get(), info);
}

const char* WavStatusText(WavStatus status) {
    switch (status) {
        case WavStatus::Ok: return "valid WAVE file";
        case WavStatus::NotRiff: return "not a RIFF file";
        case WavStatus::NotWave: return "RIFF file is not a WAVE file";
        case WavStatus::NoFormat: return "WAVE file has no format chunk";
        case WavStatus::BadFormat: return "WAVE format chunk is incomplete";
        case WavStatus::NoData: return "WAVE file has no data chunk";
        case WavStatus::ReadError: return "file cannot be read";
    }
    return "unknown";
}

}  // namespace tethra::riff
