/*
 * Test helpers: a temporary folder per test, shell commands run through std::system, raw file and
 * WAV reading, speech fixtures built with espeak-ng and sox, and two decoders for one MP3 file,
 * the library's streaming API and mpg123. compare() then sets their Wav results side by side. A
 * test usually calls make_source into a ScratchDir, encodes the WAV elsewhere, decodes it both
 * ways and compares. Failures come back as values rather than exceptions: make_source returns an
 * empty string, decode_with_oracle a default Wav with ok false, and read_file an empty vector.
 */
#include "mp3_test_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tethra/mp3_decoder.h"

namespace mp3test {

// mkdtemp needs a writable, NUL-terminated buffer whose trailing XXXXXX it replaces in place, so
// the template is copied into a vector with an explicit terminator. On failure mkdtemp returns
// null and path_ stays empty.
ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mp3dec_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* p = mkdtemp(buf.data());
    path_ = p ? p : "";
}

ScratchDir::~ScratchDir() {
    // The error_code overload of remove_all reports failure without throwing, so cleanup cannot
    // throw out of a destructor. An empty path_ means no folder was made and nothing is removed.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int run(const std::string& cmd) {
    // std::system returns -1 when no child could be started; otherwise the raw wait status is
    // decoded. A shell killed by a signal also maps to -1, so only a normal exit with status 0
    // gives 0.
    int rc = std::system(cmd.c_str());
    if (rc == -1) return -1;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool have_tool(const char* name) {
    // The shell's `command -v` exits 0 only when the name resolves, and its output is discarded.
    return run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    // A missing or unreadable file gives an empty vector, because the stream iterators then yield
    // nothing.
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

static std::uint32_t le32(const std::uint8_t* p) {
    // RIFF stores its sizes little-endian: bytes 01 00 00 00 give 1.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Walks RIFF chunks from offset 12, past the RIFF tag, its size and the form type. Each chunk is
// an 8-byte tag and size, then a body padded to even length. From "fmt " it takes channels (body
// offset 2) and sample rate (body offset 4). At the first "data" chunk it reads the body as 16-bit
// little-endian samples and returns with ok set. A file without RIFF or without a data chunk
// returns ok false.
Wav read_wav(const std::string& path) {
    Wav w;
    std::vector<std::uint8_t> d = read_file(path);
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0) return w;
    std::size_t i = 12;
    while (i + 8 <= d.size()) {
        std::uint32_t n = le32(&d[i + 4]);
        if (std::memcmp(&d[i], "fmt ", 4) == 0 && i + 24 <= d.size()) {
            w.channels = d[i + 10] | (d[i + 11] << 8);
            w.rate = int(le32(&d[i + 12]));
        } else if (std::memcmp(&d[i], "data", 4) == 0) {
            // The length is clipped to the bytes actually present, so a file cut short yields only
            // whole samples: 11 bytes left after the chunk header give 5 samples.
            std::size_t len = std::min<std::size_t>(n, d.size() - i - 8) / 2;
            w.samples.resize(len);
            for (std::size_t k = 0; k < len; ++k)
                w.samples[k] = std::int16_t(d[i + 8 + 2 * k] | (d[i + 9 + 2 * k] << 8));
            w.ok = true;
            return w;
        }
        // Odd-sized chunks carry one pad byte: a 5-byte chunk advances i by 8 + 5 + 1 = 14.
        i += 8 + n + (n & 1);
    }
    return w;
}

// Builds the fixture in stages, and any failed tool run returns an empty string. First the speech
// is resampled to `rate` and cut to 2.5 s. With `clicks` it is summed with a train of 4 ms noise
// bursts spaced by 0.25 s of silence. It is then either copied as mono or paired with a
// low-passed, 13 ms delayed copy. Intermediate files are named after `name`, so calls with
// different names can share one folder.
std::string make_source(const ScratchDir& dir, const std::string& name, int rate, int channels, bool clicks) {
    const std::string speech = dir.file(name + "_speech.wav");
    const std::string out = dir.file(name + ".wav");
    if (run("espeak-ng -w '" + speech +
            "' 'Recording number seven. The quick brown fox jumps over the lazy dog.' >/dev/null 2>&1") != 0)
        return "";
    std::string mono = dir.file(name + "_mono.wav");
    std::string cmd = "sox '" + speech + "' -r " + std::to_string(rate) + " '" + mono + "' trim 0 2.5 >/dev/null 2>&1";
    if (run(cmd) != 0) return "";
    std::string base = mono;
    if (clicks) {
        std::string click = dir.file(name + "_click.wav");
        std::string mixed = dir.file(name + "_mixed.wav");
        if (run("sox -n -r " + std::to_string(rate) + " -c 1 '" + click +
                "' synth 0.004 noise vol 0.8 pad 0 0.25 repeat 8 >/dev/null 2>&1") != 0)
            return "";
        // sox -m sums the inputs into one channel, unlike -M below, which places them side by side
        // as separate channels.
        if (run("sox -m '" + mono + "' '" + click + "' '" + mixed + "' >/dev/null 2>&1") != 0) return "";
        base = mixed;
    }
    if (channels == 1) {
        cmd = "sox '" + base + "' '" + out + "' >/dev/null 2>&1";
    } else {
        std::string right = dir.file(name + "_right.wav");
        if (run("sox '" + base + "' '" + right + "' lowpass 1500 delay 0.013 >/dev/null 2>&1") != 0) return "";
        cmd = "sox -M '" + base + "' '" + right + "' '" + out + "' >/dev/null 2>&1";
    }
    return run(cmd) == 0 ? out : "";
}

// Pull-first loop: each NeedInput is answered with at most `chunk` more bytes, or with finish()
// once every byte has been pushed. push may take fewer bytes than offered, so `at` advances by its
// return value. The loop ends on the first status that is neither Ok nor NeedInput. Channels and
// rate are read afterwards, and ok is set whichever status ended it.
Wav decode_with_library(const std::string& mp3, std::size_t chunk, tethra::mp3::DecoderStats* stats) {
    Wav w;
    std::vector<std::uint8_t> data = read_file(mp3);
    tethra::mp3::Mp3Decoder dec;
    std::size_t at = 0;
    for (;;) {
        tethra::mp3::PcmBlock blk;
        tethra::mp3::DecodeStatus st = dec.pull(blk);
        if (st == tethra::mp3::DecodeStatus::NeedInput) {
            if (at == data.size()) {
                dec.finish();
                continue;
            }
            at += dec.push(data.data() + at, std::min(chunk, data.size() - at));
            continue;
        }
        if (st != tethra::mp3::DecodeStatus::Ok) break;
        w.samples.insert(w.samples.end(), blk.samples, blk.samples + blk.frames * std::size_t(blk.channels));
    }
    w.channels = dec.channels();
    w.rate = dec.sample_rate();
    if (stats) *stats = dec.stats();
    w.ok = true;
    return w;
}

Wav decode_with_oracle(const ScratchDir& dir, const std::string& mp3) {
    const std::string out = dir.file("oracle.wav");
    // The old output is removed first, so that read_wav sees only this run's file. --no-gapless
    // stops mpg123 from trimming encoder delay and padding.
    std::remove(out.c_str());
    if (run("mpg123 -q --no-gapless -w '" + out + "' '" + mp3 + "' >/dev/null 2>&1") != 0) return Wav{};
    return read_wav(out);
}

// Only the common prefix of the two sample arrays is compared. sig and err start at 1e-9 so the
// SNR stays finite: identical inputs give 10·log10(sig/1e-9), and two all-zero inputs give 0 dB. A
// difference above one step counts in over_one unless either sample is at full scale, where the
// two decoders may clip differently.
Compare compare(const Wav& got, const Wav& want) {
    Compare c;
    c.compared = std::min(got.samples.size(), want.samples.size());
    double sig = 1e-9, err = 1e-9;
    for (std::size_t i = 0; i < c.compared; ++i) {
        int a = got.samples[i], b = want.samples[i];
        int d = std::abs(a - b);
        sig += double(b) * b;
        err += double(d) * d;
        c.max_diff = std::max(c.max_diff, d);
        bool clipped = std::abs(b) >= 32767 || std::abs(a) >= 32767;
        if (d > 1 && !clipped) ++c.over_one;
    }
    c.snr_db = 10.0 * std::log10(sig / err);
    return c;
}

}  // namespace mp3test
