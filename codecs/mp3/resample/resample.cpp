#include "tethra/resample.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "tethra/pcm_io.h"
#include "tethra/vector_clones.h"

#if TETHRA_RUNTIME_AVX2
#include <immintrin.h>
#endif

namespace tethra::resample {

namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

struct Tables {
    int16_t w[kWingLength];
    int16_t d[kWingLength];
    Tables() {
        // Kaiser-windowed sinc (beta 9) with its first zero at 256 / 0.9 points,
        // so the pass band ends at 0.9 of the lower rate's Nyquist frequency.
        const double pi = 3.14159265358979323846;
        const double i0beta = BesselI0(9.0);
        for (int i = 0; i < kWingLength; ++i) {
            const double x = 0.9 * double(i) / double(kPointsPerCrossing);
            const double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double r = double(i) / double(kWingLength);
            const double win = BesselI0(9.0 * std::sqrt(1.0 - r * r)) / i0beta;
            w[i] = int16_t(std::lround(32767.0 * sinc * win));
        }
        for (int i = 0; i + 1 < kWingLength; ++i) d[i] = int16_t(w[i + 1] - w[i]);
        d[kWingLength - 1] = int16_t(-w[kWingLength - 1]);
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// The tables' entries as the row store reads them: W and D side by side, so
// each tap reads one 4-byte entry.  Made on first use.
struct Pair {
    int16_t w, d;
};
const Pair* Pairs() {
    static const struct PairTable {
        Pair wd[kWingLength];
        PairTable() {
            const Tables& t = GetTables();
            for (int i = 0; i < kWingLength; ++i) wd[i] = {t.w[i], t.d[i]};
        }
    } pairs;
    return pairs.wd;
}

// One coefficient x sample product, rounded and shifted to the wing sum's scale.
inline int32_t Tap(int32_t c, int16_t s) {
    // Adds 8192 when bit 13 is set, then shifts: rounding without a branch.
    const int32_t t = c * int32_t(s);
    return (t + (t & (1 << (kProductShift - 1)))) >> kProductShift;
}

// Number of taps at table positions h, h + hstep, ... while (position >> 7) <= last.
inline int RowTaps(int32_t h, int32_t hstep, int last) {
    const int32_t limit = (last << kInterpBits) + 127;
    return h > limit ? 0 : int((limit - h) / hstep) + 1;
}

}  // namespace

const int16_t* WingTable() { return GetTables().w; }
const int16_t* WingDeltas() { return GetTables().d; }

uint64_t OutputCount(uint64_t n, double factor) {
    return uint64_t(double(n) * factor + 0.5);
}

Resampler::Resampler(double factor, int32_t gain) : factor_(factor), down_(factor < 1.0) {
    GetTables();
    if (!(factor > 0.0) || !std::isfinite(factor)) {
        error_ = "invalid conversion factor";
        return;
    }
    gain_ = gain;
    if (down_) gain_ = int32_t(double(gain_) * factor + 0.5);
    margin_ = int(33.0 * std::max(1.0, 1.0 / factor) + 10.0);
    if (2 * margin_ > kInputBlockSize) {
        error_ = "input block too small for this factor";
        return;
    }
    const double ts = 32768.0 / factor + 0.5;
    if (ts >= 4294967296.0) {
        error_ = "input block too small for this factor";
        return;
    }
    tstep_ = uint32_t(ts);
    hstep_ = int32_t(std::min(256.0, 256.0 * factor) * 128.0 + 0.5);
    // Samples before the first input are zeros.
    buf_.assign(size_t(margin_), 0);
    buf_start_ = -margin_;
    // Rows for every first position 0..hstep - 1, each as long as its wing
    // can be: row_length_ taps up to row_split_, one fewer after.  Together
    // they hold one entry per table position, 2^20 in all.  The store is
    // made when the first row is needed.
    row_length_ = RowTaps(0, hstep_, kWingLength - 1);
    row_split_ = (((kWingLength - 1) << kInterpBits) + 127) - (row_length_ - 1) * hstep_;
}

void Resampler::RowStoreFree::operator()(int16_t* p) const { std::free(p); }

// The row store is written a row at a time all through a conversion.  In
// pages of 4 KiB each of its 512 pages costs a page fault when first
// written, which costs more than all the row's arithmetic; so the store is
// placed on 2 MiB boundaries and, where the system has them, offered huge
// pages: one fault for the whole store.
Resampler::Rows Resampler::RowStore(size_t entries) {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t bytes = (entries * sizeof(int16_t) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, bytes);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return Rows(static_cast<int16_t*>(p));
}

int16_t Resampler::Sample(int64_t i) const { return buf_[size_t(i - buf_start_)]; }

namespace {

// Sum of n taps: coefficient c[j] against x[j].  A plain loop over two
// 16-bit arrays, both read forwards, which the compiler turns into vector
// code.  The sum of the rounded products does not depend on the order of
// the additions: each is at most 2^16 in magnitude and there are fewer than
// 8192 in a wing, 2^14 in both.
int32_t WingSum(const int16_t* c, const int16_t* x, int n) {
    int32_t sum = 0;
    for (int j = 0; j < n; ++j) sum += Tap(c[j], x[j]);
    return sum;
}

// The taps of both wings of one output: rows c1 and c2 against x1 and x2.
int32_t WingSumsPortable(const int16_t* c1, const int16_t* x1, int n1, const int16_t* c2, const int16_t* x2,
                         int n2) {
    return WingSum(c1, x1, n1) + WingSum(c2, x2, n2);
}

#if TETHRA_RUNTIME_AVX2
// The table's entries by crossing: columns[r][0][j] = W[r + 256 j] and
// columns[r][1][j] = D[r + 256 j], the entries a wing at the response's own
// rate meets from table point r on.  The last row, zeros, has room for a
// read past the end of the one before.  Made on first use.
struct ColumnTable {
    static constexpr int kPerWing = kWingLength / kPointsPerCrossing;
    int16_t columns[kPointsPerCrossing + 1][2][kPerWing] = {};
    ColumnTable() {
        const Tables& t = GetTables();
        for (int i = 0; i < kWingLength; ++i) {
            columns[i % kPointsPerCrossing][0][i / kPointsPerCrossing] = t.w[i];
            columns[i % kPointsPerCrossing][1][i / kPointsPerCrossing] = t.d[i];
        }
    }
};

const ColumnTable& Columns() {
    static const ColumnTable table;
    return table;
}

// The same sums sixteen taps at a time in 16-bit lanes.  A product
// t = c * x = 65536 hi + lo (hi its signed high half, lo its unsigned low
// half) rounds to (t + 8192) >> 14 = 4 hi + ((lo + 8192) >> 14), and
// (lo + 8192) >> 14 = ((lo >> 13) + 1) >> 1, the rounded average of lo >> 13
// and 0.  The high halves are summed in 32-bit lanes, the rounded low parts
// (0..4 each) in 16-bit lanes, which at most 1024 of them per lane cannot
// overflow (each wing has fewer than 8192 taps).  Both wings go into the
// same lanes, which are added up once.
TETHRA_AVX2 inline void AddTaps16(const int16_t* c, const int16_t* x, int n, __m256i& high, __m256i& low) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    for (int j = 0; j + 16 <= n; j += 16) {
        const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j));
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_mulhi_epi16(cv, xv), ones));
        low = _mm256_add_epi16(low, _mm256_avg_epu16(_mm256_srli_epi16(_mm256_mullo_epi16(cv, xv), 13), zero));
    }
}

