// Runs a program to its end with both outputs merged, for the installation
// tests: its exit code (-1 when it did not start or did not end normally)
// and what it printed.
#ifndef TETHRA_TESTS_START_RUN_TO_END_H
#define TETHRA_TESTS_START_RUN_TO_END_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tethra::testing {

struct Ran {
    int code = -1;
    QString output;
};

// Waits at most limitMs for the program's end; folder, when given, is its
// working folder.
inline Ran RunToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const QString& folder = QString(), int limitMs = 600000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    Ran r;
    if (!p.waitForStarted()) {
        r.output = program + ": " + p.errorString();
        return r;
    }
    p.waitForFinished(limitMs);
    r.output = QString::fromLocal8Bit(p.readAll());
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

}  // namespace tethra::testing

#endif
