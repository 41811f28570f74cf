/*
 * Gives the MP3 conversion tests a self-removing temporary folder, byte-level reading and writing
 * of 16-bit PCM WAV and raw files, a way to run external programs without a shell, and signal
 * measures. WriteWav always writes the plain 44-byte header, while ReadWav walks RIFF chunks so
 * files from other tools also parse. HaveProgram and Run let tests check for and drive sox, lame
 * and espeak-ng, and SpeechWav chains two of them. SegmentalSnr, Snr and Rms compare output
 * against a reference.
 */
#include "audio_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp in Run, so each child gets this process's environment, PATH included.
extern char** environ;

namespace tethra::testutil {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters with a unique suffix and creates the folder in one step;
// it needs a writable NUL-terminated buffer, hence the copy. A failure aborts the test program
// instead of leaving path_ empty.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tethra-mp3p-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
}

// The error_code form of remove_all does not throw, so the destructor cannot end the program
// during a failing test.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Directory order is unspecified, so names are sorted to compare with fixed lists; only the top
// level is read.
std::vector<std::string> TempDir::Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Little-endian, low byte first, as RIFF requires: Put32(b, 0x12345678) appends 78 56 34 12.
static void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
static void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The RIFF size counts everything after its own 8 bytes: the 36 header bytes that follow, plus the
// data. For 3 mono samples at 8000 Hz this gives data 6, RIFF size 42, byte rate 16000 and block
// align 2. An empty Wav still gives a 44-byte file with a zero data size.
bool WriteWav(const std::string& path, const Wav& wav) {
    std::vector<uint8_t> b;
    const uint32_t data = uint32_t(wav.samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    Put32(b, data + 36);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, uint16_t(wav.channels));
    Put32(b, uint32_t(wav.rate));
    Put32(b, uint32_t(wav.rate * 2 * wav.channels));
    Put16(b, uint16_t(2 * wav.channels));
    Put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, data);
    for (int16_t s : wav.samples) Put16(b, uint16_t(s));
    return WriteBytes(path, b);
}

// A missing or unreadable file gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// Byte pairs become little-endian signed samples; an odd trailing byte is dropped by the halved
// size.
std::vector<int16_t> ReadRaw16(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
    return s;
}

// Needs the RIFF and WAVE tags, then steps chunk by chunk from byte 12. A fmt chunk must have
// format tag 1 at offset 8 and 16 bits at offset 22. A data chunk is taken only after fmt, so the
// call returns true at the first such chunk and false when the chunks run out.
bool ReadWav(const std::string& path, Wav& wav) {
    const std::vector<uint8_t> b = ReadBytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    // The top byte is widened before the 24-bit shift so a set high bit cannot overflow int.
    auto le32 = [&](size_t p) { return uint32_t(b[p] | b[p + 1] << 8 | b[p + 2] << 16 | uint32_t(b[p + 3]) << 24); };
    auto le16 = [&](size_t p) { return uint16_t(b[p] | b[p + 1] << 8); };
    size_t pos = 12;
    bool fmt = false;
    while (pos + 8 <= b.size()) {
        const uint32_t size = le32(pos + 4);
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            if (le16(pos + 8) != 1 || le16(pos + 22) != 16) return false;
            wav.channels = le16(pos + 10);
            wav.rate = int(le32(pos + 12));
            fmt = true;
        } else if (std::memcmp(&b[pos], "data", 4) == 0 && fmt) {
            // The size is limited to the bytes present, so a truncated file yields the samples it
            // holds.
            const size_t n = std::min<size_t>(size, b.size() - pos - 8) / 2;
            wav.samples.resize(n);
            for (size_t i = 0; i < n; ++i) wav.samples[i] = int16_t(le16(pos + 8 + 2 * i));
            return true;
        }
        // Chunks are padded to an even length: after one of size 5, the next header starts 14
        // bytes on.
        pos += 8 + size + (size & 1);
    }
    return false;
}

// posix_spawnp searches PATH for argv[0]. stdout and stderr go to /dev/null and stdin is
// inherited. The folder change is a file action applied in the child, so the test's own working
// folder never moves. Returns -1 when spawning or waiting fails or the child ends by a signal.
int Run(const std::vector<std::string>& argv, const std::string& cwd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tests each PATH entry for an executable of that name. Looping while start is at most the length
// also tries the empty entry after a trailing colon. For /usr/bin:/bin it checks /usr/bin/name,
// then /bin/name.
bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// With another rate, espeak-ng's output goes to a side file that sox converts with -D. The side
// file is removed whether or not sox succeeds.
bool SpeechWav(const std::string& text, const std::string& path, int rate) {
    if (rate == 0) return Run({"espeak-ng", "-w", path, text}) == 0;
    const std::string raw = path + ".22k.wav";
    if (Run({"espeak-ng", "-w", raw, text}) != 0) return false;
    const bool ok = Run({"sox", "-D", raw, "-r", std::to_string(rate), path}) == 0;
    std::remove(raw.c_str());
    return ok;
}

// Sample i is the rounded value of amplitude × sin(2π·freq·i/rate + phase). At rate 8000, freq
// 2000 and amplitude 100, the first samples are 0, 100, 0, -100.
std::vector<int16_t> Sine(int rate, double freq, double amplitude, size_t n, double phase) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * freq * double(i) / rate + phase)));
    return s;
}

// Splits the common length into whole frames and drops the tail. With the default floor of 1e4, a
// frame counts only if its reference RMS reaches 100. Its SNR is 10·log10(reference energy /
// difference energy), or 80 dB for an exact match; an error energy one thousandth of the signal
// gives 30 dB. Returns the mean over the counted frames, or 0 if none count.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t frame, double floor) {
    const size_t n = std::min(ref.size(), test.size());
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f + frame <= n; f += frame) {
        double es = 0, en = 0;
        for (size_t i = f; i < f + frame; ++i) {
            const double d = double(ref[i]) - double(test[i]);
            es += double(ref[i]) * ref[i];
            en += d * d;
        }
        if (es / double(frame) < floor) continue;
        double snr = en == 0 ? 80.0 : 10.0 * std::log10(es / en);
        snr = std::clamp(snr, -10.0, 80.0);
        sum += snr;
        ++count;
    }
    return count ? sum / count : 0.0;
}

// Sums over [from, to), limited to both lengths. A zero difference energy, empty range included,
// returns 200 dB. Otherwise, for example, energy 1e8 against error 1e2 gives 60 dB.
double Snr(const std::vector<double>& ref, const std::vector<int16_t>& test, size_t from, size_t to) {
    double es = 0, en = 0;
    for (size_t i = from; i < to && i < ref.size() && i < test.size(); ++i) {
        const double d = ref[i] - double(test[i]);
        es += ref[i] * ref[i];
        en += d * d;
    }
    return en == 0 ? 200.0 : 10.0 * std::log10(es / en);
}

// Root of the mean square over [from, to), limited to the length; 0 for an empty range. Samples 3
// and -4 give sqrt(12.5), about 3.54.
double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
    double e = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i < x.size(); ++i, ++n) e += double(x[i]) * x[i];
    return n ? std::sqrt(e / double(n)) : 0.0;
}

}  // namespace tethra::testutil
