// A test puts the link into a situation directly, where a bench cannot bring
// it about on the line (a state held by another part, a flag left over), and
// looks at what the link keeps to itself.
#pragma once

#include "DeviceOps.h"
#include "SerialLink.h"

namespace tethra::serial {

struct SerialLinkTestAccess {
    static void SetState(SerialLink& link, LinkState state) { link.state_ = state; }
    static void RequestCancel(SerialLink& link) { link.cancelFlag_ = true; }
    static void AddPendingDelete(SerialLink& link, int number) { link.device_->pendingDeletes_ << number; }
    static bool WaitingForQuiet(SerialLink& link) { return link.waitingForQuiet(); }
};

}  // namespace tethra::serial
