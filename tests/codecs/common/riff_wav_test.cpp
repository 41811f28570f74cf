// RIFF/WAVE reading and RiffDataCopy against hand-built files (every header
// shape the coders may meet) and files written by sox and espeak-ng.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tethra/codec_status.h"
#include "tethra/riff_data_copy.h"
#include "tethra/riff_wav.h"

#include "riff_test_util.h"

namespace fs = std::filesystem;
using namespace riff_test;

namespace {

// Byte i is (i * 7 + 3) mod 256, so the first bytes run 3, 10, 17, 24 and never spell "RIFF"; a
// shifted, cut or padded copy shows as a mismatch.
Bytes Samples(size_t n) {
    Bytes s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<unsigned char>(i * 7 + 3));
    return s;
}

// Builds the 16-byte body of a plain format chunk; block align is channels times bytes per sample
// rounded up, and byte rate is rate times align, e.g. mono 16-bit at 8000 Hz gives align 2 and
// byte rate 16000.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    Put32(f, rate * align);
    Put16(f, align);
    Put16(f, bits);
    return f;
}

// The body is 40 bytes: the 16 plain bytes, an extension size of 22, valid bits, a channel mask,
// then sub_tag as the first two bytes of the 16-byte sub-format field with the other 14 taken from
// tail as they stand; only sub_tag varies between cases.
Bytes FmtExtensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t sub_tag) {
    Bytes f = Fmt(0xFFFE, channels, rate, bits);
    Put16(f, 22);
    Put16(f, bits);
    Put32(f, 4);  // channel mask: front centre
    Put16(f, sub_tag);
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
    return f;
}

// The RIFF size counts the "WAVE" form id plus every chunk as given; Riff adds no padding, so odd
// chunks rely on the pad byte that Chunk appends.
Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    PutId(body, "WAVE");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes r;
    PutId(r, "RIFF");
    Put32(r, static_cast<uint32_t>(body.size()));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// One RiffDataCopy run as the test sees it once every stream is closed.
struct CopyRun {
    tethra::RiffCopyOutcome outcome;
    Bytes samples;  // what the coder would read
    bool working_file_left;
};

// The input and the working file share the TempDir, so the existence check after the run sees only
// what this run created.
CopyRun RunCopy(const TempDir& dir, const Bytes& input) {
    fs::path in = dir.path() / "input.wav";
    fs::path work = dir.path() / tethra::kRiffWorkingFile;
    WriteFile(in, input);
    std::FILE* f = std::fopen(in.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    tethra::RiffCopyResult r = tethra::RiffDataCopy(f, work.c_str());
    CopyRun run{r.outcome, {}, false};
    // With no samples stream the run's samples stay empty, which is what refused cases expect.
    if (r.samples) {
        int c;
        while ((c = std::fgetc(r.samples)) != EOF) run.samples.push_back(static_cast<unsigned char>(c));
        // For raw input the returned stream may be the input itself, and closing it here as well
        // would close f twice.
        if (r.samples != f) std::fclose(r.samples);
    }
    std::fclose(f);
    // Checked only after both streams are closed, so it reflects what RiffDataCopy left on disk.
    run.working_file_left = fs::exists(work);
    return run;
}

}  // namespace

struct WavCase {
    const char* name;
    Bytes file;
    tethra::RiffCopyOutcome outcome;
    Bytes expected;  // samples the coder reads (for Copied / RawInput)
};

