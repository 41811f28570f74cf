// The front-ends and the library host with the system's own coders (built in
// bin/ by the codec folders): speech from espeak-ng, MP3 from lame, decoded
// output read back as WAV.  Checks that the coders honour the working names
// and argument lists the front-ends use, and that a library call through the
// helper process gives the same stream as the coder program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tethra/codec_status.h"
#include "tethra/codeclib/child_process.h"
#include "tethra/codeclib/codec_call.h"
#include "tethra/riff_wav.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}

bool Tool(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// RMS of the 16-bit samples of a speech WAV, and their count.
bool Speech(const fs::path& wav, double& rms, uint64_t& samples) {
    tethra::riff::WavInfo info;
    if (tethra::riff::ReadWavInfo(wav, info) != tethra::riff::WavStatus::Ok || !info.IsSpeechPcm()) return false;
    std::string bytes = ReadText(wav).substr(info.data_offset, info.data_size);
    samples = bytes.size() / 2;
    double sum = 0;
    for (uint64_t i = 0; i < samples; ++i) {
        auto s = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        sum += double(s) * s;
    }
    rms = samples ? std::sqrt(sum / samples) : 0;
    return true;
}

class RealCoderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "tethra-real-coders-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        const std::string d = root_.string();
        ASSERT_TRUE(Tool("espeak-ng -w '" + d + "/raw.wav' 'one two three, the quick brown fox' 2>/dev/null"));
        ASSERT_TRUE(Tool("sox -D '" + d + "/raw.wav' -r 8000 -b 16 -c 1 '" + d + "/speech.wav'"));
        ASSERT_TRUE(Tool("lame --quiet '" + d + "/raw.wav' '" + d + "/speech.mp3'"));
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    void SetUp() override {
        data_ = root_ / ("data-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    void TearDown() override {
        if (fs::exists(data_ / "Tethra")) {
            EXPECT_TRUE(fs::is_empty(data_ / "Tethra"));
        }
    }
    static int Run(const char* program, std::vector<std::string> args) {
        args.insert(args.begin(), (fs::path(TETHRA_BIN_DIR) / program).string());
        tethra::proc::SpawnOptions options;
        options.working_folder = root_;
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.fds = {{devnull, 1}, {devnull, 2}};
        std::string error;
        pid_t pid = tethra::proc::Spawn(args[0], args, options, &error);
        close(devnull);
        EXPECT_GT(pid, 0) << error;
        tethra::proc::ExitStatus st = tethra::proc::Wait(pid);
        return st.exited ? st.code : 128 + st.signal;
    }
    static fs::path root_;
    fs::path data_;
};
fs::path RealCoderTest::root_;

}  // namespace

TEST_F(RealCoderTest, CompressThenDecompressEachDeliveredRate) {
    double in_rms = 0;
    uint64_t in_samples = 0;
    ASSERT_TRUE(Speech(root_ / "speech.wav", in_rms, in_samples));
    // 32, 1.2 (".12"), 2.0 (".20") and 4.8 kbit/s.
    for (const char* rate : {"1", "2", "3", "4"}) {
        SCOPED_TRACE(rate);
        const std::string packed = std::string("packed ") + rate, back = std::string("back ") + rate + ".wav";
        ASSERT_EQ(Run("vlscu", {"speech.wav", packed, rate, "1", "0", "0"}), 0);
        EXPECT_GT(fs::file_size(root_ / packed), 0u);
        ASSERT_EQ(Run("vlsdu", {packed, back, rate, "1"}), 0);
        double rms = 0;
        uint64_t samples = 0;
        ASSERT_TRUE(Speech(root_ / back, rms, samples));
        EXPECT_NEAR(double(samples), double(in_samples), 0.02 * in_samples + 160);
        EXPECT_GT(rms, 0.3 * in_rms);
        EXPECT_LT(rms, 3.0 * in_rms);
    }
}

