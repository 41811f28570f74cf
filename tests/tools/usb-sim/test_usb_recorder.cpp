// The simulated USB recorder as a program meets it through the driver: it
// keeps what it is sent (a repeated piece is stored again), forgives no
// misuse, drops or keeps a download broken off, and keeps its records in a
// file across runs.
#include <tethra/devio/devio.h>
#include <tethra/tqusb_interface.h>
#include <tethra/usbsim/recorder.h>
#include <tethra/usbsim/stack.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using namespace tethra;
using Recorder = usbsim::UsbRecorder;

class UsbRecorderSim : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_shared<usb::SimRecorder>();
        recorder_ = std::make_unique<Recorder>(device_);
        stack_ = std::make_unique<usbsim::SimulatedRecorderStack>(TETHRA_BIN_DIR "/libTQUSB.so", device_);
        ASSERT_EQ(stack_->StartStatus(), km::STATUS_SUCCESS);
        auto paths = devio::EnumerateInterfaces(GUID_CLASS_TQUSB);
        ASSERT_EQ(paths.size(), 1u);
        path_ = paths[0];
        ASSERT_EQ(devio::Open(path_, devio::kRead | devio::kWrite, device), km::STATUS_SUCCESS);
        ASSERT_EQ(devio::Open(path_ + "\\PIPE00", devio::kRead | devio::kWrite, in), km::STATUS_SUCCESS);
        ASSERT_EQ(devio::Open(path_ + "\\PIPE01", devio::kRead | devio::kWrite, out), km::STATUS_SUCCESS);
    }
    void TearDown() override {
        device.Close();
        in.Close();
        out.Close();
        stack_.reset();
        recorder_.reset();
    }
    // A vendor request as the program sends it.
    bool Request(uint8_t code, uint8_t typeBits, uint16_t value, uint32_t length = 0) {
        uint8_t block[8] = {0, 0, 0, 0, 0, code, 0, 0};
        devio::UserBuffer mapped(block, sizeof block);
        REGISTER_REQUEST r{};
        r.Value = value;
        r.Length = length;
        r.Data = mapped.address();
        r.RequestTypeBits = typeBits;
        return devio::DeviceControl(device, IOCTL_WRITE_REGISTERS, &r, sizeof r, nullptr, 0).ok();
    }
    bool Send(const std::vector<uint8_t>& bytes) {
        auto r = devio::Write(out, bytes.data(), bytes.size());
        return r.ok() && r.bytes == bytes.size();
    }
    std::vector<uint8_t> Read(size_t length) {
        std::vector<uint8_t> buffer(length);
        auto r = devio::Read(in, buffer.data(), buffer.size());
        EXPECT_TRUE(r.ok());
        buffer.resize(r.ok() ? r.bytes : 0);
        return buffer;
    }
    void ResetOut() { devio::DeviceControl(out, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0); }

    std::shared_ptr<usb::SimRecorder> device_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<usbsim::SimulatedRecorderStack> stack_;
    std::string path_;
    devio::Handle device, in, out;
};

TEST_F(UsbRecorderSim, StoresWhatItIsSentAndUploadsItBack) {
    // A 4.8 kbit/s recording of 256 bytes: two pieces and the closing zero
    // byte; the second piece sent twice is stored twice.
    ASSERT_TRUE(Request(0x22, 0x40, 0x0400));
    const std::vector<uint8_t> piece(128, 0x42);
    ASSERT_TRUE(Send(piece));
    ASSERT_TRUE(Send(piece));
    ASSERT_TRUE(Send(piece));
    ASSERT_TRUE(Send({0}));
    auto msg = recorder_->Records(Recorder::kMsg);
    ASSERT_EQ(msg.size(), 1u);
    EXPECT_EQ(msg[0].data.size(), 3 * 128u + 1);
    EXPECT_EQ(msg[0].rateCode, 4);

    // Uploaded back: the whole data, ended by a short read.
    ASSERT_TRUE(Request(0x12, 0xC0, 0x0100));
    EXPECT_EQ(Read(4096).size(), 3 * 128u + 1);

    // A FILE download: header, data cut to the size the header gives.
    std::vector<uint8_t> head(128, 0);
    const std::string name = "note.txt", size = "5", when = "261214170553";
    std::copy(name.begin(), name.end(), head.begin() + 1);
    std::copy(size.begin(), size.end(), head.begin() + 101);
    std::copy(when.begin(), when.end(), head.begin() + 116);
    ASSERT_TRUE(Request(0x23, 0x40, 0, 1));
    ASSERT_TRUE(Send(head));
    ASSERT_TRUE(Send({'h', 'e', 'l', 'l', 'o'}));
    auto files = recorder_->Records(Recorder::kFile);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, name);
    EXPECT_EQ(std::string(files[0].data.begin(), files[0].data.end()), "hello");
    EXPECT_EQ(files[0].created, (std::array<uint8_t, 6>{26, 12, 14, 17, 5, 53}));
    // Its upload: the header first (a whole transfer), then the data.
    ASSERT_TRUE(Request(0x13, 0xC0, 0x0100));
    auto header = Read(128);
    ASSERT_EQ(header.size(), 128u);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(std::string(header.begin() + 1, header.begin() + 9), name);
    auto data = Read(4096);
    EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
    EXPECT_EQ(recorder_->Refusals(), 0);
}

