// The bit packer and reader on real files: the documented layouts, masking of
// values wider than their field, and seeded random round trips.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "tethra/bit_packing.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

struct Field {
    uint32_t value;
    int width;
};

// Packs the fields (and flushes), returns the 16-bit words in the file.
std::vector<uint16_t> Pack(const std::vector<Field>& fields, bool flush = true) {
    File f(std::tmpfile(), &std::fclose);
    tethra::BitWriter w(f.get());
    for (const Field& x : fields) w.PutBits(x.value, x.width);
    if (flush) w.FlushBits();
    EXPECT_TRUE(w.ok());
    std::fflush(f.get());
    std::rewind(f.get());
    std::vector<uint16_t> words;
    unsigned char b[2];
    while (std::fread(b, 1, 2, f.get()) == 2) words.push_back(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return words;
}

std::vector<uint16_t> Unpack(const std::vector<uint16_t>& words, const std::vector<int>& widths) {
    File f(std::tmpfile(), &std::fclose);
    for (uint16_t w : words) {
        unsigned char b[2] = {static_cast<unsigned char>(w & 0xFF), static_cast<unsigned char>(w >> 8)};
        std::fwrite(b, 1, 2, f.get());
    }
    std::fflush(f.get());
    std::rewind(f.get());
    tethra::BitReader r(f.get());
    EXPECT_EQ(r.Begin(), !words.empty());
    std::vector<uint16_t> out;
    for (int width : widths) out.push_back(r.GetBits(width));
    return out;
}

struct Layout {
    const char* name;
    std::vector<Field> fields;
    std::vector<uint16_t> words;  // after FlushBits
};

const std::vector<Layout> kLayouts = {
    // 3 + 9 + 4 bits fill one word exactly; nothing is left for FlushBits.
    {"fills one word", {{5, 3}, {0x1FF, 9}, {1, 4}}, {0x1FFD}},
    // 8 bits after 12: the first word holds the low 4 bits of the second field.
    {"field straddles words", {{0xABC, 12}, {0xD5, 8}}, {0x5ABC, 0x000D}},
    {"partial word zero-filled", {{1, 1}}, {0x0001}},
    {"nothing written", {}, {}},
    {"fifteen and one", {{0x7FFF, 15}, {1, 1}}, {0xFFFF}},
    {"sixteen-bit fields", {{0x1234, 16}, {1, 1}, {0xFFFF, 16}}, {0x1234, 0xFFFF, 0x0001}},
    // Bits above the width are not part of the field and must not reach its neighbours.
    {"value wider than its field", {{0xFF, 3}, {0, 5}, {0xFFFF, 4}, {0, 4}}, {0x0F07}},
    {"wide value straddling words", {{0, 14}, {0xFFFF, 3}, {0, 15}}, {0xC000, 0x0001}},
};

TEST(BitPacking, DocumentedLayouts) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(Pack(l.fields), l.words);
        std::vector<int> widths;
        std::vector<uint16_t> want;
        for (const Field& x : l.fields) {
            widths.push_back(x.width);
            want.push_back(static_cast<uint16_t>(x.value & ((1u << x.width) - 1u)));
        }
        if (!l.words.empty()) {
            EXPECT_EQ(Unpack(l.words, widths), want);
        }
    }
}

TEST(BitPacking, FlushAfterAFullWordWritesNothing) {
    EXPECT_EQ(Pack({{5, 3}, {0x1FF, 9}, {1, 4}}, false), (std::vector<uint16_t>{0x1FFD}));
    EXPECT_EQ(Pack({{5, 3}, {0x1FF, 9}, {1, 4}}, true), (std::vector<uint16_t>{0x1FFD}));
    EXPECT_EQ(Pack({{5, 3}}, false), (std::vector<uint16_t>{}));
}

TEST(BitPacking, ReaderRepeatsTheLastWordAtTheEnd) {
    File f(std::tmpfile(), &std::fclose);
    unsigned char b[2] = {0x34, 0x12};
    std::fwrite(b, 1, 2, f.get());
    std::rewind(f.get());
    tethra::BitReader r(f.get());
    ASSERT_TRUE(r.Begin());
    EXPECT_EQ(r.GetBits(16), 0x1234);
    EXPECT_TRUE(r.exhausted());
    EXPECT_EQ(r.GetBits(8), 0x34);
}

TEST(BitPacking, RandomRoundTrips) {
    std::mt19937 rng(1214);
    for (int trial = 0; trial < 300; ++trial) {
        int count = std::uniform_int_distribution<int>(1, 200)(rng);
        std::vector<Field> fields;
        std::vector<int> widths;
        std::vector<uint16_t> want;
        int total = 0;
        for (int i = 0; i < count; ++i) {
            int width = std::uniform_int_distribution<int>(1, 16)(rng);
            uint32_t value = rng();  // wider than the field more often than not
            fields.push_back({value, width});
            widths.push_back(width);
            want.push_back(static_cast<uint16_t>(value & ((1u << width) - 1u)));
            total += width;
        }
        std::vector<uint16_t> words = Pack(fields);
        ASSERT_EQ(words.size(), static_cast<size_t>((total + 15) / 16));
        if (total % 16) {
            // The last word's unused high bits are zero.
            ASSERT_EQ(words.back() >> (total % 16), 0);
        }
        ASSERT_EQ(Unpack(words, widths), want) << "trial " << trial;
    }
}

}  // namespace
