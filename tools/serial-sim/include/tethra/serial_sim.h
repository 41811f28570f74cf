// Simulated recorder for the serial line.
//
// SerialRecorderSim is the recorder's side of the RS232 protocol as a plain object driven by the caller's clock:
// bytes from the PC go in through receive(), the recorder's answers come out of takeOutput() once they are due.
// PtySerialRecorder puts it behind a pseudo-terminal so a program under test talks to it through a real tty.
//
// The frames and records are encoded here independently of the link program, so the two cross-check each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tethra::sim {

// The low nibble of a mode-dependent command code.
enum class SimMode : uint8_t { Todo = 1, Msg = 2, File = 3, Study = 4 };

// One recording of the MSG, TODO or STUDY list. The list position gives the record number.
struct SimAudioRecord {
  uint8_t rate = 1;
  uint8_t hours = 0, minutes = 0, seconds = 0;
  uint8_t year = 4, month = 1, day = 1, hour = 0, minute = 0;
  std::array<uint8_t, 4> alarm{0xFF, 0, 0, 0};
  std::vector<uint8_t> data;  // the compressed recording (uploads/downloads)
  // The number the recorder writes for this record in its lists and ReadRecord answers when its numbering has a
  // gap (commands address the record by its list position unless setAddressByListedNumber). Unset: the list
  // position.
  std::optional<uint8_t> listedNumber;
};

// One file of the FILE list. Its size is data.size().
struct SimFileRecord {
  std::string name;
  std::array<uint8_t, 6> time{4, 1, 1, 0, 0, 0};  // yy MM dd hh nn ss
  std::vector<uint8_t> data;
  // The FileHead exactly as the PC sent it with the file. When set, the list, ReadRecord and uploads use these
  // bytes instead of a FileHead made from name, time and data.size() (a test may put any size field here).
  std::optional<std::array<uint8_t, 128>> head;
  // As for SimAudioRecord: the number written in the lists and ReadRecord answers instead of the list position.
  std::optional<uint8_t> listedNumber;
};

enum class FaultKind { Drop, Delay, Duplicate, Split, Merge, BadChecksum };

// A one-shot fault for the next outgoing frame (faults are used in the order they were added).
//  Drop:        the frame is never sent (lost on the line).
//  Delay:       the frame is sent delayMs later (later frames queue behind it, as on a real line).
//  Duplicate:   the frame is sent twice back to back; with delayMs, the copy arrives in one burst delayMs after the
//               frame has (as from an adapter that holds it back), ahead of what the recorder sends next.
//  Split:       the frame is written in pieces cut at the offsets in splitAt, delayMs between pieces.
//  Merge:       the frame is held back and written together with the next outgoing frame in one write.
//  BadChecksum: the checksum byte of a data block is wrong. While this fault is at the head of the queue, frames
//               that are not data blocks go out unchanged and leave it in place; the next data block takes it.
// A fault with blocksOnly waits in the same way for the next data block.
struct Fault {
  Fault() = default;
  Fault(FaultKind k, int delay = 0, std::vector<size_t> split = {})
      : kind(k), delayMs(delay), splitAt(std::move(split)) {}
  FaultKind kind = FaultKind::Drop;
  int delayMs = 0;
  std::vector<size_t> splitAt;
  bool blocksOnly = false;
};

