// The local side's helpers without windows: the arrays sorted by name, the
// shell file operation on a temporary tree (copy, move, rename, delete to
// the desktop's trash, and the refusals), and new-folder names.
#include "ShellFileOp.h"
#include "SortArrays.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;

// ---- sorted arrays ----

struct Row {
    // Only name takes part in the ordering these tests check; tag marks each row so that the order
    // of rows with equal names can be told apart.
    std::string name;
    int tag = 0;
};

// Copies the names out in index order, so that a whole ordering can be compared in one EXPECT_EQ.
std::vector<std::string> Names(const CSortPtrArray<Row>& rows) {
    std::vector<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) names.push_back(rows[i].name);
    return names;
}

TEST(UsbSortArrays, OrderWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> in;
        SortOrder order;
        std::vector<std::string> out;
    };
    // Each case expects letter case to be ignored. For example, "Abc" sorts before "B" because a
    // comes before b, and "a" sorts before "ab" as its prefix. "A[1" sorts before "a_1" because
    // the letters compare equal and '[' is below '_'.
    const Case cases[] = {
        {{"b", "A", "c"}, SortOrder::Ascending, {"A", "b", "c"}},
        {{"b", "A", "c"}, SortOrder::Descending, {"c", "b", "A"}},
        {{}, SortOrder::Ascending, {}},
        {{"only"}, SortOrder::Descending, {"only"}},
        {{"ab", "a", "B", "Abc"}, SortOrder::Ascending, {"a", "ab", "Abc", "B"}},
        {{"z.WAV", "Z.mp3", "a_1", "A[1"}, SortOrder::Ascending, {"A[1", "a_1", "Z.mp3", "z.WAV"}},
    };
    for (const Case& c : cases) {
        CSortPtrArray<Row> rows;
        rows.SetOrder(c.order);
        // Each row is handed over as a unique_ptr, so the array owns the rows it sorts.
        for (const std::string& n : c.in) rows.Add(std::make_unique<Row>(Row{n}));
        rows.Sort();
        EXPECT_EQ(Names(rows), c.out);

        // The string array is given no order here and is expected to sort ascending. A descending
        // case is therefore checked against its expected list reversed: {"b","A","c"} descending
        // expects c,b,A, and the strings must come out A,b,c.
        CSortStringArray strings;
        for (const std::string& n : c.in) strings.Add(n);
        strings.Sort();
        std::vector<std::string> ascending = c.out;
        if (c.order == SortOrder::Descending) std::reverse(ascending.begin(), ascending.end());
        EXPECT_EQ(strings.names(), ascending);
    }
}

TEST(UsbSortArrays, DuplicatesKeepTheirOrderAndInsertRemove) {
    CSortPtrArray<Row> rows;
    // The names "b" and "B" (tags 1, 2, 4) compare equal when case is ignored. The expected tags
    // 3,1,2,4 put "a" first and keep the equal names in the order they were added.
    for (auto [name, tag] : {std::pair{"b", 1}, {"B", 2}, {"a", 3}, {"b", 4}}) rows.Add(std::make_unique<Row>(Row{name, tag}));
    rows.Sort();
    std::vector<int> tags;
    for (size_t i = 0; i < rows.size(); ++i) tags.push_back(rows[i].tag);
    EXPECT_EQ(tags, (std::vector<int>{3, 1, 2, 4}));

    // Trace from a,b,B,b: inserting at 0 gives C,a,b,B,b; inserting at 99 appends, giving
    // C,a,b,B,b,0; removing index 1 drops a; removing at 99 changes nothing. The result is
    // C,b,B,b,0.
    rows.InsertAt(0, std::make_unique<Row>(Row{"C", 5}));
    rows.InsertAt(99, std::make_unique<Row>(Row{"0", 6}));  // past the end: appended
    rows.RemoveAt(1);                                        // "a"
    rows.RemoveAt(99);                                       // nothing there
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"C", "b", "B", "b", "0"}));
    // Descending puts C first and "0" last, and the three equal b names keep their current order.
    // So the list does not change.
    rows.SetOrder(SortOrder::Descending);
    rows.Sort();
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"C", "b", "B", "b", "0"}));
    rows.SetOrder(SortOrder::Ascending);
    rows.Sort();
    // Ascending reverses the outer order only: "0" sorts before letters, and the b names still
    // keep their relative order.
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"0", "b", "B", "b", "C"}));

    // Trace: b,a, then inserting at 1 gives b,A,a, then removing index 0 gives A,a. Sorting keeps
    // A before a because they compare equal.
    CSortStringArray strings;
    for (const char* n : {"b", "a"}) strings.Add(n);
    strings.InsertAt(1, "A");
    strings.RemoveAt(0);
    strings.Sort();
    EXPECT_EQ(strings.names(), (std::vector<std::string>{"A", "a"}));
}

