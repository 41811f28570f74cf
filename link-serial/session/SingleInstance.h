// One running copy per user.  The running copy holds a lock file for its
// whole life, so the check is atomic: of two copies started at the same
// moment exactly one gets the lock.  The holder listens on a per-user local
// socket named after its window class; a later copy finds the lock taken,
// asks the holder through that socket to come to the front (message 0x1400)
// and ends.  Only the holder of the lock ever creates or removes the socket.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tethra::serial {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString className = QStringLiteral("RecorderToPc"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket path and the lock file of this user's running copy.
    QString serverName() const;
    QString lockName() const;

    // Takes the lock of the running copy.  False when another live copy
    // holds it (a lock left by a copy that ended is taken over).
    bool tryLock();
    bool locked() const { return lock_ && lock_->isLocked(); }

    // Asks the running copy to come to the front.  It may be still starting:
    // its socket is awaited up to waitMs.  True when the request was sent;
    // false at once when no other copy holds the lock.
    bool notifyRunningCopy(int waitMs = kNotifyWaitMs);
    // Starts listening; onActivate runs for every later start.  Only the
    // holder of the lock listens (a socket file it finds is a dead copy's).
    bool listen(std::function<void()> onActivate);

    static constexpr int kNotifyWaitMs = 10000;

private:
    QString runtimeDir() const;

    QString className_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    std::function<void()> onActivate_;
};

}  // namespace tethra::serial
