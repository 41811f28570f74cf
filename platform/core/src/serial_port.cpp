#include "tethra/platform/serial_port.h"

#include <QMetaObject>
#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <algorithm>
#include <cctype>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace tethra::platform {

std::string DevicePathForPortName(const std::string& name) {
    if (name.size() > 3) {
        std::string head = name.substr(0, 3);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string digits = name.substr(3);
        if (head == "COM" && !digits.empty() && digits.size() <= 3 &&
            std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
            const int n = std::stoi(digits);
            if (n >= 1)
                return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    if (name.empty() || name.front() == '/')
        return name;
    return "/dev/" + name;
}

std::vector<std::string> AvailableSerialPorts() {
    std::vector<std::string> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back(info.systemLocation().toStdString());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string FirstSerialDevice(const std::vector<std::string>& ports) {
    static const char* const kKinds[] = {"/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"};
    for (const char* kind : kKinds) {
        const std::string head = kind;
        std::string best;
        unsigned long bestNumber = 0;
        for (const std::string& port : ports) {
            if (port.size() <= head.size() || port.compare(0, head.size(), head) != 0)
                continue;
            const std::string digits = port.substr(head.size());
            if (digits.size() > 6 ||
                !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
                continue;
            const unsigned long number = std::stoul(digits);
            if (best.empty() || number < bestNumber) {
                best = port;
                bestNumber = number;
            }
        }
        if (!best.empty())
            return best;
    }
    return {};
}

namespace {

class QtSerialPort : public SerialPort {
public:
    QtSerialPort() {
        QObject::connect(&port_, &QSerialPort::readyRead, [this] {
            if (handler_ && isOpen())
                handler_();
        });
        // A terminal whose far end has hung up reads as ended at every look:
        // Qt reports that as a read error (or, by whatever errno a call
        // before left, a resource error) and goes on watching it, so the
        // event loop would wake at once again for as long as the program
        // runs.  A write to it fails, and Qt keeps the bytes and tries again
        // as fast.  Such a port has lost its line.  The same errors also
        // come of a moment's want (a read that finds the bytes taken by a
        // look of ours, a full output buffer: EAGAIN, a resource error):
        // only a terminal that says it has hung up or failed has lost it.
        QObject::connect(&port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError error) {
            if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
                error != QSerialPort::ResourceError)
                return;
            if (HungUp())
                LineLost();
            else
                port_.clearError();
        });
    }

    void setPortName(const std::string& name) override { name_ = name; }
    std::string portName() const override { return name_; }

    bool open(std::string* error) override {
        if (port_.isOpen())
            port_.close();
        ++session_;
        lost_ = false;
        // What fails while the port is set up is said by the result, not as
        // a loss.
        opening_ = true;
        const bool ok = OpenPort(error);
        opening_ = false;
        return ok;
    }

    bool isOpen() const override { return port_.isOpen() && !lost_; }
    void close() override {
        ++session_;  // a loss not yet reported is the owner's no more
        lost_ = false;
        if (port_.isOpen())
            port_.close();
    }

    void purge() override {
        if (!isOpen())
            return;
        // Writes are queued by Qt: finish them before dropping input, or the
        // previous reply would never reach the line.
        finishWriting();
        if (isOpen())
            port_.clear(QSerialPort::Input);
    }

    void finishWriting() override {
        while (isOpen() && port_.bytesToWrite() > 0)
            if (!port_.waitForBytesWritten(1000))
                break;
        if (isOpen())
            ::tcdrain(port_.handle());
    }

    bool write(const uint8_t* data, size_t n) override {
        if (!isOpen())
            return false;
        const qint64 w = port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n));
        if (w != static_cast<qint64>(n))
            return false;
        port_.flush();
        return isOpen();
    }

    size_t bytesAvailable() const override { return isOpen() ? static_cast<size_t>(port_.bytesAvailable()) : 0; }

    size_t bytesInDriver() const override {
        const auto fd = isOpen() ? port_.handle() : -1;
        if (fd < 0)
            return 0;
        // The terminal layer takes bytes from the device's buffer a moment
        // after they came; a poll that finds nothing to read makes it take
        // them now, so the count is that of this moment.  A terminal that
        // has hung up says so here before Qt has looked at it.
        if (HungUp()) {
            const_cast<QtSerialPort*>(this)->LineLost();  // a look that finds the line gone notes it
            return 0;
        }
        int waiting = 0;
        return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<size_t>(waiting) : 0;
    }

    size_t read(uint8_t* data, size_t max) override {
        if (!isOpen())
            return 0;
        const qint64 r = port_.read(reinterpret_cast<char*>(data), static_cast<qint64>(max));
        return r > 0 ? static_cast<size_t>(r) : 0;
    }

    void pollInput() override {
        // Only when bytes are there: a wait that times out marks the port
        // with a time-out error.
        if (bytesInDriver() > 0)
            port_.waitForReadyRead(0);
    }

    void setReceiveHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void setLossHandler(std::function<void()> handler) override { lossHandler_ = std::move(handler); }

private:
    // The terminal says its line is gone: its far end hung up, or it failed.
    bool HungUp() const {
        const auto fd = port_.isOpen() ? port_.handle() : -1;
        if (fd < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    bool OpenPort(std::string* error) {
        port_.setPortName(QString::fromStdString(DevicePathForPortName(name_)));
        if (!port_.open(QIODevice::ReadWrite)) {
            if (error)
                *error = port_.errorString().toStdString();
            return false;
        }
        const bool ok = port_.setBaudRate(115200) && port_.setDataBits(QSerialPort::Data8) &&
                        port_.setParity(QSerialPort::NoParity) &&
                        port_.setStopBits(QSerialPort::OneStop) &&
                        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!ok) {
            if (error)
                *error = port_.errorString().toStdString();
            port_.close();
            return false;
        }
        // Pseudo-terminals and some adapters have no modem lines: a failure
        // to drop DTR and RTS is not an error.
        port_.setDataTerminalReady(false);
        port_.setRequestToSend(false);
        port_.clearError();
        return true;
    }

    // The line has gone: from now on the port counts as closed.  Qt's port
    // is closed, and the owner told, once the event that found the loss is
    // over (the error may come from inside Qt's own handling of the port,
    // which must not see its port closed under it).
    void LineLost() {
        if (lost_ || opening_ || !port_.isOpen())
            return;
        lost_ = true;
        QMetaObject::invokeMethod(
            &reports_,
            [this, session = session_] {
                if (session != session_ || !lost_)
                    return;  // closed or opened again since
                port_.close();
                if (lossHandler_)
                    lossHandler_();
            },
            Qt::QueuedConnection);
    }

    QSerialPort port_;
    std::string name_;
    std::function<void()> handler_;
    std::function<void()> lossHandler_;
    // The loss is seen (the port counts as closed).
    bool lost_ = false;
    // Each open and each close starts a new session: a loss reported in an
    // earlier one is dropped.
    uint64_t session_ = 0;
    bool opening_ = false;
    QObject reports_;  // posted reports die with the port
};

}  // namespace

std::unique_ptr<SerialPort> makeQtSerialPort() { return std::make_unique<QtSerialPort>(); }

}  // namespace tethra::platform
