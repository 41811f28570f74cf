// Turnaround of the serial edition on a paced pseudo-terminal, in real time.
//
// The main window runs on its real serial port and timers; the simulated
// recorder sits behind the pseudo-terminal in a thread of its own that paces
// both directions at 115200 baud (10 bits a byte, each byte handed on once
// its last bit has crossed).  A 64 KB FILE-mode file goes to the recorder and
// comes back.  The pacer notes when the last byte of each frame of the
// recorder went onto the line and when the program's answer began: the
// program's turnaround.  A block and its reply take 133 bytes on the line
// (11.55 ms), the protocol's limit; what the program adds between them is
// what keeps a transfer from it.  The pacing thread runs on the same
// machine: the turnaround includes how late it woke to read the program's
// answer, and its lateness in putting its own frames out is shown apart.
// Where the system allows, it runs before ordinary threads, as a serial line
// does not slow down for a busy PC; otherwise a busy loop on every core
// delays the pacer as much as the program, and the figures show both.  The
// whole file, from the program's first byte to the recorder's last, is
// reported too.
//
// Usage: serial_turnaround_bench [label [bytes]]
#include "UniMain.h"
#include "UniSetSysOpt.h"
#include "TransferOps.h"

#include "paced_line.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <numeric>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tethra;
using namespace tethra::serial;

namespace {

constexpr int64_t kByteNs = testing::kPacedByteNs;
// One block and its reply on the line: the protocol's limit per block.
constexpr double kLimitMs = (kBlockSize + 3) * kByteNs / 1e6;

using testing::PacedRecorder;
using testing::Turn;

class AnsweringPrompt : public platform::Prompt {
public:
    platform::PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons) override {
        std::fprintf(stderr, "message: %s\n", text.toStdString().c_str());
        return platform::PromptAnswer::Yes;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// The turns of a direction: the recorder's frame and the program's answer
// have the given lengths (a reply and a block, or a block and a reply).
void Report(const char* label, const char* what, const std::vector<Turn>& all, int phase, size_t recorderBytes,
            size_t pcBytes) {
    std::vector<double> turnMs;
    std::vector<int64_t> starts;
    double lateMs = 0;
    for (const Turn& t : all) {
        if (t.phase != phase || t.recorderBytes != recorderBytes || t.pcBytes != pcBytes)
            continue;
        turnMs.push_back((t.pcStartNs - t.recorderDoneNs) / 1e6);
        starts.push_back(t.pcStartNs);
        lateMs += t.pacerLateNs / 1e6;
    }
    if (starts.size() < 2) {
        std::printf("%-5s %-9s no turns measured\n", label, what);
        return;
    }
    const double cycleMs = (starts.back() - starts.front()) / 1e6 / static_cast<double>(starts.size() - 1);
    const double mean = std::accumulate(turnMs.begin(), turnMs.end(), 0.0) / static_cast<double>(turnMs.size());
    std::printf("%-5s %-9s %4zu blocks: %6.2f ms a block against the limit %.2f ms = %5.1f%% of the limit; "
                "program turnaround mean %.2f ms, median %.2f, p90 %.2f, max %.2f ms; "
                "the pacing thread's own lateness %.2f ms\n",
                label, what, starts.size(), cycleMs, kLimitMs, 100.0 * kLimitMs / cycleMs, mean,
                Percentile(turnMs, 0.5), Percentile(turnMs, 0.9), Percentile(turnMs, 1.0),
                lateMs / static_cast<double>(starts.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* label = argc > 1 ? argv[1] : "run";
    const int size = argc > 2 ? std::atoi(argv[2]) : 64 * 1024;
    QTemporaryDir dir;
    TSetSysOpts settings(dir.path() + "/Tethra.ini", dir.path() + "/data/");
    settings.SetSample(true);  // no first-run timing

    sim::SerialRecorderSim recorder;
    PacedRecorder line(recorder);
    settings.SetComPort(QString::fromStdString(line.slavePath()));
    line.Start();

    TFrmMain window(settings, platform::makeQtSerialPort(), platform::makeQtTimerService(),
                    std::make_unique<AnsweringPrompt>());
    window.show();
    SerialLink& link = window.link();
    link.MnuConnectClick();
    if (!testing::RunEventsUntil([&] { return link.connected() && link.state() == LinkState::Idle; }, 30000)) {
        std::fprintf(stderr, "connect failed: %s\n", link.panelText().toStdString().c_str());
        return 1;
    }
    const QString down = settings.DownFile();
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 128) & 0xFF);
    QFile f(down + "bench.bin");
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return 1;
    f.close();
    auto settled = [&] {
        return link.state() == LinkState::Idle && !link.transfers().downloadJobRunning() &&
               !link.transfers().uploadJobRunning();
    };

    line.SetPhase(1);
    link.transfers().MnuUpLoadWavClick(PageFile, {down + "bench.bin"}, down);
    if (!testing::RunEventsUntil(settled, 120000)) {
        std::fprintf(stderr, "download failed: %s\n", link.panelText().toStdString().c_str());
        return 1;
    }
    line.SetPhase(2);
    link.transfers().MnuDownLoadWavClick(PageFile, {1});
    if (!testing::RunEventsUntil(settled, 120000)) {
        std::fprintf(stderr, "upload failed: %s\n", link.panelText().toStdString().c_str());
        return 1;
    }
    line.SetPhase(0);
    line.Stop();
    QFile back(settings.UpFile() + "bench.bin");
    if (!back.open(QIODevice::ReadOnly) || back.readAll() != data) {
        std::fprintf(stderr, "the file came back different: %s\n", link.panelText().toStdString().c_str());
        return 1;
    }
    const std::vector<Turn> turns = line.Turns();
    // Download: the recorder's reply, then the program's next block.
    Report(label, "download", turns, 1, 3, kBlockSize);
    // Upload: the recorder's block, then the program's reply.
    Report(label, "upload", turns, 2, kBlockSize, 3);
    // The whole file, from the program's first byte to the recorder's last
    // (the commands, the FileHead, the read-back and the memory status
    // included), against the protocol's limit for its blocks.
    for (int phase : {1, 2}) {
        const auto [first, last] = line.PhaseSpan(phase);
        const double ms = (last - first) / 1e6;
        const double blocks = (size + 127) / 128 + 1;  // the FileHead too
        std::printf("%-5s %-9s whole file: %7.1f ms for %d bytes = %5.1f%% of the limit for its %d blocks\n", label,
                    phase == 1 ? "download" : "upload", ms, size, 100.0 * blocks * kLimitMs / ms,
                    static_cast<int>(blocks));
    }
    return 0;
}