// The recorder. Behaviour in brief:
//  - Input is framed by what the recorder expects: 3-byte commands and block replies, 8-byte 0x60 frames, and
//    130-byte blocks while a download runs. Bytes may arrive in any pieces. A partial frame left alone for longer
//    than the input gap (setInputGap) is dropped; during a download a stale 3- or 8-byte piece that forms a command
//    ends the download and is taken as that command (the PC gave up and moved on).
//  - Blocks the recorder sends wait for the PC's reply: 0xA8 next, 0xE8 the same again, 0xA7 stop.
//  - Blocks carry no number, so the recorder cannot tell a repeat from new data, and it does not know whether its
//    own frames arrived. A download block is stored whenever it comes with a good checksum: a block the PC sends
//    again is stored again. During the lists after Connect and during an upload every reply is taken as it stands:
//    0xA8 sends the next block (0xA8 or 0xA7 to a section's last block the next section) even when the block it
//    answers was lost on the line or is still on its way, 0xE8 the same block again.
//  - ReadRecord answers only: when the record block was dropped by a fault, a reply from the PC to it means the
//    PC repeats itself, so the recorder repeats the block; while it is still on the way (delayed), such repeats are
//    ignored. A DeleteRecord is never deduplicated: every one deletes the record then in that slot.
//  - A download is stored when its last block (flag 0x80, the all-zero abort block included) has come: a
//    recording keeps whole blocks, a file is cut to the size in its FileHead. With setDiscardAbortedDownload a
//    download ended by the abort block is dropped instead. It takes free units from the memory
//    (rounded up to whole units); deletes give them back and move the later records up one number.
//  - A ReadRecord answer of the MSG, TODO or STUDY mode lists the records from the one asked for on, up to eight
//    (one FileRecord in the FILE mode).
//  - The clock, the alarm and the record number are acknowledged 00 A0 60, the repeated alarm delete 00 A0 61.
//  - What the recorder cannot serve (no such record, mode at its limit, memory full or no free unit, a value out
//    of range, an unknown code) is answered 00 E0 <code>.
class SerialRecorderSim {
public:
  SerialRecorderSim();  // empty lists, unit code 5, total 0x0100, free 0x0100, status 0

  std::vector<SimAudioRecord>& audio(SimMode m);  // Msg, Todo, Study (File gives the Msg list)
  std::vector<SimFileRecord>& files();            // File
  void setMemory(uint8_t unitCode, uint16_t totalUnits, uint16_t freeUnits, uint8_t status = 0x00);
  uint16_t freeUnits() const { return freeUnits_; }
  uint16_t totalUnits() const { return totalUnits_; }
  // A full memory refuses every DownloadFile with 00 E0 <code>.
  void setMemoryFull(bool full) { memoryFull_ = full; }
  // One-shot: the next download is stopped with the reply 00 A7 to its data block number n (counted from 1, the
  // FileHead not counted) when that block is not the last one; nothing is stored. A download is also stopped so
  // when its data no longer fits into the free units.
  void stopNextDownloadAt(size_t n) { stopDownloadAt_ = n; }
  // A download ended by the abort block (an all-zero last block, the FileHead's place included) is dropped: the
  // recorder keeps no partial record. By default it stores what came, as for any last block.
  void setDiscardAbortedDownload(bool on) { discardAborted_ = on; }

  void addFault(Fault f);
  size_t pendingFaults() const { return faults_.size(); }
  void clearFaults() { faults_.clear(); }  // the faults not yet used are dropped
  // One-shot: the next block reply (0xA8, 0xE8, 0xA7) from the PC is lost on the line; the recorder never sees it
  // and goes on waiting for one.
  void loseNextBlockReply() { loseReply_ = true; }
  void setChunking(std::vector<size_t> splitAt, int delayMs);  // every outgoing write until cleared ({})
  // Silent: answers nothing at all (cable pulled). What the PC sends is still framed and listed in
  // receivedFrames(), as a line monitor would see it, but the recorder does not act on it.
  void setSilent(bool silent);
  void setInputGap(int ms) { inputGapMs_ = ms; }               // default 250 ms
  // UploadFile, DeleteRecord and ReadRecord find their record by the number the lists show for it (listedNumber)
  // instead of by its place in the list; a number no record carries is refused.
  void setAddressByListedNumber(bool on) { addressByListedNumber_ = on; }
  // The recorder takes this long to start each list section after Connect (it reads that mode's directory).
  void setSectionStartDelay(int ms) { sectionStartMs_ = ms; }  // default 0
  // A slow recorder: it takes this long to make each list block ready, a block it sends again included. What the
  // PC says meanwhile waits in its input and is taken, in order, once the block is out.
  void setListBlockPace(int ms) { listPaceMs_ = ms > 0 ? ms : 0; }  // default 0
  // Paces both directions as a serial line of that speed (10 bits per byte): the PC's bytes are taken only once
  // they have crossed the line, and the recorder's bytes are handed out as they cross it (a frame is whole once
  // its last byte has; nextOutputTime names that moment). 0 (the default) moves bytes at once.
  void setLineRate(int baud) { baud_ = baud > 0 ? baud : 0; }

