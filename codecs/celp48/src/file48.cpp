/*
 * Converts between 16-bit little-endian PCM files and a stream of 16-bit word records, in both
 * directions. EncodeFile48 checks its arguments, gets the sample stream from RiffDataCopy (a
 * working copy for WAV input, else the input itself) and feeds it through FileSource and FileSink
 * into EncodeStream48. DecodeFile48 first counts the samples the records will give, so that a WAV
 * header of the right size can be written before decoding through DecodeStream48. Both write
 * through pcm::OutputFile, and FinishOutput commits the result only on success, otherwise
 * abandoning it.
 */
#include "tethra/celp48/file48.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <string>
#include <utility>

#include <sys/types.h>

#include "tethra/pcm_io.h"
#include "tethra/riff_data_copy.h"

namespace tethra::celp48 {

using namespace tethra;

// Only kOutputKindRefused48 has its own text here; every other status is looked up as a Vl48e
// library status.
const char* StatusText48(int32_t status) {
    if (status == kOutputKindRefused48) return "output kind must be 0 (raw PCM) or 1 (WAV)";
    return CodecStatusText(CodecLibraryKind::Vl48e, status);
}

namespace {

// Deleter that lets File close its stream on every return path; a null stream is skipped.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Low byte first: bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Mirror of Le16: 0x1234 is appended as 0x34 then 0x12.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Progress values go through the same TruncSat32 conversion the encoder uses on scaled samples.
int32_t ToPercent(double v) { return TruncSat32(v); }

// Keeps the errno of the first failed read, so the later message gives the system's reason even
// after other calls have changed errno.
class FileSource final : public ByteSource48 {
public:
    explicit FileSource(std::FILE* f) : f_(f) {}
    size_t Read(uint8_t* dst, size_t n) override {
        const size_t got = std::fread(dst, 1, n, f_);
        if (got < n && std::ferror(f_) && error_ == 0) error_ = errno;
        return got;
    }
    // Tests the stream's error flag, not end of file, so a short read at the end is not a failure.
    bool Failed() const override { return std::ferror(f_) != 0; }
    int error() const { return error_; }

private:
    std::FILE* f_;
    int error_ = 0;
};

// A zero-byte write succeeds without calling fwrite, so callers may flush empty buffers; only the
// first failure's errno is kept.
class FileSink final : public ByteSink48 {
public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    bool Write(const uint8_t* src, size_t n) override {
        if (n == 0 || std::fwrite(src, 1, n, f_) == n) return true;
        if (error_ == 0) error_ = errno;
        return false;
    }
    int error() const { return error_; }

private:
    std::FILE* f_;
    int error_ = 0;
};

// A stream held whole in memory.
class MemorySource final : public ByteSource48 {
public:
    // Holds a reference, so the vector must outlive the source and must not shrink while it is
    // read; at_ never passes its size, so the subtraction in Read cannot wrap, and Read gives 0 at
    // the end.
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t Read(uint8_t* dst, size_t n) override {
        n = std::min(n, bytes_.size() - at_);
        std::memcpy(dst, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool Failed() const override { return false; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// Size of an open file, left at its start; false when the size cannot be
// told (a pipe).
bool FileBytes(std::FILE* f, uint64_t& bytes) {
    // Seeking to the end fails on a pipe, which is how an unseekable stream is told apart.
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t len = ftello(f);
    if (len < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
    bytes = static_cast<uint64_t>(len);
    return true;
}

// A null message means the caller wants no text.
void Say(std::string* message, const std::string& text) {
    if (message) *message = text;
}

// "<what> "<file>": <the system's reason>".
std::string Failure(const char* what, const std::string& file, int error) {
    // With error 0 no reason is added; otherwise Failure("cannot open", "a.pcm", e) gives cannot
    // open "a.pcm": followed by strerror(e).
    std::string text = std::string(what) + " \"" + file + "\"";
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text;
}

// Finishes the output and gives the conversion's status.  A conversion that
// failed leaves the earlier file at the output's name as it was.
int32_t FinishOutput(pcm::OutputFile& out, int32_t status, std::string* message) {
    std::string error;
    // A failed conversion keeps its own status and message; only the output is abandoned.
    if (status != kDone48) {
        out.Abandon();
        return status;
    }
    // A failed commit turns a finished conversion into kWriteFailed with the commit's own message.
    if (out.Commit(error)) return status;
    Say(message, error);
    return status::kWriteFailed;
}

// The samples a Stream48 of these bytes decodes to: 160 for every whole
// record (a six-word frame when bit 0 of its first word is set, else a
// one-word silence record).  The source is read to its end.
bool CountSamples48(ByteSource48& in, uint64_t& samples) {
    // Two bytes per word of Frame48Words.
    constexpr size_t kFrameRecordBytes = 2 * std::tuple_size_v<Frame48Words>;
    uint8_t buf[kStreamChunk48];
    uint64_t records = 0;
    // Carries a record across chunk boundaries: a frame record split 4 bytes into a chunk leaves
    // left at its size minus 4 for the next read.
    size_t left = 0;  // bytes of the current record still to come
    for (;;) {
        const size_t got = in.Read(buf, sizeof buf);
        if (got == 0) break;
        for (size_t at = 0; at < got;) {
            // The first byte of a record is the low byte of its first word, so its bit 0 is the
            // word's bit 0.
            if (left == 0) left = (buf[at] & 1) ? kFrameRecordBytes : 2;
            const size_t take = std::min(left, got - at);
            at += take;
            left -= take;
            // A record cut off at the end is never counted, nor is a lone trailing byte, which
            // agrees with DecodeStream48 stopping at both.
            if (left == 0) ++records;
        }
    }
    samples = records * kFrame48;
    // The count is kept even when the source failed; the caller checks the result.
    return !in.Failed();
}

}  // namespace

int32_t EncodeStream48(ByteSource48& in, ByteSink48& out, const EncodeOptions48& opt, bool scaleInput,
                       uint64_t inputBytes, size_t bufferBytes) {
    constexpr size_t kFrameBytes = kFrame48 * 2;
    // The encoder lives for the whole stream, so each frame is coded with the state left by those
    // before it.
    Encoder48 enc(opt.silenceEnable == 1, opt.silenceStart);
    enc.ClearInputFilterOutputs();
    // One frame is kFrame48 * 2 = 320 bytes and 320 * 0.0000625 = 0.02, the amount t grows per
    // frame, so t / d tracks the share of input coded; for 160000 input bytes d is 10 and the
    // first report is 0.2%.
    const float d = static_cast<float>(inputBytes) * 0.0000625f;
    // At least one whole frame must fit, or no frame could ever be coded.
    std::vector<uint8_t> buf(std::max(bufferBytes, kFrameBytes));
    std::vector<uint16_t> words;
    std::vector<uint8_t> bytes;
    int16_t frame[kFrame48];
    float t = 0.02f;
    int sinceReport = 0;
    uint64_t fr = 0;
    size_t have = 0;
    for (;;) {
        // New bytes go after the partial frame kept from the last read.
        const size_t got = in.Read(buf.data() + have, buf.size() - have);
        // A read failure is reported as kOpenFailed, which EncodeFile48 turns into a cannot read
        // message.
        if (got == 0) return in.Failed() ? status::kOpenFailed : kDone48;  // a partial last frame stays uncoded
        have += got;
        const size_t frames = have / kFrameBytes;
        words.clear();
        // fr counts frames over the whole stream, so fr == 0 holds for the first frame only.
        for (size_t k = 0; k < frames; ++k, ++fr) {
            const uint8_t* p = buf.data() + k * kFrameBytes;
            for (int i = 0; i < kFrame48; ++i) {
                frame[i] = static_cast<int16_t>(Le16(p + 2 * i));
                // Scaling saturates: a loud sample must not wrap into a click
                // of the opposite sign.
                if (scaleInput) frame[i] = Sat16(TruncSat32(static_cast<float>(frame[i]) * opt.scale));
            }
            // Words from every frame of this chunk collect in words and are written once per
            // chunk.
            const Encoder48::FrameOut fo = enc.EncodeFrame(frame, words);
            if (opt.recon) opt.recon->insert(opt.recon->end(), fo.recon.begin(), fo.recon.end());
            ++sinceReport;
            // Reports after the first frame and then after every third, with t raised by 0.06 to
            // cover those three frames.
            if (fr == 0 || sinceReport >= 3) {
                if (opt.progress) opt.progress(opt.context, 0, 100, ToPercent(double(t / d) * 100.0), 1);
                t = static_cast<float>(double(t) + 0.06);
                sinceReport = 0;
            }
        }
        bytes.clear();
        for (uint16_t w : words) Put16(bytes, w);
        if (!out.Write(bytes.data(), bytes.size())) return status::kWriteFailed;
        have -= frames * kFrameBytes;
        // The unfinished frame's bytes move to the front for the next read.
        std::memmove(buf.data(), buf.data() + frames * kFrameBytes, have);
    }
}

int32_t EncodeFile48(const char* input, const char* output, const EncodeOptions48& opt) {
    // Arguments are checked before any file is opened.
    const int32_t refused =
        CheckVl48eArguments(input, output, opt.scale, opt.silenceEnable, opt.silenceStart);
    if (refused != 0) return refused;

    File in(std::fopen(input, "rb"));
    uint64_t fileBytes = 0;
    // FileBytes refuses an input whose size cannot be told, so a pipe cannot be encoded.
    if (!in || !FileBytes(in.get(), fileBytes)) {
        Say(opt.message, Failure(in ? "cannot read" : "cannot open", input, errno));
        return status::kOpenFailed;
    }
    // The samples come from the working file for a WAV input, from the input
    // itself otherwise.
    RiffCopyResult rc = RiffDataCopy(in.get());
    if (!rc.ok()) {
        // Other failed outcomes leave the message untouched and only map to a status.
        if (rc.outcome == RiffCopyOutcome::WorkingFileFailed)
            Say(opt.message, Failure("cannot make the working file", kRiffWorkingFile, rc.error));
        else if (rc.outcome == RiffCopyOutcome::ReadFailed)
            Say(opt.message, Failure("cannot read", input, rc.error));
        return RiffCopyStatus(rc.outcome);
    }
    const bool isRiff = rc.outcome == RiffCopyOutcome::Copied;
    // Only a working copy is owned here; otherwise rc.samples is the input, already closed by in.
    File copied(isRiff ? rc.samples : nullptr);
    pcm::OutputFile out;
    std::string error;
    if (!out.Open(output, error, in.get())) {
        // The working file is closed before it is removed.
        copied.reset();
        RemoveWorkingCopy(rc);
        Say(opt.message, error);
        return status::kOpenFailed;
    }
    FileSource source(rc.samples);
    FileSink sink(out.get());
    // Input scaling by opt.scale is applied only to WAV input; raw input is coded as read.
    const int32_t st = EncodeStream48(source, sink, opt, isRiff, fileBytes);
    // A read failure names the file actually read, the working copy for WAV input.
    if (st == status::kOpenFailed)
        Say(opt.message, Failure("cannot read", isRiff ? kRiffWorkingFile : input, source.error()));
    if (st == status::kWriteFailed) Say(opt.message, Failure("cannot write", output, sink.error()));
    // Closing and removing the working copy happens before the commit, on every path after the
    // output opened.
    copied.reset();
    RemoveWorkingCopy(rc);
    return FinishOutput(out, st, opt.message);
}

DecodeStreamResult48 DecodeStream48(ByteSource48& in, ByteSink48& out, const DecodeOptions48& opt,
                                    uint64_t inputBytes, size_t bufferBytes) {
    constexpr size_t kRecordBytes = 2 * std::tuple_size_v<Frame48Words>;
    DecodeStreamResult48 res;
    // Word count of the whole input, the base for progress percentages.
    const uint64_t words = inputBytes / 2;
    // At least one whole record must fit, so a refill can always complete a record.
    std::vector<uint8_t> buf(std::max(bufferBytes, kRecordBytes));
    std::vector<uint8_t> pcm;
    // pcm is flushed once it reaches buf.size(), so it never holds more than buf.size() - 1 + 2 *
    // kFrame48 bytes.
    pcm.reserve(buf.size() + 2 * kFrame48);
    Decoder48 dec;
    int16_t recon[kFrame48];
    int32_t lastPercent = -1;
    uint64_t i = 0;  // words decoded
    size_t have = 0, at = 0;
    bool end = false;
    for (;;) {
        // Refills only when less than a record remains and the end has not been seen.
        if (!end && have - at < kRecordBytes) {
            // Fewer bytes than a record: keep them and fill the buffer up.
            std::memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
            at = 0;
            while (!end && have < buf.size()) {
                const size_t got = in.Read(buf.data() + have, buf.size() - have);
                // On a read failure the decoded samples still held in pcm are not written.
                if (got == 0 && in.Failed()) {
                    res.status = status::kOpenFailed;
                    return res;
                }
                end = got == 0;
                have += got;
            }
        }
        const size_t left = have - at;
        // A single trailing byte cannot start a record; it ends decoding and is counted in
        // cutTailBytes.
        if (left < 2) break;
        const uint16_t w0 = Le16(buf.data() + at);
        if (w0 & 1) {
            if (left < kRecordBytes) break;  // a cut last record: its bytes are reported, not decoded
            Frame48Words fw{};
            for (size_t k = 0; k < fw.size(); ++k) fw[k] = Le16(buf.data() + at + 2 * k);
            dec.DecodeFrame(fw, recon);
            at += kRecordBytes;
            // i counts words consumed, the unit of the progress base.
            i += fw.size();
        } else {
            dec.DecodeSilence(recon);
            at += 2;
            i += 1;
        }
        if (opt.recon) opt.recon->insert(opt.recon->end(), recon, recon + kFrame48);
        // The encoder's input filter works on a quarter of the input level.
        for (int16_t s : recon) Put16(pcm, static_cast<uint16_t>(Sat16(int32_t{s} * 4)));
        res.samples += kFrame48;
        if (pcm.size() >= buf.size()) {
            if (!out.Write(pcm.data(), pcm.size())) {
                res.status = status::kWriteFailed;
                return res;
            }
            pcm.clear();
        }
        // Reports each new percent below 100 once: for 1000 input bytes, 500 words, the 5th word
        // gives 1%.
        const int32_t percent = words == 0 ? 100 : static_cast<int32_t>(i * 100 / words);
        if (opt.progress && percent != lastPercent && percent < 100) {
            opt.progress(opt.context, 0, 100, percent, 1);
            lastPercent = percent;
        }
    }
    // The final flush; an empty pcm still succeeds through FileSink.
    if (!out.Write(pcm.data(), pcm.size())) res.status = status::kWriteFailed;
    // Bytes left undecoded: a cut last record or a lone byte.
    res.cutTailBytes = have - at;
    return res;
}

int32_t DecodeFile48(const char* input, const char* output, const DecodeOptions48& opt) {
    // All arguments are checked before the input is opened.
    if (!input || !*input) return status::kInputPathEmpty;
    if (!output || !*output) return status::kOutputPathEmpty;
    if (opt.outputKind != 0 && opt.outputKind != 1) return kOutputKindRefused48;
    File in(std::fopen(input, "rb"));
    if (!in) {
        Say(opt.message, Failure("cannot open", input, errno));
        return status::kOpenFailed;
    }
    // The samples are counted before any is written: a file is read twice, a
    // stream that cannot be read again (a pipe) is held whole.
    uint64_t inputBytes = 0;
    uint64_t samples = 0;
    std::vector<uint8_t> held;
    FileSource fileSource(in.get());
    MemorySource heldSource(held);
    // A seekable input is counted in place and then rewound; an unseekable one is read whole into
    // held.
    const bool again = FileBytes(in.get(), inputBytes);
    bool counted;
    if (again) {
        // CountSamples48 reads to the end, so the rewind is needed before decoding.
        counted = CountSamples48(fileSource, samples) && fseeko(in.get(), 0, SEEK_SET) == 0;
    } else {
        uint8_t buf[kStreamChunk48];
        for (size_t got; (got = std::fread(buf, 1, sizeof buf, in.get())) > 0;) held.insert(held.end(), buf, buf + got);
        counted = !std::ferror(in.get());
        inputBytes = held.size();
        MemorySource counting(held);
        // The count's result is not checked here because a MemorySource never fails.
        CountSamples48(counting, samples);
    }
    if (!counted) {
        // For a pipe, errno still holds the reason fread failed.
        Say(opt.message, Failure("cannot read", input, again ? fileSource.error() : errno));
        return status::kOpenFailed;
    }
    pcm::OutputFile out;
    std::string error;
    if (!out.Open(output, error, in.get())) {
        Say(opt.message, error);
        return status::kOpenFailed;
    }
    FileSink sink(out.get());
    const bool wav = opt.outputKind == 1;
    // Caps the data size so that it plus the 36 other header bytes still fits the 32-bit RIFF size
    // field.
    const uint64_t dataBytes = std::min<uint64_t>(samples * 2, UINT32_MAX - 36);
    const auto header = riff::PcmWavHeader(1, 8000, static_cast<uint32_t>(dataBytes));
    // The header goes first, sized from the count, because the sink is written strictly in order.
    if (wav && !sink.Write(header.data(), header.size())) {
        Say(opt.message, Failure("cannot write", output, sink.error()));
        return FinishOutput(out, status::kWriteFailed, opt.message);
    }
    // held is only filled for an unseekable input, so heldSource is chosen only then.
    ByteSource48& source = again ? static_cast<ByteSource48&>(fileSource) : heldSource;
    const DecodeStreamResult48 res = DecodeStream48(source, sink, opt, inputBytes);
    if (res.status == status::kOpenFailed) Say(opt.message, Failure("cannot read", input, fileSource.error()));
    if (res.status == status::kWriteFailed) Say(opt.message, Failure("cannot write", output, sink.error()));
    if (res.status != kDone48) return FinishOutput(out, res.status, opt.message);
    // Compares the decoded sample count with the first count that sized the header.
    if (res.samples != samples) {
        // The stream changed between its two readings: the header is wrong.
        Say(opt.message, "\"" + std::string(input) + "\" changed while it was read");
        return FinishOutput(out, status::kOpenFailed, opt.message);
    }
    const int32_t st = FinishOutput(out, kDone48, opt.message);
    // cutTailBytes is given only after a successful commit and only when the caller asked for it.
    if (st == kDone48 && opt.cutTailBytes) *opt.cutTailBytes = res.cutTailBytes;
    return st;
}

}  // namespace tethra::celp48
