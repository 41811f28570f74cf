/*
 * Connects the coder tools to widgets: it starts the WAV player, supplies CoderTools with its
 * compress-options dialog and player callbacks, and shows or removes the wait window as the tools'
 * timing starts and ends. Both callbacks are installed by the constructor, so it must run before
 * tools asks for options or plays a file. The wait window lives in frmInit_ between timingStarted
 * and timingEnded. It is freed at once on timingEnded or on destruction.
 */
#include "UniCoderTools.h"

#include "UniInitSet.h"
#include "UniSetWavType.h"

#include <tethra/codeclib/child_process.h>

#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>
#include <QUrl>

#include <string>
#include <vector>

namespace tethra::serial {

bool OpenWithPlayer(const QString& path) {
    QString command = qEnvironmentVariable("TETHRA_PLAYER");
    if (!command.isEmpty()) {
        // A bare program name is looked up in the search path.
        if (!command.contains('/'))
            command = QStandardPaths::findExecutable(command);
        // findExecutable gives an empty string for a name it cannot find, so an unknown program
        // ends here with false.
        if (command.isEmpty())
            return false;
        std::vector<std::string> argv{command.toLocal8Bit().toStdString()};
        if (!path.isEmpty())
            argv.push_back(path.toLocal8Bit().toStdString());
        std::string error;
        // Only success or failure is reported; the error text stays local.
        return proc::StartDetached(argv.front(), argv, {}, &error);
    }
    // The desktop opens files only: without a file there is nothing to hand it.
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

CoderToolForms::CoderToolForms(CoderTools& tools, TSetSysOpts& settings, platform::Prompt& prompt,
                               platform::TimerService& timers, QWidget* window)
    : timers_(timers), window_(window) {
    const QString workFolder = tools.workFolder();
    // The closure copies window_ and workFolder but holds settings and prompt by reference, so
    // those two must outlive every call tools makes to it.
    tools.askOptions = [window = window_, &settings, &prompt, workFolder](CompressOptions& o) {
        const QString folder = o.page == 0 ? settings.todowavPath() : o.page == 1 ? settings.STUDYWAV() : QString();
        TFrmSetWavType dialog(prompt, !folder.isEmpty() && QDir(folder).exists() ? folder : workFolder, window);
        dialog.EdtFileName()->setText(o.sourcePath);
        dialog.exec();
        // A cancelled dialog leaves o untouched and returns false to the batch.
        if (!dialog.confirmed())
            return false;
        o.sourcePath = dialog.fileName();
        o.rateIndex = dialog.rateIndex();
        o.gainText = dialog.gainText();
        return true;
    };
    tools.player = OpenWithPlayer;
    connect(&tools, &CoderTools::timingStarted, this, &CoderToolForms::ShowInitWindow);
    connect(&tools, &CoderTools::timingEnded, this, &CoderToolForms::CloseInitWindow);
}

CoderToolForms::~CoderToolForms() { CloseInitWindow(); }

void CoderToolForms::ShowInitWindow() {
    // A second timingStarted while the window is up keeps the window already shown.
    if (frmInit_)
        return;
    frmInit_ = new TFrmInit(timers_, window_);
    frmInit_->show();
}

void CoderToolForms::CloseInitWindow() {
    // Freed now: its timer belongs to the link's clock, which may not
    // outlive a deferred delete.
    delete frmInit_;
    frmInit_ = nullptr;
}

}  // namespace tethra::serial
