// The directory caches: a private folder of the user's own, emptied at
// start and never followed through a link; one numbering rule for writing,
// listing, counting and deleting; a failed directory read leaves no cache.
#include "DirectoryCache.h"
#include "LocalFiles.h"
#include "RecorderDirectory.h"
#include "usb_recorder_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tethra::usb_link::testing {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X characters, creates a folder that only the user can use, and the
// destructor removes the whole tree.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tethra-cache-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Returns the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UsbCache, FolderIsPrivateAndEmptiedAtStart) {
    TempFolder temp;
    const fs::path folder = temp.path() / "cache";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    std::ofstream(folder / "Msg.ini") << "12.8Kbps 00:00:01 03-05-09 14:30\n";
    fs::create_directory(folder / "old");
    // A link left there goes; what it points at stays.
    std::ofstream(temp.path() / "precious") << "keep";
    fs::create_symlink(temp.path() / "precious", folder / "File.ini");

    std::string error;
    auto cache = DirectoryCache::Open(folder, &error);
    ASSERT_TRUE(cache) << error;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(ReadFile(temp.path() / "precious"), "keep");
    // Emptying at start removes the earlier cache, so nothing is listed until a read writes it
    // again.
    EXPECT_FALSE(cache->ListFromCache(kModeMsg));

    // A folder made anew is private too.
    auto fresh = DirectoryCache::Open(temp.path() / "fresh", &error);
    ASSERT_TRUE(fresh) << error;
    ASSERT_EQ(::stat((temp.path() / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UsbCache, PlantedLinksAreNeverFollowed) {
    TempFolder temp;
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "Msg.ini") << "keep\n";
    // The cache folder itself a link: refused, and nothing where it points is touched.
    fs::create_directory_symlink(elsewhere, temp.path() / "cache");
    std::string error;
    // Open refuses a cache folder that is itself a link, with an error text, and leaves the file
    // it points to unchanged.
    EXPECT_FALSE(DirectoryCache::Open(temp.path() / "cache", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(elsewhere / "Msg.ini"), "keep\n");

    // A link planted inside after the start: writing does not go through it.
    auto cache = DirectoryCache::Open(temp.path() / "real", &error);
    ASSERT_TRUE(cache) << error;
    fs::create_symlink(elsewhere / "Msg.ini", cache->FileOf(kModeMsg));
    const RecordRow row = AudioRow{1, "32Kbps", "00:00:01", "03-05-09 14:30", true};
    // The row's firstRow is false and the file is a planted link, so the append fails, nothing is
    // listed, and the target keeps "keep".
    EXPECT_FALSE(cache->AppendCacheLine(AudioRow{1, "32Kbps", "00:00:01", "03-05-09 14:30", false}, kModeMsg, false));
    EXPECT_FALSE(cache->ListFromCache(kModeMsg));
    EXPECT_EQ(ReadFile(elsewhere / "Msg.ini"), "keep\n");
    // A first row replaces the link by a file of the cache's own.
    ASSERT_TRUE(cache->AppendCacheLine(row, kModeMsg, true));
    EXPECT_FALSE(fs::is_symlink(cache->FileOf(kModeMsg)));
    EXPECT_EQ(ReadFile(elsewhere / "Msg.ini"), "keep\n");
}

TEST(UsbCache, WriteListCountEditAndDeleteAgreeOnNumbers) {
    TempFolder temp;
    std::string error;
    auto cache = DirectoryCache::Open(temp.path() / "c", &error);
    ASSERT_TRUE(cache) << error;
    // These names test the line format: '|', line feeds and returns, a leading space, empty
    // fields, non-ASCII text, 100 characters, and an empty name. The size texts include values
    // beyond 32 bits.
    const std::vector<FileRow> files = {
        {1, "plain.txt", "10", "03-05-09 02:43:57", true},
        {2, "pipe|in|name.txt", "20", "03-05-09 02:43:58", false},
        {3, "line\nfeed\r\nand return\r", "30", "03-05-09 02:43:59", false},
        {4, " starts with a space", "", "", false},
        {5, "Grüße 录音.mp3", "5000000000", "26-12-14 17:05:53", false},
        {6, std::string(100, 'L'), "123456789012345", "26-12-14 17:05:53", false},
        {7, "", "0", "26-12-14 17:05:53", false},
    };
    for (const auto& f : files) ASSERT_TRUE(cache->AppendCacheLine(f, kModeFile, true));
    // Listing renumbers from 1 and clears firstRow on every row. The line count must match the
    // number of listed rows.
    auto check = [&](const std::vector<FileRow>& expected) {
        auto listed = cache->ListFromCache(kModeFile);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), expected.size());
        EXPECT_EQ(cache->CountCacheLines(kModeFile), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            FileRow want = expected[i];
            want.number = static_cast<uint32_t>(i + 1);
            want.firstRow = false;
            EXPECT_EQ(std::get<FileRow>((*listed)[i]), want) << i;
        }
    };
    check(files);
    // Delete the row after the one with line breaks, then the first.
    ASSERT_TRUE(cache->DeleteCacheLine(kModeFile, 3));
    std::vector<FileRow> left = files;
    left.erase(left.begin() + 3);
    check(left);
    ASSERT_TRUE(cache->DeleteCacheLine(kModeFile, 0));
    left.erase(left.begin());
    check(left);
    // An index beyond the last row returns false.
    EXPECT_FALSE(cache->DeleteCacheLine(kModeFile, 99));
    // A first row starts the file anew.
    ASSERT_TRUE(cache->AppendCacheLine(files[0], kModeFile, true));
    check({files[0]});

    // Audio rows with an empty rate text.
    ASSERT_TRUE(cache->AppendCacheLine(AudioRow{1, "", "00:00:01", "03-05-09 14:30", true}, kModeStudy, true));
    ASSERT_TRUE(cache->AppendCacheLine(AudioRow{2, "4.8Kbps", "00:00:07", "03-05-09 14:30", false}, kModeStudy, true));
    auto study = cache->ListFromCache(kModeStudy);
    ASSERT_TRUE(study);
    ASSERT_EQ(study->size(), 2u);
    EXPECT_EQ(std::get<AudioRow>((*study)[0]).rateText, "");
    EXPECT_EQ(std::get<AudioRow>((*study)[1]), (AudioRow{2, "4.8Kbps", "00:00:07", "03-05-09 14:30", false}));
    // A mode that has no cache file counts as 1 line, not 0.
    EXPECT_EQ(cache->CountCacheLines(kModeMsg), 1) << "no file counts as 1";

    cache->DeleteCacheFiles();
    EXPECT_FALSE(cache->ListFromCache(kModeFile));
    EXPECT_FALSE(cache->ListFromCache(kModeStudy));
}

