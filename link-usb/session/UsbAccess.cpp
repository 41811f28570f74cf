#include "UsbAccess.h"

#include "AccessGuard.h"

#include <tethra/tqusb_interface.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tethra::usb_link {

// A guard as the watchdog sees it.  `state` is the deadline of the call
// under way (steady-clock ticks), or kIdle between calls, or how the
// watchdog ended the call under way.  The guard's own thread moves it from
// idle to a deadline and back; the watchdog moves a deadline to a fired
// state.  Both use atomic exchanges, so exactly one of them ends a call.
struct AccessGuard::Entry {
    devio::Handle* handle;
    std::chrono::milliseconds timeout;
    CancelToken* token;
    std::atomic<int64_t> state;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kIdle = -1;
constexpr int64_t kFiredTimeOut = -2;
constexpr int64_t kFiredCancel = -3;

int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
Clock::time_point FromTicks(int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

// The one watchdog thread of the process.  Each armed guard has a handle, a
// time-out and perhaps a token; once the deadline of its call passes or its
// token fires the handle's pending I/O is cancelled, and again every few
// milliseconds until the call has returned.  Arming and disarming take the
// lock; the calls themselves only swap the guard's state, so a transfer of
// many calls neither takes the lock nor wakes the thread for each.
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    AccessGuard::Entry* Arm(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token) {
        std::lock_guard<std::mutex> lock(mutex_);  // the entries, the thread, the planned wake
        ++armings_;
        auto entry = std::make_unique<AccessGuard::Entry>();
        entry->handle = &handle;
        entry->timeout = timeout;
        entry->token = token;
        entry->state = kIdle;
        AccessGuard::Entry* raw = entry.get();
        entries_.push_back(std::move(entry));
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        // A call may begin at once: the thread must look within one time-out.
        if (plannedWake_ > Clock::now() + timeout) wake_.notify_all();
        return raw;
    }

    void Disarm(AccessGuard::Entry* entry) {
        // Under the lock: the thread is not cancelling on this handle meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [entry](const auto& e) { return e.get() == entry; });
    }

    // Waits until the thread is between two rounds, so that it no longer
    // cancels for a call it fired on before that call returned.
    void Quiesce() { std::lock_guard<std::mutex> lock(mutex_); }

    void Wake() {
        std::lock_guard<std::mutex> lock(mutex_);  // no lost wake-up between a round and its wait
        wake_.notify_all();
    }

    uint64_t Armings() {
        std::lock_guard<std::mutex> lock(mutex_);  // the count
        return armings_;
    }

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);  // the stop flag
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr std::chrono::milliseconds kRepeat{5};

