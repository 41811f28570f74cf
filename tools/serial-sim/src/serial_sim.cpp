/*
 * Simulates the serial side of a recorder for tests. Bytes from the PC enter through receive, are
 * paced by the baud rate into timed arrivals, and are cut into commands or 130-byte download
 * blocks that onCommand and the block handlers answer. Every answer goes through sendOut, which
 * applies queued faults and chunking and queues timed pieces in out_. takeOutput hands out what
 * has crossed the line by a given time, and nextOutputTime says when to call it next. The record
 * lists, memory units, clock and the block exchange under way (wait_, blocks_, blockIdx_) are
 * shared by all handlers; arrivals, stale input and deferred replies are handled as receive and
 * takeOutput move time on.
 */
#include "tethra/serial_sim.h"

#include <algorithm>

#include "sim_frames.h"

namespace tethra::sim {

namespace {

// kAck and kFail open the recorder's answers to commands. The three reply codes are what the PC
// sends after each block the recorder sends, and what the recorder itself sends after each
// download block.
constexpr uint8_t kAck = 0xA0;
constexpr uint8_t kFail = 0xE0;
constexpr uint8_t kReplyNext = 0xA8;
constexpr uint8_t kReplyAgain = 0xE8;
constexpr uint8_t kReplyStop = 0xA7;

// Maps the low nibble of a list command to its mode; 0 and 5 to 15 give no mode, so such commands
// are refused.
std::optional<SimMode> modeFromNibble(uint8_t nibble) {
  switch (nibble) {
    case 1: return SimMode::Todo;
    case 2: return SimMode::Msg;
    case 3: return SimMode::File;
    case 4: return SimMode::Study;
    default: return std::nullopt;
  }
}

}  // namespace

SerialRecorderSim::SerialRecorderSim() = default;

// Msg and File both land on msg_, so callers check for File first and use files_ for it.
std::vector<SimAudioRecord>& SerialRecorderSim::audio(SimMode m) {
  switch (m) {
    case SimMode::Todo: return todo_;
    case SimMode::Study: return study_;
    default: return msg_;
  }
}

std::vector<SimFileRecord>& SerialRecorderSim::files() { return files_; }

size_t SerialRecorderSim::recordLimit(SimMode m) {
  switch (m) {
    case SimMode::Msg: return 199;
    case SimMode::Study: return 10;
    default: return 50;
  }
}

void SerialRecorderSim::setMemory(uint8_t unitCode, uint16_t totalUnits, uint16_t freeUnits, uint8_t status) {
  unitCode_ = unitCode;
  totalUnits_ = totalUnits;
  freeUnits_ = freeUnits;
  status_ = status;
}

// Size of one memory unit in KB by unit code. Unknown codes give 0, which makes unitsFor return 0,
// so records then use no units and downloads are never judged full.
unsigned SerialRecorderSim::unitKB() const {
  if (unitCode_ >= 1 && unitCode_ <= 3) return 4;
  if (unitCode_ >= 4 && unitCode_ <= 5) return 8;
  if (unitCode_ >= 6 && unitCode_ <= 7) return 16;
  return 0;
}

// Rounds up to whole units and caps at 0xFFFF: with 4 KB units, 5000 bytes give (5000 + 4095) /
// 4096 = 2 units.
uint16_t SerialRecorderSim::unitsFor(size_t bytes) const {
  const size_t unit = size_t{unitKB()} * 1024;
  if (unit == 0) return 0;
  const size_t units = (bytes + unit - 1) / unit;
  return static_cast<uint16_t>(std::min<size_t>(units, 0xFFFF));
}

void SerialRecorderSim::addFault(Fault f) { faults_.push_back(std::move(f)); }

// Offsets at which every frame sent without a Split fault is cut into pieces, each following the
// one before by delayMs.
void SerialRecorderSim::setChunking(std::vector<size_t> splitAt, int delayMs) {
  chunkAt_ = std::move(splitAt);
  chunkDelayMs_ = delayMs;
}

void SerialRecorderSim::setSilent(bool silent) {
  silent_ = silent;
  if (silent) {  // what was on its way is lost with the cable
    out_.clear();
    held_.clear();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Output

bool SerialRecorderSim::dropped(uint64_t seq) const {
  return std::find(dropped_.begin(), dropped_.end(), seq) != dropped_.end();
}

// A frame counts as delivered once any later frame has fully crossed the line, since
// deliveredThrough_ keeps the highest sequence seen. A Merge frame, whose bytes travel in the next
// frame, thus counts as delivered with it.
bool SerialRecorderSim::delivered(uint64_t seq) const { return !dropped(seq) && seq <= deliveredThrough_; }

// Queues one frame and returns its sequence number, which sendWaitedBlock keeps so actOnBlockReply
// can ask whether that block was dropped or delivered. A queued fault takes precedence over
// ownFault, which only the upload pause passes.
uint64_t SerialRecorderSim::sendOut(std::vector<uint8_t> frame, bool isBlock, int64_t now, const Fault* ownFault) {
  const uint64_t seq = nextSeq_++;
  if (silent_) {
    dropped_.push_back(seq);
    return seq;
  }
  std::optional<Fault> fault;
  // A BadChecksum or blocksOnly fault waits at the front for the next block, and faults behind it
  // wait too, so commands go out without a fault until a block comes.
  if (!faults_.empty() && ((faults_.front().kind != FaultKind::BadChecksum && !faults_.front().blocksOnly) || isBlock)) {
    fault = std::move(faults_.front());
    faults_.pop_front();
  }
  if (!fault && ownFault) fault = *ownFault;
  int64_t start = now;
  int pieceDelay = chunkDelayMs_;
  std::vector<size_t> cuts = chunkAt_;
  int copies = 1;
  if (fault) {
    switch (fault->kind) {
      case FaultKind::Drop:
        dropped_.push_back(seq);
        return seq;
      case FaultKind::Merge:
        // The frame is kept in held_ and goes out in front of the next frame sent; its sequence
        // number is never queued.
        held_.insert(held_.end(), frame.begin(), frame.end());
        return seq;
      case FaultKind::BadChecksum:
        // Byte 129 holds the block checksum (see makeBlock); raising it by one makes the sum no
        // longer match the bytes.
        frame[129] = static_cast<uint8_t>(frame[129] + 1);
        break;
      case FaultKind::Delay:
        start += fault->delayMs;
        break;
      case FaultKind::Duplicate:
        copies = 2;
        break;
      case FaultKind::Split:
        cuts = fault->splitAt;
        pieceDelay = fault->delayMs;
        break;
    }
  }
  // Bytes held by an earlier Merge lead, so cut offsets count from the start of the combined
  // bytes.
  std::vector<uint8_t> bytes = std::move(held_);
  held_.clear();
  bytes.insert(bytes.end(), frame.begin(), frame.end());

  // Sorting and removing duplicates keeps pieces in order and non-empty; offsets of 0 or at or
  // past the end are skipped below.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // Duplicate with a delay sends the second copy as one burst piece; without a delay both copies
  // are cut and paced alike.
  const bool delayedCopy = fault && fault->kind == FaultKind::Duplicate && fault->delayMs > 0;
  for (int c = 0; c < copies; ++c) {
    if (c == 1 && delayedCopy) {
      // Due after the first copy's line time, rounded up to ms, plus the delay: 130 bytes at 9600
      // baud take 135417 us, so 136 ms.
      Pending p{start + (lineUs(bytes.size()) + 999) / 1000 + fault->delayMs, bytes, 0};
      p.burst = true;
      if (!out_.empty()) p.due = std::max(p.due, out_.back().due);
      out_.push_back(std::move(p));
      continue;
    }
    size_t from = 0;
    int64_t due = start;
    // Queues bytes [from, to) as one piece. Only the last piece of a copy carries seq, so the
    // frame counts as delivered only once its end has gone out.
    auto push = [&](size_t to, bool last) {
      Pending p{due, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(to)),
                last ? seq : 0};
      if (!out_.empty()) p.due = std::max(p.due, out_.back().due);  // the line keeps its order
      // The next piece follows this one by the delay, counted from when this
      // one goes out (a frame queued behind others keeps its pauses).
      due = p.due + pieceDelay;
      out_.push_back(std::move(p));
      from = to;
    };
    for (size_t cut : cuts) {
      // Example: cuts {64} on a 130-byte block give pieces of 64 and 66 bytes, the second due
      // pieceDelay ms after the first.
      if (cut > from && cut < bytes.size()) push(cut, false);
    }
    push(bytes.size(), true);
  }
  return seq;
}

int64_t SerialRecorderSim::lineUs(size_t bytes) const {
  if (baud_ == 0) return 0;
  // Time in us for bytes at 10 bits each, rounded up; baud 0 means an unpaced line where
  // everything takes no time.
  return (static_cast<int64_t>(bytes) * 10'000'000 + baud_ - 1) / baud_;
}

int64_t SerialRecorderSim::completionUs(const Pending& p) const {
  // Unpaced pieces complete at their due time. A burst copy also completes no earlier than the
  // previous piece, and takes no line time. Paced pieces start when due or when the line is free,
  // whichever is later, and take their line time.
  if (baud_ == 0 || p.burst) return std::max(p.due * 1000, p.burst ? outLineUs_ : 0);
  return std::max(p.due * 1000, outLineUs_) + lineUs(p.bytes.size());
}

std::vector<uint8_t> SerialRecorderSim::takeOutput(int64_t nowMs) {
  // Input is taken first so that answers it provokes up to nowMs can go out in this same call.
  takeArrivedInput(nowMs);
  resolveStaleInput(nowMs);
  takeDeferredReplies(nowMs);
  std::vector<uint8_t> bytes;
  const int64_t nowUs = nowMs * 1000;
  while (!out_.empty()) {
    auto& p = out_.front();
    const int64_t done = completionUs(p);
    if (done > nowUs) {
      // On a paced line the bytes that have crossed it by now are there already.
      const int64_t start = done - lineUs(p.bytes.size());
      if (baud_ != 0 && !p.burst && start < nowUs) {
        // Bytes crossed so far: 5 ms into a 9600-baud piece gives 5000 * 9600 / 10,000,000 = 4
        // bytes; sent keeps what earlier calls already handed out.
        const auto crossed =
            std::min(p.bytes.size(), static_cast<size_t>((nowUs - start) * baud_ / 10'000'000));
        if (crossed > p.sent) {
          bytes.insert(bytes.end(), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.sent),
                       p.bytes.begin() + static_cast<std::ptrdiff_t>(crossed));
          p.sent = crossed;
        }
      }
      // Later pieces cannot complete before this one, so the loop stops here.
      break;
    }
    // The next piece starts its line time from here.
    outLineUs_ = done;
    bytes.insert(bytes.end(), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.sent), p.bytes.end());
    if (p.seq != 0) deliveredThrough_ = std::max(deliveredThrough_, p.seq);
    out_.pop_front();
  }
  return bytes;
}

