// A serial port that passes every call on to the port it wraps: a test's
// port derives from it and overrides only the calls it watches or holds up.
#pragma once

#include <tethra/platform/serial_port.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tethra::serial::testing {

// Owns the wrapped port for its whole life and passes each overridden call straight to it, so a
// derived test port that overrides one call leaves the rest unchanged and reaches the wrapped port
// through inner().
class ForwardingPort : public platform::SerialPort {
public:
    // Takes ownership of the port; every call dereferences it, so it must not be null.
    explicit ForwardingPort(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

    void setPortName(const std::string& name) override { port_->setPortName(name); }
    std::string portName() const override { return port_->portName(); }
    bool open(std::string* error) override { return port_->open(error); }
    bool isOpen() const override { return port_->isOpen(); }
    void close() override { port_->close(); }
    void purge() override { port_->purge(); }
    void finishWriting() override { port_->finishWriting(); }
    bool write(const uint8_t* data, size_t n) override { return port_->write(data, n); }
    size_t bytesAvailable() const override { return port_->bytesAvailable(); }
    size_t bytesInDriver() const override { return port_->bytesInDriver(); }
    size_t read(uint8_t* data, size_t max) override { return port_->read(data, max); }
    void pollInput() override { port_->pollInput(); }
    // The handler goes to the wrapped port as given, so it fires on that port's events; a derived
    // port that holds bytes back installs its own handler instead, as CopyDeliveryPort does.
    void setReceiveHandler(std::function<void()> handler) override { port_->setReceiveHandler(std::move(handler)); }
    void setLossHandler(std::function<void()> handler) override { port_->setLossHandler(std::move(handler)); }
    bool realTimeLine() const override { return port_->realTimeLine(); }

protected:
    // Const yet returns a mutable port, so const overrides such as bytesAvailable can read from
    // the wrapped port to refill their own buffers.
    platform::SerialPort& inner() const { return *port_; }

private:
    std::unique_ptr<platform::SerialPort> port_;
};

}  // namespace tethra::serial::testing
