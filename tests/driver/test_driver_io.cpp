// Pipes, transfers and control codes of TQUSB, driven through the model.
#include "driver_fixture.h"

#include <future>

namespace tethra::testing {
namespace {

using DriverIo = DriverFixture;

// Pipe 0 stays open across all the cases, so its own name is a second open. Every rejected name,
// duplicate or malformed alike, gives the same STATUS_INSUFFICIENT_RESOURCES, so the status cannot
// tell the two causes apart; only the handle staying invalid is checked besides.
TEST_F(DriverIo, PipeNamesOpenOnlyByWholeNameOneHandleEach) {
    PlugRecorder();
    // The driver must have started on the plugged recorder before any open; a failed start would
    // make every later open fail for an unrelated reason.
    ASSERT_EQ(system_->StartStatus(Node()), STATUS_SUCCESS);
    Handle pipe0, pipe1;
    ASSERT_EQ(Open("\\PIPE00", pipe0), STATUS_SUCCESS);
    struct Case {
        const char* name;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"\\PIPE00", STATUS_INSUFFICIENT_RESOURCES},   // twice
        {"\\PIPE0", STATUS_INSUFFICIENT_RESOURCES},    // a prefix of two names
        {"\\P", STATUS_INSUFFICIENT_RESOURCES},        // a short prefix
        {"\\pipe01", STATUS_INSUFFICIENT_RESOURCES},   // other case
        {"\\PIPE0X", STATUS_INSUFFICIENT_RESOURCES},   // the name of an entry without a pipe
        {"\\PIPE02", STATUS_INSUFFICIENT_RESOURCES},   // beyond the recorder's two endpoints
        {"\\PIPE010", STATUS_INSUFFICIENT_RESOURCES},  // longer than a name
        {"\\QIPE01", STATUS_INSUFFICIENT_RESOURCES},   // unknown
    };
    for (const Case& c : cases) {
        Handle h;
        EXPECT_EQ(Open(c.name, h), c.expected) << c.name;
        EXPECT_FALSE(h.valid()) << c.name;
    }
    // Pipe 1 still opens after the failed tries, so none of them, not even the lower-case
    // "\\pipe01", claimed it.
    EXPECT_EQ(Open("\\PIPE01", pipe1), STATUS_SUCCESS);
    Handle device1, device2;
    EXPECT_EQ(Open("", device1), STATUS_SUCCESS);
    EXPECT_EQ(Open("", device2), STATUS_SUCCESS);  // device handles without limit

    // Closing is what frees the single-handle slot; the reopen on the next line proves it.
    EXPECT_EQ(pipe0.Close(), STATUS_SUCCESS);
    EXPECT_EQ(Open("\\PIPE00", pipe0), STATUS_SUCCESS);  // free again after its close

    Handle nowhere;
    // A full path that no plugged device enumerates fails at name lookup, before any pipe-name
    // rule applies.
    EXPECT_EQ(devio::Open("\\??\\USB#VID_0000&PID_0000#9#{58a76c10-636e-45c3-8ebf-c0f7ece18c1c}", devio::kRead, nowhere),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriverIo, BulkReadsEndAtShortAndZeroLengthPackets) {
    PlugRecorder();
    Handle in;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    // Counting bytes that wrap at 256: bytes(5, 9) is 9, 10, 11, 12, 13, so a shifted or dropped
    // byte shows up in the comparison.
    auto bytes = [](size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        size_t readSize;
        std::vector<size_t> reads;  // bytes each successive read returns
    };
    // reads lists what each successive read returns. For example, 200 bytes read with 128-byte
    // buffers come back as 128, then the remaining 72 on the next read.
    const Case cases[] = {
        {"short packet", bytes(16, 1), 4096, {16}},
        {"whole packet then zero-length packet", bytes(64, 2), 4096, {64}},
        {"empty message (zero-length packet)", {}, 4096, {0}},
        {"several packets and a short one", bytes(200, 3), 4096, {200}},
        {"longer than the read: the rest stays for the next", bytes(200, 4), 128, {128, 72}},
    };
    for (const Case& c : cases) {
        sim_->QueueIn(SimRecorder::kBulkIn, c.message);
        std::vector<uint8_t> got;
        for (size_t expected : c.reads) {
            // Filling with 0xEE marks untouched bytes, so a read that claims more than it wrote
            // shows up as a mismatch.
            std::vector<uint8_t> buffer(c.readSize, 0xEE);
            IoResult r = devio::Read(in, buffer.data(), buffer.size());
            EXPECT_EQ(r.status, STATUS_SUCCESS) << c.what;
            EXPECT_EQ(r.bytes, expected) << c.what;
            // The min() keeps a wrong byte count from copying past the end of the buffer.
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(std::min(r.bytes, buffer.size())));
        }
        EXPECT_EQ(got, c.message) << c.what;
    }

