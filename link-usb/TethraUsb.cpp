// The USB edition.  The USB stack runs inside this process: the kernel
// model loads the driver from the program folder and the bus attaches the
// recorder; the program reaches it only through the device-file layer.
// Without --simulate the recorder is the USB device with the vendor and
// product id of the profile ("VendorId", "ProductId"), reached through
// libusb as it is plugged in and pulled out.
//
//   TethraUsb [--simulate[=FILE]] [--connect] [--screenshot FILE] [--help]
// --simulate    attach the simulated recorder; its records are kept in FILE
//               (loaded at start, saved on every change) when one is given
// --connect     reads the recorder's MSG directory once the window is shown
// --screenshot  once that read has ended, saves a picture of the window,
//               prints the status panes and the rows, and ends
#include "DirectoryCache.h"
#include "RecorderDirectory.h"
#include "RecorderStatus.h"
#include "SmallDialogs.h"
#include "TethraApp.h"
#include "UsbHost.h"
#include "UsbTexts.h"

#include <tethra/codeclib/child_process.h>
#include <tethra/platform/dialog_prompt.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>

using namespace tethra;
using namespace tethra::usb_link;

namespace {

// How long --screenshot waits for the directory read at most.
constexpr int kScreenshotBoundMs = 60000;
constexpr const char* kUsage = "usage: TethraUsb [--simulate[=FILE]] [--connect] [--screenshot FILE] [--help]\n";

struct Arguments {
    bool help = false;
    bool simulate = false;
    std::string recordsFile;
    bool connect = false;
    QString screenshot;
    bool ok = true;
};

Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--simulate") {
            a.simulate = true;
        } else if (arg.rfind("--simulate=", 0) == 0) {
            a.simulate = true;
            a.recordsFile = arg.substr(std::strlen("--simulate="));
        } else if (arg == "--connect") {
            a.connect = true;
        } else if (arg == "--screenshot" && i + 1 < argc) {
            a.screenshot = QString::fromLocal8Bit(argv[++i]);
        } else {
            a.ok = false;
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    // The options come first: --help and a wrong option need no display.
    const Arguments args = Parse(argc, argv);
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.ok) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("TethraUsb");
    const QString programFolder = QString::fromStdString(proc::ProgramFolder().string());

    UsbHost::Options hostOptions;
    hostOptions.simulate = args.simulate;
    hostOptions.recordsFile = args.recordsFile;
    try {
        hostOptions.ids = ReadRecorderIds(platform::SettingsStore(platform::SettingsStore::defaultPath(),
                                                                  QString(ui::kProfileKey) + "/TethraUsb/Recorder"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TethraUsb: %s; the recorder's ids are the usual ones\n", e.what());
    }
    UsbHost host(hostOptions);
    if (!host.error().empty()) {
        QMessageBox::critical(nullptr, ui::kAppTitle, QString::fromStdString(host.error()));
        return 1;
    }
    if (const UsbHost::Status s = host.status(); !s.detail.empty())
        std::fprintf(stderr, "TethraUsb: %s\n", s.detail.c_str());

    // The directory caches of this run, in a folder of the user's own.
    std::string error;
    std::optional<DirectoryCache> cache = DirectoryCache::Open(DirectoryCache::DefaultFolder(), &error);
    if (!cache) {
        std::filesystem::path folder;
        std::string second;
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (!ec && proc::MakePrivateFolder(temp, "tethra-usb-", folder, &second))
            cache = DirectoryCache::Open(folder, &second);
        if (!cache) std::fprintf(stderr, "TethraUsb: no directory cache: %s\n", error.c_str());
    }
    RecorderDirectory directory(cache ? &*cache : nullptr);
    UsbAccess access;

    auto prompt = platform::makeDialogPrompt(nullptr);
    ui::CTethraApp tethra;
    ui::CTethraApp::Options options;
    options.frame.prompt = prompt.get();
    options.frame.programFolder = programFolder;
    options.frame.dataFolder = QString::fromStdString(proc::DataFolder().string());
    options.frame.access = &access;
    options.frame.directory = &directory;
    options.frame.splashDelayMs = args.screenshot.isEmpty() ? 1500 : 0;
    options.frame.noRecorderText = [&host] { return ui::NoRecorderText(host.status()); };
    options.frame.askFolderName = [&tethra]() -> std::optional<QString> {
        ui::CNewFolderDlg dialog(tethra.frame());
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.folderName();
    };
    if (!tethra.InitInstance(options)) return 1;
    ui::CMainFrame* frame = tethra.frame();
    if (!host.recorderAttached()) frame->setPaneText(0, ui::RecorderStatusText(host.status()));
    // The recorder comes and goes: the first pane says where it stands.
    host.OnStatusChange([&host, guard = QPointer<ui::CMainFrame>(frame)] {
        QMetaObject::invokeMethod(qApp, [&host, guard] {
            if (guard) guard->setPaneText(0, ui::RecorderStatusText(host.status()));
        }, Qt::QueuedConnection);
    });

    if (args.connect || !args.screenshot.isEmpty())
        QTimer::singleShot(0, frame, [frame] { frame->action(ui::ID_CONNECT)->trigger(); });
    if (!args.screenshot.isEmpty()) {
        const QString file = args.screenshot;
        // The picture is taken once the directory read has ended, or after
        // a generous bound when it never does.
        auto shoot = [frame, file] {
            frame->grab().save(file);
            std::printf("%s | %s | %s\n", qPrintable(frame->paneText(0)), qPrintable(frame->paneText(1)),
                        qPrintable(frame->paneText(2)));
            QTreeWidget* list = frame->recorderView()->list();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QStringList cells;
                for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(i)->text(c);
                std::printf("%s\n", qPrintable(cells.join(" | ")));
            }
            std::fflush(stdout);
            QApplication::exit(list->topLevelItemCount() > 0 ? 0 : 3);
        };
        QObject::connect(frame->recorderView(), &ui::CServFileView::directoryReadEnded, frame, shoot,
                         Qt::SingleShotConnection);
        QTimer::singleShot(kScreenshotBoundMs, frame, shoot);
    }
    const int rc = app.exec();
    host.OnStatusChange({});
    if (cache) cache->DeleteCacheFiles();
    return rc;
}
