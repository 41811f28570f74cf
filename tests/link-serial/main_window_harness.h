// The main window of the serial edition on the simulated recorder, its
// timers on the manual clock.  A derived harness opens the window once its
// own setup is done.
#pragma once

#include "link_harness.h"
#include "UniMain.h"

#include <memory>

namespace tethra::serial::testing {

// A list of the window (local or recorder list) through its model, as shown.
inline int RowCount(const QTreeView* list) { return list->model()->rowCount(); }
inline QString Cell(const QTreeView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
}
// Selects exactly the given rows, whole, as clicks do.
inline void SelectRows(QTreeView* list, std::initializer_list<int> rows) {
    list->selectionModel()->clearSelection();
    for (int row : rows)
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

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
