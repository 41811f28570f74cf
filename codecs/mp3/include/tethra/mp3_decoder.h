// MPEG audio Layer III decoder (MPEG-1, MPEG-2 and MPEG-2.5), streaming.
//
// Two ways in:
//  * Mp3Decoder: push bytes in, pull decoded frames out.  Memory is bounded
//    (a few tens of kilobytes) whatever the length of the stream, because
//    push() takes only as many bytes as there is room for.
//  * run_decode_stage(): the whole file-to-file decoding stage of the MP3
//    conversion (banner, progress 0..40, "chkmode.txt", 16-bit WAV output),
//    used by the `decode` program.  The audec library drives Mp3Decoder
//    itself, so that it writes no file in the current folder.
//
// Nothing here calls exit() or writes outside the files named by the caller
// (run_decode_stage also writes "chkmode.txt" in the current folder).
#ifndef TETHRA_MP3_DECODER_H
#define TETHRA_MP3_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tethra/codec_contract.h"

namespace tethra::mp3 {

enum class DecodeStatus : int {
    Ok = 0,                 // one frame was decoded into the PcmBlock
    NeedInput = 1,          // push more bytes, or call finish() at the end of the input
    EndOfStream = 2,        // finish() was called and every complete frame has been returned
    UnsupportedLayer = 3,   // the stream is MPEG audio Layer I or Layer II (see layer())
};

// One decoded frame: 1152 (MPEG-1) or 576 (MPEG-2, MPEG-2.5) sample frames of
// 16-bit PCM, interleaved left/right when channels == 2.  The pointer stays
// valid until the next call of pull() or reset().
struct PcmBlock {
    const int16_t* samples = nullptr;
    std::size_t frames = 0;       // samples per channel
    int channels = 0;             // always the stream's output channel count
    int sample_rate = 0;          // always the stream's output rate
    int muted_granules = 0;       // granules written as silence (damaged or missing data)
};

// Running totals since the last reset().
struct DecoderStats {
    std::uint64_t frames_decoded = 0;   // frames returned by pull()
    std::uint64_t granules_muted = 0;   // granules returned as silence
    std::uint64_t sync_losses = 0;      // invalid headers met while locked
    std::uint64_t frames_skipped = 0;   // frames dropped while (re)locking or of a foreign format
    std::uint64_t crc_errors = 0;       // protected frames whose check word did not match
    std::uint64_t bytes_consumed = 0;   // input bytes taken off the front of the buffer
    std::uint64_t short_granules = 0;   // decoded granule channels with short blocks (mixed included)
    std::uint64_t mixed_granules = 0;   // of those, mixed blocks
    std::uint64_t intensity_granules = 0;  // decoded granules of frames with intensity stereo
};

class Mp3Decoder {
public:
    // Largest number of bytes that the input buffer holds.
    static constexpr std::size_t kInputCapacity = 16384;

    Mp3Decoder();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    // Copies up to `size` bytes into the input buffer; returns how many were
    // taken (0 when the buffer is full: pull() first).
    std::size_t push(const std::uint8_t* data, std::size_t size);
    // Free room in the input buffer.
    std::size_t space() const;
    // Marks the end of the input: a frame cut off by the end is not decoded.
    void finish();
    // Decodes the next frame.  See DecodeStatus.
    DecodeStatus pull(PcmBlock& out);
    // Starts a new stream (format, histories and statistics forgotten).
    void reset();

    // Output format, fixed by the first accepted frame (0 before it).  Later
    // frames with another channel count are mapped onto it (mono is copied to
    // both channels, stereo is averaged); frames with another sampling rate,
    // version or layer are treated as foreign and skipped.
    int sample_rate() const;
    int channels() const;
    // Layer (1, 2 or 3) and version (10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5)
    // of the first accepted frame; 0 before it.
    int layer() const;
    int version() const;
    // Bit rate of the last accepted frame in kbit/s (0 for free format).
    int bitrate_kbps() const;
    // The four header bytes of the first accepted frame, first byte in the
    // top 8 bits (0 before it).
    std::uint32_t header_word() const;
    const DecoderStats& stats() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Result of the file-to-file decoding stage.
enum class StageStatus : int {
    Done = 0,
    InputNotFound = 1,        // the input could not be opened
    CannotCreateOutput = 2,   // the output could not be created
    UnsupportedLayer = 3,     // Layer I or II stream ("chkmode.txt" holds 1)
    ReadError = 4,            // reading the input failed
    WriteError = 5,           // writing or closing the output failed
    CloseInputFailed = 6,
};

struct StageReport {
    int sample_rate = 0;      // of the WAV written (0 when no frame was found)
    int channels = 0;
    std::uint64_t frames = 0;
    std::uint64_t pcm_frames = 0;   // samples per channel in the WAV
    DecoderStats stats;
};

// Decodes the MP3 file `input_path` into the 16-bit PCM WAV file `output_path`
// at the stream's own rate and channel count.  Prints the banner, the header
// description (once per process) and the summary to stderr, reports progress
// 0..40 through `progress` (may be null) and writes "chkmode.txt" (4-byte
// integer: 0 for a Layer III stream, 1 for Layer I or II) in the current
// folder.  On any status other than Done the output file is removed and an
// error message is printed to stderr.  A stream without any valid frame gives
// a WAV file with 0 channels, 0 Hz and no samples, and status Done.
StageStatus run_decode_stage(const char* input_path, const char* output_path,
                             ProgressCallback progress, intptr_t context,
                             StageReport* report = nullptr);

// Converts a decoder sample (nominally -1.0..1.0) to 16 bits: rounds half away
// from zero and clips; NaN gives 0.
std::int16_t to_pcm16(double x);

}  // namespace tethra::mp3

#endif
