// A child program run from an event loop: started by argument vector in a
// process group of its own, its standard output and error gathered from one
// pipe as it writes, and its end reported by a signal, without blocking the
// loop.
#pragma once

#include <tethra/codeclib/child_process.h>

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

namespace tethra::platform {

// Reads what the non-blocking descriptor fd holds now onto the end of
// output, keeping its last keep characters.  True at the end of the output
// (the writers have closed it).
bool ReadAvailable(int fd, QString& output, int keep);

class WatchedChild : public QObject {
    Q_OBJECT
public:
    // The most output kept: the end of a longer output.
    static constexpr int kOutputKeep = 64 * 1024;

    explicit WatchedChild(QObject* parent = nullptr);
    ~WatchedChild() override;

    // Starts program (a full path) with args in folder.  With
    // endWithParent the child is ended when this program goes away.  False
    // with the reason in *error when it cannot start or one runs already.
    bool Start(const QString& program, const QStringList& args, const QString& folder, bool endWithParent,
               QString* error);
    bool running() const { return child_.running(); }
    qint64 pid() const { return child_.pid(); }
    // Sends sig to the child's own process group, never to another program.
    void Signal(int sig) { child_.Signal(sig); }
    // Ends a running child at once and waits for it; ended() is not sent.
    void Kill();
    // What the child wrote so far (its end, past kOutputKeep).
    const QString& output() const { return output_; }
    // How the child ended, once ended() was sent.
    const proc::ExitStatus& status() const { return status_; }

signals:
    // The child has ended; status() and output() say how and what it wrote.
    void ended();

private:
    void ReadOutput();
    void OnEnd();
    void CloseOutput();

    proc::ChildProcess child_;
    int outputFd_ = -1;
    QSocketNotifier* outputNotifier_ = nullptr;
    QSocketNotifier* endNotifier_ = nullptr;
    QTimer* endPoll_ = nullptr;
    QString output_;
    proc::ExitStatus status_;
};

}  // namespace tethra::platform
