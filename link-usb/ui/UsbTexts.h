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
inline constexpr char kNoPermission[] =
    "The recorder is plugged in, but you have no permission to use it. Install the udev rule "
    "60-tethra-recorder.rules that comes with TethraUsb, make sure you belong to its group (plugdev), "
    "then plug the recorder in again.";
inline constexpr char kRecorderUnplugged[] =
    "The recorder was unplugged. What was under way has stopped; files already stored are kept. "
    "Plug the recorder in again to go on.";
inline constexpr char kRecorderFailed[] = "The recorder cannot be used: %1.";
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

}  // namespace tethra::usb_link::ui
