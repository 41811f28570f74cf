// A private runtime folder for the tests of the single running copy: the
// socket and lock live there, and a started program keeps its settings and
// data there too.  The application object is made first.
#pragma once

#include "test_app.h"

#include <QProcess>
#include <QTemporaryDir>

namespace tethra::serial::testing {

// A private runtime folder (socket and lock) and settings for each test.
struct Runtime {
    QTemporaryDir dir;
    Runtime() {
        tethra::testing::App();
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    }
    ~Runtime() { qunsetenv("XDG_RUNTIME_DIR"); }

    // The program, with this runtime folder and its own settings.
    void start(QProcess& p) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.insert("TETHRA_SETTINGS", dir.path() + "/Tethra.ini");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(TETHRA_BIN_DIR "/Tethra232", {});
    }
};

}  // namespace tethra::serial::testing
