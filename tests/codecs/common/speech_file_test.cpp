// Speech file openers and the WAV header writer against real files: a table
// of hand-built RIFF headers (each with the message the opener must print),
// raw inputs, the low-rate opener's name rule, and sox as the oracle for the
// headers we write and for speech files it writes itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tethra/speech_file.h"

#include "riff_test_util.h"

namespace fs = std::filesystem;
using namespace riff_test;

namespace {
// Joins chunk byte strings; a is taken by value, so neither operand changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Format chunk fields with defaults of 8 kHz mono 16-bit PCM; each case changes only the fields it
// is about.
struct Fmt {
    uint16_t tag = 1, channels = 1;
    uint32_t rate = 8000;
    int align = -1;  // -1: channels * bytes per sample
    uint16_t bits = 16;
    size_t extra = 0;  // bytes after the 16 of a plain format chunk
    Bytes Body() const {
        Bytes f;
        Put16(f, tag);
        Put16(f, channels);
        Put32(f, rate);
        // With align left at -1 it is channels times bytes per sample, e.g. 1 × 2 = 2; setting 0
        // or 4 by hand builds headers whose align disagrees with 16-bit mono, and the byte rate is
        // derived from the same value.
        uint16_t a = align >= 0 ? static_cast<uint16_t>(align) : static_cast<uint16_t>(channels * ((bits + 7) / 8));
        Put32(f, rate * a);
        Put16(f, a);
        Put16(f, bits);
        // Extra zero bytes make longer format chunks, e.g. extra 2 gives the 18-byte form.
        for (size_t i = 0; i < extra; ++i) f.push_back(0);
        return f;
    }
};

// The RIFF size is the chunks plus the 4-byte form id; form can be something other than "WAVE" to
// build the not-WAVE case.
Bytes Riff(const Bytes& chunks, const char* form = "WAVE") {
    Bytes r;
    PutId(r, "RIFF");
    Put32(r, static_cast<uint32_t>(chunks.size() + 4));
    PutId(r, form);
    return r + chunks;
}

// Byte i is (0x31 + 7i) mod 256; accepted files start their data with this pattern, so the two
// bytes read after opening show where the file stands.
Bytes Samples(size_t bytes) {
    Bytes s;
    for (size_t i = 0; i < bytes; ++i) s.push_back(static_cast<unsigned char>(0x31 + i * 7));
    return s;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
// The unique_ptr runs no deleter on a null pointer, so a failed fopen gives a null File rather
// than a call to fclose on null.
File Open(const fs::path& p, const char* mode) { return File(std::fopen(p.c_str(), mode), &std::fclose); }

// Flushes and rewinds so the messages the opener wrote into the temporary file can be read back
// from the start.
std::string Contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    return s;
}

// Runs an opener on a file holding `bytes` under `name`.
struct Opened {
    // The opener's return: 1 for accepted and -1 for refused in the cases below.
    int result = 0;
    // Everything the opener wrote to the message stream.
    std::string messages;
    tethra::SpeechFileInfo info;
    long position = -1;     // file position afterwards
    Bytes next_two;         // the two bytes read from there
};

// Creates parent folders so names such as "rec.d/speech" work, and sets info.name before opening
// because refusal messages quote it; afterwards it records where the opener left the file and the
// two bytes found there.
template <typename Opener>
Opened RunOpener(const TempDir& dir, const std::string& name, const Bytes& bytes, Opener open) {
    fs::path p = dir.path() / name;
    fs::create_directories(p.parent_path());
    WriteFile(p, bytes);
    File f = Open(p, "rb");
    File messages(std::tmpfile(), &std::fclose);
    Opened o;
    o.info.name = name;
    o.result = open(o.info, f.get(), messages.get());
    o.messages = Contents(messages.get());
    o.position = std::ftell(f.get());
    unsigned char two[2];
    // With fewer than two bytes left, next_two stays empty.
    if (std::fread(two, 1, 2, f.get()) == 2) o.next_two.assign(two, two + 2);
    return o;
}

// Ten bytes, that is five 16-bit samples, the count the accepted cases expect.
const Bytes kData = Samples(10);

struct RiffCase {
    const char* name;
    Bytes file;
    int result;
    const char* message;
    int32_t samples;  // when accepted
};

// Each Fmt variant differs from the default in one or two fields, so each row reaches one check of
// the parser.
std::vector<RiffCase> RiffCases() {
    const Bytes fmt = Chunk("fmt ", Fmt{}.Body());
    const Bytes data = Chunk("data", kData);
    Fmt f18;
    f18.extra = 2;
    Fmt stereo;
    stereo.channels = 2;
    Fmt deep;
    deep.bits = 24;
    Fmt mulaw;
    mulaw.tag = 7;
    mulaw.bits = 8;
    Fmt mulaw16;
    mulaw16.tag = 7;
    Fmt pcm8;
    pcm8.bits = 8;
    Fmt floats;
    floats.tag = 3;
    floats.bits = 32;
    Fmt align0;
    align0.align = 0;
    Fmt align4;
    align4.align = 4;
    // Cut to 14 bytes, which drops the bits-per-sample field of a 16-byte body.
    Bytes short_fmt = Fmt{}.Body();
    short_fmt.resize(14);
    // An 11-byte data chunk gives 11 / 2 = 5 samples, and declared sizes of 1000 or 0xFFFFFFFF
    // over 10 present bytes also give 5, so the count follows the bytes in the file. The float row
    // gets the tag message rather than the bit-depth one, so the tag check comes first, and a file
    // of only "RIFF" is reported as not WAVE rather than not RIFF.
    return {
        {"canonical", Riff(fmt + data), 1, "", 5},
        {"18-byte fmt", Riff(Chunk("fmt ", f18.Body()) + data), 1, "", 5},
        {"LIST before data", Riff(fmt + Chunk("LIST", Samples(26)) + data), 1, "", 5},
        {"odd chunk with its pad byte before data", Riff(fmt + Chunk("odd ", Samples(3)) + data), 1, "", 5},
        {"odd chunk before fmt", Riff(Chunk("odd ", Samples(5)) + fmt + data), 1, "", 5},
        {"odd-sized data chunk", Riff(fmt + Chunk("data", Samples(11))), 1, "", 5},
        {"no data chunk", Riff(fmt + Chunk("LIST", Samples(8))), -1, "Format chunk not found.\n", 0},
        {"no fmt chunk", Riff(Chunk("LIST", Samples(8)) + data), -1, "Format chunk not found.\n", 0},
        {"stereo", Riff(Chunk("fmt ", stereo.Body()) + data), -1, "Only Mono data supported\n", 0},
        {"24-bit", Riff(Chunk("fmt ", deep.Body()) + data), -1, "Only 16-bit and 8-bit (mu-law) data supported\n", 0},
        {"mu-law", Riff(Chunk("fmt ", mulaw.Body()) + data), -1, "Only 16-bit linear PCM data can be read\n", 0},
        {"16-bit mu-law tag", Riff(Chunk("fmt ", mulaw16.Body()) + data), -1, "Only 16-bit linear PCM data can be read\n", 0},
        {"8-bit PCM", Riff(Chunk("fmt ", pcm8.Body()) + data), -1, "Only 16-bit linear PCM data can be read\n", 0},
        {"float samples", Riff(Chunk("fmt ", floats.Body()) + data), -1, "Only PCM and Mu-Law PCM data supported\n", 0},
        {"block align 0", Riff(Chunk("fmt ", align0.Body()) + data), -1, "Block align 0 does not fit 16-bit mono data\n", 0},
        {"block align 4", Riff(Chunk("fmt ", align4.Body()) + data), -1, "Block align 4 does not fit 16-bit mono data\n", 0},
        {"truncated data", Riff(fmt + Chunk("data", kData, true, 1000)), 1, "", 5},
        {"data size 0xFFFFFFFF", Riff(fmt + Chunk("data", kData, true, 0xFFFFFFFF)), 1, "", 5},
        {"fmt chunk shorter than 16", Riff(Chunk("fmt ", short_fmt) + data), -1, "Format chunk is incomplete.\n", 0},
        {"fmt chunk cut by the end of the file", Riff(Chunk("fmt ", Samples(6), true, 16)), -1, "Format chunk is incomplete.\n", 0},
        {"chunk size seeking backwards", Riff(Chunk("junk", Samples(4), true, 0xFFFFFFF8) + fmt + data), -1, "Format chunk not found.\n", 0},
        {"chunk size past the end", Riff(fmt + Chunk("LIST", Samples(4), true, 0x7FFFFFF0) + data), -1, "Format chunk not found.\n", 0},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, -1, "in.wav is not in RIFF format\n", 0},
        {"not WAVE", Riff(fmt + data, "AVI "), -1, "in.wav is not in WAVE sound file\n", 0},
        {"header only", Bytes{'R', 'I', 'F', 'F'}, -1, "in.wav is not in WAVE sound file\n", 0},
    };
}

