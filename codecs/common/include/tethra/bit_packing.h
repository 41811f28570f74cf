// Bit fields packed into little-endian 16-bit words, least significant bit
// first; fields straddle words freely and a stream ends with its last partial
// word zero-filled.  The multi-rate and low-rate streams are written this way.
#ifndef TETHRA_BIT_PACKING_H
#define TETHRA_BIT_PACKING_H

#include <cstdint>
#include <cstdio>

namespace tethra {

inline constexpr int kBitWordWidth = 16;

class BitWriter {
public:
    explicit BitWriter(std::FILE* out) : out_(out) {}
    // Appends the low `width` bits of value (0..16; a wider width is taken as
    // 16).  Bits of value above `width` are ignored, so they never reach the
    // neighbouring fields.
    void PutBits(uint32_t value, int width);
    // Writes the partial last word, if any, with its high bits zero.
    void FlushBits();
    // False once a word could not be written.
    bool ok() const { return ok_; }

private:
    void WriteWord(uint16_t word);
    std::FILE* out_;
    uint16_t accumulator_ = 0;
    int filled_ = 0;  // bits of the accumulator already used, 0..15
    bool ok_ = true;
};

class BitReader {
public:
    explicit BitReader(std::FILE* in) : in_(in) {}
    // Reads the first word of the stream; false when there is none.
    bool Begin();
    // The next `width` bits (0..16; a wider width is taken as 16).  A field
    // that ends exactly at a word boundary already reads the following word.
    // Past the end of the file the last word is read again.
    uint16_t GetBits(int width);
    // True once a word could not be read.
    bool exhausted() const { return exhausted_; }

private:
    bool ReadWord();
    std::FILE* in_;
    uint16_t word_ = 0;
    int consumed_ = 0;  // bits of word_ already returned, 0..15
    bool exhausted_ = false;
};

}  // namespace tethra

#endif
