#include "DeviceOps.h"

#include "DeviceTexts.h"
#include "LinkContext.h"
#include "RecorderLists.h"
#include "UniSetSysOpt.h"

#include <algorithm>

namespace tethra::serial {

using platform::PromptIcon;

std::unique_ptr<DeviceOps> MakeDeviceOps(LinkContext& link) { return std::make_unique<DeviceOps>(link); }

// ------------------------------------------------------------ Entry checks

namespace {

bool TwoDigitsAt(const QString& s, int at, int& value) {
    if (s.size() < at + 2)
        return false;
    const QChar a = s[at], b = s[at + 1];
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return false;
    value = (a.unicode() - u'0') * 10 + (b.unicode() - u'0');
    return true;
}

bool AllAsciiDigits(const QString& s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

std::optional<AwakeTime> ParseAwakeTime(const QString& text) {
    // Hours are the first two characters, minutes the two after the
    // separator (":" or the Chinese hour sign).  Blanks and unfilled places
    // are not digits, so a half-typed entry is refused too.
    AwakeTime t;
    if (text.size() < 5 || (text[2] >= u'0' && text[2] <= u'9'))
        return std::nullopt;
    if (!TwoDigitsAt(text, 0, t.hour) || !TwoDigitsAt(text, 3, t.minute))
        return std::nullopt;
    if (t.hour > 23 || t.minute > 59)
        return std::nullopt;
    return t;
}

QString ProposeRecordNo(const QString& stored, const QDate& today) {
    int next = 0;
    if (stored.size() == 10 && AllAsciiDigits(stored.mid(4)))
        next = (stored.mid(4).toInt() + 1) % 1000000;  // six digits at most
    return today.toString(QStringLiteral("yyMM")) + QString::number(next).rightJustified(6, u'0');
}

QString CleanRecordNo(const QString& entry) {
    QString s = entry;
    s.replace(u'_', u' ');
    return s.trimmed();
}

bool IsValidRecordNo(const QString& entry) {
    const QString s = CleanRecordNo(entry);
    return s.size() == 10 && AllAsciiDigits(s);
}

// ------------------------------------------------------------- Lifecycle

DeviceOps::DeviceOps(LinkContext& link) : LinkOperation(link) {
    clock_ = [] { return QDateTime::currentDateTime(); };
    spaceGuard_ = link_.timers().createTimer([this] {
        spaceGuard_->stop();
        if (phase_ != DeletePhase::AwaitSpace)
            return;
        // The memory status after an acknowledged delete never came: the
        // remaining deletes are not sent.
        phase_ = DeletePhase::None;
        if (!pendingDeletes_.isEmpty()) {
            pendingDeletes_.clear();
            link_.SetPanel(texts::DeleteFailed());
        }
    });
    reread_ = link_.timers().createTimer([this] {
        reread_->stop();
        if (link_.state() == LinkState::Idle && link_.connected())
            link_.Reconnect();
    });
}

DeviceOps::~DeviceOps() = default;

void DeviceOps::DropPendingDeletes() { pendingDeletes_.clear(); }

void DeviceOps::Reset() {
    pendingDeletes_.clear();
    phase_ = DeletePhase::None;
    spaceGuard_->stop();
    reread_->stop();
    lateAck_ = false;
}

bool DeviceOps::Owns(LinkState state) const {
    switch (state) {
    case LinkState::Deleting:
    case LinkState::SettingClock:
    case LinkState::SettingAlarm:
    case LinkState::DeletingAlarm:
    case LinkState::ReadingRecordNo:
    case LinkState::WritingRecordNo: return true;
    default: return false;
    }
}

int DeviceOps::FrameLength(LinkState state, std::span<const uint8_t> bytes) const {
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (n == 0)
        return 0;
    if (state == LinkState::Deleting && (phase_ == DeletePhase::Verify || phase_ == DeletePhase::Drain))
        // The record now in the slot (a block starting with its number), or
        // a 3-byte frame: the recorder's refusal or a late acknowledgement.
        return b[0] == 0x00 ? 3 : static_cast<int>(kBlockSize);
    if (b[0] != 0x00)
        return -1;
    // The recorder's prompt 00 50 A0 (a new record) can come at any time;
    // no answer of these states begins so.
    if (n >= 2 && b[1] == 0x50 && (n < 3 || b[2] == 0xA0))
        return 3;
    switch (state) {
    case LinkState::Deleting:
        if (n < 3)
            return 0;
        // Acknowledgement or refusal; anything else is a memory status,
        // whose status byte may be 0xA0 too.
        if (b[1] == 0xE0)
            return 3;
        return b[1] == 0xA0 ? static_cast<int>(AckOrStatusLength(b[2])) : 7;
    case LinkState::ReadingRecordNo:
        // 00 and five values of two decimal digits each: a byte above 99
        // cannot belong to the reply (a stray acknowledgement 00 A0 xx).
        for (size_t i = 1; i < std::min<size_t>(n, 6); ++i)
            if (b[i] > 99)
                return -1;
        return 6;
    default: return 3;
    }
}

// ----------------------------------------------------- Shared exchange code

void DeviceOps::StartCommand(LinkState state, const Bytes& frame) {
    link_.Enter(state);
    link_.SetAnswered(false);
    link_.Send(frame);
    link_.SetCommandTry(1);
    link_.StartCommandTimer();
}

void DeviceOps::GiveUp(const QString& text) {
    link_.StopCommandTimer();
    link_.SetAnswered(true);
    link_.SetCommandTry(0);
    link_.ToIdle();
    link_.SetPanel(text);
}

void DeviceOps::Receive(LinkState state, std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    const bool ack = n == 3 && b[1] == 0xA0;
    const bool refused = n == 3 && b[1] == 0xE0;
    auto done = [&](const QString& text) {
        link_.StopCommandTimer();
        link_.SetAnswered(true);
        link_.SetCommandTry(0);
        link_.ToIdle();
        link_.SetPanel(text);
    };
    switch (state) {
    case LinkState::Deleting:
        if (phase_ == DeletePhase::Verify || phase_ == DeletePhase::Drain)
            ReceiveVerify(frame);
        else
            ReceiveDelete(frame);
        break;
    case LinkState::SettingClock:
        if (ack && b[2] == 0x60)
            done(texts::SetClockOk());
        else if (refused)
            GiveUp(failureText_);
        break;
    case LinkState::SettingAlarm:
        if (ack)
            done(texts::SetAwakeOk());
        else if (refused)
            GiveUp(failureText_);
        break;
    case LinkState::DeletingAlarm:
        if (ack)
            done(texts::DeleteAwakeOk());
        else if (refused)
            GiveUp(failureText_);
        break;
    case LinkState::ReadingRecordNo: {
        std::string digits;
        if (n != 6 || !ParseRecordNoReply(b, digits))
            break;
        recordNo_ = QString::fromStdString(digits);
        link_.StopCommandTimer();
        link_.SetAnswered(true);
        link_.SetCommandTry(0);
        link_.ToIdle();
        if (aboutShown_ && dialogs_)
            dialogs_->setAboutRecordNo(texts::RecordNoLabel(recordNo_));
        break;
    }
    case LinkState::WritingRecordNo:
        if (ack && b[2] == 0x60) {
            recordNo_ = recordNoToWrite_;
            done(texts::WriteRecordOk());
            try {
                link_.settings().SetRecordNo(recordNoToWrite_);
            } catch (const std::exception& e) {
                link_.view().showMessage(QString::fromLocal8Bit(e.what()), PromptIcon::Error);
            }
        } else if (refused) {
            GiveUp(failureText_);
        }
        break;
    default: break;
    }
}

void DeviceOps::TimerSend(LinkState state) {
    const int counter = link_.commandTry();
    if (state == LinkState::Deleting) {
        if (phase_ == DeletePhase::Command) {
            // No acknowledgement in time.  A delete repeated blindly would
            // remove the record that has moved into the slot if the first
            // one was done: look at the slot first.
            verifyReads_ = 0;
            SendVerify();
        } else if (phase_ == DeletePhase::Verify) {
            if (lateAck_)
                Conclude(Outcome::Done);
            else if (verifyReads_ < 3)
                SendVerify();
            else
                DeleteFailed(true);
        } else if (phase_ == DeletePhase::Drain) {
            Apply(outcome_);  // the remaining answers did not come
        }
        return;
    }
    if (counter <= 2) {
        link_.SetPanel(texts::CommandTry(counter));
        link_.Send(repeatFrame_);
        link_.CountCommandTry();
    } else {
        GiveUp(failureText_);
    }
}

// ------------------------------------------------------------------ Deletes

void DeviceOps::MnuDelWavClick(int page, const std::vector<int>& selected) {
    // The guard first: a click while a delete job runs must not drop the
    // job's remaining deletes.
    if (!link_.CommandGuard())
        return;
    QList<int>& pending = pendingDeletes_;
    pending.clear();
    if (page != PageMsg && page != PageStudy && page != PageFile)
        return;
    link_.setCurrentPage(page);
    const int count = link_.recorderLists().count(page);
    std::vector<int> numbers;
    for (int n : selected)
        if (n >= 1 && n <= count)
            numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.empty()) {
        link_.view().showMessage(texts::SelectFileFirst(), PromptIcon::Information);
        return;
    }
    selectAfter_ = -1;
    deletePage_ = page;
    for (int n : numbers)
        pending.append(n);
    SendNextDelete();
}

Bytes DeviceOps::DeleteFrame() const {
    return ModeCommandFrame(RecorderCommand::DeleteRecord, ModeOfPage(deletePage_),
                            static_cast<uint8_t>(deleteNumber_));
}

Bytes DeviceOps::VerifyFrame() const {
    return ModeCommandFrame(RecorderCommand::ReadRecord, ModeOfPage(deletePage_),
                            static_cast<uint8_t>(deleteNumber_));
}

void DeviceOps::SendNextDelete() {
    QList<int>& pending = pendingDeletes_;
    if (pending.isEmpty())
        return;
    // The job's page stays the one it started on, whatever page is shown.
    const RecorderLists& lists = link_.recorderLists();
    const int count = lists.count(deletePage_);
    const int n = pending.first();
    if (n < 1 || n > count || n > 255) {
        DeleteFailed(true);
        return;
    }
    deleteNumber_ = n;
    chosenAudio_.reset();
    followerAudio_.reset();
    chosenFile_.reset();
    followerFile_.reset();
    const auto at = static_cast<size_t>(n - 1);
    if (deletePage_ == PageFile) {
        chosenFile_ = lists.files()[at];
        if (n < count)
            followerFile_ = lists.files()[at + 1];
    } else {
        chosenAudio_ = lists.audio(deletePage_)[at];
        if (n < count)
            followerAudio_ = lists.audio(deletePage_)[at + 1];
    }
    deleteSends_ = 1;
    verifyReads_ = 0;
    outstandingReads_ = 0;
    lateAck_ = false;
    phase_ = DeletePhase::Command;
    StartCommand(LinkState::Deleting, DeleteFrame());
}

void DeviceOps::SendVerify() {
    phase_ = DeletePhase::Verify;
    ++verifyReads_;
    ++outstandingReads_;
    link_.SetPanel(texts::CommandTry(link_.commandTry()));
    link_.CountCommandTry();
    link_.Send(VerifyFrame());
    link_.StartCommandTimer();
}

void DeviceOps::ReceiveDelete(std::span<const uint8_t> frame) {
    if (frame.size() != 3)
        return;
    const uint8_t* b = frame.data();
    const uint8_t code = CommandCode(RecorderCommand::DeleteRecord, ModeOfPage(deletePage_));
    if (b[1] == 0xA0 && b[2] == code)
        DeleteAcknowledged();
    else if (b[1] == 0xE0 && b[2] == code)
        // The recorder has no such record: our list is not the recorder's.
        DeleteFailed(true);
}

bool DeviceOps::SlotHolds(const uint8_t* block, bool follower) const {
    if (deletePage_ == PageFile) {
        const auto& want = follower ? followerFile_ : chosenFile_;
        if (!want)
            return false;
        const FileListEntry e = ParseFileRecordEntry(block);
        return e.name == want->name && e.size == want->size && e.dateText == want->dateText;
    }
    const auto& want = follower ? followerAudio_ : chosenAudio_;
    if (!want)
        return false;
    std::vector<AudioListEntry> entries;
    if (ParseAudioRecords(block, deletePage_ == PageMsg ? 1 : 4, entries) < 1)
        return false;
    const auto& e = entries.front();
    return e.rateText == want->rateText && e.lengthText == want->lengthText && e.createdText == want->createdText;
}

void DeviceOps::ReceiveVerify(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    const ModeCode mode = ModeOfPage(deletePage_);
    const bool draining = phase_ == DeletePhase::Drain;
    if (n == 3) {
        if (b[1] == 0xA0 && b[2] == CommandCode(RecorderCommand::DeleteRecord, mode)) {
            // The acknowledgement was late, not lost; the answer to the
            // look at the slot follows it on the line.
            lateAck_ = true;
        } else if (b[1] == 0xE0 && b[2] == CommandCode(RecorderCommand::ReadRecord, mode)) {
            --outstandingReads_;
            if (draining) {
                if (outstandingReads_ <= 0)
                    Apply(outcome_);
                return;
            }
            // The slot is empty: the delete was done when the chosen record
            // was the last one.
            Conclude(lateAck_ || !HasFollower() ? Outcome::Done : Outcome::Doubt);
        }
        return;
    }
    if (n != kBlockSize)
        return;
    if (!CheckBlockSum(b)) {
        link_.AskRecordAgainWhenQuiet(frame);
        return;
    }
    link_.Send(BlockReply(kReplyEnd, b[129]));
    --outstandingReads_;
    if (draining) {
        if (outstandingReads_ <= 0)
            Apply(outcome_);
        return;
    }
    if (lateAck_) {
        Conclude(Outcome::Done);
        return;
    }
    const bool chosen = SlotHolds(b, false);
    const bool follower = SlotHolds(b, true);
    if (chosen && !follower)
        Conclude(Outcome::NotDone);
    else if (follower && !chosen)
        Conclude(Outcome::Done);
    else
        Conclude(Outcome::Doubt);  // cannot tell which record is there
}

void DeviceOps::Conclude(Outcome outcome) {
    // Answers to repeated looks still on the line are taken first, so they
    // cannot be mistaken for the replies of what follows.
    if (outcome != Outcome::Doubt && outstandingReads_ > 0) {
        outcome_ = outcome;
        phase_ = DeletePhase::Drain;
        link_.StartCommandTimer();
        return;
    }
    Apply(outcome);
}

void DeviceOps::Apply(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: DeleteAcknowledged(); break;
    case Outcome::NotDone: DeleteNotDone(); break;
    case Outcome::Doubt: DeleteFailed(true); break;
    }
}

void DeviceOps::DeleteNotDone() {
    // The chosen record is still in its slot: the delete never reached the
    // recorder, so sending it again is safe.
    if (deleteSends_ >= 3) {
        DeleteFailed(false);
        return;
    }
    ++deleteSends_;
    phase_ = DeletePhase::Command;
    link_.Send(DeleteFrame());
    link_.StartCommandTimer();
}

void DeviceOps::DeleteFailed(bool listsInDoubt) {
    phase_ = DeletePhase::None;
    spaceGuard_->stop();
    pendingDeletes_.clear();
    GiveUp(texts::DeleteFailed());
    if (listsInDoubt) {
        // What the recorder holds is not known for sure: say so, and read
        // the lists again before the user acts on them.
        link_.view().showMessage(texts::DeleteFailed(), PromptIcon::Error);
        reread_->start(1);
    }
}

void DeviceOps::DeleteAcknowledged() {
    link_.StopCommandTimer();
    link_.SetAnswered(true);
    link_.SetCommandTry(0);
    link_.ToIdle();
    lateAck_ = false;

    // The record leaves the list; the ones after it move up one number, as
    // on the recorder.
    const int n = deleteNumber_;
    RecorderLists& lists = link_.recorderLists();
    lists.Remove(deletePage_, n);
    const int count = lists.count(deletePage_);

    QList<int>& pending = pendingDeletes_;
    if (!pending.isEmpty())
        pending.removeFirst();
    for (int& p : pending)
        --p;
    if (pending.isEmpty())
        selectAfter_ = n - 1 < count ? n - 1 : count - 1;
    else
        link_.ClearCancel();
    link_.view().deviceListsChanged();

    phase_ = pending.isEmpty() ? DeletePhase::None : DeletePhase::AwaitSpace;
    link_.SendReadSpace();
    if (phase_ == DeletePhase::AwaitSpace)
        spaceGuard_->start(4 * link_.RespondPeriodMs());
}

void DeviceOps::AfterSpaceReply() {
    if (phase_ == DeletePhase::AwaitSpace) {
        spaceGuard_->stop();
        phase_ = DeletePhase::None;
        SendNextDelete();  // message 0x417
    } else if (phase_ == DeletePhase::Command || phase_ == DeletePhase::Verify || phase_ == DeletePhase::Drain) {
        // A memory status that arrived late is no answer to the delete in
        // work: keep waiting for that.
        link_.Enter(LinkState::Deleting);
        link_.SetAnswered(false);
    }
}

// ------------------------------------------------------- Alarm and clock

void DeviceOps::MnuSetAwakeClick() {
    if (!link_.CommandGuard())
        return;
    link_.ClearStatusText();
    link_.SetAnswered(false);
    if (!dialogs_)
        return;
    const std::optional<QString> entry = dialogs_->askAwakeTime();
    if (!entry)
        return;  // closed without OK: nothing is set
    const std::optional<AwakeTime> t = ParseAwakeTime(*entry);
    if (!t) {
        if (prompt_)
            prompt_->message(texts::ErrorInformation(), texts::ErrorTimeValue(), PromptIcon::Error);
        else
            link_.view().showMessage(texts::ErrorTimeValue(), PromptIcon::Error);
        return;
    }
    // The link may have moved on while the dialog was open.
    if (!link_.CommandGuard())
        return;
    frame_ = SetAlarmFrame(static_cast<uint8_t>(t->hour), static_cast<uint8_t>(t->minute));
    repeatFrame_ = frame_;
    failureText_ = texts::SetAwakeFailed();
    StartCommand(LinkState::SettingAlarm, frame_);
}

void DeviceOps::MnuDelAwakeClick() {
    if (!link_.CommandGuard())
        return;
    link_.ClearStatusText();
    frame_ = DeleteAlarmFrame();
    repeatFrame_ = InitCommandTable().deleteAlarmRepeat;
    failureText_ = texts::DeleteAwakeFailed();
    StartCommand(LinkState::DeletingAlarm, frame_);
}

void DeviceOps::MnuAdjustTimeClick() {
    if (!link_.CommandGuard())
        return;
    link_.ClearStatusText();
    const QDateTime now = clock_();
    const QDate d = now.date();
    const QTime t = now.time();
    frame_ = AdjustTimeFrame(d.year() % 100, d.month(), d.day(), t.hour(), t.minute(), t.second());
    repeatFrame_ = frame_;
    failureText_ = texts::SetClockFailed();
    StartCommand(LinkState::SettingClock, frame_);
}

// ------------------------------------------------------------ Record number

void DeviceOps::MnuAboutClick() {
    if (link_.connected() && link_.state() == LinkState::Idle) {
        recordNo_.clear();
        frame_ = InitCommandTable().readRecordNo;
        repeatFrame_ = frame_;
        failureText_ = texts::ReadRecordNoFailed();
        StartCommand(LinkState::ReadingRecordNo, frame_);
    }
    if (!dialogs_)
        return;
    aboutShown_ = true;
    dialogs_->showAbout();
    aboutShown_ = false;
}

void DeviceOps::MnuWriteRecordClick() {
    if (!link_.CommandGuard())
        return;
    const QString proposal = ProposeRecordNo(link_.settings().RecordNo(), clock_().date());
    recordNo_ = proposal;
    if (!dialogs_)
        return;
    const std::optional<QString> entry = dialogs_->askRecordNo(proposal);
    if (!entry)
        return;  // closed without OK: nothing is written
    if (!IsValidRecordNo(*entry)) {
        if (prompt_)
            prompt_->message(texts::ErrorInfoChinese(), texts::RecordNoMustBeTen(), PromptIcon::Information);
        else
            link_.view().showMessage(texts::RecordNoMustBeTen(), PromptIcon::Information);
        return;
    }
    if (!link_.CommandGuard())
        return;
    recordNoToWrite_ = CleanRecordNo(*entry);
    recordNo_ = recordNoToWrite_;
    std::array<uint8_t, 5> pairs{};
    for (int i = 0; i < 5; ++i)
        pairs[static_cast<size_t>(i)] = static_cast<uint8_t>(recordNoToWrite_.mid(2 * i, 2).toInt());
    frame_ = WriteRecordNoFrame(pairs);
    repeatFrame_ = frame_;
    failureText_ = texts::WriteRecordFailed();
    StartCommand(LinkState::WritingRecordNo, frame_);
}

}  // namespace tethra::serial
