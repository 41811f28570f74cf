// When the bytes of an upload could have come: the upload's questions (the
// UploadFile command, each reply to a block) and the blocks they brought,
// each with its time.  Blocks carry no number, so a block sent twice can only
// be told by its time: bytes that come sooner than the line can carry the
// question and its answer were on their way before the question, and a copy
// of the block just answered that comes far sooner than any answer did was
// delivered twice.
#pragma once

#include "SerialFrames.h"

#include <cstdint>
#include <span>

namespace tethra::serial {

class LinkContext;

class AnswerTiming {
public:
    explicit AnswerTiming(LinkContext& link) : link_(link) {}

    // A new record: nothing is known of the recorder's answers yet.
    void Start();
    // Says a question that asks the recorder for a block (no purge), noting
    // what had come and when it began to go out.
    void Ask(const Bytes& question);
    // More bytes have come since the last question than the line can have
    // brought of its answer by now: some were sent before the recorder
    // could have had the question (a block sent twice).
    bool MoreThanAnAnswer() const;
    // The block is a copy of the one taken last, delivered twice.
    bool IsLateCopy(const uint8_t* block, int64_t nowMs) const;
    // A block was taken at nowMs; asAnswer: nothing marks it as unasked, and
    // its time counts among the recorder's answers.
    void Took(std::span<const uint8_t> block, bool asAnswer, int64_t nowMs);

private:
    static constexpr int64_t kNoAnswerYet = INT64_MAX;

    LinkContext& link_;
    // When the last question began to go out (real time), its length, and
    // the bytes received until then.
    int64_t askedAtNs_ = 0;
    size_t askedBytes_ = 0;
    uint64_t askedMark_ = 0;
    bool haveAskedAt_ = false;
    // When it went out (the timers' clock), the block taken last, and the
    // shortest time the recorder took to answer a question of this record.
    int64_t askedMs_ = -1;
    Block lastBlock_{};
    bool haveLastBlock_ = false;
    int64_t fastestAnswerMs_ = kNoAnswerYet;
};

}  // namespace tethra::serial
