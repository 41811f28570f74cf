// tethra-codec-host: runs one coder library call for its caller.
//   tethra-codec-host <kind> <library file> <export> <input> <output>
//                     <scale (hex float)> <silence_enable> <silence_start> <int argument>
//                     <progress 0/1> <context>
// The caller starts it in a private working folder with the message pipe on
// descriptor 3.  The library is loaded from this program's own folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_protocol.h"
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/codeclib/child_process.h"
#include "tethra/codeclib/codec_library.h"

namespace hp = tethra::host_protocol;

namespace {

// Retries interrupted and partial writes. Any other failure drops the rest, because no one is left
// to read it.
void WriteAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(hp::kResultFd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the caller is gone; nothing left to tell
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Sends one kProgress type byte and five 32-bit values; the context is cut to 32 bits. It always
// returns 0 to the library.
int RelayProgress(intptr_t context, int32_t lower, int32_t upper, int32_t position, int32_t constant) {
    char msg[hp::kProgressSize];
    msg[0] = hp::kProgress;
    int32_t v[5] = {static_cast<int32_t>(context), lower, upper, position, constant};
    std::memcpy(msg + 1, v, sizeof v);
    WriteAll(msg, sizeof msg);
    return 0;
}

int ReportError(int32_t status, const std::string& text) {
    // The text is cut to kMaxErrorText bytes. A 10-byte text then goes out as 17 bytes: type,
    // 4-byte status, 2-byte length and the text.
    std::string t = text.substr(0, hp::kMaxErrorText);
    char msg[1 + 4 + 2 + hp::kMaxErrorText];
    msg[0] = hp::kError;
    std::memcpy(msg + 1, &status, 4);
    uint16_t len = static_cast<uint16_t>(t.size());
    std::memcpy(msg + 5, &len, 2);
    std::memcpy(msg + 7, t.data(), t.size());
    WriteAll(msg, 7 + t.size());
    return 0;
}

bool ParseKind(const char* text, tethra::CodecLibraryKind& kind) {
    using K = tethra::CodecLibraryKind;
    // The caller sends LibraryName(kind), so both sides use the same spelling of each kind.
    for (K k : {K::Vl48e, K::Audec, K::Vlmrc1, K::Vlmrc2, K::Vl128e, K::Vl32e, K::Vl128d, K::Vl32d, K::Vl48d}) {
        if (std::strcmp(text, tethra::LibraryName(k)) == 0) {
            kind = k;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Eleven arguments plus the program name.
    if (argc != 12) {
        std::fprintf(stderr, "tethra-codec-host: started with %d arguments; it is started by the coder hosts only\n",
                     argc - 1);
        return 2;
    }
    // Programs a library may start must not hold the pipe open after we end.
    fcntl(hp::kResultFd, F_SETFD, FD_CLOEXEC);
    tethra::CodecLibraryKind kind;
    if (!ParseKind(argv[1], kind)) {
        ReportError(tethra::status::kHostHelperFailed, std::string("unknown library kind ") + argv[1]);
        return 2;
    }
    const char* input = argv[4];
    const char* output = argv[5];
    // Reads the hexadecimal float the caller wrote with %a.
    float scale = std::strtof(argv[6], nullptr);
    auto silence_enable = static_cast<int16_t>(std::strtol(argv[7], nullptr, 10));
    auto silence_start = static_cast<int16_t>(std::strtol(argv[8], nullptr, 10));
    auto int_argument = static_cast<int32_t>(std::strtol(argv[9], nullptr, 10));
    // Only "1" enables relaying; otherwise the library gets a null callback.
    ProgressCallback progress = std::strcmp(argv[10], "1") == 0 ? &RelayProgress : nullptr;
    auto context = static_cast<intptr_t>(std::strtoll(argv[11], nullptr, 10));

    tethra::CodecLibrary library;
    std::string error;
    // The folder is this helper's own, whatever folder the caller looked in.
    if (!library.Open(tethra::proc::ProgramFolder(), argv[2], &error)) {
        ReportError(tethra::status::kHostLoadFailed, error);
        // Exit code 0 after an error message: the caller takes the relayed error before the exit
        // status.
        return 0;
    }
    void* sym = library.Symbol(argv[3], &error);
    if (sym == nullptr) {
        ReportError(tethra::status::kHostExportMissing, error);
        return 0;
    }

    CodecResult r{};
    using K = tethra::CodecLibraryKind;
    // Each kind casts the export to its own argument list. Vlmrc1 and Vlmrc2 share one type, and
    // the three decoders share DecoderExport and take int_argument.
    switch (kind) {
        case K::Vl48e:
            r = reinterpret_cast<Vl48eExport>(sym)(input, output, scale, silence_enable, silence_start, progress,
                                                   context);
            break;
        case K::Audec: r = reinterpret_cast<AudecExport>(sym)(input, output, scale, progress, context); break;
        case K::Vlmrc1:
        case K::Vlmrc2: r = reinterpret_cast<VlmrcExport>(sym)(input, output, scale, progress, context); break;
        case K::Vl128e:
            r = reinterpret_cast<Vl128eExport>(sym)(input, output, scale, int_argument, progress, context);
            break;
        case K::Vl32e: r = reinterpret_cast<Vl32eExport>(sym)(input, output, scale, progress, context); break;
        case K::Vl128d:
        case K::Vl32d:
        case K::Vl48d:
            r = reinterpret_cast<DecoderExport>(sym)(input, output, int_argument, progress, context);
            break;
    }
    // Same layout the caller unpacks: type byte, then status, reserved and version.
    char msg[hp::kResultSize];
    msg[0] = hp::kResult;
    std::memcpy(msg + 1, &r.status, 4);
    std::memcpy(msg + 5, &r.reserved, 4);
    std::memcpy(msg + 9, &r.version, 8);
    WriteAll(msg, sizeof msg);
    // Flushes every stdio stream, including any the library wrote to.
    std::fflush(nullptr);
    return 0;
}