TEST(RiffDataCopy, WavInputTable) {
    using O = tethra::RiffCopyOutcome;
    const Bytes s100 = Samples(100), s7 = Samples(7), s64 = Samples(64);
    Bytes list_body;
    PutId(list_body, "INFO");
    // The ISFT body is five bytes, so Chunk appends a pad byte and the LIST body comes to 4 + 8 +
    // 5 + 1 = 18 bytes.
    Bytes isft = Chunk("ISFT", Bytes{'t', 'e', 's', 't', 0});  // odd size, padded
    list_body.insert(list_body.end(), isft.begin(), isft.end());

    // data chunk that declares more than the file holds
    Bytes past_end = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", s64)});
    // The RIFF header takes 12 bytes and the fmt chunk 8 + 16, so the data chunk's id sits at 36
    // and its size at 40; writing 0x00, 0x10 there, with the two upper bytes already zero, gives
    // 0x1000.
    past_end[40] = 0x00;
    past_end[41] = 0x10;  // declares 4096 bytes; 64 are present
    // Fifty bytes that do not begin with "RIFF", so the expected outcome is RawInput with these
    // same bytes.
    Bytes raw = Samples(50);

    // Among the rows, a data length past the end still yields Copied with the 64 bytes present, an
    // odd data chunk yields exactly its 7 bytes without the pad, and inputs shorter than four
    // bytes count as raw rather than malformed.
    std::vector<WavCase> cases = {
        {"canonical 44-byte header", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", s100)}), O::Copied, s100},
        {"LIST chunk before data",
         Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("LIST", list_body), Chunk("data", s100)}), O::Copied, s100},
        {"odd-sized chunk with pad byte before data",
         Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("junk", Bytes{1, 2, 3}), Chunk("data", s100)}), O::Copied, s100},
        {"odd data length copied exactly",
         Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", s7), Chunk("LIST", list_body)}), O::Copied, s7},
        {"18-byte format chunk", Riff({Chunk("fmt ", [] { Bytes f = Fmt(1, 1, 8000, 16); Put16(f, 0); return f; }()), Chunk("data", s100)}), O::Copied, s100},
        {"extensible header, PCM sub-format", Riff({Chunk("fmt ", FmtExtensible(1, 8000, 16, 1)), Chunk("fact", Bytes{50, 0, 0, 0}), Chunk("data", s100)}), O::Copied, s100},
        {"extensible header, float sub-format", Riff({Chunk("fmt ", FmtExtensible(1, 8000, 16, 3)), Chunk("data", s100)}), O::UnsupportedFormat, {}},
        {"stereo", Riff({Chunk("fmt ", Fmt(1, 2, 8000, 16)), Chunk("data", s100)}), O::UnsupportedFormat, {}},
        {"44.1 kHz", Riff({Chunk("fmt ", Fmt(1, 1, 44100, 16)), Chunk("data", s100)}), O::UnsupportedFormat, {}},
        {"24-bit", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 24)), Chunk("data", Samples(99))}), O::UnsupportedFormat, {}},
        {"8-bit", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", s100)}), O::UnsupportedFormat, {}},
        {"A-law", Riff({Chunk("fmt ", Fmt(6, 1, 8000, 16)), Chunk("data", s100)}), O::UnsupportedFormat, {}},
        {"data length past the end of the file", past_end, O::Copied, s64},
        {"empty data", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", {})}), O::Copied, {}},
        {"no data chunk", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16))}), O::Malformed, {}},
        {"no format chunk", Riff({Chunk("data", s100)}), O::Malformed, {}},
        {"short format chunk", Riff({Chunk("fmt ", Bytes(10, 1)), Chunk("data", s100)}), O::Malformed, {}},
        {"RIFF but not WAVE", [] { Bytes b = Riff({}); b[8] = 'A'; return b; }(), O::Malformed, {}},
        {"only the RIFF tag", Bytes{'R', 'I', 'F', 'F'}, O::Malformed, {}},
        {"raw samples", raw, O::RawInput, raw},
        {"raw file shorter than four bytes", Bytes{1, 2}, O::RawInput, Bytes{1, 2}},
        {"empty raw file", Bytes{}, O::RawInput, Bytes{}},
    };
    // Each case gets its own TempDir, so a working file left by one case cannot be counted for the
    // next.
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CopyRun run = RunCopy(dir, c.file);
        // The outcome's text is printed on failure because the enum value alone is not readable.
        EXPECT_EQ(run.outcome, c.outcome) << tethra::RiffCopyOutcomeText(run.outcome);
        EXPECT_EQ(run.samples, c.expected);
        // Only a successful copy leaves the working file (the caller removes it).
        EXPECT_EQ(run.working_file_left, c.outcome == O::Copied);
    }
}

// Both accepted outcomes map to status 0, and a working file that cannot be made is reported as an
// open failure.
TEST(RiffDataCopy, StatusForEachOutcome) {
    using O = tethra::RiffCopyOutcome;
    namespace st = tethra::status;
    EXPECT_EQ(tethra::RiffCopyStatus(O::Copied), 0);
    EXPECT_EQ(tethra::RiffCopyStatus(O::RawInput), 0);
    EXPECT_EQ(tethra::RiffCopyStatus(O::UnsupportedFormat), st::kUnsupportedWav);
    EXPECT_EQ(tethra::RiffCopyStatus(O::Malformed), st::kMalformedWav);
    EXPECT_EQ(tethra::RiffCopyStatus(O::WorkingFileFailed), st::kOpenFailed);
}

// The working path lies in a folder that does not exist, so creating it fails; no samples stream
// comes back and the caller still closes the input.
TEST(RiffDataCopy, WorkingFileThatCannotBeCreated) {
    TempDir dir;
    fs::path in = dir.path() / "in.wav";
    WriteFile(in, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples(10))}));
    std::FILE* f = std::fopen(in.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fs::path work = dir.path() / "missing-folder" / tethra::kRiffWorkingFile;
    tethra::RiffCopyResult r = tethra::RiffDataCopy(f, work.c_str());
    EXPECT_EQ(r.outcome, tethra::RiffCopyOutcome::WorkingFileFailed);
    EXPECT_EQ(r.samples, nullptr);
    std::fclose(f);
}

