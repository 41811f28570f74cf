// The wait window of the first-run timing: a small borderless window with
// two blue lines and a red row of ">" that grows every 500 ms.
#pragma once

#include <tethra/platform/timers.h>

#include <QWidget>
#include <memory>

class QLabel;

namespace tethra::serial {

class TFrmInit : public QWidget {
    Q_OBJECT
public:
    // timers: the clock of the growing row (the window's own timer).
    explicit TFrmInit(platform::TimerService& timers, QWidget* parent = nullptr);
    ~TFrmInit() override;
    QLabel* labTime() const { return labTime_; }
    // One tick of the 500 ms timer: one ">" more, back to one at 15.
    void TimerTick();

private:
    QLabel* labTime_;
    std::unique_ptr<platform::Timer> timer_;
};

}  // namespace tethra::serial
