#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <unistd.h>

namespace tethra::serial {

namespace {
constexpr char kActivate[] = "0x1400\n";
constexpr int kRetryPauseMs = 50;
}  // namespace

SingleInstance::SingleInstance(QString className, QObject* parent)
    : QObject(parent), className_(std::move(className)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so no later copy sees a lock-free
    // socket of ours.
    server_.close();
    lock_.reset();
}

QString SingleInstance::runtimeDir() const {
    QString dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir;
}

QString SingleInstance::serverName() const {
    return runtimeDir() + "/" + className_ + "-" + QString::number(::getuid());
}

QString SingleInstance::lockName() const { return serverName() + ".lock"; }

bool SingleInstance::tryLock() {
    if (locked())
        return true;
    lock_ = std::make_unique<QLockFile>(lockName());
    // A lock whose holder no longer runs is stale at once; a live holder
    // keeps it however long it runs.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return true;
    lock_.reset();
    return false;
}

bool SingleInstance::notifyRunningCopy(int waitMs) {
    if (locked())
        return false;  // this is the running copy
    {
        // Nobody holds the lock: no copy runs.
        QLockFile probe(lockName());
        probe.setStaleLockTime(0);
        if (probe.tryLock(0))
            return false;
    }
    const QDeadlineTimer deadline(waitMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(kActivate);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return true;
        }
        // The running copy has the lock but does not listen yet.
        QThread::msleep(kRetryPauseMs);
    } while (!deadline.hasExpired());
    return false;
}

bool SingleInstance::listen(std::function<void()> onActivate) {
    if (!tryLock())
        return false;  // another copy runs: its socket is never touched
    onActivate_ = std::move(onActivate);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, a socket file found here belongs to a copy that
    // ended without removing it.
    QLocalServer::removeServer(serverName());
    if (!server_.listen(serverName()))
        return false;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                const QByteArray line = s->readAll();
                if (line.startsWith("0x1400") && onActivate_)
                    onActivate_();
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

}  // namespace tethra::serial
