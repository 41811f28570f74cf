// The forms of the coder tools: the compress-options dialog a batch asks,
// the wait window shown while the first-run timing runs, and the player a
// WAV file is opened with.  The batches themselves are CoderTools.
#pragma once

#include "CoderTools.h"

#include <tethra/platform/prompt.h>
#include <tethra/platform/timers.h>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace tethra::serial {

class TFrmInit;

// Opens a WAV file with a player (an empty path: the player alone): the
// program named by the environment variable TETHRA_PLAYER (a path, or a
// name looked up in the search path), started detached with the file as its
// one argument, otherwise the desktop's player for the file.  False when
// none could be started.
bool OpenWithPlayer(const QString& path);

class CoderToolForms : public QObject {
    Q_OBJECT
public:
    // Gives tools the options dialog and the player, and shows the wait
    // window (its row grows on timers) while tools times the front-end.
    // window: parent of the dialogs.
    CoderToolForms(CoderTools& tools, TSetSysOpts& settings, platform::Prompt& prompt,
                   platform::TimerService& timers, QWidget* window = nullptr);
    ~CoderToolForms() override;

    // The wait window while the first-run timing runs, else null.
    TFrmInit* initWindow() const { return frmInit_; }

private:
    void ShowInitWindow();
    void CloseInitWindow();

    platform::TimerService& timers_;
    QPointer<QWidget> window_;
    TFrmInit* frmInit_ = nullptr;
};

}  // namespace tethra::serial
