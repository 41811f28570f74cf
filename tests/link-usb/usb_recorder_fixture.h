// The kernel model with the driver and the simulated USB recorder plugged
// in, as the program hosts them; tests reach the recorder through UsbAccess.
#pragma once

#include "UsbAccess.h"

#include <tethra/usbsim/recorder.h>
#include <tethra/usbsim/stack.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

namespace tethra::usb_link::testing {

// Bytes of a file's size that differ from block to block.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed + i / 251);
    return v;
}

// A FILE-mode record of the recorder.
inline usbsim::UsbRecorder::Record FileRecord(const std::string& name, std::vector<uint8_t> data) {
    usbsim::UsbRecorder::Record r;
    r.name = name;
    r.created = {3, 5, 9, 2, 43, 57};
    r.data = std::move(data);
    return r;
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class UsbRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_shared<usb::SimRecorder>();
        recorder_ = std::make_unique<usbsim::UsbRecorder>(device_);
        stack_ = std::make_unique<usbsim::SimulatedRecorderStack>(TETHRA_BIN_DIR "/libTQUSB.so", device_);
        ASSERT_EQ(stack_->StartStatus(), km::STATUS_SUCCESS);
        device_->ClearLogs();
    }
    void TearDown() override {
        stack_.reset();
        recorder_.reset();
    }

    // An audio record of the mode with `seconds` of data at 4.8 kbit/s.
    void AddAudio(int mode, uint32_t seconds) {
        usbsim::UsbRecorder::Record r;
        r.rateCode = 4;
        r.length = {0, static_cast<uint8_t>(seconds / 60), static_cast<uint8_t>(seconds % 60)};
        r.created = {3, 5, 9, 14, 30, 0};
        r.data.assign(seconds * 600, 0x55);
        recorder_->AddRecord(mode, r);
    }
    void AddFile(const std::string& name, size_t size) {
        usbsim::UsbRecorder::Record r;
        r.name = name;
        r.created = {3, 5, 9, 2, 43, 57};
        r.data.assign(size, 'd');
        recorder_->AddRecord(usbsim::UsbRecorder::kFile, r);
    }
    void SetFaults(void (*set)(usbsim::UsbRecorder::Faults&)) {
        auto f = recorder_->GetFaults();
        set(f);
        recorder_->SetFaults(f);
    }

    std::shared_ptr<usb::SimRecorder> device_;
    std::unique_ptr<usbsim::UsbRecorder> recorder_;
    std::unique_ptr<usbsim::SimulatedRecorderStack> stack_;
};

// The recorder, and a folder of local files of the test's own.
class UsbRecorderFolderTest : public UsbRecorderTest {
protected:
    void SetUp() override {
        UsbRecorderTest::SetUp();
        folder_ = std::filesystem::temp_directory_path() /
                  ("tethra-usb-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        UsbRecorderTest::TearDown();
    }
    std::filesystem::path folder_;
};

// A short time-out for the faults that make the recorder fall silent; long
// enough still for the accesses it answers on a loaded machine.
inline AccessOptions ShortTimeout() {
    AccessOptions o;
    o.timeout = std::chrono::milliseconds(1500);
    return o;
}

}  // namespace tethra::usb_link::testing
