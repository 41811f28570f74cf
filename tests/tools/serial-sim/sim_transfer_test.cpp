// Uploads from and downloads to the simulated recorder, deletes with renumbering, the clock, the alarm and the
// record number.
#include <gtest/gtest.h>

#include "sim_test_util.h"

using namespace simtest;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimFileRecord;
using tethra::sim::SimMode;

namespace {

Bytes pattern(size_t n, unsigned seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed * 7 + i / 256) & 0xFF);
  return v;
}

// The PC's FileHead payload for a file, written out as the PC lays it out.
Bytes fileHead(const std::string& name, size_t size, const Bytes& time) {
  Bytes h(128, 0);
  std::copy(name.begin(), name.end(), h.begin() + 1);
  const std::string digits = std::to_string(size);
  for (size_t i = 0; i < digits.size(); ++i) h[101 + i] = static_cast<uint8_t>(digits[i] - '0');
  h[101 + digits.size()] = 0x68;
  std::copy(time.begin(), time.end(), h.begin() + 111);
  return h;
}

// Sends data as the PC does after the acknowledgement; returns the recorder's replies, one per block.
std::vector<Bytes> sendBlocks(Line& line, const Bytes& data) {
  std::vector<Bytes> replies;
  const size_t n = (data.size() + 127) / 128;
  for (size_t i = 0; i < n; ++i) {
    const Bytes payload = slice(data, i * 128, std::min<size_t>(128, data.size() - i * 128));
    replies.push_back(line.send(block(payload, i + 1 == n ? 0x80 : 0x81)));
  }
  return replies;
}

// Fetches a record after UploadFile: the acknowledgement, then every block answered with 0xA8, the last with 0xA7.
std::vector<Bytes> fetch(Line& line, Bytes command) {
  std::vector<Bytes> blocks;
  Bytes got = line.send(command);
  if (got.size() != 133 || slice(got, 0, 3) != Bytes({0x00, 0xA0, command[1]})) return {};
  got.erase(got.begin(), got.begin() + 3);
  for (;;) {
    if (got.size() != 130 || got[129] != sum129(got)) return {};
    blocks.push_back(got);
    if (got[128] == 0x80) break;
    got = line.reply(0xA8, got[128]);
  }
  if (!line.reply(0xA7, 0x80).empty()) return {};
  return blocks;
}

Bytes payloadOf(const std::vector<Bytes>& blocks, size_t from) {
  Bytes out;
  for (size_t i = from; i < blocks.size(); ++i) out.insert(out.end(), blocks[i].begin(), blocks[i].begin() + 128);
  return out;
}

}  // namespace

TEST(SerialSimUpload, AudioRecordComesInBlocksWithAckAndStopReply) {
  Line line;
  const Bytes data = pattern(300, 1);
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0, 10, 0x11));
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0));
  line.sim.audio(SimMode::Msg)[1].data = data;
  const auto blocks = fetch(line, {0x00, 0x12, 0x02});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0][128], 0x81);
  EXPECT_EQ(blocks[1][128], 0x81);
  EXPECT_EQ(blocks[2], block(slice(data, 256, 44), 0x80));  // the last block is filled with zeros
  EXPECT_EQ(slice(payloadOf(blocks, 0), 0, 300), data);
}

TEST(SerialSimUpload, RepliesSteerTheBlocks) {
  Line line;
  line.sim.audio(SimMode::Study).push_back(audioRec(4, 0));
  line.sim.audio(SimMode::Study)[0].data = pattern(256, 2);
  Bytes got = line.send({0x00, 0x14, 0x01});
  ASSERT_EQ(got.size(), 133u);
  const Bytes first = slice(got, 3, 130);
  EXPECT_EQ(line.reply(0xE8, 0x81), first);  // checksum error at the PC: the same block again
  const Bytes second = line.reply(0xA8, 0x81);
  EXPECT_EQ(second[128], 0x80);
  EXPECT_TRUE(line.reply(0xA7, 0x80).empty());
  EXPECT_TRUE(line.reply(0xA8, 0x80).empty());  // the upload is over

  // The PC stops an upload early with 0xA7.
  got = line.send({0x00, 0x14, 0x01});
  ASSERT_EQ(got.size(), 133u);
  EXPECT_TRUE(line.reply(0xA7, 0x81).empty());
  EXPECT_TRUE(line.reply(0xA8, 0x81).empty());
}

TEST(SerialSimUpload, EmptyRecordingIsOneZeroBlock) {
  Line line;
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0));
  const auto blocks = fetch(line, {0x00, 0x12, 0x01});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], block({}, 0x80));
}

