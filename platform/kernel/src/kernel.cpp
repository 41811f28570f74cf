// Core of the kernel model: IRQL, locks, events, pool, IRPs, cancellation,
// device objects, device interfaces and the I/O manager's user requests.
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace km {

namespace {

// The list of broken rules.  A leaf lock.
std::mutex g_violationMutex;
// Broken rules accumulate here until TakeViolations moves them out.
std::vector<std::string> g_violations;

// Ledgers: pool blocks, live IRPs.  A leaf lock: nothing else is taken while
// it is held.
std::mutex g_ledgerMutex;
// g_pool holds the size and tag of each live block; g_tagsUsed keeps every tag ever allocated,
// even after its blocks are freed.
std::unordered_map<void*, PoolBlock> g_pool;
std::set<ULONG> g_tagsUsed;
// Each IRP from AllocateIrp stays here until IoFreeIrp, which lets IsLive and IoCompleteRequest
// tell a freed or unknown IRP from a live one.
std::unordered_set<IRP*> g_irps;
// g_failAt of -1 turns failure injection off; g_counted is the index the next counted allocation
// will get.
long g_failAt = -1;
long g_counted = 0;
bool g_failHit = false;
// Set per thread by UncountedScope, so the model's own allocations do not shift the numbering that
// failure injection relies on.
thread_local bool t_uncounted = false;

// Dispatcher lock for every event.
std::mutex g_dispatcherMutex;
// One condition variable serves every event: each set wakes all waiters, and each waiter rechecks
// its own event's state.
std::condition_variable g_dispatcherCv;

// Each thread starts at PASSIVE_LEVEL and changes only its own level.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

// The single cancel spin lock, shared by IoCancelIrp and by drivers through
// IoAcquireCancelSpinLock.
KSPIN_LOCK g_cancelLock = 0;

// User address space: base address -> (pointer, size).  A leaf lock.
std::mutex g_userMutex;
// Ranges are keyed by base address so that KmCopyFromUser can find the range holding an address
// with one ordered lookup.
std::map<uint32_t, std::pair<const unsigned char*, size_t>> g_userRanges;
uint32_t g_nextUserAddress = 0x00100000;

// Device interfaces.
struct InterfaceRecord {
    // One registered interface: its class, its physical device, its full symbolic link text and
    // whether opens may find it.
    GUID guid;
    DEVICE_OBJECT* pdo;
    std::u16string link;
    bool enabled;
};
// The interface records.  An open takes the files lock inside it (the
// reference on the device is taken with the lookup); nothing takes it while
// holding the files lock.
std::mutex g_interfaceMutex;
std::vector<InterfaceRecord> g_interfaces;

// Files: pending request lists, the open counts of physical devices and
// their removal flags.  Taken inside the interface lock and inside a node's
// system lock, before the cancel spin lock, and never inside a completion.
std::mutex g_filesMutex;
std::condition_variable g_filesCv;  // a request left a file's pending list

// The environment is read once, on the first call; setting the variable later has no effect.
bool Traced() {
    static const bool on = std::getenv("TETHRA_KERNEL_TRACE") != nullptr;
    return on;
}

// The default handler in every MajorFunction slot completes the request itself and returns the
// same status it completed with, which satisfies the checks in RunUserRequest.
NTSTATUS InvalidDeviceRequest(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

bool IsLive(IRP* irp) {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    return g_irps.count(irp) != 0;
}

}  // namespace

// ---------------------------------------------------------------- diagnostics
void ReportViolation(const std::string& text) {
    // The message goes to stderr at once, before the lock is taken, and is also kept for
    // TakeViolations.
    std::fprintf(stderr, "kernel model: rule broken: %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(g_violationMutex);
    g_violations.push_back(text);
}

// The swap empties the list, so each violation is handed out exactly once.
std::vector<std::string> TakeViolations() {
    std::lock_guard<std::mutex> lock(g_violationMutex);
    std::vector<std::string> out;
    out.swap(g_violations);
    return out;
}

void DbgPrint(const char* format, ...) {
    if (!Traced()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Characters outside ASCII become '?', so the result is fit for messages but cannot be turned back
// into the original text.
std::string Narrow(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Length is in bytes and is halved to count characters; a null string or a null buffer gives an
// empty string.
std::u16string FromUnicode(const UNICODE_STRING* s) {
    if (!s || !s->Buffer) return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// 38 characters plus the terminating null fit in the 40-byte buffer.
std::string GuidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

// The inverse of MakePoolTag: the low byte comes first, so the tag's four characters read back in
// the order they were given.
std::string TagText(ULONG tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((tag >> (8 * i)) & 0xFF));
    return s;
}

// ---------------------------------------------------------------- IRQL and locks
KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (newIrql < t_irql) ReportViolation("KeRaiseIrql to a lower level");
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL irql) {
    if (irql > t_irql) ReportViolation("KeLowerIrql to a higher level");
    t_irql = irql;
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) { std::atomic_ref<KSPIN_LOCK>(*lock).store(0); }

// IRQL is raised before the spin, so the holder runs at DISPATCH_LEVEL. The lock is not recursive:
// a thread taking a lock it already holds yields for ever.
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    if (t_irql > DISPATCH_LEVEL) ReportViolation("spin lock taken above DISPATCH_LEVEL");
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    for (;;) {
        KSPIN_LOCK expected = 0;
        if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
        std::this_thread::yield();
    }
}

// exchange returns the old word; anything other than 1 means the lock was not held. The old IRQL
// is restored either way.
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    if (word.exchange(0, std::memory_order_release) != 1) ReportViolation("spin lock released that was not held");
    KeLowerIrql(oldIrql);
}

// fetch_add returns the value before the add, so adding 1 gives the new value that the API
// promises.
LONG InterlockedIncrement(volatile LONG* v) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(v)).fetch_add(1) + 1;
}
LONG InterlockedDecrement(volatile LONG* v) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(v)).fetch_sub(1) - 1;
}
LONG InterlockedExchange(volatile LONG* v, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(v)).exchange(value);
}
// compare_exchange_strong writes the value it found into comparand when it fails and leaves
// comparand alone when it succeeds, where comparand already equals that value; either way
// comparand ends up as the previous value.
LONG InterlockedCompareExchange(volatile LONG* v, LONG exchange, LONG comparand) {
    std::atomic_ref<LONG>(*const_cast<LONG*>(v)).compare_exchange_strong(comparand, exchange);
    return comparand;
}
LONG ReadLongAcquire(const volatile LONG* v) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(v)).load(std::memory_order_acquire);
}

