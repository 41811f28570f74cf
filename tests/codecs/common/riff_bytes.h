// Little-endian byte builders for the RIFF test inputs: the tests write
// headers and chunks by hand so that every malformed form can be made.
#pragma once

#include <cstdint>
#include <vector>

namespace riff_bytes {

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

}  // namespace riff_bytes
