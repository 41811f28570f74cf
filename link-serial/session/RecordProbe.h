// The records a list lacks, read from the recorder: ReadRecord for the number
// after the page's list, again and again, until the recorder says it holds
// none.  A transfer reads its page so before it starts (the list is brought
// up to date, and the number a download's record will take is known for
// sure), and the lists are read so after a job during which the recorder told
// of a new record, or after any exchange during which it did (its prompt was
// only noted while the link was busy).
//
// The reads run in the link's state DownloadCommand.  The answer to a read is
// a record block, answered 0xA7 (0xE8 when damaged: the recorder sends it
// again), or the refusal 00 E0 5m when the recorder has no such record.
#pragma once

#include "SerialFrames.h"

#include <tethra/platform/timers.h>

#include <cstdint>
#include <memory>
#include <span>

namespace tethra::serial {

class LinkContext;
class TransferOps;

class RecordProbe {
public:
    // What a probe is for: a transfer about to start, or the lists after a
    // job.
    enum class For { Download, Upload, Lists };

    RecordProbe(LinkContext& link, TransferOps& ops);
    ~RecordProbe();

    // Asks for the records after the page's list, adding those the recorder
    // has to the list; the part it is for goes on when the recorder has no
    // more (or its numbering has a gap).
    void Start(For purpose, int page);
    bool active() const { return active_; }
    void Receive(std::span<const uint8_t> frame);
    // The block timer's tick while a read waits for its answer.
    void TimerFail();

    // A job has ended, or the recorder told of a new record while the link
    // was busy: the lists that are out of date are read for what they lack
    // once the link is free and no job runs (ReadWhatTheListsLack).
    void ReadWhenFree();
    bool readDue() const { return due_; }
    // Connect reads the lists anew.
    void Reset();

    // The answers to a read of records, shared with the read-back of a
    // partial record.  Length of the frame at the head: the record block
    // (its first byte is the record number), or a 3-byte refusal, stale
    // reply or prompt.
    static int RecordAnswerLength(std::span<const uint8_t> bytes);
    // A record block answered with 0xA7 (0xE8 when damaged: the recorder
    // sends it again); false when it was damaged.
    static bool TakeRecordBlock(LinkContext& link, std::span<const uint8_t> block);
    static bool IsRecordRefusal(const uint8_t* b, size_t n, int page);

private:
    void Send();
    // The probe has ended; proven tells whether the recorder's record count
    // of the page is known now.
    void Done(bool proven);
    void ReadWhatTheListsLack();
    // Probes the next page from this one on that is out of date; when none
    // is left the link is given back (with the memory status when records
    // were added).
    void ProbeNextPageFrom(int page);

    LinkContext& link_;
    TransferOps& ops_;
    std::unique_ptr<platform::Timer> listsWatch_;

    bool active_ = false;
    For for_ = For::Download;
    int page_ = 0;
    int number_ = 0;  // the record number asked for
    // The recorder told of a record during the job just ended; and whether
    // the reading of what the lists lack added any.
    bool due_ = false;
    bool added_ = false;
};

}  // namespace tethra::serial
