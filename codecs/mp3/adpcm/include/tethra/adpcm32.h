// Adaptive differential PCM after the structure of ITU-T G.721, with the
// integer arithmetic of the recorder's 32 kbit/s format (full 16-bit input,
// linear quantised differences, plain 16 x 16 predictor products).
//
// Stream32, the ".32" format: headerless 16-bit little-endian words, four
// 4-bit codes per word, the earliest sample in the low nibble.  Every 160
// samples give 40 words; a final block of fewer than 160 samples is not coded.
// The coder state starts afresh for every file.
//
// The same adaptive core also runs with a 2-bit quantiser (see
// AdpcmTables::TwoBit), which the 12.8 kbit/s coder uses.
#ifndef TETHRA_ADPCM32_H
#define TETHRA_ADPCM32_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/pcm_io.h"

namespace tethra::adpcm {

// Quantiser and adaptation tables of one code width.
struct AdpcmTables {
    int bits;                 // code width: 4 or 2
    const int16_t* dqln;      // log-domain reconstruction level per code
    const int16_t* w;         // scale factor multiplier per code
    const int16_t* f;         // transition value per code (unscaled)
    const int16_t* levels;    // decision levels, ascending
    int nlevels;
    bool zero_code;           // 4-bit: below the lowest level codes as the all-ones "zero" code
    static const AdpcmTables& FourBit();
    static const AdpcmTables& TwoBit();
};

// The range of a 16-bit reconstructed sample.
inline constexpr int32_t kFullScaleLow = -32768;
inline constexpr int32_t kFullScaleHigh = 32767;

// The adaptive state shared by encoder and decoder.  Every value is a signed
// 16-bit integer except yl.
struct AdpcmState {
    int16_t yu = 544;
    int32_t yl = 34816;
    int16_t ap = 0;
    int16_t dms = 0, dml = 0;
    int16_t td = 0;
    int16_t a1 = 0, a2 = 0;
    int16_t b[6] = {0, 0, 0, 0, 0, 0};
    int16_t dq[6] = {0, 0, 0, 0, 0, 0};
    int16_t sr[2] = {0, 0};
    int16_t pk[2] = {0, 0};
};

// One step of the core: prediction and step size for the next sample, then
// the state update from a code.  Encoder and decoder run exactly this, so the
// decoder's output equals the encoder's reconstruction sample for sample.
class AdpcmCore {
public:
    explicit AdpcmCore(const AdpcmTables& tables) : t_(&tables) {}
    void Reset() { s_ = AdpcmState{}; }
    // Computes se, sez and y for the coming sample.
    void Predict();
    // Quantises the sample x against the current prediction; returns the code.
    int Quantize(int16_t x) const;
    // The encoder's choice: the quantiser's code, unless that would carry the
    // reconstruction past 16-bit full scale, at this sample or unavoidably at
    // the next; then the code that does not whose reconstruction lies nearest
    // the quantiser's.
    int ChooseCode(int16_t x) const;
    // The same choice; when working it out took the state after the chosen
    // code (updated and predicted for the sample after), that state is left
    // in *after and the result is true in *have_after.
    int ChooseCode(int16_t x, AdpcmCore* after, bool* have_after) const;
    // The linear quantised difference that code stands for at the current step size.
    int16_t QuantisedDifference(int code) const;
    // se + dq for code, before it is kept in 16 bits.
    int32_t Reconstruction(int code) const;
    // Updates the state with code i; returns the reconstructed sample.
    int16_t Update(int i);
    // The same, given QuantisedDifference(i).
    int16_t Update(int i, int16_t dq);
    const AdpcmState& state() const { return s_; }
    int32_t se() const { return se_; }
    int32_t y() const { return y_; }

private:
    // The lowest code the encoder writes: the 4-bit quantiser's all-ones code
    // stands for a zero difference, and its code 0 is never given.
    int FirstCode() const { return t_->zero_code ? 1 : 0; }
    // True when, after code, some code of the next sample keeps that sample's
    // reconstruction inside 16 bits.
    bool NextSampleCanStayInside(int code, int16_t dq, AdpcmCore& next) const;

