// The main window of the serial edition on the simulated recorder, its
// timers on the manual clock.  A derived harness opens the window once its
// own setup is done.
#pragma once

#include "link_harness.h"
#include "UniMain.h"

#include <memory>

namespace tethra::serial::testing {

class MainWindowHarness : public LineHarness {
public:
    explicit MainWindowHarness(std::function<void(TSetSysOpts&)> configure = {})
        : LineHarness(std::move(configure)) {}
    ~MainWindowHarness() override { window.reset(); }
    SerialLink& linkRef() override { return window->link(); }
    platform::ManualTimerService& clock() override { return *timers; }

    platform::ManualTimerService* timers = nullptr;
    ScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TFrmMain> window;

protected:
    // scripted: the window asks the scripted prompt; otherwise it shows its
    // own message boxes and file dialogs (prompt stays null).
    void openWindow(bool scripted) {
        auto manual = std::make_unique<platform::ManualTimerService>();
        timers = manual.get();
        std::unique_ptr<platform::Prompt> p;
        if (scripted) {
            auto s = std::make_unique<ScriptedPrompt>();
            prompt = s.get();
            p = std::move(s);
        }
        window = std::make_unique<TFrmMain>(*settings, MakePort(), std::move(manual), std::move(p));
    }
};

}  // namespace tethra::serial::testing
