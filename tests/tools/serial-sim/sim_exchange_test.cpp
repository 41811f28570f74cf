// Byte-exact exchanges of the simulated recorder: connect and its four lists, memory status, record reads,
// the prompt, disconnect, and how the PC's input is framed.
#include <gtest/gtest.h>

#include "sim_test_util.h"

using namespace simtest;
using tethra::sim::SimFileRecord;
using tethra::sim::SimMode;

namespace {

// Record bytes for the audio list, written out field by field as the recorder lays them out.
Bytes audioBytes(uint8_t number, const tethra::sim::SimAudioRecord& r) {
  return {number, r.rate, r.hours, r.minutes, r.seconds, r.year, r.month, r.day, r.hour, r.minute,
          r.alarm[0], r.alarm[1], r.alarm[2], r.alarm[3], 0, 0};
}

}  // namespace

TEST(SerialSimConnect, EmptyRecorderSendsFourEmptySections) {
  Line line;
  const auto sections = line.connect();
  ASSERT_EQ(sections.size(), 4u);
  const Bytes empty = block({}, 0x80);
  ASSERT_EQ(empty[129], 0x80);
  for (const auto& s : sections) {
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], empty);
  }
  EXPECT_EQ(line.sim.receivedFrames().front(), (Bytes{0x00, 0xAA, 0x55}));
}

TEST(SerialSimConnect, OneRecordOfEachKindIsLaidOutByteForByte) {
  Line line;
  tethra::sim::SimAudioRecord r;
  r.rate = 4;
  r.minutes = 1;
  r.seconds = 30;
  r.year = 5;
  r.month = 5;
  r.day = 17;
  r.hour = 8;
  r.minute = 9;
  line.sim.audio(SimMode::Msg).push_back(r);
  r.alarm = {7, 30, 0, 0};
  line.sim.audio(SimMode::Study).push_back(r);
  SimFileRecord f;
  f.name = "a.txt";
  f.time = {4, 3, 7, 9, 5, 30};
  f.data.assign(1234, 0x55);
  line.sim.files().push_back(f);

  const auto sections = line.connect();
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0][0], block({1, 4, 0, 1, 30, 5, 5, 17, 8, 9, 0xFF, 0, 0, 0, 0, 0}, 0x80));
  EXPECT_EQ(sections[1][0], block({}, 0x80));
  EXPECT_EQ(sections[3][0], block({1, 4, 0, 1, 30, 5, 5, 17, 8, 9, 7, 30, 0, 0, 0, 0}, 0x80));

  Bytes fileRec(128, 0);
  fileRec[0] = 1;  // record number, then the FileHead from its byte 0 (0x00)
  for (size_t i = 0; i < f.name.size(); ++i) fileRec[2 + i] = static_cast<uint8_t>(f.name[i]);
  const Bytes digits{1, 2, 3, 4, 0x68};
  std::copy(digits.begin(), digits.end(), fileRec.begin() + 102);
  const Bytes time{4, 3, 7, 9, 5, 30};
  std::copy(time.begin(), time.end(), fileRec.begin() + 112);
  EXPECT_EQ(sections[2][0], block(fileRec, 0x80));
}

// Lists of 0, 1, 8, 9 and 199 records: eight records per block numbered in list order, zero after the last,
// the last block of a section flagged 0x80 and the others 0x81.
TEST(SerialSimConnect, AudioListsAreSplitIntoBlocksOfEight) {
  for (size_t n : {0u, 1u, 8u, 9u, 199u}) {
    SCOPED_TRACE("records: " + std::to_string(n));
    Line line;
    auto& msg = line.sim.audio(SimMode::Msg);
    for (size_t i = 0; i < n; ++i) msg.push_back(audioRec(static_cast<uint8_t>(i % 5), static_cast<uint8_t>(i % 60)));
    for (size_t i = 0; i < 10; ++i) line.sim.audio(SimMode::Study).push_back(audioRec(1, 0));
    const auto sections = line.connect();
    ASSERT_EQ(sections.size(), 4u);
    const auto& blocks = sections[0];
    const size_t expectBlocks = n == 0 ? 1 : (n + 7) / 8;
    ASSERT_EQ(blocks.size(), expectBlocks);
    for (size_t b = 0; b < blocks.size(); ++b) {
      Bytes payload;
      for (size_t j = 0; j < 8 && b * 8 + j < n; ++j) {
        const Bytes rec = audioBytes(static_cast<uint8_t>(b * 8 + j + 1), msg[b * 8 + j]);
        payload.insert(payload.end(), rec.begin(), rec.end());
      }
      EXPECT_EQ(blocks[b], block(payload, b + 1 == blocks.size() ? 0x80 : 0x81)) << "block " << b;
    }
    ASSERT_EQ(sections[3].size(), 2u);  // ten STUDY records: eight, then two
    EXPECT_EQ(sections[3][1][16], 10);
    EXPECT_EQ(sections[3][1][32], 0);
  }
}

