// A device behind libusb on the bus model, and the port that plugs it in
// and pulls it out as it comes and goes.
#include <tethra/usb/libusb_device.h>

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tethra::usb {

using namespace km;

namespace {

constexpr size_t kSetupSize = LIBUSB_CONTROL_SETUP_SIZE;
constexpr size_t kMaxControlData = 0xFFFF;  // wLength is 16 bits wide
constexpr int kRecorderInterface = 0;       // the interface the driver selects
constexpr unsigned int kControlTimeoutMs = 5000;
constexpr unsigned int kBulkTimeoutMs = 10000;        // twice the program's limit on an access
constexpr unsigned int kSlowestBytesPerSecond = 64 * 1024;

// What a libusb call's error code means for the transfer that asked for it.
USBD_STATUS FromError(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return USBD_STATUS_SUCCESS;
    case LIBUSB_ERROR_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_ERROR_PIPE: return USBD_STATUS_STALL_PID;
    case LIBUSB_ERROR_OVERFLOW: return USBD_STATUS_BABBLE_DETECTED;
    case LIBUSB_ERROR_INVALID_PARAM: return USBD_STATUS_INVALID_PARAMETER;
    default: return USBD_STATUS_XACT_ERROR;
    }
}

USBD_STATUS FromTransferStatus(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return USBD_STATUS_SUCCESS;
    case LIBUSB_TRANSFER_STALL: return USBD_STATUS_STALL_PID;
    // The device sent more than the host asked for.
    case LIBUSB_TRANSFER_OVERFLOW: return USBD_STATUS_BABBLE_DETECTED;
    case LIBUSB_TRANSFER_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_TRANSFER_CANCELLED: return USBD_STATUS_CANCELED;
    default: return USBD_STATUS_XACT_ERROR;  // error, time-out
    }
}

void Finished(UsbTransfer* t, USBD_STATUS status) {
    t->status = status;
    t->done(*t);
}

}  // namespace

std::string LibusbErrorText(int code) { return libusb_error_name(code); }

unsigned int TransferTimeout(TransferType type, size_t length) {
    if (type == TransferType::Control) return kControlTimeoutMs;
    const uint64_t stretch = uint64_t{length} * 1000 / kSlowestBytesPerSecond;
    return static_cast<unsigned int>(std::min<uint64_t>(kBulkTimeoutMs + stretch, UINT_MAX));
}

// ---------------------------------------------------------------- the device

struct LibusbDevice::Pending {
    UsbTransfer* transfer = nullptr;
    LibusbRequest request;
    std::vector<uint8_t> control;  // setup packet and data stage
};

LibusbDevice::LibusbDevice(std::unique_ptr<LibusbHandle> handle, uint16_t vendor, uint16_t product)
    : handle_(std::move(handle)), vendor_(vendor), product_(product) {}

LibusbDevice::~LibusbDevice() { Close(); }

std::string LibusbDevice::Identity() const { return IdentityOf(vendor_, product_); }

void LibusbDevice::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ && claimed_) handle_->ReleaseInterface(kRecorderInterface);
    claimed_ = false;
    handle_.reset();
}

bool LibusbDevice::Direct(UsbTransfer* t) {
    const SetupPacket& s = t->setup;
    if (s.bmRequestType == 0x00 && s.bRequest == 9) {  // SET_CONFIGURATION
        // libusb refuses to change the configuration while an interface is
        // claimed; the driver's pipes live in interface 0 of the new one.
        if (claimed_) handle_->ReleaseInterface(kRecorderInterface);
        claimed_ = false;
        const int value = s.wValue & 0xFF;
        int rc = handle_->SetConfiguration(value == 0 ? -1 : value);
        if (rc == LIBUSB_SUCCESS && value != 0) {
            rc = handle_->ClaimInterface(kRecorderInterface);
            claimed_ = rc == LIBUSB_SUCCESS;
        }
        t->status = FromError(rc);
        return true;
    }
    if (s.bmRequestType == 0x02 && s.bRequest == 1 && s.wValue == USB_FEATURE_ENDPOINT_STALL) {
        // Clear halt also resets the host side of the pipe (data toggle).
        t->status = FromError(handle_->ClearHalt(static_cast<uint8_t>(s.wIndex & 0xFF)));
        return true;
    }
    return false;
}