    const AdpcmTables* t_;
    AdpcmState s_;
    int32_t se_ = 0, sez_ = 0, y_ = 0;
};

// The 32 kbit/s encoder: one 16-bit sample in, one 4-bit code out.
class Adpcm32Encoder {
public:
    Adpcm32Encoder() : core_(AdpcmTables::FourBit()) {}
    void Reset() {
        core_.Reset();
        predicted_ = false;
    }
    int Encode(int16_t x);
    // The sample the decoder reconstructs from the last code.
    int16_t reconstructed() const { return last_; }
    const AdpcmState& state() const { return core_.state(); }
private:
    AdpcmCore core_;
    int16_t last_ = 0;
    bool predicted_ = false;  // core_ holds its prediction for the next sample
};

class Adpcm32Decoder {
public:
    Adpcm32Decoder() : core_(AdpcmTables::FourBit()) {}
    void Reset() { core_.Reset(); }
    int16_t Decode(int code);
private:
    AdpcmCore core_;
};

// Stream32 layout.
struct Stream32 {
    static constexpr int kBlockSamples = 160;
    static constexpr int kBlockWords = 40;
    // Packs 160 codes into 40 words, four per word, earliest in the low nibble.
    static void Pack(const uint8_t* codes, uint16_t* words);
    static void Unpack(const uint16_t* words, uint8_t* codes);
};

// Streaming Stream32 writer: feeds samples (already scaled) through the
// encoder and writes every complete block of 160 to the file.
class Stream32Writer {
public:
    explicit Stream32Writer(std::FILE* out) : out_(out) { enc_.Reset(); }
    bool Push(const int16_t* x, size_t n);
    uint64_t blocks() const { return blocks_; }
private:
    std::FILE* out_;
    Adpcm32Encoder enc_;
    int16_t pending_[Stream32::kBlockSamples];
    int npending_ = 0;
    uint64_t blocks_ = 0;
};

// Library statuses of the outside coders (vl32e, vl32d, vl128e, vl128d),
// from the suite's status table, plus one of their own for the output kind.
enum Status32 : int32_t {
    kDone = status::kDone,
    kInputPathEmpty = status::kInputPathEmpty,
    kOutputPathEmpty = status::kOutputPathEmpty,
    kBadScale = status::kScaleRefused,
    kBadOutputKind = 7,  // decoders: output kind neither 0 (raw) nor 1 (WAV)
    kCannotOpen = status::kOpenFailed,
    kNotSpeech = status::kUnsupportedWav,
    kMalformed = status::kMalformedWav,
    kWriteFailed = status::kWriteFailed,
};

// The encoding stage: codes a speech file (8 kHz mono 16-bit WAV, or raw
// samples) into a Stream32 file.  Samples are scaled with saturation.
// progress_base/progress_span map the stage's progress onto the caller's
// range (80/20 inside the MP3 library, 0/100 in vl32e).
int32_t EncodeStream32(const std::string& input, const std::string& output, float scale,
                       ProgressCallback progress, intptr_t context, std::string& err,
                       int progress_base = 80, int progress_span = 20);

// The coding loop of the encoding stage over an opened input: every whole
// block of 160 samples, scaled with saturation, is coded and written to out;
// a last block of fewer samples is not.  Progress is reported after the first
// block and then after every third, as elapsed speech time over the input
// file's length (in.file_size bytes taken as 16 kHz of bytes), mapped onto
// progress_base .. progress_base + progress_span.  Returns kDone or kWriteFailed.
int32_t EncodeStream32(pcm::PcmInput& in, std::FILE* out, float scale, ProgressCallback progress,
                       intptr_t context, int progress_base, int progress_span);

// Decodes a Stream32 file into 8 kHz mono 16-bit samples: raw (kind 0) or WAV (kind 1).
int32_t DecodeStream32(const std::string& input, const std::string& output, int32_t kind,
                       ProgressCallback progress, intptr_t context, std::string& err);

const char* StatusText(int32_t status);

}  // namespace tethra::adpcm

#endif
