// One coder library call through the helper process: statuses, progress,
// output delivery, crashes, exits and cancel, and the private working folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tethra/codec_status.h"
#include "tethra/codeclib/codec_call.h"

namespace fs = std::filesystem;
using tethra::CodecLibraryKind;
namespace st = tethra::status;

namespace {

// Reads the whole file as raw bytes, so the tests compare outputs byte for byte, including
// odd-length and empty ones.
std::string ReadText(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}
void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Builds a minimal PCM WAV: a RIFF header, a 16-byte fmt chunk (format 1, 8000 samples a second,
// 16 bits) and a data chunk holding data as given; for Wav("abcdefg") the RIFF size field is
// 8+4+16+4+4+7 = 43.
std::string Wav(const std::string& data, uint16_t channels = 1) {
    // Emits the low n bytes of v, least significant first; le(8000, 4) gives 0x40 0x1F 0x00 0x00.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return s;
    };
    // Byte rate and block align scale with channels: mono gives 16000 and 2, stereo 32000 and 4.
    std::string fmt = le(1, 2) + le(channels, 2) + le(8000, 4) + le(16000u * channels, 4) + le(2u * channels, 2) +
                      le(16, 2);
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
    return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

class CodecCallTest : public testing::Test {
protected:
    // Each test gets its own mkdtemp root, so work_, files_ and the log never collide with another
    // run.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-call-test-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        work_ = root_ / "work";
        // The files folder name holds a semicolon, $(...) and both kinds of quote; if any call let
        // a shell see a path, "touch pwned" would run, and TearDown checks for that file.
        files_ = root_ / "my files; $(touch pwned) 'q' \"dq\"";
        fs::create_directories(work_);
        fs::create_directories(files_);
        log_ = root_ / "calls.log";
        setenv("TETHRA_DOUBLE_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TETHRA_DOUBLE_LOG");
        // Every call removes its private working folder, whatever happened.
        EXPECT_TRUE(fs::is_empty(work_));
        // A file named pwned would mean a path built from files_ was run through a shell.
        EXPECT_FALSE(fs::exists(files_ / "pwned"));
        fs::remove_all(root_);
    }
    tethra::CodecCallRequest Request(CodecLibraryKind kind, const std::string& in, const std::string& out) {
        tethra::CodecCallRequest r;
        r.kind = kind;
        r.library_file = kind == CodecLibraryKind::Audec ? "libtethra_double_audec.so" : "libtethra_double_vl48e.so";
        r.input = in;
        r.output = out;
        r.work_parent = work_;
        return r;
    }
    // Parses "folder count" pairs until the first read fails; a count of 1 on every line shows the
    // library's module-wide counter started from zero, i.e. it was loaded afresh for each call.
    std::vector<std::string> LoggedFolders() {
        std::vector<std::string> folders;
        std::ifstream i(log_);
        std::string folder;
        int calls;
        while (i >> folder >> calls) {
            EXPECT_EQ(calls, 1) << "each call starts from the library's load-time state";
            folders.push_back(folder);
        }
        return folders;
    }
    fs::path root_, work_, files_, log_;
};

}  // namespace