// ---- shell file operation ----

std::string Read(const fs::path& file) {
    // Reads the whole file in binary mode, so the content is compared byte for byte without any
    // newline translation.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent folders are created first, so a nested path such as src/sub/inner.txt can be written in
// one call.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A temporary tree, with HOME and XDG_DATA_HOME inside it so that the
// desktop's trash is the tree's own "data/Trash".
class UsbShellFileOp : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's and creates the folder. On failure the ASSERT ends SetUp before
        // any environment variable is changed.
        char pattern[] = "/tmp/tethra-shell-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // pattern now holds the name of the folder that was created.
        root_ = pattern;
        // Only variables that were set are saved. This lets TearDown tell a value to restore apart
        // from a variable to unset again.
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* old = std::getenv(name)) saved_[name] = old;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // Both folders exist before any operation runs, so a move to the trash has its parent
        // folder under data ready.
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "data");
        src_ = root_ / "src";
        dst_ = root_ / "dst";
        Write(src_ / "a.txt", "aaa");
        Write(src_ / "b.txt", "bbb");
        Write(src_ / "sub" / "inner.txt", "inner");
        fs::create_directories(dst_);
    }
    void TearDown() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            // Restores HOME and XDG_DATA_HOME before the tree is removed. Without this, later
            // tests would still point at a deleted folder.
            if (saved_.count(name)) ::setenv(name, saved_[name].c_str(), 1);
            else ::unsetenv(name);
        }
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing during TearDown.
        fs::remove_all(root_, ec);
    }

    // An operation with its sources and destinations.
    CShellFileOp Op(int operation, uint16_t flags, std::vector<fs::path> sources,
                    std::vector<fs::path> destinations = {}) {
        // The operation is set before the lists are filled. Destinations are optional, because a
        // delete takes none.
        CShellFileOp op;
        op.SetOperation(operation, flags);
        for (const fs::path& p : sources) op.AddSourceFile(p.string());
        for (const fs::path& p : destinations) op.AddDestFile(p.string());
        return op;
    }

    // root_ is the temporary tree; src_ holds a.txt, b.txt and sub/inner.txt, and dst_ starts
    // empty.
    fs::path root_, src_, dst_;
    // The earlier values of HOME and XDG_DATA_HOME, keyed by variable name.
    std::map<std::string, std::string> saved_;
};

