// A simulated recorder on the USB bus: its own descriptors (one interface
// with a bulk IN and a bulk OUT endpoint), a log of every setup packet and
// every OUT payload, IN data queued by the test, and faults on demand:
// stalls, silence, overflowing packets, lying descriptors.
#ifndef TETHRA_USB_SIM_RECORDER_H
#define TETHRA_USB_SIM_RECORDER_H

#include <tethra/usb/bus.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace tethra::usb {

class SimRecorder : public UsbDevice {
public:
    struct ControlRecord {
        SetupPacket setup;
        std::vector<uint8_t> data;  // the data stage of a host-to-device request
    };
    struct OutRecord {
        uint8_t endpoint;
        std::vector<uint8_t> data;
    };
    // What a control handler answers; nullopt from the handler means the
    // standard answer.
    struct InMessage {
        uint8_t endpoint;
        std::vector<uint8_t> data;
        // False: the message's full packets go out without the short or
        // zero-length packet that ends a transfer, so the host's next read
        // continues with whatever the device sends next.
        bool endTransfer = true;
    };
    struct ControlReply {
        km::USBD_STATUS status = km::USBD_STATUS_SUCCESS;
        std::vector<uint8_t> data;  // device-to-host data stage
        bool silent = false;        // never answer (until cancelled)
        // Messages the device puts on IN endpoints once it has answered
        // (as QueueIn), such as the reply that a request announces.
        std::vector<InMessage> followUp = {};
        // Drops what is still queued on the IN endpoints before the
        // follow-up messages go out (a device that starts a new answer).
        bool discardIn = false;
    };
    using ControlHandler = std::function<std::optional<ControlReply>(const SetupPacket&)>;
    // What the device does with the data of an OUT transfer; the standard
    // answer takes every byte.  A failing status halts the endpoint.
    struct OutReply {
        km::USBD_STATUS status = km::USBD_STATUS_SUCCESS;
        std::vector<InMessage> followUp = {};
    };
    using OutHandler = std::function<OutReply(uint8_t endpoint, const std::vector<uint8_t>& data)>;

    static std::vector<uint8_t> RecorderDeviceDescriptor();
    static std::vector<uint8_t> RecorderConfigDescriptor();
    static constexpr uint16_t kVendorId = 0x1209;
    static constexpr uint16_t kProductId = 0x7471;
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kBulkOut = 0x02;

    SimRecorder();
    SimRecorder(std::vector<uint8_t> deviceDescriptor, std::vector<uint8_t> configDescriptor);

    std::vector<ControlRecord> ControlLog() const;
    std::vector<SetupPacket> Setups() const;
    std::vector<OutRecord> OutLog() const;
    void ClearLogs();

    // A message for the host on an IN endpoint, sent as full packets and a
    // final short one (a zero-length packet when the length is a multiple of
    // the packet size, and for an empty message).
    void QueueIn(uint8_t endpoint, const std::vector<uint8_t>& message);
    // One raw packet, of any size (larger than the host asked for = overflow).
    void QueuePacket(uint8_t endpoint, const std::vector<uint8_t>& packet);
    // The next transfer on this endpoint (0 = the next control request)
    // stalls; a stalled bulk endpoint stays halted until cleared.
    void StallNext(uint8_t endpoint);
    // Handlers run with the device's lock held: they must not call back
    // into the device, and answer through their reply instead.
    void SetControlHandler(ControlHandler handler);
    void SetOutHandler(OutHandler handler);

    size_t PendingTransfers() const;
    uint8_t Configuration() const;
    bool Halted(uint8_t endpoint) const;
    int Resets() const;

    void Submit(UsbTransfer* transfer) override;
    void Cancel(UsbTransfer* transfer) override;
    void Reset() override;
    std::string Identity() const override;

private:
    // Moves queued packets into pending IN transfers; returns the finished ones.
    void Pump(uint8_t endpoint, std::vector<UsbTransfer*>& finished);
    void QueueInLocked(uint8_t endpoint, const std::vector<uint8_t>& message, std::vector<UsbTransfer*>& finished,
                       bool endTransfer = true);
    bool StandardControl(UsbTransfer* t);
    // A bulk, interrupt or isochronous transfer, with the lock held.
    void SubmitToEndpoint(UsbTransfer* t, std::vector<UsbTransfer*>& finished);

    mutable std::mutex mutex_;
    std::vector<uint8_t> device_;
    std::vector<uint8_t> config_;
    std::map<uint8_t, uint16_t> maxPacket_;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> packets_;
    std::map<uint8_t, std::deque<UsbTransfer*>> pendingIn_;
    std::vector<UsbTransfer*> silentControl_;
    std::map<uint8_t, bool> stallNext_;
    std::map<uint8_t, bool> halted_;
    std::vector<ControlRecord> controlLog_;
    std::vector<OutRecord> outLog_;
    ControlHandler handler_;
    OutHandler outHandler_;
    uint8_t configuration_ = 0;
    int resets_ = 0;
};

}  // namespace tethra::usb

#endif
