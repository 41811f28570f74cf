#include "SerialLink.h"

#include "DeviceOps.h"
#include "LinkTexts.h"
#include "TransferOps.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tethra::serial {

using platform::PromptIcon;

SerialLink::SerialLink(TSetSysOpts& settings, platform::SerialPort& port, platform::TimerService& timers,
                       LinkView& view)
    : settings_(settings), port_(port), timers_(timers), view_(view) {
    InitCommandTable();
    timerSend_ = timers_.createTimer([this] { TimerSendTimer(); });
    timerFail_ = timers_.createTimer([this] { TimerFailTimer(); });
    gapTimer_ = timers_.createTimer([this] { GapTick(); });
    quietWatch_ = timers_.createTimer([this] { QuietWatch(); });
    deadline_ = timers_.createTimer([this] { DeadlineExpired(); });
    rx_.SetDropObserver([this](uint64_t position, std::span<const uint8_t> bytes) { NoteDropped(position, bytes); });
    transfers_ = MakeTransferOps(*this);
    queue_.setTransferJobs(transfers_.get());
    device_ = MakeDeviceOps(*this);
    port_.setReceiveHandler([this] { ComPortRxChar(); });
    port_.setLossHandler([this] { ComPortLost(); });
    ApplyRespondTime();
    SetPanel(texts::Disconnected());
}

SerialLink::~SerialLink() {
    port_.setReceiveHandler({});
    port_.setLossHandler({});
    queue_.setTransferJobs(nullptr);
}

LinkOperation* SerialLink::OwnerOf(LinkState state) const {
    if (transfers_ && transfers_->Owns(state))
        return transfers_.get();
    if (device_ && device_->Owns(state))
        return device_.get();
    return nullptr;
}

void SerialLink::StartCommandTimer() {
    ++commandTimerRuns_;
    timerSend_->start(RespondPeriodMs());
}

void SerialLink::StopCommandTimer() {
    ++commandTimerRuns_;
    timerSend_->stop();
}

void SerialLink::RestartBlockTimer() {
    ++blockTimerRuns_;
    blockTimerCounter_ = 1;
    timerFail_->start(kBlockTimerMs);
}

void SerialLink::StopBlockTimer() {
    ++blockTimerRuns_;
    timerFail_->stop();
}

void SerialLink::EndCoderRun() {
    if (state_ == LinkState::CoderRunning)
        state_ = LinkState::Idle;
}

void SerialLink::ClearJobFlags() {
    cancelFlag_ = false;
    chainFlag_ = false;
    resendFlag_ = false;
}

void SerialLink::DropPendingDeletes() { device_->DropPendingDeletes(); }

int SerialLink::RespondPeriodMs() const {
    // A RespondTime of 0 (or a garbled value) must not make the timer spin.
    const int units = std::clamp(settings_.RespondTime(), 1, 600);
    return units * 100;
}

int SerialLink::RetryTimes() const { return std::clamp(settings_.RetryTimes(), 0, 1000); }

void SerialLink::ApplyRespondTime() {
    const bool active = timerSend_->isActive();
    if (active)
        timerSend_->start(RespondPeriodMs());
}

void SerialLink::SetPanel(const QString& text) {
    panel0_ = text;
    view_.setPanelText(0, text);
}

void SerialLink::ClearStatusText() { SetPanel(QString()); }

void SerialLink::Send(const Bytes& frame, bool purge) {
    if (purge)
        PurgePort();
    port_.write(frame);
}

void SerialLink::PurgePort() {
    if (state_ == LinkState::Connecting || !connected_) {
        // The lists are being read afresh: nothing that came before matters.
        port_.purge();
        return;
    }
    // What was written is finished first, or the previous reply would never
    // reach the line.  What has come since the program last looked is read
    // and dropped here, not dropped unseen in the driver: the recorder's
    // prompt may be among it.  Bytes that come after this look are framed
    // as they come.
    port_.finishWriting();
    const std::vector<uint8_t> unread = ReadUnread();
    if (unread.empty())
        return;
    // The dropped bytes follow the bytes still on hand, which stay: a prompt
    // may have begun among those.
    PromptScan scan;
    scan.Feed(rx_.pendingTail(sizeof kPrompt - 1));
    for (int found = scan.Feed(unread); found > 0; --found)
        NotePrompt();
    // A prompt whose first bytes have come is kept: its rest comes next, and
    // it is framed whole.
    if (const size_t keep = std::min(scan.partial(), unread.size()))
        rx_.Append(std::span<const uint8_t>(unread).last(keep), timers_.nowMs());
}

