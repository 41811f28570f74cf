// A user-space model of the kernel services a function driver calls: device
// and driver objects, IRPs with stack locations and completion routines, the
// I/O manager's request handling, pool with a tag ledger, events, spin locks,
// interlocked counters, device interfaces and cancellation.  The model checks
// its own rules (no wait at dispatch level, no IRP completed twice, every
// pool block freed) and records every broken rule as a violation.
#ifndef TETHRA_KERNEL_WDM_H
#define TETHRA_KERNEL_WDM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__GNUC__)
// On GCC and compatible compilers KM_EXPORT gives each declared entry point default visibility, so
// it stays exported from a shared library built with hidden visibility; other compilers get an
// empty macro.
#define KM_EXPORT __attribute__((visibility("default")))
#else
#define KM_EXPORT
#endif

namespace km {

using NTSTATUS = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using CHAR = char;
using BOOLEAN = uint8_t;
using CCHAR = int8_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using LONGLONG = int64_t;
using KIRQL = uint8_t;
using WCHAR = char16_t;
using PVOID = void*;
using ACCESS_MASK = uint32_t;
using DEVICE_TYPE = uint32_t;
using KPRIORITY = LONG;

// TRUE and FALSE are one-byte BOOLEAN values, not bool, so fields such as IRP::Cancel and
// PendingReturned hold 0 or 1 and are tested against zero.
constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Status values.  C++20 defines the conversion of these unsigned literals.
constexpr NTSTATUS STATUS_SUCCESS = 0;
// STATUS_PENDING is positive, so NT_SUCCESS counts it as success; a caller that gets it back from
// IoCallDriver must wait for completion before it reads IoStatus.
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_DATA_OVERRUN = static_cast<NTSTATUS>(0xC000003Cu);
constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009Cu);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009Du);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);

// Only the sign decides: every error status above has its top bit set and so becomes negative
// after the cast, while STATUS_SUCCESS, STATUS_PENDING and STATUS_TIMEOUT are non-negative and
// pass.
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// The model keeps one IRQL per thread, and its checks compare these levels numerically, so
// anything at DISPATCH_LEVEL or above may not wait, touch paged pool or read user memory.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

constexpr CCHAR IO_NO_INCREMENT = 0;

// ---------------------------------------------------------------- strings
struct UNICODE_STRING {
    // Length counts bytes, not characters: a five-character name has Length 10, and
    // RtlInitUnicodeString gives it MaximumLength 12 to leave room for the null.
    USHORT Length;         // bytes, without a terminating null
    USHORT MaximumLength;  // bytes
    WCHAR* Buffer;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// Two GUIDs are equal only when all four fields match, including each of the eight Data4 bytes.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
// Each field is printed as fixed-width hex, and Data4 is split after its second byte, so the text
// is always 38 characters.
KM_EXPORT std::string GuidToString(const GUID& g);  // "{xxxxxxxx-...}" lower case

// RtlInitUnicodeString points Buffer at src without copying, so src must outlive the string;
// RtlFreeUnicodeString hands Buffer to ExFreePool and suits only pool buffers, such as the link
// name that IoRegisterDeviceInterface returns.
KM_EXPORT void RtlInitUnicodeString(UNICODE_STRING* dst, const WCHAR* src);
KM_EXPORT void RtlFreeUnicodeString(UNICODE_STRING* s);

// ---------------------------------------------------------------- lists
struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
// Lists are circular around a sentinel head: an empty list is a head whose Flink and Blink both
// point to itself.
inline void InitializeListHead(LIST_ENTRY* h) { h->Flink = h->Blink = h; }
inline bool IsListEmpty(const LIST_ENTRY* h) { return h->Flink == h; }
// e's own links are set first, while h->Blink still names the old tail; the old tail and the head
// are then pointed at e.
inline void InsertTailList(LIST_ENTRY* h, LIST_ENTRY* e) {
    e->Flink = h;
    e->Blink = h->Blink;
    h->Blink->Flink = e;
    h->Blink = e;
}
// After removal the entry points to itself in both directions, so a second RemoveEntryList on it
// changes nothing.
inline void RemoveEntryList(LIST_ENTRY* e) {
    e->Blink->Flink = e->Flink;
    e->Flink->Blink = e->Blink;
    e->Flink = e->Blink = e;
}
// The list is not checked for emptiness: on an empty list this unlinks and returns the head
// itself, so callers test IsListEmpty first.
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* h) {
    LIST_ENTRY* e = h->Flink;
    RemoveEntryList(e);
    return e;
}
// CONTAINING_RECORD subtracts the field's offset: a LIST_ENTRY at offset 16 inside a record at
// 0x1000 lives at 0x1010, and the macro turns 0x1010 back into 0x1000. offsetof restricts it to
// standard-layout types.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// ---------------------------------------------------------------- IRQL, locks, counters
KM_EXPORT KIRQL KeGetCurrentIrql();
// KeRaiseIrql saves the previous level in *oldIrql so that KeLowerIrql can restore it; the pairs
// must nest in last-in, first-out order.
KM_EXPORT void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
KM_EXPORT void KeLowerIrql(KIRQL irql);

