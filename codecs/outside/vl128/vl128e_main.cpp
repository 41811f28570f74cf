// VL128E: codes an 8 kHz speech file (WAV or raw) into a 12.8 kbit/s ".128" stream.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tethra/vl128.h"
#include "tethra/console_progress.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    std::printf("VL128E  12.8 kbit/s speech encoder  Version 1.10\n");
    char* end = nullptr;
    // errno is cleared so that a range error from strtof can be told apart.
    errno = 0;
    // The scale is parsed only with exactly four arguments. No digits, trailing text or an
    // out-of-range value gives the usage message and exit code 2.
    const float scale = argc == 5 ? std::strtof(argv[3], &end) : 0.0f;
    if (argc != 5 || end == argv[3] || *end != '\0' || errno != 0 ||
        (std::strcmp(argv[4], "0") != 0 && std::strcmp(argv[4], "1") != 0)) {
        std::fprintf(stderr, "usage: VL128E <original_file> <compressed_file> <scale_factor> <silence_enable: 0 or 1>\n");
        return 2;
    }
    std::string err;
    // argv[4] is known to be "0" or "1" here, so subtracting '0' yields 0 or 1.
    const int32_t status = tethra::vl128::EncodeFile(argv[1], argv[2], scale, argv[4][0] - '0', tethra::PrintPercent, 0, err);
    // Ends the line of percentages from PrintPercent before any further message.
    std::printf("\n");
    if (status != 0) {
        std::fprintf(stderr, "VL128E: conversion failed (status %d)%s%s\n", status, err.empty() ? "" : ": ",
                     err.c_str());
        return 1;
    }
    std::printf("VL128E: \"%s\" coded into \"%s\"\n", argv[1], argv[2]);
    return 0;
}