TEST(SerialSimUpload, FileStartsWithItsFileHead) {
  Line line;
  SimFileRecord f;
  f.name = "notes.txt";
  f.time = {5, 12, 31, 23, 59, 58};
  f.data = pattern(1234, 3);
  line.sim.files().push_back(f);
  const auto blocks = fetch(line, {0x00, 0x13, 0x01});
  ASSERT_EQ(blocks.size(), 1u + 10u);
  EXPECT_EQ(blocks[0], block(fileHead("notes.txt", 1234, {5, 12, 31, 23, 59, 58}), 0x81));
  EXPECT_EQ(slice(payloadOf(blocks, 1), 0, 1234), f.data);
}

// Blocks carry no number and the recorder does not know what reached the PC: a block lost on the line is followed
// by the next one when the PC repeats its reply; a block sent twice is followed by one block per reply; a lost
// reply leaves the recorder waiting until the PC says it again.
TEST(SerialSimUpload, EveryReplyIsTakenAsItStands) {
  const Bytes data = pattern(512, 4);
  auto start = [&](Line& line) {
    line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0));
    line.sim.audio(SimMode::Msg)[0].data = data;
    const Bytes got = line.send({0x00, 0x12, 0x01});
    EXPECT_EQ(slice(got, 3, 130), block(slice(data, 0, 128), 0x81));
  };
  {
    Line line;
    start(line);
    line.sim.addFault({FaultKind::Drop});
    EXPECT_TRUE(line.reply(0xA8, 0x81).empty());  // block 2 is lost on the line
    EXPECT_EQ(line.reply(0xA8, 0x81), block(slice(data, 256, 128), 0x81));  // the repeat fetches block 3
  }
  {
    Line line;
    start(line);
    line.sim.addFault({FaultKind::Delay, 300});
    EXPECT_TRUE(line.reply(0xA8, 0x81).empty());
    EXPECT_TRUE(line.reply(0xA8, 0x81).empty());  // a repeat while block 2 is on its way
    const Bytes both = line.advance(300);
    EXPECT_EQ(both, [&] {
      Bytes b = block(slice(data, 128, 128), 0x81);
      const Bytes third = block(slice(data, 256, 128), 0x81);
      b.insert(b.end(), third.begin(), third.end());
      return b;
    }());
  }
  {
    Line line;
    start(line);
    line.sim.addFault({FaultKind::Duplicate});
    const Bytes twice = line.reply(0xA8, 0x81);
    ASSERT_EQ(twice.size(), 260u);
    EXPECT_EQ(slice(twice, 0, 130), slice(twice, 130, 130));
    EXPECT_EQ(line.reply(0xA8, 0x81), block(slice(data, 256, 128), 0x81));
    EXPECT_EQ(line.reply(0xA8, 0x81), block(slice(data, 384, 128), 0x80));
  }
  {
    Line line;
    start(line);
    line.sim.loseNextBlockReply();
    EXPECT_TRUE(line.reply(0xA8, 0x81).empty());
    EXPECT_TRUE(line.advance(5000).empty());  // the recorder waits
    EXPECT_EQ(line.reply(0xA8, 0x81), block(slice(data, 128, 128), 0x81));
  }
}

// A recording the user makes while an upload runs is stored when the recorder has sent the block it was set for,
// and its prompt follows that block on the line at once; a block sent again brings no second one.
TEST(SerialSimUpload, ARecordingMadeDuringAnUploadIsPromptedBehindItsBlock) {
  Line line;
  const Bytes data = pattern(384, 5);
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0));
  line.sim.audio(SimMode::Msg)[0].data = data;
  line.sim.setMemory(5, 0x100, 0x80);
  line.sim.recordDuringUpload(2, SimMode::Study, audioRec(4, 1, 9000, 0x44));
  line.sim.recordDuringUpload(2, SimMode::Msg, audioRec(4, 2, 100, 0x45));
  const Bytes first = line.send({0x00, 0x12, 0x01});
  ASSERT_EQ(first.size(), 133u);
  EXPECT_TRUE(line.sim.audio(SimMode::Study).empty());
  Bytes second = block(slice(data, 128, 128), 0x81);
  second.insert(second.end(), {0x00, 0x50, 0xA0, 0x00, 0x50, 0xA0});
  EXPECT_EQ(line.reply(0xA8, 0x81), second);
  ASSERT_EQ(line.sim.audio(SimMode::Study).size(), 1u);
  EXPECT_EQ(line.sim.audio(SimMode::Study)[0].minute, 1);
  ASSERT_EQ(line.sim.audio(SimMode::Msg).size(), 2u);
  EXPECT_EQ(line.sim.freeUnits(), 0x80 - 3);  // 9000 bytes take two units of 8 KB, 100 bytes one
  EXPECT_EQ(line.reply(0xE8, 0x81), block(slice(data, 128, 128), 0x81));  // sent again: no new prompt
  EXPECT_EQ(line.reply(0xA8, 0x81), block(slice(data, 256, 128), 0x80));
  EXPECT_EQ(line.sim.audio(SimMode::Study).size(), 1u);

  // Made outside an upload: stored at once, prompted at the time asked.
  line.sim.makeRecording(SimMode::Msg, audioRec(1, 3, 10, 0x46), line.now + 7);
  EXPECT_EQ(line.sim.audio(SimMode::Msg).size(), 3u);
  EXPECT_TRUE(line.advance(6).empty());
  EXPECT_EQ(line.advance(1), Bytes({0x00, 0x50, 0xA0}));
}

