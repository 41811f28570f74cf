// The multi-rate coder programs' output on fixed inputs, held as FNV-1a 64
// hashes: the stream of vlmrce1/vlmrce2 at every stage count, the text they
// write on the standard error stream, and what vlmrcd1/vlmrcd2 make of the
// stream (the WAV file and both text streams).  The libraries must write the
// program's stream.  The hashes were taken from the coders as they are, so a
// faster loop that changes any output byte or any progress text fails here.
#include <algorithm>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mrc_test_library.h"
#include "output_hashes.h"
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/progress_text.h"
#include "util48.h"

extern char** environ;

using namespace tethra::testutil::hashes;

namespace {

const std::string kBin = TETHRA_BIN_DIR;

// Runs a program with its standard output and standard error in two files;
// returns its exit code (-1 when it could not run or did not exit).
int RunSeparately(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A voiced sound with a gliding pitch, a level that swells from a whisper to
// far beyond full scale (clipped) and back, and a little noise: integer
// arithmetic only, so the samples are the same everywhere.  It drives the
// fixed-point sums both well inside their range and into saturation.
std::vector<int16_t> GlidingVoice(size_t n) {
    std::vector<int16_t> s(n);
    uint32_t phase = 0;
    uint32_t noise = 12345;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t pitchHz = 70 + static_cast<uint32_t>((i * 7 / 40) % 260);   // 70..329 Hz
        phase += pitchHz * (0xFFFFFFFFu / 8000u);
        const int32_t saw = static_cast<int32_t>(phase >> 16) - 32768;              // -32768..32767
        const int32_t tri = (saw < 0 ? -saw : saw) * 2 - 32768;
        const int32_t wave = (saw / 2 + tri) / 2;
        const int64_t swell = static_cast<int64_t>(i % 8000) < 4000 ? static_cast<int64_t>(i % 8000)
                                                                    : static_cast<int64_t>(8000 - i % 8000);
        noise = noise * 1103515245u + 12345u;
        const int32_t hiss = static_cast<int32_t>((noise >> 16) & 0x7FF) - 1024;
        const int64_t v = wave * (swell * swell / 2000 + 40) / 1000 + hiss;         // gain 0.04..8
        s[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return s;
}

std::vector<uint8_t> SamplesAsBytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> bytes;
    for (int16_t v : s) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    return bytes;
}

struct Input {
    const char* name;
    std::vector<uint8_t> raw;  // 16-bit little-endian samples
};

std::vector<Input> Inputs() {
    return {{"loud", Committed(kData / "loud_speech_and_full_scale_square.pcm")},
            {"speech", Committed(kData / "speech_with_pause.48.pcm")},
            {"voice", SamplesAsBytes(GlidingVoice(40 + 160 * 100 + 77))}};
}

struct Expected {
    const char* input;
    int series;
    int stages;
    uint64_t stream;         // vlmrce's output file
    uint64_t encoderErrors;  // vlmrce's standard error stream
    uint64_t decoded;        // vlmrcd's WAV file
    uint64_t decoderText;    // vlmrcd's standard output
    uint64_t decoderErrors;  // vlmrcd's standard error stream
};

// clang-format off
const std::vector<Expected> kExpected = {
#include "output_hashes_table.inc"
};
// clang-format on

using mrctest::Library;

}  // namespace

TEST(MrcOutputHashes, ProgramsAndLibrariesOnFixedInputs) {
    celp48test::TempDir dir;
    std::string table;
    size_t checked = 0;
    for (const Input& input : Inputs()) {
        ASSERT_FALSE(input.raw.empty());
        celp48test::WriteFile(dir / "in.raw", input.raw);
        for (int series : {1, 2}) {
            Library lib(series);
            const VlmrcExport encode = lib.Export();
            ASSERT_NE(encode, nullptr) << dlerror();
            for (int c = 1; c <= 6; ++c) {
                const std::string tag = std::string(input.name) + " series " + std::to_string(series) + " c=" + std::to_string(c);
                const std::string stages = std::to_string(c);
                ASSERT_EQ(RunSeparately({kBin + "/vlmrce" + std::to_string(series), dir / "in.raw", dir / "s.mrc", stages},
                                        dir / "e.out", dir / "e.err"),
                          0)
                    << tag;
                ASSERT_EQ(RunSeparately({kBin + "/vlmrcd" + std::to_string(series), dir / "s.mrc", dir / "d.wav", stages, "1"},
                                        dir / "d.out", dir / "d.err"),
                          0)
                    << tag;
                const CodecResult r = encode((dir / "in.raw").c_str(), (dir / "lib.mrc").c_str(), static_cast<float>(c),
                                             nullptr, 0);
                ASSERT_EQ(r.status, tethra::status::kDone) << tag;
                const std::vector<uint8_t> stream = celp48test::ReadFile(dir / "s.mrc");
                EXPECT_EQ(celp48test::ReadFile(dir / "lib.mrc"), stream) << tag;

                const Expected actual = {input.name,
                                         series,
                                         c,
                                         Hash(stream),
                                         Hash(celp48test::ReadFile(dir / "e.err")),
                                         Hash(celp48test::ReadFile(dir / "d.wav")),
                                         Hash(celp48test::ReadFile(dir / "d.out")),
                                         Hash(celp48test::ReadFile(dir / "d.err"))};
                table += "    {\"" + std::string(input.name) + "\", " + std::to_string(series) + ", " + stages + ", " +
                         Hex(actual.stream) + ", " + Hex(actual.encoderErrors) + ", " + Hex(actual.decoded) + ",\n     " +
                         Hex(actual.decoderText) + ", " + Hex(actual.decoderErrors) + "},\n";
                for (const Expected& e : kExpected) {
                    if (std::string(e.input) != input.name || e.series != series || e.stages != c) continue;
                    ++checked;
                    SCOPED_TRACE(tag);
                    EXPECT_HASH(e.stream, actual.stream);
                    EXPECT_HASH(e.encoderErrors, actual.encoderErrors);
                    EXPECT_HASH(e.decoded, actual.decoded);
                    EXPECT_HASH(e.decoderText, actual.decoderText);
                    EXPECT_HASH(e.decoderErrors, actual.decoderErrors);
                }
            }
        }
    }
    EXPECT_EQ(checked, kExpected.size());
    EXPECT_EQ(checked, 3u * 2u * 6u) << "the table of every case as the coders now give it:\n" << table;
}

// The progress lines reach the standard error stream in a few writes, at most
// one per flush interval and the last at the end, not one write a line.
TEST(MrcOutputHashes, ProgressTextIsWrittenInBatches) {
    ASSERT_TRUE(celp48test::HaveTool("strace")) << "strace is needed";
    celp48test::TempDir dir;
    celp48test::WriteFile(dir / "in.raw", Inputs()[2].raw);
    ASSERT_EQ(RunSeparately({kBin + "/vlmrce2", dir / "in.raw", dir / "s2.mrc", "6"}, dir / "o", dir / "e"), 0);
    ASSERT_EQ(RunSeparately({kBin + "/vlmrce1", dir / "in.raw", dir / "s1.mrc", "1"}, dir / "o", dir / "e"), 0);
    // A stream of a minute and more, whole frames one after another: its
    // decoder makes over a megabyte of text faster than the flush interval.
    const auto frames = celp48test::ReadFile(dir / "s2.mrc");
    ASSERT_FALSE(frames.empty());
    std::vector<uint8_t> longer;
    while (longer.size() < 150000) longer.insert(longer.end(), frames.begin(), frames.end());
    celp48test::WriteFile(dir / "long.mrc", longer);
    const std::vector<std::vector<std::string>> runs = {
        {kBin + "/vlmrcd2", dir / "long.mrc", dir / "x.raw", "6", "0"},
        {kBin + "/vlmrce2", dir / "in.raw", dir / "x.mrc", "6"},
        {kBin + "/vlmrce1", dir / "in.raw", dir / "x.mrc", "1"},
        {kBin + "/vlmrcd2", dir / "s2.mrc", dir / "x.raw", "6", "0"},
        {kBin + "/vlmrcd1", dir / "s1.mrc", dir / "x.raw", "1", "0"},
    };
    // The leak check of a sanitizer build cannot run under ptrace; the
    // programs' leaks are checked by the runs above and the hash test.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string before = sanitizer ? sanitizer : "";
    ::setenv("ASAN_OPTIONS", (before.empty() ? std::string() : before + ":").append("detect_leaks=0").c_str(), 1);
    for (const std::vector<std::string>& run : runs) {
        std::vector<std::string> argv = {"strace", "-f", "-qq", "-e", "trace=write", "-o", dir / "trace.txt"};
        argv.insert(argv.end(), run.begin(), run.end());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(RunSeparately(argv, dir / "o", dir / "e"), 0) << run[0];
        const auto took = std::chrono::steady_clock::now() - started;
        std::ifstream trace(dir / "trace.txt");
        size_t writes = 0, largest = 0;
        for (std::string line; std::getline(trace, line);) {
            if (line.find("write(2,") == std::string::npos) continue;
            ++writes;
            const size_t result = line.rfind("= ");
            if (result != std::string::npos) largest = std::max(largest, std::stoul(line.substr(result + 2)));
        }
        const size_t bytes = celp48test::ReadFile(dir / "e").size();
        const auto intervals = static_cast<size_t>(took / tethra::kProgressFlushInterval);
        const size_t fills = bytes / tethra::kProgressMostPending;
        EXPECT_GT(bytes, 2000u) << run[0];
        EXPECT_LE(writes, intervals + fills + 2) << run[0] << " wrote " << bytes << " bytes in " << writes << " writes";
        // The text waits in a buffer of bounded size, not all of it at once.
        EXPECT_LE(largest, tethra::kProgressMostPending) << run[0];
    }
    if (sanitizer) {
        ::setenv("ASAN_OPTIONS", before.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
}
