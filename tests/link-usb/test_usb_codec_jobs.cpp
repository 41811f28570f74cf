// The coder library jobs: espeak-ng speech and a lame-made MP3 compressed at
// every type and decompressed again through the helper process and the real
// libraries; stand-in libraries that fail, crash, hang or write nothing;
// targets that exist, are read-only or were chosen by the user; a library
// that does not load; a cancel; the entries of a following download.
#include "CodecJobs.h"
#include "MyAppWinThread.h"
#include "audio_test_util.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Reads the whole file as raw bytes. A file that does not exist gives an empty string because the
// stream never opens, and the "folder missing" and "unknown type" cases rely on that.
std::string ReadText(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}
// Truncates the file and writes the text in binary, with nothing added. Outputs of the double
// libraries can then be compared byte for byte with what was written.
void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Every name in a folder, hidden ones included.
std::vector<std::string> Names(const fs::path& folder) {
    // The names are sorted, so comparisons with expected vectors do not depend on the order the
    // directory iterator returns.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Collects what a job reports through its hooks. Items are keyed by index, so a second report for
// one index overwrites the first, and items.size() counts distinct indexes. The lambdas capture
// this, so a Recorded must outlive the job call it was handed to.
struct Recorded {
    std::vector<int> progress;
    std::map<size_t, CodecItemOutcome> items;
    CodecHooks Hooks() {
        CodecHooks h;
        h.progress = [this](int p) { progress.push_back(p); };
        h.itemDone = [this](size_t i, const CodecItemOutcome& o) { items[i] = o; };
        return h;
    }
};

class UsbCodecJobs : public ::testing::Test {
protected:
    // Gives each test a folder for the files and a separate parent for working folders. Job points
    // every job at work_, so TearDown can prove that each call cleaned up after itself.
    void SetUp() override {
        folder_ = dir_.path() / "files";
        work_ = dir_.path() / "work";
        fs::create_directories(folder_);
        fs::create_directories(work_);
    }
    void TearDown() override {
        // Every call removes its private working folder, whatever happened.
        EXPECT_TRUE(fs::is_empty(work_)) << "a working folder was left";
    }
    // Sets folder and workParent on every job. workParent is assigned after the move, so any value
    // in the given places is replaced. Callers may still change folder afterwards, as the
    // failing-library test does.
    CodecJob Job(std::vector<CodecItem> items, CodecPlaces places) {
        CodecJob job;
        job.items = std::move(items);
        job.folder = folder_;
        job.places = std::move(places);
        job.places.workParent = work_;
        return job;
    }
    // Only the host folder is set, pointing at the built binaries; the library file names keep
    // their default.
    static CodecPlaces RealLibraries() {
        CodecPlaces p;
        p.hostFolder = TETHRA_BIN_DIR;
        return p;
    }
    // Each library kind maps to libtethra_usb_double_<LibraryName(kind)>.so in the doubles folder.
    // The tests write the expected behaviour into each input's text, and they expect a successful
    // output to equal its input byte for byte.
    static CodecPlaces Doubles() {
        CodecPlaces p;
        p.hostFolder = TETHRA_CODEC_DOUBLES_DIR;
        p.libraryFile = [](CodecLibraryKind kind) {
            return std::string("libtethra_usb_double_") + LibraryName(kind) + ".so";
        };
        return p;
    }
    TempDir dir_;
    fs::path folder_, work_;
};

TEST_F(UsbCodecJobs, SpeechAndMp3CompressedAtEveryTypeAndDecompressedThroughTheRealLibraries) {
    // One second of speech as the recorder's WAV input, and the same speech
    // at 22050 Hz made into an MP3 by lame.
    const std::string text = "one two three";
    // The recorder input is made at 8000 Hz. wide.wav is made at the helper's default rate, which
    // the frame scaling below treats as 22050 Hz.
    ASSERT_TRUE(testutil::SpeechWav(text, (folder_ / "speech.wav").string(), 8000));
    ASSERT_TRUE(testutil::SpeechWav(text, dir_ / "wide.wav"));
    // lame must exit with 0, otherwise there is no MP3 to compress.
    ASSERT_EQ(testutil::Run({"lame", "--quiet", dir_ / "wide.wav", (folder_ / "song.mp3").string()}), 0);
    testutil::Wav speech, wide;
    ASSERT_TRUE(testutil::ReadWav((folder_ / "speech.wav").string(), speech));
    // Both sources are read back so that their frame counts can serve as references after
    // decoding.
    ASSERT_TRUE(testutil::ReadWav(dir_ / "wide.wav", wide));
    // Compressed files get other names so that one job holds every type.
    std::vector<CodecItem> items = {{"speech.wav", "speech std.128", "", kCompressStandard},
                                    {"speech.wav", "", "", kCompressLong},
                                    {"speech.wav", "speech high.32", "", kCompressHigh},
                                    {"song.mp3", "", "", kCompressMp3}};
    // All four types go in one job, so the items run in this order and are reported under indexes
    // 0 to 3.
    CodecJob job = Job(items, RealLibraries());
    Recorded compressed;
    const CodecJobOutcome c = CompressFiles(job, compressed.Hooks());
    ASSERT_EQ(c.result, JobResult::Done) << c.message;
    // A chosen output name is used as given ("speech std.128"). Otherwise the input's stem takes
    // the type's extension: speech.wav at kCompressLong becomes speech.48, and song.mp3 at
    // kCompressMp3 becomes song.32.
    const std::vector<fs::path> targets = {folder_ / "speech std.128", folder_ / "speech.48",
                                           folder_ / "speech high.32", folder_ / "song.32"};
    // Produced files are listed in item order, and only for items that succeeded.
    EXPECT_EQ(c.produced, targets);
    ASSERT_EQ(compressed.items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(compressed.items[i].ok) << i << ": " << compressed.items[i].message;
        EXPECT_GT(fs::file_size(targets[i]), 0u);
    }
    // The libraries that report progress did, within 0..100; the MP3 library
    // is called without a callback.
    EXPECT_FALSE(compressed.progress.empty());
    // Every reported value must be a percentage; no particular count of reports is required.
    for (int p : compressed.progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;

    // Back to WAV files through each decoder.
    std::vector<CodecItem> back = {{"speech std.128", "", "", kDecompress128},
                                   {"speech.48", "speech long.wav", "", kDecompress48},
                                   {"speech high.32", "", "", kDecompress32},
                                   {"song.32", "", "", kDecompress32}};
    Recorded decompressed;
    // Decompression uses the same folder, so the files just compressed are its inputs.
    const CodecJobOutcome d = DecompressFiles(Job(back, RealLibraries()), decompressed.Hooks());
    ASSERT_EQ(d.result, JobResult::Done) << d.message;
    // Without a chosen name, the input's extension is replaced by .wav: "speech std.128" becomes
    // "speech std.wav". The chosen "speech long.wav" is kept as typed.
    const std::vector<fs::path> wavs = {folder_ / "speech std.wav", folder_ / "speech long.wav",
                                        folder_ / "speech high.wav", folder_ / "song.wav"};
    EXPECT_EQ(d.produced, wavs);
    // The MP3 came from 22050 Hz audio but decodes at 8000 Hz, so its reference is scaled. For
    // example, 22050 source frames give 22050 * 8000 / 22050 = 8000. The multiplication comes
    // first so that integer division does not truncate the ratio to zero.
    const size_t sourceFrames[] = {speech.frames(), speech.frames(), speech.frames(),
                                   wide.frames() * 8000 / 22050};
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(back[i].inputName);
        ASSERT_TRUE(decompressed.items[i].ok) << decompressed.items[i].message;
        testutil::Wav decoded;
        ASSERT_TRUE(testutil::ReadWav(wavs[i].string(), decoded));
        // Every decoder, the MP3 path included, is expected to give 8000 Hz mono.
        EXPECT_EQ(decoded.rate, 8000);
        EXPECT_EQ(decoded.channels, 1);
        // Lossy coding may pad or trim, so only a broad window is checked. With 8000 reference
        // frames, anything from 4001 to 11999 passes.
        EXPECT_GT(decoded.frames(), sourceFrames[i] / 2);
        EXPECT_LT(decoded.frames(), sourceFrames[i] * 3 / 2);
    }
}


// A library that fails, crashes or leaves no usable output: the file is
// reported failed, is not among the produced files, leaves no working file and
// no partial output, and the earlier target stays; the next file still runs.
TEST_F(UsbCodecJobs, FailingLibrariesAreReportedAndKeepTheEarlierTarget) {
    // Each word is written into the bad input and chooses how that call ends: an error return,
    // abort, segmentation fault, no output, or an empty output.
    const char* behaviours[] = {"FAIL", "ABORT", "SEGV", "NOTHING", "EMPTY"};
    for (const bool compress : {true, false}) {
        for (const char* behaviour : behaviours) {
            const std::string name = std::string(behaviour) + (compress ? "-compress" : "-decompress");
            SCOPED_TRACE(name);
            // Each combination gets its own subfolder, so the exact name check below sees only
            // that round's files.
            const fs::path folder = folder_ / name;
            fs::create_directories(folder);
            // The extensions swap with the direction: compressing reads .wav and writes .32,
            // decompressing reads .32 and writes .wav.
            const std::string in = compress ? ".wav" : ".32";
            const std::string out = compress ? ".32" : ".wav";
            WriteText(folder / ("bad" + in), std::string(behaviour) + " input");
            WriteText(folder / ("good" + in), "GOOD input");
            // The bad item's target already exists, and askReplace allows replacing it. The
            // failure must still leave this content untouched.
            WriteText(folder / ("bad" + out), "earlier");
            const int32_t type = compress ? kCompressHigh : kDecompress32;
            CodecJob job = Job({{"bad" + in, "", "", type}, {"good" + in, "", "", type}}, Doubles());
            job.folder = folder;
            job.askReplace = [](const fs::path&) { return true; };
            Recorded r;
            const CodecJobOutcome o = compress ? CompressFiles(job, r.Hooks()) : DecompressFiles(job, r.Hooks());
            // A failed item does not end the job; the job as a whole still reports Done.
            EXPECT_EQ(o.result, JobResult::Done);
            ASSERT_EQ(r.items.size(), 2u);
            EXPECT_FALSE(r.items[0].ok);
            EXPECT_FALSE(r.items[0].message.empty());
            EXPECT_TRUE(r.items[1].ok) << r.items[1].message;
            EXPECT_EQ(r.items[1].output, folder / ("good" + out));
            // Only the good item's output is listed as produced, so a later download never offers
            // the failed one.
            EXPECT_EQ(o.produced, std::vector<fs::path>{folder / ("good" + out)});
            EXPECT_EQ(EntriesForDownload(o.produced).size(), 1u);
            EXPECT_EQ(ReadText(folder / ("bad" + out)), "earlier");
            EXPECT_EQ(ReadText(folder / ("good" + out)), "GOOD input");
            std::vector<std::string> expected = {"bad" + in, "bad" + out, "good" + in, "good" + out};
            std::sort(expected.begin(), expected.end());
            // Exactly the four files written by the test remain, so no temporary or partial file
            // was left beside the targets.
            EXPECT_EQ(Names(folder), expected);
            // The working folder is checked after every round, not only in TearDown, so a leak is
            // tied to its behaviour.
            EXPECT_TRUE(fs::is_empty(work_));
        }
    }
}

// Existing targets are replaced only as the starter's answer allows, never
// when read-only (its permissions stay); a chosen name or path is written;
// a target that cannot be written or is the source itself fails that file.
TEST_F(UsbCodecJobs, TargetsAsTheUserChoseThemAndNeverReadOnlyOnes) {
    WriteText(folder_ / "a.wav", "A input");
    WriteText(folder_ / "a.32", "earlier");
    WriteText(folder_ / "ro.wav", "RO input");
    WriteText(folder_ / "ro.32", "read-only");
    // ro.32 becomes readable by everyone and writable by nobody. The final check confirms these
    // permissions are left exactly so.
    fs::permissions(folder_ / "ro.32", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        CodecItem item;
        bool replace;  // the starter's answer for existing targets
        fs::path target;
        std::string content;  // at the target afterwards
        bool ok;
        bool decompress = false;
    };
    // The cases share folder_ and run in order, and some depend on earlier ones. "chosen name when
    // decompressing" reads a.32 while it still holds "earlier". "existing replaced when allowed"
    // then writes "A input" into a.32, which is what "already a recorder file" expects to find
    // unchanged at its own target.
    const Case cases[] = {
        {"existing kept without an answer", {"a.wav", "", "", kCompressHigh}, false, folder_ / "a.32", "earlier", false},
        {"read-only kept even when allowed", {"ro.wav", "", "", kCompressHigh}, true, folder_ / "ro.32", "read-only",
         false},
        {"chosen name", {"a.wav", "my name.32", "", kCompressHigh}, false, folder_ / "my name.32", "A input", true},
        {"chosen path", {"a.wav", (elsewhere / "b.32").string(), "", kCompressHigh}, false, elsewhere / "b.32",
         "A input", true},
        {"folder missing", {"a.wav", (elsewhere / "none" / "c.32").string(), "", kCompressHigh}, true,
         elsewhere / "none" / "c.32", "", false},
        {"the source itself", {"a.wav", "a.wav", "", kCompressHigh}, true, folder_ / "a.wav", "A input", false},
        {"chosen name when decompressing", {"a.32", "mine.wav", "", kDecompress32}, false, folder_ / "mine.wav",
         "earlier", true, true},
        {"existing replaced when allowed", {"a.wav", "", "", kCompressHigh}, true, folder_ / "a.32", "A input", true},
        {"already a recorder file", {"a.32", "", "", kCompressNone}, false, folder_ / "a.32", "A input", true},
        {"unknown type", {"a.wav", "", "", 7}, true, folder_ / "a.7", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodecJob job = Job({c.item}, Doubles());
        // Without this line askReplace keeps its default, which the first case expects to refuse
        // replacing an existing target.
        if (c.replace) job.askReplace = [](const fs::path&) { return true; };
        Recorded r;
        const CodecJobOutcome o = c.decompress ? DecompressFiles(job, r.Hooks()) : CompressFiles(job, r.Hooks());
        EXPECT_EQ(o.result, JobResult::Done);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].ok, c.ok) << r.items[0].message;
        // A message is given exactly when the item failed.
        EXPECT_EQ(r.items[0].message.empty(), c.ok);
        EXPECT_EQ(o.produced, c.ok ? std::vector<fs::path>{c.target} : std::vector<fs::path>{});
        // A failed case must leave the target as it was: "earlier", "read-only", the source
        // itself, or absent (read as empty).
        EXPECT_EQ(ReadText(c.target), c.content);
    }
    // Permissions are compared again after all cases, including the one that allowed replacement.
    EXPECT_EQ(fs::status(folder_ / "ro.32").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // No a.7 appears, so an unknown type writes nothing.
    EXPECT_EQ(Names(folder_), (std::vector<std::string>{"a.32", "a.wav", "mine.wav", "my name.32", "ro.32", "ro.wav"}));
    // The missing "none" folder was not created, so only the chosen path b.32 is found there.
    EXPECT_EQ(Names(elsewhere), std::vector<std::string>{"b.32"});
}

// A library that cannot be loaded ends the job with its message; files
// converted before it stay, the rest are not converted.
TEST_F(UsbCodecJobs, LibraryThatDoesNotLoadEndsTheJob) {
    WriteText(folder_ / "first.wav", "FIRST input");
    WriteText(folder_ / "then.wav", "THEN input");
    WriteText(folder_ / "last.wav", "LAST input");
    struct Case {
        bool compress;
        int32_t type;
        const char* message;
    };
    // Each case names a type whose library is expected not to load from the doubles folder,
    // together with the exact message the job must end with.
    const Case cases[] = {{true, kCompressStandard, "Failed to load vl128e.dll!"},
                          {true, kCompressLong, "Failed to load vl48e.dll!"},
                          {true, kCompressMp3, "Failed to load audec.dll!"},
                          {false, kDecompress128, "Failed to load vl128d.dll!"},
                          {false, kDecompress48, "Failed to load vl48d.dll!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // These types use a library that loads, so the first item succeeds before the failing one.
        const int32_t good = c.compress ? kCompressHigh : kDecompress32;
        // Chosen .out names give the same targets in both directions. The middle item carries the
        // type that does not load.
        CodecJob job = Job({{"first.wav", "first.out", "", good}, {"then.wav", "then.out", "", c.type},
                            {"last.wav", "last.out", "", good}},
                           Doubles());
        job.askReplace = [](const fs::path&) { return true; };
        Recorded r;
        const CodecJobOutcome o = c.compress ? CompressFiles(job, r.Hooks()) : DecompressFiles(job, r.Hooks());
        // Unlike a failing item, a library that does not load ends the whole job.
        EXPECT_EQ(o.result, JobResult::LibraryFailed);
        EXPECT_EQ(o.message, c.message);
        // The first file converted before the failure stays produced.
        EXPECT_EQ(o.produced, std::vector<fs::path>{folder_ / "first.out"});
        // Only the first two items are reported; the last one is never attempted.
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_FALSE(r.items[1].ok);
        // The failed item leaves no partial target, and the last item never writes one.
        EXPECT_FALSE(fs::exists(folder_ / "then.out"));
        EXPECT_FALSE(fs::exists(folder_ / "last.out"));
    }
}

// The carrier: reports reach a receiver on its own thread; a cancel ends the
// helper of a library that never returns and leaves nothing behind.
TEST_F(UsbCodecJobs, CarrierReportsAndCancelEndsAHangingLibrary) {
    // A Qt application must exist before the carrier object and its signals are used.
    tethra::testing::App();
    WriteText(folder_ / "good.wav", "GOOD input");
    {
        CMyAppWinThread job;
        QObject view;
        std::vector<int> progress;
        std::vector<std::tuple<qulonglong, bool, QString, QString>> items;
        std::optional<std::pair<JobResult, QString>> ended;
        int refreshed = 0;
        // Deliver connects a carrier signal to a callback in view's context, so reports arrive as
        // queued events on this thread.
        job.Deliver(&CMyAppWinThread::codecProgress, &view, [&](int p) { progress.push_back(p); });
        job.Deliver(&CMyAppWinThread::codecItemDone, &view,
                    [&](qulonglong i, bool ok, QString out, QString m) { items.emplace_back(i, ok, out, m); });
        job.Deliver(&CMyAppWinThread::codecEnded, &view, [&](JobResult r, QString m) { ended.emplace(r, m); });
        job.Deliver(&CMyAppWinThread::localListChanged, &view, [&] { ++refreshed; });
        ASSERT_TRUE(job.StartCompressFiles(Job({{"good.wav", "", "", kCompressHigh}}, Doubles())));
        // Wait blocks until the worker ends. The queued reports are only waiting at this point,
        // and the next line delivers them.
        job.Wait();
        QCoreApplication::sendPostedEvents();
        // The double reports a single progress value, and it arrives unchanged.
        EXPECT_EQ(progress, std::vector<int>{50});
        ASSERT_EQ(items.size(), 1u);
        // Index 0, success, the full output path and an empty message.
        EXPECT_EQ(items[0], std::make_tuple(0ull, true, QString::fromStdString((folder_ / "good.32").string()),
                                            QString()));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->first, JobResult::Done);
        // The local file list is asked to refresh once after the job.
        EXPECT_EQ(refreshed, 1);
    }
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compress" : "decompress");
        const std::string in = compress ? "hang.wav" : "hang.32";
        const std::string out = compress ? "hang.32" : "hang.wav";
        WriteText(folder_ / in, "HANG input");
        WriteText(folder_ / out, "earlier");
        // A snapshot of the folder taken before the job; after the cancel it must match exactly.
        const std::vector<std::string> before = Names(folder_);
        CMyAppWinThread job;
        // The library's first report comes from the hanging call: cancel then.
        QObject::connect(&job, &CMyAppWinThread::codecProgress, [&job](int) { job.Cancel(); });
        QObject view;
        std::optional<JobResult> ended;
        std::vector<bool> oks;
        job.Deliver(&CMyAppWinThread::codecEnded, &view, [&](JobResult r, QString) { ended = r; });
        job.Deliver(&CMyAppWinThread::codecItemDone, &view,
                    [&](qulonglong, bool ok, QString, QString) { oks.push_back(ok); });
        // The second item would create never.32. The cancel must stop the job before it starts.
        CodecJob codec = Job({{in, "", "", compress ? kCompressHigh : kDecompress32},
                              {"good.wav", "never.32", "", kCompressHigh}},
                             Doubles());
        codec.askReplace = [](const fs::path&) { return true; };
        ASSERT_TRUE(compress ? job.StartCompressFiles(std::move(codec)) : job.StartDecompressFiles(std::move(codec)));
        job.Wait();
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(ended);
        EXPECT_EQ(*ended, JobResult::Cancelled);
        // Only the hanging item is reported, as failed; the second is never reached.
        EXPECT_EQ(oks, std::vector<bool>{false});
        EXPECT_EQ(ReadText(folder_ / out), "earlier");
        EXPECT_EQ(Names(folder_), before);
        EXPECT_TRUE(fs::is_empty(work_));
        // Both files are removed so the next round starts with only good.wav and good.32 in the
        // folder.
        fs::remove(folder_ / in);
        fs::remove(folder_ / out);
    }
}

