// Vendor requests to a recorder that never answers: cancelling the handle's
// I/O or closing the handle ends them, the device stays usable, and nothing
// is left behind.
#include "driver_fixture.h"

#include <atomic>
#include <chrono>
#include <future>

namespace tethra::testing {
namespace {

class DriverCancel : public DriverFixture {
public:
    using DriverFixture::Vendor;
};

// Generous: a call that is really ended returns at once; this only keeps a
// hung call from hanging the test run.
constexpr auto kHangGuard = std::chrono::seconds(20);

enum class Ender { CancelIo, Close };

// One request that waits for the device: what it sends, on which handle,
// and how an answered one looks.
struct Request {
    const char* name;
    const char* handleName;  // "" = the device, else a pipe
    SetupPacket setup;       // as the device sees it
    IoResult (*send)(Handle&, uint8_t* out, size_t outLength);
    uint32_t answerBytes;    // output bytes of an answered request
};

IoResult SendVendorRead(Handle& h, uint8_t* out, size_t n) {
    return DriverCancel::Vendor(h, IOCTL_READ_REGISTERS, 0, 10, 0xC0, 0x61, out, n);
}
IoResult SendVendorWrite(Handle& h, uint8_t* out, size_t n) {
    return DriverCancel::Vendor(h, IOCTL_WRITE_REGISTERS, 0x0100, 1, 0x40, 0x23, out, n);
}
IoResult SendConfigRead(Handle& h, uint8_t* out, size_t n) {
    return devio::DeviceControl(h, IOCTL_TQ_GET_CONFIG_DESCRIPTOR, nullptr, 0, out, n);
}
IoResult SendPipeReset(Handle& h, uint8_t*, size_t) {
    return devio::DeviceControl(h, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0);
}

const Request kRequests[] = {
    {"vendor read", "", SetupPacket{0xC0, 0x61, 0, 0, 10}, SendVendorRead, 10},
    {"vendor write", "", SetupPacket{0x40, 0x23, 0x0100, 0, 1}, SendVendorWrite, 1},
    {"configuration descriptor", "", SetupPacket{0x80, 6, 0x0200, 0, 265}, SendConfigRead, 32},
    {"pipe reset", "\\PIPE00", SetupPacket{0x02, 1, 0, SimRecorder::kBulkIn, 0}, SendPipeReset, 0},
};

TEST_F(DriverCancel, RequestToASilentDeviceEndsWhenItsHandleIsCancelledOrClosed) {
    PlugRecorder();
    // The device leaves the request under test unanswered while `silent`;
    // it answers vendor reads with 1..10 and everything else as usual.
    std::atomic<bool> silent{false};
    std::atomic<const Request*> current{nullptr};
    sim_->SetControlHandler([&](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        const Request* r = current.load();
        if (silent && r && s == r->setup) return SimRecorder::ControlReply{0, {}, true};
        if ((s.bmRequestType & 0x60) != 0x40) return std::nullopt;
        SimRecorder::ControlReply reply;
        if (s.bmRequestType & 0x80) reply.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        return reply;
    });
    const std::vector<uint8_t> config = SimRecorder::RecorderConfigDescriptor();

    for (const Request& request : kRequests) {
        for (Ender ender : {Ender::CancelIo, Ender::Close}) {
            SCOPED_TRACE(std::string(request.name) + (ender == Ender::CancelIo ? " ended by CancelIo" : " ended by Close"));
            current = &request;
            silent = true;
            Handle handle;
            ASSERT_EQ(Open(request.handleName, handle), STATUS_SUCCESS);
            uint8_t out[300] = {};
            auto pending = std::async(std::launch::async, [&] { return request.send(handle, out, sizeof out); });
            // Until the request is at the device, unanswered.
            while (sim_->PendingTransfers() == 0) std::this_thread::yield();

            std::future<int32_t> closing;
            if (ender == Ender::CancelIo) devio::CancelIo(handle);
            else closing = std::async(std::launch::async, [&] { return handle.Close(); });

            if (pending.wait_for(kHangGuard) != std::future_status::ready) {
                ADD_FAILURE() << "the request did not end";
                bus_->Unplug(port_);  // releases the thread so the test can end
                pending.get();
                if (closing.valid()) closing.get();
                return;
            }
            IoResult r = pending.get();
            EXPECT_EQ(r.status, STATUS_CANCELLED);
            EXPECT_EQ(r.bytes, 0u);
            if (closing.valid()) {
                ASSERT_EQ(closing.wait_for(kHangGuard), std::future_status::ready);
                EXPECT_EQ(closing.get(), STATUS_SUCCESS);
            }
            // The bus finished the URB as cancelled: nothing is left at the
            // device or the bus, and no request is outstanding.
            EXPECT_EQ(sim_->PendingTransfers(), 0u);
            EXPECT_EQ(bus_->InFlight(port_), 0u);
            EXPECT_EQ(IrpsOutstanding(), 0u);
            auto v = TakeViolations();
            EXPECT_TRUE(v.empty()) << Join(v);

            // The device answers the same request next, byte for byte as before.
            silent = false;
            handle.Close();
            Handle again;
            ASSERT_EQ(Open(request.handleName, again), STATUS_SUCCESS);
            uint8_t answer[300] = {};
            sim_->ClearLogs();
            IoResult ok = request.send(again, answer, sizeof answer);
            EXPECT_EQ(ok.status, STATUS_SUCCESS);
            ASSERT_EQ(ok.bytes, request.answerBytes);
            if (request.send == SendVendorRead) {
                for (uint32_t i = 0; i < ok.bytes; ++i) EXPECT_EQ(answer[i], i + 1);
            }
            if (request.send == SendConfigRead) {
                EXPECT_EQ(std::vector<uint8_t>(answer, answer + ok.bytes), config);
            }
            auto setups = sim_->Setups();
            ASSERT_FALSE(setups.empty());
            EXPECT_EQ(setups.front(), request.setup);
        }
    }
    // Removal afterwards leaves an empty ledger (checked at tear-down too).
    EXPECT_EQ(system_->Remove(Node()), STATUS_SUCCESS);
    ExpectClean();
}

// A cancel that arrives while the request is still on its way down, or just
// as the device answers, ends it one way or the other and breaks no rule.
TEST_F(DriverCancel, CancelRacingAVendorRequestEndsItExactlyOnce) {
    PlugRecorder();
    std::atomic<bool> silent{true};
    sim_->SetControlHandler([&silent](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if ((s.bmRequestType & 0x60) != 0x40) return std::nullopt;
        SimRecorder::ControlReply reply;
        reply.silent = silent.load();
        return reply;
    });
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    for (int round = 0; round < 200; ++round) {
        silent = (round % 2) == 0;  // odd rounds: the device answers at once
        std::atomic<bool> finished{false};
        auto pending = std::async(std::launch::async, [&] {
            IoResult r = Vendor(device, IOCTL_WRITE_REGISTERS, 0, 0, 0x40, 0x22);
            finished = true;
            return r;
        });
        // Cancel until the call has returned: the first cancels may come
        // before the request reaches the driver.
        while (!finished) {
            devio::CancelIo(device);
            std::this_thread::yield();
            if (pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
        }
        ASSERT_EQ(pending.wait_for(kHangGuard), std::future_status::ready) << "round " << round;
        IoResult r = pending.get();
        if (silent) EXPECT_EQ(r.status, STATUS_CANCELLED) << "round " << round;
        else EXPECT_TRUE(r.status == STATUS_SUCCESS || r.status == STATUS_CANCELLED) << "round " << round;
        EXPECT_EQ(sim_->PendingTransfers(), 0u) << "round " << round;
    }
    EXPECT_EQ(IrpsOutstanding(), 0u);
    auto v = TakeViolations();
    EXPECT_TRUE(v.empty()) << Join(v);
}

}  // namespace
}  // namespace tethra::testing
