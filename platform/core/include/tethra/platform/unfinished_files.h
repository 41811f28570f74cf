// Files a program has made but is not done with: an output still under its
// temporary name, a working file not yet removed.  If the process ends before
// it is done with them, through exit or through a termination signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that would end it, they are removed.
// Each is removed only while its name still holds the very file that was
// noted, so a file someone else has put under that name meanwhile stays.
//
// The signals are caught only while a file is noted, and only those whose
// action is still the default: a program (or host) with handlers of its own,
// or one that ignores a signal, keeps them.  The handler removes the files and
// then ends the process by the same signal, as it would have ended.
//
// Standard library and POSIX only: the coder programs and libraries use it.
#ifndef TETHRA_PLATFORM_UNFINISHED_FILES_H
#define TETHRA_PLATFORM_UNFINISHED_FILES_H

#include <filesystem>

namespace tethra::platform {

// Notes the file open on fd, found under path.  Returns a handle for
// ForgetUnfinishedFile or RemoveUnfinishedFile; -1 when it cannot be noted
// (a path too long, too many files at once), in which case it is only not
// removed early.
int NoteUnfinishedFile(const std::filesystem::path& path, int fd);

// Done with the file: it stays where it is.  Handle -1 is ignored.
void ForgetUnfinishedFile(int handle);

// Removes the file now, if its name still holds the noted file, and forgets
// it.  Handle -1 is ignored.
void RemoveUnfinishedFile(int handle);

}  // namespace tethra::platform

#endif
