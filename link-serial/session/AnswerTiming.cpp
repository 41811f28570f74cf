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
}

void AnswerTiming::Ask(const Bytes& question) {
    askedMark_ = link_.bytesReceived();
    askedBytes_ = question.size();
    askedAtNs_ = link_.timers().nowNs();
    haveAskedAt_ = true;
    link_.Send(question, false);
    askedMs_ = link_.timers().nowMs();
}

bool AnswerTiming::MoreThanAnAnswer() const {
    if (!haveAskedAt_ || !link_.lineInRealTime())
        return false;
    // Counted first, the clock read after: a look held up between the two
    // only gives the answer more time.  However late the look, the count
    // holds every byte come so far, so bytes still streaming in that were
    // sent before the question could arrive are caught.  A driver or an
    // adapter that hands bytes over late only makes the count smaller.
    const uint64_t come = link_.bytesArrived() - askedMark_;
    const int64_t elapsedNs = link_.timers().nowNs() - askedAtNs_;
    return come > static_cast<uint64_t>(MostAnswerBytes(elapsedNs, askedBytes_));
}

bool AnswerTiming::IsLateCopy(const uint8_t* b, int64_t now) const {
    // A copy of the block just answered that comes much sooner after the
    // reply than any block of this upload took to answer one: the line
    // delivered the block twice.  A recording or file may hold the same
    // bytes twice in a row, but the recorder then needs the time of a whole
    // exchange to send them.
    if (!haveLastBlock_ || askedMs_ < 0 || fastestAnswerMs_ == kNoAnswerYet)
        return false;
    if (std::memcmp(lastBlock_.data(), b, kBlockSize) != 0)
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

}  // namespace tethra::serial
