#include "RecordProbe.h"

#include "DownloadJob.h"
#include "LinkContext.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "UploadJob.h"

#include <utility>
#include <vector>

namespace tethra::serial {

namespace {

// Period of the watch for a free link after a job, when the recorder told of
// a record during the job.
constexpr int kListsWatchMs = 50;

}  // namespace

RecordProbe::RecordProbe(LinkContext& link, TransferOps& ops) : link_(link), ops_(ops) {
    listsWatch_ = link_.timers().createTimer([this] { ReadWhatTheListsLack(); });
}

RecordProbe::~RecordProbe() = default;

void RecordProbe::Reset() {
    active_ = false;
    listsWatch_->stop();
    due_ = false;  // the lists are read anew
}

int RecordProbe::RecordAnswerLength(std::span<const uint8_t> bytes) {
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (b[0] != 0x00)
        return static_cast<int>(kBlockSize);
    if (n < 2)
        return 0;
    const uint8_t c = b[1];
    const bool shortFrame =
        c == 0xE0 || c == 0xA0 || c == 0x50 || c == kReplyNext || c == kReplyEnd || c == kReplyResend;
    return shortFrame ? 3 : static_cast<int>(kBlockSize);
}

bool RecordProbe::IsRecordRefusal(const uint8_t* b, size_t n, int page) {
    return n == 3 && IsRefusal(b, n, CommandCode(RecorderCommand::ReadRecord, ModeOfPage(page)));
}

bool RecordProbe::TakeRecordBlock(LinkContext& link, std::span<const uint8_t> block) {
    const uint8_t* b = block.data();
    if (!CheckBlockSum(b)) {
        // The recorder sends it again, once the line is quiet; the block
        // timer keeps counting from the read.
        link.AskRecordAgainWhenQuiet(block);
        return false;
    }
    link.Send(BlockReply(kReplyEnd, b[129]));
    link.StopBlockTimer();
    return true;
}

void RecordProbe::Start(For purpose, int page) {
    for_ = purpose;
    page_ = page;
    link_.Enter(LinkState::DownloadCommand);
    active_ = true;
    link_.StopCommandTimer();
    link_.SetAnswered(true);  // the command timer has nothing to repeat
    if (!link_.recorderLists().holdsAll(page)) {
        // The recorder's numbering has a gap: the records beyond it cannot
        // be placed, and its record count is not known.
        Done(false);
        return;
    }
    Send();
}

void RecordProbe::Send() {
    number_ = link_.recorderLists().count(page_) + 1;
    if (number_ > 0xFF) {
        Done(false);
        return;
    }
    link_.DropPendingBytes();
    link_.Send(ModeCommandFrame(RecorderCommand::ReadRecord, ModeOfPage(page_), static_cast<uint8_t>(number_)));
    link_.RestartBlockTimer();
}

void RecordProbe::Receive(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n == 3) {
        if (IsRecordRefusal(b, n, page_)) {
            // No record after the list: the list holds all the recorder has.
            link_.StopBlockTimer();
            link_.recorderLists().SetUpToDate(page_);
            Done(true);
        }
        return;  // a stale reply, or a prompt (the link took it)
    }
    if (!TakeRecordBlock(link_, frame))
        return;
    // Records the list lacks: each is added when it goes on with the list's
    // numbering.  A record that does not lies beyond a gap; nothing after
    // it can be placed.
    RecorderLists& lists = link_.recorderLists();
    const int before = lists.count(page_);
    bool gap = false;
    if (page_ == PageFile) {
        FileListEntry e = ParseFileRecordEntry(b);
        if (e.number == number_)
            lists.Append(std::move(e));
        else
            gap = true;
    } else {
        std::vector<AudioListEntry> found;
        ParseAudioRecords(b, page_ == PageMsg ? 1 : 4, found);
        gap = found.empty();
        for (auto& e : found) {
            if (e.number != lists.count(page_) + 1) {
                gap = true;
                break;
            }
            lists.Append(page_, std::move(e));
        }
    }
    if (lists.count(page_) != before) {
        added_ = true;
        link_.view().deviceListsChanged();
    }
    if (gap) {
        lists.SetHoldsAll(page_, false);
        Done(false);
        return;
    }
    Send();
}

void RecordProbe::Done(bool proven) {
    link_.StopBlockTimer();
    active_ = false;
    switch (for_) {
    case For::Lists: ProbeNextPageFrom(page_ + 1); return;
    case For::Upload: ops_.upload().ProbeDone(); return;
    case For::Download: ops_.download().ProbeDone(proven); return;
    }
}

void RecordProbe::TimerFail() {
    if (link_.blockTry() <= link_.RetryTimes()) {
        link_.CountBlockTry();
        return;
    }
    // The recorder answers no read of its records: the transfer would meet
    // the same silence.
    active_ = false;
    switch (for_) {
    case For::Lists:
        // The lists stay marked out of date: the next transfer reads what
        // its page lacks.  The status keeps what the job ended with.
        link_.StopBlockTimer();
        link_.ToIdle();
        return;
    case For::Upload: ops_.upload().ProbeUnanswered(); return;
    case For::Download: ops_.download().ProbeUnanswered(); return;
    }
}

// ------------------------------------ After a job or a busy moment: the lists

void RecordProbe::ReadWhenFree() {
    // A record the recorder made while a job or an exchange held the link
    // (its prompt was only noted then) is read as a prompt at rest would
    // have it read, in whichever mode it went to: the prompt does not say
    // which.
    const RecorderLists& lists = link_.recorderLists();
    for (int page : {PageMsg, PageStudy, PageFile})
        due_ = due_ || lists.outOfDate(page);
    if (due_)
        listsWatch_->start(1);  // once this event is done
}

void RecordProbe::ReadWhatTheListsLack() {
    const bool jobRunning = ops_.uploadJobRunning() || ops_.downloadJobRunning();
    if (!due_ || jobRunning || ops_.reconnectDue() || !link_.connected()) {
        // A new job reads its own page first and looks again at its end; a
        // Connect about to run reads every list anew.
        listsWatch_->stop();
        if (!jobRunning)
            due_ = false;
        return;
    }
    if (link_.state() != LinkState::Idle) {
        // The job's last exchange (the memory status) is still on.
        if (listsWatch_->period() != kListsWatchMs)
            listsWatch_->start(kListsWatchMs);
        return;
    }
    listsWatch_->stop();
    due_ = false;
    added_ = false;
    ProbeNextPageFrom(PageMsg);
}

void RecordProbe::ProbeNextPageFrom(int page) {
    const RecorderLists& lists = link_.recorderLists();
    for (; page <= PageFile; ++page) {
        if (lists.outOfDate(page) && lists.holdsAll(page)) {
            Start(For::Lists, page);
            return;
        }
    }
    active_ = false;
    link_.ToIdle();
    if (added_)
        link_.SendReadSpace();  // the new records took memory
}

}  // namespace tethra::serial
