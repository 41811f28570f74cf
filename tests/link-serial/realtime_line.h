// The main window on its real serial port and timers, in real time, against
// the simulated recorder behind a pseudo-terminal paced at 115200 baud in a
// thread of its own (paced_line.h).  A test may fit the window's port,
// timers and prompt before the window is made: a port that holds the
// program up, a prompt that stays open as a message box does.
#pragma once

#include "paced_line.h"

#include "TransferOps.h"
#include "UniMain.h"
#include "UniSetSysOpt.h"
#include "test_app.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tethra::serial::testing {

inline QApplication& RealTimeApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return tethra::testing::App<QApplication>();
}

// Says yes to every question (an existing target is replaced) and closes
// every message at once; keeps the texts it was shown.
class YesPrompt : public platform::Prompt {
public:
    platform::PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons) override {
        shown << text;
        return platform::PromptAnswer::Yes;
    }
    QStringList shown;
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
};

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// What the window is made with.
struct WindowParts {
    std::unique_ptr<platform::SerialPort> port;
    std::unique_ptr<platform::TimerService> timers;
    std::unique_ptr<platform::Prompt> prompt;
};

// The main window connected to the paced recorder.
class RealTimeLine {
public:
    // fill: the recorder's records and settings before the line starts.
    // fit: changes the window's parts (the real port and timers, YesPrompt).
    explicit RealTimeLine(const std::function<void(sim::SerialRecorderSim&)>& fill,
                          const std::function<void(WindowParts&)>& fit = {}) {
        RealTimeApp();
        settings = std::make_unique<TSetSysOpts>(dir.path() + "/Tethra.ini", dir.path() + "/data/");
        settings->SetSample(true);  // no first-run timing
        fill(recorder);
        line = std::make_unique<PacedRecorder>(recorder, dir.path().toStdString() + "/ttyRecorder");
        settings->SetComPort(QString::fromStdString(line->portName()));
        line->Start();
        WindowParts parts{platform::makeQtSerialPort(), platform::makeQtTimerService(), std::make_unique<YesPrompt>()};
        if (fit)
            fit(parts);
        window = std::make_unique<TFrmMain>(*settings, std::move(parts.port), std::move(parts.timers),
                                            std::move(parts.prompt));
    }
    ~RealTimeLine() {
        window.reset();
        line->Stop();
    }
    RealTimeLine(const RealTimeLine&) = delete;
    RealTimeLine& operator=(const RealTimeLine&) = delete;

    SerialLink& link() { return window->link(); }
    bool settled() {
        return link().state() == LinkState::Idle && !link().transfers().downloadJobRunning() &&
               !link().transfers().uploadJobRunning() && !link().transfers().listsReadDue();
    }
    bool Connect(int limitMs = 30000) {
        link().MnuConnectClick();
        return RunEventsUntil([&] { return link().connected() && link().state() == LinkState::Idle; }, limitMs);
    }
    // Waits until nothing more comes from the recorder: the rest of a copy
    // lands before the next run begins.
    void Quiet() {
        int64_t quietSince = 0;
        RunEventsUntil(
            [&] {
                if (!line->LineIdle()) {
                    quietSince = 0;
                    return false;
                }
                if (quietSince == 0)
                    quietSince = MonotonicNs();
                return MonotonicNs() - quietSince > 15'000'000;
            },
            5000);
    }

    QTemporaryDir dir;
    std::unique_ptr<TSetSysOpts> settings;
    sim::SerialRecorderSim recorder;  // touch it only through line->WithRecorder once the line runs
    std::unique_ptr<PacedRecorder> line;
    std::unique_ptr<TFrmMain> window;
};

}  // namespace tethra::serial::testing
