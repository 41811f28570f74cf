// The USB bus under the driver: a bus driver of the kernel model whose
// physical device objects take URBs and pass them, as transfers, to the
// device at the other end of the port.  The device is a seam: the simulated
// recorder (sim_recorder.h) in tests and the demo, a real device behind
// libusb (libusb_device.h).
#ifndef TETHRA_USB_BUS_H
#define TETHRA_USB_BUS_H

#include <tethra/kernel/system.h>
#include <tethra/usb/usbdi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tethra::usb {

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    bool operator==(const SetupPacket&) const = default;
};

enum class TransferType { Control, Isochronous, Bulk, Interrupt };

// One transfer as the device sees it.  The device calls done exactly once,
// from Submit or later from any thread, after setting status and actual.
struct UsbTransfer {
    TransferType type = TransferType::Control;
    uint8_t endpoint = 0;  // with the direction bit; 0 for control
    SetupPacket setup;     // control transfers
    uint8_t* buffer = nullptr;
    size_t length = 0;
    size_t actual = 0;
    km::USBD_STATUS status = km::USBD_STATUS_SUCCESS;
    std::function<void(UsbTransfer&)> done;
    bool In() const { return type == TransferType::Control ? (setup.bmRequestType & 0x80) != 0 : (endpoint & 0x80) != 0; }
};

// "VID_xxxx&PID_xxxx": how a device's ids appear in its instance path.
std::string IdentityOf(uint16_t vendor, uint16_t product);

// The device at the other end of a port.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual void Submit(UsbTransfer* transfer) = 0;
    // Finishes the transfer with USBD_STATUS_CANCELED when it is still
    // pending; does nothing when it has already finished.
    virtual void Cancel(UsbTransfer* transfer) = 0;
    // A port reset.
    virtual void Reset() = 0;
    // "VID_xxxx&PID_xxxx", part of the device's instance path.
    virtual std::string Identity() const = 0;
};

class UsbBus {
public:
    struct Port;
    struct PnpEvent {
        uint8_t minor;
        km::NTSTATUS statusOnArrival;
    };
    struct PowerEvent {
        km::POWER_STATE_TYPE type;
        int state;
    };

    explicit UsbBus(km::System& system);
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Plugs a device in: a physical device object is created and reported to
    // the system, which adds and starts the service's driver on it.
    Port* Plug(std::shared_ptr<UsbDevice> device, const std::u16string& service = u"TQUSB");
    km::DeviceNode* Node(Port* port) const;
    km::DEVICE_OBJECT* Pdo(Port* port) const;
    // Pulls the device out: new transfers fail, the system sends
    // SURPRISE_REMOVAL and, once every handle is closed, REMOVE_DEVICE.
    void Unplug(Port* port);
    // Takes the device away as the system does when it shuts down: an
    // orderly removal while it is started (a surprise removal when that is
    // refused), then waits until the device is gone.
    void Detach(Port* port);

    // The port status word the bus reports: connected, and enabled unless
    // disabled here (a port reset enables it again).
    void SetPortEnabled(Port* port, bool enabled);
    int PortResets(Port* port) const;
    // Makes the hub fail the port requests of this control code
    // (IOCTL_INTERNAL_USB_GET_PORT_STATUS or IOCTL_INTERNAL_USB_RESET_PORT)
    // with the status given; STATUS_SUCCESS lets them work again.
    void FailPortRequest(Port* port, km::ULONG code, km::NTSTATUS status);
    // Fails device power-up (D0) requests at the bus.
    void FailPowerUp(Port* port, bool fail);
    std::vector<PnpEvent> PnpLog(Port* port) const;
    std::vector<PowerEvent> PowerLog(Port* port) const;
    // Requests of this port that are at the device.
    size_t InFlight(Port* port) const;

private:
    km::System& system_;
    km::DRIVER_OBJECT* driver_;
    std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace tethra::usb

#endif