    // A read that arrives before its data waits for it.
    std::vector<uint8_t> buffer(4096);
    // The read starts first. WaitInFlight(1) holds off the data until the bus holds the read, so
    // the read is shown to wait, not to find data already queued.
    auto pending = std::async(std::launch::async, [&] { return devio::Read(in, buffer.data(), buffer.size()); });
    WaitInFlight(1);
    sim_->QueueIn(SimRecorder::kBulkIn, bytes(5, 9));
    IoResult r = pending.get();
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 5u);

    // A packet larger than the room left overflows; the pipe is halted until reset.
    sim_->QueuePacket(SimRecorder::kBulkIn, bytes(64, 0));
    // QueuePacket puts one 64-byte packet on the endpoint, unlike QueueIn's message. A 10-byte
    // buffer cannot take it, so the read overruns and the simulated endpoint halts.
    uint8_t small[10];
    EXPECT_EQ(devio::Read(in, small, sizeof small).status, STATUS_DATA_OVERRUN);
    EXPECT_TRUE(sim_->Halted(SimRecorder::kBulkIn));
    EXPECT_EQ(devio::DeviceControl(in, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_FALSE(sim_->Halted(SimRecorder::kBulkIn));
    sim_->QueueIn(SimRecorder::kBulkIn, bytes(3, 0));
    // After the reset the same pipe reads again; 3 bytes fit the 10-byte buffer.
    EXPECT_EQ(devio::Read(in, small, sizeof small).bytes, 3u);

    // A zero-byte read moves nothing and touches no buffer.
    r = devio::Read(in, nullptr, 0);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 0u);
}

// Each of the sizes 1, 128 and 4096 must reach kBulkOut as exactly one logged OUT transfer
// carrying the same bytes.
TEST_F(DriverIo, WritesAreOneBulkTransferEach) {
    PlugRecorder();
    Handle out, device, in;
    ASSERT_EQ(Open("\\PIPE01", out), STATUS_SUCCESS);
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    for (size_t n : {size_t{1}, size_t{128}, size_t{4096}}) {
        std::vector<uint8_t> data(n);
        // i * 7 truncated to a byte, so for i = 37, 259 becomes 3.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7);
        // Clearing the logs first leaves only this write in OutLog.
        sim_->ClearLogs();
        IoResult r = devio::Write(out, data.data(), data.size());
        EXPECT_EQ(r.status, STATUS_SUCCESS) << n;
        EXPECT_EQ(r.bytes, n);
        auto log = sim_->OutLog();
        ASSERT_EQ(log.size(), 1u) << n;
        EXPECT_EQ(log[0].endpoint, SimRecorder::kBulkOut);
        EXPECT_EQ(log[0].data, data);
    }
    uint8_t byte = 0;
    // Read and write on a device handle fail on the handle itself, before any bus request.
    EXPECT_EQ(devio::Write(device, &byte, 1).status, STATUS_INVALID_HANDLE);    // a device handle has no pipe
    EXPECT_EQ(devio::Read(device, &byte, 1).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(devio::Write(in, &byte, 1).status, STATUS_INVALID_PARAMETER);     // the bus refuses the direction
    std::vector<uint8_t> tooLong(65536);
    // 65536 bytes are refused outright rather than sent as several transfers, while 4096 bytes
    // above went through.
    EXPECT_EQ(devio::Write(out, tooLong.data(), tooLong.size()).status, STATUS_INVALID_PARAMETER);  // one transfer, never split

    // A stalled write reports the bus's failure.
    sim_->StallNext(SimRecorder::kBulkOut);
    // A failed transfer reports no bytes moved.
    IoResult r = devio::Write(out, &byte, 1);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.bytes, 0u);
}

// The USB edition's 31 requests: (request code, request-type bits, data length).
struct TableEntry {
    // The request code Vendor puts in byte 5 of its block, expected as bRequest.
    uint8_t code;
    // Request-type bits, 0x40 for vendor host-to-device and 0xC0 for vendor device-to-host,
    // expected as bmRequestType.
    uint8_t type;
    // Data-stage length, expected as wLength; only entries 13 (10 bytes) and 17 (1 byte) are not
    // zero.
    uint32_t length;
    // Whether the test sends a value with the entry: its 1-based index in the high byte.
    bool argument;
};
const TableEntry kUsbCommandTable[31] = {
    {0xA2, 0x40, 0, false}, {0xA1, 0x40, 0, false}, {0xA3, 0x40, 0, false}, {0xA4, 0x40, 0, false},
    {0x11, 0xC0, 0, true},  {0x12, 0xC0, 0, true},  {0x13, 0xC0, 0, true},  {0x14, 0xC0, 0, true},
    {0x50, 0xC0, 0, false}, {0x52, 0xC0, 0, true},  {0x51, 0xC0, 0, true},  {0x53, 0xC0, 0, true},
    {0x54, 0xC0, 0, true},  {0x61, 0xC0, 10, false}, {0x62, 0x40, 0, false}, {0x22, 0x40, 0, true},
    {0x21, 0x40, 0, true},  {0x23, 0x40, 1, true},  {0x24, 0x40, 0, true},  {0x63, 0x40, 0, false},
    {0x64, 0x40, 0, false}, {0x65, 0x40, 0, false}, {0x40, 0x40, 0, false}, {0x42, 0x40, 0, true},
    {0x41, 0x40, 0, true},  {0x43, 0x40, 0, true},  {0x44, 0x40, 0, true},  {0x88, 0x40, 0, false},
    {0x87, 0x40, 0, false}, {0x66, 0x40, 0, false}, {0x30, 0x40, 0, false},
};

// Every entry goes through IOCTL_WRITE_REGISTERS, even the 0xC0 ones, so the setup packet comes
// from the request fields and not from the control code.
TEST_F(DriverIo, EveryCommandReachesTheDeviceAsItsSetupPacket) {
    PlugRecorder();
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    for (int index = 0; index < 31; ++index) {
        const TableEntry& e = kUsbCommandTable[index];
        // Index 4 (code 0x11) sends 5 << 8 = 0x0500; the & 0xFF keeps the index within one byte.
        // Entries without an argument send 0.
        uint16_t value = e.argument ? static_cast<uint16_t>(((index + 1) & 0xFF) << 8) : 0;
        sim_->ClearLogs();
        IoResult r = Vendor(device, IOCTL_WRITE_REGISTERS, value, e.length, e.type, e.code);
        auto log = sim_->ControlLog();
        if (e.length > 6 + 2) {
            // Entry 13 names a 10-byte data stage, more than the 8-byte block
            // the program passes: refused cleanly, nothing sent.
            EXPECT_EQ(r.status, STATUS_ACCESS_VIOLATION) << index;
            // The refused entry must leave nothing in the control log.
            EXPECT_TRUE(log.empty()) << index;
            continue;
        }
        EXPECT_EQ(r.status, STATUS_SUCCESS) << index;
        // A successful write reports its data-stage length as the byte count.
        EXPECT_EQ(r.bytes, e.length) << index;  // the data stage's length
        ASSERT_EQ(log.size(), 1u) << index;
        // wIndex is always 0, because Vendor sets Index to 0.
        EXPECT_EQ(log[0].setup, (SetupPacket{e.type, e.code, value, 0, static_cast<uint16_t>(e.length)})) << index;
        // The data stage is read from the start of the mapped block, so the request code in byte 5
        // is never part of it.
        EXPECT_EQ(log[0].data, std::vector<uint8_t>(e.length, 0)) << index;  // entry 17: the one byte 0x00
    }
}

TEST_F(DriverIo, VendorWriteReportsItsLengthWithinTheCallersOutput) {
    PlugRecorder();
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    struct Case {
        uint32_t length;
        size_t outputLength;
        size_t reported;
    };
    // Without an output buffer the length is only reported; with one, the
    // I/O manager copies that many bytes back, so the report stays inside it.
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {8, 0, 8}, {8, 3, 3}, {8, 8, 8}, {2, 20, 2}};
    // The report is the request length, capped by the output size when there is one. {8, 3, 3}
    // reports 3; {2, 20, 2} reports 2; {1, 0, 1} reports 1 with no buffer. Length 8 fills the
    // whole block; 9 is refused in the test below.
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.outputLength, 0xEE);
        IoResult r = Vendor(device, IOCTL_WRITE_REGISTERS, 0x0100, c.length, 0x40, 0x23, out.data(), out.size());
        EXPECT_EQ(r.status, STATUS_SUCCESS) << c.length << "/" << c.outputLength;
        EXPECT_EQ(r.bytes, c.reported) << c.length << "/" << c.outputLength;
        // The device still sees the full length in wLength, whatever the output size.
        EXPECT_EQ(sim_->Setups().back(), (SetupPacket{0x40, 0x23, 0x0100, 0, static_cast<uint16_t>(c.length)}));
    }
}

