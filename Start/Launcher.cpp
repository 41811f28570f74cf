/*
 * Checks that an edition's sub-folder and installer exist beside the launcher and turns them into
 * an ordered list of start requests, then starts those requests in one of two ways. PlanEdition
 * only looks at the file system and starts nothing. StartDetached hands an argument vector to the
 * program runner and does not wait. RunWatched starts a WatchedChild owned by the application
 * object, which reports its end through the callback and then deletes itself.
 */
#include "Launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <tethra/codeclib/child_process.h>
#include <tethra/platform/watched_child.h>

#include <string>
#include <vector>

namespace tethra::start {

// Every request runs in the edition's sub-folder with no arguments, and the installer is always
// the first request, so a caller may take requests.front() once ok() is true.
LaunchPlan PlanEdition(const QString& mediumFolder, const Edition& edition) {
    LaunchPlan plan;
    const QString subFolder = QString::fromUtf8(edition.subFolder);
    const QDir medium(mediumFolder);
    const QFileInfo folder(medium.filePath(subFolder));
    // isDir is false both when the name is absent and when it names a plain file, and either case
    // ends the plan with only an error.
    if (!folder.isDir()) {
        plan.error = QStringLiteral("The folder \"%1\" is missing beside the launcher (%2).")
                         .arg(subFolder, QDir::toNativeSeparators(folder.absoluteFilePath()));
        return plan;
    }
    const QDir dir(folder.absoluteFilePath());
    const QFileInfo installer(dir.filePath(QString::fromUtf8(edition.installer)));
    if (!installer.isFile()) {
        plan.error = QStringLiteral("The installer \"%1\" is missing in the folder \"%2\" (%3).")
                         .arg(QString::fromUtf8(edition.installer), subFolder,
                              QDir::toNativeSeparators(dir.absolutePath()));
        return plan;
    }
    plan.requests.push_back({installer.absoluteFilePath(), {}, dir.absolutePath()});
    // The second program is optional: a medium without it starts the
    // installer alone.
    const QFileInfo second(dir.filePath(QString::fromUtf8(edition.secondProgram)));
    // isFile is false for a missing name or a folder of that name, and in both cases the plan
    // holds the installer alone.
    if (second.isFile())
        plan.requests.push_back({second.absoluteFilePath(), {}, dir.absolutePath()});
    return plan;
}

bool StartDetached(const StartRequest& request, QString* error) {
    // The program path is argv[0] and is also passed separately as the program to start; every
    // string goes through the local 8-bit encoding.
    std::vector<std::string> argv{request.program.toLocal8Bit().toStdString()};
    for (const QString& a : request.arguments)
        argv.push_back(a.toLocal8Bit().toStdString());
    proc::SpawnOptions options;
    options.working_folder = request.workingFolder.toLocal8Bit().toStdString();
    std::string why;
    if (proc::StartDetached(argv.front(), argv, options, &why))
        return true;
    // error may be null, in which case the runner's reason is dropped.
    if (error)
        *error = QString::fromLocal8Bit(why.c_str());
    return false;
}

bool RunWatched(const StartRequest& request, RunDone done, QString* error) {
    // The application object is the parent, so the child outlives this call; if it fails to start
    // it is deleted at once and done is never called.
    auto* child = new platform::WatchedChild(QCoreApplication::instance());
    if (!child->Start(request.program, request.arguments, request.workingFolder, false, error)) {
        delete child;
        return false;
    }
    // The child is the connection context, and done is moved into the lambda, so the callback
    // lives exactly as long as the connection.
    QObject::connect(child, &platform::WatchedChild::ended, child, [child, done = std::move(done)] {
        RunOutcome outcome;
        outcome.ok = child->status().ok();
        outcome.how = QString::fromStdString(child->status().Describe());
        outcome.output = child->output();
        // deleteLater is used because the slot runs inside the child's own signal; status and
        // output are read before it.
        child->deleteLater();
        done(outcome);
    });
    return true;
}

// This is the folder of the executable file, which may differ from the current folder.
QString LauncherFolder() {
    return QCoreApplication::applicationDirPath();
}

}  // namespace tethra::start
