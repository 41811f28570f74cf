// A stand-in coder library for the coder job tests, built once with the
// 32 kbit/s encoder's export and once with the decoder's.  Its behaviour is
// chosen by the first bytes of the input file:
//   "FAIL"     write a partial output, return the status "cannot open"
//   "ABORT"    write a partial output, abort()
//   "SEGV"     write a partial output, write through a null pointer
//   "NOTHING"  return success without writing anything
//   "EMPTY"    create an empty output, return success
//   "HANG"     write a partial output, report progress 5, wait for a kill;
//              after half a minute it gives up and converts (so a cancel
//              that never arrives shows as a converted file, not a hang)
// Any other input is copied to the output unchanged, with progress 50.
// Every call also leaves a working file in its current folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"

namespace {

#ifdef DOUBLE_VL32D
constexpr tethra::CodecLibraryKind kKind = tethra::CodecLibraryKind::Vl32d;
#else
constexpr tethra::CodecLibraryKind kKind = tethra::CodecLibraryKind::Vl32e;
#endif

bool Starts(const char* head, const char* word) { return std::strncmp(head, word, std::strlen(word)) == 0; }

void WriteText(const char* path, const char* text) {
    if (std::FILE* f = std::fopen(path, "wb")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

CodecResult Run(const char* input, const char* output, ProgressCallback progress, intptr_t context) {
    auto result = [](int32_t s) { return tethra::MakeCodecResult(kKind, s); };
    WriteText("VLTMP.TM1", "working");
    std::FILE* in = std::fopen(input, "rb");
    if (!in) return result(tethra::status::kOpenFailed);
    char head[16] = {};
    const size_t got = std::fread(head, 1, sizeof head - 1, in);
    if (Starts(head, "NOTHING")) {
        std::fclose(in);
        return result(tethra::status::kDone);
    }
    if (Starts(head, "EMPTY")) {
        std::fclose(in);
        WriteText(output, "");
        return result(tethra::status::kDone);
    }
    if (Starts(head, "HANG")) {
        WriteText(output, "partial");
        if (progress) progress(context, 0, 100, 5, 1);
        for (int i = 0; i < 30; ++i) sleep(1);
    } else if (Starts(head, "FAIL") || Starts(head, "ABORT") || Starts(head, "SEGV")) {
        WriteText(output, "partial");
        if (Starts(head, "ABORT")) std::abort();
        if (Starts(head, "SEGV")) {
            volatile int* volatile p = nullptr;
            *p = 1;
        }
        std::fclose(in);
        return result(tethra::status::kOpenFailed);
    }
    std::FILE* out = std::fopen(output, "wb");
    if (!out) {
        std::fclose(in);
        return result(tethra::status::kOpenFailed);
    }
    if (progress) progress(context, 0, 100, 50, 1);
    std::fwrite(head, 1, got, out);
    int c;
    while ((c = std::fgetc(in)) != EOF) std::fputc(c, out);
    std::fclose(out);
    std::fclose(in);
    return result(tethra::status::kDone);
}

}  // namespace

extern "C" {
#ifdef DOUBLE_VL32D
TETHRA_CODEC_EXPORT CodecResult vl32d(const char* input, const char* output, int32_t output_kind,
                                      ProgressCallback progress, intptr_t context) {
    return Run(input, output, progress, context);
}
#else
TETHRA_CODEC_EXPORT CodecResult vl32e(const char* input, const char* output, float scale,
                                      ProgressCallback progress, intptr_t context) {
    return Run(input, output, progress, context);
}
#endif
}
