// The window as the link's operations see it, with the message boxes raised
// during a receive pass shown only after the receive event has returned.  A
// message box is modal: it runs the event loop until the user closes it.
// Shown from inside the receive event, it would hold that event up, and the
// serial port raises no new receive event while one is running: whatever the
// recorder says while the box is up (the answers to the reading of what the
// lists lack after a failed transfer, for one) would wait unread.  Posted to
// the event loop instead, the box leaves the link free to act on it.
#pragma once

#include "LinkContext.h"

#include <QMetaObject>
#include <QObject>
#include <deque>
#include <utility>

namespace tethra::serial {

class HeldMessages final : public LinkView {
public:
    explicit HeldMessages(LinkView& view) : view_(view) {}

    void setPanelText(int panel, const QString& text) override { view_.setPanelText(panel, text); }
    void showMessage(const QString& text, platform::PromptIcon icon) override {
        // Boxes already waiting are shown first: they were raised first.
        if (holding_ || !held_.empty())
            held_.push_back({text, icon});
        else
            view_.showMessage(text, icon);
    }
    void activateMsgPage() override { view_.activateMsgPage(); }
    void deviceListsChanged() override { view_.deviceListsChanged(); }

    // A receive pass begins: its boxes wait.
    void Hold() { holding_ = true; }
    // The pass has ended: the boxes it raised are shown once the receive
    // event has returned to the event loop.
    void Release() {
        holding_ = false;
        if (!held_.empty() && !posted_) {
            posted_ = true;
            QMetaObject::invokeMethod(&context_, [this] { ShowHeld(); }, Qt::QueuedConnection);
        }
    }

private:
    struct Held {
        QString text;
        platform::PromptIcon icon;
    };
    // Shows the boxes that waited, in order; each may run the event loop,
    // and a pass that runs meanwhile posts its own boxes behind them.
    void ShowHeld() {
        posted_ = false;
        while (!held_.empty() && !holding_) {
            const Held m = std::move(held_.front());
            held_.pop_front();
            view_.showMessage(m.text, m.icon);
        }
    }

    LinkView& view_;
    QObject context_;  // posted calls die with it
    bool holding_ = false;
    bool posted_ = false;
    std::deque<Held> held_;
};

}  // namespace tethra::serial