std::optional<int64_t> SerialRecorderSim::nextOutputTime() const {
  std::optional<int64_t> t;
  auto consider = [&t](int64_t v) {
    if (!t || v < *t) t = v;
  };
  // Rounded up to ms so a call at that time finds the piece complete.
  if (!out_.empty()) consider((completionUs(out_.front()) + 999) / 1000);
  if (!arriving_.empty()) consider(arriving_.front().atMs);
  // One ms past the gap, since resolveStaleInput acts only when more than inputGapMs_ has passed.
  if (!in_.empty()) consider(lastRxMs_ + inputGapMs_ + 1);
  if (!deferred_.empty()) consider(listBusyUntil_);
  return t;
}

void SerialRecorderSim::takeDeferredReplies(int64_t now) {
  // Each reply is acted on at listBusyUntil_. Sending the next paced block can push that time
  // further, so later replies wait again.
  while (!deferred_.empty() && now >= listBusyUntil_) {
    const uint8_t code = deferred_.front();
    deferred_.pop_front();
    actOnBlockReply(code, listBusyUntil_);
  }
}

void SerialRecorderSim::sendPrompt(int64_t nowMs) { sendFrame3(0x50, 0xA0, nowMs); }

void SerialRecorderSim::makeRecording(SimMode mode, SimAudioRecord record, int64_t promptAtMs) {
  // Free units are lowered but never below zero.
  freeUnits_ = static_cast<uint16_t>(freeUnits_ - std::min(freeUnits_, unitsFor(record.data.size())));
  audio(mode).push_back(std::move(record));
  sendPrompt(promptAtMs);
}

