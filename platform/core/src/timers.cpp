/*
 * Supplies two TimerService implementations: one backed by QTimer and QElapsedTimer, and a manual
 * one whose clock moves only when advance is called. Each ManualTimer registers its Entry in the
 * owner's timers_ on construction and unregisters it on destruction, so the owner must outlive its
 * timers. advance fires due timers one at a time, earliest due first with ties going to timers_
 * order, moving now_ to each due time before its callback and finally to the target.
 */
#include "tethra/platform/timers.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace tethra::platform {

namespace {

// Periods below 1 ms become 1, e.g. 0 or -5 gives 1; a zero period would leave a manual timer's
// due unchanged after firing, so advance would never finish.
int clampPeriod(int ms) { return ms < 1 ? 1 : ms; }

class QtTimer : public Timer {
public:
    explicit QtTimer(std::function<void()> onTick) {
        QObject::connect(&timer_, &QTimer::timeout, [cb = std::move(onTick)] { cb(); });
    }
    void start(int periodMs) override { timer_.start(clampPeriod(periodMs)); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    int period() const override { return timer_.interval(); }

private:
    QTimer timer_;
};

class QtTimerService : public TimerService {
public:
    // The clock starts with the service, so nowMs and nowNs count from its construction.
    QtTimerService() { clock_.start(); }
    int64_t nowMs() const override { return clock_.elapsed(); }
    int64_t nowNs() const override { return clock_.nsecsElapsed(); }
    std::unique_ptr<Timer> createTimer(std::function<void()> onTick) override {
        return std::make_unique<QtTimer>(std::move(onTick));
    }

private:
    QElapsedTimer clock_;
};

}  // namespace

std::unique_ptr<TimerService> makeQtTimerService() { return std::make_unique<QtTimerService>(); }

class ManualTimerService::ManualTimer : public Timer {
public:
    ManualTimer(ManualTimerService& owner, std::function<void()> onTick) : owner_(owner) {
        entry_.onTick = std::move(onTick);
        owner_.timers_.push_back(&entry_);
    }
    ~ManualTimer() override {
        auto& v = owner_.timers_;
        // Dropping the pointer keeps the owner from reaching this Entry after it is destroyed.
        v.erase(std::remove(v.begin(), v.end(), &entry_), v.end());
    }
    void start(int periodMs) override {
        entry_.period = clampPeriod(periodMs);
        entry_.active = true;
        // The first tick comes one period after start, e.g. now_ 100 and period 30 give due 130;
        // starting again reschedules from the current now_.
        entry_.due = owner_.now_ + entry_.period;
    }
    void stop() override { entry_.active = false; }
    bool isActive() const override { return entry_.active; }
    int period() const override { return entry_.period; }

private:
    ManualTimerService& owner_;
    Entry entry_;
};

std::unique_ptr<Timer> ManualTimerService::createTimer(std::function<void()> onTick) {
    return std::make_unique<ManualTimer>(*this, std::move(onTick));
}

std::optional<int64_t> ManualTimerService::nextDue() const {
    std::optional<int64_t> best;
    // Inactive entries are skipped; with none active the result is empty.
    for (const Entry* e : timers_)
        if (e->active && (!best || e->due < *best))
            best = e->due;
    return best;
}

bool ManualTimerService::advanceToNext(int64_t limitMs) {
    const auto due = nextDue();
    if (!due || *due > limitMs)
        return false;
    // max keeps the clock from running backwards when a due time already lies behind now_.
    now_ = std::max(now_, *due);
    // Fire the first timer due now; a callback may start, stop or destroy timers.
    for (Entry* e : timers_) {
        if (e->active && e->due <= now_) {
            // due moves on before the callback, e.g. 130 becomes 160 with period 30, so a start
            // made inside the callback overrides it.
            e->due += e->period;
            // The copy keeps the callback alive if it destroys its own timer, and the break
            // follows because the callback may change timers_ under the loop.
            auto cb = e->onTick;
            cb();
            break;
        }
    }
    return true;
}

void ManualTimerService::advance(int64_t ms) {
    const int64_t target = now_ + ms;
    // Each pass fires one timer; e.g. from now_ 0, advance(100) with a 30 ms timer fires at 30, 60
    // and 90, leaves now_ at 100 and the next due at 120.
    while (advanceToNext(target)) {
    }
    now_ = std::max(now_, target);
}

}  // namespace tethra::platform
