// Writing a file that a name stands for, as a Unix tool writes it, without
// destroying what the name points at.
//
// A name the user gave (UserNamed) is opened by the kernel, so links are
// followed by its rules (the protection against links planted in sticky
// folders included) and names such as /dev/stdout or /dev/fd/3 lead where
// they lead.  What was opened then decides:
//  - a device, pipe or socket is written in place, so a reader of the pipe
//    gets the bytes and a failing device reports its error;
//  - a regular file is written under a fresh temporary name beside it, given
//    the file's mode (and, for root, its owner and group), and renamed over it
//    when complete, so the name holds either the previous file or the whole
//    new one, never a part; a link stays a link, the file it names is
//    replaced;
//  - a regular file that cannot be replaced that way (it has other hard
//    links, its owner or mode cannot be given to a new file, or its folder
//    may not be written) is written in place, as `cat >` would, but only once
//    the whole output is ready: until then it is gathered aside.  Then the
//    room it needs is made sure of before the first byte changes, so a full
//    disk leaves the file as it was: its whole length is reserved, and on a
//    file system that writes changed blocks anew the output gathered beside
//    it is cloned into it, or, where that cannot be done, the room to write
//    it anew must be free (tethra/platform/overwrite_room.h).  It is locked
//    against another writer (who is refused, OutputError::BeingWritten) until
//    it is written and cut to length, and termination signals wait until it
//    is complete;
//  - the program's own standard output, named through its descriptor (see
//    KeepMessagesOffOutput), when it is a regular file: the output is
//    gathered aside and then written, in the same way, to that descriptor
//    where it stands, so `>>` adds to the file and `>` fills the file the
//    shell made;
//  - no file: it is made as for a regular file; a link to nothing makes the
//    file the link names.
// A fixed working-file name in a folder that may be shared (WorkingFile) is
// never followed and nothing already there is ever opened: the file is made
// exclusively under a fresh temporary name and renamed over the name, which
// replaces whatever was planted there without writing through it.
//
// No output ever removes, replaces or writes a file the program reads: the
// caller names the descriptors of its inputs, and such an output is refused.
// Temporary files are noted as unfinished (tethra/platform/unfinished_files.h),
// so they go when the process is ended before they are in place.
//
// Standard library and POSIX only: the coder programs use it too.
#ifndef TETHRA_PLATFORM_OUTPUT_PLACE_H
#define TETHRA_PLATFORM_OUTPUT_PLACE_H

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tethra::platform {

enum class OutputName { UserNamed, WorkingFile };

// How an opened output reaches what its name stands for.
enum class OutputWay {
    InPlace,       // a device, pipe or socket, written where it is
    Replace,       // a temporary file renamed over the name when complete
    CopyWhenDone,  // gathered aside, then written into the existing file
    AtPositionWhenDone,  // gathered aside, then written to the given standard
                         // output where it stands
};

// An output being written.  The writer owns fd and closes it (directly or
// through the stdio stream it hands it to) before PlaceOutput or
// DiscardOutput, one of which must follow a successful OpenOutput.
struct OutputPlace {
    int fd = -1;
    // The name as given, for messages.
    std::filesystem::path target;
    OutputWay way = OutputWay::InPlace;
    // Replace: the temporary file being written.
    std::filesystem::path temporary;
    bool in_place() const { return way == OutputWay::InPlace; }

    // OpenOutput's own state for PlaceOutput and DiscardOutput.
    int folder_fd = -1;          // Replace: the folder of the final name
    std::string final_name;      // Replace: the name in that folder
    std::string temporary_name;  // Replace: the temporary file's name there
    int staged_fd = -1;          // ...WhenDone: the gathered output, read back
    int file_fd = -1;            // ...WhenDone: the file to write, open for writing
    int unfinished = -1;         // the temporary file's note
    int made = -1;               // the note of a file made through a link to nothing
};

// Why an output was refused, beyond the system's own reasons.
enum class OutputError {
    IsAnInput = 1,  // the output is a file the program reads
    BeingWritten,   // another writer holds the lock of a file written in place
};
const std::error_category& OutputErrorCategory();
std::error_code make_error_code(OutputError e);

// Opens the output for name (see above) for writing.  reads holds the
// descriptors of the files the program reads: an output that would replace
// or write one of them is refused with OutputError::IsAnInput.  On failure
// out.fd is -1 and nothing was created or changed.
std::error_code OpenOutput(const std::filesystem::path& name, OutputName kind, OutputPlace& out,
                           const std::vector<int>& reads = {});

// Puts a completely written and closed output in place: renames the
// temporary file over the name, or writes the gathered output into the
// existing file; nothing for an output written in place.  On failure the
// temporary file is removed.  Termination signals are held off meanwhile
// (tethra/platform/unfinished_files.h) and acted on once it is done.
std::error_code PlaceOutput(OutputPlace& out);

// Gives up a closed output: its temporary file is removed and an existing
// file stays as it was.  An output written in place keeps what reached it.
void DiscardOutput(OutputPlace& out);

// When output names what the standard output is (a program told to write to
// /dev/stdout, or run with its standard output sent to the output file), the
// standard output is pointed at the standard error stream, so the program's
// messages (and those of the programs it starts) do not mix with its output.
// Where output named the standard output by its descriptor (/dev/stdout,
// /dev/fd/1), that name would then lead to the messages: OpenOutput takes it,
// as given, for the output the standard output was, kept on another
// descriptor, and such an output that is a regular file is written to that
// descriptor as it stands.  The program goes on using the name as the user
// gave it, in its messages too.  Call before the first message.
void KeepMessagesOffOutput(const char* output);

}  // namespace tethra::platform

template <>
struct std::is_error_code_enum<tethra::platform::OutputError> : std::true_type {};

#endif