TEST(SerialSimConnect, FileListHasOneRecordPerBlock) {
  Line line;
  for (int i = 0; i < 3; ++i) {
    SimFileRecord f;
    f.name = "f" + std::to_string(i);
    f.data.assign(static_cast<size_t>(i) * 10, 1);
    line.sim.files().push_back(f);
  }
  const auto sections = line.connect();
  ASSERT_EQ(sections.size(), 4u);
  ASSERT_EQ(sections[2].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sections[2][i][0], i + 1);
    EXPECT_EQ(sections[2][i][2], 'f');
    EXPECT_EQ(sections[2][i][128], i == 2 ? 0x80 : 0x81);
  }
  EXPECT_EQ(slice(sections[2][0], 102, 2), (Bytes{0, 0x68}));      // size 0 is the single digit 0
  EXPECT_EQ(slice(sections[2][2], 102, 3), (Bytes{2, 0, 0x68}));   // size 20
}

// A name longer than the 100-byte field is cut there and never reaches the size digits.
TEST(SerialSimConnect, LongFileNameStaysInItsField) {
  Line line;
  SimFileRecord f;
  f.name = std::string(100, 'n') + "TAIL.txt";
  f.data.assign(7, 1);
  line.sim.files().push_back(f);
  const Bytes rec = line.send({0x00, 0x53, 0x01});
  ASSERT_EQ(rec.size(), 130u);
  EXPECT_EQ(std::string(rec.begin() + 2, rec.begin() + 102), std::string(100, 'n'));
  EXPECT_EQ(slice(rec, 102, 3), (Bytes{7, 0x68, 0}));
}

TEST(SerialSimConnect, BlockRepliesDriveTheSections) {
  Line line;
  for (int i = 0; i < 9; ++i) line.sim.audio(SimMode::Msg).push_back(audioRec(1, static_cast<uint8_t>(i)));
  Bytes got = line.send({0x00, 0xAA, 0x55});
  ASSERT_EQ(got.size(), 133u);
  const Bytes first = slice(got, 3, 130);
  EXPECT_EQ(first[128], 0x81);
  // 0xE8: the same block again.
  EXPECT_EQ(line.reply(0xE8, 0x81), first);
  // Nothing is sent until the PC answers; 0xA8: the next block of the section.
  EXPECT_TRUE(line.advance(5000).empty());
  const Bytes second = line.reply(0xA8, 0x81);
  ASSERT_EQ(second.size(), 130u);
  EXPECT_EQ(second[0], 9);
  EXPECT_EQ(second[128], 0x80);
  // A new Connect restarts from the echo and the first MSG block.
  EXPECT_EQ(line.send({0x00, 0xAA, 0x55}), got);
  // 0xA7 before the last block ends the section: the TODO section follows.
  EXPECT_EQ(line.reply(0xA7, 0x81), block({}, 0x80));
}

