// Vltrmp3u: the MP3 front-end.  Turns an MP3 file into a 32 kbit/s stream by
// running the MP3 decoding program, the resampling program and the 32 kbit/s
// encoder in turn.
#include <cstdio>
#include <filesystem>
#include <string>

#include "frontend.h"
#include "tethra/platform/output_place.h"

namespace fe = tethra::frontend;
namespace fs = std::filesystem;

namespace {

void Usage() {
    std::printf("Tethra Speech MP3 to 32 KBPS Conversion Utility   02-01-2002\n");
    std::printf("Converts MPEG audio Layer III files into the recorder's 32 kbit/s format\n\n");
    std::printf("Syntax:\n");
    std::printf("VLMP3U <source_file> <target_file>\n");
}

// All three programs are found before the source is opened, so a missing one fails before any
// folder is made. The data moves through working files: TM1 to decode, TM2 to resample, TM3 to
// vl32e, then TM4 to the target. decode and resample get no file arguments and run inside the
// working folder, so the fixed working names are what HasOutput checks after each stage.
int Convert(const char* source, const char* target) {
    fs::path vl32e = fe::FindCoder("vl32e");
    if (vl32e.empty()) {
        std::printf("VL32E.EXE can't be found!\n");
        return 1;
    }
    fs::path resample = fe::FindCoder("resample");
    if (resample.empty()) {
        std::printf("RESAMPLE.EXE can't be found!\n");
        return 1;
    }
    fs::path decode = fe::FindCoder("decode");
    if (decode.empty()) {
        std::printf("DECODE.EXE can't be found!\n");
        return 1;
    }
    const fe::SourceFile input(source);
    if (!input.ok()) return 1;

    fe::WorkingRun run;
    if (!run.ok()) {
        std::printf("Working folder can't be created: %s\n", run.error().c_str());
        return 1;
    }
    std::string message;
    if (!fe::CopyExact(input, source, run.Path(fe::kWork1), message)) {
        std::printf("%s\n", message.c_str());
        return 1;
    }
    std::string why;
    if (!run.RunCoder(decode, {decode.string()}, &why)) {
        std::printf("DECODE failed (%s)!\n", why.c_str());
        return 1;
    }
    if (!fe::HasOutput(run.Path(fe::kWork2))) {
        std::printf("DECODE wrote no output!\n");
        return 1;
    }
    std::printf("\n\n");
    if (!run.RunCoder(resample, {resample.string()}, &why)) {
        std::printf("RESAMPLE failed (%s)!\n", why.c_str());
        return 1;
    }
    if (!fe::HasOutput(run.Path(fe::kWork3))) {
        std::printf("RESAMPLE wrote no output!\n");
        return 1;
    }
    // vl32e gets the files explicitly; "1" stands in the argument position where vlscu passes the
    // formatted scale.
    if (!run.RunCoder(vl32e, {vl32e.string(), fe::kWork3, fe::kWork4, "1"}, &why)) {
        std::printf("VL32E failed (%s)!\n", why.c_str());
        return 1;
    }
    if (!fe::HasOutput(run.Path(fe::kWork4))) {
        std::printf("VL32E wrote no output!\n");
        return 1;
    }
    if (!run.Deliver(fe::kWork4, target, input.fd(), message)) {
        std::printf("%s\n", message.c_str());
        return 1;
    }
    // A signal that arrived after delivery ends the run here, before "All Done!" is printed.
    run.CheckSignals();
    std::printf("All Done!\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    // Exactly two arguments, source and target, are required.
    if (argc != 3) {
        Usage();
        return 1;
    }
    return Convert(argv[1], argv[2]);
}
