// Byte layouts of the recorder's blocks and records, as the recorder writes and reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tethra/serial_sim.h"

namespace tethra::sim::frames {

inline constexpr size_t kPayload = 128;
inline constexpr size_t kBlock = 130;
inline constexpr uint8_t kMore = 0x81;
inline constexpr uint8_t kLast = 0x80;

using Block = std::array<uint8_t, kBlock>;

// Low 8 bits of the sum of bytes 0 to 128 (payload and flag).
uint8_t blockSum(const uint8_t* block);
// A block with up to 128 payload bytes (zero filled), the flag and its checksum.
Block makeBlock(const uint8_t* payload, size_t n, bool last);
bool blockSumOk(const Block& b);

// The 16-byte directory record of an audio list.
std::array<uint8_t, 16> audioRecord(uint8_t number, const SimAudioRecord& r);
// The 128-byte serial FileHead: 0x00, name (100), size digits + 0x68 (10), yy MM dd hh nn ss, zeros.
std::array<uint8_t, 128> fileHead(const SimFileRecord& r);
// The FILE list record: record number, then the first 127 bytes of the FileHead.
std::array<uint8_t, 128> fileRecord(uint8_t number, const SimFileRecord& r);

struct ParsedHead {
  SimFileRecord file;                 // name and time (data left empty)
  std::optional<uint64_t> size;       // empty when the size field cannot be read
};
ParsedHead parseFileHead(const uint8_t* payload);

// Bytes per second of each rate code (0 for unknown codes).
unsigned bytesPerSecond(uint8_t rate);

}  // namespace tethra::sim::frames
