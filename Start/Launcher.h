// What the launcher starts for each edition, worked out from the folder the
// launcher itself lies in, never from the current folder.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

namespace tethra::start {

// One edition of the installation medium: the button that chooses it, its
// sub-folder beside the launcher, its installer and the second program that
// is started after the installer when the sub-folder holds it.
struct Edition {
    const char* button;
    const char* subFolder;
    const char* installer;
    const char* secondProgram;
};

inline constexpr std::array<Edition, 2> kEditions{{
    {"U S B", "RepUsb", "setup", "wmaudioredist"},
    {"RS232", "Rep232", "setup", "wmaudioredist"},
}};
inline constexpr int kUsbEdition = 0;
inline constexpr int kSerialEdition = 1;

// One program to start: its full path, its arguments and the folder it runs
// in.  Started directly, never through a shell or a search path.
struct StartRequest {
    QString program;
    QStringList arguments;
    QString workingFolder;
};

// Starts a program without waiting for it.  False with the reason in *error
// when it could not be started.
using Starter = std::function<bool(const StartRequest&, QString* error)>;

// How an installer's run ended.
struct RunOutcome {
    bool ok = false;  // it exited with code 0
    QString how;      // "exit code N" or "signal N (NAME)"
    QString output;   // what it wrote on its standard output and error
};
using RunDone = std::function<void(const RunOutcome&)>;

// Runs a program and reports its end through done, later, on the thread of
// the event loop.  False with the reason in *error when it could not be
// started (done is then never called).
using Runner = std::function<bool(const StartRequest&, RunDone done, QString* error)>;

// The programs an edition starts, in order, or the reason why it cannot
// start any (a missing sub-folder or installer).
struct LaunchPlan {
    std::vector<StartRequest> requests;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// The plan of edition for a medium whose launcher lies in mediumFolder: the
// installer of the edition's sub-folder, then the second program if it is
// there.  Nothing is looked up anywhere else.
LaunchPlan PlanEdition(const QString& mediumFolder, const Edition& edition);

// Starts a request as a detached process (argument vector, the program
// runner's detached start).
bool StartDetached(const StartRequest& request, QString* error);

// Runs a request as a watched child (argument vector, its own process
// group, its output gathered); it goes on when the launcher goes away.
bool RunWatched(const StartRequest& request, RunDone done, QString* error);

// The folder of the running launcher's program file.
QString LauncherFolder();

}  // namespace tethra::start
