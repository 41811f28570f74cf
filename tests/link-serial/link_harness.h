// Drives the link against the simulated recorder over a real
// pseudo-terminal.  Time is a manual clock shared by the link's timers and
// the recorder: the harness lets real I/O settle, then moves the clock to
// the next thing that is due, so time-outs run without waiting.
#pragma once

// The recorder's header first: it names a member after a word that Qt
// defines as a macro.
#include <tethra/serial_sim.h>

#include "DeviceOps.h"
#include "SerialLink.h"
#include "link_test_access.h"
#include "test_app.h"

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <QCoreApplication>
#include <deque>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tethra::serial::testing {

// One application object for every test of the executable; widgets (where
// the test links them) draw offscreen.
inline QCoreApplication& App() {
#ifdef QT_WIDGETS_LIB
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return tethra::testing::App<QApplication>();
#else
    return tethra::testing::App<QCoreApplication>();
#endif
}

// Answers the program's questions from a script and keeps what was asked.
class ScriptedPrompt : public platform::Prompt {
public:
    struct Asked {
        QString title, text;
        platform::PromptIcon icon;
        platform::PromptButtons buttons;
    };
    std::vector<Asked> asked;
    std::deque<platform::PromptAnswer> answers;
    QStringList folders, files;

    platform::PromptAnswer message(const QString& title, const QString& text, platform::PromptIcon icon,
                                   platform::PromptButtons buttons) override {
        asked.push_back({title, text, icon, buttons});
        if (answers.empty())
            return buttons == platform::PromptButtons::Ok ? platform::PromptAnswer::Ok : platform::PromptAnswer::Cancel;
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    QString chooseFolder(const QString&, const QString&) override {
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return files; }
};

struct Message {
    QString text;
    platform::PromptIcon icon;
};

class RecordingView : public LinkView {
public:
    std::array<QString, 3> panels;
    std::vector<QString> panelHistory;
    std::vector<Message> messages;
    int listChanges = 0, msgPageActivations = 0;

    void setPanelText(int panel, const QString& text) override {
        panels.at(panel) = text;
        if (panel == 0)
            panelHistory.push_back(text);
    }
    void showMessage(const QString& text, platform::PromptIcon icon) override {
        messages.push_back({text, icon});
        if (whileShown)
            whileShown(text);
    }
    // Runs while a message box is up: a real box runs the event loop until
    // the user closes it.
    std::function<void(const QString&)> whileShown;
    void activateMsgPage() override { ++msgPageActivations; }
    void deviceListsChanged() override { ++listChanges; }
};

// What the link's queue was asked and how often it went out of view.
struct QueueRecord {
    explicit QueueRecord(ProcessQueue& q) {
        QObject::connect(&q, &ProcessQueue::stepReceived, &q, [this](int message) { messages.push_back(message); });
        QObject::connect(&q, &ProcessQueue::changed, &q, [this, &q] {
            if (shown && !q.visible)
                ++closes;
            shown = q.visible;
        });
    }
    std::vector<int> messages;
    int closes = 0;
    bool shown = false;
};

// Counts what the link reads, writes and purges, so the harness knows when
// every byte on the line has reached its reader.
class CountingPort : public platform::SerialPort {
public:
    CountingPort(std::unique_ptr<platform::SerialPort> inner, const int& probe)
        : inner_(std::move(inner)), probe_(probe) {}
    void setPortName(const std::string& n) override { inner_->setPortName(n); }
    std::string portName() const override { return inner_->portName(); }
    bool open(std::string* e) override {
        discarded += unreadInKernel() + inner_->bytesAvailable();
        return inner_->open(e);
    }
    bool isOpen() const override { return inner_->isOpen(); }
    void close() override {
        discarded += inner_->bytesAvailable();
        inner_->close();
    }
    void purge() override {
        if (beforePurge)
            beforePurge();
        // What the purge drops is gone for good: count it as taken.
        discarded += unreadInKernel() + inner_->bytesAvailable();
        inner_->purge();
    }
    void finishWriting() override {
        if (beforePurge)
            beforePurge();
        inner_->finishWriting();
    }
    bool write(const uint8_t* d, size_t n) override {
        const bool ok = inner_->write(d, n);
        if (ok)
            written += n;
        return ok;
    }
    size_t bytesAvailable() const override { return inner_->bytesAvailable(); }
    size_t bytesInDriver() const override { return inner_->bytesInDriver(); }
    size_t read(uint8_t* d, size_t max) override {
        const size_t n = inner_->read(d, max);
        read_ += n;
        return n;
    }
    void pollInput() override { inner_->pollInput(); }
    void setReceiveHandler(std::function<void()> h) override { inner_->setReceiveHandler(std::move(h)); }
    void setLossHandler(std::function<void()> h) override { inner_->setLossHandler(std::move(h)); }
    // The recorder's bytes move on the harness's manual clock.
    bool realTimeLine() const override { return false; }

