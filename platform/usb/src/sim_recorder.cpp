/*
 * Simulates a USB device for the bus model, driven by the code that owns it. Control transfers are
 * answered by a settable handler or by a few standard requests, every setup and OUT payload is
 * logged, and IN endpoints are fed from per-endpoint packet queues that callers fill. Bulk and
 * interrupt IN transfers wait in per-endpoint queues until Pump matches them with queued packets.
 * Each entry point gathers finished transfers under the mutex and runs their done callbacks only
 * after releasing it, so a callback may submit again. Per-endpoint halt and stall-next flags let a
 * caller make transfers stall and then watch the host clear the halt.
 */
#include <tethra/usb/sim_recorder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tethra::usb {

using namespace km;

// The static_assert ties kVendorId and kProductId to fixed values, so changing those constants
// stops the build until this table is changed to match.
std::vector<uint8_t> SimRecorder::RecorderDeviceDescriptor() {
    // USB 1.1, vendor-specific class, 64-byte control packets, vendor 0x1209
    // product 0x7471, one configuration.
    static_assert(kVendorId == 0x1209 && kProductId == 0x7471);
    return {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x09, 0x12,
            0x71, 0x74, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
}

std::vector<uint8_t> SimRecorder::RecorderConfigDescriptor() {
    return {
        0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  // configuration 1, 32 bytes in all
        0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,  // interface 0, two endpoints
        0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,              // bulk IN 0x81, 64 bytes
        0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00,              // bulk OUT 0x02, 64 bytes
    };
}

SimRecorder::SimRecorder() : SimRecorder(RecorderDeviceDescriptor(), RecorderConfigDescriptor()) {}

SimRecorder::SimRecorder(std::vector<uint8_t> deviceDescriptor, std::vector<uint8_t> configDescriptor)
    : device_(std::move(deviceDescriptor)), config_(std::move(configDescriptor)) {
    // Packet sizes of every endpoint the configuration names.
    size_t at = 0;
    // Each descriptor's first byte is its length; a length under 2 would not advance, and one
    // running past the end is cut short, so either ends the walk.
    while (at + 2 <= config_.size()) {
        uint8_t len = config_[at];
        if (len < 2 || at + len > config_.size()) break;
        if (config_[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= 7)
            maxPacket_[config_[at + 2]] = static_cast<uint16_t>(config_[at + 4] | config_[at + 5] << 8);
        at += len;
    }
}

// Returns a copy, so the caller can read it while transfers keep adding to the log.
std::vector<SimRecorder::ControlRecord> SimRecorder::ControlLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlLog_;
}

std::vector<SetupPacket> SimRecorder::Setups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SetupPacket> out;
    for (auto& r : controlLog_) out.push_back(r.setup);
    return out;
}

std::vector<SimRecorder::OutRecord> SimRecorder::OutLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outLog_;
}

void SimRecorder::ClearLogs() {
    std::lock_guard<std::mutex> lock(mutex_);
    controlLog_.clear();
    outLog_.clear();
}

void SimRecorder::QueueIn(uint8_t endpoint, const std::vector<uint8_t>& message) {
    std::vector<UsbTransfer*> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QueueInLocked(endpoint, message, finished);
    }
    for (UsbTransfer* t : finished) t->done(*t);
}

void SimRecorder::QueueInLocked(uint8_t endpoint, const std::vector<uint8_t>& message,
                                std::vector<UsbTransfer*>& finished, bool endTransfer) {
    // Endpoints missing from the configuration, or listing size 0, are split into 64-byte packets
    // so the loop below always advances.
    size_t packet = maxPacket_.count(endpoint) ? maxPacket_[endpoint] : 64;
    if (packet == 0) packet = 64;
    size_t at = 0;
    // A 150-byte message with 64-byte packets becomes 64, 64 and 22 bytes; a 128-byte one gives
    // two full packets, plus a zero-length one only when endTransfer is set, otherwise leaving the
    // transfer open for more data.
    while (message.size() - at >= packet) {
        packets_[endpoint].emplace_back(message.begin() + at, message.begin() + at + packet);
        at += packet;
    }
    // The final short packet ends the transfer; a zero-length one when
    // nothing is left over.
    if (endTransfer || at < message.size()) packets_[endpoint].emplace_back(message.begin() + at, message.end());
    Pump(endpoint, finished);
}

// The packet is queued as given, without splitting, so a caller can send any size, including one
// that overruns the host's buffer.
void SimRecorder::QueuePacket(uint8_t endpoint, const std::vector<uint8_t>& packet) {
    std::vector<UsbTransfer*> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_[endpoint].push_back(packet);
        Pump(endpoint, finished);
    }
    for (UsbTransfer* t : finished) t->done(*t);
}