void SerialRecorderSim::recordDuringUpload(size_t afterBlock, SimMode mode, SimAudioRecord record) {
  uploadRecordings_.push_back({afterBlock, mode, std::move(record)});
}

void SerialRecorderSim::pauseInUploadBlock(size_t block, size_t afterBytes, int pauseMs, bool everySending) {
  // Only one pause is kept; a new call replaces it.
  uploadPause_ = UploadPause{block, afterBytes, pauseMs, everySending};
}

// ---------------------------------------------------------------------------------------------------------------
// Input framing

void SerialRecorderSim::receive(const uint8_t* data, size_t n, int64_t nowMs) {
  if (n == 0) return;
  if (baud_ == 0) {
    takeArrivedInput(nowMs);  // bytes still on the line from before the pacing was switched off
    feed(data, n, nowMs);
    return;
  }
  // Input bytes queue on the line behind earlier ones: at 9600 baud 3 bytes take 3125 us, so bytes
  // sent at 10 ms end at 13125 us, taken as arriving at 14 ms.
  inLineUs_ = std::max(inLineUs_, nowMs * 1000) + lineUs(n);
  arriving_.push_back({(inLineUs_ + 999) / 1000, std::vector<uint8_t>(data, data + n)});
  takeArrivedInput(nowMs);
}