using KSPIN_LOCK = ULONG_PTR;
// A spin lock is one word, 0 when free and 1 when held. Acquiring raises to DISPATCH_LEVEL and
// returns the old level, which the matching release must be given back.
KM_EXPORT void KeInitializeSpinLock(KSPIN_LOCK* lock);
KM_EXPORT void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
KM_EXPORT void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);

// Increment and decrement return the new value; InterlockedExchange returns the value it replaced.
KM_EXPORT LONG InterlockedIncrement(volatile LONG* v);
KM_EXPORT LONG InterlockedDecrement(volatile LONG* v);
KM_EXPORT LONG InterlockedExchange(volatile LONG* v, LONG value);
// The value returned is the one found before the call; it equals comparand exactly when the
// exchange took place.
KM_EXPORT LONG InterlockedCompareExchange(volatile LONG* v, LONG exchange, LONG comparand);
KM_EXPORT LONG ReadLongAcquire(const volatile LONG* v);

// ---------------------------------------------------------------- events
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };

// Type holds an EVENT_TYPE and SignalState holds 0 or 1. A satisfied wait resets a
// SynchronizationEvent, while a NotificationEvent stays set until KeClearEvent.
struct KEVENT {
    LONG Type;
    LONG SignalState;
};
// Wait timeouts are in 100 ns units, and the model uses only their magnitude as a relative span,
// so -10000 waits at most 1 ms.
struct LARGE_INTEGER {
    LONGLONG QuadPart;
};

KM_EXPORT void KeInitializeEvent(KEVENT* ev, EVENT_TYPE type, BOOLEAN state);
KM_EXPORT LONG KeSetEvent(KEVENT* ev, KPRIORITY increment, BOOLEAN wait);
KM_EXPORT void KeClearEvent(KEVENT* ev);
KM_EXPORT LONG KeReadStateEvent(KEVENT* ev);
// A null timeout waits for ever; the model reports a wait at DISPATCH_LEVEL
// (other than a zero timeout poll) as a violation.
KM_EXPORT NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                         BOOLEAN alertable, LARGE_INTEGER* timeout);
// STATUS_TIMEOUT is non-negative and passes NT_SUCCESS, so a timed wait has to compare against it
// explicitly.
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;

// ---------------------------------------------------------------- pool
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };
// Blocks are not zeroed, and under injected failure the call returns null; each block stays in the
// ledger until ExFreePool, and one still held when the system ends is reported.
KM_EXPORT PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
KM_EXPORT void ExFreePool(PVOID p);
// The tag whose four bytes, in memory order, are the four characters given.
constexpr ULONG MakePoolTag(char a, char b, char c, char d) {
    // Character a is the low byte and d the high byte, so MakePoolTag('I','o','S','l') stores 'I'
    // first in memory; TagText turns a tag back into its four characters.
    return static_cast<ULONG>(static_cast<UCHAR>(a)) | static_cast<ULONG>(static_cast<UCHAR>(b)) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(c)) << 16 | static_cast<ULONG>(static_cast<UCHAR>(d)) << 24;
}

// ---------------------------------------------------------------- memory descriptor lists
struct MDL {
    // An MDL here describes one virtually contiguous range; the model maps nothing, so its system
    // address is just StartVa.
    MDL* Next;
    PVOID StartVa;
    ULONG ByteCount;
};
// A null MDL yields null; the priority argument is ignored.
inline PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, int /*priority*/) { return mdl ? mdl->StartVa : nullptr; }
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }
constexpr int NormalPagePriority = 16;

// The caller's 32-bit addresses.  A user buffer that a record refers to by a
// 32-bit address is mapped into the model's user address space; the driver
// copies from it only through this call, which fails with
// STATUS_ACCESS_VIOLATION when the range is not wholly mapped.
KM_EXPORT NTSTATUS KmCopyFromUser(PVOID destination, uint32_t userAddress, SIZE_T length);

