// Texts and argument checks that the multi-rate encoder and decoder programs
// share.
#ifndef TETHRA_MRC_PROGRAM_TEXTS_H
#define TETHRA_MRC_PROGRAM_TEXTS_H

#include <cstdio>
#include <memory>

#include "tethra/mrc/mrc_series.h"
#include "tethra/pcm_io.h"

namespace tethra::mrc {

// "Tethra Multi Rate Series n Speech <role> Version 1.0 ..." and the lines after.
void PrintBanner(const MrcSeries& series, const char* role);
// "Usage:", the command line given, and the six rates of the series.
void PrintUsage(const MrcSeries& series, const char* commandLine);
// The stage count c of a command-line argument: the whole part of a number
// from 1 to below 7 (2.5 gives 2, as the exports take it), else 0.
int ParseStages(const char* text);
// True when both paths name one existing file.
bool SameFile(const char* a, const char* b);

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, FileClose>;
// Opens the input for reading, then a temporary file beside the output
// (renamed into place by out.Commit).  A failure is reported as
// "error in fopen - <path>" on messages (none when null).
bool OpenInputAndOutput(const char* input, const char* output, InputFile& in, pcm::OutputFile& out,
                        std::FILE* messages);

// Processor time used so far, in seconds.
double ProcessorSeconds();

}  // namespace tethra::mrc

#endif
