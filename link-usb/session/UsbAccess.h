// Access to the recorder through the driver's device interface: find and
// open the device, open a pipe by name, reset a pipe, send a request of the
// command table, read, write; and the operations built on them (memory
// status, clock, alarm).  Every operation opens what it needs and closes it
// before it returns, so the recorder may come and go between operations.
//
// Every access to the driver is guarded: it ends with TimedOut when the
// recorder does not answer within the time-out, and with Cancelled at once
// when the caller's cancel token fires.  Nothing here shows anything; the
// caller reports the fault in its own words.
#pragma once

#include "UsbCommands.h"

#include <tethra/devio/devio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tethra::usb_link {

enum class UsbFault {
    None,
    NoDevice,       // no recorder interface present, or none opens, or the driver says it has gone
    OpenFailed,     // the pipe could not be opened (absent, or in use)
    ResetFailed,    // the pipe reset was refused
    BadArgument,    // the request cannot carry the value; nothing was sent
    RequestFailed,  // the driver or the recorder refused the request
    ReadFailed,
    WriteFailed,
    ShortReply,     // a reply or record of the wrong length
    WrongRecord,    // a record other than the one asked for
    TimedOut,
    Cancelled,
};

// Ends the accesses of one job or operation: Cancel ends every access in
// progress at once and makes later ones fail with Cancelled until Reset.
class CancelToken {
public:
    void Cancel();
    bool Cancelled() const;
    void Reset();

private:
    std::atomic<bool> cancelled_{false};
};

struct AccessOptions {
    std::chrono::milliseconds timeout{5000};  // per access to the driver
    // Per access of the clean-up after a cancelled or failed job (abort
    // requests), when shorter than the time-out.
    std::chrono::milliseconds cleanupTimeout{2000};
};

class UsbAccess {
public:
    explicit UsbAccess(AccessOptions options = {}, CancelToken* cancel = nullptr);

    // The interface path of the recorder: the first present interface of the
    // class that opens.  Empty when there is none.
    std::string InterfacePath() const;
    UsbFault OpenUsbDevice(devio::Handle& device, std::string* path = nullptr) const;
    bool UsbDevicePresent() const;
    UsbFault OpenUsbPipe(const std::string& name, devio::Handle& pipe) const;
    // Resets the named pipe, or the device itself for an empty name.
    UsbFault ResetUsbPipe(const std::string& name) const;
    // Sends table entry `index` with the value; a value the request cannot
    // carry (negative, as from RecordNumberValue) is BadArgument.
    UsbFault SendUsbCommand(int index, int64_t value) const;

    // One guarded transfer on an open pipe; `moved` gets the byte count.
    // (PipeTransfer runs many of them.)
    UsbFault Read(devio::Handle& pipe, void* buffer, size_t length, size_t& moved) const;
    UsbFault Write(devio::Handle& pipe, const void* buffer, size_t length) const;

    UsbFault ReadSpaceUsb(SpaceKb& space) const;
    UsbFault SendAdjustTime(const ClockPayload& payload) const;
    UsbFault SendAlarmTime(const AlarmPayload& payload) const;

    const AccessOptions& options() const { return options_; }
    CancelToken* cancelToken() const { return cancel_; }

private:
    AccessOptions options_;
    CancelToken* cancel_;
};

class AccessGuard;

// The reads or writes of one transfer on an open pipe, under one arming of
// the guard: each keeps the time-out of a single access, and the cancel
// token ends the one under way at once.
class PipeTransfer {
public:
    PipeTransfer(const UsbAccess& access, devio::Handle& pipe);
    ~PipeTransfer();
    PipeTransfer(const PipeTransfer&) = delete;
    PipeTransfer& operator=(const PipeTransfer&) = delete;

    UsbFault Read(void* buffer, size_t length, size_t& moved);
    // Fails (WriteFailed) unless every byte went.
    UsbFault Write(const void* buffer, size_t length);

private:
    devio::Handle& pipe_;
    std::unique_ptr<AccessGuard> guard_;
};

}  // namespace tethra::usb_link
