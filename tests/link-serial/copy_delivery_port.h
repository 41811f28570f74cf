// A serial port between the program and the real port that hands a block the
// recorder sent twice, back to back, over to the program in one of two ways
// a driver or an adapter may:
//  - Together: nothing of the block reaches the program until its copy has
//    come too; then the block and its copy are read in one read.
//  - HeldUntilReply: the block reaches the program once its copy has come,
//    but the copy stays in the driver (counted there, not read) until the
//    program has written its reply to the block.
// Either way the copy was in the PC before the reply to the block went out,
// so it cannot be the recorder's answer to that reply.  The bytes are
// counted from Arm on; the copy's place is given there.
#pragma once

#include "forwarding_port.h"

#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace tethra::serial::testing {

class CopyDeliveryPort : public ForwardingPort {
public:
    enum class Mode { Together, HeldUntilReply };

    using ForwardingPort::ForwardingPort;

    // The copy of a 130-byte block takes bytes [copyFrom, copyFrom + 130) of
    // those that come from now on; the block stands right before it.
    void Arm(Mode mode, uint64_t copyFrom) {
        Pull();
        armed_ = true;
        mode_ = mode;
        // Bytes already on hand stay readable; the count starts after them.
        base_ = pulled_;
        readable_ = buffer_.size();
        blockFrom_ = base_ + copyFrom - kBlock;
        copyEnd_ = base_ + copyFrom + kBlock;
        copyFrom_ = base_ + copyFrom;
        replied_ = false;
    }
    // The copy has been handed over (or was never armed).
    bool done() const { return !armed_; }

    bool open(std::string* error) override {
        buffer_.clear();
        readable_ = 0;
        return inner().open(error);
    }
    void purge() override {
        Pull();
        buffer_.clear();
        readable_ = 0;
        inner().purge();
    }
    bool write(const uint8_t* data, size_t n) override {
        const bool ok = inner().write(data, n);
        if (armed_ && mode_ == Mode::HeldUntilReply && pulled_ >= copyEnd_ && Released() >= copyFrom_) {
            // The reply to the block is written: the copy leaves the driver.
            replied_ = true;
            Update();
            QTimer::singleShot(0, [this] {
                if (handler_ && readable_ > 0)
                    handler_();
            });
        }
        return ok;
    }
    size_t bytesAvailable() const override {
        Pull();
        return readable_;
    }
    size_t bytesInDriver() const override {
        Pull();
        return inner().bytesInDriver() + (buffer_.size() - readable_);
    }
    size_t read(uint8_t* data, size_t max) override {
        Pull();
        const size_t n = std::min(max, readable_);
        std::copy(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n), data);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        readable_ -= n;
        return n;
    }
    void setReceiveHandler(std::function<void()> handler) override {
        handler_ = std::move(handler);
        inner().setReceiveHandler([this] {
            Pull();
            if (handler_ && readable_ > 0)
                handler_();
        });
    }

private:
    static constexpr uint64_t kBlock = 130;

    // Takes in what the real port holds.
    void Pull() const {
        uint8_t chunk[512];
        size_t got;
        while ((got = inner().read(chunk, sizeof chunk)) > 0) {
            buffer_.insert(buffer_.end(), chunk, chunk + got);
            pulled_ += got;
        }
        Update();
    }
    // The place of the first byte the program may not read yet, counted as
    // pulled_ is.
    uint64_t Released() const { return pulled_ - buffer_.size() + readable_; }
    void Update() const {
        const uint64_t bufferFrom = pulled_ - buffer_.size();  // the place of buffer_[0]
        uint64_t limit = pulled_;
        if (armed_) {
            const bool copyIn = pulled_ >= copyEnd_;
            if (!copyIn)
                limit = std::min(limit, blockFrom_);  // the block waits for its copy
            else if (mode_ == Mode::HeldUntilReply && !replied_)
                limit = std::min(limit, copyFrom_);  // the copy waits for the reply
            else
                armed_ = false;  // all of it goes
        }
        readable_ = std::max(readable_, static_cast<size_t>(limit > bufferFrom ? limit - bufferFrom : 0));
        readable_ = std::min(readable_, buffer_.size());
    }

    std::function<void()> handler_;
    mutable std::deque<uint8_t> buffer_;  // pulled, not yet read by the program
    mutable size_t readable_ = 0;         // of buffer_, from its front
    mutable uint64_t pulled_ = 0;
    mutable bool armed_ = false;
    Mode mode_ = Mode::Together;
    uint64_t base_ = 0, blockFrom_ = 0, copyFrom_ = 0, copyEnd_ = 0;
    bool replied_ = false;
};

// Puts a CopyDeliveryPort over a port; *made is set to it.
inline auto CopyDeliveryOver(CopyDeliveryPort** made) {
    return [made](std::unique_ptr<platform::SerialPort> port) -> std::unique_ptr<platform::SerialPort> {
        auto over = std::make_unique<CopyDeliveryPort>(std::move(port));
        *made = over.get();
        return over;
    };
}

}  // namespace tethra::serial::testing
