/*
 * Runs one child program through child_ with its standard output and error joined in a pipe,
 * keeping the last kOutputKeep characters as they arrive through a QSocketNotifier. The end of the
 * child is noticed through a notifier on child_.end_descriptor(), or, when that is negative, by
 * checking HasEnded every 50 ms. On the end the remaining output is read, the pipe and notifiers
 * are closed, the status is collected into status_ and ended() is emitted. Kill ends the child
 * with SIGKILL and collects its status without emitting ended().
 */
#include "tethra/platform/watched_child.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tethra::platform {

namespace {
// How often the end is looked for where the system gives no descriptor.
constexpr int kEndPollMs = 50;
}  // namespace

// Drains the descriptor until a read returns nothing more, retrying on EINTR; returns true only at
// end of file, false when the pipe is empty for now or the read fails.
bool ReadAvailable(int fd, QString& output, int keep) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        output += QString::fromLocal8Bit(buf, static_cast<int>(n));
        // Only the tail is kept, e.g. with keep 10, 8 characters held plus 5 read leave the last
        // 10.
        if (output.size() > keep)
            output = output.right(keep);
    }
}

WatchedChild::WatchedChild(QObject* parent) : QObject(parent) {
    endPoll_ = new QTimer(this);
    endPoll_->setInterval(kEndPollMs);
    // The timer runs only when Start found no end descriptor.
    connect(endPoll_, &QTimer::timeout, this, [this] {
        if (child_.HasEnded())
            OnEnd();
    });
}

WatchedChild::~WatchedChild() { CloseOutput(); }

bool WatchedChild::Start(const QString& program, const QStringList& args, const QString& folder,
                         bool endWithParent, QString* error) {
    if (running()) {
        if (error)
            *error = QStringLiteral("a program runs already");
        return false;
    }
    // Drops any pipe or notifier left from an earlier run before a new one is made.
    CloseOutput();
    output_.clear();
    status_ = {};
    // Standard output and error share one pipe, read as the child writes.
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's own descriptors from surviving an exec; the child receives the
    // write end as descriptors 1 and 2 through options.fds.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    proc::SpawnOptions options;
    options.working_folder = folder.toLocal8Bit().toStdString();
    options.end_with_parent = endWithParent;
    options.end_signal = SIGTERM;
    options.fds = {{out[1], 1}, {out[1], 2}};
    std::vector<std::string> argv{program.toLocal8Bit().toStdString()};
    for (const QString& a : args)
        argv.push_back(a.toLocal8Bit().toStdString());
    std::string why;
    const bool started = child_.Start(argv.front(), argv, options, &why);
    ::close(out[1]);
    if (!started) {
        ::close(out[0]);
        if (error)
            *error = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    outputFd_ = out[0];
    ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
    outputNotifier_ = new QSocketNotifier(outputFd_, QSocketNotifier::Read, this);
    connect(outputNotifier_, &QSocketNotifier::activated, this, [this] { ReadOutput(); });
    if (child_.end_descriptor() >= 0) {
        endNotifier_ = new QSocketNotifier(child_.end_descriptor(), QSocketNotifier::Read, this);
        connect(endNotifier_, &QSocketNotifier::activated, this, [this] { OnEnd(); });
    } else {
        endPoll_->start();
    }
    return true;
}

void WatchedChild::Kill() {
    if (running()) {
        // Finish collects the status here; output still in the pipe is not read and ended() is not
        // emitted.
        child_.Signal(SIGKILL);
        status_ = child_.Finish();
    }
    endPoll_->stop();
    CloseOutput();
}

void WatchedChild::ReadOutput() {
    // At the end of the output nothing more will arrive.
    if (outputFd_ >= 0 && ReadAvailable(outputFd_, output_, kOutputKeep) && outputNotifier_)
        outputNotifier_->setEnabled(false);
}

void WatchedChild::OnEnd() {
    // Nothing is done after Kill or an earlier end, when no child runs.
    if (!running())
        return;
    endPoll_->stop();
    // What the child wrote before it ended is in the pipe already.
    ReadOutput();
    CloseOutput();
    // The pipe and notifiers are closed before the status is collected.
    status_ = child_.Finish();
    emit ended();
}

void WatchedChild::CloseOutput() {
    // Called from the notifiers' own signals too: they go when control has
    // left them.
    for (QSocketNotifier** n : {&outputNotifier_, &endNotifier_}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
    if (outputFd_ >= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
    }
}

}  // namespace tethra::platform