// A recorder that stops inside an upload block: the first bytes, the pause, the rest; once, or at each sending of
// that block.
TEST(SerialSimUpload, APauseInsideAnUploadBlock) {
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every sending" : "first sending");
    Line line;
    const Bytes data = pattern(384, 6);
    line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0));
    line.sim.audio(SimMode::Msg)[0].data = data;
    line.sim.pauseInUploadBlock(2, 64, 150, every);
    ASSERT_EQ(line.send({0x00, 0x12, 0x01}).size(), 133u);
    const Bytes second = block(slice(data, 128, 128), 0x81);
    EXPECT_EQ(line.reply(0xA8, 0x81), slice(second, 0, 64));
    EXPECT_TRUE(line.advance(149).empty());
    EXPECT_EQ(line.advance(1), slice(second, 64, 66));
    const Bytes again = line.reply(0xE8, 0x81);
    if (every) {
      EXPECT_EQ(again, slice(second, 0, 64));
      EXPECT_EQ(line.advance(150), slice(second, 64, 66));
    } else {
      EXPECT_EQ(again, second);
    }
    EXPECT_EQ(line.reply(0xA8, 0x81), block(slice(data, 256, 128), 0x80));
  }
  // On a paced line the pause is counted from when the first bytes have crossed it.
  Line line;
  line.sim.setLineRate(115200);
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0));
  line.sim.audio(SimMode::Msg)[0].data = pattern(256, 7);
  line.sim.pauseInUploadBlock(1, 64, 150, false);
  const Bytes command{0x00, 0x12, 0x01};
  line.sim.receive(command.data(), command.size(), line.now);
  EXPECT_EQ(line.advance(10).size(), 3u + 64u);  // the acknowledgement and the first 64 bytes, 5.6 ms on the line
  EXPECT_TRUE(line.advance(146).empty());         // 150 ms after those bytes
  EXPECT_EQ(line.advance(11).size(), 66u);
}

TEST(SerialSimDownload, RecordingsOfEachRateAreStoredAndListed) {
  struct Case {
    uint8_t rate;
    size_t bytes;
    uint8_t minutes, seconds;
  };
  const Case cases[] = {{0, 1600 * 90, 1, 30}, {1, 4000 * 2, 0, 2}, {2, 150 * 61, 1, 1}, {3, 250 * 5, 0, 5},
                        {4, 600 * 3 + 100, 0, 3}};
  Line line;
  line.send({0x00, 0x60, 0x05, 0x05, 0x11, 0x08, 0x09, 0x0A});  // the recorder's clock dates new records
  uint8_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    const Bytes data = pattern(c.bytes, c.rate);
    EXPECT_EQ(line.send({0x00, 0x22, c.rate}), (Bytes{0x00, 0xA0, 0x22}));
    const auto replies = sendBlocks(line, data);
    for (size_t i = 0; i < replies.size(); ++i) {
      const Bytes sent = block(slice(data, i * 128, std::min<size_t>(128, c.bytes - i * 128)),
                               i + 1 == replies.size() ? 0x80 : 0x81);
      ASSERT_EQ(replies[i], (Bytes{0x00, static_cast<uint8_t>(i + 1 == replies.size() ? 0xA7 : 0xA8), sent[129]}));
    }
    ++number;
    const Bytes rec = line.send({0x00, 0x52, number});
    EXPECT_EQ(rec, block({number, c.rate, 0, c.minutes, c.seconds, 5, 5, 17, 8, 9, 0xFF, 0, 0, 0, 0, 0}, 0x80));
    line.reply(0xA7, rec[129]);
    // The recording comes back as it was sent, filled up to whole blocks.
    Bytes padded = data;
    padded.resize((data.size() + 127) / 128 * 128, 0);
    EXPECT_EQ(payloadOf(fetch(line, {0x00, 0x12, number}), 0), padded);
  }
}