// ---------------------------------------------------------------- events
void KeInitializeEvent(KEVENT* ev, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    ev->Type = type;
    ev->SignalState = state ? 1 : 0;
}

// Priority increment and wait arguments are ignored; the previous state is returned, and every
// waiter on any event wakes to recheck.
LONG KeSetEvent(KEVENT* ev, KPRIORITY, BOOLEAN) {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    LONG previous = ev->SignalState;
    ev->SignalState = 1;
    g_dispatcherCv.notify_all();
    return previous;
}

void KeClearEvent(KEVENT* ev) {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    ev->SignalState = 0;
}

LONG KeReadStateEvent(KEVENT* ev) {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    return ev->SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* timeout) {
    auto* ev = static_cast<KEVENT*>(object);
    // A zero timeout is a poll: it never blocks and so is allowed at DISPATCH_LEVEL.
    const bool poll = timeout && timeout->QuadPart == 0;
    if (t_irql >= DISPATCH_LEVEL && !poll) ReportViolation("wait at DISPATCH_LEVEL");
    std::unique_lock<std::mutex> lock(g_dispatcherMutex);
    if (poll) {
        if (!ev->SignalState) return STATUS_TIMEOUT;
    } else if (timeout) {
        // Relative timeouts in 100 ns units are negative.
        auto span = std::chrono::microseconds((timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart) / 10);
        // wait_for with a predicate returns false only if the event is still unsignaled when the
        // span runs out; for -10000 the span is 10000 / 10 = 1000 µs.
        if (!g_dispatcherCv.wait_for(lock, span, [ev] { return ev->SignalState != 0; })) return STATUS_TIMEOUT;
    } else {
        g_dispatcherCv.wait(lock, [ev] { return ev->SignalState != 0; });
    }
    // A synchronization event is reset under the dispatcher lock by the waiter that saw it set, so
    // only one of several waiters gets past it per KeSetEvent.
    if (ev->Type == SynchronizationEvent) ev->SignalState = 0;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- pool
bool CountAllocation() {
    if (t_uncounted) return true;
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    long index = g_counted++;
    if (g_failAt >= 0 && index == g_failAt) {
        g_failHit = true;
        return false;
    }
    return true;
}

// Setting a failure point also restarts the numbering and clears the record of whether a failure
// was injected.
void FailAllocationAt(long n) {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    g_failAt = n;
    g_counted = 0;
    g_failHit = false;
}
long CountedAllocations() {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    return g_counted;
}
bool InjectedFailureHit() {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    return g_failHit;
}

// The previous flag is saved and restored, so nested scopes leave the thread as it was.
UncountedScope::UncountedScope() : previous_(t_uncounted) { t_uncounted = true; }
UncountedScope::~UncountedScope() { t_uncounted = previous_; }

// The IRQL checks run before counting, so a violation is reported even for an allocation that is
// made to fail.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    if (type == PagedPool && t_irql >= DISPATCH_LEVEL) ReportViolation("paged pool at DISPATCH_LEVEL");
    if (t_irql > DISPATCH_LEVEL) ReportViolation("pool allocation above DISPATCH_LEVEL");
    if (!CountAllocation()) return nullptr;
    // A zero-size request still allocates one byte, so the block has a distinct non-null address
    // to key the ledger; memset with size 0 writes nothing.
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    std::memset(p, 0xCD, size);  // pool is not zeroed
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    g_pool[p] = PoolBlock{size, tag};
    g_tagsUsed.insert(tag);
    return p;
}

// The block leaves the ledger under the lock before it is freed, so a second free of the same
// pointer, even on another thread, is reported instead of reaching std::free.
void ExFreePool(PVOID p) {
    if (!p) {
        ReportViolation("ExFreePool of a null pointer");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_ledgerMutex);
        auto it = g_pool.find(p);
        if (it == g_pool.end()) {
            ReportViolation("ExFreePool of a block that is not allocated (freed twice?)");
            return;
        }
        g_pool.erase(it);
    }
    std::free(p);
}

std::vector<PoolBlock> PoolOutstanding() {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    std::vector<PoolBlock> out;
    for (auto& [p, b] : g_pool) out.push_back(b);
    return out;
}

std::vector<ULONG> PoolTagsUsed() {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    return {g_tagsUsed.begin(), g_tagsUsed.end()};
}

size_t IrpsOutstanding() {
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    return g_irps.size();
}

