// The low-rate coder programs' outputs on a fixed input, held as FNV-1a 64
// hashes of their bytes: the streams of vllrce at both rates, their
// decodings by vllrcd (raw and WAV) and by the front-end vlsdu.  The hashes
// were taken from the programs as they are, so any change in any output byte
// (a faster correlation, a reordered sum, a streamed output) fails here.  The
// input is made of the committed reference vectors only, as raw samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_test_util.h"
#include "lrc_test_util.h"
#include "output_hashes.h"

namespace tu = tethra::testutil;
using namespace tethra::testutil::hashes;

namespace {

const std::string kBin = TETHRA_BIN_DIR;

std::string Q(const std::string& s) { return "'" + s + "'"; }

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::string line = Q(kBin + "/" + program);
    for (const auto& a : args) line.append(" ").append(Q(a));
    return lrc_test::Shell(line + " > /dev/null");
}

}  // namespace

TEST(LrcOutputHashes, StreamsAndDecodings) {
    tu::TempDir dir;
    ASSERT_TRUE(tu::WriteBytes(dir / "in.raw", LittleEndianBytes(CommittedSpeechSequence())));
    const struct {
        const char* rate;      // vllrce's and vllrcd's rate flag
        const char* frontend;  // vlsdu's rate code
        const char* stream;
        uint64_t coded, raw, wav;
    } kCases[] = {
        {"1", "2", "s.12", 0x412792c294b57bc3, 0x842617aceb385602, 0xebc0a76591238246},
        {"0", "3", "s.20", 0xd5c13ebba8771489, 0x6bd7723d2226615e, 0xed95d6080fb80622},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stream);
        ASSERT_EQ(RunProgram("vllrce", {dir / "in.raw", dir / c.stream, c.rate}), 0);
        EXPECT_HASH(c.coded, Hash(tu::ReadBytes(dir / c.stream)));
        ASSERT_EQ(RunProgram("vllrcd", {dir / c.stream, dir / "out.raw", c.rate, "0"}), 0);
        EXPECT_HASH(c.raw, Hash(tu::ReadBytes(dir / "out.raw")));
        ASSERT_EQ(RunProgram("vllrcd", {dir / c.stream, dir / "out.wav", c.rate, "1"}), 0);
        EXPECT_HASH(c.wav, Hash(tu::ReadBytes(dir / "out.wav")));
        ASSERT_EQ(RunProgram("vlsdu", {dir / c.stream, dir / "fe.wav", c.frontend, "1"}), 0);
        EXPECT_HASH(c.wav, Hash(tu::ReadBytes(dir / "fe.wav")));
    }
}
