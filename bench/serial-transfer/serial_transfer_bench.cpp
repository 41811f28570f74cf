// Sends 256 KB to the simulated recorder and fetches it back, the recorder
// pacing both directions of the line at 115200 baud (10 bits a byte), and
// prints the payload rate against the line rate (11,520 bytes/s) and against
// the protocol's limit (128 payload bytes in every 133 bytes on the line: a
// 130-byte block and its 3-byte reply).  Time is the simulated line's, so
// the figures do not depend on the machine; the wall time is printed too.
#include "test_transfer_harness.h"

#include <QElapsedTimer>
#include <cmath>
#include <cstdio>

using namespace tethra::serial;
using namespace tethra::serial::testing;

namespace {

constexpr int kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;
constexpr double kProtocolLimit = kLineBytesPerSecond * 128.0 / 133.0;

void Report(const char* what, qint64 bytes, int64_t simMs, qint64 wallMs) {
    const double rate = bytes / (simMs / 1000.0);
    std::printf("%-9s %7lld bytes in %7.3f s of line time: %8.1f bytes/s = %5.1f%% of the line rate, "
                "%5.1f%% of the protocol limit (wall %lld ms)\n",
                what, static_cast<long long>(bytes), simMs / 1000.0, rate, 100.0 * rate / kLineBytesPerSecond,
                100.0 * rate / kProtocolLimit, static_cast<long long>(wallMs));
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::atoi(argv[1]) : 256 * 1024;
    TransferHarness h;
    h.recorder.setLineRate(kBaud);
    if (!h.connect()) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    const QString down = h.settings->DownFile();
    const QByteArray data = Pattern(size, 7);
    WriteAll(down + "bench.bin", data);
    std::printf("line %d baud = %.0f bytes/s; protocol limit %.1f bytes/s\n", kBaud, kLineBytesPerSecond,
                kProtocolLimit);

    QElapsedTimer wall;
    wall.start();
    int64_t t0 = h.now();
    h.ops().MnuUpLoadWavClick(PageFile, {down + "bench.bin"}, down);
    if (!h.runUntil([&] { return h.settled(); }, 600000) || h.recorder.files().size() != 1 ||
        ToBytes(h.recorder.files()[0].data) != data) {
        std::fprintf(stderr, "download failed: %s\n", h.link->panelText().toStdString().c_str());
        return 1;
    }
    Report("download", size, h.now() - t0, wall.elapsed());

    wall.restart();
    t0 = h.now();
    h.ops().MnuDownLoadWavClick(PageFile, {1});
    if (!h.runUntil([&] { return h.settled(); }, 600000) || ReadAll(h.settings->UpFile() + "bench.bin") != data) {
        std::fprintf(stderr, "upload failed: %s\n", h.link->panelText().toStdString().c_str());
        return 1;
    }
    Report("upload", size, h.now() - t0, wall.elapsed());
    // The test clock moves in whole milliseconds: a block (11.3 ms on the
    // line) becomes due at the next whole millisecond and so does its reply,
    // so each exchange takes 13 ms instead of 11.5 ms.  The rate the
    // protocol reaches on a real line is the figure above times this factor.
    const double exchangeMs = (130 + 3) * 10.0 * 1000.0 / kBaud;
    std::printf("clock steps: each exchange is counted as %.0f ms for %.2f ms of line time (factor %.3f)\n",
                std::ceil(130 * 10.0 * 1000.0 / kBaud) + 1, exchangeMs,
                (std::ceil(130 * 10.0 * 1000.0 / kBaud) + 1) / exchangeMs);
    return 0;
}
