/*
 * Test helpers for the 4.8 kbit/s coder tests. TempDir makes a uniquely named folder under the
 * system temporary folder, moves the process into it and undoes both on destruction. ReadFile and
 * WriteFile move whole files as bytes, and the sample writers store 16-bit values low byte first.
 * Speech checks PATH for espeak-ng and sox, runs them through Run without a shell, and reads the
 * converted 8 kHz WAV back from inside its own TempDir. SegmentalSnr scores a decoded signal
 * against a reference in 160-sample frames.
 */
#include "util48.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

// posix_spawnp is handed this environment, so the child sees the test's own PATH and variables.
extern char** environ;

namespace celp48test {

// A name is built from the process id and a random number. create_directory returns false when the
// name already exists, so a collision just tries another name, up to 100 times, and then the
// constructor throws. The previous folder is saved before the switch so the destructor can return
// to it.
TempDir::TempDir() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        fs::path p = base / ("celp48-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (fs::create_directory(p)) {
            path_ = p;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    previous_ = fs::current_path();
    fs::current_path(path_);
}

// The error_code overloads keep the destructor from throwing. It returns to the previous folder
// before removing, so the process is not left inside a deleted folder.
TempDir::~TempDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
}

// An unopenable file leaves the stream failed, so the iterator range is empty and the result is an
// empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
}
}  // namespace

// Headerless: only the samples, two bytes each, low byte first.
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b;
    for (int16_t s : samples) Put16(b, static_cast<uint16_t>(s));
    WriteFile(path, b);
}

// The RIFF size is data + 36, which is the 44-byte header less the 8 bytes of "RIFF" and the size
// field. Format 1 is PCM. With the defaults the byte rate is 8000·1·16/8 = 16000 and the block
// size is 2.
void WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate,
              uint16_t channels, uint16_t bits) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    Put32(b, data + 36);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * channels * bits / 8);
    Put16(b, static_cast<uint16_t>(channels * bits / 8));
    Put16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, data);
    for (int16_t s : samples) Put16(b, static_cast<uint16_t>(s));
    WriteFile(path, b);
}

// Bytes are paired low byte first, and an odd trailing byte is dropped.
std::vector<int16_t> WordsToSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return s;
}

// Skips a fixed 44-byte header; a shorter file gives no samples.
std::vector<int16_t> ReadWavSamples(const std::string& path) {
    const std::vector<uint8_t> b = ReadFile(path);
    if (b.size() < 44) return {};
    return WordsToSamples(std::vector<uint8_t>(b.begin() + 44, b.end()));
}

// Splits PATH on ':' and tests each folder for an executable of that name. The <= bound still
// visits the entry after a final colon. For "/usr/bin:/bin" it checks /usr/bin/name, then
// /bin/name.
bool HaveTool(const char* name) {
    const char* p = std::getenv("PATH");
    if (!p) return false;
    std::string path = p;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const fs::path cand = fs::path(path.substr(start, end - start)) / name;
        if (::access(cand.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Standard output and the error stream both go into one pipe. The parent closes its write end
// before reading, so read() sees end of file once the child exits. All output is drained before
// waitpid, so a child that fills the pipe cannot block. The result is -1 when the spawn fails or
// the child is ended by a signal.
int Run(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    ::close(pipefd[0]);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<int16_t> Speech(const std::string& voice, const std::string& text) {
    if (!HaveTool("espeak-ng") || !HaveTool("sox")) return {};
    TempDir dir;
    const std::string raw = dir / "espeak.wav";
    const std::string wav = dir / "speech8k.wav";
    if (Run({"espeak-ng", "-v", voice, "-w", raw, text}) != 0) return {};
    // -D turns off dither, so the same input gives the same samples every run.
    if (Run({"sox", "-D", raw, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", wav}) != 0) return {};
    return ReadWavSamples(wav);
}

// For each complete 160-sample frame of ref, num is the reference energy and den is the error
// energy against out shifted by delay. A frame whose shifted span runs past the end of out is
// dropped, and so is one whose mean power num/160 is below floor; with the default 1e4 that is an
// RMS level under 100.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay,
                    double floor) {
    double total = 0.0;
    int frames = 0;
    for (size_t f = 0; f + 160 <= ref.size(); f += 160) {
        double num = 0.0, den = 0.0;
        bool complete = true;
        for (size_t i = f; i < f + 160; ++i) {
            const size_t j = i + static_cast<size_t>(delay);
            if (j >= out.size()) {
                complete = false;
                break;
            }
            num += double(ref[i]) * ref[i];
            den += (double(ref[i]) - out[j]) * (double(ref[i]) - out[j]);
        }
        if (!complete || num / 160.0 < floor) continue;
        // A frame with no error counts as 35 dB. Each frame is clamped to -10..35 dB before
        // averaging, and -100 is returned when no frame qualified.
        const double snr = den == 0.0 ? 35.0 : 10.0 * std::log10(num / den);
        total += std::min(35.0, std::max(-10.0, snr));
        ++frames;
    }
    return frames ? total / frames : -100.0;
}

}  // namespace celp48test
