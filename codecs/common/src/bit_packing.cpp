/*
 * Packs values of up to one word's width into 16-bit words, low bits first, and stores each word
 * as two little-endian bytes; BitReader takes them back in the same order. Each object keeps one
 * partly filled word and a count of bits used in it, so a value can straddle two words. BitWriter
 * needs FlushBits after the last PutBits, and BitReader needs Begin before the first GetBits.
 */
#include "tethra/bit_packing.h"

namespace tethra {
namespace {

// Clamping keeps the mask's shift in range, and a negative width writes or reads nothing.
int ClampWidth(int width) { return width < 0 ? 0 : (width > kBitWordWidth ? kBitWordWidth : width); }
uint32_t LowMask(int width) { return (uint32_t{1} << width) - 1u; }

}  // namespace

void BitWriter::WriteWord(uint16_t word) {
    unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF), static_cast<unsigned char>(word >> 8)};
    if (std::fwrite(bytes, 1, 2, out_) != 2) ok_ = false;
}

// With filled_ 10 and width 8, the low 6 bits of value fill bits 10..15 (the 16-bit cast drops the
// rest), the word is written, and value >> 6 starts the next word with filled_ 2. A width that
// exactly fills the word also writes it and leaves filled_ 0.
void BitWriter::PutBits(uint32_t value, int width) {
    width = ClampWidth(width);
    value &= LowMask(width);
    accumulator_ = static_cast<uint16_t>(accumulator_ | (value << filled_));
    if (width < kBitWordWidth - filled_) {
        filled_ += width;
        return;
    }
    WriteWord(accumulator_);
    accumulator_ = static_cast<uint16_t>(value >> (kBitWordWidth - filled_));
    filled_ = filled_ + width - kBitWordWidth;
}

// The last partial word goes out with its unused high bits zero; with nothing pending nothing is
// written.
void BitWriter::FlushBits() {
    if (filled_ > 0) WriteWord(accumulator_);
    accumulator_ = 0;
    filled_ = 0;
}

bool BitReader::ReadWord() {
    unsigned char bytes[2];
    if (std::fread(bytes, 1, 2, in_) != 2) {
        exhausted_ = true;
        return false;
    }
    word_ = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

// Returns false when the input holds fewer than two bytes.
bool BitReader::Begin() {
    consumed_ = 0;
    return ReadWord();
}

// Mirrors PutBits: the bits left in the current word form the low part, and the next word supplies
// the taken high bits.
uint16_t BitReader::GetBits(int width) {
    width = ClampWidth(width);
    if (width < kBitWordWidth - consumed_) {
        uint16_t result = static_cast<uint16_t>((word_ >> consumed_) & LowMask(width));
        consumed_ += width;
        return result;
    }
    uint32_t low = static_cast<uint32_t>(word_) >> consumed_;
    int remaining = kBitWordWidth - consumed_;
    ReadWord();  // at the end of the file the current word stays
    int taken = width - remaining;
    uint32_t high = (static_cast<uint32_t>(word_) & LowMask(taken)) << remaining;
    consumed_ = taken;
    return static_cast<uint16_t>(low | high);
}

}  // namespace tethra