TEST(SerialSimDownload, FilesOfManySizesComeBackByteForByte) {
  for (size_t size : {1u, 127u, 128u, 129u, 300u, 65536u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Line line;
    const Bytes data = pattern(size, static_cast<unsigned>(size));
    const Bytes time{4, 3, 7, 9, 5, 30};
    const Bytes head = block(fileHead("dir-less name.bin", size, time), 0x81);
    EXPECT_EQ(line.send({0x00, 0x23, 0x00}), (Bytes{0x00, 0xA0, 0x23}));
    EXPECT_EQ(line.send(head), (Bytes{0x00, 0xA8, head[129]}));
    const auto replies = sendBlocks(line, data);
    ASSERT_EQ(replies.size(), (size + 127) / 128);
    EXPECT_EQ(replies.back()[1], 0xA7);
    ASSERT_EQ(line.sim.files().size(), 1u);
    EXPECT_EQ(line.sim.files()[0].name, "dir-less name.bin");
    EXPECT_EQ(line.sim.files()[0].data, data);

    const Bytes rec = line.send({0x00, 0x53, 0x01});
    Bytes expectRec(128, 0);
    expectRec[0] = 1;
    std::copy(head.begin(), head.begin() + 127, expectRec.begin() + 1);
    EXPECT_EQ(rec, block(expectRec, 0x80));
    line.reply(0xA7, rec[129]);

    const auto back = fetch(line, {0x00, 0x13, 0x01});
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back[0], head);
    EXPECT_EQ(slice(payloadOf(back, 1), 0, size), data);
  }
}

TEST(SerialSimDownload, BadChecksumIsRefusedAndNotStored) {
  Line line;
  line.send({0x00, 0x22, 0x01});
  Bytes good = block(pattern(128, 5), 0x81);
  Bytes bad = good;
  bad[129] = static_cast<uint8_t>(bad[129] + 1);
  EXPECT_EQ(line.send(bad), (Bytes{0x00, 0xE8, bad[129]}));
  EXPECT_EQ(line.send(good), (Bytes{0x00, 0xA8, good[129]}));
  Bytes lastBad = block(pattern(10, 6), 0x80);
  const Bytes lastGood = lastBad;
  lastBad[5] ^= 0x40;
  EXPECT_EQ(line.send(lastBad)[1], 0xE8);
  EXPECT_TRUE(line.sim.audio(SimMode::Msg).empty());
  EXPECT_EQ(line.send(lastGood), (Bytes{0x00, 0xA7, lastGood[129]}));
  ASSERT_EQ(line.sim.audio(SimMode::Msg).size(), 1u);
  EXPECT_EQ(line.sim.audio(SimMode::Msg)[0].data.size(), 256u);
}

// A block carries no number: one that comes again, after a lost or a late reply or right behind itself, is data
// and is stored again, as a real recorder would.
TEST(SerialSimDownload, RepeatedBlocksAreStoredAgain) {
  const Bytes a = block(pattern(128, 7), 0x81);
  const Bytes z = block({}, 0x81);
  const Bytes end = block({1, 2, 3}, 0x80);
  {
    Line line;
    line.send({0x00, 0x24, 0x04});
    line.sim.addFault({FaultKind::Drop});
    EXPECT_TRUE(line.send(a).empty());
    EXPECT_EQ(line.send(a), (Bytes{0x00, 0xA8, a[129]}));
    line.send(end);
    ASSERT_EQ(line.sim.audio(SimMode::Study).size(), 1u);
    EXPECT_EQ(line.sim.audio(SimMode::Study)[0].data.size(), 384u);
    EXPECT_EQ(slice(line.sim.audio(SimMode::Study)[0].data, 128, 128), slice(a, 0, 128));
  }
  {
    Line line;
    line.send({0x00, 0x24, 0x04});
    line.sim.addFault({FaultKind::Delay, 700});
    EXPECT_TRUE(line.send(a).empty());
    EXPECT_TRUE(line.advance(500).empty());
    EXPECT_TRUE(line.send(a).empty());  // its reply queues behind the late first one
    EXPECT_EQ(line.advance(200), (Bytes{0x00, 0xA8, a[129], 0x00, 0xA8, a[129]}));
    line.send(end);
    EXPECT_EQ(line.sim.audio(SimMode::Study)[0].data.size(), 384u);
  }
  {
    Line line;
    line.send({0x00, 0x24, 0x04});
    EXPECT_EQ(line.send(z)[1], 0xA8);
    EXPECT_EQ(line.send(z)[1], 0xA8);
    line.send(end);
    EXPECT_EQ(line.sim.audio(SimMode::Study)[0].data.size(), 384u);
  }
}

