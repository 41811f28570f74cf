// Clock and timers that drive protocol state.  Protocol code takes a
// TimerService so tests can run time-outs on a manual clock without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tethra::platform {

class Timer {
public:
    virtual ~Timer() = default;
    // Starts (or restarts) a periodic timer; a period below 1 ms is clamped.
    virtual void start(int periodMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int period() const = 0;
};

class TimerService {
public:
    virtual ~TimerService() = default;
    virtual int64_t nowMs() const = 0;
    // The same clock in nanoseconds, for what is timed against the line's
    // byte time.
    virtual int64_t nowNs() const = 0;
    virtual std::unique_ptr<Timer> createTimer(std::function<void()> onTick) = 0;
};

// Real time on the Qt event loop.
std::unique_ptr<TimerService> makeQtTimerService();

// Manual clock for tests: time moves only through advance().
class ManualTimerService : public TimerService {
public:
    int64_t nowMs() const override { return now_; }
    int64_t nowNs() const override { return now_ * 1'000'000; }
    std::unique_ptr<Timer> createTimer(std::function<void()> onTick) override;

    // Moves the clock forward by ms, firing every tick that falls due in
    // order of its due time.
    void advance(int64_t ms);
    // Moves the clock to the next due tick (if any, and not beyond limit) and fires it.
    bool advanceToNext(int64_t limitMs);
    std::optional<int64_t> nextDue() const;

private:
    struct Entry;
    class ManualTimer;
    friend class ManualTimer;
    int64_t now_ = 0;
    std::vector<Entry*> timers_;
};

struct ManualTimerService::Entry {
    std::function<void()> onTick;
    bool active = false;
    int period = 0;
    int64_t due = 0;
};

}  // namespace tethra::platform
