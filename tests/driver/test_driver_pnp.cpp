// Start, stop, removal, power and allocation failures of TQUSB, driven
// through the model's Plug and Play and power managers.
#include "driver_fixture.h"

#include <atomic>
#include <future>

namespace tethra::testing {
namespace {

using DriverPnp = DriverFixture;
using PE = UsbBus::PowerEvent;

// Builds a configuration block with one interface and the given count of 7-byte endpoint entries
// after an 18-byte head, then writes totalLength into bytes 2 and 3, low byte first. If
// totalLength is zero, the built size is used: Config(0, 2) is 18 + 2 * 7 = 32 bytes and names 32.
// A larger length pads with zeros, so Config(300, 2) is 300 bytes. A smaller one only changes the
// named total, so Config(5, 2) still sends 32 bytes but names 5.
std::vector<uint8_t> Config(uint16_t totalLength, int endpoints) {
    std::vector<uint8_t> c = {0x09, 0x02, 0, 0, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00,
                              static_cast<uint8_t>(endpoints), 0xFF, 0x00, 0x00, 0x00};
    for (int i = 0; i < endpoints; ++i) {
        // Even indexes get the 0x80 bit and odd ones do not, and the number is i + 1. So i = 0
        // gives 0x81, i = 1 gives 0x02 and i = 2 gives 0x83.
        uint8_t address = static_cast<uint8_t>((i % 2 == 0 ? 0x80 : 0x00) | (i + 1));
        c.insert(c.end(), {0x07, 0x05, address, 0x02, 0x40, 0x00, 0x00});
    }
    // The length fields are written after the resize, so their own bytes are counted in the size
    // but are never zero-padded over.
    if (totalLength == 0) totalLength = static_cast<uint16_t>(c.size());
    c.resize(std::max<size_t>(c.size(), totalLength), 0);
    c[2] = static_cast<uint8_t>(totalLength & 0xFF);
    c[3] = static_cast<uint8_t>(totalLength >> 8);
    return c;
}

// Follows one node from add through start, a pass-through request, and removal with no handle
// open, checking each step against what the bus and the recorder saw.
TEST_F(DriverPnp, StartReadsDescriptorsSelectsInterfaceAndOffersTheInterface) {
    PlugRecorder();
    EXPECT_EQ(system_->AddStatus(Node()), STATUS_SUCCESS);
    EXPECT_EQ(system_->StartStatus(Node()), STATUS_SUCCESS);
    EXPECT_EQ(system_->State(Node()), NodeState::Started);
    // Order matters: both descriptors are read before the configuration is selected, and the two
    // one-byte reads come only after the selection.
    EXPECT_EQ(sim_->Setups(), (std::vector<SetupPacket>{
                                  {0x80, 6, 0x0100, 0, 18},   // device descriptor
                                  {0x80, 6, 0x0200, 0, 265},  // configuration descriptor
                                  {0x00, 9, 1, 0, 0},         // select configuration 1
                                  {0x80, 8, 0, 0, 1},         // GET_CONFIGURATION
                                  {0x81, 10, 0, 0, 1},        // GET_INTERFACE
                              }));
    EXPECT_EQ(sim_->Configuration(), 1);
    EXPECT_TRUE(system_->Capabilities(Node()).SurpriseRemovalOK);
    EXPECT_TRUE(system_->Capabilities(Node()).Removable);
    auto paths = devio::EnumerateInterfaces(GUID_CLASS_TQUSB);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("{58a76c10-636e-45c3-8ebf-c0f7ece18c1c}"), std::string::npos);
    bool driverTag = false;
    // Passes if any pool tag used during the run reads "Wdm ". Any number of tags may be in use.
    for (ULONG tag : PoolTagsUsed()) driverTag |= TagText(tag) == "Wdm ";
    EXPECT_TRUE(driverTag);