// Each data_offset is where a chunk body starts: fmt at 12 + 8 = 20, "odd " at 20 + 16 + 8 = 44,
// LIST at 44 + 1 + 1 pad + 8 = 54, data at 54 + 4 + 8 = 66 and cue at 66 + 6 + 8 = 80, so the
// walker must step over the pad byte after the one-byte chunk.
TEST(RiffWav, WalkerVisitsEveryChunkInOrder) {
    TempDir dir;
    Bytes list_body{'I', 'N', 'F', 'O'};
    fs::path p = dir.path() / "w.wav";
    WriteFile(p, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("odd ", Bytes{9}), Chunk("LIST", list_body),
                       Chunk("data", Samples(6)), Chunk("cue ", Bytes(4, 0))}));
    std::FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> ids;
    std::vector<uint64_t> offsets;
    // The callback returns true for every chunk, and all five, including the one after data, must
    // be visited.
    EXPECT_EQ(tethra::riff::WalkChunks(f, [&](const tethra::riff::Chunk& c) {
                  ids.emplace_back(c.id.data(), 4);
                  offsets.push_back(c.data_offset);
                  return true;
              }),
              tethra::riff::WavStatus::Ok);
    std::fclose(f);
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "odd ", "LIST", "data", "cue "}));
    EXPECT_EQ(offsets, (std::vector<uint64_t>{20, 44, 54, 66, 80}));
}

// Files written by independent tools.
namespace {
// std::system returns 0 only when the shell ran and the command exited with status 0.
bool RunTool(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
}  // namespace

// Needs espeak-ng and sox on the path; the case table expects the espeak-ng output at 22050 Hz,
// and -D turns off sox's dither so the resampled samples are reproducible.
TEST(RiffWav, FilesFromSoxAndEspeak) {
    TempDir dir;
    const std::string d = dir.path().string();
    ASSERT_TRUE(RunTool("espeak-ng -w '" + d + "/speech.wav' 'one two three' 2>/dev/null"));
    ASSERT_TRUE(RunTool("sox -D '" + d + "/speech.wav' -r 8000 -b 16 -c 1 '" + d + "/speech8k.wav'"));
    ASSERT_TRUE(RunTool("sox -n -r 44100 -b 16 -c 2 '" + d + "/stereo.wav' synth 0.05 sine 440"));
    ASSERT_TRUE(RunTool("sox -n -r 8000 -b 24 -c 1 '" + d + "/deep.wav' synth 0.05 sine 440"));
    // This is sox's own extraction of the 8 kHz samples, compared below with what the copy yields.
    ASSERT_TRUE(RunTool("sox '" + d + "/speech8k.wav' -t raw '" + d + "/speech8k.raw'"));

    struct Case {
        const char* file;
        tethra::RiffCopyOutcome outcome;
        uint16_t bits;
        uint32_t rate;
    };
    for (const Case& c : {Case{"speech8k.wav", tethra::RiffCopyOutcome::Copied, 16, 8000},
                          Case{"speech.wav", tethra::RiffCopyOutcome::UnsupportedFormat, 16, 22050},
                          Case{"stereo.wav", tethra::RiffCopyOutcome::UnsupportedFormat, 16, 44100},
                          Case{"deep.wav", tethra::RiffCopyOutcome::UnsupportedFormat, 24, 8000}}) {
        SCOPED_TRACE(c.file);
        tethra::riff::WavInfo info;
        // Every file parses as WAV, so the refusals below come from the format itself and not from
        // a broken header.
        ASSERT_EQ(tethra::riff::ReadWavInfo(dir.path() / c.file, info), tethra::riff::WavStatus::Ok);
        EXPECT_EQ(info.bits_per_sample, c.bits);
        EXPECT_EQ(info.sample_rate, c.rate);
        // The file's bytes are written again as input.wav in the same folder, next to the working
        // file that RunCopy checks for.
        CopyRun run = RunCopy(dir, ReadFile(dir.path() / c.file));
        EXPECT_EQ(run.outcome, c.outcome);
        if (c.outcome == tethra::RiffCopyOutcome::Copied) {
            // sox's own extraction of the samples is the oracle.
            EXPECT_EQ(run.samples, ReadFile(dir.path() / "speech8k.raw"));
            // Keeps the comparison from passing on two near-empty files.
            EXPECT_GT(run.samples.size(), 1000u);
        }
    }
}
