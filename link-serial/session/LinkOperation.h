// A group of recorder operations (transfers, device commands) that owns some
// of the link's states.  The link frames the received bytes by what the
// owning group expects, hands it each frame and each timer tick in its
// states, and tells it when a memory status has been taken.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tethra::serial {

class LinkContext;
enum class LinkState : uint8_t;

class LinkOperation {
public:
    explicit LinkOperation(LinkContext& link) : link_(link) {}
    virtual ~LinkOperation() = default;

    // True for the states this group drives.
    virtual bool Owns(LinkState state) const = 0;
    // Length of the frame at the head of the received bytes in an owned
    // state: 0 = need more bytes, -1 = the first byte cannot start a frame.
    virtual int FrameLength(LinkState state, std::span<const uint8_t> bytes) const = 0;
    // A complete frame received in an owned state.
    virtual void Receive(LinkState state, std::span<const uint8_t> frame) = 0;
    // Bytes were taken in from the line in an owned state (before they are
    // framed): a look at the line, which may judge them by when they came.
    virtual void BytesTaken(LinkState state) {}
    // The line has fallen quiet with part of a frame on hand: true keeps it
    // (the rest may still come), false lets the link drop it.
    virtual bool KeepPartialFrame(LinkState state, std::span<const uint8_t> partial) { return false; }
    virtual void TimerSend(LinkState state) {}
    virtual void TimerFail(LinkState state) {}
    // A memory status has been taken and the link is idle again.
    virtual void AfterSpaceReply() {}
    // Connect empties the queues of every group.
    virtual void Reset() {}
    // The line to the recorder has gone away and the port is closed: the
    // group's work ends where it stands, as on a failure of the line, with
    // nothing more said and none of its timers left running (the link stops
    // its own, gives itself back and tells the user).  Returns what the user
    // must hear beyond the loss itself (a partial record that may be left on
    // the recorder), or nothing.
    virtual QString LineLost() = 0;

protected:
    LinkContext& link_;
};

}  // namespace tethra::serial
