// libusb as the back end sees it, with a simulated recorder behind it: the
// calls and transfers arrive in libusb's terms (setup packet in the control
// buffer, libusb error codes and transfer statuses, completions on an event
// thread of its own, hot plug events) and are answered by the simulated
// recorder, so every answer is the recorder's own.  Every transfer is
// recorded.  Switches: the device cannot be opened (open fails with the
// code given), and the device can be pulled out at any moment; its
// transfers then end with LIBUSB_TRANSFER_NO_DEVICE, as libusb reports a
// disconnect.  A transfer with a time limit that the device has not
// answered by then is cancelled at the device and ends with
// LIBUSB_TRANSFER_TIMED_OUT, as libusb ends it.  Without hot plug
// (SetHotPlug(false)) nothing is reported: the back end has to look; with
// HoldDepartures a departure is reported only when the test says so.
// Traps pick one transfer by its place after a vendor request and hold it
// (the device never answers it), have the device stall it, or pull the
// device out just as it would go.
#pragma once

#include <tethra/usb/libusb_device.h>
#include <tethra/usb/sim_recorder.h>

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tethra::testing {

class LibusbDouble {
public:
    // One finished transfer or call, as libusb saw it.
    struct Record {
        uint8_t type;  // LIBUSB_TRANSFER_TYPE_*, or 0xFF for a synchronous call
        uint8_t endpoint;
        std::vector<uint8_t> setup;  // control transfers
        int status;                  // transfer status, or the call's error code
        int actual;
        unsigned int timeout = 0;    // the transfer's time limit in milliseconds
    };

    // What a trap does to the transfer it picks.  Hold: the transfer never
    // reaches the device, as a device that does not answer it; it ends only
    // when the host cancels it or its time limit passes.  Stall: the device
    // stalls it, and its endpoint stays halted until the host clears it.
    // PullOut: the device is pulled out (as by PullOut) just as the transfer
    // would go; its submission fails as at a device that is gone.
    enum class Trap { Hold, Stall, PullOut };

    explicit LibusbDouble(std::shared_ptr<usb::SimRecorder> device) : device_(std::move(device)) {
        thread_ = std::thread([this] { Events(); });
    }
    ~LibusbDouble() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // The LibusbCalls to give the back end; the double outlives it.
    std::unique_ptr<usb::LibusbCalls> Calls() { return std::make_unique<Calls_>(*this); }

    void SetHotPlug(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        hotPlug_ = on;
    }
    void SetOpenResult(int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        openResult_ = code;
    }
    // Traps the `nth` (from 1) bulk transfer on `endpoint` after a vendor
    // request `request`, from its `occurrence`-th (from 1) on; each such
    // request starts the count again.  The trap fires once.
    void TrapTransfer(uint8_t request, uint8_t endpoint, int nth, Trap trap, int occurrence = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        traps_.push_back({request, endpoint, nth, trap, occurrence});
    }
    // A trap's place, as TrapTransfer takes it, for tables of cases.
    struct TrapPlace {
        uint8_t request;
        uint8_t endpoint;
        int nth;
        Trap trap;
        int occurrence;
    };
    void TrapTransfers(const std::vector<TrapPlace>& places) {
        for (const TrapPlace& p : places) TrapTransfer(p.request, p.endpoint, p.nth, p.trap, p.occurrence);
    }
    // Traps not fired yet.
    size_t Traps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return traps_.size();
    }
    // Plugs the recorder in (reported at once when watching has started).
    void PlugIn() {
        std::lock_guard<std::mutex> lock(mutex_);
        present_ = true;
        gone_ = false;
        claimed_ = 0;  // a new device: nothing claimed yet
        ++deviceId_;
        if (watch_) PostLocked([cb = watch_, id = deviceId_] { cb(id, true); });
    }
    // Departures heard late: while held, the departure of a device pulled
    // out is reported only by ReportDepartures, as libusb may hear of it
    // after the device's transfers have failed.
    void HoldDepartures(bool hold) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdDepartures_ = hold;
    }
    void ReportDepartures() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (usb::LibusbCalls::DeviceId id : heldDepartures_)
            if (watch_) PostLocked([cb = watch_, id] { cb(id, false); });
        heldDepartures_.clear();
    }
    // Pulls it out: what is at the device ends as NO_DEVICE, new transfers
    // fail, then the departure is reported (or held).
    void PullOut() {
        std::vector<Flight*> flying, held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            present_ = false;
            gone_ = true;
            for (auto& [request, flight] : flights_) {
                (flight->held ? held : flying).push_back(flight.get());
                flight->held = false;
            }
        }
        for (Flight* f : flying) device_->Cancel(&f->transfer);
        for (Flight* f : held) EndHeld(f);
        std::lock_guard<std::mutex> lock(mutex_);
        if (holdDepartures_) heldDepartures_.push_back(deviceId_);
        else if (watch_) PostLocked([cb = watch_, id = deviceId_] { cb(id, false); });
    }
    // Waits until every event posted so far has been delivered.
    void Flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return events_.empty() && !delivering_; });
    }
    std::vector<Record> Log() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    size_t Flying() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return flights_.size();
    }
    int Claimed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return claimed_;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Flight {
        usb::UsbTransfer transfer;
        usb::LibusbRequest* request;
        std::optional<Clock::time_point> deadline;  // none without a time limit
        bool timedOut = false;
        bool held = false;  // kept from the device by a trap, not ended yet
    };
    struct TrapRule {
        uint8_t request;
        uint8_t endpoint;
        int nth;
        Trap trap;
        int occurrence;    // requests still to come before the one counted from, this one included
        int counted = -1;  // bulk transfers on the endpoint since the request; -1 before it
    };

    // Ends a flight as the host's cancel does: a held one here (the device
    // never saw it, so nothing else ends it), any other at the device.  Only
    // on the event thread, which alone lets flights go.
    void CancelFlight(Flight* f) {
        bool held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held = f->held;
            f->held = false;
        }
        if (held) EndHeld(f);
        else device_->Cancel(&f->transfer);
    }
    // Completes a held flight that was taken off hold, as cancelled.
    static void EndHeld(Flight* f) {
        f->transfer.status = km::USBD_STATUS_CANCELED;
        f->transfer.actual = 0;
        f->transfer.done(f->transfer);
    }
    // The trap a new transfer falls into, if any (the lock held).
    std::optional<Trap> TrapLocked(const usb::UsbTransfer& t) {
        if (t.type == usb::TransferType::Control) {
            if ((t.setup.bmRequestType & 0x60) == 0x40)
                for (TrapRule& rule : traps_)
                    if (rule.request == t.setup.bRequest && --rule.occurrence <= 0) rule.counted = 0;
            return std::nullopt;
        }
        if (t.type != usb::TransferType::Bulk) return std::nullopt;
        for (auto it = traps_.begin(); it != traps_.end(); ++it) {
            if (it->endpoint != t.endpoint || it->counted < 0) continue;
            if (++it->counted < it->nth) continue;
            const Trap trap = it->trap;
            traps_.erase(it);
            return trap;
        }
        return std::nullopt;
    }

    static int ToTransferStatus(km::USBD_STATUS s) {
        switch (s) {
        case km::USBD_STATUS_SUCCESS: return LIBUSB_TRANSFER_COMPLETED;
        case km::USBD_STATUS_STALL_PID: return LIBUSB_TRANSFER_STALL;
        case km::USBD_STATUS_BABBLE_DETECTED: return LIBUSB_TRANSFER_OVERFLOW;
        case km::USBD_STATUS_CANCELED: return LIBUSB_TRANSFER_CANCELLED;
        default: return LIBUSB_TRANSFER_ERROR;
        }
    }

    void PostLocked(std::function<void()> event) {
        events_.push_back(std::move(event));
        wake_.notify_all();
    }
    // Transfers whose time limit has passed, marked as timed out.
    std::vector<Flight*> TimeOutLocked() {
        std::vector<Flight*> due;
        const auto now = Clock::now();
        for (auto& [request, f] : flights_)
            if (f->deadline && !f->timedOut && now >= *f->deadline) {
                f->timedOut = true;
                due.push_back(f.get());
            }
        return due;
    }
    Clock::time_point NextDeadlineLocked() const {
        auto next = Clock::now() + std::chrono::hours(1);
        for (auto& [request, f] : flights_)
            if (f->deadline && !f->timedOut) next = std::min(next, *f->deadline);
        return next;
    }
    // Delivers events in order and ends transfers at their time limits
    // (flights leave only here, so the ones found stay alive meanwhile).
    void Events() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (events_.empty()) {
                if (stop_) return;
                if (auto due = TimeOutLocked(); !due.empty()) {
                    lock.unlock();
                    for (Flight* f : due) CancelFlight(f);
                    lock.lock();
                    continue;
                }
                wake_.wait_until(lock, NextDeadlineLocked());
                continue;
            }
            auto event = std::move(events_.front());
            events_.pop_front();
            delivering_ = true;
            lock.unlock();
            event();
            lock.lock();
            delivering_ = false;
            idle_.notify_all();
        }
    }

    // A standard request the recorder answers at once (libusb's synchronous calls).
    int Standard(usb::SetupPacket setup) {
        usb::UsbTransfer t;
        t.setup = setup;
        bool done = false;
        t.done = [&done](usb::UsbTransfer&) { done = true; };
        device_->Submit(&t);
        const int rc = !done || t.status != km::USBD_STATUS_SUCCESS ? LIBUSB_ERROR_PIPE : LIBUSB_SUCCESS;
        Note({0xFF, static_cast<uint8_t>(setup.wIndex), {setup.bmRequestType, setup.bRequest}, rc, 0});
        return rc;
    }
    void Note(Record r) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(std::move(r));
    }
    bool Gone() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gone_;
    }

    class Handle : public usb::LibusbHandle {
    public:
        explicit Handle(LibusbDouble& d) : d_(d) {}
        int SetConfiguration(int value) override {
            if (d_.Gone()) return LIBUSB_ERROR_NO_DEVICE;
            if (d_.Claimed()) return LIBUSB_ERROR_BUSY;  // as libusb on Linux
            return d_.Standard({0x00, 9, static_cast<uint16_t>(value < 0 ? 0 : value), 0, 0});
        }
        int ClaimInterface(int) override { return Claim(+1); }
        int ReleaseInterface(int) override { return Claim(-1); }
        int ClearHalt(uint8_t endpoint) override {
            if (d_.Gone()) return LIBUSB_ERROR_NO_DEVICE;
            return d_.Standard({0x02, 1, km::USB_FEATURE_ENDPOINT_STALL, endpoint, 0});
        }
        int ResetDevice() override {
            if (d_.Gone()) return LIBUSB_ERROR_NO_DEVICE;
            d_.device_->Reset();
            return LIBUSB_SUCCESS;
        }
        int Submit(usb::LibusbRequest& r) override { return d_.Submit(r); }
        int Cancel(usb::LibusbRequest& r) override {
            Flight* flight = nullptr;
            bool held = false;
            {
                std::lock_guard<std::mutex> lock(d_.mutex_);
                auto it = d_.flights_.find(&r);
                if (it == d_.flights_.end()) return LIBUSB_ERROR_NOT_FOUND;
                flight = it->second.get();
                held = flight->held;
                flight->held = false;
            }
            // A held flight stays until it is ended here; any other may be
            // finishing meanwhile, and the device ignores a cancel of it then.
            if (held) EndHeld(flight);
            else d_.device_->Cancel(&flight->transfer);
            return LIBUSB_SUCCESS;
        }

    private:
        int Claim(int step) {
            std::lock_guard<std::mutex> lock(d_.mutex_);
            if (d_.gone_) return LIBUSB_ERROR_NO_DEVICE;
            d_.claimed_ += step;
            return LIBUSB_SUCCESS;
        }
        LibusbDouble& d_;
    };

    int Submit(usb::LibusbRequest& r) {
        auto flight = std::make_unique<Flight>();
        usb::UsbTransfer& t = flight->transfer;
        flight->request = &r;
        if (r.type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            if (r.length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE)) return LIBUSB_ERROR_INVALID_PARAM;
            auto* s = reinterpret_cast<libusb_control_setup*>(r.buffer);
            t.type = usb::TransferType::Control;
            t.setup = {s->bmRequestType, s->bRequest, libusb_le16_to_cpu(s->wValue), libusb_le16_to_cpu(s->wIndex),
                       libusb_le16_to_cpu(s->wLength)};
            if (t.setup.wLength + static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE) != r.length) return LIBUSB_ERROR_INVALID_PARAM;
            t.buffer = r.buffer + LIBUSB_CONTROL_SETUP_SIZE;
            t.length = t.setup.wLength;
        } else {
            t.type = r.type == LIBUSB_TRANSFER_TYPE_BULK ? usb::TransferType::Bulk : usb::TransferType::Interrupt;
            t.endpoint = r.endpoint;
            t.buffer = r.buffer;
            t.length = static_cast<size_t>(r.length);
        }
        if (r.timeout) flight->deadline = Clock::now() + std::chrono::milliseconds(r.timeout);
        Flight* f = flight.get();
        t.done = [this, f](usb::UsbTransfer& done) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A transfer at a device that is gone ends as libusb reports a
            // disconnect; one cancelled at its time limit as timed out.
            const int status = gone_        ? LIBUSB_TRANSFER_NO_DEVICE
                               : f->timedOut ? LIBUSB_TRANSFER_TIMED_OUT
                                             : ToTransferStatus(done.status);
            const int actual = static_cast<int>(done.actual);
            std::vector<uint8_t> setup;
            if (done.type == usb::TransferType::Control)
                setup.assign(f->request->buffer, f->request->buffer + LIBUSB_CONTROL_SETUP_SIZE);
            log_.push_back({f->request->type, f->request->endpoint, setup, status, actual, f->request->timeout});
            PostLocked([this, f, status, actual] {
                std::unique_ptr<Flight> mine;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    mine = std::move(flights_[f->request]);
                    flights_.erase(f->request);
                }
                mine->request->done(status, actual);
            });
        };
        std::optional<Trap> trap;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (gone_) return LIBUSB_ERROR_NO_DEVICE;
            trap = TrapLocked(t);
            if (trap != Trap::PullOut) {
                f->held = trap == Trap::Hold;
                flights_[&r] = std::move(flight);
                wake_.notify_all();  // the event thread heeds the new time limit
            }
        }
        if (trap == Trap::PullOut) {
            PullOut();
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (trap == Trap::Hold) return LIBUSB_SUCCESS;
        if (trap == Trap::Stall) device_->StallNext(t.endpoint);
        device_->Submit(&f->transfer);
        return LIBUSB_SUCCESS;
    }

    class Calls_ : public usb::LibusbCalls {
    public:
        explicit Calls_(LibusbDouble& d) : d_(d) {}
        ~Calls_() override {
            std::lock_guard<std::mutex> lock(d_.mutex_);
            d_.watch_ = nullptr;
        }
        bool HotPlug() const override {
            std::lock_guard<std::mutex> lock(d_.mutex_);
            return d_.hotPlug_;
        }
        int List(uint16_t vendor, uint16_t product, std::vector<DeviceId>& present) override {
            std::lock_guard<std::mutex> lock(d_.mutex_);
            present.clear();
            if (d_.present_ && vendor == usb::SimRecorder::kVendorId && product == usb::SimRecorder::kProductId)
                present.push_back(d_.deviceId_);
            return LIBUSB_SUCCESS;
        }
        int Watch(uint16_t vendor, uint16_t product, PlugCallback callback) override {
            std::unique_lock<std::mutex> lock(d_.mutex_);
            if (!d_.hotPlug_) return LIBUSB_ERROR_NOT_SUPPORTED;
            if (vendor != usb::SimRecorder::kVendorId || product != usb::SimRecorder::kProductId) return LIBUSB_SUCCESS;
            d_.watch_ = callback;
            const bool present = d_.present_;
            const DeviceId id = d_.deviceId_;
            lock.unlock();
            if (present) callback(id, true);  // as with LIBUSB_HOTPLUG_ENUMERATE
            return LIBUSB_SUCCESS;
        }
        int Open(DeviceId device, std::unique_ptr<usb::LibusbHandle>& handle) override {
            std::lock_guard<std::mutex> lock(d_.mutex_);
            if (!d_.present_ || device != d_.deviceId_) return LIBUSB_ERROR_NO_DEVICE;
            if (d_.openResult_ != LIBUSB_SUCCESS) return d_.openResult_;
            handle = std::make_unique<Handle>(d_);
            return LIBUSB_SUCCESS;
        }

    private:
        LibusbDouble& d_;
    };

    std::shared_ptr<usb::SimRecorder> device_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> events_;
    bool delivering_ = false;
    bool stop_ = false;
    std::map<usb::LibusbRequest*, std::unique_ptr<Flight>> flights_;
    std::vector<Record> log_;
    usb::LibusbCalls::PlugCallback watch_;
    bool present_ = false;
    bool gone_ = false;
    usb::LibusbCalls::DeviceId deviceId_ = 0;
    int openResult_ = LIBUSB_SUCCESS;
    bool hotPlug_ = true;
    bool holdDepartures_ = false;
    std::vector<usb::LibusbCalls::DeviceId> heldDepartures_;
    int claimed_ = 0;
    std::vector<TrapRule> traps_;
    std::thread thread_;
};

}  // namespace tethra::testing