TEST_F(UsbRecorderSim, ForgivesNoMisuse) {
    // Data when no download is under way halts the OUT pipe.
    EXPECT_FALSE(Send({1, 2, 3}));
    ResetOut();
    // Wrong type bits, wrong data stage, a record that is not there, a
    // value with a low byte, an unknown code, a bad FILE header.
    EXPECT_FALSE(Request(0x50, 0x40, 0));
    EXPECT_FALSE(Request(0x23, 0x40, 0, 0));
    EXPECT_FALSE(Request(0x42, 0x40, 0x0100));
    EXPECT_FALSE(Request(0xA2, 0x40, 0x0001));
    EXPECT_FALSE(Request(0x99, 0x40, 0));
    ASSERT_TRUE(Request(0x23, 0x40, 0, 1));
    EXPECT_FALSE(Send(std::vector<uint8_t>(128, 'x')));
    ResetOut();
    EXPECT_EQ(recorder_->Refusals(), 7);
    EXPECT_TRUE(recorder_->Records(Recorder::kFile).empty());
    // A full memory refuses downloads.
    auto faults = recorder_->GetFaults();
    faults.fullMemory = true;
    recorder_->SetFaults(faults);
    EXPECT_FALSE(Request(0x22, 0x40, 0x0400));
}

TEST_F(UsbRecorderSim, DeletesCloseUpAndFormatEmpties) {
    for (int i = 0; i < 3; ++i) {
        Recorder::Record r;
        r.rateCode = static_cast<uint8_t>(i);
        recorder_->AddRecord(Recorder::kStudy, r);
    }
    ASSERT_TRUE(Request(0x44, 0x40, 0x0100));
    auto left = recorder_->Records(Recorder::kStudy);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rateCode, 1);
    // The directory numbers them 1 and 2.
    ASSERT_TRUE(Request(0xA4, 0x40, 0));
    EXPECT_EQ(Read(16)[0], 1);
    EXPECT_EQ(Read(16)[0], 2);
    EXPECT_TRUE(Read(16).empty());
    ASSERT_TRUE(Request(0x30, 0x40, 0));
    EXPECT_TRUE(recorder_->Records(Recorder::kStudy).empty());
}