// ---------------------------------------------------------------- strings
void RtlInitUnicodeString(UNICODE_STRING* dst, const WCHAR* src) {
    // A null src gives Length 0 and MaximumLength 2 with a null Buffer.
    size_t n = 0;
    if (src)
        while (src[n]) ++n;
    dst->Buffer = const_cast<WCHAR*>(src);
    dst->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    dst->MaximumLength = static_cast<USHORT>((n + 1) * sizeof(WCHAR));
}

void RtlFreeUnicodeString(UNICODE_STRING* s) {
    if (s->Buffer) ExFreePool(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// ---------------------------------------------------------------- user address space
uint32_t MmMapUserRange(const void* p, size_t n) {
    std::lock_guard<std::mutex> lock(g_userMutex);
    uint32_t base = g_nextUserAddress;
    uint64_t next = (static_cast<uint64_t>(base) + n + 0x1FFF) & ~static_cast<uint64_t>(0xFFF);
    if (next >= 0xF0000000u) next = 0x00100000;  // wrap; old ranges are long gone
    g_nextUserAddress = static_cast<uint32_t>(next);
    g_userRanges[base] = {static_cast<const unsigned char*>(p), n};
    return base;
}

void MmUnmapUserRange(uint32_t address) {
    std::lock_guard<std::mutex> lock(g_userMutex);
    g_userRanges.erase(address);
}

// upper_bound finds the first range that starts above the address, and the one before it is the
// only one that can contain it; when there is none the address is below every range.
NTSTATUS KmCopyFromUser(PVOID destination, uint32_t userAddress, SIZE_T length) {
    if (t_irql >= DISPATCH_LEVEL) ReportViolation("user memory touched at DISPATCH_LEVEL");
    std::lock_guard<std::mutex> lock(g_userMutex);
    auto it = g_userRanges.upper_bound(userAddress);
    if (it == g_userRanges.begin()) return STATUS_ACCESS_VIOLATION;
    --it;
    uint64_t offset = static_cast<uint64_t>(userAddress) - it->first;
    // The length is compared with size - offset rather than offset + length with size, so no sum
    // can wrap. For a 16-byte range, offset 8 allows at most 8 bytes.
    if (offset > it->second.second || length > it->second.second - offset) return STATUS_ACCESS_VIOLATION;
    if (length) std::memcpy(destination, it->second.first + offset, length);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- IRPs
IRP* AllocateIrp(CCHAR stackSize, IrpKind kind) {
    if (stackSize < 1) {
        ReportViolation("IRP allocated with no stack location");
        stackSize = 1;
    }
    auto* irp = new IRP{};
    irp->Stack = new IO_STACK_LOCATION[static_cast<size_t>(stackSize)]{};
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Book = new IrpBook{};
    irp->Book->kind = kind;
    std::lock_guard<std::mutex> lock(g_ledgerMutex);
    g_irps.insert(irp);
    return irp;
}

// Only this outer call is counted, so an IoAllocateIrp is one numbered allocation whatever
// AllocateIrp does.
IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    if (!CountAllocation()) return nullptr;
    return AllocateIrp(stackSize, IrpKind::Allocated);
}

// The ledger entry is erased first, so a second IoFreeIrp of the same IRP is reported and touches
// none of its memory.
void IoFreeIrp(IRP* irp) {
    {
        std::lock_guard<std::mutex> lock(g_ledgerMutex);
        if (!g_irps.erase(irp)) {
            ReportViolation("IoFreeIrp of an IRP that is not allocated");
            return;
        }
    }
    if (std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).load()) ReportViolation("IRP freed with a cancel routine set");
    delete irp->Book;
    delete[] irp->Stack;
    delete irp;
}

namespace {

// The control code and buffers of the next stack location.  A buffered
// code gets one system buffer for input and output, copied back to the
// output when the request finishes; any other passes the caller's buffers.
void SetControlBuffers(IRP* irp, ULONG code, bool mayBuffer, const void* input, ULONG inputLength, void* output,
                       ULONG outputLength) {
    // The buffers go on the next location because the IRP has not yet been sent; IoCallDriver
    // makes it current.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The low two bits of the control code choose the transfer method, and 0 means buffered;
    // internal control requests never take this path.
    if (mayBuffer && (code & 3) == 0) {
        IrpBook* b = irp->Book;
        b->buffered = true;
        // One buffer serves both directions and is sized for the larger: input 8 and output 32
        // give 32 zeroed bytes with the first 8 copied from input.
        b->systemBuffer.assign(std::max(inputLength, outputLength), 0);
        if (inputLength) std::memcpy(b->systemBuffer.data(), input, inputLength);
        b->userOutput = output;
        b->userOutputLength = outputLength;
        // With neither input nor output the system buffer is null rather than a pointer to an
        // empty vector.
        irp->AssociatedIrp.SystemBuffer = b->systemBuffer.empty() ? nullptr : b->systemBuffer.data();
    } else {
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        irp->UserBuffer = output;
    }
}

}  // namespace

IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, PVOID inputBuffer, ULONG inputLength,
                                   PVOID outputBuffer, ULONG outputLength, BOOLEAN internal, KEVENT* event,
                                   IO_STATUS_BLOCK* iosb) {
    if (!CountAllocation()) return nullptr;
    // The IRP is sized from device->StackSize, so it carries enough locations for that device and
    // all below it.
    IRP* irp = AllocateIrp(device->StackSize, IrpKind::BuiltIoctl);
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    IoGetNextIrpStackLocation(irp)->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    SetControlBuffers(irp, code, !internal, inputBuffer, inputLength, outputBuffer, outputLength);
    return irp;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* cur = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *cur;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

// Control is overwritten, so a pending bit copied into the next location by
// IoCopyCurrentIrpStackLocationToNext is cleared as well.
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// The IRP is checked against the ledger first, then for a free location; a deleted target is
// reported but still called.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (!IsLive(irp)) {
        ReportViolation("IoCallDriver with an IRP that is not outstanding");
        return STATUS_INVALID_PARAMETER;
    }
    if (irp->CurrentLocation <= 1) {
        ReportViolation("IoCallDriver with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    if (!device || device->Book->deleted) ReportViolation("IoCallDriver to a deleted device object");
    irp->CurrentLocation--;
    IO_STACK_LOCATION* loc = IoGetCurrentIrpStackLocation(irp);
    loc->DeviceObject = device;
    // Dispatch is chosen by the major code of the location just made current.
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[loc->MajorFunction];
    return dispatch(device, irp);
}

namespace {

// FinishAtTop runs once completion has climbed past the last location, and the IRP's kind decides
// who gets the result and who frees the IRP.
void FinishAtTop(IRP* irp) {
    IrpBook* b = irp->Book;
    // Output is copied back only when the caller gave an output buffer;
    // without one the information is only reported to the caller.
    if (b->buffered && b->userOutputLength && NT_SUCCESS(irp->IoStatus.Status)) {
        // Information beyond the output buffer is reported and clipped: 40 bytes reported against
        // a 32-byte buffer copies 32.
        ULONG_PTR n = irp->IoStatus.Information;
        if (n > b->userOutputLength) {
            ReportViolation("request reports more output bytes than the output buffer holds");
            n = b->userOutputLength;
        }
        if (n) std::memcpy(b->userOutput, b->systemBuffer.data(), n);
    }
    switch (b->kind) {
    // The waiting RunUserRequest owns a user request and frees it after this event is set.
    case IrpKind::User:
        KeSetEvent(&b->done, 0, FALSE);
        break;
    case IrpKind::BuiltIoctl: {
        // The event pointer is read before IoFreeIrp and the status is copied to the caller's
        // block before the free, because the IRP is gone once freed.
        KEVENT* event = irp->UserEvent;
        if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
        IoFreeIrp(irp);
        if (event) KeSetEvent(event, 0, FALSE);
        break;
    }
    case IrpKind::Allocated:
        ReportViolation("an allocated IRP reached the top of its stack; its owner must take it back");
        IoFreeIrp(irp);
        break;
    }
}

}  // namespace

// The completing flag is set under the ledger lock, so of two completions racing on one IRP only
// the first proceeds and the second is reported.
void IoCompleteRequest(IRP* irp, CCHAR) {
    {
        std::lock_guard<std::mutex> lock(g_ledgerMutex);
        if (!g_irps.count(irp)) {
            ReportViolation("IoCompleteRequest of an IRP that is not outstanding (completed twice?)");
            return;
        }
        if (irp->Book->completing) {
            ReportViolation("IRP completed twice");
            return;
        }
        irp->Book->completing = true;
    }
    if (irp->IoStatus.Status == STATUS_PENDING) ReportViolation("IRP completed with STATUS_PENDING");
    if (std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).load())
        ReportViolation("IRP completed with its cancel routine still set");
    // A location past StackCount means no IoCallDriver ever stepped into the IRP; the loop below
    // then does nothing and the IRP goes straight to the top.
    if (irp->CurrentLocation > irp->StackCount) ReportViolation("IRP completed that was never passed to a driver");
    // Each pass reads the current location's routine, steps up one location and then decides;
    // upper is the device of the location now current, which is the device whose driver set the
    // routine, or null at the top.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* loc = IoGetCurrentIrpStackLocation(irp);
        // PendingReturned tells the routine whether the driver below marked the IRP pending.
        irp->PendingReturned = (loc->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = loc->CompletionRoutine;
        PVOID context = loc->Context;
        UCHAR control = loc->Control;
        irp->CurrentLocation++;
        DEVICE_OBJECT* upper =
            irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
        NTSTATUS st = irp->IoStatus.Status;
        bool cancelled = std::atomic_ref<BOOLEAN>(irp->Cancel).load() != 0;
        // A routine runs only for outcomes it asked for: a failing status with only
        // SL_INVOKE_ON_SUCCESS set skips it, unless the IRP was cancelled and SL_INVOKE_ON_CANCEL
        // is also set.
        bool invoke = routine && ((NT_SUCCESS(st) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(st) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (cancelled && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            {
                std::lock_guard<std::mutex> lock(g_ledgerMutex);
                // The flag is cleared while the routine runs, so an owner that keeps the IRP by
                // returning STATUS_MORE_PROCESSING_REQUIRED can complete it again later.
                irp->Book->completing = false;
            }
            NTSTATUS r = routine(upper, irp, context);
            // Returning here touches the IRP no more, which lets a routine free the IRP before it
            // returns, as PowerRequestDone does.
            if (r == STATUS_MORE_PROCESSING_REQUIRED) return;
            std::lock_guard<std::mutex> lock(g_ledgerMutex);
            // A routine that completed the IRP itself and then let completion go on is reported
            // instead of finishing the IRP twice.
            if (irp->Book->completing) {
                ReportViolation("IRP completed again while its completion routine ran");
                return;
            }
            irp->Book->completing = true;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    FinishAtTop(irp);
}

void IoAcquireCancelSpinLock(KIRQL* irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

// The IRP is checked against the ledger, then Cancel is set and the routine taken under the cancel
// spin lock, so a driver that clears its routine under the same lock sees either no cancellation
// or Cancel set.
BOOLEAN IoCancelIrp(IRP* irp) {
    if (!IsLive(irp)) {
        ReportViolation("IoCancelIrp of an IRP that is not outstanding");
        return FALSE;
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine) {
        // The IRQL saved when the lock was taken goes into CancelIrql, for the cancel routine to
        // pass to IoReleaseCancelSpinLock.
        irp->CancelIrql = irql;
        DEVICE_OBJECT* device =
            irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
        routine(device, irp);  // releases the cancel spin lock
        return TRUE;
    }
    IoReleaseCancelSpinLock(irql);
    return FALSE;
}

// ---------------------------------------------------------------- devices and drivers
namespace {
// Device and driver objects: the lists, stack links and deleted flags.  At
// the end of the system the interface, user-space and ledger locks are taken
// inside it.
std::mutex g_objectMutex;
// Devices stay listed, and allocated, after IoDeleteDevice until ReleaseModelObjects, so late use
// of a deleted device is reported and not left to touch freed memory.
std::vector<DEVICE_OBJECT*> g_allDevices;
std::vector<DRIVER_OBJECT*> g_allDrivers;
// These strings own the text that each DRIVER_OBJECT::DriverName.Buffer points at, and they live
// as long as the drivers do.
std::vector<std::unique_ptr<std::u16string>> g_driverNames;
}

int OpenFilesOf(DEVICE_OBJECT* pdo) {
    std::lock_guard<std::mutex> lock(g_filesMutex);  // the count and the removal flag
    return pdo->Book->openFiles;
}

bool ClaimRemoval(DEVICE_OBJECT* pdo) {
    // One step under the files lock: an open either took its reference
    // before (the removal waits) or finds the device going.
    std::lock_guard<std::mutex> lock(g_filesMutex);
    if (pdo->Book->openFiles > 0) return false;
    pdo->Book->removing = true;
    return true;
}

void RefuseNewOpens(DEVICE_OBJECT* pdo) {
    std::lock_guard<std::mutex> lock(g_filesMutex);  // the removal flag
    pdo->Book->removing = true;
}

// Everything is freed under the object lock, taking the interface, user-space and ledger locks
// inside it; a device not deleted and a pool block not freed are each reported before they are
// freed.
void ReleaseModelObjects() {
    std::lock_guard<std::mutex> lock(g_objectMutex);
    for (DEVICE_OBJECT* d : g_allDevices) {
        if (!d->Book->deleted) ReportViolation("device object never deleted");
        delete d->Book;
        delete d;
    }
    g_allDevices.clear();
    for (DRIVER_OBJECT* d : g_allDrivers) {
        delete d->DriverExtension;
        delete d;
    }
    g_allDrivers.clear();
    g_driverNames.clear();
    {
        std::lock_guard<std::mutex> ilock(g_interfaceMutex);
        g_interfaces.clear();
    }
    {
        std::lock_guard<std::mutex> ulock(g_userMutex);
        g_userRanges.clear();
    }
    std::lock_guard<std::mutex> llock(g_ledgerMutex);
    for (auto& [p, b] : g_pool) {
        ReportViolation("pool block of tag '" + TagText(b.tag) + "' never freed");
        std::free(p);
    }
    g_pool.clear();
}

// Every major slot gets the default handler before init runs, and init gets an empty registry
// path. DriverName.Length is in bytes, twice the character count, and MaximumLength equals it, so
// no terminator is counted.
DRIVER_OBJECT* IoCreateDriver(const std::u16string& name, PDRIVER_INITIALIZE init) {
    auto* driver = new DRIVER_OBJECT{};
    driver->DriverExtension = new DRIVER_EXTENSION{};
    driver->DriverExtension->DriverObject = driver;
    auto* nameCopy = new std::u16string(name);
    {
        std::lock_guard<std::mutex> lock(g_objectMutex);
        g_driverNames.emplace_back(nameCopy);
        g_allDrivers.push_back(driver);
    }
    driver->DriverName.Buffer = nameCopy->data();
    driver->DriverName.Length = static_cast<USHORT>(name.size() * 2);
    driver->DriverName.MaximumLength = driver->DriverName.Length;
    for (auto& f : driver->MajorFunction) f = InvalidDeviceRequest;
    if (init) {
        UNICODE_STRING path{};
        init(driver, &path);
    }
    return driver;
}

// The extension storage holds at least one byte, but DeviceExtension is null when no extension was
// asked for.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING*, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN, DEVICE_OBJECT** device) {
    *device = nullptr;
    if (t_irql != PASSIVE_LEVEL) ReportViolation("IoCreateDevice above PASSIVE_LEVEL");
    if (!CountAllocation()) return STATUS_INSUFFICIENT_RESOURCES;
    auto* d = new DEVICE_OBJECT{};
    d->Book = new DeviceBook{};
    d->Book->extension.assign(extensionSize ? extensionSize : 1, 0);  // extensions start zeroed
    d->DeviceExtension = extensionSize ? d->Book->extension.data() : nullptr;
    d->DriverObject = driver;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    d->Flags = DO_DEVICE_INITIALIZING;
    d->StackSize = 1;
    std::lock_guard<std::mutex> lock(g_objectMutex);
    // The new device goes to the head of its driver's list, so DRIVER_OBJECT::DeviceObject is
    // always the newest device.
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
    g_allDevices.push_back(d);
    *device = d;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> lock(g_objectMutex);
    if (device->Book->deleted) {
        ReportViolation("IoDeleteDevice of a deleted device");
        return;
    }
    // A bus deletes its physical device in REMOVE_DEVICE while the driver
    // above is still attached; that driver detaches right after.
    if (device->Book->lower) ReportViolation("IoDeleteDevice of a device still attached to a lower one");
    device->Book->deleted = true;
    // Walking a pointer to the link unlinks the head and a middle device alike; the object is only
    // marked deleted and taken off the list.
    DEVICE_OBJECT** link = &device->DriverObject->DeviceObject;
    while (*link && *link != device) link = &(*link)->NextDevice;
    if (*link) *link = device->NextDevice;
    // The object itself stays until the system ends, so late references are
    // caught as rule violations rather than as stray memory accesses.
}

bool KmIsDeviceDeleted(const DEVICE_OBJECT* device) { return device->Book->deleted; }

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> lock(g_objectMutex);
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> lock(g_objectMutex);
    while (target->AttachedDevice) target = target->AttachedDevice;
    if (target->Book->deleted) return nullptr;
    target->AttachedDevice = source;
    source->Book->lower = target;
    // Each attach adds one location: a physical device of size 1 gives the device above it 2, and
    // a filter over that 3.
    source->StackSize = static_cast<CCHAR>(target->StackSize + 1);
    return target;
}

void IoDetachDevice(DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> lock(g_objectMutex);
    // target is the lower device, and IoDetachDevice takes off whatever is attached directly above
    // it, clearing both links.
    DEVICE_OBJECT* upper = target->AttachedDevice;
    if (!upper) {
        ReportViolation("IoDetachDevice of a device with nothing attached");
        return;
    }
    upper->Book->lower = nullptr;
    target->AttachedDevice = nullptr;
}

// PhysicalDeviceOf follows lower links down to the device at the bottom of the stack.
DEVICE_OBJECT* PhysicalDeviceOf(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> lock(g_objectMutex);
    while (device->Book->lower) device = device->Book->lower;
    return device;
}

void KmSetDeviceInstancePath(DEVICE_OBJECT* pdo, const std::u16string& path) { pdo->Book->instancePath = path; }

// ---------------------------------------------------------------- device interfaces
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* pdo, const GUID* guid, UNICODE_STRING* reference,
                                   UNICODE_STRING* symbolicLinkName) {
    symbolicLinkName->Buffer = nullptr;
    symbolicLinkName->Length = symbolicLinkName->MaximumLength = 0;
    if (pdo->Book->instancePath.empty()) return STATUS_INVALID_DEVICE_REQUEST;  // not a physical device
    std::string g = GuidToString(*guid);
    std::u16string link = u"\\??\\" + pdo->Book->instancePath + u"#" + std::u16string(g.begin(), g.end());
    if (reference && reference->Length) link += u"\\" + FromUnicode(reference);
    auto* buffer = static_cast<WCHAR*>(
        ExAllocatePoolWithTag(PagedPool, (link.size() + 1) * sizeof(WCHAR), MakePoolTag('I', 'o', 'S', 'l')));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, link.c_str(), (link.size() + 1) * sizeof(WCHAR));
    symbolicLinkName->Buffer = buffer;
    symbolicLinkName->Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
    symbolicLinkName->MaximumLength = static_cast<USHORT>((link.size() + 1) * sizeof(WCHAR));
    std::lock_guard<std::mutex> lock(g_interfaceMutex);
    // Registering a link that already exists only moves it to this device and keeps its enabled
    // state, so the same device and GUID do not get two records.
    for (auto& r : g_interfaces)
        if (r.link == link) {
            r.pdo = pdo;
            return STATUS_SUCCESS;
        }
    g_interfaces.push_back(InterfaceRecord{*guid, pdo, link, false});
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable) {
    std::u16string link = FromUnicode(symbolicLinkName);
    std::lock_guard<std::mutex> lock(g_interfaceMutex);
    for (auto& r : g_interfaces)
        if (r.link == link) {
            r.enabled = enable != 0;
            return STATUS_SUCCESS;
        }
    // Only an exact match of the whole link text changes a record's state.
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// IoGetDeviceInterfaces lists enabled links only, in registration order.
std::vector<std::u16string> IoGetDeviceInterfaces(const GUID& guid) {
    std::lock_guard<std::mutex> lock(g_interfaceMutex);
    std::vector<std::u16string> out;
    for (auto& r : g_interfaces)
        if (r.enabled && r.guid == guid) out.push_back(r.link);
    return out;
}

// ---------------------------------------------------------------- the I/O manager's user requests
namespace {

struct UserRequest {
    IRP* irp;
    DEVICE_OBJECT* device;
};

// The request's own allocation is uncounted, so an injected failure falls only on allocations a
// driver makes. The IRP is sized for, and later sent to, the device recorded in the file at open.
UserRequest NewUserRequest(FILE_OBJECT* file, UCHAR major) {
    UncountedScope uncounted;
    DEVICE_OBJECT* device = file->DeviceObject;
    IRP* irp = AllocateIrp(device->StackSize, IrpKind::User);
    irp->RequestorMode = UserMode;
    irp->Book->file = file;
    KeInitializeEvent(&irp->Book->done, NotificationEvent, FALSE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    return {irp, device};
}

IO_STATUS_BLOCK RunUserRequest(UserRequest r) {
    IRP* irp = r.irp;
    FILE_OBJECT* file = irp->Book->file;
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);  // the file's pending list
        // The IRP is listed before it is sent, so IoCloseFile and IoCancelFileIo can cancel it
        // while a driver holds it.
        file->Book->pending.push_back(irp);
    }
    NTSTATUS st = IoCallDriver(r.device, irp);
    // A synchronous return with the done event still clear means the request was neither completed
    // nor pended.
    if (st != STATUS_PENDING && KeReadStateEvent(&irp->Book->done) == 0)
        ReportViolation("dispatch routine returned without completing or pending the request");
    // The wait follows even after a synchronous completion; the notification event is already set
    // then, so it returns at once.
    KeWaitForSingleObject(&irp->Book->done, Executive, UserMode, FALSE, nullptr);
    if (st == STATUS_PENDING && !irp->PendingReturned)
        ReportViolation("dispatch routine returned STATUS_PENDING without marking the request pending");
    if (st != STATUS_PENDING && st != irp->IoStatus.Status)
        ReportViolation("dispatch routine returned a status other than the one it completed the request with");
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);  // the file's pending list; its waiters
        auto& p = file->Book->pending;
        for (auto it = p.begin(); it != p.end(); ++it)
            if (*it == irp) {
                p.erase(it);
                break;
            }
        // Waiters in IoCloseFile are woken after each removal and recheck whether the file's
        // pending list is empty.
        g_filesCv.notify_all();
    }
    IO_STATUS_BLOCK result = irp->IoStatus;
    IoFreeIrp(irp);
    return result;
}

