// The recorder's fault switches: dropped, late, duplicated, split and merged frames, bad checksums, chunked
// output, a silent recorder, and how the recorder answers the PC's repeats after its own frame was lost.
#include <gtest/gtest.h>

#include "sim_test_util.h"

using namespace simtest;
using tethra::sim::Fault;
using tethra::sim::FaultKind;
using tethra::sim::SimMode;

namespace {

const Bytes kReadSpace{0x00, 0x50, 0x01};
const Bytes kSpace{0x00, 0x00, 0x05, 0x01, 0x00, 0x01, 0x00};
const Bytes kReadNo{0x00, 0x30, 0x00};
const Bytes kNo{0x00, 0x04, 0x03, 0x00, 0x00, 0x2A};

// What the PC sees, as (time offset, bytes) of each takeOutput that returned something, polling every 1 ms.
std::vector<std::pair<int, Bytes>> watch(Line& line, int ms) {
  std::vector<std::pair<int, Bytes>> seen;
  const int64_t start = line.now;
  for (int t = 0; t <= ms; ++t) {
    line.now = start + t;
    Bytes b = line.sim.takeOutput(line.now);
    if (!b.empty()) seen.emplace_back(t, std::move(b));
  }
  return seen;
}

}  // namespace

TEST(SerialSimFaults, EachKindShapesTheNextFrame) {
  using Seen = std::vector<std::pair<int, Bytes>>;
  struct Case {
    const char* name;
    Fault fault;
    Seen expect;  // what the PC sees after ReadSpace, then ReadRecordNo 50 ms later
  };
  const Bytes spaceAndNo = [] {
    Bytes b = kSpace;
    b.insert(b.end(), kNo.begin(), kNo.end());
    return b;
  }();
  const Case cases[] = {
      {"drop", {FaultKind::Drop}, {{50, kNo}}},
      {"delay", {FaultKind::Delay, 30}, {{30, kSpace}, {50, kNo}}},
      {"delay past the next frame", {FaultKind::Delay, 80}, {{80, spaceAndNo}}},
      {"duplicate", {FaultKind::Duplicate}, {{0, Bytes{kSpace.begin(), kSpace.end()}}, {50, kNo}}},
      {"split", {FaultKind::Split, 10, {1, 4}}, {{0, slice(kSpace, 0, 1)}, {10, slice(kSpace, 1, 3)},
                                                  {20, slice(kSpace, 4, 3)}, {50, kNo}}},
      {"split beyond the frame", {FaultKind::Split, 10, {3, 99}}, {{0, slice(kSpace, 0, 3)},
                                                                   {10, slice(kSpace, 3, 4)}, {50, kNo}}},
      {"merge", {FaultKind::Merge}, {{50, spaceAndNo}}},
      {"bad checksum on a frame that is not a block", {FaultKind::BadChecksum}, {{0, kSpace}, {50, kNo}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.sim.addFault(c.fault);
    line.sim.receive(kReadSpace.data(), kReadSpace.size(), line.now);
    Seen seen = watch(line, 49);
    line.now += 1;
    line.sim.receive(kReadNo.data(), kReadNo.size(), line.now);
    for (auto& [t, b] : watch(line, 100)) seen.emplace_back(t + 50, b);
    Seen expect = c.expect;
    if (c.fault.kind == FaultKind::Duplicate) expect[0].second.insert(expect[0].second.end(), kSpace.begin(), kSpace.end());
    EXPECT_EQ(seen, expect);
  }
}

TEST(SerialSimFaults, BadChecksumWaitsForTheNextBlock) {
  Line line;
  line.sim.audio(SimMode::Msg).push_back(audioRec(1, 5));
  line.sim.addFault({FaultKind::BadChecksum});
  Bytes got = line.send({0x00, 0xAA, 0x55});
  ASSERT_EQ(got.size(), 133u);
  EXPECT_EQ(slice(got, 0, 3), (Bytes{0x00, 0xAA, 0x55}));
  Bytes bad = slice(got, 3, 130);
  EXPECT_NE(bad[129], sum129(bad));
  EXPECT_EQ(line.sim.pendingFaults(), 0u);
  // The PC asks again and gets the good block.
  Bytes good = line.reply(0xE8, bad[128]);
  ASSERT_EQ(good.size(), 130u);
  EXPECT_EQ(good[129], sum129(good));
  EXPECT_EQ(slice(good, 0, 129), slice(bad, 0, 129));
}

TEST(SerialSimFaults, FaultsAreUsedInOrder) {
  Line line;
  line.sim.addFault({FaultKind::Drop});
  line.sim.addFault({FaultKind::Duplicate});
  EXPECT_TRUE(line.send(kReadSpace).empty());
  Bytes twice = kNo;
  twice.insert(twice.end(), kNo.begin(), kNo.end());
  EXPECT_EQ(line.send(kReadNo), twice);
  EXPECT_EQ(line.send(kReadNo), kNo);
}

TEST(SerialSimFaults, ChunkingCutsEveryWriteUntilCleared) {
  Line line;
  line.sim.setChunking({2, 5}, 4);
  for (int round = 0; round < 2; ++round) {
    line.sim.receive(kReadSpace.data(), kReadSpace.size(), line.now);
    const auto seen = watch(line, 20);
    const std::vector<std::pair<int, Bytes>> expect{
        {0, slice(kSpace, 0, 2)}, {4, slice(kSpace, 2, 3)}, {8, slice(kSpace, 5, 2)}};
    EXPECT_EQ(seen, expect);
    line.now += 1;
  }
  line.sim.setChunking({}, 0);
  EXPECT_EQ(line.send(kReadSpace), kSpace);
}

TEST(SerialSimFaults, SilentRecorderHearsAndSaysNothing) {
  Line line;
  line.sim.addFault({FaultKind::Delay, 100});
  EXPECT_TRUE(line.send(kReadSpace).empty());
  line.sim.setSilent(true);  // the delayed answer is lost with the cable
  line.sim.sendPrompt(line.now);
  EXPECT_TRUE(line.send({0x00, 0xAA, 0x55}).empty());
  EXPECT_TRUE(line.advance(1000).empty());
  EXPECT_FALSE(line.sim.nextOutputTime().has_value());
  // The PC's frames are still seen on the line, but the recorder did not act on them: no list exchange runs.
  ASSERT_EQ(line.sim.receivedFrames().size(), 2u);
  EXPECT_EQ(line.sim.receivedFrames()[1], (Bytes{0x00, 0xAA, 0x55}));
  line.sim.setSilent(false);
  EXPECT_TRUE(line.send({0x00, 0xA8, 0x81}).empty());
  EXPECT_EQ(line.send(kReadSpace), kSpace);
}

TEST(SerialSimFaults, NextOutputTimeNamesTheEarliestDueBytes) {
  Line line;
  EXPECT_FALSE(line.sim.nextOutputTime().has_value());
  line.sim.addFault({FaultKind::Delay, 40});
  line.sim.receive(kReadSpace.data(), kReadSpace.size(), line.now);
  ASSERT_TRUE(line.sim.nextOutputTime().has_value());
  EXPECT_EQ(*line.sim.nextOutputTime(), line.now + 40);
  EXPECT_TRUE(line.advance(39).empty());
  EXPECT_EQ(line.advance(1), kSpace);
  EXPECT_FALSE(line.sim.nextOutputTime().has_value());
}

// A list block the PC never saw: the recorder cannot know it was lost, so it takes the PC's answer as it stands.
// Asked again (0xE8), it sends the block again; a plain answer moves it on, as it would for a block the PC had.
// A block that is only late arrives all the same, and an ask while it is on its way brings a second copy.
TEST(SerialSimFaults, LostAndLateListBlocks) {
  const auto nineRecords = [](Line& l) {
    for (int i = 0; i < 9; ++i) l.sim.audio(SimMode::Msg).push_back(audioRec(1, static_cast<uint8_t>(i)));
  };
  Line line;
  nineRecords(line);
  Bytes got = line.send({0x00, 0xAA, 0x55});
  ASSERT_EQ(got.size(), 133u);
  line.sim.addFault({FaultKind::Drop});
  EXPECT_TRUE(line.reply(0xA8, 0x81).empty());   // block 2 is lost
  const Bytes second = line.reply(0xE8, 0x81);   // the PC asks for it again
  ASSERT_EQ(second.size(), 130u);
  EXPECT_EQ(second[0], 9);
  EXPECT_EQ(second[128], 0x80);

  Line movedOn;
  nineRecords(movedOn);
  movedOn.send({0x00, 0xAA, 0x55});
  movedOn.sim.addFault({FaultKind::Drop});
  EXPECT_TRUE(movedOn.reply(0xA8, 0x81).empty());
  const Bytes next = movedOn.reply(0xA7, 0x80);  // an answer meant for block 2: the TODO section starts
  ASSERT_EQ(next.size(), 130u);
  EXPECT_NE(next, second);

  Line late;
  nineRecords(late);
  late.send({0x00, 0xAA, 0x55});
  late.sim.addFault({FaultKind::Delay, 300});
  EXPECT_TRUE(late.reply(0xA8, 0x81).empty());
  EXPECT_TRUE(late.advance(200).empty());
  Bytes both = late.reply(0xE8, 0x81);             // an ask while the block is on its way
  const Bytes rest = late.advance(100);
  both.insert(both.end(), rest.begin(), rest.end());
  Bytes twice = second;
  twice.insert(twice.end(), second.begin(), second.end());
  EXPECT_EQ(both, twice);
  EXPECT_TRUE(late.advance(1000).empty());
}

// At 115200 baud a byte takes 86.8 us: a command is taken once its last byte is in, and an answer is handed over
// byte by byte as it crosses the line, whole once its last byte is out.
TEST(SerialSimLine, PacedLineDelaysBothDirections) {
  Line line;
  line.sim.setLineRate(115200);
  line.now = 1000;
  line.sim.receive(kReadSpace.data(), kReadSpace.size(), line.now);  // in at 1000.261 ms
  ASSERT_TRUE(line.sim.nextOutputTime().has_value());
  EXPECT_EQ(*line.sim.nextOutputTime(), 1001);
  EXPECT_TRUE(line.sim.takeOutput(1000).empty());
  EXPECT_TRUE(line.sim.takeOutput(1001).empty());  // taken at 1001 ms, out at 1001.608 ms
  EXPECT_EQ(*line.sim.nextOutputTime(), 1002);
  EXPECT_EQ(line.sim.takeOutput(1002), kSpace);

  const Bytes connect{0x00, 0xAA, 0x55};
  line.sim.receive(connect.data(), connect.size(), 2000);  // taken at 2001 ms
  EXPECT_EQ(line.sim.takeOutput(2001), Bytes{});             // nothing has crossed yet
  Bytes first = line.sim.takeOutput(2002);                    // echo out at 2001.261 ms, the block behind it
  ASSERT_EQ(first.size(), 3u + 8u);                           // 0.739 ms of the block: 8 bytes
  EXPECT_EQ(slice(first, 0, 3), connect);
  EXPECT_EQ(line.sim.takeOutput(2002).size(), 0u);
  EXPECT_EQ(line.sim.takeOutput(2012).size(), 123u - 8u);     // 10.739 ms of the block
  EXPECT_EQ(*line.sim.nextOutputTime(), 2013);
  EXPECT_EQ(line.sim.takeOutput(2013).size(), 7u);            // the block whole 11.285 ms after the echo

  // Without pacing, bytes move at once again.
  line.sim.setLineRate(0);
  EXPECT_EQ(line.send(kReadSpace), kSpace);
}

// Whatever arrives on the line, in whatever pieces and with whatever faults queued, the recorder keeps its lists
// within their limits and its memory count within the total, and keeps answering a clean command afterwards.
TEST(SerialSimLine, RandomLineNoiseIsSurvived) {
  uint32_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const Bytes starts[] = {{0x00, 0x22, 0x01}, {0x00, 0x23, 0x00}, {0x00, 0xAA, 0x55}, {0x00, 0x12, 0x01},
                          {0x00, 0x42, 0x01}, {0x00, 0x60, 0xFD}, {0x00, 0xA8, 0x81}};
  for (int round = 0; round < 40; ++round) {
    Line line;
    for (int i = 0; i < 3; ++i) line.sim.audio(SimMode::Msg).push_back(audioRec(1, 0, 300, 1));
    line.sim.setMemory(1, 40, 40);
    for (int step = 0; step < 300; ++step) {
      Bytes b;
      if (next() % 3 == 0) b = starts[next() % std::size(starts)];
      const size_t extra = next() % 140;
      for (size_t i = 0; i < extra; ++i) b.push_back(static_cast<uint8_t>(next() % 4 == 0 ? 0 : next()));
      if (next() % 7 == 0) {
        const auto kind = static_cast<FaultKind>(next() % 6);
        line.sim.addFault(Fault(kind, static_cast<int>(next() % 50), {next() % 10, next() % 200}));
      }
      line.send(b);
      line.advance(static_cast<int>(next() % 400));
      ASSERT_LE(line.sim.audio(SimMode::Msg).size(), 199u);
      ASSERT_LE(line.sim.audio(SimMode::Study).size(), 10u);
      ASSERT_LE(line.sim.files().size(), 50u);
      ASSERT_LE(line.sim.freeUnits(), 40);
    }
    // Let the queued faults run out (a bad checksum may stay: it waits for a block), drop any broken frame,
    // end any download with a command after a pause, and the recorder answers plainly.
    for (int i = 0; i < 200 && line.sim.pendingFaults() > 0; ++i) line.send(kReadNo);
    line.advance(5000);
    line.send({0x00, 0x00, 0x00});
    line.advance(5000);
    const Bytes space = line.send(kReadSpace);
    ASSERT_EQ(space.size(), 7u) << "round " << round;
    EXPECT_EQ(slice(space, 0, 5), (Bytes{0x00, 0x00, 0x01, 0x00, 0x28}));
  }
}

// A slow recorder makes each list block ready in 250 ms, a block asked for again too; replies said meanwhile wait
// in its input and are taken in order once the block is out.
TEST(SerialSimFaults, ASlowRecorderTakesRepliesInOrderOnceReady) {
  Line line;
  for (uint8_t i = 0; i < 9; ++i) line.sim.audio(SimMode::Msg).push_back(audioRec(1, i));
  line.sim.setListBlockPace(250);
  EXPECT_EQ(line.send({0x00, 0xAA, 0x55}), (Bytes{0x00, 0xAA, 0x55}));
  EXPECT_TRUE(line.advance(249).empty());
  const Bytes first = line.advance(1);
  ASSERT_EQ(first.size(), 130u);
  EXPECT_EQ(first[0], 1);
  // Asked again at once, then answered: the copy comes 250 ms later, and the next block 250 ms after it.
  EXPECT_TRUE(line.reply(0xE8, first[128]).empty());
  line.now += 10;
  EXPECT_TRUE(line.reply(0xA8, first[128]).empty());
  EXPECT_TRUE(line.advance(239).empty());
  EXPECT_EQ(line.advance(1), first);
  EXPECT_TRUE(line.advance(249).empty());
  const Bytes second = line.advance(1);
  ASSERT_EQ(second.size(), 130u);
  EXPECT_EQ(second[0], 9);
  EXPECT_EQ(second[128], 0x80);
  // A reply while the next block is made ready: the TODO section's block, 250 ms after the reply.
  EXPECT_TRUE(line.reply(0xA7, 0x80).empty());
  EXPECT_EQ(line.sim.nextOutputTime(), std::optional<int64_t>(line.now + 250));
  EXPECT_EQ(line.advance(250).size(), 130u);
}
