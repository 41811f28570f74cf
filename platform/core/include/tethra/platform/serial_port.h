// The serial port as the link code sees it: open by name, purge, write,
// read what has arrived, and a receive event.  The real port uses Qt Serial
// Port; the line settings are fixed at 115200 baud, 8N1, no flow control,
// DTR and RTS off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tethra::platform {

class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual void setPortName(const std::string& name) = 0;
    virtual std::string portName() const = 0;
    // False with *error set when the port cannot be opened.
    virtual bool open(std::string* error) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Finish writing what is queued, then drop unread input.
    virtual void purge() = 0;
    // Finish writing what is queued (the first half of a purge): a caller
    // that reads what has come instead of dropping it unseen.
    virtual void finishWriting() = 0;
    virtual bool write(const uint8_t* data, size_t n) = 0;
    bool write(const std::vector<uint8_t>& v) { return write(v.data(), v.size()); }
    virtual size_t bytesAvailable() const = 0;
    // Bytes that have come in but still wait in the driver, not yet read by
    // the port (bytesAvailable does not count them).
    virtual size_t bytesInDriver() const { return 0; }
    virtual size_t read(uint8_t* data, size_t max) = 0;
    // Takes in at once what the driver holds for the port, without waiting
    // for the event loop to notice it; the receive event runs for it before
    // this returns (unless that event is already running).  A timer that
    // judges the line's silence asks first, or bytes that arrived while the
    // program was busy would count as silence.
    virtual void pollInput() {}
    // Called on the owning thread whenever new bytes have arrived.
    virtual void setReceiveHandler(std::function<void()> handler) = 0;
    // Called on the owning thread, once, when the line has gone away while
    // the port was open: its far end hung up (a USB serial adapter pulled,
    // the other side of a pseudo-terminal closed) or the port failed to read
    // or write.  From the moment the loss is seen the port reads and writes
    // nothing and counts as closed; it is closed when the handler runs, from
    // the event loop, never inside a call of the owner's.
    virtual void setLossHandler(std::function<void()> handler) = 0;
    // The line carries bytes in real time at its speed (a serial port, or a
    // pseudo-terminal whose far end paces them): a peer's answer cannot come
    // sooner than the line carries the question and the answer.  A test
    // line whose time is a manual clock is not.
    virtual bool realTimeLine() const { return true; }
};

std::unique_ptr<SerialPort> makeQtSerialPort();

// The device path for a stored port name: "COMn" is /dev/ttyS(n-1), a path
// stays as it is, any other name is looked up under /dev.
std::string DevicePathForPortName(const std::string& name);

// The system's serial ports (device paths), sorted.
std::vector<std::string> AvailableSerialPorts();

// The port a first start offers among ports (device paths): the first USB
// serial adapter (/dev/ttyUSB<n>, then /dev/ttyACM<n>), else the first
// built-in port (/dev/ttyS<n>), lowest number first; empty when ports holds
// none of these.
std::string FirstSerialDevice(const std::vector<std::string>& ports);

}  // namespace tethra::platform