// Frees a file object and drops its device's open count; the device hears
// when its last file is gone.
void ReleaseFile(FILE_OBJECT* file) {
    // The last open's notice to the device node is sent after the files lock is released and the
    // file is freed.
    DEVICE_OBJECT* pdo = file->Book->pdo;
    bool last;
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);  // the open count
        last = --pdo->Book->openFiles == 0;
    }
    delete file->Book;
    delete file;
    if (last && pdo->Book->node) NotifyLastHandleClosed(pdo->Book->node);
}

bool IsPathSeparatorOrEnd(const std::u16string& path, size_t at) { return at == path.size() || path[at] == u'\\'; }

}  // namespace

namespace {
std::mutex g_openHookMutex;  // guards the hook only; never held while it runs
std::function<void()> g_openHook;
}  // namespace

// The hook runs on each open after the device reference is taken and before the create is sent;
// IoOpenFile copies it out of the lock first, so the hook may call back into the model.
void KmSetOpenHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_openHookMutex);
    g_openHook = std::move(hook);
}

// The first enabled interface whose link is a prefix of the path wins, and the rest of the path
// becomes the file name; a device whose removal has begun fails the open with
// STATUS_DELETE_PENDING.
NTSTATUS IoOpenFile(const std::u16string& path, ACCESS_MASK access, FILE_OBJECT** out) {
    *out = nullptr;
    DEVICE_OBJECT* pdo = nullptr;
    std::u16string rest;
    {
        // The interface lock keeps the interface from being disabled while
        // it is found; the reference on its device is taken before that lock
        // is left (files lock inside the interface lock, never the other way
        // round), so a removal either waits for this open or was under way
        // before and the open fails.
        std::lock_guard<std::mutex> lock(g_interfaceMutex);
        for (auto& r : g_interfaces)
            if (r.enabled && path.size() >= r.link.size() && path.compare(0, r.link.size(), r.link) == 0 &&
                IsPathSeparatorOrEnd(path, r.link.size())) {
                pdo = r.pdo;
                rest = path.substr(r.link.size());
                break;
            }
        if (!pdo) return STATUS_OBJECT_NAME_NOT_FOUND;
        std::lock_guard<std::mutex> files(g_filesMutex);
        if (pdo->Book->removing) return STATUS_DELETE_PENDING;
        pdo->Book->openFiles++;  // held across the create, then by the file
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_openHookMutex);
        hook = g_openHook;
    }
    if (hook) hook();
    // The file is bound to the stack's top as it stands now; a device attached later does not see
    // this file's requests.
    DEVICE_OBJECT* top = IoGetAttachedDevice(pdo);
    auto* file = new FILE_OBJECT{};
    file->Book = new FileBook{};
    file->Book->pdo = pdo;
    file->Book->name = rest;
    file->DeviceObject = top;
    file->FileName.Buffer = file->Book->name.data();
    file->FileName.Length = static_cast<USHORT>(rest.size() * sizeof(WCHAR));
    file->FileName.MaximumLength = file->FileName.Length;
    file->ReadAccess = (access & GENERIC_READ) ? TRUE : FALSE;
    file->WriteAccess = (access & GENERIC_WRITE) ? TRUE : FALSE;
    UserRequest r = NewUserRequest(file, IRP_MJ_CREATE);
    IoGetNextIrpStackLocation(r.irp)->Parameters.Create.DesiredAccess = access;
    IO_STATUS_BLOCK io = RunUserRequest(r);
    // A failed create frees the file, which drops the reference taken above; if it was the last,
    // the device is told.
    if (!NT_SUCCESS(io.Status)) {
        ReleaseFile(file);
        return io.Status;
    }
    *out = file;
    return STATUS_SUCCESS;
}

