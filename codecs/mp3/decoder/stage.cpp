// The file-to-file decoding stage: MP3 file in, 16-bit PCM WAV file out.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "layer3.h"
#include "tethra/bulk_stream_buffer.h"
#include "tethra/mp3_decoder.h"
#include "tethra/pcm_io.h"
#include "tethra/riff_wav.h"

namespace tethra::mp3 {

namespace {

// The header description is printed once per process.
std::atomic<bool> g_describe{true};

// Stores v little-endian, low byte first: 0x01020304 becomes the bytes 04 03 02 01, the order a
// RIFF header uses.
void put_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
// Same order for 16 bits; the stage writes each PCM sample through this, so -2 (0xFFFE) becomes FE
// FF.
void put_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// "chkmode.txt" is a working file of the current folder, which may be
// shared: it is made afresh, never written through what is there, and never
// over the input.
bool write_chkmode(int value, std::FILE* input) {
    // The four bytes are value in little-endian order; passing the input lets OpenWorkingFile
    // refuse a working file that is the input, and the file takes its name only through Commit, so
    // a failed write leaves no partial chkmode.txt.
    pcm::OutputFile f;
    std::string err;
    if (!f.OpenWorkingFile("chkmode.txt", err, input)) return false;
    std::uint8_t b[4];
    put_le32(b, std::uint32_t(value));
    if (std::fwrite(b, 1, 4, f.get()) != 4) return false;
    return f.Commit(err);
}

// Fills the one %s of fmt with path; it does not end the program, so each caller returns its own
// status after it.
void fatal(const char* fmt, const char* path) {
    std::fprintf(stderr, "\nFATAL ERROR: ");
    std::fprintf(stderr, fmt, path);
}

// Prints nothing when the four bytes do not parse; the tables are indexed by header fields
// directly, so version must be 0..2 and mode, mode_ext and emphasis 0..3.
void describe(const std::uint8_t* hb) {
    detail::FrameHeader h;
    if (detail::ParseHeader(hb, h) != 0) return;
    static const char* const kVersion[3] = {"MPEG 1", "MPEG 2", "MPEG 2.5"};
    static const char* const kMode[4] = {"stereo        ", "joint_stereo  ", "dual_channel  ", "single_channel"};
    static const char* const kExt3[4] = {"is_stereo (off), ms_stereo (off)", "is_stereo (on),  ms_stereo (off)",
                                         "is_stereo (off), ms_stereo (on)", "is_stereo (on),  ms_stereo (on)"};
    static const char* const kExt12[4] = {"is_stereo (bound 4)", "is_stereo (bound 8)", "is_stereo (bound 12)",
                                          "is_stereo (bound 16)"};
    static const char* const kEmphasis[4] = {"none", "50/15 us", "", "CCITT J.17"};
    std::fprintf(stderr, "\n[version] %s \t\t [layer] %d\n", kVersion[h.version], h.layer);
    std::fprintf(stderr, "[crc protect] %d \t\t [bitrate] %d kbps\n", h.protected_ ? 1 : 0, h.bitrate_kbps);
    std::fprintf(stderr, "[sample freq] %d Hz \t\t [padding] %d\n", h.sample_rate, h.padding);
    std::fprintf(stderr, "[mode] %s \t\t [mode_ext] %s\n", kMode[h.mode],
                 h.layer == 3 ? kExt3[h.mode_ext] : kExt12[h.mode_ext]);
    std::fprintf(stderr, "[copyright] %d \t\t\t [original] %d\n", h.copyright, h.original);
    std::fprintf(stderr, "[emphasis] %s\n\n", kEmphasis[h.emphasis]);
}

}  // namespace

// Pushes the file through Mp3Decoder in 4096-byte chunks, pulling frames until EndOfStream, writes
// their samples behind a 44-byte placeholder and fills in the WAV header last; report is written
// on every return after the output is opened.
StageStatus run_decode_stage(const char* input_path, const char* output_path, ProgressCallback progress,
                             intptr_t context, StageReport* report) {
    std::fprintf(stderr, "\n%s  Version %d.%02d\n%s\n", "MPEG Audio Layer 3 Decoder", 1, 1,
                 "Tethra MPEG-1/2/2.5 Layer III decoding stage");
    StageReport rep;
    // These early returns leave *report untouched.
    if (!input_path || !output_path) {
        fatal("decode: Input file, %s, not found\n", input_path ? input_path : "(none)");
        return StageStatus::InputNotFound;
    }
    std::FILE* in = std::fopen(input_path, "rb");
    if (!in) {
        fatal("decode: Input file, %s, not found\n", input_path);
        return StageStatus::InputNotFound;
    }
    // The size only scales progress; if the seek or ftell fails it stays 0 and progress stays at
    // 0.
    long long in_size = 0;
    if (std::fseek(in, 0, SEEK_END) == 0) {
        long pos = std::ftell(in);
        in_size = pos > 0 ? pos : 0;
    }
    std::rewind(in);

    // The output is a working file: made afresh and put in place whole.
    pcm::OutputFile output;
    std::string output_error;
    // Passing in lets OpenWorkingFile refuse an output that is the input file.
    if (!output.OpenWorkingFile(output_path, output_error, in)) {
        std::fclose(in);
        fatal("decode: Unable to create output file, %s\n", output_path);
        return StageStatus::CannotCreateOutput;
    }
    std::FILE* out = output.get();
    // Reserves room for the WAV header, which needs the data size and format and is written over
    // these zeros at the end.
    const std::uint8_t zeros[44] = {0};
    bool write_ok = std::fwrite(zeros, 1, 44, out) == 44;

    // Used only after the loop; it closes the input, removes the unfinished output and still hands
    // back the counts gathered so far.
    auto fail = [&](StageStatus st) {
        std::fclose(in);
        output.Abandon();
        if (report) *report = rep;
        return st;
    };

    Mp3Decoder dec;
    std::vector<std::uint8_t> chunk(4096);
    std::size_t chunk_len = 0, chunk_at = 0;
    long long bytes_read = 0;
    bool chkmode_written = false;
    bool described = false;
    std::uint64_t data_bytes = 0;
    std::vector<std::uint8_t> pcm_bytes;
    StageStatus status = StageStatus::Done;
    int last_percent = -1;

    for (;;) {
        if (progress) {
            // Reading fills 0..40 of the bar: 2048 of 4096 bytes gives 0.5 * 100 * 0.4 = 20; the
            // callback runs only when that whole number changes.
            int p = in_size > 0 ? int(double(bytes_read) / double(in_size) * 100.0 * 0.4) : 0;
            if (p != last_percent) {
                progress(context, 0, 100, p, 1);
                last_percent = p;
            }
        }
        PcmBlock blk;
        DecodeStatus ds = dec.pull(blk);
        if (ds == DecodeStatus::NeedInput) {
            // A new chunk is read only once the old one is all taken, since push may accept fewer
            // bytes than offered when the decoder's buffer is full; chunk_at keeps the rest for
            // the next NeedInput.
            if (chunk_at == chunk_len) {
                chunk_len = std::fread(chunk.data(), 1, chunk.size(), in);
                chunk_at = 0;
                bytes_read += (long long)chunk_len;
                // Nothing read: a stream error ends with ReadError; otherwise finish() lets the
                // decoder return its remaining whole frames, and pull later gives EndOfStream.
                if (chunk_len == 0) {
                    if (std::ferror(in)) {
                        std::fprintf(stderr, "\n\nFile read error !");
                        status = StageStatus::ReadError;
                        break;
                    }
                    std::fprintf(stderr, "\n\nAll Done !");
                    dec.finish();
                    continue;
                }
            }
            chunk_at += dec.push(chunk.data() + chunk_at, chunk_len - chunk_at);
            continue;
        }
        if (ds == DecodeStatus::EndOfStream) break;
        if (ds == DecodeStatus::UnsupportedLayer) {
            std::fprintf(stderr, dec.layer() == 1 ? "Layer 1 no support !!!\n" : "Layer 2 no  support !!!\n");
            write_chkmode(1, in);
            status = StageStatus::UnsupportedLayer;
            break;
        }
        // A decoded frame.
        if (!chkmode_written) {
            // Written once, at the first decoded frame, so a stream with no frame leaves
            // chkmode.txt unwritten.
            write_chkmode(0, in);
            chkmode_written = true;
        }
        if (!described) {
            described = true;
            // exchange lets only one call in the whole process print the description, even across
            // threads; described spares the check on later frames.
            if (g_describe.exchange(false)) {
                const std::uint32_t w = dec.header_word();
                // header_word keeps the first header byte in its top 8 bits; this restores stream
                // order for ParseHeader.
                const std::uint8_t hb[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                                            std::uint8_t(w)};
                describe(hb);
            }
        }
        // n counts interleaved samples: 1152 frames of 2 channels give 2304 samples, 4608 bytes.
        const std::size_t n = blk.frames * std::size_t(blk.channels);
        pcm_bytes.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) put_le16(&pcm_bytes[2 * i], std::uint16_t(blk.samples[i]));
        // A failed write only clears write_ok; decoding goes on and the run ends as WriteError
        // after the loop.
        if (std::fwrite(pcm_bytes.data(), 1, pcm_bytes.size(), out) != pcm_bytes.size()) write_ok = false;
        data_bytes += pcm_bytes.size();
        rep.pcm_frames += blk.frames;
        ++rep.frames;
    }
    // Copied before any return, so failed runs report them too.
    rep.stats = dec.stats();
    rep.sample_rate = dec.sample_rate();
    rep.channels = dec.channels();
    if (status != StageStatus::Done) return fail(status);

