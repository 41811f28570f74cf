// RiffDataCopy: the input step of the 4.8 kbit/s library and of the MP3
// library's encoding stage.  A RIFF/WAVE input has its sample data copied,
// byte for byte, into the working file "VLTMP.TM1", which is then read as raw
// 16-bit samples; any other input is read as raw samples from its first byte.
#ifndef TETHRA_RIFF_DATA_COPY_H
#define TETHRA_RIFF_DATA_COPY_H

#include <cstdint>
#include <cstdio>

#include "tethra/riff_wav.h"

namespace tethra {

// Working file of RiffDataCopy, in the current folder.  The callers remove it
// at the end of every conversion (RemoveWorkingCopy).  When the input itself
// is the file at that name, the copy is made without a name instead: a
// conversion never replaces or removes its input.
inline constexpr const char* kRiffWorkingFile = "VLTMP.TM1";

enum class RiffCopyOutcome {
    RawInput,           // not a RIFF file: samples is the input, rewound to offset 0
    Copied,             // WAV data copied: samples is the working file, open for reading
    UnsupportedFormat,  // a WAV file that is not 16-bit PCM mono at 8000 Hz
    Malformed,          // starts with "RIFF" but is no readable WAVE file
    WorkingFileFailed,  // the working file could not be created, written or reopened
    ReadFailed,         // the input could not be read
};

struct RiffCopyResult {
    RiffCopyOutcome outcome = RiffCopyOutcome::ReadFailed;
    // The stream to read the raw samples from: the input itself (RawInput),
    // the reopened working file (Copied), or null on failure.
    std::FILE* samples = nullptr;
    uint64_t bytes_copied = 0;
    riff::WavInfo info{};  // filled for Copied and UnsupportedFormat
    int error = 0;         // the system's reason for WorkingFileFailed or ReadFailed, when known
    // The working file's note (tethra/platform/unfinished_files.h): it goes
    // when the process ends early; -1 when the copy has no name.
    int working = -1;
    bool ok() const { return samples != nullptr; }
};

// The caller keeps ownership of input and closes it; when the outcome is
// Copied it also closes samples and then calls RemoveWorkingCopy.  A failed
// copy removes its working file.
RiffCopyResult RiffDataCopy(std::FILE* input, const char* working_file = kRiffWorkingFile);

// Removes the working file of a copy, if its name still holds that file.
void RemoveWorkingCopy(RiffCopyResult& copy);

// The library status for a failed copy (see codec_status.h); 0 for success.
int32_t RiffCopyStatus(RiffCopyOutcome outcome);

const char* RiffCopyOutcomeText(RiffCopyOutcome outcome);

}  // namespace tethra

#endif