    // A request the driver does not handle reaches the bus with its status.
    EXPECT_EQ(system_->SendPnp(Node(), IRP_MN_QUERY_ID, STATUS_NOT_SUPPORTED), STATUS_NOT_SUPPORTED);
    // The log is in arrival order, so front() is the start that PlugRecorder sent and back() is
    // the query that was just passed down.
    auto log = bus_->PnpLog(port_);
    EXPECT_EQ(log.back().minor, IRP_MN_QUERY_ID);
    EXPECT_EQ(log.back().statusOnArrival, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(log.front().minor, IRP_MN_START_DEVICE);
    EXPECT_EQ(log.front().statusOnArrival, STATUS_SUCCESS);

    // Removal with no handle open disables the interface and frees everything.
    EXPECT_EQ(system_->Remove(Node()), STATUS_SUCCESS);
    EXPECT_TRUE(devio::EnumerateInterfaces(GUID_CLASS_TQUSB).empty());
    // Checks that the bus's own device object was deleted, which also means the driver has let go
    // of every reference it held to it.
    EXPECT_TRUE(KmIsDeviceDeleted(bus_->Pdo(port_)));
    ExpectClean();
}

// Each case plugs a fresh recorder with a faulty descriptor, then checks the start status and how
// many configuration reads the driver made. A started device must still report an 18-byte device
// descriptor, and a failed one must leave no interface behind.
TEST_F(DriverPnp, DevicesThatLieAboutTheirDescriptorsAreBounded) {
    struct Case {
        const char* what;
        std::vector<uint8_t> device;
        std::function<std::optional<SimRecorder::ControlReply>(const SetupPacket&)> handler;
        std::vector<uint8_t> config;
        NTSTATUS start;
        int configReads;
    };
    // longLength changes only the first byte of the recorder's device descriptor, so every other
    // field still describes the recorder.
    auto recorderDevice = SimRecorder::RecorderDeviceDescriptor();
    auto longLength = recorderDevice;
    longLength[0] = 0xFF;
    // Each configuration read returns exactly wLength bytes but names wLength + 1. A read of N
    // bytes therefore always looks one byte short, and the case expects the driver to give up
    // after its second read.
    auto growing = [](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if (s.bRequest != 6 || (s.wValue >> 8) != 2) return std::nullopt;
        // Names a total one byte longer than whatever was asked for.
        std::vector<uint8_t> c = Config(0, 2);
        // Truncates or pads the 32-byte block to the requested length before the total is patched
        // in. Bytes 2 and 3 must therefore exist, so wLength is assumed to be at least 4.
        c.resize(s.wLength, 0);
        uint16_t total = static_cast<uint16_t>(s.wLength + 1);
        c[2] = static_cast<uint8_t>(total);
        c[3] = static_cast<uint8_t>(total >> 8);
        return SimRecorder::ControlReply{0, c, false};
    };
    // Answers device descriptor reads with only 8 bytes. The case expects the start to fail before
    // any configuration read is made.
    auto shortDevice = [](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if (s.bRequest == 6 && (s.wValue >> 8) == 1)
            return SimRecorder::ControlReply{0, {0x12, 0x01, 0x10, 0x01, 0, 0, 0, 0x40}, false};
        return std::nullopt;
    };
    // A stall status with no data is returned only for configuration reads. Device descriptor
    // reads still fall through to the recorder.
    auto stallConfig = [](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if (s.bRequest == 6 && (s.wValue >> 8) == 2) return SimRecorder::ControlReply{km::USBD_STATUS_STALL_PID, {}, false};
        return std::nullopt;
    };
    // A null handler leaves the recorder's default replies in place. configReads counts
    // GET_DESCRIPTOR requests for the configuration type only.
    const Case cases[] = {
        {"device descriptor claiming 255 bytes", longLength, nullptr, Config(0, 2), STATUS_SUCCESS, 1},
        {"device descriptor of 8 bytes", recorderDevice, shortDevice, Config(0, 2), STATUS_DEVICE_DATA_ERROR, 0},
        {"configuration longer than the first read", recorderDevice, nullptr, Config(300, 2), STATUS_SUCCESS, 2},
        {"configuration whose length keeps growing", recorderDevice, growing, Config(0, 2), STATUS_DEVICE_DATA_ERROR, 2},
        {"configuration naming 5 bytes", recorderDevice, nullptr, Config(5, 2), STATUS_DEVICE_DATA_ERROR, 1},
        {"configuration read stalls", recorderDevice, stallConfig, Config(0, 2), STATUS_UNSUCCESSFUL, 1},
    };
    for (const Case& c : cases) {
        auto sim = std::make_shared<SimRecorder>(c.device, c.config);
        // The handler is set before Plug, so the start that Plug triggers already sees the faulty
        // replies.
        if (c.handler) sim->SetControlHandler(c.handler);
        UsbBus::Port* port = Plug(sim);
        EXPECT_EQ(system_->StartStatus(bus_->Node(port)), c.start) << c.what;
        int reads = 0;
        // bRequest 6 with a high wValue byte of 2 is a configuration-descriptor read, the same
        // filter the handlers use.
        for (auto& s : sim->Setups()) reads += s.bRequest == 6 && (s.wValue >> 8) == 2;
        EXPECT_EQ(reads, c.configReads) << c.what;
        if (NT_SUCCESS(c.start)) {
            Handle device;
            ASSERT_EQ(Open("", device), STATUS_SUCCESS) << c.what;
            std::vector<uint8_t> out(300);
            // The output buffer holds 300 bytes, so an 18-byte result shows the driver capped the
            // reply itself rather than being limited by the caller's buffer.
            IoResult r = devio::DeviceControl(device, IOCTL_TQ_GET_DEVICE_DESCRIPTOR, nullptr, 0, out.data(), out.size());
            EXPECT_EQ(r.bytes, 18u) << c.what;
            device.Close();
            EXPECT_EQ(system_->Remove(bus_->Node(port)), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(system_->State(bus_->Node(port)), NodeState::Failed) << c.what;
            EXPECT_TRUE(devio::EnumerateInterfaces(GUID_CLASS_TQUSB).empty()) << c.what;
        }
        // Runs once per case, so a leak from one case cannot be hidden by a later one.
        ExpectClean();
    }
}

// A configuration with 12 endpoints still gives exactly ten openable pipe names, and any further
// name is refused with STATUS_INSUFFICIENT_RESOURCES.
TEST_F(DriverPnp, TwelveEndpointsNameTenPipes) {
    auto sim = std::make_shared<SimRecorder>(SimRecorder::RecorderDeviceDescriptor(), Config(0, 12));
    UsbBus::Port* port = Plug(sim);
    ASSERT_EQ(system_->StartStatus(bus_->Node(port)), STATUS_SUCCESS);
    std::vector<Handle> pipes(10);
    // The names are "\PIPE0" followed by one digit, so i = 0 to 9 gives \PIPE00 to \PIPE09.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Open("\\PIPE0" + std::to_string(i), pipes[i]), STATUS_SUCCESS) << i;
    Handle extra;
    EXPECT_EQ(Open("\\PIPE10", extra), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Open("\\PIPE0X", extra), STATUS_INSUFFICIENT_RESOURCES);
}

// Stopping cancels waiting transfers, unconfigures the device and refuses new I/O while open
// handles stay valid. A later start redoes the whole descriptor sequence, and the same handles
// work again.
TEST_F(DriverPnp, StopAndStartKeepOpenHandlesAndRefuseIoMeanwhile) {
    PlugRecorder();
    Handle in, out, device;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    ASSERT_EQ(Open("\\PIPE01", out), STATUS_SUCCESS);
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);

    uint8_t buffer[64];
    auto blocked = std::async(std::launch::async, [&] { return devio::Read(in, buffer, sizeof buffer); });
    // The stop must come only after the read is waiting at the bus. Otherwise the read might
    // arrive after the stop and be refused instead of cancelled.
    WaitInFlight(1);
    EXPECT_EQ(system_->Stop(Node()), STATUS_SUCCESS);
    EXPECT_EQ(blocked.get().status, STATUS_CANCELLED);  // a stop cancels what waits at the bus
    // Configuration 0 shows the stop unselected the configuration, and no transfer is left waiting
    // in the recorder.
    EXPECT_EQ(sim_->Configuration(), 0);
    EXPECT_EQ(sim_->PendingTransfers(), 0u);

    Handle other;
    // Every path is checked while stopped: read, write, a new open, a vendor request on the device
    // handle and a pipe reset. Each one must report STATUS_DEVICE_NOT_READY.
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(devio::Write(out, buffer, 1).status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Open("\\PIPE00", other), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Vendor(device, IOCTL_WRITE_REGISTERS, 0, 0, 0x40, 0xA2).status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(devio::DeviceControl(in, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_DEVICE_NOT_READY);

    // Clearing the logs makes front() below the first setup of the restart rather than of the
    // original start.
    sim_->ClearLogs();
    EXPECT_EQ(system_->Start(Node()), STATUS_SUCCESS);
    EXPECT_EQ(sim_->Configuration(), 1);
    EXPECT_EQ(sim_->Setups().front(), (SetupPacket{0x80, 6, 0x0100, 0, 18}));  // the whole start again
    // The old handles still own their pipes and work on the new configuration.
    EXPECT_EQ(Open("\\PIPE00", other), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Open("\\PIPE01", other), STATUS_INSUFFICIENT_RESOURCES);
    sim_->QueueIn(SimRecorder::kBulkIn, {4, 5, 6});
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).bytes, 3u);
    EXPECT_EQ(devio::Write(out, buffer, 3).bytes, 3u);
    std::vector<uint8_t> descriptor(18);
    EXPECT_EQ(devio::DeviceControl(device, IOCTL_TQ_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor.data(), 18).bytes, 18u);
    in.Close();
    EXPECT_EQ(Open("\\PIPE00", other), STATUS_SUCCESS);

    // A stop that cannot get its memory fails and leaves the device running.
    FailAllocationAt(0);
    EXPECT_EQ(system_->Stop(Node()), STATUS_INSUFFICIENT_RESOURCES);
    FailAllocationAt(-1);
    sim_->QueueIn(SimRecorder::kBulkIn, {1});
    EXPECT_EQ(devio::Read(other, buffer, sizeof buffer).bytes, 1u);
}

// An unplug during a pending read must end the read, hide the interface at once and refuse further
// use of old handles. The node may finish removal only after the last handle closes.
TEST_F(DriverPnp, SurpriseRemovalEndsABlockedReadAndHidesTheDevice) {
    PlugRecorder();
    Handle in, device;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    // The path is saved before the unplug, because the interface can no longer be listed
    // afterwards.
    std::string path = InterfacePath();
    uint8_t buffer[64];
    auto blocked = std::async(std::launch::async, [&] { return devio::Read(in, buffer, sizeof buffer); });
    // The unplug must come only after the read is in flight, or the cancellation being checked
    // would not happen.
    WaitInFlight(1);
    bus_->Unplug(port_);
    // The driver cancelled the read itself before the request went down.
    EXPECT_EQ(blocked.get().status, STATUS_CANCELLED);
    EXPECT_TRUE(devio::EnumerateInterfaces(GUID_CLASS_TQUSB).empty());
    Handle again;
    EXPECT_EQ(devio::Open(path, devio::kRead | devio::kWrite, again), STATUS_OBJECT_NAME_NOT_FOUND);
    // Two different refusals: pipe I/O reports a pending delete, while the device-handle request
    // reports STATUS_DEVICE_DATA_ERROR.
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).status, STATUS_DELETE_PENDING);
    EXPECT_EQ(devio::DeviceControl(device, IOCTL_TQ_GET_DEVICE_DESCRIPTOR, nullptr, 0, buffer, sizeof buffer).status,
              STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(system_->State(Node()), NodeState::SurpriseRemoved);
    in.Close();
    device.Close();
    // Removal finishes only after both closes, so the wait must follow them.
    system_->WaitRemoved(Node());
    auto log = bus_->PnpLog(port_);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].minor, IRP_MN_SURPRISE_REMOVAL);
    EXPECT_EQ(log.back().minor, IRP_MN_REMOVE_DEVICE);
    ExpectClean();
}