    uint64_t taken() const { return read_ + discarded; }
    // Runs as a purge begins, before anything of it is done (a test may put
    // bytes on the line at that moment).
    std::function<void()> beforePurge;
    uint64_t written = 0;
    uint64_t discarded = 0;

private:
    size_t unreadInKernel() const {
        int n = 0;
        if (probe_ >= 0 && inner_->isOpen())
            ::ioctl(probe_, FIONREAD, &n);
        return static_cast<size_t>(n);
    }
    std::unique_ptr<platform::SerialPort> inner_;
    const int& probe_;
    uint64_t read_ = 0;
};

// The recorder on a pseudo-terminal and the bookkeeping of the line.  The
// link under test (bare or inside the main window) is given by the derived
// harness.  The program opens the terminal by a link that names it (as udev
// names a USB serial adapter), so the line may be pulled and put back.
class LineHarness {
public:
    LineHarness(std::function<void(TSetSysOpts&)> configure) {
        App();
        settings = std::make_unique<TSetSysOpts>(dir.path() + "/Tethra.ini", dir.path() + "/data/");
        PlugLine();
        settings->SetComPort(QString::fromStdString(pty->link()));
        if (configure)
            configure(*settings);
    }
    virtual ~LineHarness() {
        if (probe >= 0)
            ::close(probe);
    }
    LineHarness(const LineHarness&) = delete;
    LineHarness& operator=(const LineHarness&) = delete;

    virtual SerialLink& linkRef() = 0;
    virtual platform::ManualTimerService& clock() = 0;

    // What a test may put between the real serial port and the link.
    using PortFit = std::function<std::unique_ptr<platform::SerialPort>(std::unique_ptr<platform::SerialPort>)>;

    // A counting port on the real serial port (through fit, if given), for
    // the link to use.
    std::unique_ptr<platform::SerialPort> MakePort(const PortFit& fit = {}) {
        auto real = platform::makeQtSerialPort();
        auto counting = std::make_unique<CountingPort>(fit ? fit(std::move(real)) : std::move(real), probe);
        counter = counting.get();
        return counting;
    }

    int64_t now() { return clock().nowMs(); }

    // The recorder's line is pulled: its terminal closes, the program's port
    // sees its far end hang up, and whatever was on its way is lost.
    void PullLine() {
        if (probe >= 0)
            ::close(probe);
        probe = -1;
        pty.reset();
        master = -1;
        toWrite.clear();
    }
    // The line is put back: a new terminal behind the name the program
    // opens.  The bookkeeping starts again from what the program has taken
    // and written.
    void PlugLine() {
        pty = std::make_unique<sim::PtySerialRecorder>(recorder, dir.path().toStdString() + "/ttyRecorder");
        probe = ::open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        master = pty->masterFd();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        if (counter) {
            fromPc = counter->written;
            toPc = counter->taken();
        }
    }
    bool linePulled() const { return !pty; }

    // Moves bytes between the pseudo-terminal's master side and the recorder.
    // While the line is pulled what the recorder sends goes nowhere.
    void pump() {
        if (linePulled()) {
            recorder.takeOutput(now());
            return;
        }
        uint8_t buf[4096];
        ssize_t r;
        while ((r = ::read(master, buf, sizeof buf)) > 0) {
            fromPc += static_cast<uint64_t>(r);
            if (tamper)
                tamper(buf, static_cast<size_t>(r));
            recorder.receive(buf, static_cast<size_t>(r), now());
        }
        const auto out = recorder.takeOutput(now());
        toWrite.insert(toWrite.end(), out.begin(), out.end());
        while (!toWrite.empty()) {
            const ssize_t w = ::write(master, toWrite.data(), toWrite.size());
            if (w <= 0)
                break;
            toPc += static_cast<uint64_t>(w);
            toWrite.erase(toWrite.begin(), toWrite.begin() + w);
        }
        if (afterPump)
            afterPump();
    }

    bool lineQuiet() const {
        return linePulled() || (toWrite.empty() && toPc == counter->taken() && fromPc == counter->written);
    }

    // Lets real I/O run until every byte written has been taken by its
    // reader (or dropped by a purge).
    void settle() {
        QElapsedTimer t;
        t.start();
        int quiet = 0;
        while (quiet < 2 && t.elapsed() < 3000) {
            pump();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            pump();
            if (lineQuiet()) {
                ++quiet;
            } else {
                quiet = 0;
                ::usleep(100);
            }
        }
    }

