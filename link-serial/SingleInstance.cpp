/*
 * Keeps one running copy per user through a local socket whose name joins a runtime directory, the
 * window class name and the user id. notifyRunningCopy connects to that name and sends the
 * activate line. listen takes the name for itself and runs the stored callback each time a
 * received chunk starts with that line.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <unistd.h>

namespace tethra::serial {

namespace {
// Sent by notifyRunningCopy; listen checks only that received data begins with the text before the
// newline.
constexpr char kActivate[] = "0x1400\n";
}

SingleInstance::SingleInstance(QString className, QObject* parent)
    : QObject(parent), className_(std::move(className)) {}

QString SingleInstance::serverName() const {
    QString dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // An unset or missing runtime directory falls back to the temporary directory, so every copy
    // of the same user still derives the same name.
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir + "/" + className_ + "-" + QString::number(::getuid());
}

bool SingleInstance::notifyRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(500))
        return false;
    socket.write(kActivate);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(std::function<void()> onActivate) {
    onActivate_ = std::move(onActivate);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // A first failure is taken as a stale socket: it is removed and listening is tried once more.
    if (!server_.listen(serverName())) {
        // A socket left behind by a copy that crashed: nobody answered on it.
        QLocalServer::removeServer(serverName());
        if (!server_.listen(serverName()))
            return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                const QByteArray line = s->readAll();
                if (line.startsWith("0x1400") && onActivate_)
                    onActivate_();
            });
            // Each accepted socket deletes itself once the other copy disconnects.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

}  // namespace tethra::serial
