// The kernel model's own rules, ledgers and request handling, exercised with
// a small driver defined here.
#include <tethra/kernel/system.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace km;

// The interface class the fixture registers its one device under; the tests list and open the
// device through it.
const GUID kTestClass = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// What the test driver does with a read; set per case.
std::function<NTSTATUS(DEVICE_OBJECT*, IRP*)> g_onRead;

// Reads go to g_onRead when one is set. Create, close, and reads with no handler complete at once
// with success and zero bytes, and the returned status matches the completed one.
NTSTATUS TestDispatch(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_READ && g_onRead) return g_onRead(device, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS TestEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    // Only create, close and read are installed; the tests issue no other request.
    for (int f : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ}) driver->MajorFunction[f] = TestDispatch;
    return STATUS_SUCCESS;
}

class KernelModel : public ::testing::Test {
protected:
    // Violations left from earlier work are drained first. Index -1 is never reached, so no
    // allocation is failed on purpose.
    void SetUp() override {
        TakeViolations();
        FailAllocationAt(-1);
        system_ = std::make_unique<System>();
        // Inside this scope the fixture's own allocations are not counted, so CountedAllocations
        // and injected failures in a test see only that test's work.
        UncountedScope uncounted;
        driver_ = IoCreateDriver(u"\\Driver\\test", TestEntry);
        ASSERT_EQ(IoCreateDevice(driver_, 8, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_), STATUS_SUCCESS);
        // The flag is assigned, not OR-ed in, so DO_DIRECT_IO is the only flag the device carries.
        device_->Flags = DO_DIRECT_IO;
        KmSetDeviceInstancePath(device_, u"TEST#1");
        ASSERT_EQ(IoRegisterDeviceInterface(device_, &kTestClass, nullptr, &link_), STATUS_SUCCESS);
        ASSERT_EQ(IoSetDeviceInterfaceState(&link_, TRUE), STATUS_SUCCESS);
        // Length is in bytes and Buffer need not end in a zero, so the string is cut by character
        // count. For example, a Length of 20 gives 10 char16_t.
        path_ = std::u16string(link_.Buffer, link_.Length / 2);
    }
    // The handler is cleared first so that no case's lambda outlives it. The interface, the link
    // string and the device are released before the ledgers are checked; anything still held would
    // show up as outstanding pool or IRPs.
    void TearDown() override {
        g_onRead = nullptr;
        IoSetDeviceInterfaceState(&link_, FALSE);
        RtlFreeUnicodeString(&link_);
        IoDeleteDevice(device_);
        EXPECT_TRUE(PoolOutstanding().empty());
        EXPECT_EQ(IrpsOutstanding(), 0u);
        system_.reset();
        TakeViolations();
    }

    // Issues one read through the I/O manager and returns the rules it broke.
    std::vector<std::string> ReadBreaking(std::function<NTSTATUS(DEVICE_OBJECT*, IRP*)> onRead) {
        // TestDispatch has a fixed signature, so the per-case behaviour is passed to it through
        // this global.
        g_onRead = std::move(onRead);
        FILE_OBJECT* file = nullptr;
        EXPECT_EQ(IoOpenFile(path_, GENERIC_READ, &file), STATUS_SUCCESS);
        char buffer[4];
        // The read's own result is ignored; only the rules broken on the way matter. The 4-byte
        // buffer is the limit that the "more bytes" case exceeds.
        IoReadFile(file, buffer, sizeof buffer, 0);
        IoCloseFile(file);
        // TakeViolations hands back what has been gathered since the last call, so each read
        // reports only its own breaks.
        return TakeViolations();
    }

    std::unique_ptr<System> system_;
    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* device_ = nullptr;
    UNICODE_STRING link_{};
    std::u16string path_;
};

