// The USB edition's own texts: captions, status texts and messages.
#pragma once

namespace tethra::usb_link::ui {

inline constexpr char kAppTitle[] = "USB Communication Interface Software";
inline constexpr char kIdleText[] = "Digital Recorder Communication Software";
inline constexpr char kTotalSpace[] = "Total Space:";
inline constexpr char kFreeSpace[] = "Free Space:";
inline constexpr char kDocumentStrings[] =
    "Digital Recorder Communication Application System\nTethra\nTethra\n\n\nTethra.Document\nTethra Document";
inline constexpr char kProfileKey[] = "Local AppWizard-Generated Applications";

inline constexpr char kComboFailure[] = "Create My Combo ToolBar Failure!";
inline constexpr char kSelectToCopy[] = "Please select file to copy!";
inline constexpr char kCreateFolderFailed[] = "Failed to create folder!";
inline constexpr char kEncoderProgram[] = "Encoder.exe";
inline constexpr char kEncoderNoMemory[] = "The system is out of memory or resources!";
inline constexpr char kEncoderNotFound[] = "The Encoder.exe was not found!";
inline constexpr char kEncoderNoPath[] = "The specified path was not found!";
inline constexpr char kEncoderInvalid[] = "The .exe file is invalid (non-Win32 .exe or error in .exe image)!";

inline constexpr char kAboutCaption[] = "About Tethra";
inline constexpr char kAboutVersion[] = "Tethra V2.0 ";

// Recorder view.
inline constexpr char kNoRecorder[] = "No recorder is attached.";
inline constexpr char kReadDirFailed[] = "Failed to read recorder's directory,please check device carefully!";
inline constexpr char kReadInfoFailed[] = "Failed to read recorder's information!";
inline constexpr char kReadDirAgain[] = "Fail to read recorder's directory\xef\xbc\x8cPlease try it again!";
inline constexpr char kResetWriteFailed[] = "Failed to reset writing port,please check device carefully!";
inline constexpr char kAdjustOk[] = "Succeeded in Adjusting recorder's time!";
inline constexpr char kAdjustFailed[] = "Adjusting recorder's time occurs error!";
inline constexpr char kCancelAlarmOk[] = "Succeeded in cancelling alarm time!";
inline constexpr char kCancelAlarmFailed[] = "Failed to cancel alarm time!";
inline constexpr char kFormatAsk[] =
    "Warning\xef\xbc\x9a" "All files in recorder will be deleted\xef\xbc\x8c" "Continue to format?";
inline constexpr char kFormatOk[] = "Succeeded in formatting!";
inline constexpr char kFormatFailed[] = "Is the recorder ready?";
inline constexpr char kUnknownSpace[] = "Unknown!";

// Progress window and the small dialogs.
inline constexpr char kProgressCaption[] = "Digital Recorder Software Communication System";
inline constexpr char kReadingDirectory[] = "Reading directory information from recorder,Please wait...";
inline constexpr char kCommunicating[] = "Communicating with recorder,Please wait...";
inline constexpr char kNewFolderCaption[] = "New Folder";
inline constexpr char kNewFolderPrompt[] = "Input new folder name\xef\xbc\x9a";
inline constexpr char kSetAlarmCaption[] = "Set Alarm";
inline constexpr char kAlarmPrompt[] = "Input Alarm Time:";
inline constexpr char kEnterInteger[] = "Please enter an integer.";
inline constexpr char kEnterIntegerBetween[] = "Please enter an integer between %1 and %2.";

// Compress parameter dialog and transfer window.
inline constexpr char kCompressParamCaption[] = "Set compress audio file parameter";
inline constexpr char kCompressNameLabel[] = "Compress file name\xef\xbc\x9a";
inline constexpr char kScaleLabel[] = "Scale";
inline constexpr char kCompressFormatGroup[] = "Compress Format";
inline constexpr char kFormatStandard[] = "Standard";
inline constexpr char kFormatLong[] = "Long";
inline constexpr char kFormatHigh[] = "High";
inline constexpr char kMediaFilesFilter[] = "Windows Media Player Files (*.WAV *.MP3 *.wav *.mp3 *.Wav *.Mp3)";
inline constexpr char kUploadingReport[] = "Uploading file report:";
inline constexpr char kUploadedReport[] = "Uploaded file report:";
inline constexpr char kUploadTitle[] = "Upload file window";
inline constexpr char kDownloadingReport[] = "Downloading file report:";
inline constexpr char kDownloadedReport[] = "Downloaded file report:";
inline constexpr char kDownloadTitle[] = "Download file window";
inline constexpr char kCompressingReport[] = "Compressing file report:";
inline constexpr char kCompressedReport[] = "Compressed file report:";
inline constexpr char kCompressTitle[] = "Compress audio file window";
inline constexpr char kExtractingReport[] = "Extracting file report:";
inline constexpr char kExtractedReport[] = "Extracted file report:";
inline constexpr char kDecompressTitle[] = "Decompress audio file window";
inline constexpr char kDownloadingList[] = "Downloading files list:";
inline constexpr char kDownloadedList[] = "Downloaded files list:";
inline constexpr char kCompressedDownloadTitle[] = "File downloading Window";
inline constexpr char kUploadingFile[] = "Uploading file:%1";
inline constexpr char kDownloadingFile[] = "Downloading file:%1";
inline constexpr char kCompressingFile[] = "Compressing audio file:[%1]=>[%2]";
inline constexpr char kDecompressingFile[] = "Decompressing audio file:[%1]=>[%2]";

}  // namespace tethra::usb_link::ui
