// The multi-rate encoder on whole files: the programs vlmrce1/vlmrce2 and the
// exports vlmrc1/vlmrc2 run the same steps; only the programs print their
// banner, summary and messages.
#include <cmath>
#include <cstdio>
#include <string>

#include "mrc_program_texts.h"
#include "tethra/bit_packing.h"
#include "tethra/codec_status.h"
#include "tethra/mrc/mrc_coder.h"
#include "tethra/mrc/mrc_files.h"
#include "tethra/pcm_io.h"
#include "tethra/progress_text.h"
#include "tethra/speech_file.h"

namespace tethra::mrc {

namespace {

constexpr float kNominalRate = 8000.0f;
// Rates within 200 Hz of 8000 pass silently; the warning is printed only in program mode and only
// for a positive rate taken from the header.
constexpr float kRateTolerance = 200.0f;
// This is one sample period at 8000 Hz, so samples times it gives the input's duration: 16000
// samples print 2.00 seconds.
constexpr double kSecondsPerSample = 0.000125;
constexpr int kCompressionBase = 2560;  // bits of 160 uncompressed 16-bit samples
constexpr double kKbitPerBitPerFrame = 0.05;
constexpr int kRam1 = 1150, kRom1 = 3558, kRam2 = 995, kRom2 = 3396;

// Reads up to n 16-bit little-endian samples; positions not read keep their values.
int ReadSamples(std::FILE* f, Word16* out, int n) {
    // n must be at most kFrameLength, the buffer's size in samples; the onset call passes
    // kOnsetLength, so that bound applies to it as well.
    unsigned char bytes[2 * kFrameLength];
    // fread counts only whole 2-byte items, so a trailing odd byte is never used; each sample is
    // built low byte first.
    const size_t got = std::fread(bytes, 2, static_cast<size_t>(n), f);
    for (size_t i = 0; i < got; ++i)
        out[i] = static_cast<Word16>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return static_cast<int>(got);
}

// This keeps the exported entry silent: messages appear only when programTexts is set.
void SayProgram(bool program, const char* format, const char* text) {
    if (program) std::fprintf(stderr, format, text);
}

void PrintRateWarning(float rate) {
    const char* stars = "***********************************************************************\n";
    std::printf("%s", stars);
    // Whole hertz of a rate that may be far beyond the range of an int.
    std::printf("* WARNING: THE SOURCE SAMPLE RATRE (%5.0fHz) DOES NOT MATCH THE CODER *\n",
                std::trunc(static_cast<double>(rate)));
    std::printf("* SAMPLE RATE (%5dHz). THE QUALITY OF THE DECODED SPEECH MIGHT NOT  *\n", static_cast<int>(kNominalRate));
    std::printf("* BE GOOD. PLEASE RESAMPLE YOUR SOURCE WITH DEFAULT SAMPLE RATE.      *\n");
    std::printf("%s", stars);
}

void PrintSummary(const MrcSeries& series, int stages, const char* input, const char* output,
                  const SpeechFileInfo& info, int frames) {
    const int bits = BitsPerFrame(series, stages);
    std::printf("Input %s: %.2f Seconds, %d Words\n", input, info.samples * kSecondsPerSample, info.samples);
    std::printf("Codec for %d-Hz samples: %d Bits Per Frame; 160 Samples Per Frame\n",
                static_cast<int>(kNominalRate), bits);
    // For example, 80 bits per frame print 4.00 kbps and 2560 / 80 = 32:1, with the ratio
    // truncated by integer division.
    std::printf("Bit Rate: %4.2f kbps; Compression Ratio: %d:1\n", bits * kKbitPerBitPerFrame,
                kCompressionBase / bits);
    std::printf("Output %s", output);
    std::printf("\n");
    std::printf("RAM: %d; ", series.number == 2 ? kRam2 : kRam1);
    std::printf("ROM: %d\n", series.number == 2 ? kRom2 : kRom1);
    std::printf("\n%6d Frames Expected\n", frames);
}

int32_t CodeFrames(const EncodeSettings& s, std::FILE* in, std::FILE* out, const char* input, const char* output,
                   const SpeechFileInfo& info) {
    const bool program = s.programTexts;
    MrcEncoder encoder(*s.series, s.stages);
    Word16 onset[kOnsetLength] = {};
    // Only whole frames after the onset are coded: with 160-sample frames, an input of the onset
    // plus 500 samples gives 3 frames, and its last 20 samples are never read.
    const int frames = info.samples < kOnsetLength ? 0 : (info.samples - kOnsetLength) / kFrameLength;
    if (program) PrintSummary(*s.series, s.stages, input, output, info, frames);
    // A too-short input fails before any bits are written, and EncodeMrcFile then returns without
    // committing the output.
    if (info.samples < kOnsetLength || ReadSamples(in, onset, kOnsetLength) < kOnsetLength) {
        if (program) std::printf("Error while reading input date file \n");
        return status::kInputTooShort;
    }
    // StartFile must run before the first EncodeFrame, because it loads the onset into the speech
    // buffer and the pre-filter state that the frames continue from.
    encoder.StartFile(onset);
    if (program) std::printf("end of onset ramp\n");

    BitWriter writer(out);
    const std::vector<int> widths = FrameFieldWidths(*s.series, s.stages);
    FrameFields fields;
    Word16 samples[kFrameLength] = {};
    for (int f = 1; f <= frames; ++f) {
        // The count read is ignored; if the file ends earlier than its header said, the unread
        // positions keep the previous frame's samples.
        ReadSamples(in, samples, kFrameLength);
        // Percent done comes from the frame number, so frame 3 of 12 reports 25; frames is at
        // least 1 whenever the loop runs.
        if (s.progress)
            s.progress(s.context, 0, 100, static_cast<int32_t>(static_cast<double>(f) / frames * 100.0), 1);
        ProgressText("\r%6d : %7d Words; ", f, kOnsetLength + kFrameLength * f);
        encoder.EncodeFrame(samples, fields);
        for (size_t i = 0; i < widths.size(); ++i) writer.PutBits(fields[i], widths[i]);
        // The first failed write ends the loop, and the status below then becomes kWriteFailed.
        if (!writer.ok()) break;
    }
    FlushProgressText();
    if (program) std::printf("\n");
    // Writes out any bits the writer still holds before its state is checked.
    writer.FlushBits();
    return writer.ok() ? status::kDone : status::kWriteFailed;
}

}  // namespace

int32_t EncodeMrcFile(const char* input, const char* output, const EncodeSettings& s) {
    const bool program = s.programTexts;
    if (SameFile(input, output)) {
        SayProgram(program, "Input and output are the same file: %s\n", input);
        return status::kOpenFailed;
    }
    InputFile in;
    pcm::OutputFile out;
    // A null message stream keeps open errors quiet for the export.
    if (!OpenInputAndOutput(input, output, in, out, program ? stderr : nullptr)) return status::kOpenFailed;
    SpeechFileInfo info;
    info.name = input;
    if (OpenSpeech(info, in.get(), program ? stdout : nullptr) != kSpeechOpened) {
        if (program) std::printf("Error in read header-- Main\n");
        return status::kNotSpeechFile;
    }
    // A rate of zero or below is not compared.
    if (program && info.sampleRate > 0.0f && std::fabs(info.sampleRate - kNominalRate) > kRateTolerance)
        PrintRateWarning(info.sampleRate);

    int32_t result = status::kDone;
    try {
        result = CodeFrames(s, in.get(), out.get(), input, output, info);
    } catch (const ArithmeticFault&) {
        FlushProgressText();
        result = status::kArithmeticFault;
    }
    // Every failure returns here, leaving the output uncommitted.
    if (result != status::kDone) return result;
    std::string error;
    if (!out.Commit(error)) {
        SayProgram(program, "ERROR while writing %s\n", output);
        return status::kWriteFailed;
    }
    return status::kDone;
}

// The argument check runs first; a rate it lets through that still maps to no valid stage count
// gets the series' own rate refusal. Every outcome is wrapped with the library kind of the series.
CodecResult EncodeMrcExport(const MrcSeries& series, const char* input, const char* output, float compression_rate,
                            ProgressCallback progress, intptr_t context) {
    const CodecLibraryKind kind = series.number == 2 ? CodecLibraryKind::Vlmrc2 : CodecLibraryKind::Vlmrc1;
    int32_t refusal = CheckVlmrcArguments(kind, input, output, compression_rate);
    const int stages = StagesOfRate(compression_rate);
    if (refusal == 0 && !ValidStages(stages))
        refusal = series.number == 2 ? status::kVlmrc2RateRefused : status::kVlmrc1RateRefused;
    if (refusal != 0) return MakeCodecResult(kind, refusal);
    EncodeSettings s;
    s.series = &series;
    s.stages = stages;
    s.progress = progress;
    s.context = context;
    return MakeCodecResult(kind, EncodeMrcFile(input, output, s));
}

int MrcEncoderMain(const MrcSeries& series, int argc, char** argv) {
    PrintBanner(series, "Encoder");
    // Any argument count other than 4 leaves stages at 0, which shows the usage text.
    const int stages = argc == 4 ? ParseStages(argv[3]) : 0;
    if (stages == 0) {
        PrintUsage(series, "VLMRC <original_file> <compressed_file> <compression_rate>\n");
        return -1;
    }
    EncodeSettings s;
    s.series = &series;
    s.stages = stages;
    s.programTexts = true;
    // The last line reports processor time, not wall time.
    const double start = ProcessorSeconds();
    const int32_t result = EncodeMrcFile(argv[1], argv[2], s);
    // A too-short input exits with 1, and every other failure exits with -1.
    if (result == status::kInputTooShort) return 1;
    if (result != status::kDone) return -1;
    std::printf("%5.1f seconds\n", ProcessorSeconds() - start);
    return 0;
}

}  // namespace tethra::mrc
