// The end of a download before its last block: the all-zero abort block, and
// then the proof and clean-up of the partial record the recorder may have
// stored from it.
//
// A record on the recorder is deleted only when it is proven to be the
// partial record of this download: the recorder's record count of the mode
// was known when the file started, no record was made since, the record read
// back under the number the file took is the one this file gave it, and the
// number after it holds none.  Otherwise nothing is deleted and the user is
// told.
#pragma once

#include "SerialFrames.h"

#include <tethra/platform/timers.h>

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace tethra::serial {

class LinkContext;
class TransferOps;

class PartialRecord {
public:
    // What the download knew when it broke off.
    struct Facts {
        int page = 0;
        int rate = 0;
        int record = 0;  // the number the file being written takes
        int blocks = 0;  // data blocks of it the recorder answered
        // The FileHead the recorder took for the partial record, as its
        // FileRecord shows it (all zero when the abort block took the
        // FileHead's place).
        std::array<uint8_t, kPayloadSize - 1> head{};
        // The recorder's record count of the page was known when the file
        // started, and the prompts seen until then.
        bool countProven = false;
        uint64_t promptsAtProbe = 0;
        // The abort ends a failed download (not the user's Cancel), or a
        // source file that could no longer be read.
        bool afterFailure = false;
        bool sourceFailed = false;
    };

    PartialRecord(LinkContext& link, TransferOps& ops);
    ~PartialRecord();

    // Sends the abort block; panelText (if any) is shown.
    void Start(const Facts& facts, const QString& panelText);
    bool active() const { return phase_ != Phase::None; }
    // The frames that come are the answers to a read of a record.
    bool readingRecord() const { return phase_ == Phase::ReadBack || phase_ == Phase::CheckCount; }
    void Receive(std::span<const uint8_t> frame);
    // The block timer's tick in the state DownloadBlocks.
    void TimerFail();
    // Stops without an end (the download failed or Connect starts afresh).
    void Reset();

private:
    enum class Phase {
        None,
        AbortSent,
        DeleteWait,
        ReadBack,    // the record the abort left is read back before it is deleted
        CheckCount,  // and the number after it, which must hold none
        DeleteSent,
    };
    // How an abort ended on the recorder.
    enum class End {
        Deleted,      // the partial record was proven to be it and deleted
        NothingLeft,  // the recorder kept nothing of the file
        MayBeLeft,    // nothing could be proven: a partial record may be left
        NotDeleted    // the recorder refused the delete of the partial record
    };

    void SendAbortBlock();
    void SendReadBack();
    // The record the recorder answered for the partial record's number is
    // the partial record: its own number and what this file gave it match.
    bool IsPartialRecord(const uint8_t* block) const;
    void SendDelete();
    void EndAbort(End end);
    void EndUnanswered();
    // Ends the download with the text; the lists are read anew, or the
    // memory status is read.
    void Finish(const QString& text, bool rereadLists, bool readSpace);
    ModeCode mode() const;

    LinkContext& link_;
    TransferOps& ops_;
    std::unique_ptr<platform::Timer> deleteWait_;
    Phase phase_ = Phase::None;
    Facts facts_;
    const Block abortBlock_ = AbortBlock();
    // The bytes come from the line when the abort block went out.
    uint64_t abortMark_ = 0;
};

}  // namespace tethra::serial
