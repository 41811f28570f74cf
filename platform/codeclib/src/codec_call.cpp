/*
 * Runs one coder library call in the helper program and turns what comes back into a
 * CodecCallOutcome. RunCodecCall resolves the library and export names, makes a run folder, and
 * starts the helper with a pipe's write end on hp::kResultFd. It then reads typed messages until
 * the pipe closes or an unknown type arrives, relaying progress on the calling thread. After the
 * helper's group is killed and reaped, the outcome is chosen from cancellation, a relayed result,
 * a relayed error or the exit status, in that order. CodecCallControl shares the helper's group id
 * and a cancel flag between the calling thread and a cancelling thread under one mutex.
 */
#include "tethra/codeclib/codec_call.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "host_protocol.h"
#include "tethra/codeclib/child_process.h"
#include "tethra/codeclib/codec_library.h"
#include "tethra/codeclib/file_delivery.h"

namespace tethra {
namespace fs = std::filesystem;
namespace hp = host_protocol;

void CodecCallControl::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    // Before Attach only the flag is set, and Attach then does the kill.
    if (group_ > 0) kill(-group_, SIGKILL);
}

bool CodecCallControl::cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

void CodecCallControl::Attach(pid_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    group_ = group;
    // This covers a Cancel that arrives between the helper's start and Attach.
    if (cancelled_) kill(-group_, SIGKILL);
}

void CodecCallControl::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called before Finish reaps the helper, so a late Cancel cannot signal a group id that could
    // be reused after reaping.
    group_ = 0;
}

