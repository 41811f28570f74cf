// The link to the recorder: one state byte, the receive dispatcher, the
// command retry timer and the block timer, Connect and Disconnect, the four
// list sections read after Connect, the memory status and the reading of a
// new record.  Driven by the serial port's receive event and the timers; it
// reports to the window through LinkView and holds no widgets.
#pragma once

#include "FrameAssembler.h"
#include "HeldMessages.h"
#include "LinkContext.h"
#include "LinkOperation.h"
#include "ProcessQueue.h"
#include "RecorderLists.h"
#include "SerialFrames.h"
#include "UniSetSysOpt.h"

#include <tethra/platform/prompt.h>
#include <tethra/platform/serial_port.h>
#include <tethra/platform/timers.h>

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tethra::serial {

class TransferOps;
class DeviceOps;

// Factories of the operation groups, each in its own source file.
std::unique_ptr<TransferOps> MakeTransferOps(LinkContext& link);
std::unique_ptr<DeviceOps> MakeDeviceOps(LinkContext& link);

// Test benches put the link into a situation directly (defined by them).
struct SerialLinkTestAccess;

// The groups see the link only as their LinkContext.
class SerialLink final : private LinkContext {
public:
    SerialLink(TSetSysOpts& settings, platform::SerialPort& port, platform::TimerService& timers,
               LinkView& view);
    ~SerialLink();

    // User commands.
    void MnuConnectClick();
    void MnuDisConnectClick();
    void SendReadSpace() override;
    void SendReadRecord(int page) override;

    // Events.
    void ComPortRxChar();   // the port's receive event
    void ComPortLost();     // the port's loss of its line
    void TimerSendTimer();
    void TimerFailTimer();
    void ApplyRespondTime();  // TimerSend period := RespondTime x 100 ms (at least 100 ms)

    // The guard every recorder command passes (connected, then idle).
    bool CommandGuard() override;

    LinkState state() const override { return state_; }
    bool connected() const override { return connected_; }
    uint64_t promptsSeen() const override { return promptsSeen_; }
    bool answered() const { return answer_; }
    int sectionsReceived() const { return sections_; }
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page) override { currentPage_ = page; }
    const SpaceStatus& space() const override { return space_; }
    // The recorder's lists (MSG, STUDY, FILE).
    const RecorderLists& lists() const { return lists_; }
    const QString& panelText() const { return panel0_; }
    // Bytes waiting in the frame assembler (for tests and diagnostics).
    size_t pendingBytes() const override { return rx_.pending(); }
    uint64_t bytesReceived() const override { return rx_.received(); }
    uint64_t bytesArrived() const override {
        return rx_.received() + port_.bytesAvailable() + port_.bytesInDriver();
    }
    // The port, the timers and the window the link was given.
    platform::SerialPort& port() { return port_; }
    platform::TimerService& timers() override { return timers_; }
    LinkView& view() override { return messages_; }

    // The operation groups (uploads and downloads; deletes, alarm, clock and
    // record number).
    TransferOps& transfers() { return *transfers_; }
    DeviceOps& device() { return *device_; }
    // The batch the queue window shows: job starts fill it, the link shows
    // the list progress in it, and its steps go to the transfers and to the
    // coder batches.
    ProcessQueue& queue() override { return queue_; }

    // The status text (panel 0).
    void SetPanel(const QString& text) override;
    void ClearStatusText() override;
    // Gives the link back to the user (stops the deadline).
    void ToIdle() override;

    // A coder run holds the link (a late memory status does not free it);
    // its end frees the link unless something else took it meanwhile.
    void BeginCoderRun() { state_ = LinkState::CoderRunning; }
    void EndCoderRun();
    // A file just compressed is downloaded next: its command is said once
    // more after a pause if the recorder does not answer at once.
    void SetResendAfterCompress(bool on) { resendFlag_ = on; }

    // The flags of the running job.
    bool cancelPending() const override { return cancelFlag_; }
    bool chainPending() const { return chainFlag_; }
    bool resendPending() const override { return resendFlag_; }
    // No cancel, chain or resend from earlier work (the window's start).
    void ClearJobFlags();
    // Ends the chain of queued downloads (the user acts on the lists).
    void ClearChain() override { chainFlag_ = false; }

    using LinkContext::kInterByteGapMs;
    // The longest the list phase waits before it asks for a block again.
    static constexpr int kListWaitCapMs = 4000;
    using LinkContext::kBlockTimerMs;

private:
    friend struct SerialLinkTestAccess;

    // LinkContext: what the operation groups may do.
    RecorderLists& recorderLists() override { return lists_; }
    TSetSysOpts& settings() override { return settings_; }
    void Send(const Bytes& frame, bool purge) override;
    using LinkContext::Send;
    void PurgePort() override;
    void DropPendingBytes() override;
    void DiscardFrame(std::span<const uint8_t> frame) override;
    // The gap timer: a partial frame on a line fallen quiet is dropped.
    void GapTick();
    void TakeWaitingInput() override;
    bool lineInRealTime() const override { return port_.realTimeLine(); }
    void Enter(LinkState state) override;
    void WhenLineQuiet(std::function<void()> then) override;
    bool waitingForQuiet() const override { return static_cast<bool>(quietThen_); }
    void QuietWatch();
    void SetAnswered(bool answered) override { answer_ = answered; }
    void StartCommandTimer() override;
    void StopCommandTimer() override;
    int commandTry() const override { return commandCounter_; }
    void SetCommandTry(int n) override { commandCounter_ = n; }
    int RespondPeriodMs() const override;
    void RestartBlockTimer() override;
    void StopBlockTimer() override;
    int blockTry() const override { return blockTimerCounter_; }
    void CountBlockTry() override { ++blockTimerCounter_; }
    int RetryTimes() const override;
    void RequestCancel() override { cancelFlag_ = true; }
    void ClearCancel() override { cancelFlag_ = false; }
    void SetChain() override { chainFlag_ = true; }
    void ClearResend() override { resendFlag_ = false; }
    // A failure that must stay in view although the lists are read again
    // right after it (the re-read rewrites the status text): it is added to
    // the queue window's results and shown in a message box.
    void ReportFailure(const QString& text) override;
    void Reconnect() override { MnuConnectClick(); }
    void DropPendingDeletes() override;

    // A deadline that returns the given state to Idle with the text.
    void ArmDeadline(int ms, LinkState forState, QString failureText);

    // Length of the frame at the head of the assembler by what the state
    // expects: 0 = need more bytes, -1 = the first byte cannot start a frame.
    int FrameLengthAtHead(std::span<const uint8_t> b) const;
    void HandleFrame(std::span<const uint8_t> frame);
    void HandleConnecting(std::span<const uint8_t> frame);
    void HandleReadingRecord(std::span<const uint8_t> frame);
    // Reads what the port holds into the frame assembler (no framing).
    void TakeArrived();
    // Reads everything the port and the driver hold now, past the frame
    // assembler and its judges.
    std::vector<uint8_t> ReadUnread();
    // The recorder's prompt: it holds a new record.
    void NotePrompt();
    // Bytes dropped unframed (position: their place in the count of bytes
    // received): a prompt among them is noted all the same.
    void NoteDropped(uint64_t position, std::span<const uint8_t> bytes);
    // Runs the receive event for what the driver holds now (a timer that
    // judges silence calls it first).
    void PollLine();
    // The list phase after Connect's echo (see SerialLink.cpp).
    static bool IsSoundListBlock(std::span<const uint8_t> block);
    void HandleListBlock(std::span<const uint8_t> block);
    void HandleListCopy(std::span<const uint8_t> block);
    void TakeListBlock(std::span<const uint8_t> block);
    void AnswerListBlock(uint8_t code);
    void AskListBlockAgain();
    // The held copy is decided: by more bytes after it, or by silence.
    void ResolveHeld(bool moreBytes);
    // The undecided block was the next section's first: it is counted.
    void CommitUndecided();
    // How long the list phase waits for the recorder before it asks again.
    int ListWaitMs() const;
    void RestartListTimer();
    void CountListStray();
    void ListPhaseTick();
    void FinishList();
    void FailList();
    void OnListBlock(int section, std::span<const uint8_t> block);  // message 0x401
    void AddNewRecord(int page, const uint8_t* block);
    void ShowSpacePanels();
    void DeadlineExpired();
    LinkOperation* OwnerOf(LinkState state) const;

    TSetSysOpts& settings_;
    platform::SerialPort& port_;
    platform::TimerService& timers_;
    LinkView& view_;
    HeldMessages messages_{view_};  // the window with its boxes held during a receive pass
    ProcessQueue queue_;
    std::unique_ptr<platform::Timer> timerSend_;
    std::unique_ptr<platform::Timer> timerFail_;
    std::unique_ptr<platform::Timer> gapTimer_;
    std::unique_ptr<platform::Timer> deadline_;
    std::unique_ptr<platform::Timer> quietWatch_;
    std::unique_ptr<TransferOps> transfers_;
    std::unique_ptr<DeviceOps> device_;

    LinkState state_ = LinkState::Idle;
    bool connected_ = false;
    bool answer_ = false;
    int connectCounter_ = 0;
    // Starts and stops of the two timers: a tick that finds them changed
    // after it has taken in what came belongs to a wait that is over.
    uint64_t commandTimerRuns_ = 0;
    uint64_t blockTimerRuns_ = 0;
    int commandCounter_ = 0;
    int blockTimerCounter_ = 0;
    int sections_ = 0;
    bool echoSeen_ = false;
    int currentPage_ = PageMsg;
    uint64_t promptsSeen_ = 0;  // the recorder's new-record prompts
    bool cancelFlag_ = false;
    bool chainFlag_ = false;
    bool resendFlag_ = false;
    RecorderLists lists_;
    // The records of the list sections while they are read after Connect.
    std::vector<AudioListEntry> sectionAudio_;
    std::vector<FileListEntry> sectionFiles_;
    SpaceStatus space_;
    FrameAssembler rx_;
    bool processing_ = false;  // a receive pass runs: nested events only take bytes in
    bool purging_ = false;     // a purge reads the line itself: receive events wait
    // What runs once the line has fallen quiet, and when the last byte came.
    std::function<void()> quietThen_;
    int64_t lastByteMs_ = 0;
    // The bytes dropped unframed so far, and the place after them: a prompt
    // may be dropped in pieces.
    PromptScan droppedScan_;
    uint64_t droppedEnd_ = 0;
    // The list phase: the block taken last and the answer it got, what was
    // said since, and what the next frame or the next silence decides.
    enum class ListAsk : uint8_t {
        None,           // the last thing said was the answer to the block taken last
        AfterSilence,   // 0xE8 said after silence alone
        AfterDamage,    // 0xE8 said after a damaged or cut-short frame
    };
    Block lastListBlock_{};
    bool haveLastListBlock_ = false;
    uint8_t lastListAnswer_ = 0;
    uint8_t lastListFlag_ = 0;  // byte 128 of the list block received last
    ListAsk listAsk_ = ListAsk::None;
    bool listDamaged_ = false;  // a damaged block came since the last thing said
    bool heldCopy_ = false;     // a copy of the last block, decided by what follows
    bool listDone_ = false;     // the fourth section has ended
    int listAsks_ = 0;          // 0xE8 said since the last new block
    int listCopiesDue_ = 0;     // copies of it those asks may still bring
    int listStrays_ = 0;        // frames that brought nothing new since then
    // A block equal to a section's last one came after an ask on silence:
    // answered, and counted once what follows tells what it was.
    bool undecided_ = false;
    // When we last answered a list block (or the echo came), when the first
    // byte of the frame on hand came, and the longest the recorder took from
    // an answer to its next block: a slow recorder is waited for longer.
    int64_t listSaidMs_ = 0;
    int64_t frameStartMs_ = 0;
    int64_t listPaceMs_ = 0;
    // rx_.received() when we last said something: a frame whose first byte
    // came before it cannot be the recorder's answer to it.
    uint64_t listSaidMark_ = 0;
    LinkState deadlineState_ = LinkState::Idle;
    QString deadlineText_;
    QString panel0_;
};

}  // namespace tethra::serial
