// The serial port on a real pseudo-terminal whose far end goes away, as a
// USB serial adapter that is pulled: the port tells its owner once, counts
// as closed from the moment it sees the loss, and leaves the event loop
// asleep; opened again once the line is back (under the same name, as a
// udev link names a re-plugged adapter) it works.
#include <tethra/platform/serial_port.h>
#include <tethra/serial_sim.h>

#include "test_app.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using tethra::platform::SerialPort;

// The far end of the line: a pseudo-terminal that is pulled and put back as
// a USB serial adapter, reached by the program under the name of a link.
class FarEnd {
public:
    explicit FarEnd(std::string link) : link_(std::move(link)) { Plug(); }

    void Plug() { pty_ = std::make_unique<tethra::sim::PtySerialRecorder>(sim_, link_); }
    void Unplug() { pty_.reset(); }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(pty_->masterFd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string Take() {
        std::string out;
        char buf[256];
        ssize_t r;
        while ((r = ::read(pty_->masterFd(), buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(r));
        return out;
    }

private:
    std::string link_;
    tethra::sim::SerialRecorderSim sim_;  // its terminal only: the test speaks on it itself
    std::unique_ptr<tethra::sim::PtySerialRecorder> pty_;
};

int64_t ThreadCpuUs() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Runs the event loop for ms; the processor time this thread took meanwhile.
int64_t RunEventsFor(int ms) {
    const int64_t before = ThreadCpuUs();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return ThreadCpuUs() - before;
}

// Runs the event loop until done holds (at most limitMs).
bool RunEventsUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QTimer check, limit;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(1);
    limit.start(limitMs);
    loop.exec();
    return done();
}

}  // namespace

TEST(SerialPortLine, AFarEndThatGoesAwayIsReportedOnceAndNotSpunOn) {
    tethra::testing::App();
    struct Case {
        const char* name;
        // What the owner does after the far end went away, before the event
        // loop has run.
        std::function<void(SerialPort&)> meanwhile;
        bool lostAtOnce;  // the port counts as closed before the loop has run
    };
    const Case cases[] = {
        {"nothing", [](SerialPort&) {}, false},
        {"a write", [](SerialPort& port) { port.write({0x00, 0xE8, 0x00}); }, true},
        {"a look at the driver", [](SerialPort& port) { EXPECT_EQ(port.bytesInDriver(), 0u); }, true},
        {"a poll and a purge", [](SerialPort& port) {
             port.pollInput();
             port.purge();
         }, true},
        {"a purge that finishes a write",
         [](SerialPort& port) {
             port.write({0x00, 0xA8, 0x00});
             port.finishWriting();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The name is the test's own: the port locks the device by it.
        const std::string name = dir.path().toStdString() + "/tty" + std::to_string(::getpid());
        FarEnd far(name);
        std::unique_ptr<SerialPort> port = tethra::platform::makeQtSerialPort();
        int received = 0, losses = 0;
        port->setReceiveHandler([&] { ++received; });
        port->setLossHandler([&] {
            ++losses;
            EXPECT_FALSE(port->isOpen());
        });
        port->setPortName(name);
        std::string error;
        ASSERT_TRUE(port->open(&error)) << error;

        // The line works: bytes come and go.
        far.Send("ab");
        ASSERT_TRUE(RunEventsUntil([&] { return received > 0; }, 5000));
        uint8_t got[8];
        EXPECT_EQ(port->read(got, sizeof got), 2u);
        EXPECT_TRUE(port->write({0x01, 0x02}));
        port->finishWriting();
        EXPECT_EQ(far.Take(), std::string("\x01\x02"));

        far.Unplug();
        c.meanwhile(*port);
        EXPECT_EQ(port->isOpen(), !c.lostAtOnce);
        EXPECT_EQ(losses, 0) << "told inside the owner's own call";
        // The loss is told once, and the event loop sleeps: the second after
        // takes next to no processor time.
        const int64_t cpuUs = RunEventsFor(1000);
        std::printf("[ %s: the loss told %d time(s); %lld us of processor time in the second after ]\n", c.name,
                    losses, static_cast<long long>(cpuUs));
        EXPECT_EQ(losses, 1);
        EXPECT_LT(cpuUs, 50'000) << "5 % of the second";
        EXPECT_FALSE(port->isOpen());
        EXPECT_FALSE(port->write({0x00, 0xA8, 0x00}));
        EXPECT_EQ(port->read(got, sizeof got), 0u);
        EXPECT_EQ(port->bytesInDriver(), 0u);
        port->pollInput();
        port->purge();
        RunEventsFor(100);
        EXPECT_EQ(losses, 1) << "told again";

        // The line is back under the same name: the port opens again.
        far.Plug();
        ASSERT_TRUE(port->open(&error)) << error;
        received = 0;
        far.Send("c");
        ASSERT_TRUE(RunEventsUntil([&] { return received > 0; }, 5000));
        EXPECT_EQ(port->read(got, sizeof got), 1u);
        EXPECT_TRUE(port->write({0x03}));
        port->finishWriting();
        EXPECT_EQ(far.Take(), std::string("\x03"));
        EXPECT_EQ(losses, 1);
    }
}

// The owner that closes (or opens again) the port before a loss it has not
// yet been told of hears nothing of it.
TEST(SerialPortLine, ALossNotYetToldIsDroppedByACloseOrAnOpen) {
    tethra::testing::App();
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "opened again" : "closed");
        QTemporaryDir dir;
        const std::string name = dir.path().toStdString() + "/tty" + std::to_string(::getpid());
        FarEnd far(name);
        std::unique_ptr<SerialPort> port = tethra::platform::makeQtSerialPort();
        int losses = 0;
        port->setReceiveHandler([] {});
        port->setLossHandler([&] { ++losses; });
        port->setPortName(name);
        std::string error;
        ASSERT_TRUE(port->open(&error)) << error;
        far.Unplug();
        EXPECT_EQ(port->bytesInDriver(), 0u);  // sees the loss
        ASSERT_FALSE(port->isOpen());
        if (reopen) {
            far.Plug();
            ASSERT_TRUE(port->open(&error)) << error;
        } else {
            port->close();
        }
        RunEventsFor(200);
        EXPECT_EQ(losses, 0);
        EXPECT_EQ(port->isOpen(), reopen);
    }
}

// A port whose line is there is never taken for lost, whatever error of a
// moment Qt reports on the way: a far end that reads nothing for a while,
// so that the terminal's output buffer fills and writes are refused for the
// moment; and reads that find the bytes already taken by a look of the
// owner's (a poll that takes what the driver holds, between the event
// loop's wake-up and Qt's own read).  Every byte gets through both ways.
TEST(SerialPortLine, AMomentsWantIsNoLoss) {
    tethra::testing::App();
    QTemporaryDir dir;
    const std::string name = dir.path().toStdString() + "/tty" + std::to_string(::getpid());
    FarEnd far(name);
    std::unique_ptr<SerialPort> port = tethra::platform::makeQtSerialPort();
    int losses = 0;
    std::string got;
    port->setReceiveHandler([&] {
        uint8_t buf[512];
        size_t n;
        while ((n = port->read(buf, sizeof buf)) > 0)
            got.append(reinterpret_cast<const char*>(buf), n);
    });
    port->setLossHandler([&] { ++losses; });
    port->setPortName(name);
    std::string error;
    ASSERT_TRUE(port->open(&error)) << error;

    // 256 KB to a far end that does not read: far more than the terminal
    // holds, so the writes meet a full buffer again and again.
    std::vector<uint8_t> out(256 * 1024);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    for (size_t at = 0; at < out.size(); at += 4096)
        ASSERT_TRUE(port->write(out.data() + at, std::min<size_t>(4096, out.size() - at)));
    // The far end reads it all, a piece at a time, while the port's events
    // run.
    std::string taken;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            taken += far.Take();
            return taken.size() >= out.size() || losses > 0;
        },
        30000));
    EXPECT_EQ(losses, 0);
    ASSERT_EQ(taken.size(), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reinterpret_cast<const uint8_t*>(taken.data())));

    // Bytes the owner's looks take between the loop's wake-up and Qt's read.
    for (int round = 0; round < 200 && losses == 0; ++round) {
        far.Send(std::string(64, static_cast<char>('a' + round % 26)));
        port->pollInput();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(RunEventsUntil([&] { return got.size() >= 200u * 64 || losses > 0; }, 10000));
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(got.size(), 200u * 64);
    EXPECT_TRUE(port->isOpen());
}
