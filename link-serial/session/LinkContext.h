// What an operation group (transfers, device commands) may do with the link:
// the narrow set of operations SerialLink lends its groups instead of its
// members.  The state byte, the two timers and their try counters, the
// cancel, chain and resend flags and the frame assembler stay the link's;
// a group changes them only through these named operations.  The state byte's
// values and LinkView (what the link tells the window) are declared here too,
// so a group needs nothing of SerialLink itself.
#pragma once

#include "ProcessQueue.h"
#include "SerialFrames.h"

#include <tethra/platform/prompt.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tethra::platform {
class TimerService;
}

namespace tethra::serial {

class RecorderLists;
class TSetSysOpts;

// The link's state byte.
enum class LinkState : uint8_t {
    Connecting = 0,
    Disconnecting = 1,
    ReadingSpace = 2,
    ReadingRecord = 3,
    DownloadCommand = 4,
    Uploading = 5,
    Deleting = 6,
    SettingClock = 7,
    SettingAlarm = 8,
    DeletingAlarm = 9,
    DownloadBlocks = 10,
    ReadingRecordNo = 11,
    WritingRecordNo = 12,
    Idle = 13,
    CoderRunning = 14,
};

// What the link tells the window.
class LinkView {
public:
    virtual ~LinkView() = default;
    virtual void setPanelText(int panel, const QString& text) = 0;
    // A message box titled with the main window's caption.
    virtual void showMessage(const QString& text, platform::PromptIcon icon) = 0;
    virtual void activateMsgPage() = 0;
    virtual void deviceListsChanged() = 0;
};


class LinkContext {
public:
    // Period of the block timer.
    static constexpr int kBlockTimerMs = 200;
    // Milliseconds of silence after which a partial frame is dropped: the
    // line has fallen quiet.
    static constexpr int kInterByteGapMs = 100;

    // ---- What the link knows.
    virtual LinkState state() const = 0;
    virtual bool connected() const = 0;
    // The recorder's new-record prompts seen so far (in any state).
    virtual uint64_t promptsSeen() const = 0;
    virtual const SpaceStatus& space() const = 0;
    virtual void setCurrentPage(int page) = 0;
    // Bytes received but not yet framed.
    virtual size_t pendingBytes() const = 0;
    // Bytes taken in from the line so far (framed or not).
    virtual uint64_t bytesReceived() const = 0;
    // Bytes come from the line so far: taken in, or still waiting in the
    // port or the driver.  Counted at the moment of the call.
    virtual uint64_t bytesArrived() const = 0;
    // The recorder's lists, the settings, the timers and the window.
    virtual RecorderLists& recorderLists() = 0;
    virtual TSetSysOpts& settings() = 0;
    virtual platform::TimerService& timers() = 0;
    virtual LinkView& view() = 0;
    // The batch the queue window shows (job starts fill it, steps and the
    // list progress go through it).
    virtual ProcessQueue& queue() = 0;

    // ---- The line.
    virtual void Send(const Bytes& frame, bool purge) = 0;
    void Send(const Bytes& frame) { Send(frame, true); }
    // Says a frame (after a purge, if asked) and returns the count of bytes
    // come from the line just before it went out: none of them can be the
    // recorder's answer to it.
    uint64_t SendCounted(const Bytes& frame, bool purge) {
        if (purge)
            PurgePort();
        const uint64_t come = bytesArrived();
        Send(frame, false);
        return come;
    }
    // Where the frame being handled began among the bytes come from the
    // line (the bytes after it are still on hand).
    uint64_t FrameStart(std::span<const uint8_t> frame) const {
        return bytesReceived() - pendingBytes() - frame.size();
    }
    virtual void PurgePort() = 0;
    virtual void DropPendingBytes() = 0;
    // A frame taken but of no use (a damaged block): dropped as unframed
    // bytes are, so that a prompt inside it is still noted.
    virtual void DiscardFrame(std::span<const uint8_t> frame) = 0;
    // Takes in what the driver holds for the port now (it is then counted
    // in pendingBytes until a receive pass frames it).
    virtual void TakeWaitingInput() = 0;
    // A block came damaged (or cut short): the rest of it may still be on
    // its way, and a block asked for again at once would run into it.  From
    // now on every byte that comes is dropped, until the line has been quiet
    // for kInterByteGapMs; then `then` runs (it asks again).  A change of
    // the state byte first drops the wait.
    virtual void WhenLineQuiet(std::function<void()> then) = 0;
    virtual bool waitingForQuiet() const = 0;
    // The same for a damaged record block, which is discarded: 0xE8 with
    // the block's checksum byte once the line is quiet.
    void AskRecordAgainWhenQuiet(std::span<const uint8_t> block) {
        DiscardFrame(block);
        const uint8_t checksum = block[kBlockSize - 1];
        WhenLineQuiet([this, checksum] { Send(BlockReply(kReplyResend, checksum), false); });
    }
    // The line runs in real time at 115200 baud: how soon an answer can
    // come follows from the time its bytes take on it.
    virtual bool lineInRealTime() const = 0;

    // ---- The state byte.  Enter takes the link for an exchange; ToIdle
    // gives it back (and stops the deadline).
    virtual void Enter(LinkState state) = 0;
    virtual void ToIdle() = 0;
    virtual void SetAnswered(bool answered) = 0;
    // Connected, then idle; otherwise says why not.
    virtual bool CommandGuard() = 0;

    // ---- The command timer (RespondTime) and its try counter.
    virtual void StartCommandTimer() = 0;
    virtual void StopCommandTimer() = 0;
    virtual int commandTry() const = 0;
    virtual void SetCommandTry(int n) = 0;
    void CountCommandTry() { SetCommandTry(commandTry() + 1); }
    virtual int RespondPeriodMs() const = 0;

    // ---- The block timer and its try counter: restarting counts from 1.
    virtual void RestartBlockTimer() = 0;
    virtual void StopBlockTimer() = 0;
    virtual int blockTry() const = 0;
    virtual void CountBlockTry() = 0;
    virtual int RetryTimes() const = 0;

    // ---- The flags of the running job.
    // Cancel: the user's Cancel, taken at the recorder's next reply.
    virtual bool cancelPending() const = 0;
    virtual void RequestCancel() = 0;
    virtual void ClearCancel() = 0;
    // Chain: the memory status after a download asks for the next file.
    virtual void SetChain() = 0;
    virtual void ClearChain() = 0;
    // Resend: a file just compressed gets its download command once more.
    virtual bool resendPending() const = 0;
    virtual void ClearResend() = 0;

    // ---- The status text and the link's own exchanges.
    virtual void SetPanel(const QString& text) = 0;
    virtual void ClearStatusText() = 0;
    virtual void ReportFailure(const QString& text) = 0;
    virtual void SendReadSpace() = 0;
    virtual void SendReadRecord(int page) = 0;
    // Connect again (the lists are read anew).
    virtual void Reconnect() = 0;
    // Ends a delete job of the device group (an upload or download starts).
    virtual void DropPendingDeletes() = 0;

protected:
    ~LinkContext() = default;
};

}  // namespace tethra::serial