std::vector<uint8_t> SerialLink::ReadUnread() {
    // The poll takes in what the driver holds; the receive event it raises
    // leaves the bytes to this read.
    const bool was = std::exchange(purging_, true);
    port_.pollInput();
    purging_ = was;
    std::vector<uint8_t> out;
    uint8_t chunk[512];
    size_t got;
    while ((got = port_.read(chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    return out;
}

void SerialLink::NotePrompt() {
    // A busy link cannot read the new record now: the lists are out of date
    // until what they lack is read, which is done as soon as the link is
    // free (a transfer job reads them at its end).  A prompt framed while
    // the link is idle is read at once (HandleFrame).
    ++promptsSeen_;
    lists_.MarkOutOfDate();
    if (state_ != LinkState::Idle)
        transfers_->ReadListsWhenFree();
}

void SerialLink::NoteDropped(uint64_t position, std::span<const uint8_t> bytes) {
    if (state_ == LinkState::Connecting || !connected_)
        return;  // the lists are read afresh, or nothing is listed yet
    if (position != droppedEnd_)
        droppedScan_.Reset();  // not the bytes right after those dropped last
    for (int found = droppedScan_.Feed(bytes.data(), bytes.size()); found > 0; --found)
        NotePrompt();
    droppedEnd_ = position + bytes.size();
}

void SerialLink::ReportFailure(const QString& text) {
    SetPanel(text);
    queue_.result << text;
    messages_.showMessage(text, PromptIcon::Error);
}

void SerialLink::DropPendingBytes() { rx_.Drop(); }

void SerialLink::DiscardFrame(std::span<const uint8_t> frame) {
    NoteDropped(rx_.frameEnd() - frame.size(), frame);
}

void SerialLink::GapTick() {
    // The rest of the frame may be waiting in the driver while the program
    // was busy: that is no silence.
    PollLine();
    if (!rx_.SilentFor(timers_.nowMs(), kInterByteGapMs))
        return;
    gapTimer_->stop();
    // The exchange may wait for the rest of the frame (a recorder that stops
    // inside a block): it is kept until more bytes come.
    const std::vector<uint8_t> partial = rx_.pendingTail(rx_.pending());
    if (!partial.empty())
        if (LinkOperation* op = OwnerOf(state_); op && op->KeepPartialFrame(state_, partial))
            return;
    rx_.Drop();
}

void SerialLink::TakeWaitingInput() {
    port_.pollInput();
    TakeArrived();
}

void SerialLink::Enter(LinkState state) {
    if (state != state_)
        quietThen_ = nullptr;  // the exchange that waited is over
    state_ = state;
}

void SerialLink::ToIdle() {
    Enter(LinkState::Idle);
    deadline_->stop();
}

void SerialLink::WhenLineQuiet(std::function<void()> then) {
    quietThen_ = std::move(then);
    lastByteMs_ = timers_.nowMs();
    DropPendingBytes();
    quietWatch_->start(kInterByteGapMs / 4);
}

void SerialLink::QuietWatch() {
    if (!quietThen_) {
        quietWatch_->stop();
        return;
    }
    // Bytes that came while the program was busy came all the same.
    TakeWaitingInput();
    if (!quietThen_ || timers_.nowMs() - lastByteMs_ < kInterByteGapMs)
        return;
    quietWatch_->stop();
    const std::function<void()> then = std::move(quietThen_);
    quietThen_ = nullptr;
    then();
}

void SerialLink::ArmDeadline(int ms, LinkState forState, QString failureText) {
    deadlineState_ = forState;
    deadlineText_ = std::move(failureText);
    deadline_->start(ms);
}

void SerialLink::DeadlineExpired() {
    deadline_->stop();
    if (state_ != deadlineState_)
        return;
    // The awaited answer did not come: give the link back to the user.
    state_ = LinkState::Idle;
    answer_ = true;
    timerSend_->stop();
    timerFail_->stop();
    DropPendingBytes();
    queue_.Close();
    SetPanel(deadlineText_);
}

bool SerialLink::CommandGuard() {
    if (!connected_) {
        messages_.showMessage(texts::Disconnected(), PromptIcon::Error);
        return false;
    }
    if (state_ != LinkState::Idle) {
        messages_.showMessage(texts::Busy(), PromptIcon::Information);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Connect

void SerialLink::MnuConnectClick() {
    view_.activateMsgPage();
    // States that only wait for a single answer cannot hold the link: a
    // new Connect ends them.  Any other command keeps running untouched:
    // the busy check comes before anything of it is reset.
    const bool waitingOnly = state_ == LinkState::ReadingSpace || state_ == LinkState::ReadingRecordNo;
    if (state_ != LinkState::Idle && !waitingOnly) {
        messages_.showMessage(texts::Busy(), PromptIcon::Information);
        return;
    }
    chainFlag_ = false;
    transfers_->Reset();
    device_->Reset();
    ToIdle();
    timerFail_->stop();
    ClearStatusText();
    port_.setPortName(settings_.ComPort().toStdString());
    if (port_.isOpen())
        port_.close();
    DropPendingBytes();
    std::string error;
    if (!port_.open(&error)) {
        messages_.showMessage(texts::PortSetError(), PromptIcon::Information);
        return;
    }
    lists_.Clear();
    sectionAudio_.clear();
    sectionFiles_.clear();
    view_.deviceListsChanged();
    state_ = LinkState::Connecting;
    Send(InitCommandTable().connect);
    connectCounter_ = 1;
    sections_ = 0;
    echoSeen_ = false;
    haveLastListBlock_ = false;
    lastListAnswer_ = 0;
    lastListFlag_ = 0;
    listAsk_ = ListAsk::None;
    listDamaged_ = false;
    heldCopy_ = false;
    listDone_ = false;
    listAsks_ = 0;
    listCopiesDue_ = 0;
    listStrays_ = 0;
    undecided_ = false;
    listPaceMs_ = 0;
    listSaidMs_ = timers_.nowMs();
    frameStartMs_ = listSaidMs_;
    listSaidMark_ = rx_.received();
    answer_ = false;
    SetPanel(texts::ConnectTry(connectCounter_));
    timerSend_->start(RespondPeriodMs());
}

void SerialLink::MnuDisConnectClick() {
    if (!CommandGuard())
        return;
    ClearStatusText();
    answer_ = false;
    state_ = LinkState::Disconnecting;
    Send(InitCommandTable().disconnect);
    commandCounter_ = 1;
    timerSend_->start(RespondPeriodMs());
}

// ---------------------------------------------------------- Receive side

int SerialLink::FrameLengthAtHead(std::span<const uint8_t> b) const {
    const size_t n = b.size();
    if (n == 0)
        return 0;
    auto prefixOf = [&](std::initializer_list<uint8_t> pattern) {
        size_t i = 0;
        for (uint8_t p : pattern) {
            if (i >= n)
                return true;  // matches so far
            if (b[i] != p)
                return false;
            ++i;
        }
        return true;
    };
    if (LinkOperation* op = OwnerOf(state_))
        return op->FrameLength(state_, b);
    switch (state_) {
    case LinkState::Idle:
    case LinkState::CoderRunning:
    case LinkState::ReadingSpace:
        // Not connected, nothing is awaited: what still comes (the rest of
        // the lists of a Connect that failed) is no memory status.
        if (!connected_)
            return -1;
        // The prompt 00 50 A0, a memory status 00 ss uu tt tt ff ff (its
        // status byte may be 0xA0 too), or a stray acknowledgement 00 A0 xx.
        if (b[0] != 0x00)
            return -1;
        if (prefixOf({0x00, 0x50, 0xA0}))
            return n < 3 ? 0 : 3;
        if (n < 3)
            return 0;
        return b[1] == 0xA0 ? static_cast<int>(AckOrStatusLength(b[2])) : 7;
    case LinkState::Connecting:
        if (!echoSeen_) {
            if (!prefixOf({0x00, 0xAA, 0x55}))
                return -1;
            return 3;
        }
        // A repeated echo (the answer to a repeated Connect) is 3 bytes; a
        // list block never starts 00 AA 55, since a record number 0 only
        // comes with an empty payload.
        if (prefixOf({0x00, 0xAA, 0x55}))
            return n < 3 ? 0 : 3;
        // The rest of a block cut short can come right before the block
        // sent again: while more than a block is on hand and the bytes at
        // the head are no sound block, the block starts later.
        if (n > kBlockSize && !IsSoundListBlock(b.first(kBlockSize)))
            return -1;
        return static_cast<int>(kBlockSize);
    case LinkState::Disconnecting:
    case LinkState::DownloadCommand:
    case LinkState::DownloadBlocks:
    case LinkState::SettingClock:
    case LinkState::SettingAlarm:
    case LinkState::DeletingAlarm:
    case LinkState::WritingRecordNo:
        return 3;
    case LinkState::Deleting:
        if (b[0] != 0x00)
            return -1;
        if (n < 2)
            return 0;
        return b[1] == 0xA0 ? 3 : 7;
    case LinkState::ReadingRecord:
        // A failure frame 00 E0 xx, or the record block (record number >= 1).
        return b[0] == 0x00 ? 3 : static_cast<int>(kBlockSize);
    case LinkState::ReadingRecordNo:
        return 6;
    case LinkState::Uploading:
        return static_cast<int>(kBlockSize);
    }
    return -1;
}

void SerialLink::TakeArrived() {
    uint8_t chunk[512];
    size_t got;
    const uint64_t before = rx_.received();
    const bool wasEmpty = rx_.pending() == 0;
    const int64_t now = timers_.nowMs();
    while ((got = port_.read(chunk, sizeof chunk)) > 0)
        rx_.Append(std::span<const uint8_t>(chunk, got), now);
    rx_.Append({}, now);  // the receive event itself counts as line activity
    if (rx_.received() != before && wasEmpty)
        frameStartMs_ = now;
    if (rx_.received() != before && quietThen_) {
        // The rest of a damaged block, or more: the line is not quiet yet.
        lastByteMs_ = now;
        DropPendingBytes();
    }
    if (rx_.received() != before && state_ == LinkState::Connecting && echoSeen_) {
        // The list phase's deadline counts from the last byte received; a
        // held copy followed by more bytes was not waiting for an answer.
        RestartListTimer();
        ResolveHeld(true);
    }
    if (rx_.received() != before)
        if (LinkOperation* op = OwnerOf(state_))
            op->BytesTaken(state_);
}

void SerialLink::ComPortRxChar() {
    if (purging_)
        return;  // the purge reads what came
    TakeArrived();
    if (processing_)
        return;  // the running pass frames these bytes too
    processing_ = true;
    messages_.Hold();
    rx_.Process([this](std::span<const uint8_t> b) { return FrameLengthAtHead(b); },
                [this](std::span<const uint8_t> frame) { HandleFrame(frame); });
    processing_ = false;
    if (rx_.pending() == 0)
        gapTimer_->stop();
    else if (!gapTimer_->isActive())
        gapTimer_->start(kInterByteGapMs / 4);
    messages_.Release();
}

void SerialLink::ComPortLost() {
    // The port has closed itself.  What ran on the line ends as on a failure
    // of the line, with nothing more said: each group ends its work while the
    // state still shows what ran, then the link stops its timers and waits
    // and gives itself back, not connected.  Connect opens the port anew.
    QString text = texts::LineLost();
    LinkOperation* const groups[] = {transfers_.get(), device_.get()};
    for (LinkOperation* op : groups)
        if (const QString more = op->LineLost(); !more.isEmpty())
            text = more;
    StopCommandTimer();
    StopBlockTimer();
    gapTimer_->stop();
    quietWatch_->stop();
    quietThen_ = nullptr;
    deadline_->stop();
    DropPendingBytes();
    connected_ = false;
    ClearJobFlags();
    if (state_ != LinkState::CoderRunning)
        state_ = LinkState::Idle;  // a coder run frees the link at its end
    queue_.Close();
    ReportFailure(text);
}

void SerialLink::PollLine() {
    port_.pollInput();
    if (port_.bytesAvailable() > 0)
        ComPortRxChar();
}

void SerialLink::HandleFrame(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    // The recorder's prompt: it holds a new record.  While idle the record
    // is read at once; a busy link cannot, and its lists are out of date
    // until a transfer reads what they lack.
    if (IsPrompt(b, n) && state_ != LinkState::Connecting) {
        NotePrompt();
        if (state_ == LinkState::Idle && connected_)
            SendReadRecord(currentPage_);
        return;
    }
    if (n == 7) {
        SpaceStatus s = space_;
        if (!ParseSpaceReply(b, s))
            return;  // status 0xE0: ignored, the state stays as it is
        space_ = s;
        if (state_ == LinkState::CoderRunning) {
            // A late status while a coder runs: show it, but the link stays
            // busy until the coder has ended.
            ShowSpacePanels();
            return;
        }
        answer_ = true;
        ToIdle();
        ShowSpacePanels();
        if (chainFlag_)
            queue_.Step(0x412);
        // Deletes still pending go on from here (the group decides); the
        // memory status is never taken as the answer of another command.
        transfers_->AfterSpaceReply();
        device_->AfterSpaceReply();
        return;
    }
    if (LinkOperation* op = OwnerOf(state_)) {
        op->Receive(state_, frame);
        return;
    }
    switch (state_) {
    case LinkState::Connecting: HandleConnecting(frame); break;
    case LinkState::Disconnecting:
        if (n == 3 && b[0] == 0x00 && b[1] == 0xA0 && b[2] == 0x00) {
            answer_ = true;
            timerSend_->stop();
            SetPanel(texts::DisconnectSucceeded());
            port_.purge();
            connected_ = false;
            ToIdle();
        }
        break;
    case LinkState::ReadingRecord: HandleReadingRecord(frame); break;
    default: break;
    }
}

void SerialLink::HandleConnecting(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n == 3) {
        ResolveHeld(true);  // a frame came after the held copy
        if (b[0] == 0x00 && b[1] == 0xAA && b[2] == 0x55 && !echoSeen_) {
            echoSeen_ = true;
            timerSend_->stop();
            connected_ = true;
            answer_ = true;
            SetPanel(texts::ConnectSucceeded(QString::fromStdString(port_.portName())));
            // The list phase has a deadline of its own: the block timer.
            listSaidMark_ = rx_.received();
            listSaidMs_ = timers_.nowMs();
            RestartListTimer();
        }
        return;  // a repeated echo changes nothing
    }
    if (n == kBlockSize && echoSeen_)
        HandleListBlock(frame);
}

// ------------------------------------------------------------ List phase
//
// After its echo the recorder sends its four list sections block by block
// and waits for our answer to each.  Blocks carry no number and the
// recorder takes whatever answer comes as the answer to the block it sent
// last, so the two sides stay in step only when every block that waits
// gets exactly one answer, and no answer goes out that the recorder could
// take for the answer to a later block:
//  - a new block is answered once (0xA8, 0xA7 at a section's last block);
//    nothing is said again on a timer tick;
//  - when a block is due and the line has been silent since its last byte
//    for the list wait (the block was lost, cut short or damaged, our
//    answer was lost, or the recorder is slow), the block is asked for
//    again with 0xE8: the recorder sends again the block it waits on,
//    whichever that is.  The wait is twice the longest the recorder took
//    for a block, at least a block-timer period, and doubles with each ask
//    (up to kListWaitCapMs): a slow recorder is not asked faster than it
//    answers, and a late block is taken when it comes;
//  - a copy of the block taken last is never counted again.  It waits for
//    an answer only when the recorder sent it again on our 0xE8; a copy
//    that comes without one was doubled on the line.  At a section's end
//    the next section may begin with the same bytes (the same records in
//    MSG and TODO, empty sections): such a copy is held, and what follows
//    decides it: more bytes show it needed no answer, silence that the
//    recorder waits for an answer to it.  A block with those bytes that
//    comes after an ask is answered (the answer is the same whichever it
//    is) and counted once what follows has told.  Where nothing can tell,
//    the Connect ends with the list failure; the lists are whole or empty.

void SerialLink::HandleListBlock(std::span<const uint8_t> block) {
    ResolveHeld(true);  // a frame came after the held copy
    lastListFlag_ = block[kPayloadSize];
    if (listDone_) {
        CountListStray();  // the lists have ended: a late copy
        return;
    }
    if (!IsSoundListBlock(block)) {
        // Damaged, or cut out of the wrong bytes: what is on hand is of no
        // use.  It is asked for again once the line is silent, so that the
        // rest of it cannot spoil the block sent again.
        listDamaged_ = true;
        DropPendingBytes();
        CountListStray();
        return;
    }
    if (haveLastListBlock_ && std::equal(block.begin(), block.end(), lastListBlock_.begin()))
        HandleListCopy(block);
    else
        TakeListBlock(block);
}

bool SerialLink::IsSoundListBlock(std::span<const uint8_t> block) {
    // The flag byte too: the 8-bit sum alone passes one cut in 256.
    const uint8_t flag = block[kPayloadSize];
    return (flag == kFlagMore || flag == kFlagLast) && CheckBlockSum(block.data());
}

void SerialLink::HandleListCopy(std::span<const uint8_t> block) {
    const bool afterSectionEnd = IsLastBlock(lastListBlock_.data());
    if (listCopiesDue_ > 0) {
        // Each 0xE8 said while the block was on its way brings a copy of it.
        --listCopiesDue_;
        CountListStray();
        return;
    }
    if (undecided_) {
        // After the undecided block: a copy of the next section's first
        // block (more follows without an answer), or that block itself,
        // equal to it (the recorder waits): what follows decides.
        heldCopy_ = true;
        return;
    }
    if (listAsk_ == ListAsk::None) {
        const uint64_t firstByte = rx_.frameEnd() - block.size();
        if (afterSectionEnd && firstByte >= listSaidMark_)
            heldCopy_ = true;  // the next section's first block, or a double
        else
            CountListStray();  // on its way before our answer: doubled
        return;
    }
    if (!afterSectionEnd) {
        // Within a section no two blocks are alike: our answer was lost and
        // the recorder sent its block again.  It gets the same answer.
        AnswerListBlock(lastListAnswer_);
        CountListStray();
        return;
    }
    if (listAsk_ == ListAsk::AfterDamage) {
        // The damaged block was the recorder's next one, equal to the last.
        TakeListBlock(block);
        return;
    }
    // After silence and our ask: the next section's first block, with the
    // same bytes, came late (our ask brings a copy of it and our answer the
    // block after it), or our answer to the section's last block was lost
    // and the recorder sent that again (our answer brings the next section's
    // first block, and the recorder waits for its answer).  The answer is
    // the same either way: it is said now, and the block is counted once
    // what follows has told which.
    AnswerListBlock(lastListAnswer_);
    undecided_ = true;
    // The asks said before it bring copies, but one: that one brought this
    // block, if it is the last one sent again.
    listCopiesDue_ = listAsks_ > 0 ? listAsks_ - 1 : 0;
    listAsks_ = 0;
    listStrays_ = 0;
}

void SerialLink::ResolveHeld(bool moreBytes) {
    if (!heldCopy_)
        return;
    heldCopy_ = false;
    if (moreBytes) {
        // More came without an answer: the held block was a copy.  After an
        // undecided block that makes the undecided one the new block.
        if (undecided_)
            CommitUndecided();
        CountListStray();
        return;
    }
    // Silence after it: the recorder waits for its answer, so it is the next
    // section's first block (an undecided block before it was the last one
    // sent again).
    undecided_ = false;
    const Block copy = lastListBlock_;
    TakeListBlock(copy);
}

void SerialLink::CommitUndecided() {
    undecided_ = false;
    listCopiesDue_ = 0;
    listAsks_ = 0;
    listStrays_ = 0;
    OnListBlock(sections_ + 1, lastListBlock_);
    if (IsLastBlock(lastListBlock_.data()) && ++sections_ >= 4)
        listDone_ = true;
}

int SerialLink::ListWaitMs() const {
    // Twice the longest the recorder took for a block, at least the block
    // timer's period; doubled with each ask since the last new block.
    const int64_t base = std::clamp<int64_t>(2 * listPaceMs_, kBlockTimerMs, kListWaitCapMs);
    const int64_t wait = base << std::min(listAsks_, 5);
    return static_cast<int>(std::min<int64_t>(wait, kListWaitCapMs));
}

void SerialLink::RestartListTimer() {
    blockTimerCounter_ = 1;
    timerFail_->start(ListWaitMs());
}

void SerialLink::TakeListBlock(std::span<const uint8_t> block) {
    undecided_ = false;
    // How long the recorder took for it: a slow recorder is waited for so
    // much the longer before a block is asked for again.
    if (frameStartMs_ > listSaidMs_)
        listPaceMs_ = std::max(listPaceMs_, frameStartMs_ - listSaidMs_);
    const bool last = IsLastBlock(block.data());
    AnswerListBlock(last ? kReplyEnd : kReplyNext);
    std::copy(block.begin(), block.end(), lastListBlock_.begin());
    haveLastListBlock_ = true;
    listCopiesDue_ = listAsks_;
    listAsks_ = 0;
    listStrays_ = 0;
    OnListBlock(sections_ + 1, block);
    if (last && ++sections_ >= 4)
        listDone_ = true;  // taken once the line stays silent (a late copy is no memory status)
    RestartListTimer();
}

void SerialLink::AnswerListBlock(uint8_t code) {
    // What has come before the answer goes out cannot be an answer to it:
    // take it in first, and count what still waits in the driver as come
    // before it.  No purge: those bytes are the recorder's.
    port_.pollInput();
    TakeArrived();
    lastListAnswer_ = code;
    listAsk_ = ListAsk::None;
    listDamaged_ = false;
    listSaidMark_ = bytesArrived();
    Send(BlockReply(code, lastListFlag_), false);
    listSaidMs_ = timers_.nowMs();
}

void SerialLink::AskListBlockAgain() {
    // Bytes that came since we last said something and made no frame: the
    // recorder sent a block that arrived cut short.
    const bool cutShort = rx_.received() > std::max(rx_.frameEnd(), listSaidMark_);
    if (cutShort || listDamaged_)
        listAsk_ = ListAsk::AfterDamage;
    else if (listAsk_ == ListAsk::None)
        listAsk_ = ListAsk::AfterSilence;
    listDamaged_ = false;
    DropPendingBytes();
    Send(BlockReply(kReplyResend, lastListFlag_));
    listSaidMark_ = rx_.received();
    RestartListTimer();  // the wait grows with each ask
}

void SerialLink::CountListStray() {
    // A recorder that keeps sending what brings nothing new ends the list.
    if (++listStrays_ > 2 * (RetryTimes() + 1))
        FailList();
}

void SerialLink::ListPhaseTick() {
    // Bytes that came while the program was busy are no silence.
    const uint64_t before = rx_.received();
    PollLine();
    if (state_ != LinkState::Connecting || rx_.received() != before)
        return;
    if (heldCopy_) {
        ResolveHeld(false);
        return;
    }
    if (undecided_) {
        // Neither the copy nor the block that would tell came: two things
        // went wrong, and nothing tells where the lists stand.
        FailList();
        return;
    }
    if (listDone_) {
        FinishList();
        return;
    }
    if (++listAsks_ > RetryTimes()) {
        FailList();
        return;
    }
    AskListBlockAgain();
}

void SerialLink::FinishList() {
    timerFail_->stop();
    lists_.Fill(sectionAudio_, sectionFiles_);
    sectionAudio_.clear();
    sectionFiles_.clear();
    queue_.Close();
    view_.deviceListsChanged();
    ToIdle();
    SendReadSpace();
}

void SerialLink::FailList() {
    // The lists stay empty, and without them the link is not connected.
    timerFail_->stop();
    undecided_ = false;
    heldCopy_ = false;
    connected_ = false;
    sectionAudio_.clear();
    sectionFiles_.clear();
    ToIdle();
    DropPendingBytes();
    queue_.Close();
    SetPanel(texts::ListFailed());
}

void SerialLink::OnListBlock(int section, std::span<const uint8_t> block) {
    SetPanel(texts::ListProcessing());
    queue_.ShowListProgress(texts::ListCaption(), texts::ListTitle());
    const uint8_t* b = block.data();
    if (section == 1 || section == 2 || section == 4)
        ParseAudioRecords(b, section, sectionAudio_);
    else if (section == 3)
        ParseFileRecord(b, sectionFiles_);
}

// ------------------------------------------------------ Space and records

void SerialLink::SendReadSpace() {
    if (!connected_) {
        ToIdle();
        messages_.showMessage(texts::Disconnected(), PromptIcon::Error);
        return;
    }
    if (state_ != LinkState::Idle) {
        messages_.showMessage(texts::Busy(), PromptIcon::Information);
        return;
    }
    ClearStatusText();
    answer_ = false;
    state_ = LinkState::ReadingSpace;
    Send(InitCommandTable().readSpace);
    SetPanel(texts::ReceiveInfoOk());
    ArmDeadline(3 * RespondPeriodMs(), LinkState::ReadingSpace, texts::ReadSpaceFailed());
}

void SerialLink::ShowSpacePanels() {
    view_.setPanelText(1, texts::TotalPanel(space_.totalKB));
    view_.setPanelText(2, texts::SpacePanel(space_.freeKB));
}

void SerialLink::SendReadRecord(int page) {
    const int k = lists_.count(page) + 1;
    if (k > 255)
        return;  // the argument is one byte; no mode holds that many records
    Send(ModeCommandFrame(RecorderCommand::ReadRecord, ModeOfPage(page), static_cast<uint8_t>(k)));
    state_ = LinkState::ReadingRecord;
    answer_ = false;
    ArmDeadline(3 * RespondPeriodMs(), LinkState::ReadingRecord, texts::ReadRecordFailed());
}

void SerialLink::HandleReadingRecord(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n == 3) {
        if (b[1] == 0xE0) {
            ToIdle();
            answer_ = true;
            messages_.showMessage(texts::ReceiveSingleFileFail(), PromptIcon::Information);
        } else {
            answer_ = true;
        }
        return;
    }
    if (!CheckBlockSum(b)) {
        // The recorder sends the block again, once the line is quiet; the
        // read's deadline stands.
        AskRecordAgainWhenQuiet(frame);
        return;
    }
    Send(BlockReply(kReplyEnd, b[129]));
    AddNewRecord(currentPage_, b);
    answer_ = true;
    commandCounter_ = 0;
    ToIdle();
    SendReadSpace();
}

void SerialLink::AddNewRecord(int page, const uint8_t* block) {
    if (page == PageFile) {
        lists_.Append(ParseFileRecordEntry(block));
    } else {
        std::vector<AudioListEntry> added;
        ParseAudioRecords(block, page == PageMsg ? 1 : 4, added);
        for (auto& e : added)
            lists_.Append(page, std::move(e));
    }
    view_.deviceListsChanged();
}

// ------------------------------------------------------------- Timers

void SerialLink::TimerSendTimer() {
    if (answer_)
        return;
    if (OwnerOf(state_)) {
        // What came while the program was busy is taken in first: a tick
        // whose wait it ended (the answer came, and the timer was stopped or
        // started anew) judges nothing.
        const uint64_t run = commandTimerRuns_;
        PollLine();
        if (answer_ || run != commandTimerRuns_)
            return;
        if (LinkOperation* op = OwnerOf(state_))
            op->TimerSend(state_);
        return;
    }
    switch (state_) {
    case LinkState::Connecting:
        PollLine();  // an echo that came while the program was busy
        if (answer_ || state_ != LinkState::Connecting)
            break;
        if (connectCounter_ <= 2) {
            SetPanel(texts::ConnectTry(connectCounter_));
            Send(InitCommandTable().connect);
            ++connectCounter_;
        } else {
            timerSend_->stop();
            ToIdle();
            connected_ = false;
            queue_.Close();
            SetPanel(texts::ConnectFailed());
        }
        break;
    case LinkState::Disconnecting:
        if (commandCounter_ <= 2) {
            Send(InitCommandTable().disconnect);
            ++commandCounter_;
        } else {
            timerSend_->stop();
            ToIdle();
            SetPanel(texts::ClosePortError());
        }
        break;
    default:
        break;
    }
}

void SerialLink::TimerFailTimer() {
    if (state_ == LinkState::Connecting && echoSeen_) {
        ListPhaseTick();
        return;
    }
    if (OwnerOf(state_)) {
        // As for the command timer: what came meanwhile first.  Bytes that
        // end no wait (a stray byte, the rest of a damaged block) leave the
        // tick to count, so the wait keeps its limit.
        const uint64_t run = blockTimerRuns_;
        PollLine();
        if (run != blockTimerRuns_)
            return;
        if (LinkOperation* op = OwnerOf(state_)) {
            op->TimerFail(state_);
            return;
        }
    }
    timerFail_->stop();
}

}  // namespace tethra::serial
