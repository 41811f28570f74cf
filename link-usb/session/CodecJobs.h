// The coder library jobs: compressing WAV and MP3 files into the recorder's
// formats and decompressing recorder files into WAV files, one library call
// per file.  Every call runs in the coder helper process (a private working
// folder, progress over a pipe, cancel ends the helper), so a library that
// crashes or hangs takes only its own call with it.  A file counts as
// converted only when the library reported success and left a fresh,
// non-empty output, which then reaches its target in one rename; a failed
// call leaves an earlier target as it was.  An existing target is replaced
// only when the starter's answer allows it, and a read-only target is never
// made writable: that file fails instead.  The jobs touch no window; they
// tell through CodecHooks, on their own thread.
#pragma once

#include "RecorderJobs.h"
#include "UsbCommands.h"

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tethra {
class CodecCallControl;
}

namespace tethra::usb_link {

// Compression types.
inline constexpr int32_t kCompressStandard = 0;  // 12.8 kbit/s, ".128"
inline constexpr int32_t kCompressLong = 1;      // 4.8 kbit/s, ".48"
inline constexpr int32_t kCompressHigh = 2;      // 32 kbit/s, ".32"
inline constexpr int32_t kCompressMp3 = 3;       // MP3 to 32 kbit/s, ".32"
inline constexpr int32_t kCompressNone = 4;      // already in a recorder format: not converted
// Decompression types, by the source's extension.
inline constexpr int32_t kDecompress128 = 0;  // ".128"
inline constexpr int32_t kDecompress32 = 1;   // ".32"
inline constexpr int32_t kDecompress48 = 2;   // ".48"
// The decoders' output kind for a WAV file.
inline constexpr int32_t kDecoderWavOutput = 1;

// One file of a job.
struct CodecItem {
    std::string inputName;   // source, relative to the job's folder (an absolute path is taken as it is)
    // Target: empty takes the name the type gives (compression: the input's
    // name with the type's extension; decompression: with "wav"); else the
    // name or path the user chose, relative to the job's folder or absolute.
    std::string outputName;
    std::string sizeText;    // the source's size in bytes, decimal
    int32_t type = 0;
};

// Where the helper program and the libraries are, and where the private
// working folders are made.  Empty values: the program's folder, the
// libraries under their own file names, the temporary folder.
struct CodecPlaces {
    std::filesystem::path hostFolder;
    std::filesystem::path workParent;
    std::function<std::string(CodecLibraryKind)> libraryFile;
};

// The parameter of both jobs.
struct CodecJob {
    std::vector<CodecItem> items;
    float scale = 1.0f;
    bool compressOnly = true;       // false when a download follows the compression
    std::filesystem::path folder;   // the source folder, absolute
    // Whether an existing target may be replaced.  It runs on the worker
    // thread, so it answers from what the starter asked beforehand and never
    // shows anything itself.  Empty: existing targets are kept (that file fails).
    std::function<bool(const std::filesystem::path&)> askReplace;
    CodecPlaces places;
};

// How one file went.
struct CodecItemOutcome {
    bool ok = false;
    std::filesystem::path output;  // absolute; for a file not converted, the source itself
    std::string message;           // why not, in words; empty when ok
};

// How a job went.  `produced` holds, in item order, the files that are ready
// for a download: every converted target and every file not converted
// because it is already in a recorder format; never a failed file.
struct CodecJobOutcome {
    JobResult result = JobResult::Done;
    std::string message;  // the failure that ended the job, e.g. "Failed to load vl128e.dll!"
    std::vector<std::filesystem::path> produced;
};

// What the jobs tell while they run, on their own thread.  Every hook may be empty.
struct CodecHooks {
    std::function<void(int percent)> progress;  // the library's progress reports
    std::function<void(size_t index, const CodecItemOutcome& outcome)> itemDone;
};

// The progress callback passed to the libraries: `context` is the address of
// the job's progress hook (std::function<void(int)>), which gets `percent`;
// the other arguments are ignored.  Returns 0.
int CodecProgress(intptr_t context, int32_t first, int32_t last, int32_t percent, int32_t flag);

// The target of an item: its chosen output when it has one, else the input's
// name up to and including its last "." followed by the type's extension
// ("128", "48", "32"; "wav" for a decompression).
std::filesystem::path CompressTarget(const CodecJob& job, const CodecItem& item);
std::filesystem::path DecompressTarget(const CodecJob& job, const CodecItem& item);

// The jobs.  A library that cannot be loaded ends the job with "Failed to
// load <library>.dll!" (files converted before it stay); a cancel through
// `control` ends the running helper and the job with JobResult::Cancelled,
// leaving no working file and no partial output.
CodecJobOutcome CompressFiles(const CodecJob& job, const CodecHooks& hooks, CodecCallControl* control = nullptr);
CodecJobOutcome DecompressFiles(const CodecJob& job, const CodecHooks& hooks,
                                CodecCallControl* control = nullptr);

// The download entries of the files a compression produced, in order: the
// full path as name, the file's current size as size text (0 when it cannot
// be read), the value 0x100 for a ".32" file, 0x400 for ".48" and 0 otherwise.
std::vector<TransferEntry> EntriesForDownload(const std::vector<std::filesystem::path>& produced);

}  // namespace tethra::usb_link