// The sum of the taps gathered in high and low.
TETHRA_AVX2 inline int32_t SumOfTaps(__m256i high, __m256i low) {
    const __m256i both = _mm256_add_epi32(_mm256_slli_epi32(high, 2), _mm256_madd_epi16(low, _mm256_set1_epi16(1)));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

TETHRA_AVX2 int32_t WingSumsAvx2(const int16_t* c1, const int16_t* x1, int n1, const int16_t* c2,
                                 const int16_t* x2, int n2) {
    __m256i high = _mm256_setzero_si256(), low = _mm256_setzero_si256();
    AddTaps16(c1, x1, n1, high, low);
    AddTaps16(c2, x2, n2, high, low);
    const int done1 = n1 & ~15, done2 = n2 & ~15;
    return SumOfTaps(high, low) + WingSum(c1 + done1, x1 + done1, n1 - done1) +
           WingSum(c2 + done2, x2 + done2, n2 - done2);
}

// One wing at the response's own rate (rate raised or kept), its 32
// coefficients made on the way from the table's columns instead of read
// from a row: for first position h = 128 r + f they are
// W[r + 256 j] + ((D[r + 256 j] * f) >> 7), the row's entries.  The product
// D f is formed in 16-bit halves; (D f) >> 7 fits 16 bits, so its low half,
// (lo >> 7) | (hi << 9), is the whole of it, and the sum with W fits 16 bits
// (it lies between two table entries).  keep_last clears the 32nd
// coefficient of a wing of 31 taps, whose product is then 0.
TETHRA_AVX2 inline void AddRaisedWing(const int16_t* w, const int16_t* d, int f, const int16_t* x, __m256i keep_last,
                                      __m256i& high, __m256i& low) {
    const __m256i fv = _mm256_set1_epi16(int16_t(f));
    const __m256i zero = _mm256_setzero_si256();
    for (int v = 0; v < 2; ++v) {
        const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * v));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 16 * v));
        const __m256i df = _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(dv, fv), kInterpBits),
                                           _mm256_slli_epi16(_mm256_mulhi_epi16(dv, fv), 16 - kInterpBits));
        __m256i cv = _mm256_add_epi16(wv, df);
        if (v == 1) cv = _mm256_and_si256(cv, keep_last);
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16 * v));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_mulhi_epi16(cv, xv), _mm256_set1_epi16(1)));
        low = _mm256_add_epi16(low, _mm256_avg_epu16(_mm256_srli_epi16(_mm256_mullo_epi16(cv, xv), 13), zero));
    }
}

