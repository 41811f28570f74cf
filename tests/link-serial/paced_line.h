// The simulated recorder behind a pseudo-terminal in real time, in a thread
// of its own that paces both directions of the line at 115200 baud (10 bits
// a byte, each byte handed on once its last bit has crossed).  The program
// under test talks to it through its real serial port and timers.
//
// The pacer notes when the last byte of each frame of the recorder went onto
// the line and when the program's answer began: the program's turnaround.
// The recorder may be touched only through WithRecorder while the pacer
// runs.  Given a link, the terminal is named by it (as udev names a USB
// serial adapter), and the line may be pulled and put back while the
// recorder goes on.
#pragma once

// The recorder's header first: it names a member after a word that Qt
// defines as a macro.
#include <tethra/serial_sim.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tethra::serial::testing {

constexpr int kPacedBaud = 115200;
constexpr int64_t kPacedByteNs = 10LL * 1'000'000'000 / kPacedBaud;

inline int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One turn of the line: the recorder's frame ended, the program answered.
struct Turn {
    int64_t recorderDoneNs;  // its last byte went onto the pseudo-terminal
    int64_t pcStartNs;       // the program's first byte came off it
    size_t recorderBytes;    // length of the recorder's frame
    size_t pcBytes = 0;      // length of the program's answer
    int phase;
    int64_t pacerLateNs = 0;  // how late that last byte went out (this thread woke late)
};

class PacedRecorder {
public:
    explicit PacedRecorder(sim::SerialRecorderSim& sim, std::string link = {})
        : sim_(sim), link_(std::move(link)), pty_(std::make_unique<sim::PtySerialRecorder>(sim, link_)),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PacedRecorder() {
        Stop();
        if (wake_ >= 0)
            ::close(wake_);
    }
    PacedRecorder(const PacedRecorder&) = delete;
    PacedRecorder& operator=(const PacedRecorder&) = delete;

    std::string slavePath() const { return slavePath_; }
    // The name the program opens: the link, or the terminal itself.
    std::string portName() const { return link_.empty() ? slavePath_ : link_; }
    // The line is pulled: the terminal closes (the program's port sees its
    // far end hang up), what was on its way is lost, and what the recorder
    // sends meanwhile goes nowhere.  Returns once the pacer has done it.
    void Pull() { SwapLine(nullptr); }
    // The line is put back: a new terminal behind the same link.
    void Plug() { SwapLine(std::make_unique<sim::PtySerialRecorder>(sim_, link_)); }
    void Start() {
        startNs_ = MonotonicNs();
        thread_ = std::thread([this] { Run(); });
    }
    // The recorder's clock (milliseconds since Start), as WithRecorder's
    // calls of the recorder take it.
    int64_t NowMs() const { return (MonotonicNs() - startNs_) / 1'000'000; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void SetPhase(int phase) { phase_ = phase; }
    // A recorder that hears nothing while it sends: the program's bytes that
    // reach it while its own bytes are going out are lost.  A reply to a
    // block that the recorder sends twice then goes unheard, and the line
    // stays quiet after the copy until the program answers that too.
    void SetHalfDuplex(bool on) { halfDuplex_ = on; }
    std::vector<Turn> Turns() {
        std::lock_guard<std::mutex> lock(mutex_);
        return turns_;
    }
    // The span of a phase on the line: the program's first byte in it and the
    // recorder's last byte in it (0 when none).
    std::pair<int64_t, int64_t> PhaseSpan(int phase) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto p = static_cast<size_t>(phase);
        return p < kPhases ? std::make_pair(firstPcNs_[p], lastOutInPhaseNs_[p]) : std::make_pair(int64_t{0}, int64_t{0});
    }
    // Half duplex: the first byte of the program's that the recorder did not
    // hear (when it came off the pseudo-terminal), and the number of the byte
    // after those it was sending meanwhile, back to back (counted as
    // BytesWritten counts).  Empty when it heard everything.  Taken once;
    // the next call tells of what comes after.
    struct Unheard {
        int64_t readNs = 0;
        size_t upTo = 0;
    };
    std::optional<Unheard> TakeUnheard() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<Unheard> u;
        if (unheardReadNs_ != 0)
            u = Unheard{unheardReadNs_, unheardUpTo_};
        unheardReadNs_ = 0;
        return u;
    }
    // Nothing is on its way in either direction, and the recorder has
    // nothing due.
    bool LineIdle() const { return lineIdle_; }
    // How many bytes the recorder has put onto the pseudo-terminal, and when
    // it last put some there.
    size_t BytesWritten() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    int64_t LastWriteNs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writtenNs_;
    }
    // Runs f on the recorder while the pacer keeps off it; the pacer then
    // looks at once at what f made due.
    void WithRecorder(const std::function<void(sim::SerialRecorderSim&)>& f) {
        {
            std::lock_guard<std::mutex> lock(simMutex_);
            f(sim_);
        }
        const uint64_t one = 1;
        if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
            // The pacer looks within its longest sleep all the same.
        }
    }

