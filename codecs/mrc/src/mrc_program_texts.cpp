/*
 * Shared helpers for the encoder and decoder programs: the banner and usage texts, rate parsing,
 * the same-file check, opening both files, and processor timing. Each main prints the banner
 * first, which also switches stdout to line buffering. It then turns its rate argument into a
 * stage count and checks the paths. Only after that does OpenInputAndOutput open anything.
 */
#include "mrc_program_texts.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace tethra::mrc {

namespace {
// There is one line per stage count; series 2 uses the second table and every other series number
// uses this one.
const char* const kRateLines1[kMaxStages] = {"1.3.6 KBPS\n", "2.4.8 KBPS\n", "3.6.0 KBPS\n",
                                             "4.7.2 KBPS\n", "5.8.4 KBPS\n", "6.9.6 KBPS\n"};
const char* const kRateLines2[kMaxStages] = {"1.5.2 KBPS\n",  "2.7.0 KBPS\n",  "3.8.8 KBPS\n",
                                             "4.10.6 KBPS\n", "5.12.4 KBPS\n", "6.14.2 KBPS\n"};
}  // namespace

void PrintBanner(const MrcSeries& series, const char* role) {
    // Messages go to both streams; a line at a time keeps them in order.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::printf("Tethra Multi Rate Series %d Speech %s Version 1.0   12-24-2001\n", series.number, role);
    std::printf("8 kHz mono speech, 160-sample frames, %d subframes of %d samples\n", series.subframes,
                series.subframeLength);
    std::printf("\n");
}

void PrintUsage(const MrcSeries& series, const char* commandLine) {
    std::printf("Usage:\n");
    std::printf("%s", commandLine);
    std::printf("\nComment:\n");
    std::printf("<compression_rate>:\n");
    for (const char* line : series.number == 2 ? kRateLines2 : kRateLines1) std::printf("%s", line);
}

int ParseStages(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const double rate = std::strtod(text, &end);
    // The whole argument must be a number, so "4k" or "4 " gives 0; StagesOfRate maps every fully
    // parsed number.
    return *end == '\0' ? StagesOfRate(rate) : 0;
}

bool SameFile(const char* a, const char* b) {
    std::error_code ec;
    // A missing path makes equivalent report an error, so SameFile returns false whenever either
    // file does not exist.
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool OpenInputAndOutput(const char* input, const char* output, InputFile& in, pcm::OutputFile& out,
                        std::FILE* messages) {
    in.reset(std::fopen(input, "rb"));
    std::string error;
    // The output is opened only when the input opened, and failed names the first path that could
    // not be opened.
    const char* failed = !in ? input : (!out.Open(output, error, in.get()) ? output : nullptr);
    if (failed && messages) std::fprintf(messages, "error in fopen - %s\n", failed);
    return failed == nullptr;
}

double ProcessorSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace tethra::mrc
