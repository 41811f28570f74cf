/*
 * Writes each split of a trained codebook as initialiser rows: a comment line per split, then its
 * entries, stored one after another, printed four to a line.
 */
#include "codebook_source.h"

namespace tethra::lsftrain {

void WriteSplitRows(const CodebookSpec& spec, const SplitCodebook& codebook, std::ostream& out) {
    constexpr int kEntriesPerLine = 4;
    for (size_t s = 0; s < spec.splits.size(); ++s) {
        const int size = spec.splits[s].size;
        out << "    // split " << s << ": " << spec.splits[s].entries << " entries of " << size << " values\n";
        for (int e = 0; e < spec.splits[s].entries; ++e) {
            // The first entry on a line is indented four spaces, the others follow after two.
            out << (e % kEntriesPerLine == 0 ? "    " : "  ");
            for (int k = 0; k < size; ++k)
                out << codebook[s][size_t(e) * size + k] << (k + 1 < size ? ", " : ",");
            // A line ends after every fourth entry or the split's last; 10 entries give lines of
            // 4, 4 and 2.
            if (e % kEntriesPerLine == kEntriesPerLine - 1 || e + 1 == spec.splits[s].entries) out << "\n";
        }
    }
}

}  // namespace tethra::lsftrain
