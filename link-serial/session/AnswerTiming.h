// When and where the bytes of an upload could have come: the upload's
// questions (the UploadFile command, each reply to a block, each ask for a
// block again) and the blocks they brought.  Blocks carry no number, so
// which question a block answers can only be told by where it stands in the
// stream of bytes and when it came:
//  - the recorder answers the questions in the order they reached it, each
//    once it has sent what it owed before, so every question owns a place in
//    the stream: its answer starts where the answers to the questions before
//    it end, and never before the bytes that had come when it went out;
//  - bytes beyond everything asked for were never asked for (a block the line
//    delivered twice);
//  - bytes that come after a question sooner than the line can carry the
//    question and its answer were on their way before it.
// Places count the bytes come from the line since the link opened (taken in,
// or still waiting in the port or the driver), as LinkContext::bytesArrived.
#pragma once

#include "SerialFrames.h"

#include <cstdint>
#include <span>

namespace tethra::serial {

class LinkContext;

class AnswerTiming {
public:
    explicit AnswerTiming(LinkContext& link) : link_(link) {}

    // A new record: nothing asked, nothing owed.
    void Start();
    // Says a question (no purge) whose answer is answerBytes long, after
    // leadBytes that come first (the acknowledgement before a first block).
    // The place of its answer and the count of what had come are taken just
    // before it goes out: nothing that had come by then answers it.
    void Ask(const Bytes& question, size_t answerBytes, size_t leadBytes = 0);
    // Bytes the recorder still owes for the questions said so far.
    uint64_t Owed() const;
    // Where the answer to the last question starts.
    uint64_t answerStart() const { return answerStart_; }
    // The block that ended at that place was asked for by a question before
    // the last one (an ask for the block again brought it): it lies wholly
    // in what those questions asked for, before the last one's answer.
    bool AskedBeforeTheLastQuestion(uint64_t end) const { return end <= askedBefore_ && end <= answerStart_; }
    // The recorder is sending what it was asked for: bytes have come since
    // the last question, and not all it owes.
    bool AnswerUnderWay() const;
    // The recorder has sent something it was not asked for: more bytes have
    // come than every question asked for.
    bool BeyondAsked() const;
    // More bytes have come since the last question than it and what was owed
    // before it can account for by now: some were on their way before it.
    bool MoreThanAnAnswer() const;
    // What was owed is taken as lost (the line broke it up): nothing is owed
    // beyond what has come.
    void ForgetOwed();
    // A block that ended at that place answered the questions said so far:
    // nothing is owed beyond it.
    void Realign(uint64_t end);
    // Bytes have come at nowMs: the first of an answer tells how long the
    // recorder took to begin it.
    void NoteBytes(int64_t nowMs);
    // The block is a copy of the one taken last, delivered twice.
    bool IsLateCopy(const uint8_t* block, int64_t nowMs) const;
    // The block is the one taken last.
    bool SameAsLast(const uint8_t* block) const;
    // A block was taken at nowMs; asAnswer: nothing marks it as unasked, and
    // its time counts among the recorder's answers.
    void Took(std::span<const uint8_t> block, bool asAnswer, int64_t nowMs);
    // When the last question went out (the timers' clock), and how long the
    // recorder may take to answer one: twice the longest it took to begin
    // an answer in this record so far, at least minMs.
    int64_t askedMs() const { return askedMs_; }
    int64_t AnswerWaitMs(int64_t minMs) const;

private:
    static constexpr int64_t kNoAnswerYet = INT64_MAX;

    LinkContext& link_;
    // When the last question began to go out (real time), its length, the
    // bytes come until then, and what was still owed for the questions
    // before it.
    int64_t askedAtNs_ = 0;
    size_t askedBytes_ = 0;
    uint64_t askedMark_ = 0;
    uint64_t owedBefore_ = 0;
    bool haveAskedAt_ = false;
    // The place of the last question's answer, and the end of everything
    // asked for, by then and before the last question.
    uint64_t answerStart_ = 0;
    uint64_t askedThrough_ = 0;
    uint64_t askedBefore_ = 0;
    // When it went out (the timers' clock), the block taken last, and the
    // shortest and the longest time the recorder took to answer a question
    // of this record.
    int64_t askedMs_ = -1;
    bool answerBegun_ = false;
    Block lastBlock_{};
    bool haveLastBlock_ = false;
    int64_t fastestAnswerMs_ = kNoAnswerYet;
    int64_t slowestAnswerMs_ = 0;
};

}  // namespace tethra::serial
