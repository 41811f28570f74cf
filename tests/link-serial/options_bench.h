// The options dialog's bench: a real settings file with its data folders
// in a temporary folder, and a scripted prompt for the dialog's questions.
#pragma once

#include "link_harness.h"
#include "UniSetSysOpt.h"
#include "UniSysOptionSet.h"

#include <QTemporaryDir>

#include <memory>

namespace tethra::serial::testing {

struct OptionsBench {
    QTemporaryDir dir;
    std::unique_ptr<TSetSysOpts> settings;
    ScriptedPrompt prompt;

    OptionsBench() {
        App();
        settings = std::make_unique<TSetSysOpts>(dir.path() + "/Tethra.ini", dir.path() + "/data/");
    }
    QString data(const QString& sub) const { return dir.path() + "/data/" + sub; }
    std::unique_ptr<TFrmSysOptionSet> open(const QStringList& ports = {"/dev/ttyS1", "/dev/ttyS0"}) {
        return std::make_unique<TFrmSysOptionSet>(*settings, prompt, ports);
    }
    // Every stored value the dialog writes.
    QStringList stored() const {
        const auto& s = *settings;
        return {s.ComPort(),
                s.todoZipPath(),
                s.todowavPath(),
                s.STUDYZIP(),
                s.STUDYWAV(),
                s.DownFile(),
                s.UpFile(),
                QString::number(s.SetDefaultExtFileName()),
                QString::number(s.UserDefineExFileName()),
                QString::number(s.RetryConnect()),
                QString::number(s.RetryTimes()),
                QString::number(s.RespondTime())};
    }
};

}  // namespace tethra::serial::testing
