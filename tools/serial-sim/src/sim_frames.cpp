/*
 * Builds and reads the byte layouts declared in sim_frames.h: 130-byte blocks with flag and
 * checksum, 16-byte audio directory records, and the 128-byte file head with its decimal size
 * field. makeBlock and blockSumOk share blockSum. fileRecord is built from fileHead, so a change
 * to the head layout carries into the FILE list.
 */
#include "sim_frames.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tethra::sim::frames {

uint8_t blockSum(const uint8_t* block) {
  unsigned sum = 0;
  // i runs up to kPayload inclusive, so the flag byte at 128 is summed with the payload.
  for (size_t i = 0; i <= kPayload; ++i) sum += block[i];
  return static_cast<uint8_t>(sum & 0xFFu);
}

Block makeBlock(const uint8_t* payload, size_t n, bool last) {
  Block b{};
  // Longer payloads are cut to 128 bytes; the rest of the block stays zero.
  if (n > kPayload) n = kPayload;
  if (n > 0) std::memcpy(b.data(), payload, n);
  b[128] = last ? kLast : kMore;
  b[129] = blockSum(b.data());
  return b;
}

bool blockSumOk(const Block& b) { return b[129] == blockSum(b.data()); }

std::array<uint8_t, 16> audioRecord(uint8_t number, const SimAudioRecord& r) {
  std::array<uint8_t, 16> out{};
  out[0] = r.listedNumber.value_or(number);
  out[1] = r.rate;
  out[2] = r.hours;
  out[3] = r.minutes;
  out[4] = r.seconds;
  out[5] = r.year;
  out[6] = r.month;
  out[7] = r.day;
  out[8] = r.hour;
  out[9] = r.minute;
  std::copy(r.alarm.begin(), r.alarm.end(), out.begin() + 10);
  return out;
}

std::array<uint8_t, 128> fileHead(const SimFileRecord& r) {
  // A head kept from a download is sent back unchanged.
  if (r.head) return *r.head;
  std::array<uint8_t, 128> h{};
  const size_t nameLen = std::min<size_t>(r.name.size(), 100);
  std::memcpy(h.data() + 1, r.name.data(), nameLen);
  const std::string digits = std::to_string(r.data.size());
  // Ten digit places; with fewer digits a 0x68 follows the last one. Ten or more digits fill the field (the
  // least significant ones are kept only as far as they fit).
  const size_t nd = std::min<size_t>(digits.size(), 10);
  // Each digit is stored as its value, not as a character: size 300 gives 3, 0, 0, then 0x68 at
  // byte 104.
  for (size_t i = 0; i < nd; ++i) h[101 + i] = static_cast<uint8_t>(digits[i] - '0');
  if (nd < 10) h[101 + nd] = 0x68;
  std::copy(r.time.begin(), r.time.end(), h.begin() + 111);
  return h;
}

std::array<uint8_t, 128> fileRecord(uint8_t number, const SimFileRecord& r) {
  const auto h = fileHead(r);
  std::array<uint8_t, 128> rec{};
  rec[0] = r.listedNumber.value_or(number);
  // Byte 127 of the head does not fit after the number and is left out.
  std::copy(h.begin(), h.begin() + 127, rec.begin() + 1);
  return rec;
}

ParsedHead parseFileHead(const uint8_t* p) {
  ParsedHead out;
  // The name field is read as 100 bytes and cut at its first zero.
  std::string name(reinterpret_cast<const char*>(p + 1), 100);
  const auto end = name.find('\0');
  if (end != std::string::npos) name.resize(end);
  out.file.name = name;
  std::copy(p + 111, p + 117, out.file.time.begin());
  uint64_t size = 0;
  size_t i = 0;
  for (; i < 10; ++i) {
    const uint8_t d = p[101 + i];
    // The terminator ends the digits: 3, 0, 0, 0x68 reads as 300.
    if (d == 0x68) break;
    if (d > 9) return out;  // unreadable size field
    size = size * 10 + d;
  }
  // A field that starts with the terminator gives no size.
  if (i == 0) return out;  // no digit at all
  out.size = size;
  return out;
}

unsigned bytesPerSecond(uint8_t rate) {
  switch (rate) {
    case 0: return 1600;  // 12.8 kbit/s
    case 1: return 4000;  // 32 kbit/s
    case 2: return 150;   // 1.2 kbit/s
    case 3: return 250;   // 2.0 kbit/s
    case 4: return 600;   // 4.8 kbit/s
    default: return 0;
  }
}

}  // namespace tethra::sim::frames
