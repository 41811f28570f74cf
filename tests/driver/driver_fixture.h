// A system with the TQUSB driver loaded and a USB bus, for the driver tests.
// Everything goes through the model: the bus plugs a simulated recorder in,
// the system adds and starts the driver, the tests use the device-file layer.
#ifndef TETHRA_TESTS_DRIVER_FIXTURE_H
#define TETHRA_TESTS_DRIVER_FIXTURE_H

#include <tethra/devio/devio.h>
#include <tethra/kernel/system.h>
#include <tethra/tqusb_interface.h>
#include <tethra/usb/bus.h>
#include <tethra/usb/sim_recorder.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tethra::testing {

using namespace km;
using tethra::devio::Handle;
using tethra::devio::IoResult;
using tethra::usb::SetupPacket;
using tethra::usb::SimRecorder;
using tethra::usb::UsbBus;

inline std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
}

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TakeViolations();
        FailAllocationAt(-1);
        system_ = std::make_unique<System>();
        ASSERT_EQ(system_->LoadDriver(TETHRA_BIN_DIR "/libTQUSB.so", u"TQUSB"), STATUS_SUCCESS);
        bus_ = std::make_unique<UsbBus>(*system_);
    }

    void TearDown() override {
        for (auto* port : ports_) {
            NodeState s = system_->State(bus_->Node(port));
            if (s == NodeState::Started || s == NodeState::Stopped) {
                EXPECT_EQ(system_->Remove(bus_->Node(port)), STATUS_SUCCESS);
            }
            if (s == NodeState::SurpriseRemoved) system_->WaitRemoved(bus_->Node(port));
        }
        ExpectClean();
        bus_.reset();
        system_.reset();
        auto v = TakeViolations();
        EXPECT_TRUE(v.empty()) << Join(v);
    }

    // The ledger is empty, no IRP is outstanding and no rule was broken.
    void ExpectClean() {
        auto blocks = PoolOutstanding();
        std::string tags;
        for (auto& b : blocks) tags += TagText(b.tag) + " ";
        EXPECT_TRUE(blocks.empty()) << "pool blocks left: " << tags;
        EXPECT_EQ(IrpsOutstanding(), 0u);
        auto v = TakeViolations();
        EXPECT_TRUE(v.empty()) << Join(v);
    }

    UsbBus::Port* Plug(std::shared_ptr<SimRecorder> sim) {
        UsbBus::Port* port = bus_->Plug(sim);
        ports_.push_back(port);
        return port;
    }

    UsbBus::Port* PlugRecorder() {
        sim_ = std::make_shared<SimRecorder>();
        port_ = Plug(sim_);
        return port_;
    }

    DeviceNode* Node() { return bus_->Node(port_); }

    static std::string InterfacePath() {
        auto paths = devio::EnumerateInterfaces(GUID_CLASS_TQUSB);
        return paths.empty() ? std::string() : paths.front();
    }

    static int32_t Open(const std::string& name, Handle& h, uint32_t access = devio::kRead | devio::kWrite) {
        return devio::Open(InterfacePath() + name, access, h);
    }

    // A vendor request as the USB link program sends it: an 8-byte data
    // block with the request code in byte 5, mapped at a 32-bit address.
    static IoResult Vendor(Handle& h, uint32_t code, uint16_t value, uint32_t length, uint8_t typeBits,
                           uint8_t request, void* out = nullptr, size_t outLength = 0) {
        uint8_t block[8] = {0, 0, 0, 0, 0, request, 0, 0};
        devio::UserBuffer mapped(block, sizeof block);
        REGISTER_REQUEST r{};
        r.Value = value;
        r.Length = length;
        r.Data = mapped.address();
        r.Index = 0;
        r.RequestTypeBits = typeBits;
        return devio::DeviceControl(h, code, &r, sizeof r, out, outLength);
    }

    // Waits (without a time limit; the test's own timeout guards it) until
    // the bus holds n requests of the port.
    void WaitInFlight(size_t n) {
        while (bus_->InFlight(port_) < n) std::this_thread::yield();
    }

    std::unique_ptr<System> system_;
    std::unique_ptr<UsbBus> bus_;
    std::shared_ptr<SimRecorder> sim_;
    UsbBus::Port* port_ = nullptr;
    std::vector<UsbBus::Port*> ports_;
};

}  // namespace tethra::testing

#endif