TEST_F(DriverIo, VendorReadReturnsTheDataStage) {
    PlugRecorder();
    // The handler offers 12 bytes for request 0x61 and defers every other request to the
    // recorder's own handling.
    sim_->SetControlHandler([](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if (s.bRequest != 0x61) return std::nullopt;
        return SimRecorder::ControlReply{0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false};
    });
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    uint8_t out[20] = {};
    IoResult r = Vendor(device, IOCTL_READ_REGISTERS, 0, 10, 0xC0, 0x61, out, sizeof out);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // Only 10 of the 12 offered bytes arrive, because wLength 10 caps the data stage even though
    // the output has room for 20.
    ASSERT_EQ(r.bytes, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], i + 1);
    EXPECT_EQ(sim_->Setups().back(), (SetupPacket{0xC0, 0x61, 0, 0, 10}));
}

// Every case is refused before any setup packet leaves, and reports no bytes.
TEST_F(DriverIo, BadVendorRequestsFailWithoutReachingTheDevice) {
    PlugRecorder();
    Handle device, readOnly;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    ASSERT_EQ(Open("", readOnly, devio::kRead), STATUS_SUCCESS);
    uint8_t block[8] = {0, 0, 0, 0, 0, 0xA2, 0, 0};
    devio::UserBuffer mapped(block, sizeof block);
    // good asks for a zero-length vendor write of code 0xA2, value 0 and index 0. The 20-byte
    // input length the cases pass counts as whole; 0 and 19 are refused.
    REGISTER_REQUEST good{};
    good.Data = mapped.address();
    good.RequestTypeBits = 0x40;
    struct Case {
        const char* what;
        Handle* handle;
        uint32_t code;
        REGISTER_REQUEST request;
        size_t inputLength;
        size_t outputLength;
        NTSTATUS expected;
    };
    // 0x10000 is one past the largest 16-bit wLength.
    REGISTER_REQUEST huge = good;
    huge.Length = 0x10000;
    // This read fails with STATUS_INVALID_PARAMETER even with no output buffer, while readTen with
    // 9 output bytes fails with STATUS_NO_MEMORY; the length limit is checked before the output
    // size.
    REGISTER_REQUEST hugeRead = good;
    hugeRead.Length = 0x7FFFFFFF;
    REGISTER_REQUEST unmapped = good;
    // An address that the UserBuffer above does not map.
    unmapped.Data = 0x10;
    REGISTER_REQUEST pastEnd = good;
    // One byte past the 8-byte block.
    pastEnd.Length = 9;
    REGISTER_REQUEST readTen = good;
    readTen.Length = 10;
    // A handle opened with kRead alone is refused both control codes, the read as well as the
    // write.
    const Case cases[] = {
        {"empty input", &device, IOCTL_WRITE_REGISTERS, good, 0, 0, STATUS_NO_MEMORY},
        {"short input", &device, IOCTL_WRITE_REGISTERS, good, 19, 0, STATUS_NO_MEMORY},
        {"read longer than the output", &device, IOCTL_READ_REGISTERS, readTen, 20, 9, STATUS_NO_MEMORY},
        {"length beyond 16 bits", &device, IOCTL_WRITE_REGISTERS, huge, 20, 0, STATUS_INVALID_PARAMETER},
        {"huge read length", &device, IOCTL_READ_REGISTERS, hugeRead, 20, 0, STATUS_INVALID_PARAMETER},
        {"unmapped data address", &device, IOCTL_WRITE_REGISTERS, unmapped, 20, 0, STATUS_ACCESS_VIOLATION},
        {"data stage past the buffer", &device, IOCTL_WRITE_REGISTERS, pastEnd, 20, 0, STATUS_ACCESS_VIOLATION},
        {"handle without write access", &readOnly, IOCTL_WRITE_REGISTERS, good, 20, 0, STATUS_ACCESS_DENIED},
        {"read request, read-only handle", &readOnly, IOCTL_READ_REGISTERS, good, 20, 0, STATUS_ACCESS_DENIED},
        {"unknown control code", &device, 0x80002014, good, 20, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Clearing the logs lets Setups() prove that this case alone sent nothing.
        sim_->ClearLogs();
        std::vector<uint8_t> out(c.outputLength);
        IoResult r = devio::DeviceControl(*c.handle, c.code, &c.request, c.inputLength, out.data(), out.size());
        EXPECT_EQ(r.status, c.expected) << c.what;
        EXPECT_EQ(r.bytes, 0u) << c.what;
        EXPECT_TRUE(sim_->Setups().empty()) << c.what;
    }
    // A request the device stalls fails with the bus's status.
    sim_->StallNext(0);
    // StallNext(0) stalls endpoint 0, the control endpoint, so this otherwise valid request fails
    // at the bus.
    IoResult r = Vendor(device, IOCTL_WRITE_REGISTERS, 0, 0, 0x40, 0xA2);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.bytes, 0u);
}