// The device descriptor read stalls while `stall` is set: every start fails.
SimRecorder::ControlHandler StallDeviceDescriptor(std::shared_ptr<std::atomic<bool>> stall) {
    // The lambda captures the shared pointer by value, so the flag lives as long as the handler.
    // The test can still flip it after the handler is installed.
    return [stall](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        if (*stall && s.bRequest == 6 && (s.wValue >> 8) == 1)
            return SimRecorder::ControlReply{km::USBD_STATUS_STALL_PID, {}, false};
        return std::nullopt;
    };
}

// A failed first start tears down the stack at once. After that every manager entry returns
// STATUS_INVALID_DEVICE_STATE, and an unplug sends nothing more to the bus.
TEST_F(DriverPnp, UnplugAfterAFailedStartRemovesNothingTwice) {
    sim_ = std::make_shared<SimRecorder>();
    // The flag starts true, so the very first device descriptor read stalls, and no later read is
    // needed.
    sim_->SetControlHandler(StallDeviceDescriptor(std::make_shared<std::atomic<bool>>(true)));
    port_ = Plug(sim_);
    EXPECT_EQ(system_->StartStatus(Node()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(system_->State(Node()), NodeState::Failed);
    ExpectClean();
    // Recorded after the failed start so the unplug below can be shown to add no request.
    size_t requests = bus_->PnpLog(port_).size();
    EXPECT_EQ(bus_->PnpLog(port_).back().minor, IRP_MN_REMOVE_DEVICE);

    // The stack is gone: no entry of the manager sends it anything more.
    EXPECT_EQ(system_->Stop(Node()), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(system_->Start(Node()), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(system_->Remove(Node()), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(system_->SendPnp(Node(), IRP_MN_QUERY_ID, STATUS_NOT_SUPPORTED), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(system_->SetDevicePower(Node(), PowerDeviceD3), STATUS_INVALID_DEVICE_STATE);
    bus_->Unplug(port_);
    EXPECT_EQ(system_->State(Node()), NodeState::Failed);
    EXPECT_EQ(bus_->PnpLog(port_).size(), requests);
    ExpectClean();
}

// The start inside PlugRecorder succeeds because the flag is still false. Setting it only after
// the stop makes the restart the first start that fails.
TEST_F(DriverPnp, RestartThatFailsWithAHandleOpenRemovesTheDeviceAtItsClose) {
    auto stall = std::make_shared<std::atomic<bool>>(false);
    PlugRecorder();
    sim_->SetControlHandler(StallDeviceDescriptor(stall));
    Handle in, device;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    ASSERT_EQ(system_->Stop(Node()), STATUS_SUCCESS);
    *stall = true;
    EXPECT_EQ(system_->Start(Node()), STATUS_UNSUCCESSFUL);

    // The handles keep the device until they are closed; it is gone for
    // everyone else, and what they send fails.
    EXPECT_EQ(system_->State(Node()), NodeState::SurpriseRemoved);
    EXPECT_EQ(bus_->PnpLog(port_).back().minor, IRP_MN_SURPRISE_REMOVAL);
    EXPECT_TRUE(devio::EnumerateInterfaces(GUID_CLASS_TQUSB).empty());
    uint8_t buffer[64];
    EXPECT_EQ(devio::Read(in, buffer, sizeof buffer).status, STATUS_DELETE_PENDING);
    EXPECT_EQ(Vendor(device, IOCTL_WRITE_REGISTERS, 0, 0, 0x40, 0xA2).status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(system_->Stop(Node()), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(system_->Start(Node()), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(system_->Remove(Node()), STATUS_INVALID_DEVICE_STATE);
    // The fixture collects rule violations seen during the run, and none may appear between the
    // failed restart and the closes.
    auto violations = TakeViolations();
    EXPECT_TRUE(violations.empty()) << Join(violations);

    EXPECT_EQ(in.Close(), STATUS_SUCCESS);
    EXPECT_EQ(device.Close(), STATUS_SUCCESS);
    // The remove request is sent only once both handles are closed, so the wait follows the second
    // close.
    system_->WaitRemoved(Node());
    EXPECT_EQ(system_->State(Node()), NodeState::Failed);
    EXPECT_EQ(bus_->PnpLog(port_).back().minor, IRP_MN_REMOVE_DEVICE);
    bus_->Unplug(port_);
    ExpectClean();
}

// Starts, stops and removes given in the wrong state, and state-changing minor codes sent as plain
// requests, are all refused without reaching the bus. Each refusal is confirmed by an unchanged
// PnP log length.
TEST_F(DriverPnp, StateChangesOutOfSequenceAreRefused) {
    PlugRecorder();
    size_t requests = bus_->PnpLog(port_).size();
    EXPECT_EQ(system_->Start(Node()), STATUS_INVALID_DEVICE_STATE);  // already started
    // These four minor codes are refused as raw requests with STATUS_INVALID_DEVICE_REQUEST,
    // whatever status the caller suggests for them.
    for (UCHAR minor : {IRP_MN_START_DEVICE, IRP_MN_STOP_DEVICE, IRP_MN_REMOVE_DEVICE, IRP_MN_SURPRISE_REMOVAL})
        EXPECT_EQ(system_->SendPnp(Node(), minor, STATUS_NOT_SUPPORTED), STATUS_INVALID_DEVICE_REQUEST) << int(minor);
    EXPECT_EQ(bus_->PnpLog(port_).size(), requests);
    ASSERT_EQ(system_->Stop(Node()), STATUS_SUCCESS);
    requests = bus_->PnpLog(port_).size();
    EXPECT_EQ(system_->Stop(Node()), STATUS_INVALID_DEVICE_STATE);  // already stopped
    EXPECT_EQ(bus_->PnpLog(port_).size(), requests);
    EXPECT_EQ(system_->Start(Node()), STATUS_SUCCESS);
    EXPECT_EQ(system_->Remove(Node()), STATUS_SUCCESS);
    requests = bus_->PnpLog(port_).size();
    // A second remove is refused, and the unplug that follows leaves the node in Removed with no
    // new request logged.
    EXPECT_EQ(system_->Remove(Node()), STATUS_INVALID_DEVICE_STATE);
    bus_->Unplug(port_);
    EXPECT_EQ(system_->State(Node()), NodeState::Removed);
    EXPECT_EQ(bus_->PnpLog(port_).size(), requests);
    ExpectClean();
}

// A remove with a handle open is vetoed. The bus then gets a cancel-remove, and the node stays
// started.
TEST_F(DriverPnp, RemoveIsRefusedWhileAHandleIsOpen) {
    PlugRecorder();
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    EXPECT_EQ(system_->Remove(Node()), STATUS_ACCESS_DENIED);
    EXPECT_EQ(bus_->PnpLog(port_).back().minor, IRP_MN_CANCEL_REMOVE_DEVICE);
    EXPECT_EQ(system_->State(Node()), NodeState::Started);
}

// An open of the device interface held between finding the interface and
// sending its create (the hook parks it there) while the device is being
// removed: the open's reference keeps the device, so its create reaches a
// live driver, never a deleted device object.
class ParkedOpen {
public:
    // Installs a hook that runs on each open. Only the first caller is parked, so later opens in
    // the same test go through at once.
    ParkedOpen() {
        KmSetOpenHook([this] {
            // exchange makes the parking happen once. That matters because parked_.set_value and
            // release_.get_future may each be called only once on their promises.
            if (used_.exchange(true)) return;
            parked_.set_value();
            release_.get_future().wait();
        });
    }
    ~ParkedOpen() {
        // Unblocks a parked open that Finish never released, so the wait below cannot hang the
        // test. The hook is cleared last, after the open thread has finished with it.
        if (!released_) release_.set_value();  // a test that stopped early
        if (opening_.valid()) opening_.wait();
        KmSetOpenHook(nullptr);
    }
    // Starts the open and returns once it is parked.
    void Start(const std::string& path) {
        // The open runs on its own thread because the hook blocks it. path is captured by value,
        // and the result goes into handle_.
        opening_ = std::async(std::launch::async, [this, path] {
            return devio::Open(path, devio::kRead | devio::kWrite, handle_);
        });
        // Returns only after the hook has run, so the caller knows the lookup is done and the
        // create has not been sent yet. Start may be called once per object.
        parked_.get_future().wait();
    }
    // Lets the parked open send its create and returns that create's status. It must follow Start
    // and be called once, since release_ can be set only once.
    int32_t Finish() {
        released_ = true;
        release_.set_value();
        return opening_.get();
    }
    Handle& handle() { return handle_; }

private:
    std::atomic<bool> used_{false};
    std::promise<void> parked_;
    std::promise<void> release_;
    bool released_ = false;
    Handle handle_;
    std::future<int32_t> opening_;
};

// An unplug while an open is parked must keep the stack until the open ends. The create then
// reaches a surprise-removed driver and is refused, and only after that is the device removed.
TEST_F(DriverPnp, SurpriseRemovalWaitsForAnOpenBetweenLookupAndCreate) {
    PlugRecorder();
    ParkedOpen open;
    open.Start(InterfacePath());
    bus_->Unplug(port_);
    // The stack stays until the open is over.
    EXPECT_EQ(system_->State(Node()), NodeState::SurpriseRemoved);
    EXPECT_EQ(bus_->PnpLog(port_).back().minor, IRP_MN_SURPRISE_REMOVAL);
    // The surprise-removed driver refuses the create; then the device goes.
    EXPECT_EQ(open.Finish(), STATUS_DELETE_PENDING);
    // The open refused its create, so no handle keeps the device. The remove follows without any
    // close.
    system_->WaitRemoved(Node());
    EXPECT_EQ(bus_->PnpLog(port_).back().minor, IRP_MN_REMOVE_DEVICE);
    ExpectClean();
}

// A remove while an open is parked is vetoed as if a handle were open. That open then completes
// normally, and removal succeeds once its handle is closed.
TEST_F(DriverPnp, RemoveIsRefusedWhileAnOpenIsBetweenLookupAndCreate) {
    PlugRecorder();
    ParkedOpen open;
    open.Start(InterfacePath());
    EXPECT_EQ(system_->Remove(Node()), STATUS_ACCESS_DENIED);
    EXPECT_EQ(system_->State(Node()), NodeState::Started);
    EXPECT_EQ(open.Finish(), STATUS_SUCCESS);
    open.handle().Close();
    EXPECT_EQ(system_->Remove(Node()), STATUS_SUCCESS);
    ExpectClean();
}

// Twelve reads wait at the bus at once, and a stop must cancel all of them, leaving nothing in
// flight. A start afterwards must still succeed.
TEST_F(DriverPnp, EveryPendingTransferIsCancelledAtStopWithoutALimit) {
    PlugRecorder();
    Handle in;
    ASSERT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS);
    constexpr int kReads = 12;
    // The buffers are sized before the reads start, so the vector never reallocates under the
    // threads writing into it. Each lambda copies i and shares the vector by reference.
    std::vector<std::array<uint8_t, 64>> buffers(kReads);
    std::vector<std::future<IoResult>> reads;
    for (int i = 0; i < kReads; ++i)
        reads.push_back(std::async(std::launch::async, [&, i] { return devio::Read(in, buffers[i].data(), 64); }));
    // The stop waits until all twelve reads are at the bus, so each one is cancelled there rather
    // than refused.
    WaitInFlight(kReads);
    EXPECT_EQ(system_->Stop(Node()), STATUS_SUCCESS);
    for (auto& r : reads) EXPECT_EQ(r.get().status, STATUS_CANCELLED);
    EXPECT_EQ(bus_->InFlight(port_), 0u);
    EXPECT_EQ(system_->Start(Node()), STATUS_SUCCESS);
}

TEST_F(DriverPnp, PowerTransitionsAskForTheDeviceStateFirst) {
    PlugRecorder();
    // Returns the power events logged after index from, so each step checks only what its own
    // transition sent.
    auto since = [&](size_t from) {
        auto log = bus_->PowerLog(port_);
        return std::vector<PE>(log.begin() + static_cast<long>(from), log.end());
    };
    // Compares type and state pairwise and in order. A missing, extra or reordered request fails
    // the match.
    auto same = [](const std::vector<PE>& a, const std::vector<std::pair<POWER_STATE_TYPE, int>>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].type != b[i].first || a[i].state != b[i].second) return false;
        return true;
    };
    struct Step {
        const char* what;
        SYSTEM_POWER_STATE state;
        std::vector<std::pair<POWER_STATE_TYPE, int>> atBus;
    };
    // Each system transition sends a device power request first, and only when the device state
    // must change. The system request always follows. So a second working state sends only the
    // system request, and hibernate after standby needs no new D3.
    const Step steps[] = {
        {"first working state: the device goes to D0 first", PowerSystemWorking,
         {{DevicePowerState, PowerDeviceD0}, {SystemPowerState, PowerSystemWorking}}},
        {"working again: nothing to change", PowerSystemWorking, {{SystemPowerState, PowerSystemWorking}}},
        {"standby: D3 first", PowerSystemSleeping1, {{DevicePowerState, PowerDeviceD3}, {SystemPowerState, PowerSystemSleeping1}}},
        {"hibernate from standby: already D3", PowerSystemHibernate, {{SystemPowerState, PowerSystemHibernate}}},
        {"back to work", PowerSystemWorking, {{DevicePowerState, PowerDeviceD0}, {SystemPowerState, PowerSystemWorking}}},
    };
    for (const Step& s : steps) {
        size_t from = bus_->PowerLog(port_).size();
        auto statuses = system_->SetSystemPower(s.state);
        // One status per node. Only this fixture's node exists, so exactly one is expected.
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], STATUS_SUCCESS) << s.what;
        EXPECT_TRUE(same(since(from), s.atBus)) << s.what;
    }

    // A failed power-up reports its failure and leaves the device out of D0,
    // so the next working state asks for D0 again.
    EXPECT_EQ(system_->SetDevicePower(Node(), PowerDeviceD3), STATUS_SUCCESS);
    bus_->FailPowerUp(port_, true);
    EXPECT_EQ(system_->SetDevicePower(Node(), PowerDeviceD0), STATUS_UNSUCCESSFUL);
    bus_->FailPowerUp(port_, false);
    size_t from = bus_->PowerLog(port_).size();
    system_->SetSystemPower(PowerSystemWorking);
    // The failed power-up left the device out of D0, so this working state sends a D0 request
    // again before the system request.
    EXPECT_TRUE(same(since(from), {{DevicePowerState, PowerDeviceD0}, {SystemPowerState, PowerSystemWorking}}));

    // When no device request can be made the system request still goes down.
    from = bus_->PowerLog(port_).size();
    // Fails the first allocation of the transition, so no device request can be built. The system
    // request must still go down and succeed.
    FailAllocationAt(0);
    auto statuses = system_->SetSystemPower(PowerSystemSleeping3);
    FailAllocationAt(-1);
    EXPECT_EQ(statuses, std::vector<NTSTATUS>{STATUS_SUCCESS});
    EXPECT_TRUE(same(since(from), {{SystemPowerState, PowerSystemSleeping3}}));
}

// Fails allocation number n of a plug, for n = 0, 1, 2 and so on, until a plug makes fewer than n
// + 1 allocations. Each failure must either fail the node with STATUS_INSUFFICIENT_RESOURCES and
// no interface, or leave a working device, and no resources may be left behind either way.
TEST_F(DriverPnp, AllocationFailureAtEveryStepOfAddAndStartLeavesNothingBehind) {
    long n = 0;
    for (; n < 200; ++n) {
        auto sim = std::make_shared<SimRecorder>();
        FailAllocationAt(n);
        UsbBus::Port* port = Plug(sim);
        // Tells whether allocation n was reached during the plug. If it was not, every allocation
        // in add and start succeeded, and the loop has covered them all.
        bool hit = InjectedFailureHit();
        FailAllocationAt(-1);
        DeviceNode* node = bus_->Node(port);
        if (!hit) {
            EXPECT_EQ(system_->State(node), NodeState::Started);
            EXPECT_EQ(system_->Remove(node), STATUS_SUCCESS);
            ExpectClean();
            break;
        }
        if (system_->State(node) == NodeState::Failed) {
            // If the add succeeded, the failure must be in the start, so the start status is
            // checked. Otherwise the add status is checked.
            NTSTATUS st = NT_SUCCESS(system_->AddStatus(node)) ? system_->StartStatus(node) : system_->AddStatus(node);
            EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
            EXPECT_TRUE(devio::EnumerateInterfaces(GUID_CLASS_TQUSB).empty()) << "allocation " << n;
        } else {
            // Only the two informational requests after the selection may be
            // skipped; the device still works.
            EXPECT_EQ(system_->State(node), NodeState::Started) << "allocation " << n;
            Handle in;
            EXPECT_EQ(Open("\\PIPE00", in), STATUS_SUCCESS) << "allocation " << n;
            in.Close();
            EXPECT_EQ(system_->Remove(node), STATUS_SUCCESS);
        }
        ExpectClean();
    }
    // Bounds the number of allocations made by add and start: more than 10, and fewer than the 200
    // the loop tries.
    EXPECT_GT(n, 10);
    EXPECT_LT(n, 200);
}

// A vendor request that the recorder holds without ever replying must be ended by an unplug with a
// failure status. The node is then removed after the handle closes.
TEST_F(DriverPnp, UnplugEndsAVendorRequestTheRecorderNeverAnswers) {
    PlugRecorder();
    sim_->SetControlHandler([](const SetupPacket& s) -> std::optional<SimRecorder::ControlReply> {
        // Only bRequest 0x50 is held, which is the request the vendor call below sends. The true
        // third field, with no data, is what keeps it unanswered in this test.
        if (s.bRequest == 0x50) return SimRecorder::ControlReply{0, {}, true};
        return std::nullopt;
    });
    Handle device;
    ASSERT_EQ(Open("", device), STATUS_SUCCESS);
    auto blocked = std::async(std::launch::async, [&] { return Vendor(device, IOCTL_WRITE_REGISTERS, 0, 0, 0xC0, 0x50); });
    while (sim_->PendingTransfers() == 0) std::this_thread::yield();
    bus_->Unplug(port_);
    IoResult r = blocked.get();
    EXPECT_FALSE(r.ok());
    device.Close();
    system_->WaitRemoved(Node());
    ExpectClean();
}

}  // namespace
}  // namespace tethra::testing