NTSTATUS IoCloseFile(FILE_OBJECT* file) {
    {
        // Closing the last handle cancels what is still pending on it, and
        // the file goes away only after those requests have returned.
        std::unique_lock<std::mutex> lock(g_filesMutex);
        // Cancelling under the files lock follows the lock order: files lock first, cancel spin
        // lock inside.
        for (IRP* irp : file->Book->pending) IoCancelIrp(irp);
        // The wait releases the files lock, so each RunUserRequest can take its IRP off the list
        // and wake this thread.
        g_filesCv.wait(lock, [file] { return file->Book->pending.empty(); });
    }
    UserRequest r = NewUserRequest(file, IRP_MJ_CLOSE);
    IO_STATUS_BLOCK io = RunUserRequest(r);
    ReleaseFile(file);
    return io.Status;
}

namespace {

// A read or a write: through an MDL for a device that does direct I/O, as
// the caller's buffer otherwise.
IO_STATUS_BLOCK TransferFile(FILE_OBJECT* file, UCHAR major, void* buffer, ULONG length, LONGLONG offset) {
    UserRequest r = NewUserRequest(file, major);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(r.irp);
    // parameters refers to Read for IRP_MJ_READ and to Write for every other major.
    auto& parameters = major == IRP_MJ_READ ? next->Parameters.Read : next->Parameters.Write;
    parameters.Length = length;
    parameters.ByteOffset = offset;
    // A zero-length transfer never gets an MDL, even on a direct-I/O device; it carries a null MDL
    // and UserBuffer set to the given buffer.
    if (length && (r.device->Flags & DO_DIRECT_IO)) {
        r.irp->Book->mdl = MDL{nullptr, buffer, length};
        r.irp->MdlAddress = &r.irp->Book->mdl;
    } else {
        r.irp->UserBuffer = buffer;
    }
    return RunUserRequest(r);
}

}  // namespace

