// The device-file layer's own behaviour: invalid handles, unknown paths,
// user buffers and the lengths a 32-bit request can carry.
#include <tethra/devio/devio.h>
#include <tethra/kernel/system.h>

#include <gtest/gtest.h>

namespace {

using namespace tethra::devio;

// No km::System is built in this test, so each status can come only from the handle check on a
// default-constructed, invalid Handle.
TEST(DevIo, CallsOnAnInvalidHandleFailWithoutReachingADriver) {
    Handle h;
    uint8_t b[4];
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(Read(h, b, sizeof b).status, km::STATUS_INVALID_HANDLE);
    EXPECT_EQ(Write(h, b, sizeof b).status, km::STATUS_INVALID_HANDLE);
    EXPECT_EQ(DeviceControl(h, 0x00220008, nullptr, 0, nullptr, 0).status, km::STATUS_INVALID_HANDLE);
    // CancelIo returns no status; the test only needs it to return on an invalid handle.
    CancelIo(h);
    // Closing a handle that was never opened still reports success.
    EXPECT_EQ(h.Close(), km::STATUS_SUCCESS);
}

TEST(DevIo, UnknownPathsAreNotFound) {
    km::System system;
    const km::GUID none = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_TRUE(EnumerateInterfaces(none).empty());
    Handle h;
    // The braces spell out the GUID `none` (1, 2, 3, then bytes 4 to 11), so the path is well
    // formed but names a class nothing registered.
    EXPECT_EQ(Open("\\??\\USB#VID_1209&PID_7471#1#{00000001-0002-0003-0405-060708090a0b}\\PIPE00", kRead, h),
              km::STATUS_OBJECT_NAME_NOT_FOUND);
    // A failed Open leaves the handle invalid.
    EXPECT_FALSE(h.valid());
}

TEST(DevIo, UserBuffersGetDistinctAddressesAndVanishWithTheirOwner) {
    uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[3] = {7, 8, 9};
    uint32_t addressA;
    {
        // Each UserBuffer maps its array for as long as it lives, and the two live mappings must
        // get different addresses.
        UserBuffer ma(a, sizeof a), mb(b, sizeof b);
        addressA = ma.address();
        EXPECT_NE(ma.address(), mb.address());
        uint8_t out[6];
        EXPECT_EQ(km::KmCopyFromUser(out, ma.address(), 6), km::STATUS_SUCCESS);
        EXPECT_EQ(out[5], 6);
        // Asking for 6 bytes from a 3-byte mapping fails as a whole; no partial copy is reported
        // as success.
        EXPECT_EQ(km::KmCopyFromUser(out, mb.address(), 6), km::STATUS_ACCESS_VIOLATION);  // b holds 3
    }
    uint8_t out[1];
    // ma has gone out of scope, so its saved address is expected to resolve to nothing.
    EXPECT_EQ(km::KmCopyFromUser(out, addressA, 1), km::STATUS_ACCESS_VIOLATION);
}

}  // namespace