TEST_F(UsbCodecJobs, EntriesForDownloadTakeEachFilesValueAndCurrentSize) {
    WriteText(folder_ / "a.32", "123");
    WriteText(folder_ / "b.48", "12345");
    WriteText(folder_ / "c.128", "1234567");
    const std::vector<fs::path> produced = {folder_ / "a.32", folder_ / "b.48", folder_ / "c.128",
                                            folder_ / "gone.32"};
    const std::vector<TransferEntry> entries = EntriesForDownload(produced);
    ASSERT_EQ(entries.size(), 4u);
    // sizeText is the file's current byte count as decimal text. The missing file gives "0".
    const char* sizes[] = {"3", "5", "7", "0"};
    // The value follows the extension: .32 gives 0x100, .48 gives 0x400 and .128 gives 0. gone.32
    // still gets 0x100, since the value comes from the name, not from the file.
    const uint32_t values[] = {0x100, 0x400, 0, 0x100};
    for (size_t i = 0; i < 4; ++i) {
        // Each entry's name is the full path as given, not just the file name.
        EXPECT_EQ(entries[i].name, produced[i].string());
        EXPECT_EQ(entries[i].sizeText, sizes[i]);
        EXPECT_EQ(entries[i].value, values[i]);
    }
}

}  // namespace
}  // namespace tethra::usb_link
