#include "UsbAccess.h"

#include "AccessGuard.h"

#include <tethra/tqusb_interface.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tethra::usb_link {

namespace {

// The one watchdog thread of the process.  An armed access has a handle, a
// deadline and perhaps a token; once its deadline passes or its token fires
// the handle's pending I/O is cancelled, and again every few milliseconds
// until the access is disarmed.
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    int Arm(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (token && token->Cancelled()) return -1;
        const int ticket = next_++;
        entries_[ticket] = Entry{&handle, Clock::now() + timeout, token, AccessGuard::End::Returned};
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        wake_.notify_all();
        return ticket;
    }

    AccessGuard::End Disarm(int ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(ticket);
        AccessGuard::End end = it->second.fired;
        entries_.erase(it);
        return end;
    }

    void Wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        devio::Handle* handle;
        Clock::time_point deadline;
        CancelToken* token;
        AccessGuard::End fired;
    };
    static constexpr std::chrono::milliseconds kRepeat{5};

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            const auto now = Clock::now();
            auto next = now + std::chrono::hours(1);
            for (auto& [ticket, e] : entries_) {
                const bool cancelled = e.token && e.token->Cancelled();
                if (e.fired == AccessGuard::End::Returned && (cancelled || now >= e.deadline))
                    e.fired = cancelled ? AccessGuard::End::Cancelled : AccessGuard::End::TimedOut;
                if (e.fired != AccessGuard::End::Returned) {
                    // Disarm waits for this lock, so the handle is alive here.
                    devio::CancelIo(*e.handle);
                    next = std::min(next, now + kRepeat);
                } else {
                    next = std::min(next, e.deadline);
                }
            }
            wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int, Entry> entries_;
    int next_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

constexpr uint32_t kReadWrite = devio::kRead | devio::kWrite;

}  // namespace

int AccessGuard::Arm(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token) {
    return Watchdog::Instance().Arm(handle, timeout, token);
}

AccessGuard::End AccessGuard::Disarm(int ticket) { return Watchdog::Instance().Disarm(ticket); }

void CancelToken::Cancel() {
    cancelled_ = true;
    Watchdog::Instance().Wake();
}

bool CancelToken::Cancelled() const { return cancelled_; }

void CancelToken::Reset() { cancelled_ = false; }

UsbAccess::UsbAccess(AccessOptions options, CancelToken* cancel) : options_(options), cancel_(cancel) {}

namespace {

// The fault of a guarded call that did not return on its own, else `failed`
// when the driver refused it, else None.
template <class Call>
UsbFault Guarded(const UsbAccess& access, devio::Handle& handle, UsbFault failed, devio::IoResult& result,
                 Call call) {
    switch (AccessGuard::Run(handle, access.options().timeout, access.cancelToken(), result, call)) {
    case AccessGuard::End::TimedOut: return UsbFault::TimedOut;
    case AccessGuard::End::Cancelled: return UsbFault::Cancelled;
    case AccessGuard::End::Returned: break;
    }
    return result.ok() ? UsbFault::None : failed;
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
    return devio::Open(path + "\\" + name, kReadWrite, pipe) >= 0 ? UsbFault::None : UsbFault::OpenFailed;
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
    devio::IoResult r;
    UsbFault f = Guarded(*this, pipe, UsbFault::ReadFailed, r, [&] { return devio::Read(pipe, buffer, length); });
    moved = f == UsbFault::None ? r.bytes : 0;
    return f;
}

UsbFault UsbAccess::Write(devio::Handle& pipe, const void* buffer, size_t length) const {
    devio::IoResult r;
    UsbFault f = Guarded(*this, pipe, UsbFault::WriteFailed, r, [&] { return devio::Write(pipe, buffer, length); });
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