// Each accepted case must leave the file at its first sample, and OpenSpeech on the same bytes
// must agree on count and position.
TEST(SpeechFile, ParseRiffTable) {
    TempDir dir;
    for (const RiffCase& c : RiffCases()) {
        SCOPED_TRACE(c.name);
        Opened o = RunOpener(dir, "in.wav", c.file, [](auto& info, auto* f, auto* m) {
            return tethra::ParseRiff(info, f, m);
        });
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.messages, c.message);
        // Refused cases leave no info worth checking.
        if (c.result != 1) continue;
        EXPECT_EQ(o.info.samples, c.samples);
        EXPECT_EQ(o.info.bytesPerSample, 2);
        EXPECT_EQ(o.info.muLaw, 0);
        EXPECT_FLOAT_EQ(o.info.sampleRate, 8000.0f);
        // The file stands at the first sample.
        EXPECT_EQ(o.next_two, Bytes(Samples(2)));
        // OpenSpeech takes the same path for a RIFF file.
        Opened s = RunOpener(dir, "in.wav", c.file, [](auto& info, auto* f, auto* m) {
            return tethra::OpenSpeech(info, f, m);
        });
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.info.samples, c.samples);
        EXPECT_EQ(s.position, o.position);
    }
}

// A null message stream must keep every case, accepted or refused, from printing; stdout is
// flushed before capture ends so buffered text would still show.
TEST(SpeechFile, LibraryCopyPrintsNothing) {
    TempDir dir;
    for (const RiffCase& c : RiffCases()) {
        fs::path p = dir.path() / "in.wav";
        WriteFile(p, c.file);
        File f = Open(p, "rb");
        tethra::SpeechFileInfo info;
        info.name = "in.wav";
        testing::internal::CaptureStdout();
        EXPECT_EQ(tethra::ParseRiff(info, f.get(), nullptr), c.result) << c.name;
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    }
}