TEST_F(DriverIo, DescriptorsAreCopiedWithinTheCallersBuffer) {
    PlugRecorder();
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    std::vector<uint8_t> out(64, 0xEE);
    IoResult r = devio::DeviceControl(device, IOCTL_TQ_GET_DEVICE_DESCRIPTOR, nullptr, 0, out.data(), out.size());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // The device descriptor is 18 bytes. out[18] still holding 0xEE shows nothing was written past
    // it.
    ASSERT_EQ(r.bytes, 18u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 18), SimRecorder::RecorderDeviceDescriptor());
    EXPECT_EQ(out[18], 0xEE);

    r = devio::DeviceControl(device, IOCTL_TQ_GET_CONFIG_DESCRIPTOR, nullptr, 0, out.data(), out.size());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.bytes, 32u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), SimRecorder::RecorderConfigDescriptor());

    uint8_t small[8];
    for (uint32_t code : {IOCTL_TQ_GET_DEVICE_DESCRIPTOR, IOCTL_TQ_GET_CONFIG_DESCRIPTOR}) {
        // An 8-byte buffer is too small for either descriptor; the call fails whole with no
        // partial copy.
        r = devio::DeviceControl(device, code, nullptr, 0, small, sizeof small);
        EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL) << std::hex << code;
        EXPECT_EQ(r.bytes, 0u);
    }
}

