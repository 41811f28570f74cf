// Recorder deletes, the alarm (awake time), the clock and the record number.
// The group owns the link states Deleting, SettingClock, SettingAlarm,
// DeletingAlarm, ReadingRecordNo and WritingRecordNo.  Its dialogs are shown
// through DeviceDialogs, so the window supplies real dialogs and tests
// answer them.
#pragma once

#include "LinkOperation.h"
#include "SerialFrames.h"

#include <tethra/platform/prompt.h>
#include <tethra/platform/timers.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tethra::serial {

// The dialogs of the device commands.  Each ask* is modal and returns the
// entry only when the user closed the dialog with OK.
class DeviceDialogs {
public:
    virtual ~DeviceDialogs() = default;
    // The awake-time dialog; the text of its masked entry on OK.
    virtual std::optional<QString> askAwakeTime() = 0;
    // The record-number dialog showing the proposal; its entry on OK (the
    // dialog itself insists on ten digits).
    virtual std::optional<QString> askRecordNo(const QString& proposal) = 0;
    // The about box, modal; returns when it is closed.  While it is shown
    // the record number may arrive: setAboutRecordNo then fills its label.
    virtual void showAbout() = 0;
    virtual void setAboutRecordNo(const QString& label) = 0;
};

// A parsed awake time.
struct AwakeTime {
    int hour = 0;
    int minute = 0;
};

// Reads the awake-time entry of the given language build: "hh:mm" in the
// English build, "hh时mm分" / "hh時mm分" in the Chinese builds.  Both fields
// must be two digits, the hour 0-23 and the minute 0-59, in every build.
std::optional<AwakeTime> ParseAwakeTime(const QString& text);

// The record number proposed for the next write: yymm of the given date and
// the last six digits of the stored number plus one, six digits wide.  A
// stored value that is not ten digits proposes 000000; 999999 wraps to
// 000000, so the proposal is always ten digits.
QString ProposeRecordNo(const QString& stored, const QDate& today);

// A record-number entry with blanks and unfilled places removed from both
// ends: exactly ten digits.
bool IsValidRecordNo(const QString& entry);
QString CleanRecordNo(const QString& entry);

class DeviceOps : public LinkOperation {
public:
    explicit DeviceOps(LinkContext& link);
    ~DeviceOps() override;

    // Wiring by the window.
    void setDialogs(DeviceDialogs* dialogs) { dialogs_ = dialogs; }
    // Message boxes with captions of their own ("Error Information").
    void setPrompt(platform::Prompt* prompt) { prompt_ = prompt; }
    // The PC's clock (local date and time); tests set a fixed one.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    // ---- Entry points of the menus and tool buttons.
    // "Delete File": page is PageMsg, PageStudy or PageFile, selected the
    // record numbers of the selected rows of that page's list.
    void MnuDelWavClick(int page, const std::vector<int>& selected);
    void MnuSetAwakeClick();
    void MnuDelAwakeClick();
    void MnuAdjustTimeClick();
    // "About": reads the record number (when connected and idle) and shows
    // the about box.
    void MnuAboutClick();
    // "Write Order" (hidden): proposes, asks and writes the record number.
    void MnuWriteRecordClick();

    // ---- The delete chain: the record numbers still to delete, in order.
    void SendNextDelete();
    const QList<int>& pendingDeletes() const { return pendingDeletes_; }
    void DropPendingDeletes();

    // The record number last read from or written to the recorder.
    const QString& recordNoText() const { return recordNo_; }
    // After the last delete of a job: the row of the page's list to select,
    // -1 for none.  Reset when the next delete job starts.
    int selectionAfterDelete() const { return selectAfter_; }
    int deleteNumber() const { return deleteNumber_; }

    // LinkOperation
    bool Owns(LinkState state) const override;
    int FrameLength(LinkState state, std::span<const uint8_t> bytes) const override;
    void Receive(LinkState state, std::span<const uint8_t> frame) override;
    void TimerSend(LinkState state) override;
    void AfterSpaceReply() override;
    void Reset() override;
    // The deletes still to do are dropped: Connect reads the lists anew.
    QString LineLost() override {
        Reset();
        return {};
    }

private:
    enum class DeletePhase { None, Command, Verify, Drain, AwaitSpace };
    enum class Outcome { Done, NotDone, Doubt };

    Bytes DeleteFrame() const;
    Bytes VerifyFrame() const;
    void StartCommand(LinkState state, const Bytes& frame);
    void ReceiveDelete(std::span<const uint8_t> frame);
    void ReceiveVerify(std::span<const uint8_t> frame);
    void DeleteAcknowledged();
    void DeleteNotDone();
    void DeleteFailed(bool listsInDoubt);
    void GiveUp(const QString& text);
    // The record read from the slot is the chosen record (or, with
    // follower set, the one after it): its number tells nothing, since
    // the records move up after a delete, so its contents are compared.
    bool SlotHolds(const uint8_t* block, bool follower) const;
    bool HasFollower() const { return followerAudio_ || followerFile_; }
    void SendVerify();
    void Conclude(Outcome outcome);
    void Apply(Outcome outcome);

    DeviceDialogs* dialogs_ = nullptr;
    platform::Prompt* prompt_ = nullptr;
    std::function<QDateTime()> clock_;

    friend struct SerialLinkTestAccess;

    QList<int> pendingDeletes_;
    // The delete in work.
    DeletePhase phase_ = DeletePhase::None;
    int deletePage_ = 0;
    int deleteNumber_ = 0;
    int deleteSends_ = 0;
    int verifyReads_ = 0;
    bool lateAck_ = false;
    int outstandingReads_ = 0;  // looks at the slot not yet answered
    Outcome outcome_ = Outcome::Doubt;
    // The records in the lists as the delete started: the one the user
    // chose and the one after it (none: the chosen one is the last).
    std::optional<AudioListEntry> chosenAudio_, followerAudio_;
    std::optional<FileListEntry> chosenFile_, followerFile_;
    int selectAfter_ = -1;
    std::unique_ptr<platform::Timer> spaceGuard_;
    std::unique_ptr<platform::Timer> reread_;

    // Frames in work for the single-exchange commands.
    Bytes frame_;
    Bytes repeatFrame_;
    QString failureText_;

    QString recordNo_;
    QString recordNoToWrite_;
    bool aboutShown_ = false;
};

}  // namespace tethra::serial
