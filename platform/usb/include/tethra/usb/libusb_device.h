// A real recorder on the USB bus model, reached through libusb.
//
// LibusbDevice serves the bus's transfers from an opened device: standard
// and vendor control requests as control transfers (setup packet and data
// stage in one buffer, at most 65535 data bytes), bulk and interrupt
// transfers as they are (short reads allowed, an overflow is an error),
// SET_CONFIGURATION as set configuration plus claiming interface 0,
// CLEAR_FEATURE(ENDPOINT_HALT) as clear halt, a port reset as a device
// reset.  Every transfer goes out with a time limit (TransferTimeout), so a
// device that never answers cannot hold the driver, and the thread that
// plugs the device in, for good.  Completions arrive on the event thread of
// the libusb calls.
//
// LibusbRecorderPort watches for the recorder by vendor and product id and
// plugs it into the bus when it arrives (the system adds and starts the
// driver on it) and pulls it out when it leaves (the driver sees a surprise
// removal).  Where libusb has no hot plug, it looks for arrivals and
// departures about once a second.  Its status says in words why no recorder
// is there.
//
// Everything reaches libusb through LibusbCalls and LibusbHandle, a thin
// layer that tests replace.
#ifndef TETHRA_USB_LIBUSB_DEVICE_H
#define TETHRA_USB_LIBUSB_DEVICE_H

#include <tethra/usb/bus.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tethra::usb {

// One asynchronous transfer in libusb's terms.  For a control transfer the
// buffer holds the 8-byte setup packet, then the data stage.
struct LibusbRequest {
    uint8_t type = 0;      // LIBUSB_TRANSFER_TYPE_*
    uint8_t endpoint = 0;  // with the direction bit; 0 for control
    uint8_t* buffer = nullptr;
    int length = 0;
    // Milliseconds until libusb ends the transfer as timed out.
    unsigned int timeout = 0;
    // Runs once with a libusb_transfer_status and the bytes moved (control:
    // data stage only), on the event thread, unless Submit failed.
    std::function<void(int status, int actual)> done;
};

// An opened device.  Calls return libusb error codes (0 = success).
// Destroying the handle closes the device; every transfer must be over.
class LibusbHandle {
public:
    virtual ~LibusbHandle() = default;
    virtual int SetConfiguration(int value) = 0;  // -1: unconfigured
    virtual int ClaimInterface(int number) = 0;
    virtual int ReleaseInterface(int number) = 0;
    virtual int ClearHalt(uint8_t endpoint) = 0;
    virtual int ResetDevice() = 0;
    virtual int Submit(LibusbRequest& request) = 0;
    // Asks for an early end; the request then completes as cancelled (or
    // as it finished meanwhile).
    virtual int Cancel(LibusbRequest& request) = 0;
};

class LibusbCalls {
public:
    // Names a plugged-in device until it leaves.
    using DeviceId = uint32_t;
    // arrived: true when plugged in, false when pulled out.  Runs on the
    // event thread, or inside Watch for the devices already present.
    using PlugCallback = std::function<void(DeviceId device, bool arrived)>;

    virtual ~LibusbCalls() = default;
    // Whether libusb reports arrivals and departures as they happen (hot
    // plug); without it, Watch is not available and List is asked again
    // and again.
    virtual bool HotPlug() const = 0;
    // Reports the devices with these ids that are present, then each one
    // that arrives or leaves, until the calls are destroyed.
    virtual int Watch(uint16_t vendor, uint16_t product, PlugCallback callback) = 0;
    // The devices with these ids that are present now.
    virtual int List(uint16_t vendor, uint16_t product, std::vector<DeviceId>& present) = 0;
    virtual int Open(DeviceId device, std::unique_ptr<LibusbHandle>& handle) = 0;
};

// libusb itself, with an event thread of its own.  Null with a reason in
// `error` when libusb cannot start (no USB file system, say).
std::unique_ptr<LibusbCalls> MakeLibusbCalls(std::string* error);

// The time limit, in milliseconds, of a transfer of `length` bytes: a few
// seconds for a control transfer; for a bulk or interrupt transfer longer
// than the program's own limit on an access (which normally ends a slow one
// first), and growing with the length at the slowest rate a recorder moves
// data.
unsigned int TransferTimeout(TransferType type, size_t length);

// libusb's name for an error code or transfer status.
std::string LibusbErrorText(int code);

class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(std::unique_ptr<LibusbHandle> handle, uint16_t vendor, uint16_t product);
    ~LibusbDevice() override;

    void Submit(UsbTransfer* transfer) override;
    void Cancel(UsbTransfer* transfer) override;
    void Reset() override;
    std::string Identity() const override;

    // Closes the device (after removal, with no transfer left); transfers
    // submitted later fail as gone.
    void Close();

private:
    struct Pending;
    // The standard requests that map to libusb calls of their own; false
    // for every other control request.
    bool Direct(UsbTransfer* t);
    void Finish(Pending* p, int status, int actual);

    std::mutex mutex_;
    std::unique_ptr<LibusbHandle> handle_;
    std::map<UsbTransfer*, std::unique_ptr<Pending>> pending_;
    bool claimed_ = false;
    uint16_t vendor_;
    uint16_t product_;
};

class LibusbRecorderPort {
public:
    enum class State { Absent, Attached, NoPermission, Unplugged, Failed };
    struct Status {
        State state = State::Absent;
        std::string detail;  // the reason, in words, for Failed and NoPermission
    };
    using StatusCallback = std::function<void(const Status&)>;

    // Starts watching (or polling, without hot plug); a recorder already
    // present is plugged in on the port's own thread.  `changed` runs on
    // that thread.
    LibusbRecorderPort(km::System& system, UsbBus& bus, std::unique_ptr<LibusbCalls> calls, uint16_t vendor,
                       uint16_t product, StatusCallback changed = {});
    // Removes an attached recorder (waiting for its handles to close),
    // stops watching and closes libusb.
    ~LibusbRecorderPort();
    LibusbRecorderPort(const LibusbRecorderPort&) = delete;
    LibusbRecorderPort& operator=(const LibusbRecorderPort&) = delete;

    Status status() const;
    // Waits until every arrival and departure reported so far is handled.
    void WaitIdle();
    UsbBus::Port* AttachedPort() const;

private:
    struct Event {
        LibusbCalls::DeviceId device;
        bool arrived;
    };
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    void Post(LibusbCalls::DeviceId device, bool arrived);
    // Without hot plug: lists the devices and posts what came and went
    // since the last look.
    void Poll();
    void Run();
    void Arrive(LibusbCalls::DeviceId device);
    void Leave();
    void SetStatus(State state, std::string detail = {});

    km::System& system_;
    UsbBus& bus_;
    uint16_t vendor_;
    uint16_t product_;
    StatusCallback changed_;
    std::unique_ptr<LibusbCalls> calls_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> events_;
    bool busy_ = false;
    bool stop_ = false;
    bool polling_ = false;                        // set before the thread starts
    std::vector<LibusbCalls::DeviceId> present_;  // as the last poll found them (port thread)
    Status status_;
    UsbBus::Port* port_ = nullptr;
    std::shared_ptr<LibusbDevice> device_;
    LibusbCalls::DeviceId deviceId_ = 0;
    std::thread thread_;
};

}  // namespace tethra::usb

#endif