void SerialRecorderSim::takeArrivedInput(int64_t now) {
  // Arrivals are in time order, since each is queued behind the line end of the one before.
  while (!arriving_.empty() && arriving_.front().atMs <= now) {
    Arriving a = std::move(arriving_.front());
    arriving_.pop_front();
    feed(a.bytes.data(), a.bytes.size(), a.atMs);
  }
}

void SerialRecorderSim::feed(const uint8_t* data, size_t n, int64_t at) {
  // Leftover bytes older than the gap are judged before the new ones join them, so a stale piece
  // never merges with fresh input.
  resolveStaleInput(at);
  in_.insert(in_.end(), data, data + n);
  lastRxMs_ = at;
  parseInput(at);
}

void SerialRecorderSim::resolveStaleInput(int64_t now) {
  if (in_.empty() || now - lastRxMs_ <= inputGapMs_) return;
  std::vector<uint8_t> piece;
  piece.swap(in_);
  // Only a leftover that is exactly one command frame is taken: it starts with 0x00 and is 8 bytes
  // after 00 60, else 3. piece[1] is read only when there are two bytes.
  if (expectBlocks_ && piece[0] == 0x00 && piece.size() == (piece.size() >= 2 && piece[1] == 0x60 ? 8u : 3u)) {
    // The PC stopped sending blocks and sent a command instead.
    expectBlocks_ = false;
    received_.push_back(piece);
    if (!silent_) onCommand(piece, now);
  }
  // Anything else is the remains of a broken frame and is dropped.
}