void LibusbDevice::Submit(UsbTransfer* t) {
    t->actual = 0;
    t->status = USBD_STATUS_SUCCESS;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!handle_) {
        lock.unlock();
        return Finished(t, USBD_STATUS_DEVICE_GONE);
    }
    if (t->type == TransferType::Control && Direct(t)) {
        lock.unlock();
        return t->done(*t);
    }
    auto p = std::make_unique<Pending>();
    p->transfer = t;
    LibusbRequest& r = p->request;
    switch (t->type) {
    case TransferType::Control: {
        const size_t data = std::min<size_t>(t->setup.wLength, t->length);
        if (!t->In() && t->length > kMaxControlData) {
            lock.unlock();
            return Finished(t, USBD_STATUS_INVALID_PARAMETER);
        }
        p->control.assign(kSetupSize + data, 0);
        libusb_fill_control_setup(p->control.data(), t->setup.bmRequestType, t->setup.bRequest, t->setup.wValue,
                                  t->setup.wIndex, static_cast<uint16_t>(data));
        if (!t->In() && data) std::memcpy(p->control.data() + kSetupSize, t->buffer, data);
        r.type = LIBUSB_TRANSFER_TYPE_CONTROL;
        r.buffer = p->control.data();
        r.length = static_cast<int>(p->control.size());
        break;
    }
    case TransferType::Bulk:
    case TransferType::Interrupt:
        if (t->length > static_cast<size_t>(INT_MAX)) {
            lock.unlock();
            return Finished(t, USBD_STATUS_INVALID_PARAMETER);
        }
        r.type = t->type == TransferType::Bulk ? LIBUSB_TRANSFER_TYPE_BULK : LIBUSB_TRANSFER_TYPE_INTERRUPT;
        r.endpoint = t->endpoint;
        r.buffer = t->buffer;
        r.length = static_cast<int>(t->length);
        break;
    case TransferType::Isochronous:  // the recorder has no isochronous endpoint
        lock.unlock();
        return Finished(t, USBD_STATUS_INVALID_PARAMETER);
    }
    r.timeout = TransferTimeout(t->type, t->length);
    Pending* raw = p.get();
    r.done = [this, raw](int status, int actual) { Finish(raw, status, actual); };
    pending_[t] = std::move(p);
    if (int rc = handle_->Submit(r); rc != LIBUSB_SUCCESS) {
        pending_.erase(t);
        lock.unlock();
        return Finished(t, FromError(rc));
    }
}

void LibusbDevice::Finish(Pending* raw, int status, int actual) {
    std::unique_ptr<Pending> p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(raw->transfer);
        if (it == pending_.end() || it->second.get() != raw) return;
        p = std::move(it->second);
        pending_.erase(it);
    }
    UsbTransfer* t = p->transfer;
    // Never more than the host's buffer holds, whatever the count says.
    size_t moved = std::min(static_cast<size_t>(std::max(actual, 0)), t->length);
    if (t->type == TransferType::Control) {
        moved = std::min(moved, p->control.size() - kSetupSize);
        if (t->In() && moved) std::memcpy(t->buffer, p->control.data() + kSetupSize, moved);
    }
    t->actual = moved;
    Finished(t, FromTransferStatus(status));
}

void LibusbDevice::Cancel(UsbTransfer* t) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(t);
    if (it != pending_.end() && handle_) handle_->Cancel(it->second->request);
}

void LibusbDevice::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // libusb claims the interfaces again after the reset.  A device that
    // comes back as another one leaves; its departure is reported as such.
    if (handle_) handle_->ResetDevice();
}

// ---------------------------------------------------------------- the port

LibusbRecorderPort::LibusbRecorderPort(System& system, UsbBus& bus, std::unique_ptr<LibusbCalls> calls,
                                       uint16_t vendor, uint16_t product, StatusCallback changed)
    : system_(system), bus_(bus), vendor_(vendor), product_(product), changed_(std::move(changed)),
      calls_(std::move(calls)) {
    polling_ = !calls_->HotPlug();
    thread_ = std::thread([this] { Run(); });
    if (polling_) return;
    const int rc = calls_->Watch(vendor_, product_, [this](LibusbCalls::DeviceId d, bool arrived) { Post(d, arrived); });
    if (rc != LIBUSB_SUCCESS) SetStatus(State::Failed, "cannot watch the USB ports: " + LibusbErrorText(rc));
}