// A ".48" file whose last record is cut (a transfer that broke off):
// the whole records are decoded and the decompression succeeds.
TEST_F(RealCoderTest, ACut48FileDecompressesItsWholeRecords) {
    ASSERT_EQ(Run("vlscu", {"speech.wav", "whole.48", "4", "1", "0", "0"}), 0);
    const std::string whole = ReadText(root_ / "whole.48");
    // Walk the records (a first word with bit 0 set opens a 6-word frame,
    // any other word is a 1-word silence record) to the last frame.
    size_t last_frame = std::string::npos;
    for (size_t i = 0; i + 1 < whole.size();) {
        const bool frame = (static_cast<uint8_t>(whole[i]) & 1) != 0;
        if (frame) last_frame = i;
        i += frame ? 12 : 2;
    }
    ASSERT_NE(last_frame, std::string::npos);
    ASSERT_GT(last_frame, 0u);
    std::ofstream(root_ / "cut.48", std::ios::binary) << whole.substr(0, last_frame + 7);
    std::ofstream(root_ / "before.48", std::ios::binary) << whole.substr(0, last_frame);
    ASSERT_EQ(Run("vlsdu", {"cut.48", "cut.wav", "4", "1"}), 0);
    ASSERT_EQ(Run("vlsdu", {"before.48", "before.wav", "4", "1"}), 0);
    const std::string decoded = ReadText(root_ / "cut.wav");
    EXPECT_GT(decoded.size(), 44u + 320u);
    EXPECT_EQ(decoded, ReadText(root_ / "before.wav"));
}

TEST_F(RealCoderTest, Mp3ThroughTheThreePrograms) {
    double in_rms = 0;
    uint64_t in_samples = 0;
    ASSERT_TRUE(Speech(root_ / "speech.wav", in_rms, in_samples));
    ASSERT_EQ(Run("Vltrmp3u", {"speech.mp3", "from mp3.32"}), 0);
    ASSERT_EQ(Run("vlsdu", {"from mp3.32", "from mp3.wav", "1", "1"}), 0);
    double rms = 0;
    uint64_t samples = 0;
    ASSERT_TRUE(Speech(root_ / "from mp3.wav", rms, samples));
    // The MP3 coder adds up to a few frames of delay and padding.
    EXPECT_NEAR(double(samples), double(in_samples), 0.25 * 8000);
    EXPECT_GT(rms, 0.3 * in_rms);
    EXPECT_LT(rms, 3.0 * in_rms);
}

TEST_F(RealCoderTest, LibraryCallGivesTheProgramsStream) {
    ASSERT_EQ(Run("vlscu", {"speech.wav", "program.48", "4", "1", "0", "0"}), 0);
    tethra::CodecCallRequest r;
    r.kind = tethra::CodecLibraryKind::Vl48e;
    r.input = (root_ / "speech.wav").string();
    r.output = (root_ / "library.48").string();
    r.work_parent = root_ / "work";
    std::vector<int32_t> progress;
    auto cb = [](intptr_t ctx, int32_t lo, int32_t hi, int32_t pos, int32_t k) -> int {
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 100);
        EXPECT_EQ(k, 1);
        reinterpret_cast<std::vector<int32_t>*>(ctx)->push_back(pos);
        return 0;
    };
    tethra::CodecCallOutcome o = tethra::RunCodecCall(r, cb, reinterpret_cast<intptr_t>(&progress));
    ASSERT_TRUE(o.succeeded()) << o.message;
    EXPECT_EQ(o.result.status, 0);
    EXPECT_EQ(o.result.version, 1.1);
    EXPECT_EQ(ReadText(root_ / "library.48"), ReadText(root_ / "program.48"));
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_LT(progress.back(), 100);
    EXPECT_TRUE(fs::is_empty(root_ / "work"));

    // The MP3 library through the same helper.
    r.kind = tethra::CodecLibraryKind::Audec;
    r.input = (root_ / "speech.mp3").string();
    r.output = (root_ / "library.32").string();
    o = tethra::RunCodecCall(r, nullptr, 0);
    ASSERT_TRUE(o.succeeded()) << o.message;
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.result.version, 1.2);
    EXPECT_GT(fs::file_size(root_ / "library.32"), 1000u);
    EXPECT_TRUE(fs::is_empty(root_ / "work"));
}
