// Cuts the bytes received from the recorder into frames.  The assembler owns
// the bytes not yet framed and the bookkeeping of the silence after the last
// byte; how long the frame at the head is depends on what the link awaits,
// so the caller passes that rule in with every run.  Each complete frame is
// handed to the handler as a span of its own bytes (a copy that stays valid
// while the handler runs, whatever the handler does to the assembler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <utility>
#include <span>
#include <vector>

namespace tethra::serial {

class FrameAssembler {
public:
    // Length of the frame at the head of the bytes: 0 = more bytes are
    // needed, -1 = the first byte cannot start a frame (it is dropped).
    using LengthRule = std::function<int(std::span<const uint8_t> pending)>;
    using FrameHandler = std::function<void(std::span<const uint8_t> frame)>;
    // Told of bytes dropped without being framed: where the first stood in
    // the count of bytes received, and the bytes, in the order they came.
    using DropObserver = std::function<void(uint64_t position, std::span<const uint8_t> bytes)>;

    void SetDropObserver(DropObserver observer) { onDrop_ = std::move(observer); }

    // Adds bytes that arrived at the given time (milliseconds, any clock).
    void Append(std::span<const uint8_t> bytes, int64_t nowMs);
    // Hands every complete frame at the head to the handler, in order.
    void Process(const LengthRule& lengthOf, const FrameHandler& handle);
    // Drops the bytes not yet framed.
    void Drop();
    // Drops a partial frame after gapMs of silence: noise, or the rest of a
    // lost frame, must not hold up the next frame.  True when it dropped.
    bool DropAfterGap(int64_t nowMs, int gapMs);
    // No byte has come for gapMs.
    bool SilentFor(int64_t nowMs, int gapMs) const { return nowMs - lastRxMs_ >= gapMs; }

    size_t pending() const { return rx_.size(); }
    // The last n bytes not yet framed (fewer when fewer are on hand).
    std::vector<uint8_t> pendingTail(size_t n) const {
        return std::vector<uint8_t>(rx_.end() - static_cast<std::ptrdiff_t>(std::min(n, rx_.size())), rx_.end());
    }
    // Bytes ever received.
    uint64_t received() const { return received_; }
    // The received() position right after the frame handed out last.
    uint64_t frameEnd() const { return frameEnd_; }

private:
    std::vector<uint8_t> rx_;
    uint64_t received_ = 0;
    uint64_t taken_ = 0;  // framed or dropped
    uint64_t frameEnd_ = 0;
    int64_t lastRxMs_ = 0;
    DropObserver onDrop_;
};

}  // namespace tethra::serial
