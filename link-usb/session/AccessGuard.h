// Runs blocking driver calls on one handle under a time-out and a cancel
// token: one watchdog thread cancels the handle's pending I/O when a call's
// deadline passes or the token fires, and keeps cancelling until the call
// has returned (a cancel that comes before the request reaches the driver is
// lost).
//
// A guard is armed once (one registration with the watchdog) and then runs
// any number of calls, each with a time-out of its own that starts when the
// call starts: a transfer of many writes arms it once, and every write
// keeps the limit it would have alone.  Between calls nothing is timed.
#pragma once

#include "UsbAccess.h"

#include <cstdint>

namespace tethra::usb_link {

class AccessGuard {
public:
    enum class End { Returned, TimedOut, Cancelled };

    AccessGuard(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token);
    ~AccessGuard();
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

    // Runs call() (a devio call on the guard's handle) and tells how it
    // ended; the call's own result goes into `result`.  A call is not made
    // once the token has fired.
    template <class Call>
    End Run(devio::IoResult& result, Call call) {
        if (!Begin()) return End::Cancelled;
        result = call();
        return Finish();
    }

    // One call under a guard of its own.
    template <class Call>
    static End Run(devio::Handle& handle, std::chrono::milliseconds timeout, CancelToken* token,
                   devio::IoResult& result, Call call) {
        AccessGuard guard(handle, timeout, token);
        return guard.Run(result, call);
    }

    // How many guards were armed since the program started (for tests).
    static uint64_t Armings();

    struct Entry;  // the watchdog's record of one guard

private:
    bool Begin();
    End Finish();

    Entry* entry_;
};

}  // namespace tethra::usb_link
