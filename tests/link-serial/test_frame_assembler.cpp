// The assembler that cuts the received bytes into frames by a length rule.
#include "FrameAssembler.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tethra::serial;

namespace {

using Frame = std::vector<uint8_t>;

// A rule of a small protocol: frames start with 0x00; 00 01 .. is 3 bytes
// long, 00 02 .. 5 bytes; any other first byte cannot start a frame.
int TestRule(std::span<const uint8_t> b) {
    if (b[0] != 0x00)
        return -1;
    if (b.size() < 2)
        return 0;
    return b[1] == 0x01 ? 3 : 5;
}

struct Collector {
    FrameAssembler rx;
    std::vector<Frame> frames;
    int64_t now = 0;

    void feed(const Frame& bytes) {
        rx.Append(bytes, now);
        rx.Process(TestRule, [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
    }
};

}  // namespace

TEST(FrameAssembler, FramesSplitAcrossArrivalsComeWhole) {
    struct Case {
        const char* name;
        std::vector<Frame> arrivals;
        std::vector<Frame> frames;
        size_t pending;
    };
    const Case cases[] = {
        {"one frame in one piece", {{0, 1, 7}}, {{0, 1, 7}}, 0},
        {"one frame byte by byte", {{0}, {1}, {7}}, {{0, 1, 7}}, 0},
        {"two frames in one piece", {{0, 1, 7, 0, 2, 1, 2, 3}}, {{0, 1, 7}, {0, 2, 1, 2, 3}}, 0},
        {"second frame split", {{0, 1, 7, 0, 2}, {1, 2}, {3}}, {{0, 1, 7}, {0, 2, 1, 2, 3}}, 0},
        {"partial frame waits", {{0, 2, 1}}, {}, 3},
        {"junk before a frame is skipped", {{9, 8, 0, 1, 7}}, {{0, 1, 7}}, 0},
        {"junk between frames is skipped", {{0, 1, 7, 5}, {0, 1, 6}}, {{0, 1, 7}, {0, 1, 6}}, 0},
        {"junk only", {{9, 9, 9}}, {}, 0},
    };
    for (const auto& c : cases) {
        Collector col;
        for (const auto& a : c.arrivals)
            col.feed(a);
        EXPECT_EQ(col.frames, c.frames) << c.name;
        EXPECT_EQ(col.rx.pending(), c.pending) << c.name;
    }
}

TEST(FrameAssembler, PartialFrameDroppedOnlyAfterTheGap) {
    Collector col;
    col.now = 1000;
    col.feed({0, 2, 1});
    EXPECT_FALSE(col.rx.DropAfterGap(1099, 100)) << "still within the gap";
    EXPECT_EQ(col.rx.pending(), 3u);
    col.now = 1050;
    col.feed({2});  // more bytes: the gap starts again
    EXPECT_FALSE(col.rx.DropAfterGap(1149, 100));
    EXPECT_TRUE(col.rx.DropAfterGap(1150, 100));
    EXPECT_EQ(col.rx.pending(), 0u);
    // The next frame starts clean rather than being glued to the dropped bytes.
    col.feed({0, 1, 4});
    EXPECT_EQ(col.frames, (std::vector<Frame>{{0, 1, 4}}));
}

TEST(FrameAssembler, HandlerMayDropTheRestAndKeepsItsFrame) {
    FrameAssembler rx;
    std::vector<Frame> frames;
    rx.Append(Frame{0, 1, 7, 0, 1, 8, 0, 1, 9}, 0);
    rx.Process(TestRule, [&](std::span<const uint8_t> f) {
        rx.Drop();  // the handler gives up on everything that follows
        frames.emplace_back(f.begin(), f.end());
    });
    EXPECT_EQ(frames, (std::vector<Frame>{{0, 1, 7}}));
    EXPECT_EQ(rx.pending(), 0u);
}

TEST(FrameAssembler, FrameEndTellsWhetherAFrameWasOnHandEarlier) {
    // Two frames arrive together: the second one ends at or before the
    // received count taken while the first was handled, so it was already
    // on hand then.  A frame arriving later ends beyond that mark.
    FrameAssembler rx;
    std::vector<std::pair<uint64_t, uint64_t>> seen;  // frame end, received at handling
    auto handle = [&](std::span<const uint8_t>) { seen.emplace_back(rx.frameEnd(), rx.received()); };
    rx.Append(Frame{7, 0, 1, 1, 0, 1, 2}, 0);  // one junk byte first
    rx.Process(TestRule, handle);
    rx.Append(Frame{0, 1, 3}, 0);
    rx.Process(TestRule, handle);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<uint64_t, uint64_t>{4, 7}));
    EXPECT_EQ(seen[1], (std::pair<uint64_t, uint64_t>{7, 7}));
    EXPECT_EQ(seen[2], (std::pair<uint64_t, uint64_t>{10, 10}));
    EXPECT_LE(seen[1].first, seen[0].second) << "on hand when the first frame was handled";
    EXPECT_GT(seen[2].first, seen[0].second);
}