// Each row fails exactly one check; rows also carry invalid later arguments, so the expected
// status pins the order of the checks: input, output, scale, silence_enable, silence_start, then
// the files.
TEST_F(CodecCallTest, StatusesInTheirOrderAndRefusalsTouchNoFile) {
    const fs::path in = files_ / "speech in.wav";
    const fs::path out = files_ / "speech out.48";
    // Seven bytes is not a whole number of 16-bit samples; the output must still be exactly these
    // seven bytes.
    WriteText(in, Wav("abcdefg"));  // odd length: copied exactly
    WriteText(files_ / "stereo.wav", Wav("abcd", 2));
    WriteText(files_ / "broken.wav", "RIFF\x04\0\0\0WAVE");
    struct Case {
        const char* name;
        CodecLibraryKind kind;
        std::string in, out;
        float scale;
        int16_t enable, start;
        int32_t status;
    };
    const std::string none = (files_ / "missing.wav").string();
    const std::string nofolder = (files_ / "no folder" / "x.48").string();
    // Paths given as fs::path convert to the std::string fields of Case.
    const Case cases[] = {
        {"vl48e input empty", CodecLibraryKind::Vl48e, "", "", -1.0f, 2, -1, st::kInputPathEmpty},
        {"vl48e output empty", CodecLibraryKind::Vl48e, in, "", -1.0f, 2, -1, st::kOutputPathEmpty},
        {"vl48e scale -1", CodecLibraryKind::Vl48e, in, out, -1.0f, 2, -1, st::kScaleRefused},
        {"vl48e silence_enable 2", CodecLibraryKind::Vl48e, in, out, 1.0f, 2, -1, st::kSilenceEnableRefused},
        {"vl48e silence_start -1", CodecLibraryKind::Vl48e, in, out, 1.0f, 1, -1, st::kSilenceStartRefused},
        {"vl48e input missing", CodecLibraryKind::Vl48e, none, out, 1.0f, 0, 0, st::kOpenFailed},
        {"vl48e stereo WAV", CodecLibraryKind::Vl48e, files_ / "stereo.wav", out, 1.0f, 0, 0, st::kUnsupportedWav},
        {"vl48e broken WAV", CodecLibraryKind::Vl48e, files_ / "broken.wav", out, 1.0f, 0, 0, st::kMalformedWav},
        {"audec input empty", CodecLibraryKind::Audec, "", "", -1.0f, 0, 0, st::kAudecInputPathEmpty},
        {"audec output empty", CodecLibraryKind::Audec, in, "", -1.0f, 0, 0, st::kAudecOutputPathEmpty},
        {"audec scale -1", CodecLibraryKind::Audec, in, out, -1.0f, 0, 0, st::kScaleRefused},
        {"audec output folder missing", CodecLibraryKind::Audec, in, nofolder, 1.0f, 0, 0, st::kHostDeliveryFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tethra::CodecCallRequest r = Request(c.kind, c.in, c.out);
        r.scale = c.scale;
        r.silence_enable = c.enable;
        r.silence_start = c.start;
        // No progress callback, a zero context and no control: the plain call.
        tethra::CodecCallOutcome o = tethra::RunCodecCall(r, nullptr, 0);
        EXPECT_EQ(o.result.status, c.status) << o.message;
        // Refused calls still report the library's version, 1.2 for audec and 1.1 for vl48e.
        EXPECT_EQ(o.result.version, c.kind == CodecLibraryKind::Audec ? 1.2 : 1.1);
        EXPECT_FALSE(o.succeeded());
        EXPECT_FALSE(o.message.empty());
        // A refused call creates no output file and no missing parent folder.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(files_ / "no folder"));
    }
    // Only the three input files remain: no output, no "no folder", no pwned.
    EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 3);

    // The same input accepted: both libraries deliver the exact samples.
    for (CodecLibraryKind kind : {CodecLibraryKind::Vl48e, CodecLibraryKind::Audec}) {
        // Request's default scale and silence values pass both libraries' argument checks.
        tethra::CodecCallOutcome o = tethra::RunCodecCall(Request(kind, in, out), nullptr, 0);
        EXPECT_TRUE(o.succeeded()) << o.message;
        EXPECT_TRUE(o.returned);
        EXPECT_EQ(o.result.status, tethra::SuccessStatus(kind));
        EXPECT_EQ(ReadText(out), "abcdefg");
        // Removed so the next kind's delivery is checked against a name that does not exist yet.
        fs::remove(out);
    }
}

