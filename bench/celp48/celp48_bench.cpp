// Encodes 60 s of espeak-ng speech with the 4.8 kbit/s coder and, in the same
// run, times speexenc (Debian speex) on the same file.
//   celp48_bench [work_folder]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tethra/celp48/file48.h"

// The current environment is passed on to every tool started by Run.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// argv is taken by value so that data() gives the non-const char* that posix_spawnp needs. The
// tool's stdout and stderr go to /dev/null, and it is found through PATH. The result is -1 when
// the spawn fails or the tool does not exit normally, and the exit code otherwise.
int Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The default work folder is celp48-bench inside the system temporary folder.
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "celp48-bench";
    fs::create_directories(dir);
    // Changing the current folder makes every relative file name below land in the work folder.
    fs::current_path(dir);
    const char* text =
        "The recorder keeps speech in compressed formats of its own. It records speech, plays it back "
        "again and again, and keeps recordings and ordinary files. On the computer the user connects to "
        "the recorder, sees what it holds, copies recordings in both directions and deletes them. ";
    if (Run({"espeak-ng", "-v", "en-us", "-w", "voice.wav", text}) != 0 ||
        Run({"sox", "voice.wav", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", "once.wav"}) != 0) {
        std::fprintf(stderr, "celp48_bench: espeak-ng and sox are needed\n");
        return 1;
    }
    // Repeat the speech to 60 s exactly.
    if (Run({"sox", "once.wav", "speech60.wav", "repeat", "30", "trim", "0", "60"}) != 0) return 1;

    const auto t0 = Clock::now();
    tethra::celp48::EncodeOptions48 opt;
    const int32_t st = tethra::celp48::EncodeFile48("speech60.wav", "speech60.48", opt);
    const auto t1 = Clock::now();
    // Any status other than 0 ends the run before anything is timed for comparison.
    if (st != 0) {
        std::fprintf(stderr, "celp48_bench: encoding failed with status %d\n", static_cast<int>(st));
        return 1;
    }
    // The real-time factor is 60 / elapsed: for example, 0.5 s to encode prints 120x.
    std::printf("vl48e     60 s of speech: %.3f s (%.0fx real time), %ju bytes\n", Seconds(t0, t1),
                60.0 / Seconds(t0, t1), static_cast<uintmax_t>(fs::file_size("speech60.48")));

    const auto t2 = Clock::now();
    const int rc = Run({"speexenc", "--narrowband", "--bitrate", "4800", "speech60.wav", "speech60.spx"});
    const auto t3 = Clock::now();
    // Any failure here, not only a missing tool, is reported as unavailable and exits with 0.
    if (rc != 0) {
        std::printf("speexenc  not available (Debian package speex): no comparison\n");
        return 0;
    }
    std::printf("speexenc  60 s of speech: %.3f s (%.0fx real time), %ju bytes\n", Seconds(t2, t3),
                60.0 / Seconds(t2, t3), static_cast<uintmax_t>(fs::file_size("speech60.spx")));
    // A ratio above 1 means the built-in coder took longer than speexenc.
    std::printf("ratio vl48e / speexenc: %.2f\n", Seconds(t0, t1) / Seconds(t2, t3));
    return 0;
}
