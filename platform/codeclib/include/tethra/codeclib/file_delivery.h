// Putting a finished output file in place at a name the user gave, without
// destroying what the name points at (see tethra/platform/output_place.h):
// a regular file is written under a fresh name beside its final path and
// renamed over it, keeping its mode and owner, so the final path holds either
// the previous file or the whole new one, never a part (a file that cannot be
// replaced so is written in place once the copy is whole); the kernel follows
// the name, so a link leads to its file and /dev/stdout to the standard
// output; a device, pipe or socket is written in place.
#ifndef TETHRA_CODECLIB_FILE_DELIVERY_H
#define TETHRA_CODECLIB_FILE_DELIVERY_H

#include <filesystem>
#include <string>
#include <vector>

namespace tethra::proc {

// Copies from, byte for byte, to the output named to.  False with a message
// when the copy could not be made or written completely, or when to is one of
// the files open on reads (the inputs of the run).
bool DeliverFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& message,
                 const std::vector<int>& reads = {});

}  // namespace tethra::proc

#endif