// Both wings of one output at the response's own rate: the left wing from
// table position left_phase against x1, the right wing from right_phase
// (0 standing for one whole crossing) against x2.  The left wing always has
// 32 taps; the right wing stops one table entry earlier, which leaves it 31
// where its first point is 255 or where it starts a crossing late.
TETHRA_AVX2 int32_t RaisedWingSumsAvx2(uint32_t left_phase, const int16_t* x1, uint32_t right_phase,
                                       const int16_t* x2) {
    const ColumnTable& t = Columns();
    const __m256i all = _mm256_set1_epi16(-1);
    const __m256i but_last = _mm256_insert_epi16(all, 0, 15);
    __m256i high = _mm256_setzero_si256(), low = _mm256_setzero_si256();
    const auto& left = t.columns[left_phase >> kInterpBits];
    AddRaisedWing(left[0], left[1], int(left_phase & 127u), x1, all, high, low);
    if (right_phase == 0) {
        AddRaisedWing(&t.columns[0][0][1], &t.columns[0][1][1], 0, x2, but_last, high, low);
    } else {
        const uint32_t r = right_phase >> kInterpBits;
        AddRaisedWing(t.columns[r][0], t.columns[r][1], int(right_phase & 127u), x2,
                      r == kPointsPerCrossing - 1 ? but_last : all, high, low);
    }
    return SumOfTaps(high, low);
}
#endif

using RaisedWingSumsForm = int32_t (*)(uint32_t, const int16_t*, uint32_t, const int16_t*);
using WingSumsForm = int32_t (*)(const int16_t*, const int16_t*, int, const int16_t*, const int16_t*, int);

// Without AVX2 there is no made-on-the-way form: the rows serve every rate.
const RaisedWingSumsForm RaisedWingSums = TETHRA_PICK_AVX2(RaisedWingSumsAvx2, RaisedWingSumsForm{});
const WingSumsForm WingSums = TETHRA_PICK_AVX2(WingSumsAvx2, WingSumsPortable);

}  // namespace

// A wing's coefficients depend only on its first table position h
// (0 <= h <= hstep), never on the samples, so each row is interpolated from
// the table once, the first time a wing starts there, and kept.  Entry j is
// W[k] + ((D[k] * f) >> 7) for position h + j * hstep = k * 128 + f: it lies
// between W[k] and W[k + 1] (or 0 after the last entry), so it fits 16 bits.
// With the rate raised or kept hstep is one zero crossing (256 points), so
// the row is the response at its own rate, W[i] + ((D[i] * f) >> 7) for
// i = h / 128 + 256 j; with the rate lowered it is the response stretched.
// A row holds the taps up to the left wing's last entry; the right wing,
// which stops one entry earlier, uses the same row.
const int16_t* Resampler::MakeRow(int32_t h) {
    int16_t* row = rows_.get() + RowOffset(h);
    const Pair* wd = Pairs();
    const int n = RowTaps(h, hstep_, kWingLength - 1);
    for (int j = 0; j < n; ++j) {
        const int32_t hh = h + j * hstep_;
        const Pair e = wd[hh >> kInterpBits];
        row[j] = int16_t(int32_t(e.w) + ((int32_t(e.d) * (hh & 127)) >> kInterpBits));
    }
    row_ready_[size_t(h)] = 1;
    return row;
}

