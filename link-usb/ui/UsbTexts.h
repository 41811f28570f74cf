// The USB edition's own texts: captions, status texts and messages.
#pragma once

namespace tethra::usb_link::ui {

// kAppTitle, kIdleText and kProgressCaption are three separate strings with different wording, so
// changing one leaves the others as they are.
inline constexpr char kAppTitle[] = "USB Communication Interface Software";
inline constexpr char kIdleText[] = "Digital Recorder Communication Software";
inline constexpr char kTotalSpace[] = "Total Space:";
inline constexpr char kFreeSpace[] = "Free Space:";
// Seven newline-separated fields, with the fourth and fifth empty (the "\n\n\n" after the third
// field). Adding or removing a newline shifts every field after it.
inline constexpr char kDocumentStrings[] =
    "Digital Recorder Communication Application System\nTethra\nTethra\n\n\nTethra.Document\nTethra Document";
// A fixed key string. Changing its text changes the key itself, not just a display.
inline constexpr char kProfileKey[] = "Local AppWizard-Generated Applications";

inline constexpr char kComboFailure[] = "Create My Combo ToolBar Failure!";
inline constexpr char kSelectToCopy[] = "Please select file to copy!";
inline constexpr char kCreateFolderFailed[] = "Failed to create folder!";
// The literal is split after the escape because d is a hex digit: written as one literal,
// "\x8cdevice" would carry the escape on into the letters that follow. The same split is needed
// wherever an escape is followed by a letter a to f or A to F.
inline constexpr char kDiskNotReady[] = "Can not access disk\xef\xbc\x8c" "device is not prepared!";
// kEncoderNotFound spells this program name out again in its own literal, so renaming the program
// means editing both strings.
inline constexpr char kEncoderProgram[] = "Encoder.exe";
// One message per start failure of the encoder program. They are independent strings, and their
// order here carries no meaning.
inline constexpr char kEncoderNoMemory[] = "The system is out of memory or resources!";
inline constexpr char kEncoderNotFound[] = "The Encoder.exe was not found!";
inline constexpr char kEncoderNoPath[] = "The specified path was not found!";
inline constexpr char kEncoderInvalid[] = "The .exe file is invalid (non-Win32 .exe or error in .exe image)!";

inline constexpr char kAboutCaption[] = "About Tethra";
inline constexpr char kAboutVersion[] = "Tethra V2.0 ";

// Recorder view.
inline constexpr char kNoRecorder[] = "No recorder is attached.";
// The three literals join at compile time into one string. Each piece but the last ends in a
// space, so words do not fuse at the joins. The rule file name and group are written out literally
// and must be edited here if those names change.
inline constexpr char kNoPermission[] =
    "The recorder is plugged in, but you have no permission to use it. Install the udev rule "
    "60-tethra-recorder.rules that comes with TethraUsb, make sure you belong to its group (plugdev), "
    "then plug the recorder in again.";
// Two literals joined into one. The first ends with a space so the sentences stay apart.
inline constexpr char kRecorderUnplugged[] =
    "The recorder was unplugged. What was under way has stopped; files already stored are kept. "
    "Plug the recorder in again to go on.";
// %1 is the only placeholder, followed by a period, so a cause that ends in its own period would
// show two.
inline constexpr char kRecorderFailed[] = "The recorder cannot be used: %1.";
inline constexpr char kReadDirFailed[] = "Failed to read recorder's directory,please check device carefully!";
inline constexpr char kReadInfoFailed[] = "Failed to read recorder's information!";
// Here the escape is followed by P, which is not a hex digit, so one unbroken literal is enough.
inline constexpr char kReadDirAgain[] = "Fail to read recorder's directory\xef\xbc\x8cPlease try it again!";
inline constexpr char kResetWriteFailed[] = "Failed to reset writing port,please check device carefully!";
inline constexpr char kAdjustOk[] = "Succeeded in Adjusting recorder's time!";
inline constexpr char kAdjustFailed[] = "Adjusting recorder's time occurs error!";
inline constexpr char kCancelAlarmOk[] = "Succeeded in cancelling alarm time!";
inline constexpr char kCancelAlarmFailed[] = "Failed to cancel alarm time!";
// Split twice because A and C are hex digits and would otherwise extend the escapes before them.
inline constexpr char kFormatAsk[] =
    "Warning\xef\xbc\x9a" "All files in recorder will be deleted\xef\xbc\x8c" "Continue to format?";
inline constexpr char kFormatOk[] = "Succeeded in formatting!";
inline constexpr char kFormatFailed[] = "Is the recorder ready?";
inline constexpr char kUnknownSpace[] = "Unknown!";
inline constexpr char kReadingMsg[] = "Reading audio files from MSG mode,Please wait!";
inline constexpr char kReadingTodo[] = "Reading audio files from TODO mode,Please wait!";
inline constexpr char kReadingFile[] = "Reading files from FILE mode,Please wait!";
// Only this reading text has an escape before "Please"; P is not a hex digit, so no split is
// needed.
inline constexpr char kReadingStudy[] = "Reading audio files from STUDY mode\xef\xbc\x8cPlease wait!";
inline constexpr char kListenFailed[] = "Failed to create listening thread!";
inline constexpr char kRefreshDirectoryFirst[] = "Please refresh recorder's directory at first!";
inline constexpr char kSelectToDelete[] = "Please select item to delete at first!";
// The escape is followed by p, not a hex digit, so the literal can stay whole.
inline constexpr char kDeleteRecordFailed[] =
    "Failed to delete file from recorder\xef\xbc\x8cplease check USB interface carefully!";
// kRefreshDirectoryFirst and kRefreshFirst share exactly the same text; this one is worded
// differently.
inline constexpr char kRefreshRecorderFirst[] = "Please refresh recorder at first!";
inline constexpr char kSelectToUpload[] = "Please select files to upload!";
// Same text as kFileExistsOverwrite. The two constants are independent, so editing one does not
// change the other.
inline constexpr char kFileExists[] = "File exists,overwrite?";
inline constexpr char kUploadFailed[] = "Failed to upload!";
inline constexpr char kUploadPortFailed[] = "Opening USB listening port occurs error!";
inline constexpr char kUploadRequestFailed[] = "Failed to upload file,please check USB port carefully!";
inline constexpr char kUploadReadFailed[] = "Failed to upload file!";
inline constexpr char kUploadWriteFailed[] =
    "Failed to overwrite file,please check whether file's properties is readonly or opened by other software?";
// Ends in "...:" with no trailing space.
inline constexpr char kProcessingRecord[] = "Recorder is processing data\xef\xbc\x8cplease wait...:";
inline constexpr char kFinishProcessing[] = "Finish processing!";
// kResetPortFailed and kResetUsbPortFailed differ only in the case of "USB".
inline constexpr char kResetPortFailed[] = "Failed to reset USB port!";
inline constexpr char kReadRecordFailed[] = "Failed to read single information from recorder!";
inline constexpr char kSetAlarmOk[] = "Succeeded in setting alarm time!";
inline constexpr char kSetAlarmFailed[] = "Failed to set alarm time!";

// Local view.
inline constexpr char kSearchThreadFailed[] = "Failed to product the searching tehread!";
// %1 takes the drive named in the prompt.
inline constexpr char kInsertDisk[] = "Please insert disk into driver %1";
inline constexpr char kDeleteAsk[] = "Are you sure to delete file(s)?";
inline constexpr char kDeleteFoldersToo[] = "The selection includes folders: they are deleted with all they hold.";
// States the naming rules to the user: empty, ".", "..", or holding "/". If the check on names
// changes, this text must change with it.
inline constexpr char kBadFileName[] = "A name cannot be empty, \".\" or \"..\", nor hold \"/\".";
// The text already quotes %1 with escaped quotes, so the caller passes the bare name.
inline constexpr char kNameExists[] = "\"%1\" exists already.";
inline constexpr char kOpenFailed[] = "No program opens \"%1\".";

// Progress window and the small dialogs.
inline constexpr char kProgressCaption[] = "Digital Recorder Software Communication System";
inline constexpr char kReadingDirectory[] = "Reading directory information from recorder,Please wait...";
inline constexpr char kCommunicating[] = "Communicating with recorder,Please wait...";
inline constexpr char kNewFolderCaption[] = "New Folder";
// The literal ends right after the escape, so no letter can be read into it.
inline constexpr char kNewFolderPrompt[] = "Input new folder name\xef\xbc\x9a";
inline constexpr char kSetAlarmCaption[] = "Set Alarm";
inline constexpr char kAlarmPrompt[] = "Input Alarm Time:";
inline constexpr char kEnterInteger[] = "Please enter an integer.";
// %1 and %2 are filled in argument order, so the first argument reads as the lower end of the
// range.
inline constexpr char kEnterIntegerBetween[] = "Please enter an integer between %1 and %2.";

// Compress parameter dialog and transfer window.
inline constexpr char kCompressParamCaption[] = "Set compress audio file parameter";
// Ends with an escape, like kNewFolderPrompt, so nothing follows it inside the literal.
inline constexpr char kCompressNameLabel[] = "Compress file name\xef\xbc\x9a";
inline constexpr char kScaleLabel[] = "Scale";
inline constexpr char kCompressFormatGroup[] = "Compress Format";
inline constexpr char kFormatStandard[] = "Standard";
inline constexpr char kFormatLong[] = "Long";
inline constexpr char kFormatHigh[] = "High";
// Each extension is listed in three casings (upper, lower, capitalised), while IsMp3Name accepts
// "MP3" in any case.
inline constexpr char kMediaFilesFilter[] = "Windows Media Player Files (*.WAV *.MP3 *.wav *.mp3 *.Wav *.Mp3)";
// Each transfer kind has three texts in the order pending caption, finished caption, window title.
// This matches the three parameters of CTransferDlg::ApplyKind.
inline constexpr char kUploadingReport[] = "Uploading file report:";
inline constexpr char kUploadedReport[] = "Uploaded file report:";
inline constexpr char kUploadTitle[] = "Upload file window";
inline constexpr char kDownloadingReport[] = "Downloading file report:";
inline constexpr char kDownloadedReport[] = "Downloaded file report:";
inline constexpr char kDownloadTitle[] = "Download file window";
inline constexpr char kCompressingReport[] = "Compressing file report:";
inline constexpr char kCompressedReport[] = "Compressed file report:";
inline constexpr char kCompressTitle[] = "Compress audio file window";
// The decompression texts say "Extracting" and "Extracted", while their title says "Decompress".
inline constexpr char kExtractingReport[] = "Extracting file report:";
inline constexpr char kExtractedReport[] = "Extracted file report:";
inline constexpr char kDecompressTitle[] = "Decompress audio file window";
// A second download trio, worded as file lists and with its own title, separate from the trio
// starting at kDownloadingReport.
inline constexpr char kDownloadingList[] = "Downloading files list:";
inline constexpr char kDownloadedList[] = "Downloaded files list:";
inline constexpr char kCompressedDownloadTitle[] = "File downloading Window";
// The file goes into %1 directly after the colon, with no space in between.
inline constexpr char kUploadingFile[] = "Uploading file:%1";
inline constexpr char kDownloadingFile[] = "Downloading file:%1";
// %1 fills the first brackets, before the arrow, and %2 the second, after it.
inline constexpr char kCompressingFile[] = "Compressing audio file:[%1]=>[%2]";
inline constexpr char kDecompressingFile[] = "Decompressing audio file:[%1]=>[%2]";

// Local transfers and the coder commands.
inline constexpr char kSelectToCompress[] = "Please select the file to compress!";
// Close in meaning to kDownloadNoFolderAudio but a separate string with different wording.
inline constexpr char kCompressNoFolder[] = "Compress audio files only,but not folder!";
inline constexpr char kCompressBadName[] =
    "Selected files including no MP3 or WAV audio files,please cancel these files!";
inline constexpr char kFileExistsOverwrite[] = "File exists,overwrite?";
inline constexpr char kCompressFailed[] = "Failed to compress!";
inline constexpr char kSelectToDecompress[] = "Please select file to decompress!";
// Split because b is a hex digit that would otherwise continue the escape.
inline constexpr char kDecompressNoFolder[] = "Please select audio file to decompress\xef\xbc\x8c" "but not folder!";
// The two literals join into one string. "audio " keeps its trailing space so the joined text
// reads "audio files". The suffix list is only text shown to the user.
inline constexpr char kDecompressBadName[] = "You have selected files including no specified format audio "
                                             "files,please select files of suffix:.128,.32,.48 only!";
inline constexpr char kDecompressFailed[] = "Failed to decompress!";
// One extension in lower case only, unlike kMediaFilesFilter, which lists several casings.
inline constexpr char kWavSaveFilter[] = "audio files(*.wav)";
inline constexpr char kRefreshFirst[] = "Please refresh recorder's directory at first!";
inline constexpr char kSelectToDownload[] = "Please select files to download!";
// The record limit messages by mode index, printed with the limit.
inline constexpr const char* kRecordLimitTexts[] = {
    "Can't be beyond maximinal information contain %d in MSG mode!",
    "The number of records is not more than %d in TODO mode!",
    "The number of records is not more than %d in FILE mode",
    "The number of records is not more than %d in STUDY mode!",
};
inline constexpr char kDownloadNoFolderAudio[] = "Only compress audio files,not folder!";
inline constexpr char kDownloadBadName[] = "Selected files including invalid audio files,please cancel these files!";
inline constexpr char kDownloadNoFolderFile[] = "Only download file ,but not folder!";
inline constexpr char kCompressFileFailed[] = "Failed to compress file!";
inline constexpr char kReadSpaceFailed[] = "Failed to read the recorder's space!";
// kTooBigAudio speaks of one file, kTooBigFiles of "file(s)". Choose by how many files the message
// covers.
inline constexpr char kTooBigAudio[] = "The size of file is too big to save into the recorder!";
inline constexpr char kTooBigFiles[] = "The size of file(s) is too big to save into the recorder!";
// Same singular and "(s)" pairing as the two too-big messages above.
inline constexpr char kDownloadFailedAudio[] = "Failed to download file!";
inline constexpr char kDownloadFailedFiles[] = "Failed to download file(s)!";
inline constexpr char kRefreshInformation[] = "Please refresh recorder's directory information!";
// Shorter wording of kReadSpaceFailed; the two are separate strings.
inline constexpr char kReadSpaceFailedShort[] = "Failed to read recorder's space!";
inline constexpr char kCompressedTooBig[] = "Downloading file's size is too big to save into recorder!";
inline constexpr char kDownloadStartFailed[] = "Failed to downlad file(s)!";
inline constexpr char kCancelFailed[] = "Failed to cancel current operation!";
// Said after a transfer that stopped half way when no partial record of the
// file could be proven and deleted.
inline constexpr char kPartialRecordLeft[] = "A partial record of %1 may be left on the recorder.";
// The download job's failures.
inline constexpr char kDownloadResetFailed[] = "Failed to reset Usb write port!";
// Report failures of the download job; each names one step that went wrong.
inline constexpr char kDownloadPortFailed[] = "Failed to open USB writing port!";
inline constexpr char kDownloadRequestFailed[] = "Failed to download file,please check USB port carefully!";
inline constexpr char kDownloadHeadFailed[] = "Fail to download file!";
// %d is a printf-style placeholder, as in kRecordLimitTexts, not the numbered %1 used by the texts
// around it, so it needs the matching kind of formatting call.
inline constexpr char kDownloadFileFailed[] = "Failed to download %d file!";
inline constexpr char kDownloadWriteFailed[] = "Failed to write file into USB port!";
// Differs from kResetPortFailed only in the case of "usb".
inline constexpr char kResetUsbPortFailed[] = "Failed to reset usb port!";
// A name the recorder cannot keep whole, and a file gone since it was listed.
inline constexpr char kNameTooLong[] = "The file name is longer than the recorder keeps (99 bytes):\n%1";
// The file name follows a newline, so it appears on a line of its own under the message.
inline constexpr char kFileUnreadable[] = "Failed to read file:\n%1";
// Same layout as kFileUnreadable: a fixed sentence, a newline, then the file name in %1.
inline constexpr char kConversionFailed[] = "Failed to convert:\n%1";
// A conversion's output whose place cannot be used (a name too long, ...).
inline constexpr char kTargetUnusable[] = "The file cannot be written:\n%1\n%2";

}  // namespace tethra::usb_link::ui
