// Renaming a finished file into place, on real files in a private folder.
#include "tethra/platform/rename_into_place.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using tethra::platform::RenameIntoPlace;
using tethra::platform::ReplaceRule;

namespace {

class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-rename-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const char* name) const { return dir_ / name; }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // The file's content, or nothing when there is no such file.
    static std::optional<std::string> Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

using Renamer = std::function<std::error_code(const fs::path&, const fs::path&)>;

struct Case {
    const char* name;
    Renamer rename;
    bool source_exists;
    bool target_exists;
    int error;               // expected errno, 0 for success
    const char* target_after;  // expected content of the final path, nullptr: no file
    const char* source_after;  // expected content of the temporary path, nullptr: no file
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Renamer WithRule(ReplaceRule rule) {
    return [rule](const fs::path& from, const fs::path& to) { return RenameIntoPlace(from, to, rule); };
}

}  // namespace

class RenameCases : public Folder, public ::testing::WithParamInterface<Case> {};

TEST_P(RenameCases, LeavesTheExpectedFiles) {
    const Case& c = GetParam();
    const fs::path from = Path(".out.part"), to = Path("out.wav");
    if (c.source_exists) Write(from, "new");
    if (c.target_exists) Write(to, "old");

    const std::error_code error = c.rename(from, to);

    EXPECT_EQ(error.value(), c.error) << error.message();
    EXPECT_EQ(Read(to), c.target_after ? std::optional<std::string>(c.target_after) : std::nullopt);
    EXPECT_EQ(Read(from), c.source_after ? std::optional<std::string>(c.source_after) : std::nullopt);
}

const ReplaceRule kReplace = ReplaceRule::ReplaceExisting;
const ReplaceRule kKeep = ReplaceRule::NeverReplace;

INSTANTIATE_TEST_SUITE_P(
    Rules, RenameCases,
    ::testing::Values(
        Case{"ReplaceOverExisting", WithRule(kReplace), true, true, 0, "new", nullptr},
        Case{"ReplaceToFreeName", WithRule(kReplace), true, false, 0, "new", nullptr},
        Case{"ReplaceMissingSource", WithRule(kReplace), false, true, ENOENT, "old", nullptr},
        Case{"NeverReplaceToFreeName", WithRule(kKeep), true, false, 0, "new", nullptr},
        // A refused rename keeps both files as they were.
        Case{"NeverReplaceKeepsBoth", WithRule(kKeep), true, true, EEXIST, "old", "new"},
        Case{"NeverReplaceMissingSource", WithRule(kKeep), false, true, ENOENT, "old", nullptr},
        Case{"NeverReplaceMissingBoth", WithRule(kKeep), false, false, ENOENT, nullptr, nullptr},
        // The way taken where the file system has no exclusive rename.
        Case{"LinkToFreeName", tethra::platform::detail::LinkThenUnlink, true, false, 0, "new", nullptr},
        Case{"LinkKeepsBoth", tethra::platform::detail::LinkThenUnlink, true, true, EEXIST, "old", "new"},
        Case{"LinkMissingSource", tethra::platform::detail::LinkThenUnlink, false, true, ENOENT, "old",
             nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The final path in another folder that does not exist: nothing moves.
TEST_F(Folder, MissingTargetFolderMovesNothing) {
    const fs::path from = Path(".out.part");
    Write(from, "new");
    for (ReplaceRule rule : {kReplace, kKeep}) {
        const std::error_code error = RenameIntoPlace(from, Path("no-such-folder") / "out.wav", rule);
        EXPECT_EQ(error.value(), ENOENT);
        EXPECT_EQ(Read(from), std::optional<std::string>("new"));
    }
}