inline const int16_t* Resampler::Row(int32_t h) {
    // The row at hstep is the row at 0 without its first tap.
    if (h == hstep_) return Row(0) + 1;
    return row_ready_[size_t(h)] ? rows_.get() + RowOffset(h) : MakeRow(h);
}

// RowTaps(h, hstep, kWingLength - 1) without a division, for
// 0 <= h <= 2 hstep: a row from h is row_length_ taps long up to row_split_,
// one fewer after, and a row from h + hstep has one tap fewer than the row
// from h.
inline int Resampler::WingTaps(int32_t h) const {
    int taps = row_length_;
    if (h > hstep_) {
        h -= hstep_;
        --taps;
    }
    return h > row_split_ ? taps - 1 : taps;
}

Resampler::Wings Resampler::WingsAt(uint64_t pos) {
    const uint32_t phi = uint32_t(pos & 32767u);
    const uint32_t phr = uint32_t((0u - uint32_t(pos)) & 32767u);
    const int32_t left = int32_t((int64_t(phi) * hstep_) >> kPhaseBits);
    const int32_t right = phr == 0 ? hstep_ : int32_t((int64_t(phr) * hstep_) >> kPhaseBits);
    // The right wing stops one table entry (128 positions) earlier.
    return {Row(left), Row(right), WingTaps(left), WingTaps(right + (1 << kInterpBits))};
}

void Resampler::PrefetchRows(const Wings& wings) const {
#if defined(__GNUC__) || defined(__clang__)
    for (const int16_t* row : {wings.left, wings.right}) {
        const char* bytes = reinterpret_cast<const char*>(row);
        for (size_t at = 0; at < size_t(row_length_) * sizeof(int16_t); at += 64) __builtin_prefetch(bytes + at);
    }
#else
    (void)wings;
#endif
}

inline int16_t Resampler::Scaled(int32_t sum) const {
    const int64_t v = sum >> kGuardShift;
    return pcm::Saturate16((v * gain_ + (1 << (kGainShift - 1))) >> kGainShift);
}

// The right wing pairs its row with x[p + 1], x[p + 2], ... and the left
// wing with x[p], x[p - 1], ...: the latter are read forwards from the
// samples in reverse order (see Produce), so both sums are the same forward
// loop.
int16_t Resampler::OutputAt(uint64_t pos, const Wings& wings) const {
    const int64_t p = int64_t(pos >> kPhaseBits);
    const int16_t* left = reversed_.data() + (reversed_from_ - p);
    const int16_t* right = buf_.data() + (p + 1 - buf_start_);
    return Scaled(WingSums(wings.left, left, wings.left_taps, wings.right, right, wings.right_taps));
}

inline int16_t Resampler::RaisedOutputAt(uint64_t pos) const {
    const int64_t p = int64_t(pos >> kPhaseBits);
    const int16_t* left = reversed_.data() + (reversed_from_ - p);
    const int16_t* right = buf_.data() + (p + 1 - buf_start_);
    return Scaled(RaisedWingSums(uint32_t(pos & 32767u), left, uint32_t((0u - uint32_t(pos)) & 32767u), right));
}

