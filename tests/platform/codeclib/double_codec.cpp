// A stand-in coder library for the host tests.  Its behaviour is chosen by
// the first bytes of the input file:
//   "ABORT"  abort()              "SEGV"  write through a null pointer
//   "EXIT3"  exit(3) mid-call      "EXIT0" exit(0) mid-call (a library's "division error")
//   "HANG"   report progress 5, then wait forever (for cancelling)
// Any other input is converted: the arguments are checked in the export's
// order, the input goes through RiffDataCopy and the samples are written to
// the output unchanged, with progress 0, 10, ... 90.  If TETHRA_DOUBLE_LOG
// names a file, each call appends "<working folder> <call number>" to it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/riff_data_copy.h"

namespace {

int g_calls = 0;  // module-wide, as the real libraries keep their state

#ifdef DOUBLE_AUDEC
constexpr tethra::CodecLibraryKind kKind = tethra::CodecLibraryKind::Audec;
#else
constexpr tethra::CodecLibraryKind kKind = tethra::CodecLibraryKind::Vl48e;
#endif

void Log() {
    const char* log = std::getenv("TETHRA_DOUBLE_LOG");
    if (!log) return;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return;
    if (std::FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s %d\n", cwd, g_calls);
        std::fclose(f);
    }
}

void Misbehave(const char* head, const char* output, ProgressCallback progress, intptr_t context) {
    // Leave working files and a partial output behind, as a dying coder would.
    if (std::FILE* w = std::fopen("VLTRTEMP.TM1", "wb")) std::fclose(w);
    if (std::FILE* o = std::fopen(output, "wb")) {
        std::fputs("partial", o);
        std::fclose(o);
    }
    if (std::strncmp(head, "ABORT", 5) == 0) std::abort();
    if (std::strncmp(head, "SEGV", 4) == 0) {
        volatile int* volatile p = nullptr;
        *p = 1;
    }
    if (std::strncmp(head, "EXIT3", 5) == 0) std::exit(3);
    if (std::strncmp(head, "EXIT0", 5) == 0) std::exit(0);
    if (std::strncmp(head, "HANG", 4) == 0) {
        if (progress) progress(context, 0, 100, 5, 1);
        for (;;) pause();
    }
}

CodecResult Convert(const char* input, const char* output, ProgressCallback progress, intptr_t context) {
    auto done = [](int32_t s) { return tethra::MakeCodecResult(kKind, s); };
    std::FILE* in = std::fopen(input, "rb");
    if (!in) return done(tethra::status::kOpenFailed);
    char head[8] = {};
    size_t n = std::fread(head, 1, 5, in);
    (void)n;
    Misbehave(head, output, progress, context);
    std::FILE* out = std::fopen(output, "wb");
    if (!out) {
        std::fclose(in);
        return done(tethra::status::kOpenFailed);
    }
    tethra::RiffCopyResult copy = tethra::RiffDataCopy(in);
    int32_t status = tethra::SuccessStatus(kKind);
    if (!copy.ok()) {
        status = tethra::RiffCopyStatus(copy.outcome);
    } else {
        for (int p = 0; p < 100; p += 10)
            if (progress) progress(context, 0, 100, p, 1);
        int c;
        while ((c = std::fgetc(copy.samples)) != EOF) std::fputc(c, out);
        if (copy.samples != in) std::fclose(copy.samples);
    }
    std::fclose(out);
    std::fclose(in);
    tethra::RemoveWorkingCopy(copy);
    std::remove(tethra::kRiffWorkingFile);
    return done(status);
}

}  // namespace

extern "C" {
#ifdef DOUBLE_AUDEC
TETHRA_CODEC_EXPORT CodecResult audec(const char* input, const char* output, float scale,
                                      ProgressCallback progress, intptr_t context) {
    ++g_calls;
    Log();
    if (int32_t s = tethra::CheckAudecArguments(input, output, scale)) return tethra::MakeCodecResult(kKind, s);
    return Convert(input, output, progress, context);
}
#else
TETHRA_CODEC_EXPORT CodecResult vl48e(const char* input, const char* output, float scale,
                                      int16_t silence_enable, int16_t silence_start,
                                      ProgressCallback progress, intptr_t context) {
    ++g_calls;
    Log();
    if (int32_t s = tethra::CheckVl48eArguments(input, output, scale, silence_enable, silence_start))
        return tethra::MakeCodecResult(kKind, s);
    return Convert(input, output, progress, context);
}
#endif
}
