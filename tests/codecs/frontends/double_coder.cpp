// A stand-in coder program for the front-end tests, installed under each
// coder's file name.  It records how it was started and then behaves as its
// mode says (TETHRA_DOUBLE_MODE_<name>, else TETHRA_DOUBLE_MODE, else "ok"):
//   ok       output = "<name>:" followed by the input's bytes
//   odd      output = the input's bytes and one more byte "!"
//   nothing  write nothing, exit 0        empty  write an empty output, exit 0
//   fail     write "partial", exit 2      crash  write "partial", abort()
//   hang     write "partial", write the pid to TETHRA_DOUBLE_READY, wait forever
// "decode" reads VLTRTEMP.TM1 and writes VLTRTEMP.TM2, "resample" reads
// VLTRTEMP.TM2 and writes VLTRTEMP.TM3; every other coder takes its input
// and output from arguments 1 and 2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string ReadAll(const char* path) {
    std::string s;
    if (std::FILE* f = std::fopen(path, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    return s;
}

void WriteAll(const char* path, const std::string& s) {
    if (std::FILE* f = std::fopen(path, "wb")) {
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    std::string name = slash ? slash + 1 : argv[0];

    if (const char* log = std::getenv("TETHRA_DOUBLE_CODER_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            char cwd[4096] = "?";
            if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
            std::fprintf(f, "run %s\ncwd %s\n", name.c_str(), cwd);
            for (int i = 1; i < argc; ++i) std::fprintf(f, "arg %s\n", argv[i]);
            std::fprintf(f, "end\n");
            std::fclose(f);
        }
    }

    const char* input;
    const char* output;
    if (name == "decode") {
        input = "VLTRTEMP.TM1";
        output = "VLTRTEMP.TM2";
    } else if (name == "resample") {
        input = "VLTRTEMP.TM2";
        output = "VLTRTEMP.TM3";
    } else if (argc >= 3) {
        input = argv[1];
        output = argv[2];
    } else {
        std::fprintf(stderr, "%s: input and output needed\n", name.c_str());
        return 1;
    }

    std::string mode = "ok";
    if (const char* m = std::getenv(("TETHRA_DOUBLE_MODE_" + name).c_str())) mode = m;
    else if (const char* m2 = std::getenv("TETHRA_DOUBLE_MODE")) mode = m2;

    const std::string in = ReadAll(input);
    if (mode == "ok") WriteAll(output, name + ":" + in);
    else if (mode == "odd") WriteAll(output, in + "!");
    else if (mode == "nothing") return 0;
    else if (mode == "empty") WriteAll(output, "");
    else {
        WriteAll(output, "partial");
        if (mode == "fail") return 2;
        if (mode == "crash") std::abort();
        if (mode == "hang") {
            if (const char* ready = std::getenv("TETHRA_DOUBLE_READY"))
                WriteAll(ready, std::to_string(getpid()));
            for (;;) pause();
        }
    }
    return 0;
}