// A read that reports more bytes than were asked for is still returned as is, after the report.
IO_STATUS_BLOCK IoReadFile(FILE_OBJECT* file, void* buffer, ULONG length, LONGLONG offset) {
    IO_STATUS_BLOCK io = TransferFile(file, IRP_MJ_READ, buffer, length, offset);
    if (io.Information > length) ReportViolation("read reports more bytes than were asked for");
    return io;
}

IO_STATUS_BLOCK IoWriteFile(FILE_OBJECT* file, const void* buffer, ULONG length, LONGLONG offset) {
    IO_STATUS_BLOCK io = TransferFile(file, IRP_MJ_WRITE, const_cast<void*>(buffer), length, offset);
    if (io.Information > length) ReportViolation("write reports more bytes than were given");
    return io;
}

IO_STATUS_BLOCK IoDeviceControlFile(FILE_OBJECT* file, ULONG code, const void* input, ULONG inputLength,
                                    void* output, ULONG outputLength) {
    UserRequest r = NewUserRequest(file, IRP_MJ_DEVICE_CONTROL);
    // A user device-control request may be buffered, so a driver sees either SystemBuffer or the
    // caller's pointers, depending on the code's low two bits.
    SetControlBuffers(r.irp, code, true, input, inputLength, output, outputLength);
    return RunUserRequest(r);
}

