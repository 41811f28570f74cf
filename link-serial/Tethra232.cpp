// The serial edition: settings first, then one copy per user, then the
// main window.
//
//   Tethra232 [--connect] [--screenshot FILE] [--help]
// --connect     connects to the recorder once the window is shown
// --screenshot  after the connect has ended, saves a picture of the window,
//               prints the status panels and the list sizes, and ends
#include "Language.h"
#include "PhraseBook.h"
#include "SingleInstance.h"
#include "UniMain.h"
#include "UniPublic.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#ifndef TETHRA_LANGUAGE
#define TETHRA_LANGUAGE "en"
#endif

namespace {

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "--help-all")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tethra::serial;
    QCommandLineParser parser;
    QCommandLineOption connectOption("connect", "Connect to the recorder when the window is shown.");
    QCommandLineOption shotOption("screenshot", "Save a picture of the window after connecting, then end.", "file");
    parser.addOption(connectOption);
    parser.addOption(shotOption);
    parser.addHelpOption();
    // The usage needs no display: it is printed before a window program
    // exists.
    if (AsksForHelp(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName("Tethra232");
        parser.process(core);  // prints the usage on stdout and ends with 0
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tethra232");

    const QString language = QStringLiteral(TETHRA_LANGUAGE);
    SetLanguage(language == "zh_CN"   ? Language::SimplifiedChinese
                : language == "zh_TW" ? Language::TraditionalChinese
                                      : Language::English);
    PhraseTranslator translator;
    if (IsChineseBuild() && translator.load(":/i18n/phrases.tsv", CurrentLanguage()))
        QApplication::installTranslator(&translator);

    parser.process(app);

    std::unique_ptr<TSetSysOpts> settings;
    try {
        settings = CreateSettingsStore();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QMessageBox::critical(nullptr, "Tethra232", QString::fromLocal8Bit(e.what()));
        return 1;
    }

    // The lock decides which copy runs; a later copy only wakes it.
    SingleInstance instance;
    if (!instance.tryLock()) {
        instance.notifyRunningCopy();
        return 0;
    }

    TFrmMain main(*settings, tethra::platform::makeQtSerialPort(), tethra::platform::makeQtTimerService());
    instance.listen([&main] { main.BringToFront(); });
    main.show();

    if (parser.isSet(connectOption) || parser.isSet(shotOption))
        QTimer::singleShot(0, &main, [&main] { main.link().MnuConnectClick(); });
    QTimer poll;
    if (parser.isSet(shotOption)) {
        const QString file = parser.value(shotOption);
        auto started = std::make_shared<int>(0);
        QObject::connect(&poll, &QTimer::timeout, &main, [&main, file, started] {
            if (++*started < 3 || (main.link().state() != LinkState::Idle && *started < 300))
                return;
            main.grab().save(file);
            std::printf("%s | %s | %s\n", qPrintable(main.panelText(0)), qPrintable(main.panelText(1)),
                        qPrintable(main.panelText(2)));
            const RecorderLists& lists = main.link().lists();
            std::printf("MSG %d, STUDY %d, FILE %d records\n", lists.count(PageMsg), lists.count(PageStudy),
                        lists.count(PageFile));
            std::fflush(stdout);
            main.link().port().close();
            QApplication::exit(main.link().connected() ? 0 : 2);
        });
        poll.start(100);
    }
    return app.exec();
}
