// The serial edition: settings first, then one copy per user, then the
// main window.
#include "SingleInstance.h"
#include "UniMain.h"
#include "UniPublic.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tethra232");
    using namespace tethra::serial;

    std::unique_ptr<TSetSysOpts> settings;
    try {
        settings = CreateSettingsStore();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QMessageBox::critical(nullptr, "Tethra232", QString::fromLocal8Bit(e.what()));
        return 1;
    }

    SingleInstance instance;
    if (instance.notifyRunningCopy())
        return 0;

    TFrmMain main(*settings, tethra::platform::makeQtSerialPort(), tethra::platform::makeQtTimerService());
    instance.listen([&main] { main.BringToFront(); });
    main.show();
    return app.exec();
}
