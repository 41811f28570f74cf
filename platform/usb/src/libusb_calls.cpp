// LibusbCalls on libusb itself: a context with an event thread of its own
// that completes the transfers and reports hot plug events.
#include <tethra/usb/libusb_device.h>

#include <libusb.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace tethra::usb {

namespace {

// RealHandle owns one open libusb device handle and keeps a map from each submitted LibusbRequest
// to the libusb transfer carrying it, so that Cancel and the completion callback can find one from
// the other.
class RealHandle : public LibusbHandle {
public:
    explicit RealHandle(libusb_device_handle* handle) : handle_(handle) {
        // With auto-detach on, claiming an interface detaches any kernel driver bound to it and
        // releasing the interface reattaches that driver, where the platform supports it.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
    }
    ~RealHandle() override { libusb_close(handle_); }

    int SetConfiguration(int value) override { return libusb_set_configuration(handle_, value); }
    int ClaimInterface(int number) override { return libusb_claim_interface(handle_, number); }
    int ReleaseInterface(int number) override { return libusb_release_interface(handle_, number); }
    int ClearHalt(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint); }
    int ResetDevice() override { return libusb_reset_device(handle_); }

    // The transfer points straight at the request's buffer, and user_data lets the static Done
    // find this handle, so the request, its buffer and this object must stay alive until the
    // request's done is called.
    int Submit(LibusbRequest& request) override {
        libusb_transfer* x = libusb_alloc_transfer(0);
        if (!x) return LIBUSB_ERROR_NO_MEM;
        x->dev_handle = handle_;
        x->endpoint = request.endpoint;
        x->type = request.type;
        x->timeout = request.timeout;
        x->buffer = request.buffer;
        x->length = request.length;
        x->user_data = this;
        x->callback = Done;
        // The lock is taken before submitting so that Done, which takes the same lock on the event
        // thread, cannot search for a fast-completing transfer before it is in flying_; otherwise
        // the request's done would never be called.
        std::lock_guard<std::mutex> lock(mutex_);
        const int rc = libusb_submit_transfer(x);
        // On a failed submit libusb never calls back, so the transfer is freed here and the
        // request is not recorded.
        if (rc != LIBUSB_SUCCESS) libusb_free_transfer(x);
        else flying_[&request] = x;
        return rc;
    }

    // Cancel only asks libusb to stop the transfer; the request still finishes through Done,
    // normally with a cancelled status. A request that has already completed gives NOT_FOUND.
    int Cancel(LibusbRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = flying_.find(&request);
        return it == flying_.end() ? LIBUSB_ERROR_NOT_FOUND : libusb_cancel_transfer(it->second);
    }

private:
    // Runs on the context's event thread. Status and length are copied before the transfer is
    // freed, and done is called after the lock is released, so it may submit or cancel on this
    // handle again without deadlocking.
    static void LIBUSB_CALL Done(libusb_transfer* x) {
        auto* self = static_cast<RealHandle*>(x->user_data);
        const int status = x->status;
        const int actual = x->actual_length;
        LibusbRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // The map is keyed by request, so the transfer is found by a linear search over the
            // requests in flight.
            for (auto it = self->flying_.begin(); it != self->flying_.end(); ++it)
                if (it->second == x) {
                    request = it->first;
                    self->flying_.erase(it);
                    break;
                }
        }
        libusb_free_transfer(x);
        if (request) request->done(status, actual);
    }

    libusb_device_handle* handle_;
    std::mutex mutex_;
    std::map<LibusbRequest*, libusb_transfer*> flying_;
};

// RealCalls owns the libusb context it is given and runs one thread that handles the context's
// events; every transfer completion and hot plug callback here runs on that thread.
class RealCalls : public LibusbCalls {
public:
    explicit RealCalls(libusb_context* context) : context_(context) {
        thread_ = std::thread([this] {
            // The half-second timeout bounds how long the loop takes to notice stop_ when no event
            // wakes it.
            timeval wait{0, 500000};
            while (!stop_) libusb_handle_events_timeout_completed(context_, &wait, nullptr);
        });
    }
    // Order matters: stop_ ends the loop after its current wait, the hot plug callback goes while
    // the thread still runs, the interrupt cuts that wait short, and the context is freed only
    // once the thread no longer uses it.
    ~RealCalls() override {
        stop_ = true;
        if (watching_) libusb_hotplug_deregister_callback(context_, hotplug_);
        libusb_interrupt_event_handler(context_);
        thread_.join();
        libusb_exit(context_);
    }

    bool HotPlug() const override { return libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0; }

    // ENUMERATE also reports devices already plugged in as arrivals, possibly during registration
    // itself, so callback_ is set first.
    int Watch(uint16_t vendor, uint16_t product, PlugCallback callback) override {
        if (!HotPlug()) return LIBUSB_ERROR_NOT_SUPPORTED;
        callback_ = std::move(callback);
        const int rc = libusb_hotplug_register_callback(
            context_,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_ENUMERATE, vendor, product, LIBUSB_HOTPLUG_MATCH_ANY, Plugged, this, &hotplug_);
        watching_ = rc == LIBUSB_SUCCESS;
        return rc;
    }

    // Devices whose descriptor cannot be read are skipped; freeing the list with 1 drops the
    // references it held.
    int List(uint16_t vendor, uint16_t product, std::vector<DeviceId>& present) override {
        present.clear();
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context_, &list);
        if (n < 0) return static_cast<int>(n);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == LIBUSB_SUCCESS && d.idVendor == vendor &&
                d.idProduct == product)
                present.push_back(IdOf(list[i]));
        }
        libusb_free_device_list(list, 1);
        return LIBUSB_SUCCESS;
    }

    // When no device has that id, NO_DEVICE is returned and handle is left unchanged.
    int Open(DeviceId device, std::unique_ptr<LibusbHandle>& handle) override {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context_, &list);
        if (n < 0) return static_cast<int>(n);
        int rc = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < n; ++i) {
            if (IdOf(list[i]) != device) continue;
            libusb_device_handle* h = nullptr;
            rc = libusb_open(list[i], &h);
            if (rc == LIBUSB_SUCCESS) handle = std::make_unique<RealHandle>(h);
            break;
        }
        libusb_free_device_list(list, 1);
        return rc;
    }

private:
    // Bus number and address: unique while the device is plugged in.
    static DeviceId IdOf(libusb_device* d) {
        // For example, bus 3 and address 17 give 3 << 8 | 17 = 0x311.
        return static_cast<DeviceId>(libusb_get_bus_number(d)) << 8 | libusb_get_device_address(d);
    }
    static int LIBUSB_CALL Plugged(libusb_context*, libusb_device* d, libusb_hotplug_event event, void* self) {
        static_cast<RealCalls*>(self)->callback_(IdOf(d), event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0;  // keep watching
    }

    libusb_context* context_;
    // Atomic because the destructor writes it while the event thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    PlugCallback callback_;
    libusb_hotplug_callback_handle hotplug_ = 0;
    bool watching_ = false;
};

}  // namespace

// On failure returns null and writes the reason to error when one is given.
std::unique_ptr<LibusbCalls> MakeLibusbCalls(std::string* error) {
    libusb_context* context = nullptr;
    const int rc = libusb_init(&context);
    if (rc != LIBUSB_SUCCESS) {
        if (error) *error = "libusb cannot start: " + LibusbErrorText(rc);
        return nullptr;
    }
    return std::make_unique<RealCalls>(context);
}

}  // namespace tethra::usb