// This is a substring match on each message. An empty list gives false.
bool Mentions(const std::vector<std::string>& v, const std::string& text) {
    for (auto& s : v)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

// The completed status is returned so that a handler can return it directly and keep both statuses
// equal.
NTSTATUS Complete(IRP* irp, NTSTATUS st, ULONG_PTR information = 0) {
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// Each case breaks exactly one rule, and some reported message must contain that case's phrase.
TEST_F(KernelModel, BrokenRulesAreReported) {
    struct Case {
        const char* rule;
        std::function<NTSTATUS(DEVICE_OBJECT*, IRP*)> read;
    };
    const Case cases[] = {
        {"IRP completed twice",
         [](DEVICE_OBJECT*, IRP* irp) {
             irp->IoStatus.Status = STATUS_SUCCESS;
             IoCompleteRequest(irp, IO_NO_INCREMENT);
             IoCompleteRequest(irp, IO_NO_INCREMENT);
             return STATUS_SUCCESS;
         }},
        {"without marking the request pending", [](DEVICE_OBJECT*, IRP* irp) {
             Complete(irp, STATUS_SUCCESS);
             // The request is completed and then reported pending, without IoMarkIrpPending.
             return STATUS_PENDING;
         }},
        {"wait at DISPATCH_LEVEL",
         [](DEVICE_OBJECT*, IRP* irp) {
             KEVENT ev;
             KeInitializeEvent(&ev, NotificationEvent, TRUE);
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             // The event starts signalled, so this wait would not block, yet waiting at
             // DISPATCH_LEVEL is still reported.
             KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
             KeLowerIrql(old);
             return Complete(irp, STATUS_SUCCESS);
         }},
        {"freed twice",
         [](DEVICE_OBJECT*, IRP* irp) {
             void* p = ExAllocatePoolWithTag(NonPagedPool, 8, MakePoolTag('T', 'e', 's', 't'));
             ExFreePool(p);
             ExFreePool(p);
             return Complete(irp, STATUS_SUCCESS);
         }},
        {"more bytes than were asked for", [](DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS, 5); }},
        {"other than the one it completed", [](DEVICE_OBJECT*, IRP* irp) {
             // The IRP is completed with one status while the dispatch routine returns another.
             Complete(irp, STATUS_UNSUCCESSFUL);
             return STATUS_SUCCESS;
         }},
        {"paged pool at DISPATCH_LEVEL",
         [](DEVICE_OBJECT*, IRP* irp) {
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             void* p = ExAllocatePoolWithTag(PagedPool, 8, MakePoolTag('T', 'e', 's', 't'));
             // IRQL is lowered before the free, so only the allocation breaks the rule.
             KeLowerIrql(old);
             ExFreePool(p);
             return Complete(irp, STATUS_SUCCESS);
         }},
    };
    for (const Case& c : cases) EXPECT_TRUE(Mentions(ReadBreaking(c.read), c.rule)) << c.rule;
    // A well-behaved read breaks nothing.
    EXPECT_TRUE(ReadBreaking([](DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS, 4); }).empty());
}

TEST_F(KernelModel, PendingRequestIsCancelledThroughItsCancelRoutine) {
    // The cancel routine is a lambda with no captures, so what it touches must be static. Statics
    // outlive a run, which is why they are reset below.
    static std::atomic<bool> queued;
    static int cancels;
    queued = false;
    cancels = 0;
    g_onRead = [](DEVICE_OBJECT*, IRP* irp) {
        // The request is marked pending before STATUS_PENDING is returned, so this handler breaks
        // no rule.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, [](DEVICE_OBJECT*, IRP* cancelled) {
            // The routine is entered holding the cancel spin lock and must release it with the
            // IRQL saved in the IRP.
            IoReleaseCancelSpinLock(cancelled->CancelIrql);
            ++cancels;
            Complete(cancelled, STATUS_CANCELLED);
        });
        queued = true;
        return STATUS_PENDING;
    };
    FILE_OBJECT* file = nullptr;
    ASSERT_EQ(IoOpenFile(path_, GENERIC_READ, &file), STATUS_SUCCESS);
    char buffer[4];
    // IoReadFile returns only once the request completes, so it runs on its own thread while this
    // one cancels it.
    auto read = std::async(std::launch::async, [&] { return IoReadFile(file, buffer, sizeof buffer, 0); });
    while (!queued) std::this_thread::yield();
    IoCancelFileIo(file);
    EXPECT_EQ(read.get().Status, STATUS_CANCELLED);
    IoCancelFileIo(file);  // nothing left: the routine ran once
    EXPECT_EQ(cancels, 1);
    IoCloseFile(file);
    EXPECT_TRUE(TakeViolations().empty());
}