void SerialRecorderSim::parseInput(int64_t now) {
  for (;;) {
    if (expectBlocks_) {
      // Block mode takes whole 130-byte blocks with no search for a start byte; a shorter rest
      // waits for more bytes or for resolveStaleInput.
      if (in_.size() < frames::kBlock) return;
      Block b;
      std::copy(in_.begin(), in_.begin() + frames::kBlock, b.begin());
      in_.erase(in_.begin(), in_.begin() + frames::kBlock);
      received_.emplace_back(b.begin(), b.end());
      if (!silent_) onDownloadBlock(b, now);
      continue;
    }
    // Commands start with 0x00; anything else between frames is line noise.
    const auto start = std::find(in_.begin(), in_.end(), uint8_t{0x00});
    in_.erase(in_.begin(), start);
    if (in_.size() < 3) return;
    // Only 0x60 commands carry five more bytes; the size check above keeps in_[1] within the
    // buffer.
    const size_t len = in_[1] == 0x60 ? 8 : 3;
    if (in_.size() < len) return;
    std::vector<uint8_t> f(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
    received_.push_back(f);
    if (!silent_) onCommand(f, now);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Commands

void SerialRecorderSim::onCommand(const std::vector<uint8_t>& f, int64_t now) {
  // Both callers pass whole frames: at least 3 bytes, and 8 for code 0x60.
  const uint8_t code = f[1];
  const uint8_t arg = f[2];
  // Block replies go to the exchange under way and do not end it.
  if (code == kReplyNext || code == kReplyAgain || code == kReplyStop) {
    onBlockReply(code, now);
    return;
  }
  // Any command ends the block exchange the recorder was in.
  auto endExchange = [&] {
    wait_ = Wait::None;
    blocks_.clear();
    deferred_.clear();
  };

  if (code == 0xAA && arg == 0x55) {
    endExchange();
    startConnect(now);
    return;
  }
  if (code == 0x00) {
    endExchange();
    sendFrame3(kAck, 0x00, now);
    return;
  }
  if (code == 0x50) {
    // Memory status: status, unit code, then total and free units, each high byte first.
    sendOut({0x00, status_, unitCode_, static_cast<uint8_t>(totalUnits_ >> 8), static_cast<uint8_t>(totalUnits_ & 0xFF),
          static_cast<uint8_t>(freeUnits_ >> 8), static_cast<uint8_t>(freeUnits_ & 0xFF)},
         false, now);
    return;
  }
  if (code == 0x30) {
    sendOut({0x00, recordNo_[0], recordNo_[1], recordNo_[2], recordNo_[3], recordNo_[4]}, false, now);
    return;
  }
  if (code == 0x60) {
    const uint8_t sel = f[2];
    if (sel == 0xFD) {  // alarm: 00 60 FD 00 00 00 hh mm, FF FF clears it
      if (f[6] == 0xFF && f[7] == 0xFF) {
        alarm_.reset();
      } else if (f[6] <= 23 && f[7] <= 59) {
        alarm_ = std::make_pair(f[6], f[7]);
      } else {
        sendFrame3(kFail, 0x60, now);
        return;
      }
    } else if (sel == 0xFE) {  // record number: five values of two digits
      std::array<uint8_t, 5> v{f[3], f[4], f[5], f[6], f[7]};
      if (std::any_of(v.begin(), v.end(), [](uint8_t x) { return x > 99; })) {
        sendFrame3(kFail, 0x60, now);
        return;
      }
      recordNo_ = v;
    } else {  // clock: yy MM dd hh nn ss
      // The selector byte is itself the year here, so years 0xFD and 0xFE cannot be set, and any
      // other value above 99 fails.
      const bool ok = f[2] <= 99 && f[3] >= 1 && f[3] <= 12 && f[4] >= 1 && f[4] <= 31 && f[5] <= 23 &&
                      f[6] <= 59 && f[7] <= 59;
      if (!ok) {
        sendFrame3(kFail, 0x60, now);
        return;
      }
      std::copy(f.begin() + 2, f.begin() + 8, clock_.begin());
    }
    sendFrame3(kAck, 0x60, now);
    return;
  }
  if (code == 0x61) {  // repeated alarm delete
    alarm_.reset();
    sendFrame3(kAck, 0x61, now);
    return;
  }

  // Code 0x23 splits into kind 0x20 (download) and mode 3 (File); kinds other than the four below
  // are refused.
  const auto mode = modeFromNibble(code & 0x0F);
  const uint8_t kind = code & 0xF0;
  if (!mode || (kind != 0x10 && kind != 0x20 && kind != 0x40 && kind != 0x50)) {
    sendFrame3(kFail, code, now);
    return;
  }
  const bool isFile = *mode == SimMode::File;
  const size_t count = isFile ? files_.size() : audio(*mode).size();
  // The place (1-based) of the record a command names; 0 when there is none.
  const size_t place = placeOf(*mode, arg);

  switch (kind) {
    case 0x10: {  // UploadFile n
      if (place == 0) {
        sendFrame3(kFail, code, now);
        return;
      }
      endExchange();
      sendFrame3(kAck, code, now);
      // A File upload sends the head block first, so the block numbers used for pauses and
      // recordings count it.
      const std::vector<uint8_t>& data = isFile ? files_[place - 1].data : audio(*mode)[place - 1].data;
      if (isFile) {
        const auto head = frames::fileHead(files_[place - 1]);
        blocks_.push_back(frames::makeBlock(head.data(), head.size(), false));
      }
      // At least one block goes out, so an empty record gives one empty last block; 300 bytes give
      // 3 blocks of 128, 128 and 44 bytes.
      const size_t n = std::max<size_t>(1, (data.size() + frames::kPayload - 1) / frames::kPayload);
      for (size_t i = 0; i < n; ++i) {
        const size_t off = i * frames::kPayload;
        const size_t len = off < data.size() ? std::min(frames::kPayload, data.size() - off) : 0;
        blocks_.push_back(frames::makeBlock(data.data() + off, len, i + 1 == n));
      }
      blockIdx_ = 0;
      wait_ = Wait::UploadBlock;
      sendWaitedBlock(now);
      return;
    }
    case 0x20: {  // DownloadFile r
      // Refused while the mode is at its limit or no unit is free; for File the limit counts
      // files_.
      if (memoryFull_ || freeUnits_ == 0 || count >= recordLimit(*mode)) {
        sendFrame3(kFail, code, now);
        return;
      }
      endExchange();
      dl_ = Download{};
      dl_.mode = *mode;
      dl_.rate = isFile ? 0 : arg;
      dl_.needHead = isFile;
      // A stop point set for the next download applies to this one only.
      dl_.stopAt = stopDownloadAt_;
      stopDownloadAt_.reset();
      expectBlocks_ = true;
      sendFrame3(kAck, code, now);
      return;
    }
    case 0x40: {  // DeleteRecord n: the records after it move up one place
      if (place == 0) {
        sendFrame3(kFail, code, now);
        return;
      }
      endExchange();
      const auto at = static_cast<std::ptrdiff_t>(place - 1);
      size_t bytes = 0;
      if (isFile) {
        bytes = files_[place - 1].data.size();
        files_.erase(files_.begin() + at);
      } else {
        auto& list = audio(*mode);
        bytes = list[place - 1].data.size();
        list.erase(list.begin() + at);
      }
      // Freed units go back, capped at totalUnits_.
      freeUnits_ = static_cast<uint16_t>(std::min<unsigned>(totalUnits_, unsigned{freeUnits_} + unitsFor(bytes)));
      sendFrame3(kAck, code, now);
      return;
    }
    case 0x50: {  // ReadRecord k: one block, flag 0x80, holding record k (and the recordings after it)
      if (place == 0) {
        sendFrame3(kFail, code, now);
        return;
      }
      endExchange();
      if (isFile) {
        const auto rec = frames::fileRecord(static_cast<uint8_t>(place), files_[place - 1]);
        blocks_.push_back(frames::makeBlock(rec.data(), rec.size(), true));
      } else {
        // Like a list block: up to eight records, from record k on.
        const auto& list = audio(*mode);
        std::array<uint8_t, frames::kPayload> payload{};
        // Records are laid 16 bytes apart, each numbered by its place.
        for (size_t j = 0; j < 8 && place - 1 + j < list.size(); ++j) {
          const size_t i = place - 1 + j;
          const auto rec = frames::audioRecord(static_cast<uint8_t>(i + 1), list[i]);
          std::copy(rec.begin(), rec.end(), payload.begin() + static_cast<std::ptrdiff_t>(j * rec.size()));
        }
        blocks_.push_back(frames::makeBlock(payload.data(), payload.size(), true));
      }
      blockIdx_ = 0;
      wait_ = Wait::RecordBlock;
      sendWaitedBlock(now);
      return;
    }
  }
}

size_t SerialRecorderSim::placeOf(SimMode mode, uint8_t number) {
  const bool isFile = mode == SimMode::File;
  const size_t count = isFile ? files_.size() : audio(mode).size();
  // Without listed numbers, the number is the 1-based place itself.
  if (!addressByListedNumber_) return number >= 1 && number <= count ? number : 0;
  for (size_t i = 0; i < count; ++i) {
    const auto& listed = isFile ? files_[i].listedNumber : audio(mode)[i].listedNumber;
    // A record without a listedNumber answers to its place; when numbers repeat, the first match
    // wins.
    if (listed.value_or(static_cast<uint8_t>(i + 1)) == number) return i + 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Blocks the recorder sends: the lists, uploads and ReadRecord answers

void SerialRecorderSim::sendWaitedBlock(int64_t now) {
  const Block& b = blocks_[blockIdx_];
  if (wait_ == Wait::ListBlock && listPaceMs_ > 0) {
    // The block goes out once it is ready; until then the recorder takes nothing in.
    now = std::max(now, listBusyUntil_) + listPaceMs_;
    listBusyUntil_ = now;
  }
  const size_t number = blockIdx_ + 1;  // in the order of the record
  std::optional<Fault> pause;
  if (wait_ == Wait::UploadBlock && uploadPause_.block == number) {
    // The rest follows the pause once the first bytes have crossed the line.
    const int firstPieceMs = static_cast<int>((lineUs(uploadPause_.afterBytes) + 999) / 1000);
    pause = Fault(FaultKind::Split, firstPieceMs + uploadPause_.pauseMs, {uploadPause_.afterBytes});
    // A one-time pause is cleared after its first use, so a repeated block goes out whole.
    if (!uploadPause_.everySending) uploadPause_ = UploadPause{};
  }
  blockSeq_ = sendOut(std::vector<uint8_t>(b.begin(), b.end()), true, now, pause ? &*pause : nullptr);
  if (wait_ != Wait::UploadBlock) return;
  // Recordings due after this block are made now, their prompts queued right behind it; a repeated
  // block finds them already gone.
  for (auto it = uploadRecordings_.begin(); it != uploadRecordings_.end();) {
    if (it->afterBlock == number) {
      makeRecording(it->mode, std::move(it->record), now);  // its prompt right behind the block
      it = uploadRecordings_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<SerialRecorderSim::Block> SerialRecorderSim::listBlocks(int section) const {
  std::vector<Block> out;
  if (section == 2) {
    for (size_t i = 0; i < files_.size(); ++i) {
      const auto rec = frames::fileRecord(static_cast<uint8_t>(i + 1), files_[i]);
      out.push_back(frames::makeBlock(rec.data(), rec.size(), i + 1 == files_.size()));
    }
  } else {
    const auto& list = section == 0 ? msg_ : section == 1 ? todo_ : study_;
    // Eight 16-byte records per block: 17 records give 3 blocks.
    const size_t nBlocks = (list.size() + 7) / 8;
    for (size_t b = 0; b < nBlocks; ++b) {
      std::array<uint8_t, 128> payload{};
      for (size_t j = 0; j < 8 && b * 8 + j < list.size(); ++j) {
        const size_t i = b * 8 + j;
        const auto rec = frames::audioRecord(static_cast<uint8_t>(i + 1), list[i]);
        std::copy(rec.begin(), rec.end(), payload.begin() + static_cast<std::ptrdiff_t>(j * 16));
      }
      out.push_back(frames::makeBlock(payload.data(), payload.size(), b + 1 == nBlocks));
    }
  }
  if (out.empty()) out.push_back(frames::makeBlock(nullptr, 0, true));  // an empty section
  return out;
}

void SerialRecorderSim::startConnect(int64_t now) {
  expectBlocks_ = false;
  sendOut({0x00, 0xAA, 0x55}, false, now);
  section_ = 0;
  // Sections run from 0 to 3 in turn, each started as actOnBlockReply ends the one before.
  startSection(now);
}

void SerialRecorderSim::startSection(int64_t now) {
  blocks_ = listBlocks(section_);
  blockIdx_ = 0;
  wait_ = Wait::ListBlock;
  // sectionStartMs_ delays the first block of each section.
  sendWaitedBlock(now + sectionStartMs_);
}

void SerialRecorderSim::onBlockReply(uint8_t code, int64_t now) {
  if (loseReply_) {  // lost on the line: the recorder keeps waiting
    loseReply_ = false;
    return;
  }
  // Once one reply is deferred, later ones queue behind it even after the busy time has passed, so
  // their order holds.
  if (wait_ == Wait::ListBlock && (now < listBusyUntil_ || !deferred_.empty())) {
    // A slow recorder, still making a block ready: the reply waits in its input, behind those before it.
    deferred_.push_back(code);
    takeDeferredReplies(now);
    return;
  }
  actOnBlockReply(code, now);
}

void SerialRecorderSim::actOnBlockReply(uint8_t code, int64_t now) {
  if (expectBlocks_) return;  // the recorder is the one waiting for blocks
  if (wait_ == Wait::None) return;
  // The lists and uploads take every reply as it stands: the recorder cannot know that its block was lost or is
  // late, so a reply that was meant for an earlier block moves it on.
  if (wait_ == Wait::RecordBlock) {
    // Only a ReadRecord block is checked against what happened to it on the line.
    if (dropped(blockSeq_)) {  // the PC never saw that block: it repeats itself, so repeat the block
      sendWaitedBlock(now);
      return;
    }
    if (!delivered(blockSeq_)) return;  // the block is still on its way
  }

  if (code == kReplyAgain) {
    sendWaitedBlock(now);
    return;
  }
  // kReplyStop, or kReplyNext on the last block, ends the blocks of this list or record.
  const bool more = code == kReplyNext && blockIdx_ + 1 < blocks_.size();
  if (more) {
    ++blockIdx_;
    sendWaitedBlock(now);
    return;
  }
  // After a list section the next one begins; after section 3, an upload or a ReadRecord, the
  // exchange ends.
  if (wait_ == Wait::ListBlock && section_ < 3) {
    ++section_;
    startSection(now);
    return;
  }
  wait_ = Wait::None;
  blocks_.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// Blocks the PC sends: downloads

void SerialRecorderSim::onDownloadBlock(const Block& b, int64_t now) {
  if (!frames::blockSumOk(b)) {
    // The answer echoes the block's own checksum byte.
    sendFrame3(kReplyAgain, b[129], now);
    return;
  }
  const bool last = b[128] == frames::kLast;
  // Taken as an abort only with the switch on and an all-zero payload in a last block; otherwise
  // such a block counts as data.
  if (last && discardAborted_ && std::all_of(b.begin(), b.begin() + frames::kPayload, [](uint8_t x) { return x == 0; })) {
    // The abort block: nothing of this download is kept.
    expectBlocks_ = false;
    dl_ = Download{};
    sendFrame3(kReplyStop, b[129], now);
    return;
  }
  if (dl_.needHead) {
    dl_.needHead = false;
    const auto head = frames::parseFileHead(b.data());
    dl_.file = head.file;
    dl_.file.head.emplace();
    std::copy(b.begin(), b.begin() + frames::kPayload, dl_.file.head->begin());
    dl_.declaredSize = head.size;
  } else {
    ++dl_.blocks;
    // Judged on the data so far plus this block: with 4 KB units and 2 free, 8192 bytes in hand
    // plus 128 need 3 units, so the transfer stops.
    const bool full = unitKB() != 0 && unitsFor(dl_.data.size() + frames::kPayload) > freeUnits_;
    // The last block is never refused, so a download that reaches it is kept even past a stop
    // point or with memory full.
    if (!last && ((dl_.stopAt && dl_.blocks >= *dl_.stopAt) || full)) {
      // The recorder ends the transfer early and keeps nothing of it.
      expectBlocks_ = false;
      dl_ = Download{};
      sendFrame3(kReplyStop, b[129], now);
      return;
    }
    dl_.data.insert(dl_.data.end(), b.begin(), b.begin() + frames::kPayload);
  }
  if (last) {
    expectBlocks_ = false;
    finishDownload();
  }
  sendFrame3(last ? kReplyStop : kReplyNext, b[129], now);
}

void SerialRecorderSim::finishDownload() {
  std::vector<uint8_t> data = std::move(dl_.data);
  if (dl_.mode == SimMode::File) {
    SimFileRecord rec = std::move(dl_.file);
    // Blocks carry whole 128-byte payloads, so a file is cut back to the size its head declared; a
    // declared size larger than what arrived leaves the data as it is.
    if (dl_.declaredSize && *dl_.declaredSize < data.size()) data.resize(static_cast<size_t>(*dl_.declaredSize));
    rec.data = std::move(data);
    freeUnits_ = static_cast<uint16_t>(freeUnits_ - std::min(freeUnits_, unitsFor(rec.data.size())));
    files_.push_back(std::move(rec));
  } else {
    SimAudioRecord rec;
    rec.rate = dl_.rate;
    const unsigned bps = frames::bytesPerSecond(dl_.rate);
    // Length rounds to the nearest second: 160,000 bytes at rate 0 (1600 B/s) give 100 s, stored
    // as 0 h 1 min 40 s; unknown rates give 0.
    const size_t secs = bps ? (data.size() + bps / 2) / bps : 0;
    rec.hours = static_cast<uint8_t>(std::min<size_t>(secs / 3600, 255));
    rec.minutes = static_cast<uint8_t>(secs / 60 % 60);
    rec.seconds = static_cast<uint8_t>(secs % 60);
    // The creation time comes from clock_ as it stands when the download ends; its seconds are not
    // stored.
    rec.year = clock_[0];
    rec.month = clock_[1];
    rec.day = clock_[2];
    rec.hour = clock_[3];
    rec.minute = clock_[4];
    rec.data = std::move(data);
    freeUnits_ = static_cast<uint16_t>(freeUnits_ - std::min(freeUnits_, unitsFor(rec.data.size())));
    audio(dl_.mode).push_back(std::move(rec));
  }
  dl_ = Download{};
}

}  // namespace tethra::sim
