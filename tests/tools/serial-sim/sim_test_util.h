// A PC side for driving the simulated recorder in tests: a fake clock and byte helpers.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "tethra/serial_sim.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Checksum as the PC computes it: low byte of the sum of payload and flag.
inline uint8_t sum129(const Bytes& b) {
  return static_cast<uint8_t>(std::accumulate(b.begin(), b.begin() + 129, 0u) & 0xFFu);
}

// A 130-byte block with the given payload (zero filled), flag and its checksum.
inline Bytes block(const Bytes& payload, uint8_t flag) {
  Bytes b(130, 0);
  std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(payload.size(), 128)),
            b.begin());
  b[128] = flag;
  b[129] = sum129(b);
  return b;
}

inline Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

struct Line {
  tethra::sim::SerialRecorderSim sim;
  int64_t now = 1000;

  Bytes send(const Bytes& b) {
    sim.receive(b.data(), b.size(), now);
    return sim.takeOutput(now);
  }
  Bytes advance(int ms) {
    now += ms;
    return sim.takeOutput(now);
  }
  // Answers a received block as the PC does and returns what the recorder sends next.
  Bytes reply(uint8_t code, uint8_t third) { return send({0x00, code, third}); }

  // Connects and walks the four list sections, answering each block with 0xA8 or, for a last block, 0xA7.
  // Returns the blocks of each section (MSG, TODO, FILE, STUDY).
  std::vector<std::vector<Bytes>> connect() {
    std::vector<std::vector<Bytes>> sections(4);
    Bytes got = send({0x00, 0xAA, 0x55});
    if (got.size() < 3 || slice(got, 0, 3) != Bytes{0x00, 0xAA, 0x55}) return {};
    got.erase(got.begin(), got.begin() + 3);
    for (int s = 0; s < 4;) {
      if (got.size() != 130) return {};
      sections[static_cast<size_t>(s)].push_back(got);
      const bool last = got[128] == 0x80;
      got = reply(last ? 0xA7 : 0xA8, got[128]);
      if (last) ++s;
    }
    if (!got.empty()) return {};
    return sections;
  }
};

inline tethra::sim::SimAudioRecord audioRec(uint8_t rate, uint8_t minute, size_t dataBytes = 0, uint8_t fill = 0) {
  tethra::sim::SimAudioRecord r;
  r.rate = rate;
  r.minute = minute;
  r.data.assign(dataBytes, fill);
  return r;
}

}  // namespace simtest