TEST_F(UsbRecorderSim, ADownloadBrokenOffIsDroppedOrKeptAsFarAsItCame) {
    const std::vector<uint8_t> piece(128, 0x42);
    auto twoPieces = [&] {
        ASSERT_TRUE(Request(0x22, 0x40, 0x0400));
        ASSERT_TRUE(Send(piece));
        ASSERT_TRUE(Send(piece));
    };
    // Another request breaks the download off; it is dropped, and so it is
    // by its abort.
    twoPieces();
    ASSERT_TRUE(Request(0xA2, 0x40, 0));
    EXPECT_TRUE(Read(16).empty());
    twoPieces();
    ASSERT_TRUE(Request(0x88, 0x40, 0));
    EXPECT_FALSE(Send(piece));  // no download is under way any more
    ResetOut();
    EXPECT_TRUE(recorder_->Records(Recorder::kMsg).empty());

    // A recorder that writes straight into its memory keeps what came, once
    // a request breaks the download off; its abort still drops it.
    auto faults = recorder_->GetFaults();
    faults.keepPartial = true;
    recorder_->SetFaults(faults);
    twoPieces();
    ASSERT_TRUE(Request(0x88, 0x40, 0));
    EXPECT_TRUE(recorder_->Records(Recorder::kMsg).empty());
    faults.failAbortDownload = true;
    recorder_->SetFaults(faults);
    twoPieces();
    EXPECT_FALSE(Request(0x88, 0x40, 0));
    ASSERT_TRUE(Send(piece));  // a refused abort leaves the download going
    ASSERT_TRUE(Request(0xA2, 0x40, 0));
    const auto record = Read(16);
    ASSERT_EQ(record.size(), 16u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 4);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 2, record.begin() + 5), (std::vector<uint8_t>{0, 0, 0}));
    auto msg = recorder_->Records(Recorder::kMsg);
    ASSERT_EQ(msg.size(), 1u);
    EXPECT_EQ(msg[0].data.size(), 3 * 128u);
    // A FILE download keeps its name and what came of its data, and is
    // listed with its FileHead's size and time, as the recorder lists every
    // file by its FileHead.
    std::vector<uint8_t> head(128, 0);
    const std::string name = "big.txt", size = "1000", when = "261214170553";
    std::copy(name.begin(), name.end(), head.begin() + 1);
    std::copy(size.begin(), size.end(), head.begin() + 101);
    std::copy(when.begin(), when.end(), head.begin() + 116);
    ASSERT_TRUE(Request(0x23, 0x40, 0, 1));
    ASSERT_TRUE(Send(head));
    ASSERT_TRUE(Send(piece));
    ASSERT_TRUE(Request(0x50, 0xC0, 0));
    auto files = recorder_->Records(Recorder::kFile);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, name);
    EXPECT_EQ(files[0].data.size(), 128u);
    ASSERT_TRUE(Request(0xA3, 0x40, 0));
    std::vector<uint8_t> listed;
    for (int block = 0; block < 8; ++block) {
        const auto piece = Read(16);
        ASSERT_EQ(piece.size(), 16u);
        listed.insert(listed.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(Read(16).empty());
    head[0] = 1;  // the record's number
    EXPECT_EQ(listed, head);
}

TEST(UsbRecorderFile, RecordsSurviveASaveAndLoad) {
    const std::string file = testing::TempDir() + "/recorder-" + std::to_string(::getpid()) + ".txt";
    // The samples, and a file kept as far as it came, listed by its FileHead.
    auto contents = [](Recorder& recorder) {
        recorder.AddSampleContents();
        Recorder::Record partial;
        partial.name = "half.bin";
        partial.created = {26, 7, 1, 9, 30, 0};
        partial.data.assign(256, 'h');
        partial.headSize = 5000;
        recorder.AddRecord(Recorder::kFile, partial);
    };
    {
        Recorder recorder(std::make_shared<usb::SimRecorder>());
        contents(recorder);
        recorder.SetMemory(4, 1234);
        ASSERT_TRUE(recorder.Save(file));
    }
    Recorder again(std::make_shared<usb::SimRecorder>());
    ASSERT_TRUE(again.Load(file));
    Recorder reference(std::make_shared<usb::SimRecorder>());
    contents(reference);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(again.Records(mode), reference.Records(mode)) << mode;
    // Not a recorder file: refused, records kept.
    { std::ofstream(file) << "something else\n"; }
    EXPECT_FALSE(again.Load(file));
    EXPECT_EQ(again.Records(Recorder::kMsg).size(), reference.Records(Recorder::kMsg).size());
    std::remove(file.c_str());
}

// A records file as another writer may make it: upper-case hex digits, a
// record of 3 MB (loaded in one pass: a parse that rescans the rest of the
// line for every byte would not end within the test's time-out).
TEST(UsbRecorderFile, LoadsAThreeMegabyteRecordOfEitherCase) {
    const std::string file = testing::TempDir() + "/recorder-big-" + std::to_string(::getpid()) + ".txt";
    constexpr size_t kSize = 3 * 1024 * 1024;
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    const std::string name = "big.bin";
    auto hex = [](const std::vector<uint8_t>& bytes, const char* digits) {
        std::string out;
        out.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
        return out;
    };
    const std::string line = "record 2 0 0 0 0 26 1 2 3 4 5 " +
                             hex(std::vector<uint8_t>(name.begin(), name.end()), "0123456789abcdef") + " ";
    {
        std::ofstream out(file, std::ios::binary);
        out << "TethraUsbRecorder 1\n" << line << hex(data, "0123456789ABCDEF") << "\n";
    }
    Recorder recorder(std::make_shared<usb::SimRecorder>());
    ASSERT_TRUE(recorder.Load(file));
    const auto records = recorder.Records(Recorder::kFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, name);
    EXPECT_EQ(records[0].data.size(), kSize);
    EXPECT_TRUE(records[0].data == data);
    // Data that is not two hex digits per byte: the file is refused, the
    // records kept.
    for (const char* bad : {"0", "0g", "+f", " f", "0x", "abc"}) {
        { std::ofstream(file, std::ios::binary) << "TethraUsbRecorder 1\n" << line << bad << "\n"; }
        EXPECT_FALSE(recorder.Load(file)) << bad;
        EXPECT_EQ(recorder.Records(Recorder::kFile).size(), 1u) << bad;
    }
    std::remove(file.c_str());
}

}  // namespace
