#include "AnswerTiming.h"

#include "LinkContext.h"

#include <tethra/platform/timers.h>

#include <algorithm>
#include <cstring>

namespace tethra::serial {

namespace {

// A copy of a block comes at least this much sooner than any answer did.
constexpr int64_t kCopyMarginMs = 4;

}  // namespace

void AnswerTiming::Start() {
    haveLastBlock_ = false;
    fastestAnswerMs_ = kNoAnswerYet;
    slowestAnswerMs_ = 0;
    // Nothing is owed: the first question's answer starts where the bytes
    // come to when it goes out.
    askedThrough_ = 0;
    askedBefore_ = 0;
    answerStart_ = 0;
    owedBefore_ = 0;
    haveAskedAt_ = false;
}

void AnswerTiming::Ask(const Bytes& question, size_t answerBytes, size_t leadBytes) {
    // Counted just before the write: every byte come by then (read, or still
    // waiting in the port or the driver) was sent before the recorder could
    // have the question.
    const uint64_t come = link_.bytesArrived();
    owedBefore_ = askedThrough_ > come ? askedThrough_ - come : 0;
    askedBefore_ = askedThrough_;
    answerStart_ = std::max(come, askedThrough_) + leadBytes;
    askedThrough_ = answerStart_ + answerBytes;
    askedMark_ = come;
    askedBytes_ = question.size();
    askedAtNs_ = link_.timers().nowNs();
    haveAskedAt_ = true;
    answerBegun_ = false;
    link_.Send(question, false);
    askedMs_ = link_.timers().nowMs();
}

uint64_t AnswerTiming::Owed() const {
    const uint64_t come = link_.bytesArrived();
    return askedThrough_ > come ? askedThrough_ - come : 0;
}

bool AnswerTiming::AnswerUnderWay() const {
    const uint64_t come = link_.bytesArrived();
    return come != askedMark_ && come != answerStart_ && come < askedThrough_;
}

bool AnswerTiming::BeyondAsked() const { return haveAskedAt_ && link_.bytesArrived() > askedThrough_; }

bool AnswerTiming::MoreThanAnAnswer() const {
    if (!haveAskedAt_ || !link_.lineInRealTime())
        return false;
    // Counted first, the clock read after: a look held up between the two
    // only gives the answer more time.  However late the look, the count
    // holds every byte come so far, so bytes still streaming in that were
    // sent before the question could arrive are caught.  A driver or an
    // adapter that hands bytes over late only makes the count smaller.
    // What was owed before the question may come at any time.
    const uint64_t come = link_.bytesArrived() - askedMark_;
    const int64_t elapsedNs = link_.timers().nowNs() - askedAtNs_;
    return come > owedBefore_ + static_cast<uint64_t>(MostAnswerBytes(elapsedNs, askedBytes_));
}

void AnswerTiming::ForgetOwed() { Realign(link_.bytesArrived()); }

void AnswerTiming::Realign(uint64_t end) {
    askedThrough_ = end;
    askedBefore_ = std::min(askedBefore_, end);
    answerStart_ = std::min(answerStart_, end);
    owedBefore_ = 0;
}

void AnswerTiming::NoteBytes(int64_t nowMs) {
    // Only an answer that waited for nothing owed before it tells how long
    // the recorder takes to begin one.
    if (answerBegun_ || askedMs_ < 0 || link_.bytesArrived() <= answerStart_)
        return;
    answerBegun_ = true;
    if (owedBefore_ == 0)
        slowestAnswerMs_ = std::max(slowestAnswerMs_, nowMs - askedMs_);
}

bool AnswerTiming::SameAsLast(const uint8_t* b) const {
    return haveLastBlock_ && std::memcmp(lastBlock_.data(), b, kBlockSize) == 0;
}

bool AnswerTiming::IsLateCopy(const uint8_t* b, int64_t now) const {
    // A copy of the block just answered that comes much sooner after the
    // reply than any block of this upload took to answer one: the line
    // delivered the block twice.  A recording or file may hold the same
    // bytes twice in a row, but the recorder then needs the time of a whole
    // exchange to send them.
    if (askedMs_ < 0 || fastestAnswerMs_ == kNoAnswerYet || !SameAsLast(b))
        return false;
    // On a line that carries a block in no time (a pseudo-terminal) the
    // answers differ by the clock's step only: nothing is taken for a copy.
    const int64_t after = now - askedMs_;
    return 2 * after < fastestAnswerMs_ && after + kCopyMarginMs <= fastestAnswerMs_;
}

void AnswerTiming::Took(std::span<const uint8_t> block, bool asAnswer, int64_t now) {
    if (asAnswer && askedMs_ >= 0)
        fastestAnswerMs_ = std::min(fastestAnswerMs_, now - askedMs_);
    std::copy(block.begin(), block.end(), lastBlock_.begin());
    haveLastBlock_ = true;
}

int64_t AnswerTiming::AnswerWaitMs(int64_t minMs) const { return std::max(minMs, 2 * slowestAnswerMs_); }

}  // namespace tethra::serial
