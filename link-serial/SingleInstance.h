// One running copy per user: the first copy listens on a per-user local
// socket named after its window class; a second copy asks it to come to the
// front (message 0x1400) and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace tethra::serial {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString className = QStringLiteral("RecorderToPc"), QObject* parent = nullptr);

    // The socket path of this user's first copy.
    QString serverName() const;

    // True when another copy runs: it has been asked to come to the front.
    bool notifyRunningCopy();
    // Starts listening; onActivate runs for every later start.
    bool listen(std::function<void()> onActivate);

private:
    QString className_;
    QLocalServer server_;
    std::function<void()> onActivate_;
};

}  // namespace tethra::serial