TEST_F(DriverIo, PipeAndPortResetsReportWhatHappened) {
    PlugRecorder();
    Handle in, device;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);

    sim_->ClearLogs();
    EXPECT_EQ(devio::DeviceControl(in, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    // The pipe reset is the standard CLEAR_FEATURE(ENDPOINT_HALT) to endpoint 0x81, the IN
    // endpoint behind PIPE00.
    EXPECT_EQ(sim_->Setups(), (std::vector<SetupPacket>{{0x02, 1, 0, 0x81, 0}}));
    // A device handle has no pipe to reset; here that is a parameter error, not
    // STATUS_INVALID_HANDLE as for read and write.
    EXPECT_EQ(devio::DeviceControl(device, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_INVALID_PARAMETER);
    // Stalling the control endpoint makes the clear-halt request itself fail.
    sim_->StallNext(0);
    EXPECT_EQ(devio::DeviceControl(in, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_UNSUCCESSFUL);

    // A stalled endpoint stays halted until its pipe is reset.
    sim_->StallNext(SimRecorder::kBulkIn);
    uint8_t buffer[64];
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).status, STATUS_UNSUCCESSFUL);
    // One StallNext leaves the endpoint halted, so the second read fails too, not just the first.
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(devio::DeviceControl(in, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    sim_->QueueIn(SimRecorder::kBulkIn, {7, 7});
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).bytes, 2u);

    // The port is reset only when connected but not enabled.
    EXPECT_EQ(devio::DeviceControl(device, IOCTL_TQ_RESET_DEVICE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    // While the port is enabled, the device reset succeeds without resetting the port.
    EXPECT_EQ(bus_->PortResets(port_), 0);
    bus_->SetPortEnabled(port_, false);
    EXPECT_EQ(devio::DeviceControl(device, IOCTL_TQ_RESET_DEVICE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(bus_->PortResets(port_), 1);
    EXPECT_EQ(sim_->Resets(), 1);

    // A port reset that cannot be done says so.
    struct Failure {
        const char* what;
        ULONG code;
        NTSTATUS status;
    };
    // Each failure is injected on one port request. The reset fails with that status, and
    // PortResets stays at 1 because no reset was counted.
    const Failure failures[] = {
        {"port status unknown", IOCTL_INTERNAL_USB_GET_PORT_STATUS, STATUS_DEVICE_NOT_CONNECTED},
        {"port reset refused", IOCTL_INTERNAL_USB_RESET_PORT, STATUS_UNSUCCESSFUL},
    };
    for (const Failure& f : failures) {
        bus_->SetPortEnabled(port_, false);
        bus_->FailPortRequest(port_, f.code, f.status);
        IoResult r = devio::DeviceControl(device, IOCTL_TQ_RESET_DEVICE, nullptr, 0, nullptr, 0);
        EXPECT_EQ(r.status, f.status) << f.what;
        EXPECT_EQ(r.bytes, 0u) << f.what;
        EXPECT_EQ(bus_->PortResets(port_), 1) << f.what;
        // Passing STATUS_SUCCESS removes the injected failure before the next case.
        bus_->FailPortRequest(port_, f.code, STATUS_SUCCESS);
    }
    // The loop left the port disabled, so this reset is done and the count reaches 2.
    EXPECT_EQ(devio::DeviceControl(device, IOCTL_TQ_RESET_DEVICE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(bus_->PortResets(port_), 2);
}

TEST_F(DriverIo, CancellingAHandlesIoEndsItsBlockedRead) {
    PlugRecorder();
    Handle in;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    uint8_t buffer[64];
    auto pending = std::async(std::launch::async, [&] { return devio::Read(in, buffer, sizeof buffer); });
    WaitInFlight(1);
    devio::CancelIo(in);
    IoResult r = pending.get();
    EXPECT_EQ(r.status, STATUS_CANCELLED);
    EXPECT_EQ(r.bytes, 0u);
    // Cancelling also withdraws the transfer at the simulated device, not just the call.
    EXPECT_EQ(sim_->PendingTransfers(), 0u);
    // The pipe still works afterwards.
    sim_->QueueIn(SimRecorder::kBulkIn, {1});
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).bytes, 1u);
}

TEST_F(DriverIo, TwoOpensOfOnePipeAtOnceCannotBothSucceed) {
    PlugRecorder();
    // Eight threads race to open PIPE00 in each of 20 rounds; exactly one must win. Each round
    // needs the previous round's handles, destroyed at its end, to have released the pipe.
    constexpr int kOpeners = 8;
    for (int round = 0; round < 20; ++round) {
        std::vector<Handle> handles(kOpeners);
        std::vector<std::future<int32_t>> opens;
        for (int i = 0; i < kOpeners; ++i)
            opens.push_back(std::async(std::launch::async, [&, i] { return Open("\\PIPE00", handles[i]); }));
        int winners = 0;
        for (auto& f : opens) winners += f.get() == STATUS_SUCCESS;
        EXPECT_EQ(winners, 1) << "round " << round;
    }
}

TEST_F(DriverIo, ClosingAHandleEndsItsBlockedRead) {
    PlugRecorder();
    Handle in;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    uint8_t buffer[64];
    auto pending = std::async(std::launch::async, [&] { return devio::Read(in, buffer, sizeof buffer); });
    WaitInFlight(1);
    // Close succeeds while the read is blocked, and the read ends as cancelled.
    EXPECT_EQ(in.Close(), STATUS_SUCCESS);
    EXPECT_EQ(pending.get().status, STATUS_CANCELLED);
    Handle again;
    // The pipe is free again once its handle is closed, even though the handle had a read in
    // flight.
    EXPECT_EQ(Open("\\PIPE00", again), STATUS_SUCCESS);
}

TEST_F(DriverIo, IsochronousPipesResetThenTransferInPackets) {
    // Bulk IN, bulk OUT, isochronous IN 0x83 and OUT 0x04 of 32 bytes.
    std::vector<uint8_t> config = {0x09, 0x02, 46, 0, 1, 1, 0, 0x80, 0x32, 0x09, 0x04, 0, 0, 4, 0xFF, 0, 0, 0,
                                   0x07, 0x05, 0x81, 0x02, 0x40, 0, 0, 0x07, 0x05, 0x02, 0x02, 0x40, 0, 0,
                                   0x07, 0x05, 0x83, 0x01, 0x20, 0, 1, 0x07, 0x05, 0x04, 0x01, 0x20, 0, 1};
    // The recorder is built here with the four-endpoint configuration instead of through
    // PlugRecorder. Plug still records the port for tear-down. PIPE02 and PIPE03 are the third and
    // fourth endpoints in descriptor order: 0x83 and 0x04.
    sim_ = std::make_shared<SimRecorder>(SimRecorder::RecorderDeviceDescriptor(), config);
    port_ = Plug(sim_);
    ASSERT_EQ(system_->StartStatus(Node()), STATUS_SUCCESS);
    Handle isoIn, isoOut;
    ASSERT_EQ(Open("\\PIPE02", isoIn), STATUS_SUCCESS);
    ASSERT_EQ(Open("\\PIPE03", isoOut), STATUS_SUCCESS);
    std::vector<uint8_t> data(100, 0x5A);
    sim_->ClearLogs();
    IoResult r = devio::Write(isoOut, data.data(), data.size());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 100u);
    // Only one setup packet precedes the data: a clear-halt on endpoint 0x04.
    EXPECT_EQ(sim_->Setups(), (std::vector<SetupPacket>{{0x02, 1, 0, 0x04, 0}}));  // the pipe is reset first
    ASSERT_EQ(sim_->OutLog().size(), 1u);
    EXPECT_EQ(sim_->OutLog()[0].endpoint, 0x04);
    // The 100 bytes are logged as one OUT entry even though the endpoint's packets are 32 bytes.
    EXPECT_EQ(sim_->OutLog()[0].data, data);
    // A read at a given start frame (the offset's high half set).
    sim_->QueuePacket(0x83, std::vector<uint8_t>(10, 1));
    std::vector<uint8_t> buffer(64);
    // The offset is 2^32 + 5, so its high half is 1; the 10 queued bytes come back.
    r = devio::Read(isoIn, buffer.data(), buffer.size(), (int64_t{1} << 32) + 5);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 10u);
    // An isochronous read never waits.
    r = devio::Read(isoIn, buffer.data(), buffer.size());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // With nothing queued, the read succeeds at once with zero bytes instead of blocking as a bulk
    // read does.
    EXPECT_EQ(r.bytes, 0u);
}

}  // namespace
}  // namespace tethra::testing
