/*
 * Builds the first-run wait window and animates it: two blue captions over a red label whose row
 * of '>' grows on each tick of a timer taken from the given TimerService. The timer is created and
 * started at construction with a 500 ms interval, and each tick calls TimerTick. The destructor
 * stops it before the window is torn down.
 */
#include "UniInitSet.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tethra::serial {

TFrmInit::TFrmInit(platform::TimerService& timers, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmInit");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    for (const char* text : {"The System is preparing for first Run. ", "Please waitting..."}) {
        auto* label = new QLabel(tr(text));
        label->setStyleSheet("color: blue;");
        layout->addWidget(label);
    }
    labTime_ = new QLabel(">");
    labTime_->setObjectName("LabTime");
    labTime_->setStyleSheet("color: red; font-weight: bold;");
    layout->addWidget(labTime_);
    // The window is at least 219 by 75, or larger if the texts need it. The fixed size keeps the
    // frameless window from resizing.
    setFixedSize(std::max(219, sizeHint().width()), std::max(75, sizeHint().height()));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The timer belongs to the TimerService, so the service must outlive this window.
    timer_ = timers.createTimer([this] { TimerTick(); });
    timer_->start(500);
}

// Stopped first, so no tick calls TimerTick while the label is being destroyed.
TFrmInit::~TFrmInit() { timer_->stop(); }

void TFrmInit::TimerTick() {
    const QString t = labTime_->text();
    // The row grows from 1 to 15 characters. At 15 the next tick resets it to one '>', so a full
    // cycle is 15 ticks, 7.5 s at 500 ms.
    labTime_->setText(t.size() >= 15 ? QStringLiteral(">") : t + ">");
}

}  // namespace tethra::serial
