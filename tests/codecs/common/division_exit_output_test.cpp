// A division error ends an encoder or decoder program through std::exit, which
// runs no destructors; the output it was writing must still leave no
// temporary file behind.  A coder library gets the fault as an exception, and
// the unwinding output removes its own temporary file.  The same source is
// built once per operator build (TETHRA_OPS_TEST_BUILD as in basic_ops_test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tethra/basic_ops.h"
#include "tethra/pcm_io.h"

namespace ops = tethra::mrc;
namespace fs = std::filesystem;

#define LIBRARY_BUILD (TETHRA_OPS_TEST_BUILD == 3)

namespace {

constexpr int kCallerCaughtFault = 42;

std::vector<std::string> FolderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// Runs in the child: opens an output, writes to it, then divides with invalid
// arguments.  A program build never returns from div_s.
[[noreturn]] void FailWhileWriting(const std::string& target) {
    dup2(2, 1);
    try {
        tethra::pcm::OutputFile out;
        std::string err;
        if (!out.Open(target, err)) std::_Exit(99);
        const int16_t samples[] = {1, 2, 3, 4};
        tethra::pcm::WriteSamples(out.get(), samples, std::size(samples));
        std::fflush(out.get());
        ops::div_s(5, 3);
        std::_Exit(0);
    } catch (const ops::ArithmeticFault& e) {
        std::fprintf(stderr, "caught: %s", e.what());
        std::fflush(nullptr);
        std::exit(kCallerCaughtFault);
    }
}

TEST(DivisionExitDeathTest, LeavesNoTemporaryOutput) {
    // The child is forked without a new start, so it writes into the folder
    // made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path dir = fs::path(testing::TempDir()) / ("division_exit_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "out.wav").string();
    // An earlier output at the target must survive the failed run untouched.
    {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier", f);
        std::fclose(f);
    }

    EXPECT_EXIT(FailWhileWriting(target),
        testing::ExitedWithCode(LIBRARY_BUILD ? kCallerCaughtFault : ops::kDivisionErrorExitCode),
        "Division Error var1=5  var2=3");

    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(fs::file_size(target), 7u);
    fs::remove_all(dir);
}

}  // namespace
