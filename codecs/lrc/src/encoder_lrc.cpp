/*
 * Runs the low-rate encoder from the command line. It opens the speech input, opens an output
 * written under a temporary name, and reads the input header. LrcSampleReader then turns 16-bit
 * samples into float frames. InitLrcAnalysis must seed the analysis once with a full first buffer
 * before AnalyseLrcFrame sees any frame. Every frame is analysed, but only every
 * framesPerPacket-th one is quantised and packed. The bit writer is flushed and the output
 * committed only after the last frame.
 */
#include "tethra/lrc/encoder_lrc.h"

#include <cstring>
#include <memory>
#include <string>

#include "tethra/bit_packing.h"
#include "tethra/lrc/analysis_lrc.h"
#include "tethra/lrc/quantise_lrc.h"
#include "tethra/pcm_io.h"

namespace tethra::lrc {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

// Converts up to n little-endian 16-bit samples to floats, never more than left_ still allows, and
// zero-fills the rest of out. The return value counts only real samples, so a caller can tell how
// much of the frame is speech.
int LrcSampleReader::Read(float* out, int n) {
    int got = 0;
    if (left_ > 0 && n > 0) {
        const int want = left_ < n ? static_cast<int>(left_) : n;
        std::vector<unsigned char> bytes(static_cast<size_t>(want) * 2);
        // fread counts whole two-byte items, so a trailing odd byte is never taken as a sample.
        got = static_cast<int>(std::fread(bytes.data(), 2, static_cast<size_t>(want), file_));
        // The low byte comes first and the int16_t cast restores the sign: bytes 0x00, 0x80 give
        // -32768.
        for (int i = 0; i < got; ++i)
            out[i] = static_cast<float>(static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        // A short read ends the stream for good: later calls return only zeros even if the file
        // holds more.
        left_ = got < want ? 0 : left_ - got;
    }
    // Past the end of the speech the frame is silence, not a stale copy.
    for (int i = got; i < n; ++i) out[i] = 0.0f;
    return got;
}

// One frame length is set aside before counting: 1000 samples with frameLength 160 give (1000 -
// 160) / 160 = 5 frames. A file no longer than one frame gives 0.
int32_t LrcFrameCount(int32_t samples, int frameLength) {
    return samples > frameLength ? (samples - frameLength) / frameLength : 0;
}

int RunVllrce(int argc, char** argv) {
    std::printf("\n                            << Low Rate Speech Coding >>         ");
    std::printf("\n                       Tethra low-rate vocoder, 1200 and 2000 bit/s");
    std::printf("\n");
    if (argc != 4) {
        std::printf("\nUSAGE: VLLRCE <input_file> <compressed_file> <0:2000bps/1:1200bps>\n\n");
        return kLrcExitFailed;
    }
    const char* inPath = argv[1];
    const char* outPath = argv[2];
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(inPath, "rb"));
    if (!in) {
        std::printf("\nCan't open %s file\n\n", inPath);
        return kLrcExitFailed;
    }
    // The output is written under a temporary name and takes its place only
    // when complete, so a failed run never leaves a cut stream behind.
    pcm::OutputFile out;
    std::string err;
    if (!out.Open(outPath, err, in.get())) {
        std::printf("\nCan't open %s file\n\n", outPath);
        return kLrcExitFailed;
    }

    // Only the exact argument "1" selects 1200 bit/s; any other third argument, not just "0",
    // gives 2000 bit/s.
    const LrcRate rate = std::strcmp(argv[3], "1") == 0 ? LrcRate::Bps1200 : LrcRate::Bps2000;
    const LrcRateRow& row = LrcRateRowOf(rate);
    BitWriter bits(out.get());
    LrcQuantiser quantiser(rate);
    SpeechFileInfo info;
    info.name = inPath;
    if (OpenLrcInput(info, in.get(), stdout) != kSpeechOpened) {
        std::printf("Error in read header-- Main\n");
        return kLrcExitRefused;
    }

    const int L = row.frameLength;
    const int32_t nf = LrcFrameCount(info.samples, L);
    // Both lengths count 8 samples per millisecond, and the byte count divides by framesPerPacket
    // because one packet covers that many frames.
    std::printf("\n               Input file : %s, Speech Length = %ld (ms)", inPath,
                static_cast<long>(int64_t{L} * nf / 8));
    std::printf("\n               Compressed file: %s,  File  Length = %ld (bytes)", outPath,
                static_cast<long>(int64_t{row.bitsPerPacket} * nf / 8 / row.framesPerPacket));
    std::printf("\n\t\tThe bit rate is %d bps \n", row.bitRate);
    std::printf("\n                         Total frame number is %ld\n\n", static_cast<long>(nf));

    LrcSampleReader reader(in.get(), info.samples);
    std::vector<float> first(kLrcBufferLength), fresh(L);
    // The first read fills the whole analysis buffer, zero-padded when the input is shorter; each
    // later read takes one frame.
    reader.Read(first.data(), kLrcBufferLength);
    LrcAnalysis analysis;
    InitLrcAnalysis(analysis, first.data(), L);
    for (int32_t f = 0; f < nf; ++f) {
        std::printf("\r               Processing ... the %ldth frame of %ld frames", static_cast<long>(f + 1),
                    static_cast<long>(nf));
        reader.Read(fresh.data(), L);
        const LrcFrameParams params = AnalyseLrcFrame(analysis, fresh.data());
        // When framesPerPacket exceeds one, the frames in between still pass through the analysis,
        // which keeps its state continuous, but produce no packet.
        if (f % row.framesPerPacket == 0) PutLrcPacket(bits, quantiser.QuantizeLrc(params), rate);
    }
    bits.FlushBits();
    // A write error seen by the bit writer, or a failed commit, makes the run fail.
    if (!bits.ok() || !out.Commit(err)) {
        std::printf("\nCan't write %s file\n\n", outPath);
        return kLrcExitFailed;
    }
    return kLrcExitDone;
}

}  // namespace tethra::lrc
