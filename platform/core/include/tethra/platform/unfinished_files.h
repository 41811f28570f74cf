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
// A step that must not be cut short (a file written in place) holds the same
// signals off while it runs: see TerminationSignalsHeld.
//
// Standard library and POSIX only: the coder programs and libraries use it.
#ifndef TETHRA_PLATFORM_UNFINISHED_FILES_H
#define TETHRA_PLATFORM_UNFINISHED_FILES_H

#include <signal.h>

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

// While one exists, the termination signals are held off: blocked in the
// thread that made it, and, where still at their default, caught and kept
// when another thread takes them.  When the last one goes, a signal that came
// meanwhile is acted on as it would have been (the files still noted are
// removed and the process ends by it; a handler of the program's own runs).
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace tethra::platform

#endif
