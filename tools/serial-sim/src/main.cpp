// tethra-serial-sim: a simulated recorder on a pseudo-terminal, for demos and manual tests.
//
//   tethra-serial-sim [--msg N] [--todo N] [--study N] [--file N] [--unit C] [--total T] [--free F] [--link PATH]
//                     [--baud B]
//
// Prints "PORT <slave path>" on its first line, then serves until SIGINT or SIGTERM. SIGUSR1 makes the recorder
// send its prompt 00 50 A0 (a new record exists).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tethra/serial_sim.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_prompt = 0;

void onSignal(int sig) {
  if (sig == SIGUSR1) g_prompt = 1;
  else g_stop = 1;
}

int64_t nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void usage() {
  std::fprintf(stderr,
               "usage: tethra-serial-sim [--msg N] [--todo N] [--study N] [--file N] [--unit C] [--total T]"
               " [--free F] [--link PATH] [--baud B]\n"
               "  --baud B  pace the line at B baud (10 bits per byte; default 115200, the recorder's own);\n"
               "            0 moves bytes at once, sooner than any serial line could\n");
}

bool parseNumber(const char* text, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) return false;
  out = v;
  return true;
}

// A deterministic byte pattern so a fetched record can be compared with what was generated.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

void fillAudio(std::vector<tethra::sim::SimAudioRecord>& list, long n, unsigned seed) {
  for (long i = 0; i < n; ++i) {
    tethra::sim::SimAudioRecord r;
    r.rate = 1;  // 32 kbit/s, 4000 bytes per second
    r.seconds = static_cast<uint8_t>(1 + i % 3);
    r.year = 5;
    r.month = static_cast<uint8_t>(1 + i % 12);
    r.day = static_cast<uint8_t>(1 + i % 28);
    r.hour = static_cast<uint8_t>(i % 24);
    r.minute = static_cast<uint8_t>(i % 60);
    r.data = pattern(size_t{r.seconds} * 4000, seed + static_cast<unsigned>(i));
    list.push_back(std::move(r));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using tethra::sim::SimMode;
  long msg = 0, todo = 0, study = 0, file = 0, unit = 5, total = 0x0100, freeUnits = 0x0100, baud = 115200;
  std::string link;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--msg") ok = parseNumber(v, 199, msg);
    else if (a == "--todo") ok = parseNumber(v, 50, todo);
    else if (a == "--study") ok = parseNumber(v, 10, study);
    else if (a == "--file") ok = parseNumber(v, 50, file);
    else if (a == "--unit") ok = parseNumber(v, 255, unit);
    else if (a == "--total") ok = parseNumber(v, 0xFFFF, total);
    else if (a == "--free") ok = parseNumber(v, 0xFFFF, freeUnits);
    else if (a == "--link") link = v;
    else if (a == "--baud") ok = parseNumber(v, 10'000'000, baud);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "tethra-serial-sim: bad option or value: %s %s\n", a.c_str(), v);
      usage();
      return 2;
    }
  }

  tethra::sim::SerialRecorderSim sim;
  sim.setMemory(static_cast<uint8_t>(unit), static_cast<uint16_t>(total), static_cast<uint16_t>(freeUnits));
  sim.setLineRate(static_cast<int>(baud));
  fillAudio(sim.audio(SimMode::Msg), msg, 100);
  fillAudio(sim.audio(SimMode::Todo), todo, 300);
  fillAudio(sim.audio(SimMode::Study), study, 500);
  for (long i = 0; i < file; ++i) {
    tethra::sim::SimFileRecord f;
    f.name = "file" + std::to_string(i + 1) + ".txt";
    f.time = {5, 3, 7, 9, 5, static_cast<uint8_t>(i % 60)};
    const std::string text = "Recorder file " + std::to_string(i + 1) + "\n";
    for (long k = 0; k <= i; ++k) f.data.insert(f.data.end(), text.begin(), text.end());
    sim.files().push_back(std::move(f));
  }

  std::unique_ptr<tethra::sim::PtySerialRecorder> pty;
  try {
    pty = std::make_unique<tethra::sim::PtySerialRecorder>(sim, link);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tethra-serial-sim: %s\n", e.what());
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("PORT %s\n", pty->slavePath().c_str());
  std::fflush(stdout);

  while (!g_stop) {
    // Milliseconds, rounded down for what is due and up for what arrives: the recorder never answers sooner than
    // the line carries the question and the answer.
    const int64_t us = nowUs();
    const int64_t now = us / 1000;
    if (g_prompt) {
      g_prompt = 0;
      sim.sendPrompt(now);
    }
    pty->pump((us + 999) / 1000, now);
    int timeout = 50;
    if (auto next = sim.nextOutputTime()) {
      timeout = static_cast<int>(std::clamp<int64_t>(*next - now, 0, 50));
    }
    pollfd p{pty->masterFd(), POLLIN, 0};
    if (pty->outputPending()) p.events |= POLLOUT;
    poll(&p, 1, timeout);
    // A closed PC side shows as POLLHUP on some kernels; the slave fd we keep open prevents it, but do not spin.
    if (p.revents & (POLLHUP | POLLERR)) usleep(10000);
  }

  return 0;
}