LibusbRecorderPort::~LibusbRecorderPort() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The recorder goes while libusb still completes its transfers.
    if (port_) bus_.Detach(port_);
    if (device_) device_->Close();
    calls_.reset();
}

LibusbRecorderPort::Status LibusbRecorderPort::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

UsbBus::Port* LibusbRecorderPort::AttachedPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void LibusbRecorderPort::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || (events_.empty() && !busy_); });
}

void LibusbRecorderPort::Post(LibusbCalls::DeviceId device, bool arrived) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        events_.push_back({device, arrived});
    }
    wake_.notify_all();
}

void LibusbRecorderPort::Poll() {
    std::vector<LibusbCalls::DeviceId> now;
    // A failed look changes nothing: what was there is taken to be there.
    if (calls_->List(vendor_, product_, now) != LIBUSB_SUCCESS) return;
    auto missing = [](const std::vector<LibusbCalls::DeviceId>& in, LibusbCalls::DeviceId id) {
        return std::find(in.begin(), in.end(), id) == in.end();
    };
    for (LibusbCalls::DeviceId id : present_)
        if (missing(now, id)) Post(id, false);
    for (LibusbCalls::DeviceId id : now)
        if (missing(present_, id)) Post(id, true);
    present_ = std::move(now);
}

// Arrivals and departures are handled here, never on libusb's event
// thread: starting and removing the device waits for transfers that only
// that thread completes.  Without hot plug the polls run here too.
void LibusbRecorderPort::Run() {
    std::unique_lock<std::mutex> lock(mutex_);  // guards the queue, the state and the status
    auto nextPoll = Clock::now();
    for (;;) {
        auto ready = [this] { return stop_ || !events_.empty(); };
        if (!polling_) wake_.wait(lock, ready);
        else if (!wake_.wait_until(lock, nextPoll, ready)) {
            lock.unlock();
            Poll();  // posts under the lock
            lock.lock();
            nextPoll = Clock::now() + kPollInterval;
            continue;
        }
        if (stop_) return;
        Event e = events_.front();
        events_.pop_front();
        busy_ = true;
        const bool attached = port_ != nullptr;
        const bool ours = e.device == deviceId_;
        lock.unlock();
        if (e.arrived && !attached) Arrive(e.device);
        else if (!e.arrived && ours) Leave();
        lock.lock();
        busy_ = false;
        wake_.notify_all();
    }
}

void LibusbRecorderPort::Arrive(LibusbCalls::DeviceId id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deviceId_ = id;
    }
    std::unique_ptr<LibusbHandle> handle;
    const int rc = calls_->Open(id, handle);
    if (rc == LIBUSB_ERROR_ACCESS) {
        return SetStatus(State::NoPermission, "no permission to open the recorder's USB device file");
    }
    if (rc != LIBUSB_SUCCESS) return SetStatus(State::Failed, "cannot open the recorder: " + LibusbErrorText(rc));
    auto device = std::make_shared<LibusbDevice>(std::move(handle), vendor_, product_);
    UsbBus::Port* port = bus_.Plug(device);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = port;
        device_ = device;
    }
    const NTSTATUS start = system_.StartStatus(bus_.Node(port));
    if (NT_SUCCESS(start)) return SetStatus(State::Attached);
    char text[64];
    std::snprintf(text, sizeof text, "the driver did not start the recorder (status %08X)", static_cast<unsigned>(start));
    SetStatus(State::Failed, text);
}

void LibusbRecorderPort::Leave() {
    UsbBus::Port* port;
    std::shared_ptr<LibusbDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port = port_;
        device = device_;
        deviceId_ = 0;
    }
    if (!port) return SetStatus(State::Absent);  // one that could not be opened
    // The driver ends what is under way (the device fails it as gone), the
    // device goes once the program has closed its handles.
    bus_.Unplug(port);
    system_.WaitRemoved(bus_.Node(port));
    device->Close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = nullptr;
        device_.reset();
    }
    SetStatus(State::Unplugged);
}

void LibusbRecorderPort::SetStatus(State state, std::string detail) {
    Status now{state, std::move(detail)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = now;
    }
    if (changed_) changed_(now);
}

}  // namespace tethra::usb