TEST_F(CodecCallTest, ProgressArrivesInOrderWithTheCallersContext) {
    WriteText(files_ / "in.raw", "0123456789");
    struct Seen {
        std::vector<std::vector<int32_t>> calls;
    } seen;
    // The context is the address of seen, passed through the call unchanged and cast back here.
    auto cb = [](intptr_t ctx, int32_t lo, int32_t hi, int32_t pos, int32_t k) -> int {
        reinterpret_cast<Seen*>(ctx)->calls.push_back({lo, hi, pos, k});
        return 0;
    };
    tethra::CodecCallOutcome o = tethra::RunCodecCall(
        Request(CodecLibraryKind::Vl48e, (files_ / "in.raw").string(), (files_ / "out.48").string()), cb,
        reinterpret_cast<intptr_t>(&seen));
    ASSERT_TRUE(o.succeeded()) << o.message;
    ASSERT_EQ(seen.calls.size(), 10u);
    // For example, the fourth call must be {0, 100, 30, 1}.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(seen.calls[i], (std::vector<int32_t>{0, 100, i * 10, 1}));
    EXPECT_EQ(ReadText(files_ / "out.48"), "0123456789");
}

TEST_F(CodecCallTest, EachCallRunsInAFreshPrivateFolderWithFreshState) {
    WriteText(files_ / "in.raw", "xy");
    // Relative paths are taken from the caller's current folder.
    fs::path old = fs::current_path();
    // Runs the calls from a folder whose name has spaces and shell characters, with relative input
    // and output names.
    fs::current_path(files_);
    for (int i = 0; i < 3; ++i) {
        tethra::CodecCallOutcome o = tethra::RunCodecCall(Request(CodecLibraryKind::Vl48e, "in.raw", "out.48"),
                                                          nullptr, 0);
        EXPECT_TRUE(o.succeeded()) << o.message;
    }
    // Restored before the checks, so the later absolute-path steps do not depend on it.
    fs::current_path(old);
    EXPECT_EQ(ReadText(files_ / "out.48"), "xy");
    std::vector<std::string> folders = LoggedFolders();
    ASSERT_EQ(folders.size(), 3u);
    // Every private folder was a direct child of work_ and had been removed by the time the call
    // returned.
    for (const std::string& f : folders) {
        EXPECT_EQ(fs::path(f).parent_path(), work_);
        EXPECT_FALSE(fs::exists(f));
    }
    // Two consecutive calls got different folders.
    EXPECT_NE(folders[0], folders[1]);
}

TEST_F(CodecCallTest, EmptyOutputIsDeliveredOnlyWhenTheCallerTakesIt) {
    // A WAV file with no samples converts to an empty output.
    WriteText(files_ / "silent.wav", Wav(""));
    const fs::path out = files_ / "out.48";
    for (const bool require : {true, false}) {
        SCOPED_TRACE(require ? "output data required" : "empty output taken");
        // Each pass starts from old content, so the check shows whether delivery replaced it.
        WriteText(out, "previous output");
        tethra::CodecCallRequest r = Request(CodecLibraryKind::Vl48e, (files_ / "silent.wav").string(), out.string());
        r.require_output_data = require;
        tethra::CodecCallOutcome o = tethra::RunCodecCall(r, nullptr, 0);
        EXPECT_TRUE(o.returned);
        // With require_output_data set, the empty result fails with a message and the old file is
        // kept; without it, the call succeeds and the file becomes empty.
        EXPECT_EQ(o.succeeded(), !require) << o.message;
        EXPECT_EQ(o.message.empty(), !require);
        EXPECT_EQ(ReadText(out), require ? "previous output" : "");
    }
}

