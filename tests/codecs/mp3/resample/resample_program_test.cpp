// The MP3 front-end's chain of programs in one working folder: decode
// (VLTRTEMP.TM1 -> VLTRTEMP.TM2), resample (-> VLTRTEMP.TM3) and
// "VL32E VLTRTEMP.TM3 <target> 1", which must give the same stream as the
// audec library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "audio_test_util.h"
#include "tethra/codec_contract.h"

namespace tu = tethra::testutil;
namespace fs = std::filesystem;

namespace {
// Build folder holding the decode, resample and vl32e programs and libaudec.so.
const std::string kBin = TETHRA_BIN_DIR;
}

TEST(ResampleProgram, WritesExactly8kHzMonoAndFailsCleanly) {
    tu::TempDir dir;
    // resample takes no arguments and works on VLTRTEMP.TM2 in its working folder; without that
    // file it must fail and create nothing.
    EXPECT_NE(tu::Run({kBin + "/resample"}, dir.path()), 0);  // no VLTRTEMP.TM2
    EXPECT_TRUE(dir.Listing().empty());
    tu::Wav w;
    w.rate = 22050;
    w.channels = 2;
    // Left is the sine and right its negated half, so the channels differ; 22061 frames is not a
    // whole second.
    for (int16_t s : tu::Sine(22050, 500.0, 9000.0, 22050 + 11)) {
        w.samples.push_back(s);
        w.samples.push_back(int16_t(-s / 2));
    }
    ASSERT_TRUE(tu::WriteWav(dir / "VLTRTEMP.TM2", w));
    ASSERT_EQ(tu::Run({kBin + "/resample"}, dir.path()), 0);
    tu::Wav out;
    ASSERT_TRUE(tu::ReadWav(dir / "VLTRTEMP.TM3", out));
    EXPECT_EQ(out.rate, 8000);
    EXPECT_EQ(out.channels, 1);
    // trunc(22061 × 8000 / 22050 + 0.5): 8003.99 + 0.5 gives 8004 frames.
    EXPECT_EQ(out.frames(), size_t(double(22050 + 11) * 8000.0 / 22050.0 + 0.5));
    EXPECT_NE(tu::Run({kBin + "/resample", "extra"}, dir.path()), 0);
    // A decoded file without samples gives no output.
    fs::remove(dir / "VLTRTEMP.TM3");
    tu::Wav empty;
    ASSERT_TRUE(tu::WriteWav(dir / "VLTRTEMP.TM2", empty));
    EXPECT_NE(tu::Run({kBin + "/resample"}, dir.path()), 0);
    // The TM3 removed above must not reappear: only the input remains.
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"VLTRTEMP.TM2"});
}

TEST(ResampleProgram, FrontEndChainMatchesTheAudecLibrary) {
    ASSERT_TRUE(fs::exists(kBin + "/decode")) << "the decode program is not built";
    ASSERT_TRUE(tu::HaveProgram("lame") && tu::HaveProgram("espeak-ng") && tu::HaveProgram("sox"))
        << "needs lame, espeak-ng and sox";
    tu::TempDir dir;
    ASSERT_TRUE(tu::SpeechWav("The programs and the library agree.", dir / "speech.wav", 32000));
    // remix makes two channels, the speech and the speech at half volume. lame then encodes them
    // at 96 kbit/s under the chain's input name.
    ASSERT_EQ(tu::Run({"sox", "-D", dir / "speech.wav", dir / "st.wav", "remix", "1", "1v0.5"}), 0);
    ASSERT_EQ(tu::Run({"lame", "--quiet", "-b", "96", dir / "st.wav", dir / "VLTRTEMP.TM1"}), 0);
    ASSERT_EQ(tu::Run({kBin + "/decode"}, dir.path()), 0);
    ASSERT_EQ(tu::Run({kBin + "/resample"}, dir.path()), 0);
    ASSERT_EQ(tu::Run({kBin + "/vl32e", "VLTRTEMP.TM3", dir / "chain.32", "1"}, dir.path()), 0);

    // The library converts the same TM1 in one call; status 1 is the expected result, and its
    // output must equal the chain's byte for byte.
    void* h = dlopen((kBin + "/libaudec.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(h) << dlerror();
    auto audec = reinterpret_cast<AudecExport>(dlsym(h, "audec"));
    ASSERT_TRUE(audec);
    EXPECT_EQ(audec((dir / "VLTRTEMP.TM1").c_str(), (dir / "lib.32").c_str(), 1.0f, nullptr, 0).status, 1);
    dlclose(h);
    const auto chain = tu::ReadBytes(dir / "chain.32");
    EXPECT_GT(chain.size(), 1000u);
    EXPECT_EQ(chain, tu::ReadBytes(dir / "lib.32"));
}