    // One look at a guard: fires on it when its call is due, cancels while
    // it has fired; returns when to look again.
    Clock::time_point Check(AccessGuard::Entry& e, Clock::time_point now) {
        int64_t state = e.state.load();
        if (state == kIdle) return now + e.timeout;
        if (state >= 0) {
            const bool cancelled = e.token && e.token->Cancelled();
            if (!cancelled && now < FromTicks(state)) return FromTicks(state);
            const int64_t fired = cancelled ? kFiredCancel : kFiredTimeOut;
            // Fails when the call has just returned: nothing to end then.
            if (!e.state.compare_exchange_strong(state, fired)) return now;
            state = fired;
        }
        // Disarm and the returning call wait for this lock, so the handle is alive here.
        devio::CancelIo(*e.handle);
        return now + kRepeat;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);  // held through every round, released while waiting
        while (!stop_) {
            const auto now = Clock::now();
            auto next = now + std::chrono::hours(1);
            for (auto& e : entries_) next = std::min(next, Check(*e, now));
            plannedWake_ = next;
            wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<AccessGuard::Entry>> entries_;
    Clock::time_point plannedWake_ = Clock::time_point::max();
    uint64_t armings_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

constexpr uint32_t kReadWrite = devio::kRead | devio::kWrite;

}  // namespace

AccessGuard::AccessGuard(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token)
    : entry_(Watchdog::Instance().Arm(handle, timeout, token)) {}

AccessGuard::~AccessGuard() { Watchdog::Instance().Disarm(entry_); }

bool AccessGuard::Begin() {
    if (entry_->token && entry_->token->Cancelled()) return false;
    entry_->state.store(Ticks(Clock::now() + entry_->timeout));
    // A token that fired before the deadline was stored may have found the
    // guard idle: look again (one that fires later finds the deadline).
    if (entry_->token && entry_->token->Cancelled()) {
        Finish();
        return false;
    }
    return true;
}

AccessGuard::End AccessGuard::Finish() {
    const int64_t state = entry_->state.exchange(kIdle);
    if (state >= 0) return End::Returned;
    Watchdog::Instance().Quiesce();
    return state == kFiredCancel ? End::Cancelled : End::TimedOut;
}

uint64_t AccessGuard::Armings() { return Watchdog::Instance().Armings(); }

void CancelToken::Cancel() {
    cancelled_ = true;
    Watchdog::Instance().Wake();
}

bool CancelToken::Cancelled() const { return cancelled_; }

void CancelToken::Reset() { cancelled_ = false; }

UsbAccess::UsbAccess(AccessOptions options, CancelToken* cancel) : options_(options), cancel_(cancel) {}

namespace {

// The driver's word that the recorder has gone: the bus could not reach it
// (it was pulled out), or its removal is under way.  Whatever step meets
// it, the recorder is not there, as when no recorder opens at all; the
// step's own failure would blame the step.
bool RecorderGone(int32_t status) {
    return status == km::STATUS_DEVICE_NOT_CONNECTED || status == km::STATUS_DELETE_PENDING;
}

// The fault of a guarded call that did not return on its own, else NoDevice
// or `failed` when the driver refused it, else None.
UsbFault FaultOf(AccessGuard::End end, const devio::IoResult& result, UsbFault failed) {
    switch (end) {
    case AccessGuard::End::TimedOut: return UsbFault::TimedOut;
    case AccessGuard::End::Cancelled: return UsbFault::Cancelled;
    case AccessGuard::End::Returned: break;
    }
    if (result.ok()) return UsbFault::None;
    return RecorderGone(result.status) ? UsbFault::NoDevice : failed;
}

template <class Call>
UsbFault Guarded(const UsbAccess& access, devio::Handle& handle, UsbFault failed, devio::IoResult& result,
                 Call call) {
    return FaultOf(AccessGuard::Run(handle, access.options().timeout, access.cancelToken(), result, call), result,
                   failed);
}

// Resets a pipe through its open handle.
UsbFault ResetOpenPipe(const UsbAccess& access, devio::Handle& pipe) {
    devio::IoResult r;
    return Guarded(access, pipe, UsbFault::ResetFailed, r,
                   [&] { return devio::DeviceControl(pipe, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0); });
}

}  // namespace

std::string UsbAccess::InterfacePath() const {
    std::string path;
    devio::Handle device;
    return OpenUsbDevice(device, &path) == UsbFault::None ? path : std::string();
}

UsbFault UsbAccess::OpenUsbDevice(devio::Handle& device, std::string* path) const {
    if (cancel_ && cancel_->Cancelled()) return UsbFault::Cancelled;
    // With two recorders plugged in, the first that opens is used.
    for (const std::string& candidate : devio::EnumerateInterfaces(GUID_CLASS_TQUSB)) {
        if (devio::Open(candidate, kReadWrite, device) >= 0) {
            if (path) *path = candidate;
            return UsbFault::None;
        }
    }
    return UsbFault::NoDevice;
}

bool UsbAccess::UsbDevicePresent() const {
    devio::Handle device;
    return OpenUsbDevice(device) == UsbFault::None;
}

UsbFault UsbAccess::OpenUsbPipe(const std::string& name, devio::Handle& pipe) const {
    std::string path;  // storage of this call's own
    {
        devio::Handle device;
        if (UsbFault f = OpenUsbDevice(device, &path); f != UsbFault::None) return f;
    }
    const int32_t opened = devio::Open(path + "\\" + name, kReadWrite, pipe);
    if (opened >= 0) return UsbFault::None;
    // The interface found a moment ago is no longer there: the recorder went.
    if (RecorderGone(opened) || opened == km::STATUS_OBJECT_NAME_NOT_FOUND) return UsbFault::NoDevice;
    return UsbFault::OpenFailed;
}

UsbFault UsbAccess::ResetUsbPipe(const std::string& name) const {
    devio::Handle handle;
    UsbFault f = name.empty() ? OpenUsbDevice(handle) : OpenUsbPipe(name, handle);
    if (f != UsbFault::None) return f;
    return ResetOpenPipe(*this, handle);
}

UsbFault UsbAccess::SendUsbCommand(int index, int64_t value) const {
    devio::Handle device;
    if (UsbFault f = OpenUsbDevice(device); f != UsbFault::None) return f;
    if (index < 0 || index >= kUsbCommandCount || value < 0 || value > 0xFFFFFFFFll) return UsbFault::BadArgument;
    const std::vector<uint8_t> block = BuildCommandDataBlock(index);
    devio::UserBuffer mapped(block.data(), block.size());
    const auto request = BuildRegisterRequest(index, static_cast<uint32_t>(value), mapped.address());
    devio::IoResult r;
    return Guarded(*this, device, UsbFault::RequestFailed, r, [&] {
        return devio::DeviceControl(device, IOCTL_WRITE_REGISTERS, request.data(), request.size(), nullptr, 0);
    });
}

UsbFault UsbAccess::Read(devio::Handle& pipe, void* buffer, size_t length, size_t& moved) const {
    return PipeTransfer(*this, pipe).Read(buffer, length, moved);
}

UsbFault UsbAccess::Write(devio::Handle& pipe, const void* buffer, size_t length) const {
    return PipeTransfer(*this, pipe).Write(buffer, length);
}

PipeTransfer::PipeTransfer(const UsbAccess& access, devio::Handle& pipe)
    : pipe_(pipe), guard_(std::make_unique<AccessGuard>(pipe, access.options().timeout, access.cancelToken())) {}

PipeTransfer::~PipeTransfer() = default;

UsbFault PipeTransfer::Read(void* buffer, size_t length, size_t& moved) {
    devio::IoResult r;
    const UsbFault f = FaultOf(guard_->Run(r, [&] { return devio::Read(pipe_, buffer, length); }), r,
                               UsbFault::ReadFailed);
    moved = f == UsbFault::None ? r.bytes : 0;
    return f;
}

UsbFault PipeTransfer::Write(const void* buffer, size_t length) {
    devio::IoResult r;
    const UsbFault f = FaultOf(guard_->Run(r, [&] { return devio::Write(pipe_, buffer, length); }), r,
                               UsbFault::WriteFailed);
    if (f == UsbFault::None && r.bytes != length) return UsbFault::WriteFailed;
    return f;
}

UsbFault UsbAccess::ReadSpaceUsb(SpaceKb& space) const {
    devio::Handle pipe;
    if (UsbFault f = OpenUsbPipe("PIPE00", pipe); f != UsbFault::None) return f;
    ResetOpenPipe(*this, pipe);
    if (UsbFault f = SendUsbCommand(kReadSpaceIndex, 0); f != UsbFault::None) return f;
    // A reply longer than five bytes overflows the read and fails it.
    uint8_t reply[kSpaceReplyLength] = {};
    size_t got = 0;
    if (UsbFault f = Read(pipe, reply, kSpaceReplyLength, got); f != UsbFault::None) return f;
    auto decoded = DecodeSpaceReply(std::span<const uint8_t>(reply, got));
    if (!decoded) return UsbFault::ShortReply;
    space = *decoded;
    return UsbFault::None;
}

UsbFault UsbAccess::SendAdjustTime(const ClockPayload& payload) const {
    if (UsbFault f = SendUsbCommand(kAdjustTimeIndex, 0); f != UsbFault::None) return f;
    devio::Handle pipe;
    if (UsbFault f = OpenUsbPipe("PIPE01", pipe); f != UsbFault::None) return f;
    return Write(pipe, payload.data(), payload.size());
}

UsbFault UsbAccess::SendAlarmTime(const AlarmPayload& payload) const {
    devio::Handle pipe;
    if (UsbFault f = OpenUsbPipe("PIPE01", pipe); f != UsbFault::None) return f;
    ResetOpenPipe(*this, pipe);
    if (UsbFault f = SendUsbCommand(kSetAlarmIndex, 0); f != UsbFault::None) return f;
    return Write(pipe, payload.data(), payload.size());
}

}  // namespace tethra::usb_link
