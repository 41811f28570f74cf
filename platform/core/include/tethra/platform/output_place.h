// Writing a file that a name stands for, without destroying what the name
// points at.
//
// A name the user gave (UserNamed) is looked at first:
//  - a symbolic link is followed to the file it names, and that file is the
//    one written (the link stays a link);
//  - an existing device, pipe or socket is written in place, so a reader of
//    the pipe gets the bytes and a failing device reports its error;
//  - a regular file, or no file, is written under a fresh temporary name
//    beside it and renamed over it when complete, so the name holds either
//    the previous file or the whole new one, never a part.
// A fixed working-file name in a folder that may be shared (WorkingFile) is
// never followed and nothing already there is ever opened: the file is made
// exclusively under a fresh temporary name and renamed over the name, which
// replaces whatever was planted there without writing through it.
//
// Standard library and POSIX only: the coder programs use it too.
#ifndef TETHRA_PLATFORM_OUTPUT_PLACE_H
#define TETHRA_PLATFORM_OUTPUT_PLACE_H

#include <filesystem>
#include <system_error>

namespace tethra::platform {

enum class OutputName { UserNamed, WorkingFile };

// An output being written.  The writer owns fd and closes it (directly or
// through the stdio stream it hands it to) before PlaceOutput or
// DiscardOutput.
struct OutputPlace {
    int fd = -1;
    // Where the finished output ends up (a link's final target for a user
    // name).
    std::filesystem::path target;
    // The file being written, renamed to target by PlaceOutput; empty when
    // target is written in place.
    std::filesystem::path temporary;
    bool in_place() const { return temporary.empty(); }
};

// Opens the output for name (see above) for writing.  On failure out.fd is
// -1 and nothing was created.
std::error_code OpenOutput(const std::filesystem::path& name, OutputName kind, OutputPlace& out);

// Puts a completely written and closed output in place (renames the
// temporary file over the target; nothing for an output written in place).
// On failure the temporary file is removed.
std::error_code PlaceOutput(OutputPlace& out);

// Gives up a closed output: its temporary file is removed.  An output
// written in place keeps what reached it.
void DiscardOutput(OutputPlace& out);

// The file a user-given name leads to: symbolic links followed (a dangling
// link leads to the file it would name), other names unchanged.
std::filesystem::path FollowLinks(const std::filesystem::path& name, std::error_code& ec);

}  // namespace tethra::platform

#endif