    // Runs until pred holds or the clock passes limitMs from now.
    bool runUntil(const std::function<bool()>& pred, int64_t limitMs = 20000) {
        const int64_t end = now() + limitMs;
        for (;;) {
            settle();
            if (pred())
                return true;
            std::optional<int64_t> next = clock().nextDue();
            const auto simNext = recorder.nextOutputTime();
            if (simNext && (!next || *simNext < *next))
                next = simNext;
            if (!next || *next > end)
                return pred();
            int64_t step = std::max<int64_t>(0, *next - now());
            if (maxStepMs > 0)
                step = std::min<int64_t>(step, maxStepMs);
            clock().advance(step);
        }
    }

    bool idle() { return linkRef().state() == LinkState::Idle; }

    // Bytes the recorder has written that the program's side of the terminal
    // does not hold yet.
    int64_t BytesOnTheirWayToThePc() {
        if (linePulled())
            return 0;
        int inKernel = 0;
        ::ioctl(probe, FIONREAD, &inKernel);
        return static_cast<int64_t>(toPc) - static_cast<int64_t>(counter->taken()) - inKernel -
               static_cast<int64_t>(counter->bytesAvailable());
    }

    // The program is busy for ms: the clock moves on in steps of stepMs
    // while the recorder goes on, its bytes waiting in the terminal, unread,
    // and each timer of the program fires as it falls due (as the program
    // wakes, and finds the bytes that came meanwhile).
    void Stall(int64_t ms, int64_t stepMs) {
        const int64_t wake = now() + ms;
        while (now() < wake) {
            // Whatever the program wrote reaches the recorder, and what the
            // recorder answers is in the terminal, before the clock moves on.
            QElapsedTimer waited;
            waited.start();
            do
                pump();
            while ((fromPc != counter->written || BytesOnTheirWayToThePc() > 0) && waited.elapsed() < 3000);
            clock().advance(std::min<int64_t>(stepMs, wake - now()));
        }
    }

    // Connect and wait for the lists and the memory status.
    bool connect(int64_t limitMs = 20000) {
        linkRef().MnuConnectClick();
        return runUntil([&] { return idle(); }, limitMs);
    }

    size_t framesFromPc(const std::vector<uint8_t>& frame) const {
        size_t n = 0;
        for (const auto& f : recorder.receivedFrames())
            if (f == frame)
                ++n;
        return n;
    }

    // Sees (and may damage) the PC's bytes on their way to the recorder.
    std::function<void(uint8_t*, size_t)> tamper;
    // On a paced line the clock moves at most this far between moves of
    // bytes, so bytes keep coming while timers run (0: to the next due).
    int64_t maxStepMs = 0;
    // Runs after each move of bytes (a test may let the PC's clock move on
    // while bytes wait unread).
    std::function<void()> afterPump;
    QTemporaryDir dir;
    sim::SerialRecorderSim recorder;
    std::unique_ptr<sim::PtySerialRecorder> pty;
    std::unique_ptr<TSetSysOpts> settings;
    CountingPort* counter = nullptr;
    int probe = -1;
    int master = -1;
    uint64_t fromPc = 0, toPc = 0;
    std::vector<uint8_t> toWrite;
};

// The bare link with a recording view.
class LinkHarness : public LineHarness {
public:
    explicit LinkHarness(std::function<void(TSetSysOpts&)> configure = {}, const PortFit& fit = {})
        : LineHarness(std::move(configure)) {
        port = MakePort(fit);
        link = std::make_unique<SerialLink>(*settings, *port, timers, view);
        queueRecord = std::make_unique<QueueRecord>(link->queue());
    }
    ~LinkHarness() override {
        link.reset();
        port.reset();
    }
    SerialLink& linkRef() override { return *link; }
    platform::ManualTimerService& clock() override { return timers; }

    platform::ManualTimerService timers;
    RecordingView view;
    std::unique_ptr<platform::SerialPort> port;
    std::unique_ptr<SerialLink> link;
    std::unique_ptr<QueueRecord> queueRecord;
};

// The rows of a page's recorder list as shown: number and three texts.
inline std::vector<QStringList> Rows(const SerialLink& link, int page) {
    std::vector<QStringList> rows;
    for (int r = 0; r < link.lists().count(page); ++r)
        rows.push_back(link.lists().rowTexts(page, r));
    return rows;
}

inline sim::SimAudioRecord Audio(uint8_t rate, uint8_t minutes, uint8_t seconds, uint8_t day = 7) {
    sim::SimAudioRecord r;
    r.rate = rate;
    r.minutes = minutes;
    r.seconds = seconds;
    r.year = 4;
    r.month = 3;
    r.day = day;
    r.hour = 9;
    r.minute = 5;
    return r;
}

inline sim::SimFileRecord File(const std::string& name, size_t size) {
    sim::SimFileRecord f;
    f.name = name;
    f.time = {4, 3, 7, 9, 5, 30};
    f.data.assign(size, 0x5A);
    return f;
}

}  // namespace tethra::serial::testing
