// The multi-rate decoder programs vlmrcd1/vlmrcd2: a stream and the stage
// count c in, raw 16-bit samples or a WAV file out.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mrc_program_texts.h"
#include "tethra/bit_packing.h"
#include "tethra/mrc/mrc_coder.h"
#include "tethra/mrc/mrc_files.h"
#include "tethra/pcm_io.h"
#include "tethra/progress_text.h"
#include "tethra/speech_file.h"

namespace tethra::mrc {

namespace {

constexpr int kRam1 = 736, kRam2 = 534, kRomTables = 7, kRom1 = 3099, kRom2 = 2957;
constexpr int kKindRaw = 0;
constexpr int kKindWav = 1;
constexpr float kOutputRate = 8000.0f;
constexpr int kCompressionBase = 2560;
constexpr double kKbitPerBitPerFrame = 0.05;
const char* const kCommandLine =
    "VLMRD <compressed_file> <decoded_file> <compression_rate> <0:PCM/1:WAV>\n";

// Only the exact strings "0" and "1" are accepted; anything else, such as "01" or "1 ", gives -1,
// which main treats as a usage error.
int ParseKind(const char* text) {
    const std::string k = text;
    return k == "0" ? kKindRaw : (k == "1" ? kKindWav : -1);
}

}  // namespace

int MrcDecoderMain(const MrcSeries& series, int argc, char** argv) {
    PrintBanner(series, "Decoder");
    if (argc != 5) {
        PrintUsage(series, kCommandLine);
        return -1;
    }
    // ParseStages gives 0 for a bad rate, and that usage error returns 1, while a wrong argument
    // count returns -1.
    const int stages = ParseStages(argv[3]);
    const int kind = ParseKind(argv[4]);
    if (stages == 0 || kind < 0) {
        PrintUsage(series, kCommandLine);
        return 1;
    }
    // SameFile is false when either path does not exist yet, so only an existing output that is
    // the input itself is refused, before anything is opened.
    if (SameFile(argv[1], argv[2])) {
        std::fprintf(stderr, "Input and output are the same file: %s\n", argv[1]);
        return -1;
    }
    InputFile in;
    pcm::OutputFile out;
    if (!OpenInputAndOutput(argv[1], argv[2], in, out, stderr)) return -1;
    struct stat st{};
    if (fstat(fileno(in.get()), &st) != 0) {
        std::fprintf(stderr, "error in fopen - %s\n", argv[1]);
        return -1;
    }

    MrcDecoder decoder(series, stages);
    const int bits = BitsPerFrame(series, stages);
    // Only whole frames count: a 1001-byte stream at 80 bits per frame gives 8008 / 80 = 100
    // frames and the spare bits are ignored; the product is computed in long long.
    const long long frames = static_cast<long long>(st.st_size) * 8 / bits;
    std::printf("Codec for 8000-Hz samples: %d Bits Per Frame; %d Samples Per Frame\n", bits, kFrameLength);
    // Both figures come from bits per frame: 80 bits print 80 * 0.05 = 4.00 kbps and 2560 / 80 =
    // 32:1, with the ratio truncated by integer division.
    std::printf("Bit Rate: %4.2f kbps; Compression Ratio: %d:1\n\n", bits * kKbitPerBitPerFrame,
                kCompressionBase / bits);
    std::printf("RAM: %d Words; ", series.number == 2 ? kRam2 : kRam1);
    std::printf("ROM: %d Words (%d w/o encoder)\n", kRomTables, series.number == 2 ? kRom2 : kRom1);

    auto writeFailed = [&]() {
        FlushProgressText();
        std::printf("ERROR while writing the output speech \n");
        return -1;
    };
    if (kind == kKindWav) {
        SpeechFileInfo info;
        // The count is capped at INT32_MAX / 2 so that the data size of 2-byte samples still fits
        // in 32 bits.
        info.samples = static_cast<int32_t>(std::min<long long>(frames * kFrameLength, INT32_MAX / 2));
        info.sampleRate = kOutputRate;
        info.bytesPerSample = 2;
        if (!WriteWavHeader(info, out.get())) return writeFailed();
    }

    BitReader reader(in.get());
    reader.Begin();
    std::printf("%5lld frames found\n", frames);
    const std::vector<int> widths = FrameFieldWidths(series, stages);
    std::vector<uint16_t> fields(widths.size());
    Word16 samples[kFrameLength];
    for (long long i = 1; i <= frames; ++i) {
        ProgressText("\r%5lld ", i);
        // Fields are read in FrameFieldWidths order, which is the same order and the same widths
        // the encoder writes them in.
        for (size_t f = 0; f < widths.size(); ++f) fields[f] = reader.GetBits(widths[f]);
        decoder.MrcFrameDecoder(fields.data(), samples);
        if (!pcm::WriteSamples(out.get(), samples, kFrameLength)) return writeFailed();
        std::printf("frames processed");
    }
    ProgressTextRaw("\n", 1);
    FlushProgressText();
    std::string error;
    // Nothing reaches the output path until Commit succeeds; a failure here is reported like any
    // other write error.
    if (!out.Commit(error)) return writeFailed();
    return 0;
}

}  // namespace tethra::mrc