// An output with a second hard link is written in place, under a lock.
// While another program holds the lock the delivery is refused in those
// words and both names keep the old content; once the lock is gone, the same
// call delivers its output.
TEST_F(CodecCallTest, AnOutputAnotherProgramIsWritingIsRefusedAndSaysSo) {
    // 3200 bytes of sample data, so the delivered output differs from "previous output".
    WriteText(files_ / "in.wav", Wav(std::string(3200, '\x11')));
    const fs::path out = files_ / "out.48", link = files_ / "out.link";
    WriteText(out, "previous output");
    fs::create_hard_link(out, link);
    // Record locks do not conflict within one process: a child holds it.
    const int held = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // ready carries the child's lock result to the parent; done keeps the child alive, holding the
    // lock, until the parent writes to it.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // F_SETLK does not wait; the zeroed l_start and l_len lock the whole file.
        const char locked = fcntl(held, F_SETLK, &whole) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &locked, 1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char locked = 0;
    // Blocks until the child has tried the lock, so the call below runs while it is held.
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');
    const tethra::CodecCallRequest r = Request(CodecLibraryKind::Vl48e, (files_ / "in.wav").string(), out.string());
    const tethra::CodecCallOutcome refused = tethra::RunCodecCall(r, nullptr, 0);
    EXPECT_FALSE(refused.succeeded());
    EXPECT_EQ(refused.message, "cannot write " + out.string() + ": another program is writing it");
    EXPECT_EQ(ReadText(out), "previous output");
    EXPECT_EQ(ReadText(link), "previous output");
    (void)!write(done[1], "x", 1);
    // The child's exit releases its lock before the second call.
    ASSERT_EQ(waitpid(other, nullptr, 0), other);
    for (int fd : {ready[0], ready[1], done[0], done[1], held}) close(fd);

    // The same request, now with no lock held.
    const tethra::CodecCallOutcome delivered = tethra::RunCodecCall(r, nullptr, 0);
    EXPECT_TRUE(delivered.succeeded()) << delivered.message;
    // The link shows the new content, so the output went into the shared inode rather than a new
    // file at out.
    EXPECT_NE(ReadText(link), "previous output");
    EXPECT_EQ(ReadText(link), ReadText(out));
}

TEST_F(CodecCallTest, LibraryThatDiesIsAReportedFailure) {
    const fs::path out = files_ / "kept.48";
    struct Case {
        const char* input;
        std::vector<int32_t> statuses;
    };
    const Case cases[] = {
        {"ABORT", {st::kHostLibraryCrashed}},
        // Under AddressSanitizer a fault ends the process by exit code or abort.
        {"SEGV", {st::kHostLibraryCrashed, st::kHostLibraryExited}},
        {"EXIT3", {st::kHostLibraryExited}},
        {"EXIT0", {st::kHostLibraryExited}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        WriteText(out, "previous output");
        WriteText(files_ / "in.raw", c.input);
        tethra::CodecCallOutcome o =
            tethra::RunCodecCall(Request(CodecLibraryKind::Vl48e, (files_ / "in.raw").string(), out.string()),
                                 nullptr, 0);
        // returned is false because the export gave no result.
        EXPECT_FALSE(o.returned);
        EXPECT_FALSE(o.succeeded());
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), o.result.status), c.statuses.end())
            << o.result.status << " " << o.message;
        // The version is still reported for the kind even though the library never returned.
        EXPECT_EQ(o.result.version, 1.1);
        EXPECT_EQ(ReadText(out), "previous output") << "a failed call leaves the previous output";
    }
    // The host survives all of that and still converts.
    WriteText(files_ / "in.raw", "fine");
    // A fresh call after four dead helpers still converts.
    EXPECT_TRUE(tethra::RunCodecCall(Request(CodecLibraryKind::Vl48e, (files_ / "in.raw").string(), out.string()),
                                     nullptr, 0)
                    .succeeded());
    EXPECT_EQ(ReadText(out), "fine");
}

