// The argument checks of each coder library export, in the order of checks
// that decides which refusal wins, and the results built from them.
#include <gtest/gtest.h>

#include "tethra/codec_status.h"

using tethra::CodecLibraryKind;
namespace st = tethra::status;

// Each case names the status the check must return, and a null path is refused with the same
// status as an empty one.
TEST(CodecStatus, Vl48eOrderOfChecks) {
    struct Case {
        const char* in;
        const char* out;
        float scale;
        // The enable and start fields are int16_t, so 32767 in the last row is the largest start
        // the type can hold, and that row passes.
        int16_t enable, start;
        int32_t expected;
    };
    // Each row breaks every later check too, so the row's status proves the order.
    const Case cases[] = {
        {"", "", -1.0f, 2, -1, st::kInputPathEmpty},
        {nullptr, "o", 1.0f, 0, 0, st::kInputPathEmpty},
        {"i", "", -1.0f, 2, -1, st::kOutputPathEmpty},
        {"i", nullptr, 1.0f, 0, 0, st::kOutputPathEmpty},
        {"i", "o", -1.0f, 2, -1, st::kScaleRefused},
        {"i", "o", 1.0f, 2, -1, st::kSilenceEnableRefused},
        {"i", "o", 1.0f, -1, -1, st::kSilenceEnableRefused},
        {"i", "o", 1.0f, 1, -1, st::kSilenceStartRefused},
        {"i", "o", -1.5f, 0, 0, 0},
        {"i", "o", 0.0f, 1, -2, 0},
        {"i", "o", 1.0f, 0, 32767, 0},
    };
    // Null paths are printed as "null" because streaming a null const char* into the message would
    // be undefined.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.in ? c.in : "null") << " " << (c.out ? c.out : "null") << " "
                                        << c.scale << " " << c.enable << " " << c.start);
        EXPECT_EQ(tethra::CheckVl48eArguments(c.in, c.out, c.scale, c.enable, c.start), c.expected);
    }
}

// The Audec check takes only the two paths and the scale, and its empty-path refusals have
// statuses of their own rather than the shared kInputPathEmpty and kOutputPathEmpty.
TEST(CodecStatus, AudecOrderOfChecks) {
    EXPECT_EQ(tethra::CheckAudecArguments("", "", -1.0f), st::kAudecInputPathEmpty);
    EXPECT_EQ(tethra::CheckAudecArguments("i", "", -1.0f), st::kAudecOutputPathEmpty);
    // -1.0f is refused while -1.5f and 0.0f pass in the next two lines, so the scale check is not
    // a test of sign alone.
    EXPECT_EQ(tethra::CheckAudecArguments("i", "o", -1.0f), st::kScaleRefused);
    EXPECT_EQ(tethra::CheckAudecArguments("i", "o", -1.5f), 0);
    EXPECT_EQ(tethra::CheckAudecArguments("i", "o", 0.0f), 0);
}

TEST(CodecStatus, VlmrcOrderOfChecks) {
    // Both kinds refuse empty paths with the same statuses and differ only in the status for a
    // refused rate.
    for (auto [kind, rate_status] : {std::pair{CodecLibraryKind::Vlmrc1, st::kVlmrc1RateRefused},
                                     std::pair{CodecLibraryKind::Vlmrc2, st::kVlmrc2RateRefused}}) {
        EXPECT_EQ(tethra::CheckVlmrcArguments(kind, "", "", -1.0f), st::kInputPathEmpty);
        EXPECT_EQ(tethra::CheckVlmrcArguments(kind, "i", "", -1.0f), st::kOutputPathEmpty);
        EXPECT_EQ(tethra::CheckVlmrcArguments(kind, "i", "o", -1.0f), rate_status);
        EXPECT_EQ(tethra::CheckVlmrcArguments(kind, "i", "o", 6.3f), 0);
    }
}

// The three other kinds report version 1.1, reserved 0 and success status 0, while Audec reports
// 1.2 and counts status 1 as success.
TEST(CodecStatus, ResultsCarryTheLibraryVersion) {
    for (CodecLibraryKind k : {CodecLibraryKind::Vl48e, CodecLibraryKind::Vlmrc1, CodecLibraryKind::Vlmrc2}) {
        CodecResult r = tethra::MakeCodecResult(k, st::kOpenFailed);
        EXPECT_EQ(r.status, st::kOpenFailed);
        EXPECT_EQ(r.version, 1.1);
        EXPECT_EQ(r.reserved, 0);
        EXPECT_EQ(tethra::SuccessStatus(k), 0);
    }
    CodecResult a = tethra::MakeCodecResult(CodecLibraryKind::Audec, st::kAudecDone);
    EXPECT_EQ(a.version, 1.2);
    EXPECT_EQ(tethra::SuccessStatus(CodecLibraryKind::Audec), 1);
    // Status numbers are read per library: 3 means "output path empty" for Vl48e but "input path
    // empty" for Audec, so a status without its library kind cannot be turned into text.
    EXPECT_STREQ(tethra::CodecStatusText(CodecLibraryKind::Audec, 1), "conversion done");
    EXPECT_STREQ(tethra::CodecStatusText(CodecLibraryKind::Vl48e, 3), "output path empty");
    EXPECT_STREQ(tethra::CodecStatusText(CodecLibraryKind::Audec, 3), "input path empty");
}
