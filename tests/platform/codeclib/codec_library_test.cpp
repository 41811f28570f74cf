// Loading coder libraries by absolute path from the program's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "tethra/codec_contract.h"
#include "tethra/codeclib/child_process.h"
#include "tethra/codeclib/codec_library.h"

TEST(CodecLibrary, LoadsOnlyPlainNamesFromAnAbsoluteFolder) {
    const auto bin = tethra::proc::ProgramFolder();
    ASSERT_TRUE(bin.is_absolute());
    struct Case {
        std::filesystem::path folder;
        std::string file;
        bool loads;
    };
    const Case cases[] = {
        {bin, "libtethra_double_vl48e.so", true},
        {"bin", "libtethra_double_vl48e.so", false},      // relative folder
        {bin, "../bin/libtethra_double_vl48e.so", false},  // folder part in the name
        {bin, "", false},
        {bin, "libno_such_coder.so", false},
        {bin, "libc.so.6", false},  // never found through the loader's search path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string() + " " + c.file);
        tethra::CodecLibrary lib;
        std::string error;
        EXPECT_EQ(lib.Open(c.folder, c.file, &error), c.loads);
        EXPECT_EQ(lib.is_open(), c.loads);
        if (!c.loads) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(CodecLibrary, FindsTheOneExportAndCallsIt) {
    EXPECT_EQ(tethra::CodecLibrary::FileName("vl48e"), "libvl48e.so");
    tethra::CodecLibrary lib;
    std::string error;
    ASSERT_TRUE(lib.Open(tethra::proc::ProgramFolder(), "libtethra_double_vl48e.so", &error)) << error;
    auto fn = lib.Export<Vl48eExport>("vl48e", &error);
    ASSERT_NE(fn, nullptr) << error;
    EXPECT_EQ(lib.Export<AudecExport>("audec", &error), nullptr);
    // A refused call, made in this process: status and version both written.
    CodecResult r = fn("", "out", 1.0f, 0, 0, nullptr, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.version, 1.1);
    lib.Close();
    EXPECT_EQ(lib.Symbol("vl48e", &error), nullptr);
}

// The program folder holds what gets installed; the tests' stand-in coder
// libraries and programs are built into a folder of their own.
TEST(CodecLibrary, TestDoublesStayOutOfTheProgramFolder) {
    const std::filesystem::path bin = TETHRA_BIN_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(bin)) << bin;
    EXPECT_NE(tethra::proc::ProgramFolder(), std::filesystem::canonical(bin));
    for (const auto& entry : std::filesystem::directory_iterator(bin))
        EXPECT_EQ(entry.path().filename().string().find("tethra_double"), std::string::npos) << entry.path();
}