namespace {

std::string AbsoluteOrEmpty(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // On error the relative path is kept, and it is then resolved against the working folder.
    return ec ? path : abs.string();
}

bool ReadFully(int fd, char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file counts as failure, even partway through a message.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CodecCallOutcome RunCodecCall(const CodecCallRequest& request, ProgressCallback progress, intptr_t context,
                              CodecCallControl* control) {
    CodecCallOutcome outcome;
    auto fail = [&](int32_t status, std::string message) {
        outcome.result = MakeCodecResult(request.kind, status);
        outcome.message = std::move(message);
        return outcome;
    };

    const std::string library_file =
        request.library_file.empty() ? CodecLibrary::FileName(LibraryName(request.kind)) : request.library_file;
    const std::string export_name = request.export_name.empty() ? LibraryName(request.kind) : request.export_name;
    // Rejected before a folder or helper exists; the helper loads libraries only from its own
    // folder.
    if (library_file.find('/') != std::string::npos)
        return fail(status::kHostLoadFailed, "not a plain library file name: " + library_file);
    const fs::path host_folder = request.host_folder.empty() ? proc::ProgramFolder() : request.host_folder;
    const fs::path host = host_folder / kCodecHostProgram;

    std::error_code ec;
    fs::path parent = request.work_parent.empty() ? fs::temp_directory_path(ec) : request.work_parent;
    fs::path work;
    std::string error;
    // This also removes folders left behind by earlier runs whose process is gone.
    if (!proc::MakeRunFolder(parent, "tethra-codec-", work, &error))
        return fail(status::kHostWorkingFolderFailed, error);

    // The library runs in the working folder, so the caller's paths are made
    // absolute; the output goes to a folder of its own there and reaches its
    // real path only after a successful call.
    const std::string input = AbsoluteOrEmpty(request.input);
    const std::string target = AbsoluteOrEmpty(request.output);
    fs::path staged;
    if (!target.empty()) {
        fs::create_directory(work / "out", ec);
        // For "/home/u/a.wav" this stages work/out/a.wav. A target whose file name is empty stages
        // "output" instead. An empty target leaves staged empty, so the library gets an empty
        // output path.
        staged = work / "out" / fs::path(target).filename();
        if (fs::path(target).filename().empty()) staged = work / "out" / "output";
    }

    char scale[64];
    // %a writes the float exactly in hexadecimal (1.0f becomes "0x1p+0"), and the helper's strtof
    // reads it back unchanged.
    std::snprintf(scale, sizeof scale, "%a", static_cast<double>(request.scale));
    // The order must match the helper's argv[1] through argv[11]; it checks for exactly 12
    // entries.
    std::vector<std::string> argv = {host.string(),
                                     LibraryName(request.kind),
                                     library_file,
                                     export_name,
                                     input,
                                     staged.string(),
                                     scale,
                                     std::to_string(request.silence_enable),
                                     std::to_string(request.silence_start),
                                     std::to_string(request.int_argument),
                                     progress ? "1" : "0",
                                     std::to_string(static_cast<long long>(context))};

    int pipe_fds[2];
    // Close-on-exec on both ends; the mapping into the child clears it on kResultFd only.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        proc::RemoveFolder(work);
        return fail(status::kHostHelperFailed, std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    proc::SpawnOptions options;
    options.working_folder = work;
    options.fds = {{pipe_fds[1], hp::kResultFd}};
    proc::ChildProcess helper;
    const bool started = helper.Start(host, argv, options, &error);
    // Once the parent's copy is closed, end of file comes when the helper's copy closes at its
    // exit.
    close(pipe_fds[1]);
    if (!started) {
        close(pipe_fds[0]);
        proc::RemoveFolder(work);
        return fail(status::kHostHelperFailed, error);
    }
    // Start forces the child's own group, so its pid is the group id.
    if (control) control->Attach(helper.pid());

    bool have_result = false, have_error = false;
    int32_t error_status = 0;
    std::string error_text;
    for (;;) {
        char type;
        if (!ReadFully(pipe_fds[0], &type, 1)) break;
        if (type == hp::kProgress) {
            int32_t v[5];
            if (!ReadFully(pipe_fds[0], reinterpret_cast<char*>(v), sizeof v)) break;
            // v[0] carries the helper's echo of the context, cut to 32 bits, so the caller's own
            // context is passed instead.
            if (progress) progress(context, v[1], v[2], v[3], v[4]);
        } else if (type == hp::kResult) {
            // After the type byte come status (4 bytes), reserved (4) and version (8), as the
            // helper writes them at offsets 1, 5 and 9.
            char b[hp::kResultSize - 1];
            if (!ReadFully(pipe_fds[0], b, sizeof b)) break;
            std::memcpy(&outcome.result.status, b, 4);
            std::memcpy(&outcome.result.reserved, b + 4, 4);
            std::memcpy(&outcome.result.version, b + 8, 8);
            have_result = true;
        } else if (type == hp::kError) {
            char b[6];
            if (!ReadFully(pipe_fds[0], b, sizeof b)) break;
            uint16_t len;
            std::memcpy(&error_status, b, 4);
            std::memcpy(&len, b + 4, 2);
            // The 16-bit length caps the text at 65535 bytes.
            error_text.assign(len, '\0');
            if (len > 0 && !ReadFully(pipe_fds[0], error_text.data(), len)) break;
            have_error = true;
        } else {
            break;  // not our protocol: stop listening, the exit status decides
        }
    }
    close(pipe_fds[0]);
    if (control) control->Detach();
    // Anything the library left running in the helper's group ends with it.
    proc::ExitStatus exit = helper.Finish();
    // Read after reaping; a cancel then outranks even a received result.
    const bool cancelled = control && control->cancelled();

    if (cancelled) {
        fail(status::kHostCancelled, "conversion cancelled");
    } else if (have_result) {
        outcome.returned = true;
        // A library failure counts as returned but delivers nothing; the message comes from the
        // status text.
        if (outcome.result.status != SuccessStatus(request.kind)) {
            outcome.message = CodecStatusText(request.kind, outcome.result.status);
        } else if (staged.empty() || !fs::is_regular_file(staged, ec)) {
            outcome.message = "the coder library reported success but wrote no output";
            outcome.result.status = status::kHostDeliveryFailed;
        } else if (request.require_output_data && fs::file_size(staged, ec) == 0) {
            outcome.message = "the coder library reported success but its output is empty";
            outcome.result.status = status::kHostDeliveryFailed;
        } else if (!proc::DeliverFile(staged, target, outcome.message)) {
            outcome.result.status = status::kHostDeliveryFailed;
        } else {
            outcome.output_delivered = true;
        }
    } else if (have_error) {
        fail(error_status, error_text);
    } else if (exit.exited && exit.code == 127 && !fs::exists(host, ec)) {
        fail(status::kHostHelperFailed, "helper program missing: " + host.string());
    } else if (exit.exited) {
        fail(status::kHostLibraryExited, "the coder library ended its process with " + exit.Describe());
    } else {
        fail(status::kHostLibraryCrashed, "the coder library crashed: " + exit.Describe());
    }
    // The staged file goes with the folder; by now it has been copied to its target.
    proc::RemoveFolder(work);
    return outcome;
}

}  // namespace tethra