TEST(SerialSimCommands, SimpleCommandsAnswerByteForByte) {
  struct Case {
    const char* name;
    Bytes command;
    Bytes answer;
  };
  const Case cases[] = {
      {"disconnect", {0x00, 0x00, 0x00}, {0x00, 0xA0, 0x00}},
      {"read space", {0x00, 0x50, 0x01}, {0x00, 0x00, 0x05, 0x01, 0x00, 0x01, 0x00}},
      {"read record number", {0x00, 0x30, 0x00}, {0x00, 0x04, 0x03, 0x00, 0x00, 0x2A}},
      {"read missing MSG record", {0x00, 0x52, 0x01}, {0x00, 0xE0, 0x52}},
      {"read missing FILE record", {0x00, 0x53, 0x01}, {0x00, 0xE0, 0x53}},
      {"read missing STUDY record", {0x00, 0x54, 0x01}, {0x00, 0xE0, 0x54}},
      {"read missing TODO record", {0x00, 0x51, 0x01}, {0x00, 0xE0, 0x51}},
      {"read record 0", {0x00, 0x52, 0x00}, {0x00, 0xE0, 0x52}},
      {"command for no mode", {0x00, 0x25, 0x01}, {0x00, 0xE0, 0x25}},
      {"upload missing record", {0x00, 0x12, 0x01}, {0x00, 0xE0, 0x12}},
      {"delete missing record", {0x00, 0x44, 0x03}, {0x00, 0xE0, 0x44}},
      {"unknown command", {0x00, 0x77, 0x00}, {0x00, 0xE0, 0x77}},
      {"stray block reply", {0x00, 0xA8, 0x81}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    EXPECT_EQ(line.send(c.command), c.answer);
    EXPECT_EQ(line.sim.receivedFrames().back(), c.command);
  }
}

TEST(SerialSimCommands, MemoryStatusFollowsSettings) {
  Line line;
  line.sim.setMemory(7, 0x1234, 0x0056, 0xE0);
  EXPECT_EQ(line.send({0x00, 0x50, 0x01}), (Bytes{0x00, 0xE0, 0x07, 0x12, 0x34, 0x00, 0x56}));
}

TEST(SerialSimCommands, ReadRecordAnswersWithTheRecordAndWaitsForTheReply) {
  Line line;
  auto& study = line.sim.audio(SimMode::Study);
  study.push_back(audioRec(1, 10));
  study.push_back(audioRec(4, 20));
  const Bytes got = line.send({0x00, 0x54, 0x02});
  EXPECT_EQ(got, block(audioBytes(2, study[1]), 0x80));
  // The PC answers with the checksum byte: 0xE8 asks for the block again, 0xA7 ends the exchange.
  EXPECT_EQ(line.reply(0xE8, got[129]), got);
  EXPECT_TRUE(line.reply(0xA7, got[129]).empty());
  EXPECT_TRUE(line.reply(0xE8, got[129]).empty());

  SimFileRecord f;
  f.name = "x";
  line.sim.files().push_back(f);
  const Bytes fileBlock = line.send({0x00, 0x53, 0x01});
  ASSERT_EQ(fileBlock.size(), 130u);
  EXPECT_EQ(fileBlock[0], 1);
  EXPECT_EQ(fileBlock[2], 'x');
  EXPECT_EQ(fileBlock[128], 0x80);
}

TEST(SerialSimCommands, PromptIsSentOnRequest) {
  Line line;
  line.sim.sendPrompt(line.now);
  EXPECT_EQ(line.sim.takeOutput(line.now), (Bytes{0x00, 0x50, 0xA0}));
}

// The PC's bytes may arrive in any pieces; each way of cutting a frame gives the same answer.
TEST(SerialSimFraming, EverySplitOfACommandIsReassembled) {
  const Bytes commands[] = {{0x00, 0x50, 0x01}, {0x00, 0x60, 0x05, 0x05, 0x11, 0x08, 0x09, 0x0A}};
  for (const auto& cmd : commands) {
    Line ref;
    const Bytes expect = ref.send(cmd);
    ASSERT_FALSE(expect.empty());
    const size_t n = cmd.size();
    for (unsigned mask = 0; mask < (1u << (n - 1)); ++mask) {  // a cut after byte i when bit i is set
      SCOPED_TRACE("command 0x" + std::to_string(cmd[1]) + " cuts " + std::to_string(mask));
      Line line;
      Bytes got;
      size_t from = 0;
      for (size_t i = 0; i < n; ++i) {
        if (i + 1 == n || (mask >> i & 1u)) {
          const Bytes piece = slice(cmd, from, i + 1 - from);
          const Bytes out = line.send(piece);
          got.insert(got.end(), out.begin(), out.end());
          line.now += 5;
          from = i + 1;
        }
      }
      EXPECT_EQ(got, expect);
    }
  }
}

TEST(SerialSimFraming, MergedFramesNoiseAndStalePieces) {
  Line line;
  // Two commands in one write, preceded by a stray byte.
  EXPECT_EQ(line.send({0x55, 0x00, 0x50, 0x01, 0x00, 0x30, 0x00}),
            (Bytes{0x00, 0x00, 0x05, 0x01, 0x00, 0x01, 0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x2A}));
  // A broken piece left alone longer than the input gap is dropped, so the next command is read cleanly.
  line.sim.setInputGap(100);
  EXPECT_TRUE(line.send({0x00, 0x50}).empty());
  EXPECT_TRUE(line.advance(101).empty());
  EXPECT_EQ(line.send({0x00, 0x00, 0x00}), (Bytes{0x00, 0xA0, 0x00}));
}