private:
    // Hands the pacer the terminal to serve (none: the line is pulled) and
    // waits until it has taken it.
    void SwapLine(std::unique_ptr<sim::PtySerialRecorder> next) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slavePath_ = next ? next->slavePath() : std::string();
            nextPty_ = std::move(next);
            swapDue_ = true;
        }
        const uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            // The pacer looks within its longest sleep all the same.
        }
        std::unique_lock<std::mutex> lock(mutex_);
        swapped_.wait(lock, [this] { return !swapDue_ || !thread_.joinable(); });
        if (!thread_.joinable()) {
            pty_ = std::move(nextPty_);
            swapDue_ = false;
        }
    }

    struct Timed {
        int64_t atNs;
        uint8_t byte;
        int64_t readNs;  // the program's bytes: when they came off the pseudo-terminal
    };

    // The spans of time in which the recorder's bytes go out, the latest
    // last: bytes back to back make one span.
    struct Span {
        int64_t fromNs, toNs;
        size_t firstByte, bytes;  // numbered in the order they go out
    };
    void NoteSending(int64_t fromNs, int64_t toNs) {
        if (!sending_.empty() && sending_.back().toNs == fromNs) {
            sending_.back().toNs = toNs;
        } else {
            sending_.push_back({fromNs, toNs, scheduled_, 0});
            if (sending_.size() > 64)
                sending_.pop_front();
        }
        ++sending_.back().bytes;
        ++scheduled_;
    }
    const Span* SpanAt(int64_t atNs) const {
        for (const Span& span : sending_)
            if (span.fromNs < atNs && atNs <= span.toNs)
                return &span;
        return nullptr;
    }
    bool Sending(int64_t atNs) const { return SpanAt(atNs) != nullptr; }

    void Run() {
        // Wake-ups as close to the bytes' times as the system gives: a
        // serial line hands its bytes on however busy the PC is.  Where the
        // system allows, the pacer runs before ordinary threads; the thread
        // sleeps between bytes, so it never holds a processor for long.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param prio{};
        prio.sched_priority = 1;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &prio);
        const int64_t start = startNs_;
        auto ms = [start](int64_t ns) { return (ns - start) / 1'000'000; };
        int64_t inBusy = 0, outBusy = 0;
        std::deque<Timed> in, out;
        size_t outFrame = 0;  // bytes of the recorder's frame written since the program last spoke
        bool pcSpoke = true;
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (swapDue_) {
                    // Bytes on their way in either direction are lost with
                    // the line they were on.
                    pty_ = std::move(nextPty_);
                    in.clear();
                    out.clear();
                    swapDue_ = false;
                    swapped_.notify_all();
                }
            }
            const int master = pty_ ? pty_->masterFd() : -1;
            int64_t t = MonotonicNs();
            uint8_t buf[4096];
            ssize_t r;
            while (master >= 0 && (r = ::read(master, buf, sizeof buf)) > 0) {
                t = MonotonicNs();
                std::lock_guard<std::mutex> lock(mutex_);
                if (!pcSpoke && outFrame > 0 && out.empty())
                    turns_.push_back({lastOutNs_, t, outFrame, 0, phase_.load(), lastOutLateNs_});
                if (!turns_.empty() && turns_.back().pcStartNs >= lastOutNs_)
                    turns_.back().pcBytes += static_cast<size_t>(r);
                pcSpoke = true;
                outFrame = 0;
                if (const auto ph = static_cast<size_t>(phase_.load()); ph < kPhases && firstPcNs_[ph] == 0)
                    firstPcNs_[ph] = t;
                for (ssize_t i = 0; i < r; ++i) {
                    inBusy = std::max(t, inBusy) + kPacedByteNs;
                    in.push_back({inBusy, buf[i], t});
                }
            }
            std::vector<uint8_t> arrived;
            int64_t arrivedNs = t;
            while (!in.empty() && in.front().atNs <= t) {
                if (!halfDuplex_ || !Sending(in.front().atNs)) {
                    arrived.push_back(in.front().byte);
                } else {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (unheardReadNs_ == 0) {
                        const Span& span = *SpanAt(in.front().atNs);
                        unheardReadNs_ = in.front().readNs;
                        unheardUpTo_ = span.firstByte + span.bytes;
                    }
                }
                arrivedNs = in.front().atNs;
                in.pop_front();
            }
            std::optional<int64_t> simNext;
            {
                std::lock_guard<std::mutex> lock(simMutex_);
                if (!arrived.empty())
                    sim_.receive(arrived.data(), arrived.size(), ms(t));
                // The recorder answers the moment the last byte has arrived:
                // its frames are put on the line from then, however late this
                // thread woke up.
                for (uint8_t b : sim_.takeOutput(ms(t))) {
                    const int64_t startNs = std::max(arrived.empty() ? t : arrivedNs, outBusy);
                    outBusy = startNs + kPacedByteNs;
                    out.push_back({outBusy, b, 0});
                    NoteSending(startNs, outBusy);
                }
                simNext = sim_.nextOutputTime();
            }
            std::vector<uint8_t> due;
            int64_t dueNs = 0;
            while (!out.empty() && out.front().atNs <= t) {
                due.push_back(out.front().byte);
                dueNs = out.front().atNs;
                out.pop_front();
            }
            if (master < 0)
                due.clear();  // a pulled line carries nothing
            if (!due.empty()) {
                size_t done = 0;
                while (done < due.size()) {
                    const ssize_t w = ::write(master, due.data() + done, due.size() - done);
                    if (w > 0)
                        done += static_cast<size_t>(w);
                    else
                        ::usleep(50);
                }
                lastOutNs_ = MonotonicNs();
                lastOutLateNs_ = lastOutNs_ - dueNs;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    written_ += due.size();
                    writtenNs_ = lastOutNs_;
                    if (const auto ph = static_cast<size_t>(phase_.load()); ph < kPhases)
                        lastOutInPhaseNs_[ph] = lastOutNs_;
                }
                outFrame += due.size();
                pcSpoke = false;
            }
            lineIdle_ = in.empty() && out.empty() && !simNext;
            int64_t next = t + 20'000'000;
            if (!in.empty())
                next = std::min(next, in.front().atNs);
            if (!out.empty())
                next = std::min(next, out.front().atNs);
            if (simNext)
                next = std::min(next, start + *simNext * 1'000'000);
            const int64_t wait = std::max<int64_t>(0, next - MonotonicNs());
            // A negative descriptor is not watched: a pulled line only waits.
            pollfd p[2] = {{master, POLLIN, 0}, {wake_, POLLIN, 0}};
            timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
            if (::ppoll(p, wake_ >= 0 ? 2 : 1, &ts, nullptr) > 0 && (p[1].revents & POLLIN) != 0) {
                uint64_t woken = 0;
                if (::read(wake_, &woken, sizeof woken) < 0)
                    woken = 0;  // nothing to take: the next look is the same
            }
        }
    }

    sim::SerialRecorderSim& sim_;
    std::string link_;
    std::unique_ptr<sim::PtySerialRecorder> pty_;  // none while the line is pulled (the pacer thread's own)
    std::string slavePath_ = pty_->slavePath();
    // A terminal handed over by SwapLine, taken at the pacer's next turn.
    std::unique_ptr<sim::PtySerialRecorder> nextPty_;
    bool swapDue_ = false;
    std::condition_variable swapped_;
    int wake_ = -1;  // WithRecorder and SwapLine wake the pacer through it
    int64_t startNs_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> phase_{0};
    std::mutex mutex_;
    std::mutex simMutex_;
    std::vector<Turn> turns_;
    static constexpr size_t kPhases = 4;
    int64_t firstPcNs_[kPhases] = {};
    int64_t lastOutInPhaseNs_[kPhases] = {};
    std::atomic<bool> lineIdle_{true};
    std::atomic<bool> halfDuplex_{false};
    std::deque<Span> sending_;  // the pacer thread's own
    size_t scheduled_ = 0;  // the recorder's bytes put on the line so far (the pacer thread's own)
    // How many of the recorder's bytes went out, and the unheard byte.
    size_t written_ = 0;
    int64_t writtenNs_ = 0;
    int64_t unheardReadNs_ = 0;
    size_t unheardUpTo_ = 0;
    int64_t lastOutNs_ = 0;
    int64_t lastOutLateNs_ = 0;
};

// Runs the event loop as the program does (waiting for events) until done
// holds or the limit passes; a timer looks at it now and then.
inline bool RunEventsUntil(const std::function<bool()>& done, int limitMs) {
    const int64_t end = MonotonicNs() + int64_t{limitMs} * 1'000'000;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || MonotonicNs() > end)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return done();
}

// A busy loop on every core for as long as it lives.
class BusyCores {
public:
    explicit BusyCores(bool on = true) {
        if (!on)
            return;
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace tethra::serial::testing