// IoCancelFileIo cancels every listed request but does not wait for them to finish, unlike
// IoCloseFile.
void IoCancelFileIo(FILE_OBJECT* file) {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    for (IRP* irp : file->Book->pending) IoCancelIrp(irp);
}

size_t IoPendingFileRequests(FILE_OBJECT* file) {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    return file->Book->pending.size();
}

// ---------------------------------------------------------------- power
void PoStartNextPowerIrp(IRP* irp) { irp->Book->startNextAt = irp->CurrentLocation; }

// The location must match exactly: PoStartNextPowerIrp at location 3 followed by PoCallDriver
// while CurrentLocation is still 3 passes, but a skip between the two changes CurrentLocation and
// is reported.
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (irp->Book->startNextAt != irp->CurrentLocation)
        ReportViolation("PoCallDriver without PoStartNextPowerIrp at this stack location");
    return IoCallDriver(device, irp);
}

// Unless the top device is DO_POWER_PAGABLE, the request is sent at DISPATCH_LEVEL; the status
// IoCallDriver returns is dropped, because the result travels through the completion routine.
void SendPowerIrp(DEVICE_OBJECT* top, IRP* irp) {
    KIRQL old;
    bool raise = !(top->Flags & DO_POWER_PAGABLE);
    if (raise) KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCallDriver(top, irp);
    if (raise) KeLowerIrql(old);
}