TEST_F(KernelModel, PoolLedgerCountsTagsAndInjectsFailures) {
    const ULONG tag = MakePoolTag('W', 'd', 'm', ' ');
    EXPECT_EQ(TagText(tag), "Wdm ");
    // Counting from zero, index 1 fails the second counted allocation: a succeeds, b is null and c
    // succeeds.
    FailAllocationAt(1);
    void* a = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_TRUE(InjectedFailureHit());
    // The failed attempt is counted too, giving 3.
    EXPECT_EQ(CountedAllocations(), 3);
    {
        UncountedScope uncounted;
        // Index 0 would fail the next counted allocation, but allocations inside this scope are
        // not counted.
        FailAllocationAt(0);
        void* d = ExAllocatePoolWithTag(NonPagedPool, 1, tag);
        EXPECT_NE(d, nullptr);  // the model's own allocations never fail
        ExFreePool(d);
        // Injection is switched off before the scope ends so that later counted allocations are
        // not failed.
        FailAllocationAt(-1);
    }
    auto countTagged = [&] {
        int n = 0;
        // Only a and c are outstanding under this tag; b was never allocated.
        for (auto& b : PoolOutstanding()) n += b.tag == tag;
        return n;
    };
    EXPECT_EQ(countTagged(), 2);
    ExFreePool(a);
    ExFreePool(c);
    EXPECT_EQ(countTagged(), 0);
}

TEST_F(KernelModel, UserRangesResolveOnlyWhatIsMapped) {
    unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint32_t base = MmMapUserRange(data, sizeof data);
    struct Case {
        int64_t offset;
        size_t length;
        NTSTATUS expected;
    };
    // A read succeeds only if it lies wholly inside the 10 mapped bytes. For example, 5+6 needs
    // offsets 5 to 10, one past the end, and -1 wraps to base-1 after the cast.
    const Case cases[] = {
        {0, 10, STATUS_SUCCESS}, {5, 5, STATUS_SUCCESS},          {9, 1, STATUS_SUCCESS},
        {5, 6, STATUS_ACCESS_VIOLATION}, {-1, 1, STATUS_ACCESS_VIOLATION}, {10, 1, STATUS_ACCESS_VIOLATION},
        {0, 11, STATUS_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        unsigned char out[16] = {};
        NTSTATUS st = KmCopyFromUser(out, static_cast<uint32_t>(base + c.offset), c.length);
        EXPECT_EQ(st, c.expected) << c.offset << "+" << c.length;
        if (NT_SUCCESS(st)) {
            EXPECT_EQ(out[0], data[c.offset]);
        }
    }
    MmUnmapUserRange(base);
    unsigned char out[1];
    // Once unmapped, even the base address resolves to nothing.
    EXPECT_EQ(KmCopyFromUser(out, base, 1), STATUS_ACCESS_VIOLATION);
}

TEST_F(KernelModel, DisabledInterfacesAreNeitherListedNorOpened) {
    auto listed = IoGetDeviceInterfaces(kTestClass);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], path_);
    FILE_OBJECT* file = nullptr;
    // The text after the interface path must begin with a backslash to count as a file name.
    EXPECT_EQ(IoOpenFile(path_ + u"X", GENERIC_READ, &file), STATUS_OBJECT_NAME_NOT_FOUND);  // not a separator
    ASSERT_EQ(IoOpenFile(path_ + u"\\PIPE00", GENERIC_READ, &file), STATUS_SUCCESS);
    // What follows the interface path becomes the file object's FileName.
    EXPECT_EQ(std::u16string(file->FileName.Buffer, file->FileName.Length / 2), u"\\PIPE00");
    IoCloseFile(file);
    IoSetDeviceInterfaceState(&link_, FALSE);
    EXPECT_TRUE(IoGetDeviceInterfaces(kTestClass).empty());
    EXPECT_EQ(IoOpenFile(path_, GENERIC_READ, &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
