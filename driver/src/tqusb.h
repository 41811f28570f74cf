// TQUSB: the function driver of the recorder's USB interface.  Records and
// routines shared by the driver's two sources.
#ifndef TETHRA_DRIVER_TQUSB_H
#define TETHRA_DRIVER_TQUSB_H

#include <tethra/kernel/wdm.h>
#include <tethra/tqusb_interface.h>
#include <tethra/usb/usbdi.h>

#include <cstring>

using namespace km;

// Every block of the driver: non-paged, tag "Wdm ".
inline constexpr ULONG TQ_POOL_TAG = MakePoolTag('W', 'd', 'm', ' ');
inline constexpr int TQ_MAX_PIPES = 10;
inline constexpr int TQ_PIPE_NAME_CHARS = 84;
inline constexpr int TQ_LINK_NAME_CHARS = 256;
inline constexpr ULONG TQ_DEVICE_DESCRIPTOR_SIZE = 18;
inline constexpr ULONG TQ_CONFIG_FIRST_READ = 265;

struct PIPE_ENTRY {
    UCHAR PipeOpen;                   // 1 while a handle holds this entry
    USBD_PIPE_INFORMATION* PipeInfo;  // into the interface copy; null = no pipe
    WCHAR Name[TQ_PIPE_NAME_CHARS];   // "\PIPE00".."\PIPE09", "\PIPE0X" without a pipe
};

struct DEVICE_EXTENSION {
    DEVICE_OBJECT* TopOfStackDeviceObject;
    DEVICE_OBJECT* PhysicalDeviceObject;
    DEVICE_POWER_STATE CurrentDevicePowerState;
    USB_DEVICE_DESCRIPTOR* UsbDeviceDescriptor;
    USBD_INTERFACE_INFORMATION* UsbInterface;
    IRP* PowerIrp;
    KEVENT RemoveEvent;
    LONG PendingIoCount;
    WCHAR DeviceLinkName[TQ_LINK_NAME_CHARS];
    UCHAR AcceptingRequests;
    PIPE_ENTRY PipeList[TQ_MAX_PIPES];
    // Bulk and interrupt transfers at the bus driver, so that a stop or a
    // removal can cancel them; a list, so there is no limit on their number.
    LIST_ENTRY PendingTransfers;
    // Bytes of the device descriptor copy that the device really sent.
    ULONG DeviceDescriptorLength;
    // 1 from a successful start until the next stop or removal; I/O is
    // refused while it is 0.
    UCHAR Started;
    UCHAR InterfaceEnabled;
    // Guards the pipe table, the descriptor copies' references, Started,
    // AcceptingRequests and PendingTransfers.
    KSPIN_LOCK IoLock;
};

// The completion context of one bulk or interrupt transfer.
struct TQ_RW_CONTEXT {
    URB* Urb;
    DEVICE_OBJECT* DeviceObject;
    IRP* Irp;
    LIST_ENTRY Link;      // in PendingTransfers while Listed
    UCHAR Listed;
    LONG CancelHandoff;   // which of completion and cancel finishes the request
};

inline DEVICE_EXTENSION* TQ_Ext(DEVICE_OBJECT* device) {
    return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
}

// Holds the extension's IoLock for its lifetime.
class IoLockGuard {
public:
    explicit IoLockGuard(DEVICE_EXTENSION* ext) : ext_(ext) { KeAcquireSpinLock(&ext_->IoLock, &irql_); }
    ~IoLockGuard() { KeReleaseSpinLock(&ext_->IoLock, irql_); }
    IoLockGuard(const IoLockGuard&) = delete;
    IoLockGuard& operator=(const IoLockGuard&) = delete;

private:
    DEVICE_EXTENSION* ext_;
    KIRQL irql_;
};

// A zeroed URB of `size` bytes from the driver's pool with its header set;
// null when the pool has no room.  `size` fits the header's 16 bits.
inline URB* TQ_AllocateUrb(SIZE_T size, USHORT function) {
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, TQ_POOL_TAG));
    if (!urb) return nullptr;
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = function;
    return urb;
}

void TQ_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Traces "<routine> begin" on entry and "<routine> finished" on exit.
class TQ_TraceScope {
public:
    explicit TQ_TraceScope(const char* routine) : routine_(routine) { TQ_Trace("%s begin", routine_); }
    ~TQ_TraceScope() { TQ_Trace("%s finished", routine_); }

private:
    const char* routine_;
};

// entry.cpp: driver entry, device creation, the pending-I/O count,
// synchronous requests to the bus, Plug and Play and power.
LONG TQ_IncrementIoCount(DEVICE_OBJECT* device);
LONG TQ_DecrementIoCount(DEVICE_OBJECT* device);
// Sends an internal control request with `argument` down the stack and
// waits for it; TQ_CallUSBD sends a URB that way.
NTSTATUS TQ_SyncInternalControl(DEVICE_OBJECT* device, ULONG code, PVOID argument);
NTSTATUS TQ_CallUSBD(DEVICE_OBJECT* device, URB* urb);
// Completion routine of a request whose sender waits for it: sets the
// KEVENT given as context and keeps the request for the sender.
NTSTATUS TQ_SyncCompletion(DEVICE_OBJECT* device, IRP* irp, PVOID context);
NTSTATUS TQ_StartDevice(DEVICE_OBJECT* device);
NTSTATUS TQ_StopDevice(DEVICE_OBJECT* device);
NTSTATUS TQ_RemoveDevice(DEVICE_OBJECT* device);
NTSTATUS TQ_Dispatch(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS TQ_ProcessPowerIrp(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS TQ_PnPAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo);
void TQ_Unload(DRIVER_OBJECT* driver);

// pipes.cpp: configuration, the pipe table, create and close, reads and
// writes, resets and the control codes.
NTSTATUS TQ_ConfigureDevice(DEVICE_OBJECT* device);
NTSTATUS TQ_SelectInterface(DEVICE_OBJECT* device, USB_CONFIGURATION_DESCRIPTOR* config);
NTSTATUS TQ_BuildPipeList(DEVICE_OBJECT* device);
NTSTATUS TQ_Create(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS TQ_Close(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS TQ_Read(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS TQ_Write(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS TQ_ProcessIOCTL(DEVICE_OBJECT* device, IRP* irp);
// With a caller's request, cancelling that request ends the reset.
NTSTATUS TQ_ResetPipe(DEVICE_OBJECT* device, const USBD_PIPE_INFORMATION* pipe, BOOLEAN clearHalt,
                      IRP* request = nullptr);
NTSTATUS TQ_GetPortStatus(DEVICE_OBJECT* device, ULONG* portStatus);
NTSTATUS TQ_ResetPort(DEVICE_OBJECT* device);
void TQ_ResetIrpQueue(DEVICE_OBJECT* device);
BOOLEAN TQ_AddPendingIrp(DEVICE_OBJECT* device, TQ_RW_CONTEXT* context);
BOOLEAN TQ_RemovePendingIrp(DEVICE_OBJECT* device, TQ_RW_CONTEXT* context);
void TQ_CancelPendingIrps(DEVICE_OBJECT* device);

#endif