POWER_STATE PoSetPowerState(DEVICE_OBJECT*, POWER_STATE_TYPE, POWER_STATE state) { return state; }

namespace {
struct PowerRequest {
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    DEVICE_OBJECT* device;
    UCHAR minor;
    POWER_STATE state;
};

// PowerRequestDone calls the requester's callback with a copy of the final status, then frees the
// request record and the IRP, and returns STATUS_MORE_PROCESSING_REQUIRED so IoCompleteRequest
// stops without touching the freed IRP.
NTSTATUS PowerRequestDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* req = static_cast<PowerRequest*>(context);
    IO_STATUS_BLOCK io = irp->IoStatus;
    if (req->completion) req->completion(req->device, req->minor, req->state, req->context, &io);
    delete req;
    IoFreeIrp(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
}  // namespace

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* device, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE completion,
                           PVOID context, IRP** out) {
    if (out) *out = nullptr;
    if (!CountAllocation()) return STATUS_INSUFFICIENT_RESOURCES;
    DEVICE_OBJECT* top = IoGetAttachedDevice(device);
    IRP* irp = AllocateIrp(top->StackSize, IrpKind::Allocated);
    // The status starts as STATUS_NOT_SUPPORTED, so a driver that passes the request down without
    // setting a status reports that.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minor;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = state;
    // The routine is asked for on success, error and cancel alike, so the callback and the frees
    // happen whatever the outcome.
    IoSetCompletionRoutine(irp, PowerRequestDone, new PowerRequest{completion, context, device, minor, state}, TRUE,
                           TRUE, TRUE);
    if (out) *out = irp;
    // Sending is deferred to the power manager's thread, so the caller always gets STATUS_PENDING
    // first and the callback runs on that thread.
    PostPowerWork([top, irp] { SendPowerIrp(top, irp); });
    return STATUS_PENDING;
}

}  // namespace km