TEST(UsbLocalFiles, SizesBeyondFourGigabytesAreKept) {
    TempFolder temp;
    const fs::path big = temp.path() / "big.bin";
    { std::ofstream(big).put('x'); }
    // 5,000,000,123 is larger than 4,294,967,296, so a 32-bit size would wrap. The full value must
    // survive in the size text and in the head.
    const uint64_t size = 5'000'000'123ull;  // sparse: takes no room
    fs::resize_file(big, size);
    ASSERT_EQ(LocalFileSize(big), size);
    auto entry = LocalTransferEntry(big, 0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sizeText, "5000000123");
    // The date text has 17 characters, the same width as "26-12-14 17:05:53".
    EXPECT_EQ(entry->dateText.size(), 17u);
    FileHead head;
    ASSERT_TRUE(BuildFileHeadText(*entry, head));
    // The head holds the name as a zero-terminated text at offset 1 and the size text at offset
    // 101.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&head[101])), "5000000123");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&head[1])), "big.bin");
    EXPECT_FALSE(LocalTransferEntry(temp.path() / "missing", 0));
    // A missing path and a directory both give no entry.
    EXPECT_FALSE(LocalTransferEntry(temp.path(), 0));
}

// This alias runs the cache tests over the simulated recorder of the USB fixture.
class UsbDirectoryCache : public UsbRecorderTest {};

TEST_F(UsbDirectoryCache, FailedOrEmptyReadLeavesNoCache) {
    TempFolder temp;
    std::string error;
    auto cache = DirectoryCache::Open(temp.path() / "c", &error);
    ASSERT_TRUE(cache) << error;
    RecorderDirectory directory(&*cache);
    AddAudio(kModeMsg, 3);
    AddAudio(kModeMsg, 4);
    const UsbAccess access;
    ASSERT_EQ(directory.Read(access, kModeMsg), UsbFault::None);
    ASSERT_TRUE(fs::exists(cache->FileOf(kModeMsg)));
    EXPECT_EQ(cache->CountCacheLines(kModeMsg), 2);

    const struct {
        const char* name;
        void (*set)(usbsim::UsbRecorder::Faults&);
        UsbFault fault;
    } faults[] = {
        {"partial record", [](usbsim::UsbRecorder::Faults& f) { f.shortReplies = true; }, UsbFault::ShortReply},
        {"silent", [](usbsim::UsbRecorder::Faults& f) { f.silentData = true; }, UsbFault::TimedOut},
        {"failed request", [](usbsim::UsbRecorder::Faults& f) { f.failRequests = true; }, UsbFault::RequestFailed},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // Each round first clears the faults and rereads, so a cache file exists before the
        // faulted read is tried.
        recorder_->SetFaults({});
        ASSERT_EQ(directory.Read(access, kModeMsg), UsbFault::None);
        ASSERT_TRUE(directory.ListFromCache(kModeMsg));
        SetFaults(f.set);
        // Only the silent recorder is waited for until the short time-out.
        const UsbAccess faulted(f.fault == UsbFault::TimedOut ? ShortTimeout() : AccessOptions());
        EXPECT_EQ(directory.Read(faulted, kModeMsg), f.fault);
        // After a failed read, the file, the cached list and the rows are all gone, not left from
        // the earlier successful read.
        EXPECT_FALSE(fs::exists(cache->FileOf(kModeMsg)));
        EXPECT_FALSE(directory.ListFromCache(kModeMsg));
        EXPECT_TRUE(directory.Rows(kModeMsg).empty());
    }
    // An empty mode: no cache either.
    recorder_->SetFaults({});
    ASSERT_EQ(directory.Read(access, kModeMsg), UsbFault::None);
    // The format empties the mode, so the read that follows succeeds with no rows and writes no
    // cache file.
    ASSERT_EQ(access.SendUsbCommand(kFormatIndex, 0), UsbFault::None);
    EXPECT_EQ(directory.Read(access, kModeMsg), UsbFault::None);
    EXPECT_FALSE(fs::exists(cache->FileOf(kModeMsg)));

    // A record read back after a download joins rows and cache under the next number.
    AddAudio(kModeMsg, 9);
    // Record 1 is the one added after the format. Its length of 9 seconds appears as "00:00:09" in
    // the single cached line.
    const auto read = directory.ReadNewRecord(access, kModeMsg, 1);
    ASSERT_EQ(read.record, UsbFault::None);
    EXPECT_FALSE(read.directory);
    auto listed = cache->ListFromCache(kModeMsg);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(std::get<AudioRow>((*listed)[0]).lengthText, "00:00:09");
}

}  // namespace
}  // namespace tethra::usb_link::testing