// Each case must fail in Go with started left false. For copy and move, one destination serves any
// number of sources, but several destinations must match the source count one to one.
TEST_F(UsbShellFileOp, WrongListsAreRefusedBeforeStarting) {
    struct Case {
        const char* what;
        int operation;
        size_t sources, destinations;
        // Only the first case leaves this false, so SetOperation is never called for it.
        bool ready = true;
    };
    const Case cases[] = {
        {"no operation set", FO_COPY, 1, 1, false},
        {"operation 0", 0, 1, 1},
        {"operation 5", 5, 1, 1},
        {"no sources", FO_COPY, 0, 1},
        {"copy without destination", FO_COPY, 1, 0},
        {"three sources, two destinations", FO_COPY, 3, 2},
        {"move, two sources, three destinations", FO_MOVE, 2, 3},
        {"rename without destination", FO_RENAME, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CShellFileOp op;
        if (c.ready) op.SetOperation(c.operation, 0);
        for (size_t i = 0; i < c.sources; ++i) op.AddSourceFile((src_ / "a.txt").string());
        for (size_t i = 0; i < c.destinations; ++i) op.AddDestFile((dst_ / ("d" + std::to_string(i))).string());
        // started begins true, so the EXPECT_FALSE below proves that Go wrote it.
        bool started = true;
        EXPECT_FALSE(op.Go(&started));
        EXPECT_FALSE(started);
    }
    // After every refusal, dst_ is still empty and the source is still in place, so nothing was
    // started.
    EXPECT_EQ(fs::directory_iterator(dst_), fs::directory_iterator());
    EXPECT_TRUE(fs::exists(src_ / "a.txt"));
}

TEST_F(UsbShellFileOp, CopiesFilesAndFoldersIntoOneDestination) {
    CShellFileOp op = Op(FO_COPY, 0x298, {src_ / "a.txt", src_ / "b.txt", src_ / "sub"}, {dst_});
    // The outputs start with the opposite of their expected values, so each expectation shows that
    // Go set it.
    bool started = false, aborted = true;
    int result = -1;
    EXPECT_TRUE(op.Go(&started, &result, &aborted));
    EXPECT_TRUE(started);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(Read(dst_ / "a.txt"), "aaa");
    EXPECT_EQ(Read(dst_ / "b.txt"), "bbb");
    EXPECT_EQ(Read(dst_ / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(Read(src_ / "a.txt"), "aaa");

    // Again with rename on collision: new names, nothing replaced; a copy in
    // its own folder too.
    op.AddSourceFile((dst_ / "a.txt").string());
    // Sources are now a.txt, b.txt, sub and dst_/a.txt, and each one collides. The first three
    // become "Copy of …". The fourth then finds "Copy of a.txt" taken and becomes "Copy (2) of
    // a.txt".
    EXPECT_TRUE(op.Go());
    EXPECT_EQ(Read(dst_ / "Copy of a.txt"), "aaa");
    EXPECT_EQ(Read(dst_ / "Copy of b.txt"), "bbb");
    EXPECT_EQ(Read(dst_ / "Copy of sub" / "inner.txt"), "inner");
    EXPECT_EQ(Read(dst_ / "Copy (2) of a.txt"), "aaa");

    // One destination per source: each source to its own name.
    CShellFileOp each = Op(FO_COPY, 0, {src_ / "a.txt", src_ / "b.txt"}, {dst_ / "x" / "one", dst_ / "two"});
    // The flags were 0, yet afterwards flags() holds FOF_MULTIDESTFILES. Go sets it when it pairs
    // each source with its own destination, and it creates the missing folder x.
    EXPECT_TRUE(each.Go());
    EXPECT_TRUE(each.flags() & FOF_MULTIDESTFILES);
    EXPECT_EQ(Read(dst_ / "x" / "one"), "aaa");
    EXPECT_EQ(Read(dst_ / "two"), "bbb");
}

// With no callback, Go fails with one error naming the target. Skip keeps the old content; Replace
// overwrites it, and for a move the source is removed. Abort still returns true but stops before
// b.txt.
TEST_F(UsbShellFileOp, AnExistingFileIsReplacedOnlyWhenTheAnswerSaysSo) {
    struct Case {
        const char* what;
        int operation;
        std::optional<ReplaceAnswer> answer;  // nullopt: no ask callback
        const char* expected;                 // the target's content afterwards
        bool ok, aborted, sourceKept;
    };
    const Case cases[] = {
        {"copy, no callback", FO_COPY, std::nullopt, "old", false, false, true},
        {"copy, skip", FO_COPY, ReplaceAnswer::Skip, "old", true, false, true},
        {"copy, abort", FO_COPY, ReplaceAnswer::Abort, "old", true, true, true},
        {"copy, replace", FO_COPY, ReplaceAnswer::Replace, "aaa", true, false, true},
        {"move, no callback", FO_MOVE, std::nullopt, "old", false, false, true},
        {"move, skip", FO_MOVE, ReplaceAnswer::Skip, "old", true, false, true},
        {"move, replace", FO_MOVE, ReplaceAnswer::Replace, "aaa", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are rewritten for each case, because the previous case may have replaced the
        // target or moved the source away.
        Write(dst_ / "a.txt", "old");
        Write(src_ / "a.txt", "aaa");
        // Without confirmation flags set, still asked: never replaced silently.
        CShellFileOp op = Op(c.operation, FOF_NOCONFIRMATION, {src_ / "a.txt", src_ / "b.txt"}, {dst_});
        std::vector<fs::path> asked;
        if (c.answer)
            op.SetAskReplace([&, answer = *c.answer](const fs::path& p) {
                // Records every path asked about. Exactly one path is expected, because b.txt has
                // no rival in dst_.
                asked.push_back(p);
                return answer;
            });
        bool aborted = false;
        EXPECT_EQ(op.Go(nullptr, nullptr, &aborted), c.ok);
        EXPECT_EQ(aborted, c.aborted);
        // AnyOperationsAborted must agree with the aborted value that Go wrote.
        EXPECT_EQ(op.AnyOperationsAborted(), c.aborted);
        EXPECT_EQ(Read(dst_ / "a.txt"), c.expected);
        EXPECT_EQ(fs::exists(src_ / "a.txt"), c.sourceKept);
        if (c.answer) {
            EXPECT_EQ(asked, std::vector<fs::path>{dst_ / "a.txt"});
        } else {
            ASSERT_EQ(op.errors().size(), 1u);
            EXPECT_EQ(op.errors()[0].path, dst_ / "a.txt");
        }
        // b.txt has no rival; after Abort nothing more is done.
        EXPECT_EQ(fs::exists(dst_ / "b.txt"), !c.aborted);
        // After a move, b.txt is put back into src_ for the next case. After a copy it is deleted,
        // and the remove does nothing when the file is absent.
        if (c.operation == FO_MOVE && fs::exists(dst_ / "b.txt")) fs::rename(dst_ / "b.txt", src_ / "b.txt");
        fs::remove(dst_ / "b.txt");
    }
    // No stray temporary files were left beside the targets.
    std::vector<std::string> left;
    // Only a.txt is expected to be left, so no temporary file remains beside the target after any
    // answer.
    for (const auto& e : fs::directory_iterator(dst_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

TEST_F(UsbShellFileOp, MovesAndMergesFolders) {
    // dst_/sub already exists with other.txt. The move must merge inner.txt into it, keep
    // other.txt and remove the source folder.
    Write(dst_ / "sub" / "other.txt", "other");
    CShellFileOp op = Op(FO_MOVE, 0, {src_ / "a.txt", src_ / "sub"}, {dst_});
    // Answers any collision with Replace, so no case is held up by a refusal.
    op.SetAskReplace([](const fs::path&) { return ReplaceAnswer::Replace; });
    EXPECT_TRUE(op.Go());
    EXPECT_EQ(Read(dst_ / "a.txt"), "aaa");
    EXPECT_EQ(Read(dst_ / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(Read(dst_ / "sub" / "other.txt"), "other");
    EXPECT_FALSE(fs::exists(src_ / "a.txt"));
    EXPECT_FALSE(fs::exists(src_ / "sub"));

    // A folder never goes into itself.
    CShellFileOp into = Op(FO_COPY, 0, {dst_ / "sub"}, {dst_ / "sub" / "deeper"});
    // Copying a folder into its own subfolder fails, and not even the target folder is created.
    EXPECT_FALSE(into.Go());
    EXPECT_FALSE(fs::exists(dst_ / "sub" / "deeper"));
}

// The destination is a bare name taken in the source's own folder: "c.txt" becomes src_/c.txt. A
// rename onto an existing file or folder, or to "." or "..", fails with exactly one error.
TEST_F(UsbShellFileOp, RenameNeverReplaces) {
    struct Case {
        const char* what;
        std::string to;
        bool ok;
    };
    // The free name comes last, because after it a.txt no longer exists for later cases.
    const Case cases[] = {
        {"onto an existing file", "b.txt", false},
        {"onto an existing folder", "sub", false},
        {"to the parent's name", "..", false},
        {"to the folder's own name", ".", false},
        {"to a free name", "c.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CShellFileOp op = Op(FO_RENAME, 0, {src_ / "a.txt"}, {c.to});
        EXPECT_EQ(op.Go(), c.ok);
        EXPECT_EQ(op.errors().size(), c.ok ? 0u : 1u);
        EXPECT_EQ(Read(src_ / "b.txt"), "bbb");
        EXPECT_EQ(Read(src_ / "sub" / "inner.txt"), "inner");
        // a.txt stays in place for every refusal and is gone only after the rename that succeeds.
        EXPECT_EQ(fs::exists(src_ / "a.txt"), !c.ok);
    }
    EXPECT_EQ(Read(src_ / "c.txt"), "aaa");
}

TEST_F(UsbShellFileOp, DeleteGoesToTheDesktopTrashWhenItMayBeUndone) {
    // With FOF_ALLOWUNDO the sources go into XDG_DATA_HOME/Trash. Their content sits under files,
    // and a .trashinfo under info carries a Path= line, as the freedesktop trash layout has it.
    CShellFileOp trash = Op(FO_DELETE, FOF_ALLOWUNDO | FOF_NOCONFIRMATION, {src_ / "a.txt", src_ / "sub"});
    EXPECT_TRUE(trash.Go());
    EXPECT_FALSE(fs::exists(src_ / "a.txt"));
    EXPECT_FALSE(fs::exists(src_ / "sub"));
    const fs::path bin = root_ / "data" / "Trash";
    EXPECT_EQ(Read(bin / "files" / "a.txt"), "aaa");
    EXPECT_EQ(Read(bin / "files" / "sub" / "inner.txt"), "inner");
    EXPECT_NE(Read(bin / "info" / "a.txt.trashinfo").find("Path="), std::string::npos);

    // Without FOF_ALLOWUNDO the file is removed outright and nothing reaches the trash.
    CShellFileOp gone = Op(FO_DELETE, 0, {src_ / "b.txt"});
    EXPECT_TRUE(gone.Go());
    EXPECT_FALSE(fs::exists(src_ / "b.txt"));
    EXPECT_FALSE(fs::exists(bin / "files" / "b.txt"));
}

TEST_F(UsbShellFileOp, DotsAreNeverActedOnAndEveryFailureIsReported) {
    // keep/.. and keep/../ name src_ itself, and keep/. names keep. Acting on any of them would
    // reach the whole tree, so k.txt and a.txt are checked afterwards.
    Write(src_ / "keep" / "k.txt", "k");
    struct Case {
        const char* what;
        int operation;
        uint16_t flags;
    };
    const Case cases[] = {
        {"delete", FO_DELETE, 0},
        {"delete to the trash", FO_DELETE, FOF_ALLOWUNDO},
        {"copy", FO_COPY, FOF_RENAMEONCOLLISION},
        {"move", FO_MOVE, 0},
        {"rename", FO_RENAME, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<fs::path> sources = {src_ / "keep" / "..", src_ / "keep" / "../", src_ / "keep" / ".",
                                               src_ / "missing.txt"};
        // A rename gets the bare name "r"; every other operation gets dst_ as its single
        // destination.
        CShellFileOp op = Op(c.operation, c.flags, sources, {c.operation == FO_RENAME ? "r" : dst_.string()});
        bool started = false;
        // result starts at 0, so the 4 must come from Go: one failure for each source.
        int result = 0;
        EXPECT_FALSE(op.Go(&started, &result));
        // The lists are valid, so the operation starts; each source then fails on its own, and the
        // errors follow source order.
        EXPECT_TRUE(started);
        EXPECT_EQ(result, 4);
        ASSERT_EQ(op.errors().size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(op.errors()[i].path, sources[i]);
        EXPECT_EQ(Read(src_ / "keep" / "k.txt"), "k");
        EXPECT_EQ(Read(src_ / "a.txt"), "aaa");
        EXPECT_EQ(fs::directory_iterator(dst_), fs::directory_iterator());
    }
}

TEST_F(UsbShellFileOp, ResetClearsEverything) {
    CShellFileOp op = Op(FO_COPY, 0x298, {src_ / "a.txt"}, {dst_});
    op.SetProgressTitle("title");
    // Reset clears the lists, the title, the flags and the operation, which is why Go fails
    // afterwards.
    op.Reset();
    EXPECT_TRUE(op.GetSourceList().empty());
    EXPECT_TRUE(op.GetDestList().empty());
    EXPECT_TRUE(op.progressTitle().empty());
    EXPECT_EQ(op.flags(), 0);
    EXPECT_FALSE(op.Go());

    CShellFileOp flags;
    // All seven switches turned on must give exactly the mask below.
    flags.SetOperationFlags(FO_DELETE, true, true, true, true, true, true, true);
    EXPECT_EQ(flags.flags(), 0x44 | 0x80 | 0x10 | 0x200 | 0x8 | 0x100);
}

TEST_F(UsbShellFileOp, NewFolderNames) {
    struct Case {
        std::string name;
        NewFolderFault fault;
    };
    // An empty name, a dot name, a slash, an absolute path or a 256-character name is a BadName.
    // An existing folder or file is Exists. "fresh" succeeds once and then reports Exists, so case
    // order matters.
    const Case cases[] = {
        {"", NewFolderFault::BadName},      {".", NewFolderFault::BadName},
        {"..", NewFolderFault::BadName},    {"a/b", NewFolderFault::BadName},
        {"/abs", NewFolderFault::BadName},  {std::string(256, 'x'), NewFolderFault::BadName},
        {"sub", NewFolderFault::Exists},    {"a.txt", NewFolderFault::Exists},
        {"fresh", NewFolderFault::None},    {"fresh", NewFolderFault::Exists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeNewFolder(src_, c.name), c.fault);
    }
    EXPECT_TRUE(fs::is_directory(src_ / "fresh"));
    // "a/b" was refused as a whole, so no folder a was created.
    EXPECT_FALSE(fs::exists(src_ / "a"));
    EXPECT_EQ(Read(src_ / "a.txt"), "aaa");
}

}  // namespace
}  // namespace tethra::usb_link
