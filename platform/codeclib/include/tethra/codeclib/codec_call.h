// One coder library call run in the helper process "tethra-codec-host": the
// helper loads the library from the program's folder, runs in a private
// working folder (so the library's fixed working files never meet another
// run's or the user's), calls the export once and relays progress and the
// result over a pipe.  A library that crashes or ends its process takes only
// the helper with it; the call then reports a failure.  The output reaches
// its path only after a successful call.
#ifndef TETHRA_CODECLIB_CODEC_CALL_H
#define TETHRA_CODECLIB_CODEC_CALL_H

#include <sys/types.h>

#include <mutex>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"

namespace tethra {

inline constexpr const char* kCodecHostProgram = "tethra-codec-host";

struct CodecCallRequest {
    CodecLibraryKind kind = CodecLibraryKind::Vl48e;  // selects the export's argument list
    std::string input;   // relative paths are taken from the caller's current folder
    std::string output;  // empty paths reach the library as empty, for its own refusal
    float scale = 1.0f;  // scale factor, or compression_rate for vlmrc1/vlmrc2
    int16_t silence_enable = 0;  // vl48e only
    int16_t silence_start = 0;   // vl48e only
    int32_t int_argument = 0;    // vl128e's 32-bit integer, or the decoders' output kind
    // Library file and export; empty means "lib<name>.so" and <name>.
    std::string library_file;
    std::string export_name;
    // Where the private working folder is made; empty means the temporary folder.
    std::filesystem::path work_parent;
    // Folder of the helper program; empty means the calling program's folder.
    std::filesystem::path host_folder;
    // An empty output counts as a failure and is not delivered (an earlier
    // file at the output path stays).
    bool require_output_data = false;
};

// Lets another thread cancel a running call; cancelling ends the helper's
// process group.  One control per call at a time.
class CodecCallControl {
public:
    void Cancel();
    bool cancelled() const;
    // Used by RunCodecCall: the helper's process group while it runs.
    void Attach(pid_t group);
    void Detach();

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    pid_t group_ = 0;
};

struct CodecCallOutcome {
    // The library's result when it returned; otherwise a host status
    // (status::kHost...) with the library's version.
    CodecResult result{};
    bool returned = false;          // the export returned a result
    bool output_delivered = false;  // the output was moved to its path
    std::string message;            // why the call failed, empty on success
    bool succeeded() const { return output_delivered; }
};

// Runs one call and blocks until it is over.  Progress reports reach
// progress(context, lower, upper, position, constant) on the calling thread,
// in the order the library made them.  The private working folder is removed
// in every case.
CodecCallOutcome RunCodecCall(const CodecCallRequest& request, ProgressCallback progress,
                              intptr_t context, CodecCallControl* control = nullptr);

}  // namespace tethra

#endif
