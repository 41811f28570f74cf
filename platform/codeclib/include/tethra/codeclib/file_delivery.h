// Putting a finished output file in place: it is written under a fresh name
// beside its final path and renamed over it, so the final path holds either
// the previous file or the whole new one, never a part.
#ifndef TETHRA_CODECLIB_FILE_DELIVERY_H
#define TETHRA_CODECLIB_FILE_DELIVERY_H

#include <filesystem>
#include <string>

namespace tethra::proc {

// Creates an empty file with a fresh hidden name in the folder of target
// (".<name>.part-..."), with the user's usual permissions.  Returns its
// descriptor (or -1 with a message) and its path.
int CreateSiblingFile(const std::filesystem::path& target, std::filesystem::path& created, std::string& message);

// Copies from, byte for byte, to a sibling file of to and renames it over to.
bool DeliverFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& message);

}  // namespace tethra::proc

#endif
