// Runs one blocking driver call under a time-out and a cancel token: one
// watchdog thread cancels the handle's pending I/O when the deadline passes
// or the token fires, and keeps cancelling until the call has returned (a
// cancel that comes before the request reaches the driver is lost).
#pragma once

#include "UsbAccess.h"

namespace tethra::usb_link {

class AccessGuard {
public:
    enum class End { Returned, TimedOut, Cancelled };

    // Runs call() (a devio call on `handle`) and tells how it ended; the
    // call's own result goes into `result`.
    template <class Call>
    static End Run(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token,
                   devio::IoResult& result, Call call) {
        const int ticket = Arm(handle, timeout, token);
        if (ticket < 0) return End::Cancelled;
        result = call();
        return Disarm(ticket);
    }

private:
    static int Arm(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token);
    static End Disarm(int ticket);
};

}  // namespace tethra::usb_link
