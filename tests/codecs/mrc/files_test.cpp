// The multi-rate encoder programs and libraries and the decoder programs on
// real files: the two forms write the same stream, the decoder programs
// rebuild the encoder's synthesis, and every refusal comes before any output
// is touched.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <string>
#include <vector>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/mrc/mrc_coder.h"
#include "mrc_test_inputs.h"
#include "mrc_test_library.h"
#include "util48.h"

using namespace celp48test;
using namespace tethra::mrc;
namespace status = tethra::status;

namespace {

// TETHRA_BIN_DIR is a macro the build must define; every program path below is built under it, so
// the tests run the programs from that directory.
const std::string kBin = TETHRA_BIN_DIR;

// Joins the directory, the base name and the series number: ("vlmrce", 2) gives kBin + "/vlmrce2".
// Each series is therefore a separate executable.
std::string Program(const char* name, int series) { return kBin + "/" + name + std::to_string(series); }

using mrctest::Library;

// The speech is made once and kept in a function-local static, so later calls reuse the same
// samples. An empty or short result means the tools that make it were not available, which the
// first test asserts on.
const std::vector<int16_t>& SpeechInput() {
    static const std::vector<int16_t> speech = Speech("en-us", "Please call Stella.");
    return speech;
}

// Runs the encoder in-process with local decoding on and appends the synthesis it holds after each
// frame. This is what the decoder program must reproduce from the stream. The frame count is the
// number of whole frames after the onset, as in the tests, so a partial tail is dropped.
std::vector<int16_t> LocalSynthesis(const MrcSeries& s, int c, const std::vector<int16_t>& input) {
    MrcEncoder encoder(s, c);
    encoder.SetLocalDecoding(true);
    // StartFile is called once, before any EncodeFrame, and is given the start of the buffer.
    // Frame f then begins kOnsetLength + kFrameLength * f samples in.
    encoder.StartFile(input.data());
    std::vector<int16_t> out;
    FrameFields fields;
    for (size_t f = 0; f < (input.size() - kOnsetLength) / kFrameLength; ++f) {
        encoder.EncodeFrame(input.data() + kOnsetLength + kFrameLength * f, fields);
        // The local synthesis is read right after its frame is encoded, so out grows by one
        // synthesis block per frame, in frame order.
        out.insert(out.end(), encoder.local().synthesis.begin(), encoder.local().synthesis.end());
    }
    return out;
}

// Collects what the export's progress callback reports: every percent in call order. wellFormed is
// cleared as soon as any call brings a lower bound other than 0, an upper bound other than 100 or
// a constant other than 1.
struct Progress {
    std::vector<int32_t> percents;
    bool wellFormed = true;
};
// Has the callback signature the export takes. The context integer carries the address of a
// Progress, which is cast back here. Returns 0 on every call.
int Record(intptr_t context, int32_t lower, int32_t upper, int32_t percent, int32_t constant) {
    auto* p = reinterpret_cast<Progress*>(context);
    p->percents.push_back(percent);
    if (lower != 0 || upper != 100 || constant != 1) p->wellFormed = false;
    return 0;
}

// Writes "tone.raw" (a tone of the given number of frames after the onset)
// and "short.raw" (one sample too few for the onset); returns the tone.
std::vector<int16_t> WriteToneAndShortInput(const TempDir& dir, size_t frames) {
    // Sized so that exactly `frames` whole frames follow the onset.
    std::vector<int16_t> tone(kOnsetLength + frames * kFrameLength);
    // A sine of amplitude 6000 advancing 0.3 radian per sample, well inside the int16 range, so no
    // sample clips.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(0.3 * static_cast<double>(i)));
    WriteRaw(dir / "tone.raw", tone);
    // kOnsetLength - 1 samples of value 100, one short of the onset, which the encoders must
    // refuse as too short.
    WriteRaw(dir / "short.raw", std::vector<int16_t>(kOnsetLength - 1, 100));
    return tone;
}

// Reads four bytes at `at` as a little-endian unsigned word. The top byte is cast before its shift
// so that a byte of 128 or more does not land in the sign bit of an int. For example, bytes A4 0C
// 00 00 give 3236.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Speech, and loud clipped sound whose saturating sums depend on the order
// of their terms: both forms sum in the same order.
TEST(MrcFiles, LibraryAndProgramWriteTheSameStreamWhichTheDecoderProgramRebuilds) {
    // A short vector means the speech could not be made; the message names what is needed.
    ASSERT_GT(SpeechInput().size(), 4000u) << "espeak-ng and sox are needed";
    TempDir dir;
    const struct {
        const char* name;
        std::vector<int16_t> samples;
    } inputs[] = {{"speech", SpeechInput()}, {"loud", mrctest::LoudClipped(kOnsetLength + 30 * kFrameLength)}};
    for (const auto& input : inputs) {
        WriteWav(dir / "in.wav", input.samples);
        // Whole frames after the onset: 30 for the loud input. Both the progress count and the
        // stream size are checked against it.
        const size_t frames = (input.samples.size() - kOnsetLength) / kFrameLength;
        for (int series : {1, 2}) {
            const MrcSeries& s = SeriesByNumber(series);
            Library lib(series);
            // The library for this series is loaded and its encode export resolved. dlerror
            // explains a null result.
            const VlmrcExport encode = lib.Export();
            ASSERT_NE(encode, nullptr) << dlerror();
            // Every stage count from kMinStages to kMaxStages is tried. The program gets it as
            // text and the export gets it as a float.
            for (int c = kMinStages; c <= kMaxStages; ++c) {
                const std::string tag = std::string(input.name) + " series " + std::to_string(series) + " c=" + std::to_string(c);
                ASSERT_EQ(celp48test::Run({Program("vlmrce", series), dir / "in.wav", dir / "prog.mrc", std::to_string(c)}), 0) << tag;
                Progress progress;
                // The export gets the stage count as a float, the Record callback and the address
                // of progress as its context.
                const CodecResult r = encode((dir / "in.wav").c_str(), (dir / "lib.mrc").c_str(), static_cast<float>(c),
                                             Record, reinterpret_cast<intptr_t>(&progress));
                ASSERT_EQ(r.status, status::kDone) << tag;
                EXPECT_DOUBLE_EQ(r.version, 1.1);
                const std::vector<uint8_t> stream = ReadFile(dir / "prog.mrc");
                EXPECT_EQ(stream, ReadFile(dir / "lib.mrc")) << tag;
                // Each frame packs BitsPerFrame(s, c) bits, and the total is rounded up to whole
                // 16-bit words and counted in bytes. With 96 bits and 10 frames, (960 + 15) / 16 *
                // 2 = 120 bytes.
                EXPECT_EQ(stream.size(), (frames * static_cast<size_t>(BitsPerFrame(s, c)) + 15) / 16 * 2) << tag;
                // Exactly one progress call per frame.
                ASSERT_EQ(progress.percents.size(), frames) << tag;
                EXPECT_TRUE(progress.wellFormed);
                // The first percent is 100 / frames truncated: for 30 frames, 100 / 30 = 3.33
                // gives 3. The last call must report 100.
                EXPECT_EQ(progress.percents.front(), static_cast<int32_t>(100.0 / static_cast<double>(frames)));
                EXPECT_EQ(progress.percents.back(), 100);
                // Decoding is checked only at c = 1 and at kMaxStages. The trailing "0" asks for
                // raw PCM, which is compared sample for sample with the encoder's own synthesis.
                if (c == 1 || c == kMaxStages) {
                    ASSERT_EQ(celp48test::Run({Program("vlmrcd", series), dir / "prog.mrc", dir / "out.raw", std::to_string(c), "0"}), 0);
                    EXPECT_EQ(WordsToSamples(ReadFile(dir / "out.raw")), LocalSynthesis(s, c, input.samples)) << tag;
                }
            }
            // A second call in the same load writes the same stream again.
            ASSERT_EQ(encode((dir / "in.wav").c_str(), (dir / "again.mrc").c_str(), 6.0f, nullptr, 0).status, status::kDone);
            // lib.mrc was last written at c = kMaxStages, while this call asked for 6 stages; the
            // two files are compared byte for byte.
            EXPECT_EQ(ReadFile(dir / "again.mrc"), ReadFile(dir / "lib.mrc"));
        }
    }
}

TEST(MrcFiles, LibraryRefusesBadArgumentsWithStatusesAndTouchesNoFile) {
    TempDir dir;
    const std::vector<int16_t> tone = WriteToneAndShortInput(dir, 3);
    // A two-channel WAV of the same samples, refused as not a speech file.
    WriteWav(dir / "stereo.wav", tone, 8000, 2);
    const std::string in = dir / "tone.raw";
    const std::string out = dir / "out.mrc";
    for (int series : {1, 2}) {
        Library lib(series);
        const VlmrcExport encode = lib.Export();
        ASSERT_NE(encode, nullptr) << dlerror();
        // Each series reports its own status for a refused rate.
        const int32_t rateRefused = series == 2 ? status::kVlmrc2RateRefused : status::kVlmrc1RateRefused;
        struct Case {
            std::string input, output;
            float rate;
            int32_t status;
        };
        // The cases cover empty paths, rates that do not truncate to an accepted stage count
        // (including NaN, infinity and floats beyond any integer), a missing input, output equal
        // to input, an output in a missing folder, a stereo file and a too-short input.
        const Case cases[] = {
            {"", out, 1.0f, status::kInputPathEmpty},
            {in, "", 1.0f, status::kOutputPathEmpty},
            {in, out, -1.0f, rateRefused},
            {in, out, 0.0f, rateRefused},
            {in, out, 0.5f, rateRefused},
            {in, out, -2.0f, rateRefused},
            {in, out, 7.0f, rateRefused},
            {in, out, NAN, rateRefused},
            {in, out, INFINITY, rateRefused},
            // Truncated to 7 stages, or to 0.
            {in, out, 7.5f, rateRefused},
            {in, out, 0.999f, rateRefused},
            // Far beyond any integer type.
            {in, out, 1e30f, rateRefused},
            {in, out, -1e30f, rateRefused},
            {in, out, 3e9f, rateRefused},
            {dir / "missing.raw", out, 1.0f, status::kOpenFailed},
            {in, in, 1.0f, status::kOpenFailed},
            {in, dir / "no-such-folder/out.mrc", 1.0f, status::kOpenFailed},
            {dir / "stereo.wav", out, 1.0f, status::kNotSpeechFile},
            {dir / "short.raw", out, 1.0f, status::kInputTooShort},
        };
        for (const Case& c : cases) {
            const CodecResult r = encode(c.input.c_str(), c.output.c_str(), c.rate, nullptr, 0);
            EXPECT_EQ(r.status, c.status) << c.input << " -> " << c.output << " rate " << c.rate;
            // The version field is 1.1 even when the call is refused.
            EXPECT_DOUBLE_EQ(r.version, 1.1);
            EXPECT_FALSE(fs::exists(out)) << c.input << " rate " << c.rate;
            // Three entries are the inputs written above; a fourth would be a leftover partial or
            // temporary output.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
                << "a working file was left behind";
        }
        // The case that names the input as the output must not have overwritten it.
        EXPECT_EQ(WordsToSamples(ReadFile(in)), std::vector<int16_t>(tone.begin(), tone.end()));
        // After all the refusals, a normal call still succeeds: 3 frames at 6 stages.
        EXPECT_EQ(encode(in.c_str(), out.c_str(), 6.0f, nullptr, 0).status, status::kDone);
        EXPECT_EQ(ReadFile(out).size(), (3u * static_cast<size_t>(BitsPerFrame(SeriesByNumber(series), 6)) + 15) / 16 * 2);
        fs::remove(out);
        // A rate with a fraction is truncated to the stage count: the stream
        // is the one of that whole rate.  2.9999998 stands for a caller's 3.0
        // computed in float that came out just below.
        const struct {
            float rate;
            int stages;
        } truncated[] = {{1.1f, 1}, {2.5f, 2}, {2.9999998f, 2}, {2.9f, 2}, {6.9f, 6}, {1.0001f, 1}};
        // Confirms that 2.9999998f is a float below 3.0f, so that case tests truncation rather
        // than a literal that rounds to 3.
        static_assert(2.9999998f < 3.0f);
        for (const auto& t : truncated) {
            const std::string whole = dir / "whole.mrc";
            // The reference stream is written with the whole stage count; the fractional rate must
            // then give identical bytes.
            ASSERT_EQ(encode(in.c_str(), whole.c_str(), float(t.stages), nullptr, 0).status, status::kDone);
            EXPECT_EQ(encode(in.c_str(), out.c_str(), t.rate, nullptr, 0).status, status::kDone) << t.rate;
            EXPECT_EQ(ReadFile(out), ReadFile(whole)) << t.rate;
            fs::remove(out);
            fs::remove(whole);
        }
    }
}

// For each refusal, the program exits with the listed code, prints its banner first and then the
// listed text, and leaves a prepared out.mrc holding "keep" as it was.
TEST(MrcFiles, EncoderProgramChecksEverythingBeforeTouchingItsOutput) {
    TempDir dir;
    const std::vector<int16_t> tone = WriteToneAndShortInput(dir, 2);
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
    for (int series : {1, 2}) {
        const std::string vlmrce = Program("vlmrce", series);
        const std::string out = dir / "out.mrc";
        struct Case {
            std::vector<std::string> args;
            int exitCode;
            const char* says;
        };
        // A missing rate prints the usage line. Rates of 0, 7, -2, "2x", 0.9 and 7.0 fail the rate
        // check. A missing input fails at fopen. A too-short input exits with 1 after the frame
        // report.
        const Case cases[] = {
            {{dir / "tone.raw", out}, 255, "VLMRC <original_file> <compressed_file> <compression_rate>"},
            {{dir / "tone.raw", out, "0"}, 255, "<compression_rate>:"},
            {{dir / "tone.raw", out, "7"}, 255, "<compression_rate>:"},
            {{dir / "tone.raw", out, "-2"}, 255, "<compression_rate>:"},
            {{dir / "tone.raw", out, "2x"}, 255, "<compression_rate>:"},
            {{dir / "tone.raw", out, "0.9"}, 255, "<compression_rate>:"},
            {{dir / "tone.raw", out, "7.0"}, 255, "<compression_rate>:"},
            {{dir / "missing.raw", out, "1"}, 255, "error in fopen"},
            {{dir / "short.raw", out, "1"}, 1, "Frames Expected\nError while reading input date file \n"},
        };
        for (const Case& c : cases) {
            // out is refilled before each case, so any write by the program would show in the
            // comparison.
            WriteFile(out, before);
            std::vector<std::string> argv = {vlmrce};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            std::string text;
            EXPECT_EQ(celp48test::Run(argv, &text), c.exitCode) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            // rfind with position 0 can only match at the start, so this checks that the output
            // begins with the banner.
            EXPECT_EQ(text.rfind("Tethra Multi Rate Series " + std::to_string(series) + " Speech Encoder", 0), 0u)
                << "the banner comes first: " << text;
            EXPECT_EQ(ReadFile(out), before) << "an earlier output is kept";
        }
        std::string text;
        // Naming the input as the output is refused with 255, and tone.raw still holds the tone.
        EXPECT_EQ(celp48test::Run({vlmrce, dir / "tone.raw", dir / "tone.raw", "1"}, &text), 255) << text;
        EXPECT_EQ(WordsToSamples(ReadFile(dir / "tone.raw")), tone);

        fs::remove(out);
        // The wall time around the run is an upper bound for the processor seconds the program
        // prints, with 0.05 s of slack.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(celp48test::Run({vlmrce, dir / "tone.raw", out, "3"}, &text), 0) << text;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const size_t at = text.rfind(" seconds\n");
        ASSERT_NE(at, std::string::npos) << text;
        // The number is parsed from the start of the line that ends in " seconds", found by
        // searching back from that suffix to the previous newline.
        const double seconds = std::stod(text.substr(text.rfind('\n', at - 1) + 1));
        EXPECT_LE(seconds, wall + 0.05) << "the processor time is reported in seconds: " << text;
        // Two frames follow the onset in this tone; the count is printed after four spaces.
        EXPECT_NE(text.find("    2 Frames Expected"), std::string::npos) << text;
        EXPECT_NE(text.find("Bit Rate: "), std::string::npos) << text;
        EXPECT_EQ(ReadFile(out).size(), (2u * static_cast<size_t>(BitsPerFrame(SeriesByNumber(series), 3)) + 15) / 16 * 2);
        // Only tone.raw, short.raw and out.mrc remain.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

        // Another sampling rate is coded as 8 kHz after a warning.
        WriteWav(dir / "fast.wav", tone, 44100);
        // At 44100 Hz the program warns but still codes the samples, and the stream is sized for
        // the same 2 frames at 1 stage.
        ASSERT_EQ(celp48test::Run({vlmrce, dir / "fast.wav", dir / "fast.mrc", "1"}, &text), 0) << text;
        EXPECT_NE(text.find("* WARNING: THE SOURCE SAMPLE RATRE (44100Hz) DOES NOT MATCH THE CODER *"), std::string::npos)
            << text;
        EXPECT_EQ(ReadFile(dir / "fast.mrc").size(), (2u * static_cast<size_t>(BitsPerFrame(SeriesByNumber(series), 1)) + 15) / 16 * 2);
        // A rate beyond the range of an int is printed as the whole number it is.
        WriteWav(dir / "fast.wav", tone, 4294967295u);
        ASSERT_EQ(celp48test::Run({vlmrce, dir / "fast.wav", dir / "fast.mrc", "1"}, &text), 0) << text;
        EXPECT_NE(text.find("* WARNING: THE SOURCE SAMPLE RATRE (4294967296Hz) DOES NOT MATCH THE CODER *"),
                  std::string::npos)
            << "the rate is held as a float, whose nearest value is 2^32: " << text;
        // The fast files are removed so the next series sees the same three entries.
        fs::remove(dir / "fast.wav");
        fs::remove(dir / "fast.mrc");
    }
}

// The programs take the whole part of a rate with a fraction, as the
// exports do: the stream, and the speech decoded from it, are those of the
// whole rate.
TEST(MrcFiles, ProgramsTakeTheWholePartOfARate) {
    TempDir dir;
    WriteToneAndShortInput(dir, 3);
    const struct {
        const char* rate;
        const char* whole;
    } cases[] = {{"2.5", "2"}, {"1.99", "1"}, {"6.9", "6"}, {"3.0", "3"}};
    for (int series : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(series) + " " + c.rate);
            std::string text;
            // Encodes with the whole rate and then with the fractional rate and compares the
            // streams. Then whole.mrc is decoded with both rates and the outputs compared.
            ASSERT_EQ(celp48test::Run({Program("vlmrce", series), dir / "tone.raw", dir / "whole.mrc", c.whole}, &text),
                      0) << text;
            EXPECT_EQ(celp48test::Run({Program("vlmrce", series), dir / "tone.raw", dir / "rate.mrc", c.rate}, &text), 0)
                << text;
            EXPECT_EQ(ReadFile(dir / "rate.mrc"), ReadFile(dir / "whole.mrc"));
            ASSERT_EQ(celp48test::Run({Program("vlmrcd", series), dir / "whole.mrc", dir / "whole.raw", c.whole, "0"}),
                      0);
            EXPECT_EQ(celp48test::Run({Program("vlmrcd", series), dir / "whole.mrc", dir / "rate.raw", c.rate, "0"}, &text),
                      0) << text;
            EXPECT_EQ(ReadFile(dir / "rate.raw"), ReadFile(dir / "whole.raw"));
        }
    }
}