void Resampler::Produce(uint64_t limit_out, std::vector<int16_t>& out) {
    const int64_t buf_end = buf_start_ + int64_t(buf_.size());
    // Outputs produced_ .. end - 1 have their whole input window in the buffer.
    uint64_t end = produced_;
    while (end < limit_out && int64_t((end * tstep_) >> kPhaseBits) + margin_ < buf_end) ++end;
    if (end == produced_) return;
    // The samples the left wings of these outputs reach, in reverse order:
    // reversed_[i] is the sample at reversed_from_ - i.
    reversed_from_ = int64_t(((end - 1) * tstep_) >> kPhaseBits);
    const int64_t lowest = int64_t((produced_ * tstep_) >> kPhaseBits) - (row_length_ - 1);
    reversed_.resize(size_t(reversed_from_ - lowest + 1));
    const int16_t* top = buf_.data() + (reversed_from_ - buf_start_);
    for (size_t i = 0; i < reversed_.size(); ++i) reversed_[i] = top[-int64_t(i)];
    if (RaisedWingSums && hstep_ == kCrossingStep) {
        for (; produced_ < end; ++produced_) out.push_back(RaisedOutputAt(produced_ * tstep_));
    } else {
        if (!rows_) {
            rows_ = RowStore(size_t(RowOffset(hstep_)));
            row_ready_.assign(size_t(hstep_), 0);
        }
        Wings next = WingsAt(produced_ * tstep_);
        for (; produced_ < end; ++produced_) {
            const uint64_t pos = produced_ * tstep_;
            const Wings now = next;
            // The next output's rows lie elsewhere in the row store: ask for
            // them while this output's sums run.
            next = WingsAt(pos + tstep_);
            PrefetchRows(next);
            out.push_back(OutputAt(pos, now));
        }
    }
    // Drop input that no later output can reach.
    const int64_t next_p = int64_t((produced_ * tstep_) >> kPhaseBits);
    const int64_t keep_from = next_p - margin_ - 1;
    if (keep_from - buf_start_ > 2 * kInputBlockSize) {
        const int64_t drop = std::min<int64_t>(keep_from - buf_start_, int64_t(buf_.size()));
        buf_.erase(buf_.begin(), buf_.begin() + drop);
        buf_start_ += drop;
    }
}

void Resampler::Push(const int16_t* x, size_t n, std::vector<int16_t>& out) {
    if (!ok() || n == 0) return;
    buf_.insert(buf_.end(), x, x + n);
    received_ += n;
    Produce(UINT64_MAX, out);
}

void Resampler::Finish(uint64_t total_out, std::vector<int16_t>& out) {
    if (!ok()) return;
    while (produced_ < total_out) {
        // Zeros after the end of the input, enough for the next block of outputs.
        buf_.insert(buf_.end(), size_t(kInputBlockSize), int16_t(0));
        Produce(total_out, out);
    }
}

int64_t Resample(double factor, int64_t in_count, int64_t out_count, std::FILE* in, std::FILE* out,
                 ProgressCallback progress, intptr_t context) {
    Resampler rs(factor);
    if (!rs.ok()) {
        std::fprintf(stderr, "Resampling failed: %s\n", rs.error().c_str());
        return -1;
    }
    if (in_count < 0) in_count = 0;
    if (out_count <= 0) return 0;
    std::vector<int16_t> block(kInputBlockSize);
    std::vector<unsigned char> raw(2 * kInputBlockSize);
    std::vector<int16_t> outs;
    int64_t read_total = 0;
    bool file_ended = false;
    auto emit = [&]() -> bool {
        if (!pcm::WriteSamples(out, outs.data(), outs.size())) return false;
        outs.clear();
        if (progress)
            progress(context, 0, 100, int32_t(60 + (20 * int64_t(rs.produced())) / out_count), 1);
        return true;
    };
    while (read_total < in_count && rs.produced() < uint64_t(out_count)) {
        const size_t want = size_t(std::min<int64_t>(kInputBlockSize, in_count - read_total));
        size_t got = file_ended ? 0 : std::fread(raw.data(), 2, want, in);
        if (got < want) file_ended = true;
        for (size_t i = 0; i < got; ++i)
            block[i] = int16_t(uint16_t(raw[2 * i] | (raw[2 * i + 1] << 8)));
        // A file that ends early reads as zeros up to the announced count.
        std::fill(block.begin() + long(got), block.begin() + long(want), int16_t(0));
        rs.Push(block.data(), want, outs);
        read_total += int64_t(want);
        if (rs.produced() > uint64_t(out_count)) outs.resize(outs.size() - size_t(rs.produced() - uint64_t(out_count)));
        if (!emit()) {
            std::fprintf(stderr, "Resampling failed: %s\n", "cannot write the output");
            return -1;
        }
    }
    if (rs.produced() < uint64_t(out_count)) {
        rs.Finish(uint64_t(out_count), outs);
        if (!emit()) {
            std::fprintf(stderr, "Resampling failed: %s\n", "cannot write the output");
            return -1;
        }
    }
    return out_count;
}

}  // namespace tethra::resample
