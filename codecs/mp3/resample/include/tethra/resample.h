// Band-limited resampling of 16-bit mono samples by the windowed-sinc method,
// in fixed point.  Output k lies at input position k * tstep / 32768, so the
// first output sample coincides with the first input sample (no delay).
#ifndef TETHRA_RESAMPLE_H
#define TETHRA_RESAMPLE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tethra/codec_contract.h"

namespace tethra::resample {

inline constexpr int kPhaseBits = 15;
inline constexpr int kInterpBits = 7;
inline constexpr int kPointsPerCrossing = 256;
inline constexpr int kProductShift = 14;
inline constexpr int kGuardShift = 2;
inline constexpr int kGainShift = 13;
inline constexpr int kInputBlockSize = 4096;
inline constexpr int kCrossings = 65;
inline constexpr int kWingLength = 8192;
// hstep of the response at its own rate: one zero crossing per tap.
inline constexpr int32_t kCrossingStep = kPointsPerCrossing << kInterpBits;
inline constexpr int32_t kUnityGain = 14746;            // table's unity-gain scale
inline constexpr int32_t kDefaultGain = 14746 * 95 / 100;  // trunc(14746 * 0.95) = 14008

// The right wing W of the low-pass response and its differences D.
const int16_t* WingTable();
const int16_t* WingDeltas();

// Streaming converter: push input as it arrives, collect outputs as soon as
// the filter has seen enough input, and finish with the exact output count.
class Resampler {
public:
    // factor = output rate / input rate.  gain is the scale before the rate
    // adjustment (kDefaultGain gives 0.95 in the passband, kUnityGain 1.0).
    explicit Resampler(double factor, int32_t gain = kDefaultGain);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int margin() const { return margin_; }
    uint32_t tstep() const { return tstep_; }
    int32_t hstep() const { return hstep_; }
    int32_t gain() const { return gain_; }

    // Appends every output that the input so far determines.
    void Push(const int16_t* x, size_t n, std::vector<int16_t>& out);
    // Treats the input as ended (zeros after it) and appends outputs until
    // exactly total_out have been produced in all.
    void Finish(uint64_t total_out, std::vector<int16_t>& out);
    uint64_t produced() const { return produced_; }

private:
    // The coefficients of the two wings of one output: the left wing's
    // (from x[p] backwards) and the right wing's (from x[p+1] forwards),
    // with the response at its own rate (rate raised or kept) or stretched
    // (rate lowered).
    struct Wings {
        const int16_t* left;
        const int16_t* right;
        int left_taps;
        int right_taps;
    };
    Wings WingsAt(uint64_t pos);
    int16_t OutputAt(uint64_t pos, const Wings& wings) const;
    // The output at pos with the response at its own rate, its coefficients
    // made on the way (where the processor allows).
    int16_t RaisedOutputAt(uint64_t pos) const;
    // The output sample from the sum of both wings.
    int16_t Scaled(int32_t sum) const;
    // The response's coefficients for a wing starting at table position h
    // (in 1/128 points), one every hstep positions, made on first use.
    const int16_t* Row(int32_t h);
    const int16_t* MakeRow(int32_t h);
    // The taps of the row from h up to the left wing's last table entry.
    int WingTaps(int32_t h) const;
    // Asks the processor to fetch the rows of wings into its caches;
    // changes nothing.
    void PrefetchRows(const Wings& wings) const;
    void Produce(uint64_t limit_out, std::vector<int16_t>& out);
    int16_t Sample(int64_t i) const;

    double factor_;
    bool down_;
    int margin_ = 0;
    uint32_t tstep_ = 0;
    int32_t hstep_ = 0;
    int32_t gain_ = 0;
    std::string error_;
    std::vector<int16_t> buf_;  // input samples buf_start_ .. buf_start_ + size - 1
    int64_t buf_start_ = 0;
    uint64_t received_ = 0;
    uint64_t produced_ = 0;
    struct RowStoreFree {
        void operator()(int16_t* p) const;
    };
    using Rows = std::unique_ptr<int16_t[], RowStoreFree>;
    static Rows RowStore(size_t entries);
    // Where the row for first position h (0 <= h <= hstep) begins in rows_.
    size_t RowOffset(int32_t h) const {
        return size_t(h) * size_t(row_length_ - 1) + size_t(std::min(h, row_split_ + 1));
    }
    int row_length_ = 0;                 // coefficients per row: the most taps of one wing
    int32_t row_split_ = 0;              // the last first position whose row has row_length_ taps
    Rows rows_;                          // rows 0 .. hstep - 1, once a row is needed
    std::vector<uint8_t> row_ready_;     // 1 once a row holds its coefficients
    std::vector<int16_t> reversed_;      // the left wings' samples, last first
    int64_t reversed_from_ = 0;          // the input position of reversed_[0]
};

// File form used by the resampling driver: reads in_count mono samples from
// in (zeros once the file ends), writes exactly out_count samples to out and
// reports progress 60..80.  Returns out_count, or -1 after an error, which is
// printed as "Resampling failed: %s\n" on the standard error stream.
int64_t Resample(double factor, int64_t in_count, int64_t out_count, std::FILE* in, std::FILE* out,
                 ProgressCallback progress, intptr_t context);

// Output count for n input samples: trunc(n * factor + 0.5).
uint64_t OutputCount(uint64_t n, double factor);

}  // namespace tethra::resample

#endif
