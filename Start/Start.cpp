// The installation launcher: asks which connection the recorder has, runs
// the installer of that edition from its sub-folder beside the launcher
// and tells how it went.  Takes no arguments.
#include "StartDlg.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Start");
    QApplication::setWindowIcon(QIcon(":/Start/Start.png"));
    tethra::start::StartDlg dialog(tethra::start::LauncherFolder(), tethra::start::RunWatched,
                                   tethra::start::StartDetached);
    dialog.exec();
    return 0;
}