  void receive(const uint8_t* data, size_t n, int64_t nowMs);  // bytes from the PC
  std::vector<uint8_t> takeOutput(int64_t nowMs);              // bytes due by nowMs, in order
  std::optional<int64_t> nextOutputTime() const;               // earliest pending output (or input deadline)
  void sendPrompt(int64_t nowMs);                              // spontaneous 00 50 A0
  // The user makes a recording at the recorder: it is stored at once at the end of the mode's list (taking free
  // units, as a download does) and the prompt 00 50 A0 goes out at promptAtMs, behind what is on the line by then.
  void makeRecording(SimMode mode, SimAudioRecord record, int64_t promptAtMs);
  // The user makes a recording while an upload runs. The recorder finishes it while it sends block n of an upload
  // (counted from 1 in the order of the record, a FILE upload's FileHead being block 1; a block sent again is the
  // block it was) and puts its prompt on the line right behind that block, before the PC's reply to it can come:
  // the recording is stored as by makeRecording. Each one is used once, by the first upload that reaches its block;
  // several may be set (at one block their prompts follow each other).
  void recordDuringUpload(size_t afterBlock, SimMode mode, SimAudioRecord record);
  // A recorder that stops inside an upload block: when it sends block n of an upload (counted as above) it sends
  // its first afterBytes bytes, then nothing for pauseMs (counted from when those bytes have crossed a paced line),
  // then the rest. Only the first sending of that block in the next upload that reaches it, or with everySending
  // each sending of it (the block sent again on 0xE8 too), until cleared with block 0. A fault of the queue that
  // takes the same frame comes first.
  void pauseInUploadBlock(size_t block, size_t afterBytes, int pauseMs, bool everySending);
  const std::vector<std::vector<uint8_t>>& receivedFrames() const { return received_; }

  // Recorder settings changed by the PC's commands.
  std::optional<std::pair<uint8_t, uint8_t>> alarm() const { return alarm_; }  // hour, minute
  std::array<uint8_t, 6> clock() const { return clock_; }                     // yy MM dd hh nn ss
  std::array<uint8_t, 5> recordNo() const { return recordNo_; }
  void setRecordNo(std::array<uint8_t, 5> v) { recordNo_ = v; }
  void setClock(std::array<uint8_t, 6> v) { clock_ = v; }

  // Record limits per mode: MSG 199, TODO 50, FILE 50, STUDY 10.
  static size_t recordLimit(SimMode m);

private:
  using Block = std::array<uint8_t, 130>;
  enum class Wait { None, ListBlock, UploadBlock, RecordBlock };
  struct Pending {
    int64_t due;
    std::vector<uint8_t> bytes;
    uint64_t seq;  // frame sequence number completed by this piece (0 when not the last piece)
    size_t sent = 0;  // bytes already handed out (a paced line hands out a piece as its bytes cross)
    bool burst = false;  // handed out whole at its due time, without crossing the paced line
  };
  struct Download {
    SimMode mode = SimMode::Msg;
    uint8_t rate = 0;
    bool needHead = false;
    SimFileRecord file;
    std::optional<uint64_t> declaredSize;
    std::vector<uint8_t> data;
    size_t blocks = 0;                    // data blocks taken
    std::optional<size_t> stopAt;         // stop this download at that data block
  };

  void parseInput(int64_t now);
  void resolveStaleInput(int64_t now);
  void takeArrivedInput(int64_t now);
  void feed(const uint8_t* data, size_t n, int64_t at);
  int64_t lineUs(size_t bytes) const;
  int64_t completionUs(const Pending& p) const;
  void onCommand(const std::vector<uint8_t>& f, int64_t now);
  void onBlockReply(uint8_t code, int64_t now);
  void actOnBlockReply(uint8_t code, int64_t now);
  void onDownloadBlock(const Block& b, int64_t now);
  void finishDownload();
  void startConnect(int64_t now);
  void startSection(int64_t now);
  void sendWaitedBlock(int64_t now);  // sends blocks_[blockIdx_] and remembers its frame number
  void takeDeferredReplies(int64_t now);  // replies that waited while a slow list block was made ready
  // ownFault: how this frame goes out when the fault queue gives it none.
  uint64_t sendOut(std::vector<uint8_t> frame, bool isBlock, int64_t now, const Fault* ownFault = nullptr);
  void sendFrame3(uint8_t b1, uint8_t b2, int64_t now) { sendOut({0x00, b1, b2}, false, now); }
  bool delivered(uint64_t seq) const;
  size_t placeOf(SimMode mode, uint8_t number);
  bool dropped(uint64_t seq) const;
  std::vector<Block> listBlocks(int section) const;
  unsigned unitKB() const;
  uint16_t unitsFor(size_t bytes) const;