// Applies to the next transfer on that endpoint; key 0 is the one control transfers consult.
void SimRecorder::StallNext(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallNext_[endpoint] = true;
}

void SimRecorder::SetControlHandler(ControlHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void SimRecorder::SetOutHandler(OutHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    outHandler_ = std::move(handler);
}

// Counts only transfers still held: silent control transfers and IN transfers waiting for data.
size_t SimRecorder::PendingTransfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = silentControl_.size();
    for (auto& [ep, q] : pendingIn_) n += q.size();
    return n;
}

uint8_t SimRecorder::Configuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return configuration_;
}

bool SimRecorder::Halted(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = halted_.find(endpoint);
    return it != halted_.end() && it->second;
}

int SimRecorder::Resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

std::string SimRecorder::Identity() const {
    // idVendor and idProduct are read little-endian from bytes 8–9 and 10–11; a descriptor too
    // short for them yields 0.
    unsigned vid = device_.size() >= 10 ? device_[8] | device_[9] << 8 : 0;
    unsigned pid = device_.size() >= 12 ? device_[10] | device_[11] << 8 : 0;
    return IdentityOf(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
}

// Only the count and the halts change; configuration, queued packets and waiting transfers stay as
// they are.
void SimRecorder::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++resets_;
    halted_.clear();
}

// Fills the oldest waiting transfer packet by packet and completes it on a short packet,
// zero-length included, or a full buffer. If the packets run out first it stays at the front with
// its partial data. With 64-byte packets and a 100-byte transfer, the second 64-byte packet
// exceeds the 36 bytes left, so the transfer fails with babble, the packet is dropped and the
// endpoint halts.
void SimRecorder::Pump(uint8_t endpoint, std::vector<UsbTransfer*>& finished) {
    auto& waiting = pendingIn_[endpoint];
    auto& queue = packets_[endpoint];
    size_t maxPacket = maxPacket_.count(endpoint) ? maxPacket_[endpoint] : 64;
    while (!waiting.empty() && !queue.empty()) {
        UsbTransfer* t = waiting.front();
        bool complete = false;
        while (!queue.empty()) {
            std::vector<uint8_t> packet = std::move(queue.front());
            queue.pop_front();
            if (packet.size() > t->length - t->actual) {
                // More than the host has room for: babble.
                t->status = USBD_STATUS_BABBLE_DETECTED;
                halted_[endpoint] = true;
                complete = true;
                break;
            }
            if (!packet.empty()) std::memcpy(t->buffer + t->actual, packet.data(), packet.size());
            t->actual += packet.size();
            if (packet.size() < maxPacket || t->actual == t->length) {
                complete = true;
                break;
            }
        }
        if (!complete) break;
        waiting.pop_front();
        finished.push_back(t);
    }
}

namespace {

// The data stage of a control IN transfer: as much of `bytes` as both the
// setup's length and the host's buffer take.
void GiveControlData(UsbTransfer* t, const std::vector<uint8_t>& bytes) {
    // For example, an 18-byte device descriptor asked for with wLength 8 into a 64-byte buffer
    // gives 8 bytes.
    size_t n = std::min({bytes.size(), static_cast<size_t>(t->setup.wLength), t->length});
    if (n) std::memcpy(t->buffer, bytes.data(), n);
    t->actual = n;
}

}  // namespace

// Called with the mutex held; returns false for anything not handled here, which the caller turns
// into a stall, including descriptor types other than device and configuration.
bool SimRecorder::StandardControl(UsbTransfer* t) {
    const SetupPacket& s = t->setup;
    if (s.bmRequestType == 0x80 && s.bRequest == 6) {  // GET_DESCRIPTOR
        uint8_t type = static_cast<uint8_t>(s.wValue >> 8);
        if (type == USB_DEVICE_DESCRIPTOR_TYPE) GiveControlData(t, device_);
        else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) GiveControlData(t, config_);
        else return false;
        return true;
    }
    if (s.bmRequestType == 0x00 && s.bRequest == 9) {  // SET_CONFIGURATION
        // Any value is stored; nothing checks it against the configuration descriptor.
        configuration_ = static_cast<uint8_t>(s.wValue & 0xFF);
        return true;
    }
    if (s.bmRequestType == 0x80 && s.bRequest == 8) {  // GET_CONFIGURATION
        GiveControlData(t, {configuration_});
        return true;
    }
    if (s.bmRequestType == 0x81 && s.bRequest == 10) {  // GET_INTERFACE
        GiveControlData(t, {0});
        return true;
    }
    if (s.bmRequestType == 0x02 && s.bRequest == 1) {  // CLEAR_FEATURE(ENDPOINT_HALT)
        halted_[static_cast<uint8_t>(s.wIndex)] = false;
        return true;
    }
    // Bits 5–6 equal to 2 mark a vendor request; OUT data is counted as fully taken.
    if ((s.bmRequestType & 0x60) == 0x40) {  // vendor requests: accepted, no data back
        t->actual = t->In() ? 0 : t->length;
        return true;
    }
    return false;
}

