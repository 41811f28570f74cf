// Small file helpers shared by the resampler, the ADPCM coders and the MP3
// conversion: 16-bit PCM input from a WAV or raw file, WAV header writing,
// output files that appear under their final name only when complete, and
// saturating sample arithmetic.
#ifndef TETHRA_PCM_IO_H
#define TETHRA_PCM_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tethra/bulk_stream_buffer.h"
#include "tethra/platform/output_place.h"

namespace tethra::pcm {

inline int16_t Saturate16(int64_t v) {
    return v > 32767 ? int16_t(32767) : v < -32768 ? int16_t(-32768) : int16_t(v);
}
// The low 16 bits of v as a signed value (two's-complement wrap, no UB).
inline int16_t Wrap16(int64_t v) {
    return int16_t(uint16_t(uint64_t(v) & 0xFFFFu));
}
// The low 32 bits of v as a signed value.
inline int32_t Wrap32(int64_t v) {
    return int32_t(uint32_t(uint64_t(v) & 0xFFFFFFFFu));
}

// Scales a sample by a float factor, truncating toward zero and saturating,
// so a loud sample clips instead of wrapping to the opposite sign.
int16_t ScaleSample(int16_t x, float scale);

// A 16-bit PCM input: a RIFF/WAVE file (its chunks walked to find "fmt " and
// "data") or, when the file does not start with "RIFF", raw little-endian
// mono samples from the first byte.
struct PcmInput {
    std::FILE* file = nullptr;
    bool wav = false;
    uint16_t channels = 1;
    uint32_t sample_rate = 8000;  // as the header says; 8000 for raw input
    uint64_t frames = 0;          // sample frames the file really holds
    uint64_t file_size = 0;
    PcmInput() = default;
    PcmInput(const PcmInput&) = delete;
    PcmInput& operator=(const PcmInput&) = delete;
    ~PcmInput();
    // Reads up to n frames of interleaved samples; returns the frames read.
    size_t Read(int16_t* dst, size_t n);
    uint64_t frames_left = 0;
    BulkStreamBuffer buffer;  // file's stdio buffer, kept until file is closed
private:
    std::vector<unsigned char> raw_;
};

enum class OpenResult { Ok, CannotOpen, NotPcm16, BadHeader };
// Opens path; a WAV file must be 16-bit PCM with 1 or 2 channels and a
// non-zero rate.  On failure err holds a message.
OpenResult OpenPcmInput(const std::string& path, PcmInput& in, std::string& err);

// Writes a canonical 44-byte WAV header for 16-bit PCM.
bool WriteWavHeader(std::FILE* f, uint16_t channels, uint32_t rate, uint64_t data_bytes);

// Writes samples as 16-bit little-endian values.
bool WriteSamples(std::FILE* f, const int16_t* s, size_t n);

// An output file that never destroys what its name points at (see
// tethra/platform/output_place.h): a regular file (or none) is written under
// a temporary name in the target's folder and renamed to the target by
// Commit; a link is followed to the file it names; an existing device, pipe
// or socket is written in place.  Without Commit the temporary file is
// removed, so a failed conversion leaves neither a partial file nor a
// destroyed earlier one.  That holds too when the program ends early, through
// std::exit or a termination signal, while the output is open.  An output
// that is the input (given to Open) is refused.  Commit fails when a write,
// the flush or the close failed.  Messages name the file and the reason.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
    // An output the user named.
    bool Open(const std::string& target, std::string& err, std::FILE* input = nullptr);
    // A fixed-name working file in a folder that may be shared: never
    // followed, nothing already there opened.
    bool OpenWorkingFile(const std::string& name, std::string& err, std::FILE* input = nullptr);
    std::FILE* get() const { return file_; }
    const std::string& target() const { return target_; }
    bool Commit(std::string& err);
    // After a write to get() failed, with errno as that write left it: err
    // names the file and the reason, and the output is given up.  False.
    bool WriteFailed(std::string& err);
    void Abandon();
private:
    bool OpenAs(const std::string& target, platform::OutputName kind, std::string& err, std::FILE* input);
    BulkStreamBuffer buffer_;
    std::FILE* file_ = nullptr;
    platform::OutputPlace place_;
    std::string target_;
};

}  // namespace tethra::pcm

#endif