// Called without a message stream, OpenSpeech writes its refusal to standard output.
TEST(SpeechFile, ProgramsPrintToStandardOutput) {
    TempDir dir;
    fs::path p = dir.path() / "in.wav";
    Fmt stereo;
    stereo.channels = 2;
    WriteFile(p, Riff(Chunk("fmt ", stereo.Body()) + Chunk("data", kData)));
    File f = Open(p, "rb");
    tethra::SpeechFileInfo info;
    info.name = "in.wav";
    testing::internal::CaptureStdout();
    EXPECT_EQ(tethra::OpenSpeech(info, f.get()), -1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Only Mono data supported\n");
}

// A file not starting as RIFF is raw: samples are bytes / 2 rounded down (321 gives 160, 3 gives
// 1), the rate stays 0, and nothing is consumed, so the position stays 0.
TEST(SpeechFile, RawInputs) {
    TempDir dir;
    auto speech = [](auto& info, auto* f, auto* m) { return tethra::OpenSpeech(info, f, m); };
    struct Case {
        size_t bytes;
        int32_t samples;
    };
    for (Case c : {Case{321, 160}, Case{0, 0}, Case{3, 1}, Case{4, 2}}) {
        SCOPED_TRACE(c.bytes);
        Opened o = RunOpener(dir, "in.raw", Samples(c.bytes), speech);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.messages, "");
        EXPECT_EQ(o.info.samples, c.samples);
        EXPECT_EQ(o.info.bytesPerSample, 2);
        EXPECT_EQ(o.info.muLaw, 0);
        EXPECT_FLOAT_EQ(o.info.sampleRate, 0.0f);
        EXPECT_FLOAT_EQ(o.info.minValue, -32768.0f);
        EXPECT_FLOAT_EQ(o.info.maxValue, 32767.0f);
        EXPECT_EQ(o.position, 0);
    }
}