  std::vector<SimAudioRecord> msg_, todo_, study_;
  std::vector<SimFileRecord> files_;
  uint8_t unitCode_ = 5, status_ = 0;
  uint16_t totalUnits_ = 0x0100, freeUnits_ = 0x0100;
  bool memoryFull_ = false;
  std::optional<size_t> stopDownloadAt_;
  bool discardAborted_ = false;

  std::deque<Fault> faults_;
  struct UploadRecording {
    size_t afterBlock;
    SimMode mode;
    SimAudioRecord record;
  };
  std::vector<UploadRecording> uploadRecordings_;
  struct UploadPause {
    size_t block = 0;  // 0: none
    size_t afterBytes = 0;
    int pauseMs = 0;
    bool everySending = false;
  };
  UploadPause uploadPause_;
  bool loseReply_ = false;
  std::vector<size_t> chunkAt_;
  int chunkDelayMs_ = 0;
  bool silent_ = false;
  int inputGapMs_ = 250;
  bool addressByListedNumber_ = false;
  int sectionStartMs_ = 0;
  int listPaceMs_ = 0;
  int64_t listBusyUntil_ = 0;        // a slow list block is made ready until then
  std::deque<uint8_t> deferred_;     // replies the recorder takes once it is ready

  std::vector<uint8_t> in_;
  int64_t lastRxMs_ = 0;
  int baud_ = 0;
  struct Arriving {
    int64_t atMs;
    std::vector<uint8_t> bytes;
  };
  std::deque<Arriving> arriving_;  // the PC's bytes still crossing a paced line
  int64_t inLineUs_ = 0, outLineUs_ = 0;
  std::vector<std::vector<uint8_t>> received_;

  std::deque<Pending> out_;
  std::vector<uint8_t> held_;  // frames held back by Merge
  uint64_t nextSeq_ = 1, deliveredThrough_ = 0;
  std::vector<uint64_t> dropped_;

  Wait wait_ = Wait::None;
  std::vector<Block> blocks_;  // the blocks of the current exchange
  size_t blockIdx_ = 0;
  uint64_t blockSeq_ = 0;
  int section_ = 0;

  bool expectBlocks_ = false;  // a download runs: input comes in 130-byte blocks
  Download dl_;

  std::optional<std::pair<uint8_t, uint8_t>> alarm_;
  std::array<uint8_t, 6> clock_{4, 1, 1, 0, 0, 0};
  std::array<uint8_t, 5> recordNo_{4, 3, 0, 0, 42};
};

// Owns a pseudo-terminal pair; the PC side opens slavePath(), or link when one is given: a symbolic link to the
// terminal made there (an old symbolic link is replaced, anything else is not) and removed with the terminal, as
// udev names a USB serial adapter by a link while it is plugged in. Destroyed, it closes the terminal: the PC's
// port sees its far end hang up, as when the adapter is pulled; a new one under the same link is the adapter put
// back (a new terminal behind the name the PC opens).
class PtySerialRecorder {
public:
  // Throws std::runtime_error when no pty can be had or the link cannot be made.
  explicit PtySerialRecorder(SerialRecorderSim& sim, std::string link = {});
  ~PtySerialRecorder();
  PtySerialRecorder(const PtySerialRecorder&) = delete;
  PtySerialRecorder& operator=(const PtySerialRecorder&) = delete;

  std::string slavePath() const { return slavePath_; }
  const std::string& link() const { return link_; }
  int masterFd() const { return master_; }
  void pump(int64_t nowMs);   // non-blocking: read all available input, feed the sim, write due output
  // As pump, on a clock read as a fraction of a millisecond: input is taken as arriving no sooner than it did
  // (receivedAtMs, the time rounded up) and output is handed out no sooner than it is due (outputByMs, rounded
  // down), so a paced line never answers sooner than the line allows.
  void pump(int64_t receivedAtMs, int64_t outputByMs);
  bool inputPending() const;  // bytes waiting on the master side
  bool outputPending() const { return !unwritten_.empty(); }

private:
  SerialRecorderSim& sim_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the PC may close and reopen the port without a hang-up
  std::string slavePath_;
  std::string link_;
  std::vector<uint8_t> unwritten_;
};

}  // namespace tethra::sim
