// Uploads from the recorder and downloads to it: the queues, the block
// exchanges and their retries.
#pragma once

#include "LinkOperation.h"

namespace tethra::serial {

class TransferOps : public LinkOperation {
public:
    using LinkOperation::LinkOperation;
    bool Owns(LinkState) const override { return false; }
    int FrameLength(LinkState, const uint8_t*, size_t) const override { return -1; }
    void Receive(LinkState, size_t) override {}
};

}  // namespace tethra::serial
