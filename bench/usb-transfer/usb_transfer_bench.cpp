// Moves one file of 20 MB (or the size given) to the simulated USB recorder
// and back through the whole stack the program uses (device-file layer,
// TQUSB on the kernel model, the bus, the simulated recorder), checks the
// bytes, and prints the payload rate of each direction in MB/s (10^6 bytes)
// beside the least a download must reach, with the wall and CPU time.
// Each direction runs three times; the median is printed.
#include "LocalFiles.h"
#include "RecorderJobs.h"
#include "UsbAccess.h"

#include <tethra/usbsim/recorder.h>
#include <tethra/usbsim/stack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

using namespace tethra;
using namespace tethra::usb_link;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
constexpr double kDownloadGoalMBps = 30.0;
constexpr char kName[] = "bench.bin";

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of the whole process
};

template <class F>
Timing Time(F f) {
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(),
            static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC};
}

Timing Median(std::vector<Timing> runs) {
    std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Report(const char* what, size_t bytes, const Timing& t, const char* goal) {
    std::printf("%-9s %6.1f MB in %6.3f s (CPU %6.3f s): %7.1f MB/s%s\n", what, bytes / 1e6, t.wall, t.cpu,
                bytes / 1e6 / t.wall, goal);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000000;
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 251);
    const fs::path folder = fs::temp_directory_path() / ("tethra-usb-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path local = folder / kName;
    std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    const fs::path back = folder / "back";
    fs::create_directories(back);

    auto device = std::make_shared<usb::SimRecorder>();
    usbsim::UsbRecorder recorder(device);
    usbsim::SimulatedRecorderStack stack(usbsim::DriverBesideProgram(), device);
    if (stack.StartStatus() != km::STATUS_SUCCESS) {
        std::fprintf(stderr, "the simulated recorder did not start\n");
        return 1;
    }
    const UsbAccess access;
    const auto entry = LocalTransferEntry(local, DownloadValue(kName, kModeFile));
    std::vector<Timing> downloads, uploads;
    bool ok = entry.has_value();
    for (int run = 0; ok && run < kRuns; ++run) {
        JobResult down = JobResult::Done, up = JobResult::Done;
        downloads.push_back(Time([&] { down = DownloadFiles(access, kModeFile, {*entry}, {}, {}); }));
        const auto records = recorder.Records(kModeFile);
        ok = down == JobResult::Done && records.size() == 1 && records[0].data == data;
        if (!ok) break;
        JobHooks hooks;
        hooks.askReplace = [](const fs::path&) { return true; };
        uploads.push_back(Time([&] { up = UploadFiles(access, kModeFile, back, {{1, kName, size}}, hooks); }));
        ok = up == JobResult::Done && ReadBytes(back / kName) == data;
        // The record goes again, so that every run downloads into an empty mode.
        ok = ok && access.SendUsbCommand(DeleteRecordIndex(kModeFile), RecordNumberValue(1)) == UsbFault::None &&
             recorder.Records(kModeFile).empty();
    }
    fs::remove_all(folder);
    if (!ok) {
        std::fprintf(stderr, "a transfer failed or moved other bytes\n");
        return 1;
    }
    char goal[64];
    std::snprintf(goal, sizeof goal, "  (at least %.0f MB/s)", kDownloadGoalMBps);
    Report("download", size, Median(downloads), goal);
    Report("upload", size, Median(uploads), "");
    return 0;
}