// Unlike OpenSpeech, this opener sets 8000 Hz for raw input too and uses -32767 as the lower bound
// instead of -32768.
TEST(SpeechFile, LowRateOpenerDecidesByContent) {
    TempDir dir;
    const Bytes wav = Riff(Chunk("fmt ", Fmt{}.Body()) + Chunk("LIST", Samples(6)) + Chunk("data", kData));
    const Bytes raw = Samples(11);
    auto lrc = [](auto& info, auto* f, auto* m) { return tethra::OpenLrcInput(info, f, m); };
    // The name plays no part: the front-ends' working file "VLTRTEMP.TM1"
    // holds a WAV file, and a file named .wav may hold raw samples.
    for (const char* name : {"speech.WAV", "speech.wav", "speech.tm1", "VLTRTEMP.TM1", "speech", "take.2.wav",
                             "rec.d/speech"}) {
        // Every name is tried with both contents, so neither the extension nor its case can decide
        // which path is taken.
        for (bool riff : {true, false}) {
            SCOPED_TRACE(testing::Message() << name << (riff ? " RIFF" : " raw"));
            Opened o = RunOpener(dir, name, riff ? wav : raw, lrc);
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.messages, "");
            EXPECT_FLOAT_EQ(o.info.sampleRate, 8000.0f);
            EXPECT_FLOAT_EQ(o.info.minValue, -32767.0f);
            EXPECT_FLOAT_EQ(o.info.maxValue, 32767.0f);
            if (riff) {
                EXPECT_EQ(o.info.samples, 5);
                EXPECT_EQ(o.next_two, Bytes(Samples(2)));
            } else {
                // The 11 raw bytes give 5 samples; the odd byte is not counted.
                EXPECT_EQ(o.info.samples, static_cast<int32_t>(raw.size() / 2));
                EXPECT_EQ(o.position, 0);
            }
        }
    }
    // A refused WAV file keeps its message.
    Fmt stereo;
    // Stereo at the default 8000 Hz is refused with the mono message, which must reach the
    // low-rate opener's messages unchanged.
    stereo.channels = 2;
    Opened o = RunOpener(dir, "two.wav", Riff(Chunk("fmt ", stereo.Body()) + Chunk("data", kData)), lrc);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.messages, "Only Mono data supported\n");
}

// The low-rate coder codes 8 kHz speech only; other rates are refused with
// a message rather than coded at the wrong speed.
TEST(SpeechFile, LowRateOpenerRefusesOtherRates) {
    TempDir dir;
    auto lrc = [](auto& info, auto* f, auto* m) { return tethra::OpenLrcInput(info, f, m); };
    // Zero is included, and the message must quote the rate as read, in whole hertz.
    for (uint32_t rate : {16000u, 11025u, 44100u, 0u}) {
        SCOPED_TRACE(rate);
        Fmt fmt;
        fmt.rate = rate;
        Opened o = RunOpener(dir, "in.wav", Riff(Chunk("fmt ", fmt.Body()) + Chunk("data", kData)), lrc);
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.messages, "in.wav is sampled at " + std::to_string(rate) +
                                  " Hz: only 8000 Hz mono 16-bit speech can be coded\n");
    }
}

// 3 × 160 = 480 samples of 2 bytes give 960 data bytes; the RIFF size adds 36 (form id 4, fmt
// chunk 8 + 16, data header 8), and the byte rate is 8000 × 2 = 16000.
TEST(SpeechFile, WavHeaderBytes) {
    TempDir dir;
    fs::path p = dir.path() / "out.wav";
    {
        File f = Open(p, "wb");
        tethra::SpeechFileInfo info;
        info.samples = 3 * 160;
        info.sampleRate = 8000.0f;
        info.bytesPerSample = 2;
        ASSERT_TRUE(tethra::WriteWavHeader(info, f.get()));
    }
    Bytes want;
    PutId(want, "RIFF");
    Put32(want, 960 + 36);
    PutId(want, "WAVE");
    PutId(want, "fmt ");
    Put32(want, 16);
    Put16(want, 1);
    Put16(want, 1);
    Put32(want, 8000);
    Put32(want, 16000);
    Put16(want, 2);
    Put16(want, 16);
    PutId(want, "data");
    Put32(want, 960);
    EXPECT_EQ(ReadFile(p), want);
}