void SimRecorder::Submit(UsbTransfer* t) {
    std::vector<UsbTransfer*> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t->actual = 0;
        t->status = USBD_STATUS_SUCCESS;
        if (t->type == TransferType::Control) {
            // Logged before any handling, so stalled and silent requests also appear in the log.
            ControlRecord record{t->setup, {}};
            if (!t->In() && t->length) record.data.assign(t->buffer, t->buffer + t->length);
            controlLog_.push_back(record);
            if (stallNext_[0]) {
                stallNext_[0] = false;
                t->status = USBD_STATUS_STALL_PID;
            } else {
                std::optional<ControlReply> reply;
                if (handler_) reply = handler_(t->setup);
                // A silent request stays held with no completion until Cancel; returning here
                // leaves the lock scope with nothing collected in finished.
                if (reply && reply->silent) {
                    silentControl_.push_back(t);
                    return;
                }
                if (reply) {
                    t->status = reply->status;
                    if (t->In()) GiveControlData(t, reply->data);
                    else t->actual = t->length;
                    finished.push_back(t);
                    // Queued packets on every endpoint are dropped before the follow-up messages
                    // are queued, so those messages are not stuck behind older data; waiting
                    // transfers are kept.
                    if (reply->discardIn)
                        for (auto& [ep, queue] : packets_) queue.clear();
                    for (const InMessage& m : reply->followUp) QueueInLocked(m.endpoint, m.data, finished, m.endTransfer);
                    // Cleared because the transfer is already in finished and must not be added
                    // twice.
                    t = nullptr;
                } else if (!StandardControl(t)) {
                    t->status = USBD_STATUS_STALL_PID;
                }
            }
            if (t) finished.push_back(t);
        } else {
            SubmitToEndpoint(t, finished);
        }
    }
    for (UsbTransfer* f : finished) f->done(*f);
}

// Called with the mutex held.
void SimRecorder::SubmitToEndpoint(UsbTransfer* t, std::vector<UsbTransfer*>& finished) {
    // OUT data is logged even when the endpoint stalls it.
    if (!t->In()) outLog_.push_back(OutRecord{t->endpoint, std::vector<uint8_t>(t->buffer, t->buffer + t->length)});
    // A stall also marks the endpoint halted, so every later transfer on it stalls until
    // CLEAR_FEATURE or Reset.
    if (stallNext_[t->endpoint] || halted_[t->endpoint]) {
        stallNext_[t->endpoint] = false;
        halted_[t->endpoint] = true;
        t->status = USBD_STATUS_STALL_PID;
        finished.push_back(t);
    } else if (!t->In()) {
        OutReply reply;
        // Without a handler, the default-constructed OutReply decides the status.
        if (outHandler_) reply = outHandler_(t->endpoint, std::vector<uint8_t>(t->buffer, t->buffer + t->length));
        t->status = reply.status;
        if (reply.status == USBD_STATUS_SUCCESS) t->actual = t->length;
        else halted_[t->endpoint] = true;
        finished.push_back(t);
        for (const InMessage& m : reply.followUp) QueueInLocked(m.endpoint, m.data, finished, m.endTransfer);
    } else if (t->type == TransferType::Isochronous) {
        // Isochronous IN takes what is there now and never waits.
        auto& queue = packets_[t->endpoint];
        // A packet that does not fit ends the loop and stays queued for the next transfer.
        while (!queue.empty() && queue.front().size() <= t->length - t->actual) {
            std::memcpy(t->buffer + t->actual, queue.front().data(), queue.front().size());
            t->actual += queue.front().size();
            queue.pop_front();
        }
        finished.push_back(t);
    } else {
        // Bulk and interrupt IN transfers wait in submission order.
        pendingIn_[t->endpoint].push_back(t);
        Pump(t->endpoint, finished);
    }
}

// Every endpoint's queue is searched; a transfer that has already finished or is not held is left
// alone and gets no second completion.
void SimRecorder::Cancel(UsbTransfer* t) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& silent = silentControl_;
        if (auto it = std::find(silent.begin(), silent.end(), t); it != silent.end()) {
            silent.erase(it);
            found = true;
        }
        for (auto& [ep, q] : pendingIn_)
            if (auto it = std::find(q.begin(), q.end(), t); it != q.end()) {
                q.erase(it);
                found = true;
            }
    }
    if (found) {
        t->status = USBD_STATUS_CANCELED;
        t->done(*t);
    }
}

}  // namespace tethra::usb