// A recorder whose numbering has a gap writes the numbers it holds into its lists and ReadRecord answers; commands
// still address records by their place in the list.
TEST(SerialSimDelete, ListedNumbersCanHaveAGap) {
  Line line;
  for (int i = 0; i < 3; ++i) line.sim.audio(SimMode::Msg).push_back(audioRec(1, static_cast<uint8_t>(i)));
  line.sim.audio(SimMode::Msg)[2].listedNumber = 4;
  SimFileRecord f;
  f.name = "a.txt";
  f.listedNumber = 7;
  line.sim.files().push_back(f);
  const auto sections = line.connect();
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0][0][0], 1);
  EXPECT_EQ(sections[0][0][16], 2);
  EXPECT_EQ(sections[0][0][32], 4);
  EXPECT_EQ(sections[2][0][0], 7);
  const Bytes got = line.send({0x00, 0x52, 0x03});
  ASSERT_EQ(got.size(), 130u);
  EXPECT_EQ(got[0], 4);
  EXPECT_EQ(got[9], 2);  // the record in the third place
  line.reply(0xA7, got[129]);
  EXPECT_EQ(line.send({0x00, 0x42, 0x03}), (Bytes{0x00, 0xA0, 0x42}));
  EXPECT_EQ(line.sim.audio(SimMode::Msg).size(), 2u);
}

// ReadRecord answers the record asked for and the recordings after it; a recorder that addresses by the listed
// number finds the record carrying that number.
TEST(SerialSimDelete, ReadRecordListsFromTheRecordAskedFor) {
  for (bool byNumber : {false, true}) {
    SCOPED_TRACE(byNumber);
    Line line;
    line.sim.setAddressByListedNumber(byNumber);
    for (int i = 0; i < 4; ++i) line.sim.audio(SimMode::Msg).push_back(audioRec(1, static_cast<uint8_t>(i)));
    line.sim.audio(SimMode::Msg)[2].listedNumber = 4;
    line.sim.audio(SimMode::Msg)[3].listedNumber = 3;
    const Bytes got = line.send({0x00, 0x52, 0x03});
    ASSERT_EQ(got.size(), 130u);
    const size_t first = byNumber ? 3 : 2;  // the place of the record answered
    EXPECT_EQ(got[0], first == 2 ? 4 : 3);
    EXPECT_EQ(got[9], first);
    EXPECT_EQ(got[16], first == 2 ? 3 : 0);  // the record after it, if any
    line.reply(0xA7, got[129]);
    EXPECT_EQ(line.send({0x00, 0x42, 0x04}), (Bytes{0x00, 0xA0, 0x42}));
    ASSERT_EQ(line.sim.audio(SimMode::Msg).size(), 3u);
    EXPECT_EQ(line.sim.audio(SimMode::Msg)[2].minute, byNumber ? 3 : 2);  // the record listed as 4 is gone
  }
}

TEST(SerialSimDownload, AbortBlockEndsTheRecordThatThePcThenDeletes) {
  Line line;
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 1, 4000));
  const uint16_t freeBefore = line.sim.freeUnits();
  line.send({0x00, 0x22, 0x01});
  line.send(block(pattern(128, 8), 0x81));
  const Bytes abort = block({}, 0x80);
  ASSERT_EQ(abort[129], 0x80);
  EXPECT_EQ(line.send(abort), (Bytes{0x00, 0xA7, 0x80}));
  ASSERT_EQ(line.sim.audio(SimMode::Msg).size(), 2u);
  EXPECT_EQ(line.send({0x00, 0x42, 0x02}), (Bytes{0x00, 0xA0, 0x42}));
  ASSERT_EQ(line.sim.audio(SimMode::Msg).size(), 1u);
  EXPECT_EQ(line.sim.audio(SimMode::Msg)[0].minute, 1);
  EXPECT_EQ(line.sim.freeUnits(), freeBefore);
}

