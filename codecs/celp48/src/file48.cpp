#include "tethra/celp48/file48.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "tethra/riff_data_copy.h"

namespace tethra::celp48 {

using namespace tethra;

const char* StatusText48(int32_t status) {
    if (status == kOutputKindRefused48) return "output kind must be 0 (raw PCM) or 1 (WAV)";
    return CodecStatusText(CodecLibraryKind::Vl48e, status);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadAll(const char* path, std::vector<uint8_t>& bytes) {
    File f(std::fopen(path, "rb"));
    if (!f) return false;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.insert(bytes.end(), buf, buf + got);
    return !std::ferror(f.get());
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

int32_t ToPercent(double v) { return TruncSat32(v); }

}  // namespace

namespace {
// Reads the samples that RiffDataCopy hands over, then lets go of the input.
int32_t ReadInput48(const char* input, std::vector<int16_t>& samples, bool& isRiff,
                    uint64_t& fileBytes) {
    File in(std::fopen(input, "rb"));
    if (!in) return status::kOpenFailed;
    if (std::fseek(in.get(), 0, SEEK_END) != 0) return status::kOpenFailed;
    const long len = std::ftell(in.get());
    if (len < 0 || std::fseek(in.get(), 0, SEEK_SET) != 0) return status::kOpenFailed;
    fileBytes = static_cast<uint64_t>(len);
    RiffCopyResult rc = RiffDataCopy(in.get());
    if (!rc.ok()) return RiffCopyStatus(rc.outcome);
    isRiff = rc.outcome == RiffCopyOutcome::Copied;
    File copied(isRiff ? rc.samples : nullptr);
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, rc.samples)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    if (std::ferror(rc.samples)) return status::kOpenFailed;
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(Le16(bytes.data() + 2 * i));
    return kDone48;
}
}  // namespace

int32_t EncodeFile48(const char* input, const char* output, const EncodeOptions48& opt) {
    const int32_t refused =
        CheckVl48eArguments(input, output, opt.scale, opt.silenceEnable, opt.silenceStart);
    if (refused != 0) return refused;

    std::vector<int16_t> samples;
    bool isRiff = false;
    uint64_t fileBytes = 0;
    const int32_t rs = ReadInput48(input, samples, isRiff, fileBytes);
    File out(rs == kDone48 ? std::fopen(output, "wb") : nullptr);
    if (rs != kDone48 || !out) {
        std::remove(kRiffWorkingFile);
        return rs != kDone48 ? rs : status::kOpenFailed;
    }
    const float d = static_cast<float>(fileBytes) * 0.0000625f;
    if (isRiff) {
        // Scaling saturates: a loud sample must not wrap into a click of the
        // opposite sign.
        for (int16_t& s : samples) s = Sat16(TruncSat32(static_cast<float>(s) * opt.scale));
    }

    Encoder48 enc(opt.silenceEnable == 1, opt.silenceStart);
    enc.ClearInputFilterOutputs();
    std::vector<uint16_t> words;
    float t = 0.02f;
    int sinceReport = 0;
    const size_t frames = samples.size() / kFrame48;
    if (opt.recon) opt.recon->reserve(opt.recon->size() + frames * kFrame48);
    for (size_t fr = 0; fr < frames; ++fr) {
        const Encoder48::FrameOut fo = enc.EncodeFrame(samples.data() + fr * kFrame48, words);
        if (opt.recon) opt.recon->insert(opt.recon->end(), fo.recon.begin(), fo.recon.end());
        ++sinceReport;
        if (fr == 0 || sinceReport >= 3) {
            if (opt.progress) opt.progress(opt.context, 0, 100, ToPercent(double(t / d) * 100.0), 1);
            t = static_cast<float>(double(t) + 0.06);
            sinceReport = 0;
        }
    }

    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (uint16_t w : words) Put16(bytes, w);
    const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    const bool closed = std::fclose(out.release()) == 0;
    std::remove(kRiffWorkingFile);
    return wrote && closed ? kDone48 : status::kWriteFailed;
}

int32_t DecodeFile48(const char* input, const char* output, const DecodeOptions48& opt) {
    if (!input || !*input) return status::kInputPathEmpty;
    if (!output || !*output) return status::kOutputPathEmpty;
    if (opt.outputKind != 0 && opt.outputKind != 1) return kOutputKindRefused48;
    std::vector<uint8_t> bytes;
    if (!ReadAll(input, bytes)) return status::kOpenFailed;
    File out(std::fopen(output, "wb"));
    if (!out) return status::kOpenFailed;

    const size_t words = bytes.size() / 2;
    Decoder48 dec;
    std::vector<int16_t> pcm;
    pcm.reserve(words * 40);
    int16_t recon[kFrame48];
    int32_t lastPercent = -1;
    size_t i = 0;
    while (i < words) {
        const uint16_t w0 = Le16(bytes.data() + 2 * i);
        if (w0 & 1) {
            if (i + 6 > words) break;  // a cut last record: its bytes are reported, not decoded
            Frame48Words fw{};
            for (int k = 0; k < 6; ++k) fw[k] = Le16(bytes.data() + 2 * (i + k));
            dec.DecodeFrame(fw, recon);
            i += 6;
        } else {
            dec.DecodeSilence(recon);
            i += 1;
        }
        if (opt.recon) opt.recon->insert(opt.recon->end(), recon, recon + kFrame48);
        // The encoder's input filter works on a quarter of the input level.
        for (int16_t s : recon) pcm.push_back(Sat16(int32_t{s} * 4));
        const int32_t percent = static_cast<int32_t>(i * 100 / words);
        if (opt.progress && percent != lastPercent && percent < 100) {
            opt.progress(opt.context, 0, 100, percent, 1);
            lastPercent = percent;
        }
    }

    std::vector<uint8_t> img;
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    if (opt.outputKind == 1) {
        const auto header = riff::PcmWavHeader(1, 8000, dataBytes);
        img.assign(header.begin(), header.end());
    }
    for (int16_t s : pcm) Put16(img, static_cast<uint16_t>(s));
    const bool wrote = img.empty() || std::fwrite(img.data(), 1, img.size(), out.get()) == img.size();
    const bool closed = std::fclose(out.release()) == 0;
    if (!wrote || !closed) return status::kWriteFailed;
    if (opt.cutTailBytes) *opt.cutTailBytes = bytes.size() - 2 * i;
    return kDone48;
}

}  // namespace tethra::celp48
