// The file-to-file decoding stage and the `decode` program: working files,
// WAV header, chkmode.txt, messages, exit codes and progress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "mp3_test_util.h"
#include "tethra/mp3_decoder.h"

using namespace mp3test;

namespace {

const std::string kDecode = std::string(TETHRA_BIN_DIR) + "/decode";

// Assembles a little-endian 32-bit value from d[at..at+3]; it does no bounds check, so callers
// assert the WAV is at least 44 bytes before reading header fields.
std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return std::uint32_t(d[at]) | (std::uint32_t(d[at + 1]) << 8) | (std::uint32_t(d[at + 2]) << 16) |
           (std::uint32_t(d[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& d, std::size_t at) {
    return std::uint16_t(d[at] | (d[at + 1] << 8));
}

// Reads the whole file as text through the stream buffer; a file that cannot be opened yields an
// empty string, so a missing stderr.txt looks like a program that printed nothing.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs `decode` in dir; returns its exit code, stderr in *err.
int run_decode(const ScratchDir& dir, std::string* err) {
    // Runs the program from inside the scratch directory, because it reads and writes its working
    // files by fixed names relative to the current directory; both streams go to files there, so
    // stdout.txt stays available to tests that inspect it.
    int rc = run("cd '" + dir.path() + "' && '" + kDecode + "' 2>stderr.txt >stdout.txt");
    if (err) *err = slurp(dir.file("stderr.txt"));
    return rc;
}

// Four copies of a 417-byte frame whose only nonzero bytes are the four header bytes; the failure
// tests feed it as input that the program rejects with its Layer 2 message.
std::vector<std::uint8_t> layer2_stream() {
    std::vector<std::uint8_t> d;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::uint8_t> f(417, 0);
        f[0] = 0xFF; f[1] = 0xFD; f[2] = 0x80; f[3] = 0x00;
        d.insert(d.end(), f.begin(), f.end());
    }
    return d;
}

class DecodeProgram : public ::testing::Test {
protected:
    // A fatal assertion here stops gtest from running the test body, so fixture tests are skipped
    // as failures rather than run without lame, sox or espeak-ng; the DecodeProgramVectors tests
    // use plain TEST and need none of these tools.
    void SetUp() override {
        for (const char* tool : {"lame", "sox", "espeak-ng"}) ASSERT_TRUE(have_tool(tool)) << tool;
    }
};

// Each case encodes a generated source with lame into VLTRTEMP.TM1, runs the program and checks
// VLTRTEMP.TM2 field by field; for 22050 Hz stereo the byte rate is 22050 * 2 * 2 = 88200 and the
// block align is 4.
TEST_F(DecodeProgram, WritesTheWavWorkingFileAndChkmode) {
    struct Case {
        int rate, channels;
        const char* lame;
    } cases[] = {{8000, 1, "-m m -b 8 --resample 8"}, {22050, 2, "-b 32 --resample 22.05"}, {44100, 2, "-b 128"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ScratchDir dir;
        std::string src = make_source(dir, "src", c.rate, c.channels, false);
        ASSERT_FALSE(src.empty());
        ASSERT_EQ(run(std::string("lame --quiet -t ") + c.lame + " '" + src + "' '" + dir.file("VLTRTEMP.TM1") + "'"), 0);
        std::string err;
        ASSERT_EQ(run_decode(dir, &err), 0) << err;
        EXPECT_NE(err.find("MPEG Audio Layer 3 Decoder  Version 1.01\n"), std::string::npos);
        EXPECT_NE(err.find(" frames processed\n"), std::string::npos);
        EXPECT_NE(err.find("\nDecoding time="), std::string::npos);
        std::vector<std::uint8_t> w = read_file(dir.file("VLTRTEMP.TM2"));
        ASSERT_GE(w.size(), 44u);
        EXPECT_EQ(std::memcmp(w.data(), "RIFF", 4), 0);
        // The RIFF size is the file size minus 8 and, further down, the data size is the file size
        // minus 44, so the file must be a bare 44-byte header followed only by samples.
        EXPECT_EQ(le32(w, 4), w.size() - 8);
        EXPECT_EQ(std::memcmp(w.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(w, 16), 16u);
        EXPECT_EQ(le16(w, 20), 1);
        EXPECT_EQ(le16(w, 22), c.channels);
        EXPECT_EQ(le32(w, 24), std::uint32_t(c.rate));
        EXPECT_EQ(le32(w, 28), std::uint32_t(c.rate * c.channels * 2));
        EXPECT_EQ(le16(w, 32), 2 * c.channels);
        EXPECT_EQ(le16(w, 34), 16);
        EXPECT_EQ(std::memcmp(w.data() + 36, "data", 4), 0);
        EXPECT_EQ(le32(w, 40), w.size() - 44);
        // The samples are those of the streaming decoder.
        Wav lib = decode_with_library(dir.file("VLTRTEMP.TM1"));
        EXPECT_EQ(read_wav(dir.file("VLTRTEMP.TM2")).samples, lib.samples);
        std::vector<std::uint8_t> chk = read_file(dir.file("chkmode.txt"));
        // A successful run leaves chkmode.txt as four zero bytes; the Layer 2 failure case below
        // expects a first byte of 1 instead.
        EXPECT_EQ(chk, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

TEST(DecodeProgramVectors, ProtectedFileWithTheInformationFrameKeepsItsTiming) {
    // The encoder's information frame of a protected file is skipped, not
    // written as a frame of silence: the WAV matches the expected PCM in
    // length and sample by sample.
    const std::string base = std::string(TETHRA_MP3_VECTORS) + "/mpeg1_44k_joint_crc_tag";
    ScratchDir dir;
    const std::vector<std::uint8_t> mp3 = read_file(base + ".mp3");
    ASSERT_FALSE(mp3.empty()) << base;
    write_file(dir.file("VLTRTEMP.TM1"), mp3);
    std::string err;
    ASSERT_EQ(run_decode(dir, &err), 0) << err;
    const Wav got = read_wav(dir.file("VLTRTEMP.TM2"));
    const Wav want = read_wav(base + ".wav");
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.rate, want.rate);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    // Lengths are asserted equal first, so a skipped or extra frame fails there before the
    // per-sample comparison runs.
    EXPECT_EQ(compare(got, want).over_one, 0u);
}

TEST(DecodeProgramVectors, PrintsOnlyItsOwnMessages) {
    // No debugging output, whatever the environment says.
    ScratchDir dir;
    write_file(dir.file("VLTRTEMP.TM1"), read_file(std::string(TETHRA_MP3_VECTORS) + "/mpeg2_22k_joint.mp3"));
    // TETHRA_MP3_STATS=1 is set only in the child's environment; the test expects no "[stats]"
    // text on stderr and nothing at all on stdout.
    ASSERT_EQ(run("cd '" + dir.path() + "' && TETHRA_MP3_STATS=1 '" + kDecode + "' 2>stderr.txt >stdout.txt"), 0);
    const std::string err = slurp(dir.file("stderr.txt"));
    EXPECT_NE(err.find(" frames processed\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[stats]"), std::string::npos) << err;
    EXPECT_EQ(slurp(dir.file("stdout.txt")), "");
}

// An empty input still exits with 0 and produces a 44-byte header whose channel count, sample rate
// and data size are all 0.
TEST_F(DecodeProgram, EmptyInputGivesAnEmptyWav) {
    ScratchDir dir;
    write_file(dir.file("VLTRTEMP.TM1"), {});
    std::string err;
    EXPECT_EQ(run_decode(dir, &err), 0);
    std::vector<std::uint8_t> w = read_file(dir.file("VLTRTEMP.TM2"));
    ASSERT_EQ(w.size(), 44u);
    EXPECT_EQ(le16(w, 22), 0);
    EXPECT_EQ(le32(w, 24), 0u);
    EXPECT_EQ(le32(w, 40), 0u);
    EXPECT_NE(err.find("  0 frames processed\n"), std::string::npos);
}

// Each block uses its own scratch directory so a file left by one case cannot affect the next;
// every case must exit with 1.
TEST_F(DecodeProgram, FailuresEndWithExitCodeOneAndNoOutput) {
    {
        ScratchDir dir;   // no input
        std::string err;
        EXPECT_EQ(run_decode(dir, &err), 1);
        EXPECT_NE(err.find("\nFATAL ERROR: decode: Input file, VLTRTEMP.TM1, not found\n"), std::string::npos);
        EXPECT_FALSE(std::ifstream(dir.file("VLTRTEMP.TM2")).good());
    }
    {
        ScratchDir dir;   // Layer II
        write_file(dir.file("VLTRTEMP.TM1"), layer2_stream());
        std::string err;
        EXPECT_EQ(run_decode(dir, &err), 1);
        EXPECT_NE(err.find("Layer 2 no  support !!!\n"), std::string::npos);
        // chkmode.txt is written even though decoding fails, while no WAV working file is left
        // behind.
        EXPECT_EQ(read_file(dir.file("chkmode.txt")), (std::vector<std::uint8_t>{1, 0, 0, 0}));
        EXPECT_FALSE(std::ifstream(dir.file("VLTRTEMP.TM2")).good());
    }
    {
        ScratchDir dir;   // output cannot be created: a folder stands in its way
        write_file(dir.file("VLTRTEMP.TM1"), layer2_stream());
        // A directory named VLTRTEMP.TM2 makes creating the output file fail, which is the message
        // this case looks for.
        ASSERT_EQ(run("mkdir '" + dir.file("VLTRTEMP.TM2") + "'"), 0);
        std::string err;
        EXPECT_EQ(run_decode(dir, &err), 1);
        EXPECT_NE(err.find("decode: Unable to create output file, VLTRTEMP.TM2\n"), std::string::npos);
    }
}

// The callback is a plain function with an integer context, so its positions are collected in this
// global, which the test clears before each use.
std::vector<int> g_progress;
int record_progress(intptr_t ctx, int32_t lo, int32_t hi, int32_t pos, int32_t one) {
    EXPECT_EQ(ctx, 42);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(one, 1);
    g_progress.push_back(pos);
    return 0;
}

// The working directory is switched for the library call, which takes relative names, and restored
// before the status is asserted so that a failing ASSERT cannot leave the process in the scratch
// directory.
TEST_F(DecodeProgram, LibraryStageReportsProgressUpToForty) {
    ScratchDir dir;
    std::string src = make_source(dir, "src", 44100, 2, false);
    ASSERT_EQ(run("lame --quiet -t -b 128 '" + src + "' '" + dir.file("in.mp3") + "'"), 0);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    g_progress.clear();
    tethra::mp3::StageReport rep;
    auto st = tethra::mp3::run_decode_stage("in.mp3", "out.wav", record_progress, 42, &rep);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(st, tethra::mp3::StageStatus::Done);
    EXPECT_EQ(rep.sample_rate, 44100);
    EXPECT_EQ(rep.channels, 2);
    // Each decoded frame of this MPEG-1 stream yields 1152 PCM frames, so the totals must agree
    // exactly.
    EXPECT_EQ(rep.pcm_frames, rep.frames * 1152);
    ASSERT_GT(g_progress.size(), 5u);
    EXPECT_EQ(g_progress.front(), 0);
    for (std::size_t i = 1; i < g_progress.size(); ++i) EXPECT_GE(g_progress[i], g_progress[i - 1]);
    // The positions start at 0, never decrease and end at 39 or 40, out of the 0..100 range passed
    // to the callback.
    EXPECT_GE(g_progress.back(), 39);
    EXPECT_LE(g_progress.back(), 40);
}

}  // namespace