// A recorder that drops an aborted download keeps nothing of it, in place of a data block or of the FileHead; a
// download whose last block holds data is stored as ever.
TEST(SerialSimDownload, AnAbortedDownloadCanBeDropped) {
  Line line;
  line.sim.setDiscardAbortedDownload(true);
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 1, 4000));
  line.sim.files().push_back(SimFileRecord{"a.txt", {4, 1, 1, 0, 0, 0}, Bytes(10, 1), std::nullopt, std::nullopt});
  const uint16_t freeBefore = line.sim.freeUnits();
  const Bytes abort = block({}, 0x80);
  EXPECT_EQ(line.send({0x00, 0x22, 0x01}), (Bytes{0x00, 0xA0, 0x22}));
  EXPECT_EQ(line.send(block(pattern(128, 8), 0x81)), (Bytes{0x00, 0xA8, sum129(block(pattern(128, 8), 0x81))}));
  EXPECT_EQ(line.send(abort), (Bytes{0x00, 0xA7, 0x80}));
  EXPECT_EQ(line.sim.audio(SimMode::Msg).size(), 1u);
  EXPECT_EQ(line.send({0x00, 0x23, 0x00}), (Bytes{0x00, 0xA0, 0x23}));
  EXPECT_EQ(line.send(abort), (Bytes{0x00, 0xA7, 0x80}));
  EXPECT_EQ(line.sim.files().size(), 1u);
  EXPECT_EQ(line.sim.freeUnits(), freeBefore);
  // After an abort the recorder takes commands again.
  EXPECT_EQ(line.send({0x00, 0x52, 0x02}), (Bytes{0x00, 0xE0, 0x52}));
  line.send({0x00, 0x22, 0x01});
  sendBlocks(line, pattern(300, 3));
  EXPECT_EQ(line.sim.audio(SimMode::Msg).size(), 2u);
}

// A download command the PC repeats after the acknowledgement was lost reaches the recorder while it waits for
// blocks; once the line has been quiet for the input gap, it is taken as the command and acknowledged again.
TEST(SerialSimDownload, RepeatedCommandWhileWaitingForBlocks) {
  Line line;
  line.sim.setInputGap(100);
  line.sim.addFault({FaultKind::Drop});
  EXPECT_TRUE(line.send({0x00, 0x22, 0x01}).empty());
  line.now += 2000;
  EXPECT_TRUE(line.send({0x00, 0x22, 0x01}).empty());
  ASSERT_TRUE(line.sim.nextOutputTime().has_value());
  EXPECT_EQ(line.advance(101), (Bytes{0x00, 0xA0, 0x22}));
  sendBlocks(line, pattern(200, 9));
  ASSERT_EQ(line.sim.audio(SimMode::Msg).size(), 1u);
  EXPECT_EQ(line.sim.audio(SimMode::Msg)[0].data.size(), 256u);
}

