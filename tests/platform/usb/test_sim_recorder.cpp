// The simulated recorder on its own: packets, short and zero-length
// packets, overflow, stalls, silence and cancellation, as the bus sees them.
#include <tethra/usb/sim_recorder.h>

#include <gtest/gtest.h>

namespace {

using namespace tethra::usb;
using namespace km;

// calls counts the done callbacks, so a transfer that never ends or ends twice is visible.
struct Result {
    int calls = 0;
    USBD_STATUS status = 0;
    size_t actual = 0;
};

// A transfer whose completion is recorded in a Result.
struct Probe {
    UsbTransfer t;
    std::vector<uint8_t> buffer;
    Result result;
    // done captures this and t.buffer points into buffer, so a Probe must stay where it was built.
    Probe(TransferType type, uint8_t endpoint, size_t length, SetupPacket setup = {}) : buffer(length) {
        t.type = type;
        t.endpoint = endpoint;
        t.setup = setup;
        t.buffer = buffer.data();
        t.length = length;
        t.done = [this](UsbTransfer& x) {
            result.calls++;
            result.status = x.status;
            result.actual = x.actual;
        };
    }
};

// Byte i holds i mod 256, so bytes spread over several reads can be checked against a running
// offset.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

TEST(SimRecorder, MessagesArriveAsPacketsEndingShort) {
    struct Case {
        size_t message;
        size_t read;
        std::vector<size_t> transfers;  // what successive reads of that size get
    };
    const Case cases[] = {
        {130, 4096, {130}},        // 64 + 64 + 2
        {128, 4096, {128}},        // 64 + 64 + zero-length packet
        {0, 4096, {0}},            // a zero-length packet alone
        {128, 128, {128, 0}},      // the read ends full; the zero-length packet is the next read
        {100, 64, {64, 36}},
    };
    for (const Case& c : cases) {
        SimRecorder sim;
        // The message is queued whole and the recorder cuts it into packets. QueuePacket, used
        // below, queues a single packet instead.
        sim.QueueIn(SimRecorder::kBulkIn, Bytes(c.message));
        size_t total = 0;
        for (size_t expected : c.transfers) {
            Probe p(TransferType::Bulk, SimRecorder::kBulkIn, c.read);
            sim.Submit(&p.t);
            EXPECT_EQ(p.result.calls, 1) << c.message << "/" << c.read;
            EXPECT_EQ(p.result.status, USBD_STATUS_SUCCESS);
            EXPECT_EQ(p.result.actual, expected) << c.message << "/" << c.read;
            // Values continue across reads. With a 100-byte message read 64 at a time, the second
            // read's bytes start at 64.
            for (size_t i = 0; i < p.result.actual; ++i) EXPECT_EQ(p.buffer[i], static_cast<uint8_t>(total + i));
            total += p.result.actual;
        }
        EXPECT_EQ(total, c.message);
        EXPECT_EQ(sim.PendingTransfers(), 0u);
    }
}

TEST(SimRecorder, OverflowStallAndHalt) {
    SimRecorder sim;
    // One 64-byte packet arrives for a 10-byte read. That is more than was asked for, so the test
    // expects babble and a halted endpoint.
    sim.QueuePacket(SimRecorder::kBulkIn, Bytes(64));
    Probe small(TransferType::Bulk, SimRecorder::kBulkIn, 10);
    sim.Submit(&small.t);
    EXPECT_EQ(small.result.status, USBD_STATUS_BABBLE_DETECTED);
    EXPECT_TRUE(sim.Halted(SimRecorder::kBulkIn));

    // This is the standard CLEAR_FEATURE(ENDPOINT_HALT) request sent to the bulk IN endpoint.
    Probe clear(TransferType::Control, 0, 0, {0x02, 1, 0, SimRecorder::kBulkIn, 0});
    sim.Submit(&clear.t);
    EXPECT_EQ(clear.result.status, USBD_STATUS_SUCCESS);
    EXPECT_FALSE(sim.Halted(SimRecorder::kBulkIn));

    sim.StallNext(SimRecorder::kBulkOut);
    Probe out(TransferType::Bulk, SimRecorder::kBulkOut, 3);
    sim.Submit(&out.t);
    EXPECT_EQ(out.result.status, USBD_STATUS_STALL_PID);
    Probe again(TransferType::Bulk, SimRecorder::kBulkOut, 3);
    sim.Submit(&again.t);
    EXPECT_EQ(again.result.status, USBD_STATUS_STALL_PID);  // halted until cleared
    // Both stalled OUT payloads are still logged.
    EXPECT_EQ(sim.OutLog().size(), 2u);                     // every payload is logged

    // A standard request the recorder does not handle stalls the control endpoint.
    Probe unknown(TransferType::Control, 0, 0, {0x00, 0x33, 0, 0, 0});
    sim.Submit(&unknown.t);
    EXPECT_EQ(unknown.result.status, USBD_STATUS_STALL_PID);
}

TEST(SimRecorder, DescriptorsAreCutToTheRequestedLength) {
    SimRecorder sim;
    // This is GET_DESCRIPTOR for the device descriptor with wLength 8. The buffer holds 64 bytes,
    // but the reply stops at 8.
    Probe p(TransferType::Control, 0, 64, {0x80, 6, 0x0100, 0, 8});
    sim.Submit(&p.t);
    EXPECT_EQ(p.result.actual, 8u);
    auto device = SimRecorder::RecorderDeviceDescriptor();
    EXPECT_EQ(std::vector<uint8_t>(p.buffer.begin(), p.buffer.begin() + 8),
              std::vector<uint8_t>(device.begin(), device.begin() + 8));
    EXPECT_EQ(sim.Identity(), "VID_1209&PID_7471");
    EXPECT_EQ(sim.Setups(), (std::vector<SetupPacket>{{0x80, 6, 0x0100, 0, 8}}));
}

TEST(SimRecorder, SilentAndWaitingTransfersEndOnlyWhenCancelled) {
    SimRecorder sim;
    // Only request 0xA2 gets a reply, built with its last field true, and the test expects that
    // reply to leave the transfer unanswered.
    sim.SetControlHandler([](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if (s.bRequest == 0xA2) return SimRecorder::ControlReply{0, {}, true};
        return std::nullopt;
    });
    Probe silent(TransferType::Control, 0, 0, {0x40, 0xA2, 0, 0, 0});
    // No data is queued, so this bulk IN read waits.
    Probe waiting(TransferType::Bulk, SimRecorder::kBulkIn, 64);
    sim.Submit(&silent.t);
    sim.Submit(&waiting.t);
    EXPECT_EQ(silent.result.calls + waiting.result.calls, 0);
    EXPECT_EQ(sim.PendingTransfers(), 2u);
    sim.Cancel(&silent.t);
    sim.Cancel(&waiting.t);
    EXPECT_EQ(silent.result.status, USBD_STATUS_CANCELED);
    EXPECT_EQ(waiting.result.status, USBD_STATUS_CANCELED);
    // Cancelling a finished transfer does not call done again.
    sim.Cancel(&waiting.t);  // already finished: nothing more happens
    EXPECT_EQ(waiting.result.calls, 1);
    EXPECT_EQ(sim.PendingTransfers(), 0u);
}

}  // namespace
