// Draws the two splash pictures of the USB edition as 24-bit uncompressed
// BMP files of 500 x 267 pixels (pixel rows from byte 54, bottom-up):
//   Logo.bmp   the recorder on a blue field with a sound wave
//   Study.bmp  an open book on a green field with the same wave
// Run at build time; shapes only, so no fonts are needed.
//   MakeSplash OUTPUT_FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 267;

struct Rgb {
    uint8_t r, g, b;
};

// Holds kWidth x kHeight pixels in row-major order, top row first; Save flips this to the
// bottom-up order of the file.
class Canvas {
public:
    Canvas() : pixels_(kWidth * kHeight) {}
    // Drawing outside the canvas is silently dropped, so shapes may overhang the edges without
    // harm.
    void Set(int x, int y, Rgb c) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[y * kWidth + x] = c;
    }
    void Fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
    void Gradient(Rgb top, Rgb bottom) {
        for (int y = 0; y < kHeight; ++y) {
            // t runs from 0 at the top row to 1 at row 266, so the first row gets exactly `top`
            // and the last row gets exactly `bottom`.
            const double t = static_cast<double>(y) / (kHeight - 1);
            const Rgb c{static_cast<uint8_t>(top.r + (bottom.r - top.r) * t),
                        static_cast<uint8_t>(top.g + (bottom.g - top.g) * t),
                        static_cast<uint8_t>(top.b + (bottom.b - top.b) * t)};
            Fill(0, y, kWidth, y + 1, c);
        }
    }
    // A filled rectangle with rounded corners of radius r.
    void RoundRect(int x0, int y0, int x1, int y1, int r, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // dx is the distance into a corner zone, measured from the circle centre. For
                // example, with x0=0, x1=110, r=22: x=0 gives 22, x=21 gives 1, x=22..87 give 0,
                // and x=109 gives 22, so both edges are symmetric.
                const int dx = x < x0 + r ? x0 + r - x : x >= x1 - r ? x - (x1 - r - 1) : 0;
                const int dy = y < y0 + r ? y0 + r - y : y >= y1 - r ? y - (y1 - r - 1) : 0;
                // Outside the corner zones dx or dy is 0, and the test always passes there; only
                // the corner pixels beyond radius r are skipped.
                if (dx * dx + dy * dy <= r * r) Set(x, y, c);
            }
    }
    void Disc(int cx, int cy, int r, Rgb c) {
        // The bounding box is inclusive, so the disc is 2r+1 pixels across; Set clips it at the
        // canvas edges.
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, c);
    }
    // A sound wave: a damped sine across [x0, x1) around row cy.
    void Wave(int x0, int x1, int cy, int amplitude, Rgb c) {
        for (int x = x0; x < x1; ++x) {
            const double t = static_cast<double>(x - x0) / (x1 - x0);
            // This envelope is zero at both ends and 1 in the middle, so the wave fades in and
            // out.
            const double envelope = std::sin(t * 3.14159265);
            // |sin(40t)| gives about 40/π ≈ 12.7 humps across the span. For example, the logo wave
            // at x=325 has t=0.5 and envelope 1, so h = int(70·|sin 20|) ≈ 63.
            const int h = static_cast<int>(amplitude * envelope * std::fabs(std::sin(t * 40.0)));
            // Each column is a bar 2h+1 pixels tall, centred on row cy.
            Fill(x, cy - h, x + 1, cy + h + 1, c);
        }
    }
    bool Save(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        // BMP rows must be padded to a multiple of 4 bytes; 1500 needs no padding, so rows are
        // written as they are.
        const uint32_t rowBytes = kWidth * 3;  // 1500: a multiple of 4
        // 1500 × 267 = 400500 bytes of pixels, which makes the file 400554 bytes with the 54-byte
        // header.
        const uint32_t imageBytes = rowBytes * kHeight;
        // Every byte not set below stays zero, which includes compression 0, meaning uncompressed.
        // The offsets are: 2 = file size, 10 = pixel data offset, 14 = info header size, 18/22 =
        // width/height, 26 = planes, 28 = bits per pixel, 34 = image size.
        uint8_t header[54] = {'B', 'M'};
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put32(2, 54 + imageBytes);
        put32(10, 54);
        put32(14, 40);
        put32(18, kWidth);
        // A positive height marks the rows as bottom-up, which is why the loop below starts at the
        // last canvas row.
        put32(22, kHeight);
        header[26] = 1;
        header[28] = 24;
        put32(34, imageBytes);
        bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
        std::vector<uint8_t> row(rowBytes);
        for (int y = kHeight - 1; y >= 0 && ok; --y) {
            for (int x = 0; x < kWidth; ++x) {
                const Rgb& c = pixels_[y * kWidth + x];
                // BMP stores each pixel as blue, green, red.
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
            ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
        }
        // fclose runs even after a failed write, and the result is true only if every write and
        // the close succeeded.
        return std::fclose(f) == 0 && ok;
    }

private:
    std::vector<Rgb> pixels_;
};

const Rgb kInk{0x1d, 0x3a, 0x5f};
const Rgb kAccent{0xe0, 0x7a, 0x1f};
const Rgb kPaper{0xf4, 0xf7, 0xfb};

// The recorder is 110 x 200 with its top-left at (x, y). It has a rounded outline, an inset face,
// a screen rectangle, a 4 × 5 grid of radius-4 keys on a 15-pixel pitch, and an accent button; at
// (40, 34) it reaches row 234.
void DrawRecorder(Canvas& c, int x, int y) {
    c.RoundRect(x, y, x + 110, y + 200, 22, kInk);
    c.RoundRect(x + 6, y + 6, x + 104, y + 194, 18, Rgb{0xd9, 0xe2, 0xec});
    c.Fill(x + 20, y + 24, x + 90, y + 74, Rgb{0x9f, 0xc5, 0x8f});
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 5; ++col) c.Disc(x + 25 + col * 15, y + 100 + row * 15, 4, kInk);
    c.Disc(x + 55, y + 175, 9, kAccent);
}

// The book is two 95 x 150 pages with a 5-pixel spine between them that extends 4 pixels above and
// below. Each page has eight 3-pixel lines on a 15-pixel pitch.
void DrawBook(Canvas& c, int x, int y) {
    c.Fill(x, y, x + 95, y + 150, kPaper);
    c.Fill(x + 100, y, x + 195, y + 150, kPaper);
    c.Fill(x + 95, y - 4, x + 100, y + 154, kInk);
    for (int line = 0; line < 8; ++line) {
        c.Fill(x + 12, y + 18 + line * 15, x + 84, y + 21 + line * 15, Rgb{0x9a, 0xa8, 0xb8});
        c.Fill(x + 112, y + 18 + line * 15, x + 184, y + 21 + line * 15, Rgb{0x9a, 0xa8, 0xb8});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeSplash OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    Canvas logo;
    logo.Gradient(Rgb{0x2b, 0x5d, 0x8f}, Rgb{0x0f, 0x22, 0x3a});
    DrawRecorder(logo, 40, 34);
    logo.Wave(180, 470, 133, 70, kAccent);
    Canvas study;
    study.Gradient(Rgb{0x3f, 0x8f, 0x5a}, Rgb{0x12, 0x3a, 0x22});
    DrawBook(study, 30, 60);
    study.Wave(250, 475, 133, 60, kAccent);
    // The || stops at the first failure, so Study.bmp is not attempted when Logo.bmp cannot be
    // written.
    if (!logo.Save(folder + "/Logo.bmp") || !study.Save(folder + "/Study.bmp")) {
        std::fprintf(stderr, "MakeSplash: cannot write the pictures into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
