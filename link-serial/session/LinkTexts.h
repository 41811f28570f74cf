// Status-bar and message texts of the link.  The language builds translate
// them through Qt's translation tables (context "Link").
#pragma once

#include <QCoreApplication>
#include <QString>

namespace tethra::serial::texts {

inline QString tr(const char* s) { return QCoreApplication::translate("Link", s); }

inline QString Disconnected() { return tr("DisConnected!"); }
inline QString Busy() { return tr("System is busy,please try it later."); }
inline QString PortSetError() { return tr("COM Port Set error!"); }
inline QString ConnectTry(int n) { return tr("No.%1Connect!").arg(n); }
inline QString ConnectSucceeded(const QString& port) {
    return tr("Connect Successed![COM:") + port + tr("]  [Baud:115200]");
}
inline QString ConnectFailed() { return tr("Connected Failure,please check Com Port and try it again!"); }
inline QString DisconnectSucceeded() { return tr("DisConnect Successed!"); }
inline QString ClosePortError() { return tr("Close Port error!Please try again!"); }
inline QString ListProcessing() { return tr("Disposaling the list of recorder..."); }
inline QString ReceiveInfoOk() { return tr("Receive information ok!"); }
inline QString ReceiveSingleFileFail() { return tr("Receive single file fail"); }
inline QString TotalPanel(int kb) { return tr("Totle:") + QString::number(kb) + "K"; }
inline QString SpacePanel(int kb) { return tr("Space:") + QString::number(kb) + "K"; }
inline QString ListCaption() { return tr("Receive Information List!"); }
inline QString ListTitle() { return tr("pocessing the Information..."); }
// Deadlines of states that wait for a single answer.
inline QString ListFailed() { return tr("Receive the list of recorder failure!Please connect again!"); }
inline QString ReadSpaceFailed() { return tr("Read memory information failure!"); }
inline QString ReadRecordFailed() { return tr("Receive single file fail"); }
// The port lost its line (an adapter pulled, the line cut).
inline QString LineLost() { return tr("The line to the recorder was lost!Please check it and connect again!"); }

}  // namespace tethra::serial::texts
