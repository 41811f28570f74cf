// VL128D: decodes a 12.8 kbit/s ".128" stream into 8 kHz speech, raw (0) or WAV (1).
#include <cstdio>
#include <cstring>
#include <string>

#include "tethra/vl128.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    std::printf("VL128D  12.8 kbit/s speech decoder  Version 1.10\n");
    if (argc != 4 || (std::strcmp(argv[3], "0") != 0 && std::strcmp(argv[3], "1") != 0)) {
        std::fprintf(stderr, "usage: VL128D <compressed_file> <speech_file> <output_kind: 0 raw, 1 WAV>\n");
        return 2;
    }
    std::string err;
    const int32_t status = tethra::vl128::DecodeFile(argv[1], argv[2], argv[3][0] - '0', nullptr, 0, err);
    if (status != 0) {
        std::fprintf(stderr, "VL128D: conversion failed (status %d)%s%s\n", status, err.empty() ? "" : ": ",
                     err.c_str());
        return 1;
    }
    std::printf("VL128D: \"%s\" decoded into \"%s\"\n", argv[1], argv[2]);
    return 0;
}
