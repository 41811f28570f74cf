// Status-bar, message and queue-window texts of uploads and downloads.  The
// language builds translate them through Qt's translation tables (context
// "Transfer").
#pragma once

#include <QCoreApplication>
#include <QString>

namespace tethra::serial::transfer_texts {

inline QString tr(const char* s) { return QCoreApplication::translate("Transfer", s); }

// Uploads (recorder to PC).
inline QString SelectFileFirst() { return tr("Please Select File First!"); }
inline QString UploadWaitLabel() { return tr("Waitting for upload:"); }
inline QString UploadResultLabel() { return tr("Uploaded List:"); }
inline QString UploadCaption() { return tr("Uploading..."); }
inline QString UploadVerb() { return tr("Uploading["); }
inline QString FileExists() { return tr("File Exists!Overwrite or No?"); }
inline QString SaveAsTitle() { return tr("Save As..."); }
// File dialog filters in Qt's form: a name, then the patterns in brackets,
// separated by blanks; several filters on lines of their own.
inline QString PacFilter() { return tr("Pac File") + QStringLiteral(" (*.12 *.20 *.32 *.48 *.128)"); }
inline QString AllFilesFilter() { return tr("All files") + QStringLiteral(" (*)"); }
inline QString Uploading() { return tr("Uploading..."); }
inline QString OperationCancel() { return tr("Operation Cancel!"); }
inline QString UploadSucceeded() { return tr("Upload Successed!"); }
inline QString SendCommandTry(int n) { return tr("No.%1Send Command!").arg(n); }
inline QString SendCommandError() { return tr("Send command error!"); }
inline QString SendUploadTry(int n) { return tr("No.%1Send upload command!").arg(n); }
inline QString UploadError() { return tr("Upload file error!Please connect again!"); }
// The recorder ended the upload before the size the list gave.
inline QString UploadIncomplete() { return tr("Upload file incomplete!The file was not saved!"); }
// Neither the list nor the file's head gives a readable size.
inline QString UploadSizeUnknown() { return tr("The size of the file cannot be read!"); }
inline QString CannotWriteFile() { return tr("Cannot write the file!"); }
// A reply had to be said again, or a block came that was not asked for: the
// blocks carry no number, so the file may miss a block or hold one twice.
inline QString UploadUnverified() {
    return tr("Upload file error!Blocks were lost or repeated on the line!The file was not saved, please upload it again!");
}

// Downloads (PC to recorder).
inline QString DownloadWaitLabel() { return tr("Waitting for Download:"); }
inline QString DownloadResultLabel() { return tr("DownLoaded List:"); }
inline QString DownloadCaption() { return tr("Downloading..."); }
inline QString DownloadStartVerb() { return tr("Downloading...["); }
inline QString NoEnoughRam() { return tr("No Enough RAM to save File."); }
inline QString FileSizeZero() { return tr("The filesize is zero\uFF0Ccan not Download!"); }
inline QString FileInvalid() { return tr("The File is invalid!"); }
inline QString LimitStudy() { return tr("The number never goes up any more(STUDY Mode MAX=10)"); }
inline QString LimitFile() { return tr("The number never goes up any more(FILE Mode MAX=50)"); }
inline QString LimitMsg() { return tr("The number never goes up any more(MSG Mode MAX=199)"); }
// Too many files selected for the FILE mode; "Files" for the downloaded-files
// list, "files" for the uploaded-files list.
inline QString FileModeRoom(int left, bool lowerCase) {
    return tr("The number never goes up any more") + QString::number(left) + (lowerCase ? tr("files") : tr("Files"));
}
inline QString Downloading() { return tr("Downloading..."); }
inline QString Starting() { return tr("Starting..."); }
inline QString Disposaling() { return tr("Disposaling...Please Waitting..."); }
inline QString SendDownloadTry(int n) { return tr("No.%1send download command").arg(n); }
inline QString DownloadError() { return tr("Download file error!Please connect again!"); }
inline QString Cancelled() { return tr("Cancel!"); }
// The recorder answered a block with its stop reply before the last block.
inline QString DownloadStopped() { return tr("The recorder stopped the download!Reading the list again..."); }
// The abort block or the delete of the partial record got no answer.
inline QString CancelFailed() { return tr("Cancel failure!The recorder did not answer!"); }
inline QString PartialNotDeleted() { return tr("Cancel!The partial record could not be deleted!"); }
// Which record the cancelled file left could not be proven: nothing was
// deleted.
inline QString PartialMayBeLeft() { return tr("Cancel!A partial record may be left on the recorder!"); }
inline QString SourceUnreadable() { return tr("Cannot read the file!Download stopped!"); }
// A block got no answer: it is not sent again (it could be stored twice);
// the download is stopped and its partial record deleted.
inline QString BlockUnanswered() {
    return tr("Download file error!The recorder did not answer a block!The file was not saved on the recorder!");
}
// As above, but the partial record could not be found for sure and stays.
inline QString BlockUnansweredPartialLeft() {
    return tr("Download file error!The recorder did not answer a block!A partial record may be left on the recorder!");
}
// The line went away during a download: which record the file left cannot
// be proven, so nothing was deleted.
inline QString LineLostPartialMayBeLeft() {
    return tr("Download file error!The line to the recorder was lost!A partial record may be left on the recorder!");
}
// The last block got no answer: the recorder's lists, read again, show
// whether it holds the file.
inline QString LastBlockUnanswered() {
    return tr("Download file error!The last block was not answered!Please check the list of the recorder!");
}

}  // namespace tethra::serial::transfer_texts