TEST(SpeechFile, WavHeaderRefusesWhatItCannotDescribe) {
    TempDir dir;
    struct Case {
        int32_t samples;
        int16_t bytes;
        float rate;
    };
    // Rows: 1 and 0 bytes per sample, a negative sample count, a negative rate, and 5e9 Hz, more
    // than the 32-bit rate field can hold.
    for (Case c : {Case{160, 1, 8000.0f}, Case{160, 0, 8000.0f}, Case{-1, 2, 8000.0f}, Case{160, 2, -1.0f},
                   Case{160, 2, 5e9f}}) {
        fs::path p = dir.path() / "bad.wav";
        File f = Open(p, "wb");
        tethra::SpeechFileInfo info;
        info.samples = c.samples;
        info.bytesPerSample = c.bytes;
        info.sampleRate = c.rate;
        EXPECT_FALSE(tethra::WriteWavHeader(info, f.get())) << c.samples << " " << c.bytes << " " << c.rate;
        // Closing first makes the size on disk final; 0 bytes means a refused header writes
        // nothing at all.
        f.reset();
        EXPECT_EQ(fs::file_size(p), 0u);
    }
}

// std::system returns 0 only when the command ran and exited with status 0.
bool RunTool(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// sox reads the header we write and finds our samples; our reader finds the
// samples of speech that sox wrote.
TEST(SpeechFile, SoxAgreesBothWays) {
    TempDir dir;
    const std::string d = dir.path().string();
    ASSERT_TRUE(RunTool("espeak-ng -w '" + d + "/speech.wav' 'seven eight nine' 2>/dev/null"));
    ASSERT_TRUE(RunTool("sox -D '" + d + "/speech.wav' -r 8000 -b 16 -c 1 '" + d + "/speech8k.wav'"));
    ASSERT_TRUE(RunTool("sox '" + d + "/speech8k.wav' -t raw '" + d + "/speech8k.raw'"));
    const Bytes raw = ReadFile(dir.path() / "speech8k.raw");
    // Ensures enough speech that the comparisons below are not made on a near-empty file.
    ASSERT_GT(raw.size(), 2000u);

    // Through OpenSpeech the sample count must match the bytes sox extracted, halved.
    Opened o = RunOpener(dir, "speech8k.wav", ReadFile(dir.path() / "speech8k.wav"),
                         [](auto& info, auto* f, auto* m) { return tethra::OpenSpeech(info, f, m); });
    ASSERT_EQ(o.result, 1) << o.messages;
    EXPECT_EQ(o.info.samples, static_cast<int32_t>(raw.size() / 2));
    {
        File f = Open(dir.path() / "speech8k.wav", "rb");
        tethra::SpeechFileInfo info;
        info.name = "speech8k.wav";
        // With a null message stream the parse must leave the file at the first sample, so reading
        // samples × 2 bytes from there must give sox's raw bytes.
        ASSERT_EQ(tethra::ParseRiff(info, f.get(), nullptr), 1);
        Bytes samples(static_cast<size_t>(info.samples) * 2);
        ASSERT_EQ(std::fread(samples.data(), 1, samples.size(), f.get()), samples.size());
        EXPECT_EQ(samples, raw);
    }

    // Our header followed by sox's samples; the closing brace closes and flushes the file before
    // sox reads it.
    fs::path ours = dir.path() / "ours.wav";
    {
        File f = Open(ours, "wb");
        tethra::SpeechFileInfo info;
        info.samples = static_cast<int32_t>(raw.size() / 2);
        info.sampleRate = 8000.0f;
        info.bytesPerSample = 2;
        ASSERT_TRUE(tethra::WriteWavHeader(info, f.get()));
        ASSERT_EQ(std::fwrite(raw.data(), 1, raw.size(), f.get()), raw.size());
    }
    // sox reads our header and must extract exactly the samples we wrote.
    ASSERT_TRUE(RunTool("sox '" + ours.string() + "' -t raw '" + d + "/back.raw'"));
    EXPECT_EQ(ReadFile(dir.path() / "back.raw"), raw);
    // soxi must find 8000 Hz, one channel and 16 bits in our header.
    ASSERT_TRUE(RunTool("test \"$(soxi -r '" + ours.string() + "')\" = 8000 && test \"$(soxi -c '" +
                        ours.string() + "')\" = 1 && test \"$(soxi -b '" + ours.string() + "')\" = 16"));
}

}  // namespace