TEST_F(CodecCallTest, CancelEndsTheCall) {
    WriteText(files_ / "in.raw", "HANG");
    tethra::CodecCallControl control;
    // The library reports progress and then never returns; the progress
    // callback cancels, as a user's Cancel would from another thread.
    auto cb = [](intptr_t ctx, int32_t, int32_t, int32_t, int32_t) -> int {
        reinterpret_cast<tethra::CodecCallControl*>(ctx)->Cancel();
        return 0;
    };
    // The control goes both as the callback's context and as the call's control.
    tethra::CodecCallOutcome o = tethra::RunCodecCall(
        Request(CodecLibraryKind::Vl48e, (files_ / "in.raw").string(), (files_ / "out.48").string()), cb,
        reinterpret_cast<intptr_t>(&control), &control);
    EXPECT_EQ(o.result.status, st::kHostCancelled);
    EXPECT_FALSE(fs::exists(files_ / "out.48"));

    // A control cancelled before the call starts ends it at once.
    tethra::CodecCallControl early;
    // Cancelled before the call; the status must be kHostCancelled with no progress seen.
    early.Cancel();
    o = tethra::RunCodecCall(Request(CodecLibraryKind::Vl48e, (files_ / "in.raw").string(), "x"), nullptr, 0,
                             &early);
    EXPECT_EQ(o.result.status, st::kHostCancelled);
}

TEST_F(CodecCallTest, FoldersOfKilledRunsAreRemovedByTheNextCall) {
    // A run whose process is gone (killed outright) could not clean up.
    pid_t gone = fork();
    // The child exits at once and is reaped, so its pid names a process that has ended.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // Folder names follow tethra-codec-<pid>-<suffix>: one for the ended process, one for this
    // running test, and one whose middle is not a number.
    const fs::path dead = work_ / ("tethra-codec-" + std::to_string(gone) + "-abcdef");
    const fs::path live = work_ / ("tethra-codec-" + std::to_string(getpid()) + "-abcdef");
    const fs::path other = work_ / "tethra-codec-notapid";
    // Each folder holds a leftover file, so removing it means removing a non-empty folder.
    for (const fs::path& d : {dead, live, other}) {
        fs::create_directories(d);
        WriteText(d / "VLTMP.TM1", "left");
    }
    WriteText(files_ / "in.raw", "ab");
    EXPECT_TRUE(tethra::RunCodecCall(
                    Request(CodecLibraryKind::Vl48e, (files_ / "in.raw").string(), (files_ / "o").string()),
                    nullptr, 0)
                    .succeeded());
    // Only the ended process's folder is removed; the running process's folder and the one with no
    // pid stay.
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live / "VLTMP.TM1"));
    EXPECT_TRUE(fs::exists(other / "VLTMP.TM1"));
    // Removed here so TearDown's check that work_ is empty holds.
    fs::remove_all(live);
    fs::remove_all(other);
}

TEST_F(CodecCallTest, MissingLibraryExportOrHelper) {
    WriteText(files_ / "in.raw", "ab");
    const std::string in = (files_ / "in.raw").string(), out = (files_ / "o").string();
    tethra::CodecCallRequest r = Request(CodecLibraryKind::Vl48e, in, out);
    r.library_file = "libno_such_coder.so";
    EXPECT_EQ(tethra::RunCodecCall(r, nullptr, 0).result.status, st::kHostLoadFailed);
    r.library_file = "../lib/libtethra_double_vl48e.so";
    EXPECT_EQ(tethra::RunCodecCall(r, nullptr, 0).result.status, st::kHostLoadFailed);
    r = Request(CodecLibraryKind::Vl48e, in, out);
    // The export name is overridden, and the failure message must name it.
    r.export_name = "vl48x";
    tethra::CodecCallOutcome o = tethra::RunCodecCall(r, nullptr, 0);
    EXPECT_EQ(o.result.status, st::kHostExportMissing);
    EXPECT_NE(o.message.find("vl48x"), std::string::npos) << o.message;
    r = Request(CodecLibraryKind::Vl48e, in, out);
    // root_ is not the helper's folder, so starting the helper fails.
    r.host_folder = root_;
    EXPECT_EQ(tethra::RunCodecCall(r, nullptr, 0).result.status, st::kHostHelperFailed);
    // None of the load, export or helper failures created the output.
    EXPECT_FALSE(fs::exists(out));
}
