// The link to the recorder: one state byte, the receive dispatcher, the
// command retry timer and the block timer, Connect and Disconnect, the four
// list sections read after Connect, the memory status and the reading of a
// new record.  Driven by the serial port's receive event and the timers; it
// reports to the window through LinkView and holds no widgets.
#pragma once

#include "LinkOperation.h"
#include "ProcessQueue.h"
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
#include <vector>

namespace tethra::serial {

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

// Pages of the main window; the page names the mode of every command.
enum Page { PageMsg = 0, PageStudy = 1, PageFile = 2 };
ModeCode ModeOfPage(int page);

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

// One row of a recorder list as shown: number and three texts.
struct DeviceItem {
    QStringList columns;
};

class TransferOps;
class DeviceOps;

// Factories of the operation groups, each in its own source file.
std::unique_ptr<TransferOps> MakeTransferOps(SerialLink& link);
std::unique_ptr<DeviceOps> MakeDeviceOps(SerialLink& link);

class SerialLink {
public:
    SerialLink(TSetSysOpts& settings, platform::SerialPort& port, platform::TimerService& timers,
               LinkView& view);
    ~SerialLink();

    // User commands.
    void MnuConnectClick();
    void MnuDisConnectClick();
    void SendReadSpace();
    void SendReadRecord(int page);

    // Events.
    void ComPortRxChar();   // the port's receive event
    void TimerSendTimer();
    void TimerFailTimer();
    void ApplyRespondTime();  // TimerSend period := RespondTime x 100 ms (at least 100 ms)

    // The guard every recorder command passes (connected, then idle).
    bool CommandGuard();

    LinkState state() const { return state_; }
    bool connected() const { return connected_; }
    bool answered() const { return answer_; }
    int sectionsReceived() const { return sections_; }
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page) { currentPage_ = page; }
    const SpaceStatus& space() const { return space_; }
    const std::vector<AudioListEntry>& audioEntries() const { return audio_; }
    const std::vector<FileListEntry>& fileEntries() const { return files_; }
    const std::vector<DeviceItem>& deviceList(int page) const { return lists_.at(page); }
    const QString& panelText() const { return panel0_; }
    platform::SerialPort& port() { return port_; }

    // The operation groups (uploads and downloads; deletes, alarm, clock and
    // record number).
    TransferOps& transfers() { return *transfers_; }
    DeviceOps& device() { return *device_; }
    // The batch the queue window shows: job starts fill it, the link shows
    // the list progress in it, and its steps go to the transfers and to the
    // coder batches.
    ProcessQueue& queue() { return queue_; }

    // For the operation groups: the link's shared machinery.
    LinkView& view() { return view_; }
    TSetSysOpts& settings() { return settings_; }
    platform::TimerService& timers() { return timers_; }
    platform::Timer& timerSend() { return *timerSend_; }
    platform::Timer& timerFail() { return *timerFail_; }
    Block& receiveBuffer() { return receiveBuffer_; }
    void setState(LinkState s) { state_ = s; }
    void setAnswered(bool a) { answer_ = a; }
    void setConnected(bool c) { connected_ = c; }
    int& commandCounter() { return commandCounter_; }
    int& blockTimerCounter() { return blockTimerCounter_; }
    bool& cancelFlag() { return cancelFlag_; }
    bool& chainFlag() { return chainFlag_; }
    bool& resendFlag() { return resendFlag_; }
    QStringList& pendingDeletes() { return pendingDeletes_; }
    std::vector<DeviceItem>& mutableDeviceList(int page) { return lists_.at(page); }
    std::vector<AudioListEntry>& mutableAudioEntries() { return audio_; }
    std::vector<FileListEntry>& mutableFileEntries() { return files_; }
    void Send(const Bytes& frame, bool purge = true);
    void SendBlockReply(uint8_t code);
    void SetPanel(const QString& text);
    void ClearStatusText();
    // A failure that must stay in view although the lists are read again
    // right after it (the re-read rewrites the status text): it is added to
    // the queue window's results and shown in a message box.
    void ReportFailure(const QString& text);
    void ToIdle();
    void DropPendingBytes();
    int RespondPeriodMs() const;
    int RetryTimes() const;
    // A deadline that returns the given state to Idle with the text.
    void ArmDeadline(int ms, LinkState forState, QString failureText);
    void StopDeadline();

    // Bytes waiting in the frame assembler (for tests and diagnostics).
    size_t pendingBytes() const { return rx_.size(); }

    // Milliseconds of silence after which a partial frame is dropped.
    static constexpr int kInterByteGapMs = 100;
    // Period of the block timer.
    static constexpr int kBlockTimerMs = 200;

private:
    // Length of the frame at the head of the assembler by what the state
    // expects: 0 = need more bytes, -1 = the first byte cannot start a frame.
    int FrameLengthAtHead() const;
    void ProcessAssembled();
    void HandleFrame(size_t n);
    void HandleConnecting(size_t n);
    void HandleListBlock();
    void HandleReadingRecord(size_t n);
    void OnListBlock(int section);   // message 0x401
    void FillAudioLists();           // after the fourth section (0x40B)
    void FillFileRecordList();
    void AddNewRecord(int page, const uint8_t* block);
    void ShowSpacePanels();
    void DeadlineExpired();
    LinkOperation* OwnerOf(LinkState state) const;

    TSetSysOpts& settings_;
    platform::SerialPort& port_;
    platform::TimerService& timers_;
    LinkView& view_;
    ProcessQueue queue_;
    std::unique_ptr<platform::Timer> timerSend_;
    std::unique_ptr<platform::Timer> timerFail_;
    std::unique_ptr<platform::Timer> gapTimer_;
    std::unique_ptr<platform::Timer> deadline_;
    std::unique_ptr<TransferOps> transfers_;
    std::unique_ptr<DeviceOps> device_;

    LinkState state_ = LinkState::Idle;
    bool connected_ = false;
    bool answer_ = false;
    int connectCounter_ = 0;
    int commandCounter_ = 0;
    int blockTimerCounter_ = 0;
    int sections_ = 0;
    bool echoSeen_ = false;
    uint8_t lastListReply_ = 0;
    int currentPage_ = PageMsg;
    bool cancelFlag_ = false;
    bool chainFlag_ = false;
    bool resendFlag_ = false;
    QStringList pendingDeletes_;
    std::vector<AudioListEntry> audio_;
    std::vector<FileListEntry> files_;
    std::array<std::vector<DeviceItem>, 3> lists_;
    SpaceStatus space_;
    Block receiveBuffer_{};
    Block lastListBlock_{};
    bool haveLastListBlock_ = false;
    std::vector<uint8_t> rx_;
    // Bytes ever received and ever taken out of rx_ (framed or dropped):
    // they tell whether a frame was already on hand when a reply went out.
    uint64_t rxReceived_ = 0;
    uint64_t rxTaken_ = 0;
    uint64_t frameEnd_ = 0;         // rxReceived_ position after the frame in work
    uint64_t listReplyMark_ = 0;    // rxReceived_ when the last list reply went out
    int64_t lastRxMs_ = 0;
    LinkState deadlineState_ = LinkState::Idle;
    QString deadlineText_;
    QString panel0_;
};

}  // namespace tethra::serial