// ---------------------------------------------------------------- objects
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct FILE_OBJECT;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT*, IRP*);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT*);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT*, DEVICE_OBJECT*);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT*, UNICODE_STRING*);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT*, IRP*, PVOID);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT*, IRP*);

// Major codes index DRIVER_OBJECT::MajorFunction; IRP_MJ_MAXIMUM_FUNCTION equals IRP_MJ_PNP, so
// the table has 0x1C slots and IRP_MJ_PNP is the last valid index.
constexpr int IRP_MJ_CREATE = 0x00;
constexpr int IRP_MJ_CLOSE = 0x02;
constexpr int IRP_MJ_READ = 0x03;
constexpr int IRP_MJ_WRITE = 0x04;
constexpr int IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr int IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr int IRP_MJ_CLEANUP = 0x12;
constexpr int IRP_MJ_POWER = 0x16;
constexpr int IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr int IRP_MJ_PNP = 0x1B;
constexpr int IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// These minor codes are read only with IRP_MJ_PNP; the power minors below reuse the same numbers
// for IRP_MJ_POWER.
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_QUERY_ID = 0x13;
constexpr UCHAR IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// With DO_DIRECT_IO a non-empty read or write arrives through MdlAddress, otherwise through
// UserBuffer. IoCreateDevice sets DO_DEVICE_INITIALIZING, and DO_POWER_PAGABLE on the top device
// keeps power requests at PASSIVE_LEVEL.
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG FILE_AUTOGENERATED_DEVICE_NAME = 0x00000080;

// At open these bits of the requested access set FILE_OBJECT::ReadAccess and WriteAccess.
constexpr ACCESS_MASK GENERIC_READ = 0x80000000u;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000u;

// These bits live in IO_STACK_LOCATION::Control: IoMarkIrpPending sets SL_PENDING_RETURNED, and
// IoSetCompletionRoutine sets the three SL_INVOKE_ON bits that decide when a completion routine
// runs.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
};
enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
// The member that holds the value is chosen by the accompanying POWER_STATE_TYPE, as in
// IO_STACK_LOCATION::Parameters.Power.Type.
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    BOOLEAN LockSupported, EjectSupported, Removable, DockDevice, UniqueID, SilentInstall,
        RawDeviceOK, SurpriseRemovalOK;
    ULONG Address;
    ULONG UINumber;
};

// Status is the final result; Information usually carries the byte count, which the I/O manager
// checks against the caller's buffer sizes.
struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

// IoCreateDriver fills every MajorFunction slot with a handler that completes the request with
// STATUS_INVALID_DEVICE_REQUEST before the driver's init routine runs, so a driver replaces only
// the majors it handles.
struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;  // first of the driver's devices
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DeviceBook;  // the model's own bookkeeping for a device object

// Book links the device to the model's bookkeeping: its lower device, its deleted flag, its open
// count and its extension storage.
struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;      // next device of the same driver
    DEVICE_OBJECT* AttachedDevice;  // the device attached above this one
    ULONG Flags;
    ULONG Characteristics;
    // DeviceExtension is zeroed storage of the size asked for, or null when that size is zero.
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    // StackSize is the number of stack locations an IRP needs to reach this device and every
    // device below it: 1 when created, and one more than the lower device after an attach.
    CCHAR StackSize;
    DeviceBook* Book;
};

struct FileBook;
// The I/O manager creates a FILE_OBJECT per successful open; DeviceObject is the top of the device
// stack at that moment, and each request on the file is sent there.
struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
    UNICODE_STRING FileName;  // what follows the device's name, e.g. "\PIPE00"
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    FileBook* Book;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // The parameter groups are kept side by side (not overlaid) so that no
    // reader ever sees another group's bytes.
    struct {
        struct {
            ACCESS_MASK DesiredAccess;
        } Create;
        // Read and Write share one layout; TransferFile fills whichever one matches the major
        // code.
        struct {
            ULONG Length;
            LONGLONG ByteOffset;
        } Read, Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            // Type3InputBuffer is set only for a control code that is not buffered; a buffered
            // code gets IRP::AssociatedIrp.SystemBuffer instead.
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            ULONG Type;
        } QueryDeviceRelations;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    // IoCallDriver records here the device that the location was sent to.
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    // CompletionRoutine and Context are set on the next location by the driver that sends the IRP
    // down, and they run when completion climbs back past it.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

