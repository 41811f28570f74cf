// The simulated recorder stack and its demo program, end to end.
#include <tethra/devio/devio.h>
#include <tethra/tqusb_interface.h>
#include <tethra/usbsim/stack.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace tethra;

// Runs command through the shell and returns all it printed on standard output; status gets the
// exit code, or -1 when the program did not exit normally, and is left unchanged when popen fails.
std::string RunProgram(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
    int rc = pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(UsbSim, StackAnswersTheMemoryStatusOnTheInPipe) {
    usbsim::SimulatedRecorderStack stack(TETHRA_BIN_DIR "/libTQUSB.so");
    ASSERT_EQ(stack.StartStatus(), km::STATUS_SUCCESS);
    // The recorder's answer to the status request; the test expects it back as the first value
    // followed by each 16-bit value high byte first: 7, FF FF, 12 34.
    usbsim::AnswerReadSpace(stack.Recorder(), 7, 0xFFFF, 0x1234);
    auto paths = devio::EnumerateInterfaces(GUID_CLASS_TQUSB);
    ASSERT_EQ(paths.size(), 1u);
    devio::Handle device, in;
    ASSERT_EQ(devio::Open(paths[0], devio::kRead | devio::kWrite, device), km::STATUS_SUCCESS);
    // The in pipe, where the reply to the register request sent on the device handle is read back.
    ASSERT_EQ(devio::Open(paths[0] + "\\PIPE00", devio::kRead | devio::kWrite, in), km::STATUS_SUCCESS);
    uint8_t block[8] = {0, 0, 0, 0, 0, 0x50, 0, 0};
    devio::UserBuffer mapped(block, sizeof block);
    REGISTER_REQUEST request{};
    request.Data = mapped.address();
    request.RequestTypeBits = 0xC0;
    EXPECT_TRUE(devio::DeviceControl(device, IOCTL_WRITE_REGISTERS, &request, sizeof request, nullptr, 0).ok());
    uint8_t reply[5] = {};
    // Exactly the reply's length is asked for, so a short reply shows as a byte count below 5.
    auto r = devio::Read(in, reply, sizeof reply);
    EXPECT_EQ(r.bytes, 5u);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5), (std::vector<uint8_t>{7, 0xFF, 0xFF, 0x12, 0x34}));
}

TEST(UsbSim, DemoProgramWalksThroughAMemoryStatusRequest) {
    int status = -1;
    std::string out = RunProgram(TETHRA_BIN_DIR "/tethra-usb-sim --space 6 256 128", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("start status: 00000000"), std::string::npos) << out;
    EXPECT_NE(out.find("{58a76c10-636e-45c3-8ebf-c0f7ece18c1c}"), std::string::npos) << out;
    EXPECT_NE(out.find("device descriptor: 12 01 10 01"), std::string::npos) << out;
    // The arguments 6 256 128 come back as 06, then 256 and 128 as two bytes each, high byte
    // first: 01 00 and 00 80.
    EXPECT_NE(out.find("space reply: 06 01 00 00 80"), std::string::npos) << out;
    EXPECT_NE(out.find("setup: C0 50 0000 0000 0000"), std::string::npos) << out;  // the vendor request as sent

    // 70000 does not fit in 16 bits; the program is expected to exit with status 2, its error
    // output discarded.
    RunProgram(TETHRA_BIN_DIR "/tethra-usb-sim --space 6 70000 1 2>/dev/null", status);
    EXPECT_EQ(status, 2);
}

}  // namespace

// A handle closed on one thread while another thread is inside a read on it,
// or just about to enter one: the read returns, the close waits for it, and
// nothing is used after it is freed.
TEST(UsbSim, ClosingAHandleWhileAnotherThreadReadsFromIt) {
    usbsim::SimulatedRecorderStack stack(TETHRA_BIN_DIR "/libTQUSB.so");
    ASSERT_EQ(stack.StartStatus(), km::STATUS_SUCCESS);
    auto paths = devio::EnumerateInterfaces(GUID_CLASS_TQUSB);
    ASSERT_EQ(paths.size(), 1u);
    // Odd rounds close while the read is waiting inside the driver; even rounds close as soon as
    // the reader has started, so the close may come before or during the read.
    for (int round = 0; round < 40; ++round) {
        devio::Handle in;
        ASSERT_EQ(devio::Open(paths[0] + "\\PIPE00", devio::kRead, in), km::STATUS_SUCCESS);
        std::atomic<int> reads{0};
        std::atomic<bool> invalidSeen{false};
        std::thread reader([&] {
            uint8_t buffer[64];
            for (;;) {
                // Counted before each read, so a nonzero count shows the reader is running; any
                // status other than an invalid handle just starts another read.
                ++reads;
                const auto r = devio::Read(in, buffer, sizeof buffer);
                if (r.status == km::STATUS_INVALID_HANDLE) {
                    invalidSeen = true;
                    return;
                }
            }
        });
        while (reads.load() == 0)
            std::this_thread::yield();
        if (round % 2) {
            // Inside the driver: the read waits at the recorder.
            while (stack.Recorder().PendingTransfers() == 0) std::this_thread::yield();
        }
        EXPECT_EQ(in.Close(), km::STATUS_SUCCESS);
        // Joined before the checks, so invalidSeen is read only after the reader has stopped.
        reader.join();
        EXPECT_TRUE(invalidSeen);
        EXPECT_FALSE(in.valid());
    }
}
