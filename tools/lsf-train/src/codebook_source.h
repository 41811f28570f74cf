// Shared formatting of trained split codebooks as C++ initialiser rows.
#ifndef TETHRA_LSF_TRAIN_CODEBOOK_SOURCE_H
#define TETHRA_LSF_TRAIN_CODEBOOK_SOURCE_H

#include <ostream>

#include "training_mode.h"

namespace tethra::lsftrain {

// One commented block per split, four entries per line, each value followed
// by a comma (the caller writes the braces around them).
void WriteSplitRows(const CodebookSpec& spec, const SplitCodebook& codebook, std::ostream& out);

}  // namespace tethra::lsftrain

#endif