struct IrpBook;
// CurrentLocation starts at StackCount + 1, which means no current location. A sender fills
// IoGetNextIrpStackLocation, and IoCallDriver decrements CurrentLocation so that the filled
// location becomes current for the lower driver.
struct IRP {
    MDL* MdlAddress;
    ULONG Flags;
    struct {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    PDRIVER_CANCEL CancelRoutine;  // changed only through IoSetCancelRoutine
    PVOID UserBuffer;
    IO_STATUS_BLOCK* UserIosb;
    KEVENT* UserEvent;
    struct {
        struct {
            PVOID DriverContext[4];
        } Overlay;
    } Tail;
    IO_STACK_LOCATION* Stack;  // StackCount locations; location n is Stack[n - 1]
    IrpBook* Book;
};

// Location n is Stack[n - 1], so the current location is Stack[CurrentLocation - 1] and the next
// is Stack[CurrentLocation - 2]. At CurrentLocation 1 there is no next one, and IoCallDriver
// refuses the IRP.
inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation - 1]; }
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation - 2]; }
// Skipping steps CurrentLocation back up, so that the following IoCallDriver hands the lower
// driver this same location; the skipping driver therefore gets no completion routine call.
inline void IoSkipCurrentIrpStackLocation(IRP* irp) { irp->CurrentLocation++; }
// The copy clears CompletionRoutine, Context and Control, so the lower driver's location neither
// reruns the caller's routine nor carries its pending bit.
KM_EXPORT void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
KM_EXPORT void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                      BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel);
// A dispatch routine that returns STATUS_PENDING must mark the IRP first; for user requests the
// model reports the omission.
inline void IoMarkIrpPending(IRP* irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

KM_EXPORT NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
KM_EXPORT void IoCompleteRequest(IRP* irp, CCHAR priorityBoost);
KM_EXPORT IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
KM_EXPORT void IoFreeIrp(IRP* irp);
// The model completes such a request by copying IoStatus to iosb, freeing the IRP and then setting
// event, so the caller must not free the IRP itself.
KM_EXPORT IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, PVOID inputBuffer,
                                             ULONG inputLength, PVOID outputBuffer, ULONG outputLength,
                                             BOOLEAN internal, KEVENT* event, IO_STATUS_BLOCK* iosb);

// IoCancelIrp sets Cancel and, if a cancel routine was set, removes it and calls it with the
// cancel spin lock held; that routine must release the lock with IRP::CancelIrql.
KM_EXPORT BOOLEAN IoCancelIrp(IRP* irp);
// IoSetCancelRoutine is an atomic exchange returning the previous routine; a null result when a
// routine was expected means cancellation has already taken it.
KM_EXPORT PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
KM_EXPORT void IoAcquireCancelSpinLock(KIRQL* irql);
KM_EXPORT void IoReleaseCancelSpinLock(KIRQL irql);

// The name and exclusive arguments are ignored. The new device starts with DO_DEVICE_INITIALIZING
// and StackSize 1, and injected failure returns STATUS_INSUFFICIENT_RESOURCES.
KM_EXPORT NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                                  DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                  DEVICE_OBJECT** device);
KM_EXPORT void IoDeleteDevice(DEVICE_OBJECT* device);
// The source is attached to the top of target's stack, and that top device is what comes back; if
// the top is deleted the result is null and nothing changes.
KM_EXPORT DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
KM_EXPORT void IoDetachDevice(DEVICE_OBJECT* target);
KM_EXPORT DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);

// On success symbolicLinkName holds a pool buffer that the caller releases with
// RtlFreeUnicodeString; the interface stays disabled until IoSetDeviceInterfaceState enables it.
KM_EXPORT NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* pdo, const GUID* guid, UNICODE_STRING* reference,
                                             UNICODE_STRING* symbolicLinkName);
KM_EXPORT NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable);

// Power manager.
using PREQUEST_POWER_COMPLETE = void (*)(DEVICE_OBJECT*, UCHAR minor, POWER_STATE, PVOID context,
                                         IO_STATUS_BLOCK* ioStatus);
// PoStartNextPowerIrp must be called at the same stack location as the PoCallDriver that follows
// it; the model reports a PoCallDriver without it.
KM_EXPORT void PoStartNextPowerIrp(IRP* irp);
KM_EXPORT NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
// The request is sent later on the power manager's thread, and the call returns STATUS_PENDING.
// The completion callback receives the final status, and the model frees the IRP after it.
KM_EXPORT NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* device, UCHAR minor, POWER_STATE state,
                                     PREQUEST_POWER_COMPLETE completion, PVOID context, IRP** irp);
// The model keeps no power state: the state passed in comes straight back.
KM_EXPORT POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state);

// Debug output: written to stderr only when TETHRA_KERNEL_TRACE is set.
KM_EXPORT void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace km

#endif