TEST(SerialSimDownload, LimitsAndMemory) {
  struct Case {
    const char* name;
    SimMode mode;
    size_t present;
    bool full;
    Bytes command;
    Bytes answer;
  };
  const Case cases[] = {
      {"MSG with 198", SimMode::Msg, 198, false, {0x00, 0x22, 0x01}, {0x00, 0xA0, 0x22}},
      {"MSG with 199", SimMode::Msg, 199, false, {0x00, 0x22, 0x01}, {0x00, 0xE0, 0x22}},
      {"STUDY with 10", SimMode::Study, 10, false, {0x00, 0x24, 0x04}, {0x00, 0xE0, 0x24}},
      {"TODO with 50", SimMode::Todo, 50, false, {0x00, 0x21, 0x01}, {0x00, 0xE0, 0x21}},
      {"FILE with 49", SimMode::File, 49, false, {0x00, 0x23, 0x00}, {0x00, 0xA0, 0x23}},
      {"FILE with 50", SimMode::File, 50, false, {0x00, 0x23, 0x00}, {0x00, 0xE0, 0x23}},
      {"memory full", SimMode::Msg, 0, true, {0x00, 0x22, 0x01}, {0x00, 0xE0, 0x22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    for (size_t i = 0; i < c.present; ++i) {
      if (c.mode == SimMode::File) line.sim.files().push_back(SimFileRecord{});
      else line.sim.audio(c.mode).push_back(audioRec(1, 0));
    }
    line.sim.setMemoryFull(c.full);
    EXPECT_EQ(line.send(c.command), c.answer);
  }
  // Downloads use whole units of free memory (here 8 KB units), deletes return them; no free unit refuses.
  Line line;
  line.sim.setMemory(4, 10, 3);
  line.send({0x00, 0x22, 0x01});
  sendBlocks(line, pattern(16385, 1));  // 130 blocks, 16640 bytes: three units
  EXPECT_EQ(line.send({0x00, 0x50, 0x01}), (Bytes{0x00, 0x00, 0x04, 0x00, 0x0A, 0x00, 0x00}));
  EXPECT_EQ(line.send({0x00, 0x22, 0x01}), (Bytes{0x00, 0xE0, 0x22}));
  EXPECT_EQ(line.send({0x00, 0x42, 0x01}), (Bytes{0x00, 0xA0, 0x42}));
  EXPECT_EQ(line.sim.freeUnits(), 3);
}

TEST(SerialSimDelete, RecordsMoveUpAndEveryDeleteCounts) {
  Line line;
  for (uint8_t i = 1; i <= 5; ++i) line.sim.audio(SimMode::Msg).push_back(audioRec(1, i));
  auto minutes = [&] {
    std::vector<int> m;
    for (const auto& r : line.sim.audio(SimMode::Msg)) m.push_back(r.minute);
    return m;
  };
  EXPECT_EQ(line.send({0x00, 0x42, 0x02}), (Bytes{0x00, 0xA0, 0x42}));
  EXPECT_EQ(line.send({0x00, 0x42, 0x03}), (Bytes{0x00, 0xA0, 0x42}));
  EXPECT_EQ(minutes(), (std::vector<int>{1, 3, 5}));
  // The list numbers follow the new order.
  const Bytes rec = line.send({0x00, 0x52, 0x02});
  EXPECT_EQ(rec[0], 2);
  EXPECT_EQ(rec[9], 3);
  line.reply(0xA7, rec[129]);
  // A repeated delete is a second delete, of the record that has moved into the slot.
  line.sim.addFault({FaultKind::Drop});
  EXPECT_TRUE(line.send({0x00, 0x42, 0x01}).empty());
  EXPECT_EQ(line.send({0x00, 0x42, 0x01}), (Bytes{0x00, 0xA0, 0x42}));
  EXPECT_EQ(minutes(), (std::vector<int>{5}));

  SimFileRecord f;
  f.name = "a";
  line.sim.files().push_back(f);
  f.name = "b";
  line.sim.files().push_back(f);
  EXPECT_EQ(line.send({0x00, 0x43, 0x01}), (Bytes{0x00, 0xA0, 0x43}));
  ASSERT_EQ(line.sim.files().size(), 1u);
  EXPECT_EQ(line.sim.files()[0].name, "b");
  EXPECT_EQ(line.send({0x00, 0x43, 0x02}), (Bytes{0x00, 0xE0, 0x43}));
  EXPECT_EQ(line.send({0x00, 0x43, 0x00}), (Bytes{0x00, 0xE0, 0x43}));
}

TEST(SerialSimSettings, ClockAlarmAndRecordNumber) {
  Line line;
  EXPECT_EQ(line.send({0x00, 0x60, 0x05, 0x05, 0x11, 0x08, 0x09, 0x0A}), (Bytes{0x00, 0xA0, 0x60}));
  EXPECT_EQ(line.sim.clock(), (std::array<uint8_t, 6>{5, 5, 17, 8, 9, 10}));
  EXPECT_EQ(line.send({0x00, 0x60, 0x05, 0x0D, 0x01, 0x00, 0x00, 0x00}), (Bytes{0x00, 0xE0, 0x60}));
  EXPECT_EQ(line.sim.clock()[1], 5);

  EXPECT_EQ(line.send({0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0x17, 0x3B}), (Bytes{0x00, 0xA0, 0x60}));
  ASSERT_TRUE(line.sim.alarm().has_value());
  EXPECT_EQ(*line.sim.alarm(), std::make_pair(uint8_t{23}, uint8_t{59}));
  EXPECT_EQ(line.send({0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0x18, 0x00}), (Bytes{0x00, 0xE0, 0x60}));
  EXPECT_EQ(line.send({0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0x0C, 0x3C}), (Bytes{0x00, 0xE0, 0x60}));
  EXPECT_TRUE(line.sim.alarm().has_value());
  EXPECT_EQ(line.send({0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0xFF, 0xFF}), (Bytes{0x00, 0xA0, 0x60}));
  EXPECT_FALSE(line.sim.alarm().has_value());
  line.send({0x00, 0x60, 0xFD, 0x00, 0x00, 0x00, 0x07, 0x00});
  EXPECT_EQ(line.send({0x00, 0x61, 0x00}), (Bytes{0x00, 0xA0, 0x61}));  // the repeat of a delete
  EXPECT_FALSE(line.sim.alarm().has_value());

  EXPECT_EQ(line.send({0x00, 0x60, 0xFE, 0x05, 0x05, 0x00, 0x00, 0x2B}), (Bytes{0x00, 0xA0, 0x60}));
  EXPECT_EQ(line.send({0x00, 0x30, 0x00}), (Bytes{0x00, 0x05, 0x05, 0x00, 0x00, 0x2B}));
  EXPECT_EQ(line.send({0x00, 0x60, 0xFE, 0x05, 0x05, 0x00, 0x64, 0x2B}), (Bytes{0x00, 0xE0, 0x60}));
  EXPECT_EQ(line.sim.recordNo(), (std::array<uint8_t, 5>{5, 5, 0, 0, 43}));
}

// The recorder may end a download early with 0xA7 before the last block: on request, or when the data no longer
// fits into the free memory. Nothing of such a download is stored.
TEST(SerialSimDownload, RecorderStopsADownloadEarly) {
  struct Case {
    const char* name;
    size_t stopAt;      // 0: no request
    uint16_t freeUnits;  // of 4 KB (unit code 1)
    size_t replyIndex;   // the block answered 0xA7
  };
  const Case cases[] = {
      {"on request at block 2", 2, 100, 1},
      {"on request at block 1", 1, 100, 0},
      {"memory runs out", 0, 1, 32},  // 32 blocks fill one 4 KB unit; the 33rd does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.sim.setMemory(1, 100, c.freeUnits);
    if (c.stopAt) line.sim.stopNextDownloadAt(c.stopAt);
    line.send({0x00, 0x22, 0x01});
    const Bytes data = pattern(128 * 40, 11);
    size_t stoppedAt = 0;
    bool stopped = false;
    for (size_t i = 0; i < 40 && !stopped; ++i) {
      const Bytes b = block(slice(data, i * 128, 128), i + 1 == 40 ? 0x80 : 0x81);
      const Bytes r = line.send(b);
      ASSERT_EQ(r.size(), 3u);
      if (r[1] == 0xA7) {
        EXPECT_EQ(r, (Bytes{0x00, 0xA7, b[129]}));
        stopped = true;
        stoppedAt = i;
      }
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stoppedAt, c.replyIndex);
    EXPECT_TRUE(line.sim.audio(SimMode::Msg).empty());
    EXPECT_EQ(line.sim.freeUnits(), c.freeUnits);
    // The recorder is back to commands, and the request was for one download only.
    EXPECT_EQ(line.send({0x00, 0x22, 0x01}), (Bytes{0x00, 0xA0, 0x22}));
    if (c.stopAt) {
      const auto replies = sendBlocks(line, pattern(300, 12));
      EXPECT_EQ(replies.back()[1], 0xA7);
      EXPECT_EQ(line.sim.audio(SimMode::Msg).size(), 1u);
    }
  }
}

// A file keeps the FileHead the PC sent, byte for byte, and a FileHead put in by hand is what the PC gets back.
TEST(SerialSimDownload, FileHeadIsKeptAsSent) {
  Line line;
  Bytes head = fileHead("  spaced.txt", 5, {9, 9, 9, 9, 9, 9});
  head[120] = 0x77;  // beyond the fields, still part of what the PC sent
  line.send({0x00, 0x23, 0x00});
  line.send(block(head, 0x81));
  sendBlocks(line, {1, 2, 3, 4, 5});
  ASSERT_EQ(line.sim.files().size(), 1u);
  ASSERT_TRUE(line.sim.files()[0].head.has_value());
  EXPECT_EQ(Bytes(line.sim.files()[0].head->begin(), line.sim.files()[0].head->end()), head);
  EXPECT_EQ(line.sim.files()[0].name, "  spaced.txt");
  EXPECT_EQ(line.sim.files()[0].data, (Bytes{1, 2, 3, 4, 5}));

  SimFileRecord odd;
  odd.head.emplace();
  odd.head->fill(0);
  (*odd.head)[101] = 0x0A;  // a size field that cannot be read
  odd.data = {9};
  line.sim.files().push_back(odd);
  const Bytes rec = line.send({0x00, 0x53, 0x02});
  EXPECT_EQ(rec[0], 2);
  EXPECT_EQ(rec[102], 0x0A);
  line.reply(0xA7, rec[129]);
  const auto back = fetch(line, {0x00, 0x13, 0x02});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0][101], 0x0A);
  EXPECT_EQ(back[1], block({9}, 0x80));
}