    if (std::fclose(in) != 0) {
        fatal("decode: Unable to close input file, %s\n", input_path);
        output.Abandon();
        if (report) *report = rep;
        return StageStatus::CloseInputFailed;
    }
    // WAV header: a data chunk larger than 4 GiB cannot be described.
    const std::uint64_t file_size = 44 + data_bytes;
    // Format of the first accepted frame, so 0 channels and 0 Hz when none was found; the 32-bit
    // cast keeps only the low bits of data_bytes, which is why an output over 4 GiB counts as a
    // failed write.
    const auto hdr = riff::PcmWavHeader(std::uint16_t(rep.channels), std::uint32_t(rep.sample_rate),
                                        std::uint32_t(data_bytes));
    if (file_size > 0xFFFFFFFFull) write_ok = false;
    // Seeks back over the placeholder so the real header lands at offset 0.
    if (std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(hdr.data(), 1, hdr.size(), out) != hdr.size()) write_ok = false;
    if (!write_ok || !output.Commit(output_error)) {
        fatal("decode: Unable to close output file, %s\n", output_path);
        output.Abandon();
        if (report) *report = rep;
        return StageStatus::WriteError;
    }
    // clock() measures the processor time used by the process, not elapsed time.
    const double secs = double(std::clock()) / double(CLOCKS_PER_SEC);
    const long s = long(secs);
    // Version 10 is MPEG-1 with two 576-sample granules per frame: 1000 frames at 44100 Hz give 2
    // * 1000 * 576 / 44100 = 26 s after integer division.
    const int granules = dec.version() == 10 ? 2 : 1;
    const long a = rep.sample_rate > 0 ? long(granules * rep.frames * 576 / std::uint64_t(rep.sample_rate)) : 0;
    std::fprintf(stderr, "  %d frames processed\n", int(rep.frames));
    // The 1e-12 keeps the division finite when less than a second of audio was decoded.
    std::fprintf(stderr, "\nDecoding time=%02ld:%02ld, Speedup=%f\n", s / 60, s % 60, double(s) / (double(a) + 1e-12));
    if (report) *report = rep;
    return StageStatus::Done;
}

}  // namespace tethra::mp3