TEST(MrcFiles, DecoderProgramWritesRawOrWavAndRefusesBadArguments) {
    TempDir dir;
    // Series 1, c = 2: 96 bits = 12 bytes per frame; 120 bytes are 10 frames.
    std::vector<uint8_t> stream(120);
    // Arbitrary bytes, i * 37 + 5 wrapped to 8 bits; the decoder must turn any bit pattern into
    // frames.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 37 + 5);
    WriteFile(dir / "s.mrc", stream);
    WriteFile(dir / "empty.mrc", {});
    const std::string vlmrcd1 = Program("vlmrcd", 1);
    // 2 stages and format 1, which is WAV.
    ASSERT_EQ(celp48test::Run({vlmrcd1, dir / "s.mrc", dir / "s.wav", "2", "1"}), 0);
    const std::vector<uint8_t> wav = ReadFile(dir / "s.wav");
    // A 44-byte header, then 10 frames of 320 bytes each.
    ASSERT_EQ(wav.size(), 44u + 3200u);
    // The RIFF size at offset 4 is the file size minus 8: 3244 - 8 = 3236. The data size at offset
    // 40 is 3200.
    EXPECT_EQ(Le32(wav, 4), 3236u);
    EXPECT_EQ(Le32(wav, 40), 3200u);
    ASSERT_EQ(celp48test::Run({vlmrcd1, dir / "s.mrc", dir / "s.raw", "2", "0"}), 0);
    // The raw output is exactly the data part of the WAV.
    EXPECT_EQ(ReadFile(dir / "s.raw"), std::vector<uint8_t>(wav.begin() + 44, wav.end()));
    std::string text;
    // An empty stream is not an error: it reports 0 frames and writes a header-only WAV or an
    // empty raw file.
    ASSERT_EQ(celp48test::Run({vlmrcd1, dir / "empty.mrc", dir / "e.wav", "2", "1"}, &text), 0);
    EXPECT_NE(text.find("    0 frames found"), std::string::npos) << text;
    EXPECT_EQ(ReadFile(dir / "e.wav").size(), 44u);
    ASSERT_EQ(celp48test::Run({vlmrcd1, dir / "empty.mrc", dir / "e.raw", "2", "0"}), 0);
    EXPECT_EQ(ReadFile(dir / "e.raw").size(), 0u);

    for (int series : {1, 2}) {
        const std::string vlmrcd = Program("vlmrcd", series);
        const std::string out = dir / "out.raw";
        struct Case {
            std::vector<std::string> args;
            int exitCode;
        };
        // Three arguments exit 255. A format of 2, or a stage count of 0, 7 or -2, exits 1. A
        // missing input, or the input named as the output, exits 255.
        const Case cases[] = {
            {{dir / "s.mrc", out, "2"}, 255},
            {{dir / "s.mrc", out, "2", "2"}, 1},
            {{dir / "s.mrc", out, "0", "0"}, 1},
            {{dir / "s.mrc", out, "7", "1"}, 1},
            {{dir / "s.mrc", out, "-2", "1"}, 1},
            {{dir / "missing.mrc", out, "2", "0"}, 255},
            {{dir / "s.mrc", dir / "s.mrc", "2", "0"}, 255},
        };
        for (const Case& c : cases) {
            std::vector<std::string> argv = {vlmrcd};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(celp48test::Run(argv, &text), c.exitCode) << text;
            EXPECT_EQ(text.rfind("Tethra Multi Rate Series " + std::to_string(series) + " Speech Decoder", 0), 0u) << text;
            // The usage line is required in every case except the two four-argument cases that
            // exit 255.
            if (c.exitCode != 255 || c.args.size() != 4) {
                EXPECT_NE(text.find("VLMRD <compressed_file> <decoded_file> <compression_rate> <0:PCM/1:WAV>"),
                          std::string::npos) << text;
            }
            EXPECT_FALSE(fs::exists(out));
        }
        // s.mrc, named as the output in one case, is unchanged.
        EXPECT_EQ(ReadFile(dir / "s.mrc"), stream);
        // Any stage count decodes any stream; the frame count follows from it.
        for (int c = kMinStages; c <= kMaxStages; ++c) {
            ASSERT_EQ(celp48test::Run({vlmrcd, dir / "s.mrc", out, std::to_string(c), "0"}), 0);
            // Output bytes are the whole frames in 960 bits times 320. For series 1 at c = 2, 960
            // / 96 = 10 frames, or 3200 bytes.
            EXPECT_EQ(ReadFile(out).size(), 120u * 8 / static_cast<size_t>(BitsPerFrame(SeriesByNumber(series), c)) * 320);
        }
        fs::remove(out);
    }
}
