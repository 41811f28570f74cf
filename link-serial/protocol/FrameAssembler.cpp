/*
 * Holds unframed bytes in one vector with two running counts, received_ and taken_, so received_
 * minus taken_ always equals the bytes held; Process takes frames from the head until the rule
 * asks for more.
 */
#include "FrameAssembler.h"

namespace tethra::serial {

void FrameAssembler::Append(std::span<const uint8_t> bytes, int64_t nowMs) {
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    received_ += bytes.size();
    lastRxMs_ = nowMs;
}

void FrameAssembler::Process(const LengthRule& lengthOf, const FrameHandler& handle) {
    for (;;) {
        // An empty buffer counts as 0 without calling the rule, so the rule never sees an empty
        // span.
        const int len = rx_.empty() ? 0 : lengthOf(std::span<const uint8_t>(rx_));
        if (len < 0) {
            // Cannot start a frame here: resynchronise.
            if (onDrop_)
                onDrop_(taken_, std::span<const uint8_t>(rx_.data(), 1));
            rx_.erase(rx_.begin());
            ++taken_;
            continue;
        }
        if (len == 0 || rx_.size() < static_cast<size_t>(len))
            return;
        // Copied and erased before the handler runs, so a handler that appends or drops sees only
        // later bytes.
        const std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + len);
        rx_.erase(rx_.begin(), rx_.begin() + len);
        taken_ += static_cast<uint64_t>(len);
        frameEnd_ = taken_;
        handle(std::span<const uint8_t>(frame));
    }
}

void FrameAssembler::Drop() {
    if (onDrop_ && !rx_.empty())
        onDrop_(taken_, std::span<const uint8_t>(rx_));
    taken_ += rx_.size();
    rx_.clear();
}

bool FrameAssembler::DropAfterGap(int64_t nowMs, int gapMs) {
    if (!SilentFor(nowMs, gapMs))
        return false;
    Drop();
    return true;
}

}  // namespace tethra::serial
