// Configuration, the pipe table, create and close by pipe name, reads and
// writes, the control codes and the list of transfers at the bus.
#include "tqusb.h"

#include <atomic>
#include <cstring>

namespace {

NTSTATUS CompleteRequest(DEVICE_OBJECT* device, IRP* irp, NTSTATUS st, ULONG_PTR information = 0) {
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    TQ_DecrementIoCount(device);
    return st;
}

NTSTATUS TQ_CallUSBDCancellable(DEVICE_OBJECT* device, URB* urb, IRP* request);

// TQ_CallUSBD, or its cancellable form when the URB is sent for a caller's
// request.
NTSTATUS TQ_CallUSBDFor(DEVICE_OBJECT* device, URB* urb, IRP* request) {
    return request ? TQ_CallUSBDCancellable(device, urb, request) : TQ_CallUSBD(device, urb);
}

// Reads the configuration descriptor into a new pool block: 265 bytes
// first, and once more at the total length the device names when that is
// larger.  Succeeds only when the whole descriptor arrived; the caller
// frees the block.  Configuring the device and the control code that hands
// the descriptor out both read it here.
NTSTATUS TQ_GetConfigDescriptor(DEVICE_OBJECT* device, USB_CONFIGURATION_DESCRIPTOR** out, ULONG* total,
                                IRP* request = nullptr) {
    *out = nullptr;
    *total = 0;
    ULONG size = TQ_CONFIG_FIRST_READ;
    for (int attempt = 0;; ++attempt) {
        auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), TQ_POOL_TAG));
        if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
        auto* buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, size, TQ_POOL_TAG));
        if (!buffer) {
            ExFreePool(urb);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                     0, buffer, nullptr, size, nullptr);
        NTSTATUS st = TQ_CallUSBDFor(device, urb, request);
        ULONG arrived = urb->UrbControlDescriptorRequest.TransferBufferLength;
        ExFreePool(urb);
        if (!NT_SUCCESS(st)) {
            ExFreePool(buffer);
            return st;
        }
        if (arrived > size) arrived = size;
        ULONG named = arrived >= 4 ? static_cast<ULONG>(buffer[2] | buffer[3] << 8) : 0;
        if (attempt == 0 && arrived >= 4 && named > size) {
            // wTotalLength is 16 bits, so the second buffer is at most 65535
            // bytes; a device that names a larger length again is refused
            // below instead of being read for ever.
            ExFreePool(buffer);
            size = named;
            continue;
        }
        if (arrived < 9 || named < 9 || named > arrived) {
            ExFreePool(buffer);
            return STATUS_DEVICE_DATA_ERROR;
        }
        *out = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
        *total = named;
        return STATUS_SUCCESS;
    }
}

// Whole-name comparison: same length first, then the same 16-bit units.
bool TQ_PipeNameMatches(const PIPE_ENTRY& entry, const UNICODE_STRING& name) {
    size_t chars = 0;
    while (chars < TQ_PIPE_NAME_CHARS && entry.Name[chars]) ++chars;
    if (name.Length != chars * sizeof(WCHAR)) return false;
    return std::memcmp(entry.Name, name.Buffer, name.Length) == 0;
}

void TQ_SetUrbStack(IRP* irp, URB* urb) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
}

URB* TQ_BuildAsyncRequest(IRP* irp, const USBD_PIPE_INFORMATION& pipe, bool read) {
    URB* urb = TQ_AllocateUrb(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    if (!urb) return nullptr;
    auto& r = urb->UrbBulkOrInterruptTransfer;
    r.PipeHandle = pipe.PipeHandle;
    r.TransferFlags = read ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
    r.TransferBufferLength = MmGetMdlByteCount(irp->MdlAddress);
    r.TransferBufferMDL = irp->MdlAddress;
    r.UrbLink = nullptr;
    return urb;
}

// The isochronous URB; asks the bus for the current frame first when the
// request's offset names a start frame.
URB* TQ_BuildIsoRequest(DEVICE_OBJECT* device, IRP* irp, const USBD_PIPE_INFORMATION& pipe, bool read) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = MmGetMdlByteCount(irp->MdlAddress);
    ULONG packetSize = pipe.MaximumPacketSize ? pipe.MaximumPacketSize : 1;
    ULONG packets = (length + packetSize - 1) / packetSize;
    SIZE_T size = GET_ISO_URB_SIZE(packets);
    if (size > 0xFFFF) return nullptr;  // the URB header's length is 16 bits
    URB* urb = TQ_AllocateUrb(size, URB_FUNCTION_ISOCH_TRANSFER);
    if (!urb) return nullptr;
    auto& r = urb->UrbIsochronousTransfer;
    r.PipeHandle = pipe.PipeHandle;
    r.TransferFlags = read ? USBD_TRANSFER_DIRECTION_IN : 0;
    r.TransferBufferMDL = irp->MdlAddress;
    r.TransferBufferLength = length;
    r.NumberOfPackets = packets;
    LONGLONG offset = read ? stack->Parameters.Read.ByteOffset : stack->Parameters.Write.ByteOffset;
    auto high = static_cast<ULONG>(static_cast<uint64_t>(offset) >> 32);
    if (high != 0) {
        URB* frameUrb = TQ_AllocateUrb(sizeof(_URB_GET_CURRENT_FRAME_NUMBER), URB_FUNCTION_GET_CURRENT_FRAME_NUMBER);
        if (!frameUrb) {
            ExFreePool(urb);
            return nullptr;
        }
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        TQ_SetUrbStack(irp, frameUrb);
        IoSetCompletionRoutine(irp, TQ_SyncCompletion, &event, TRUE, TRUE, TRUE);
        if (IoCallDriver(TQ_Ext(device)->TopOfStackDeviceObject, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        r.StartFrame = frameUrb->UrbGetCurrentFrameNumber.FrameNumber + static_cast<ULONG>(offset & 0xFFFFFFFF);
        ExFreePool(frameUrb);
    } else {
        r.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    }
    for (ULONG k = 0; k < packets; ++k) r.IsoPacket[k].Offset = k * packetSize;
    return urb;
}

NTSTATUS TQ_IsoReadWrite_Complete(DEVICE_OBJECT* device, IRP* irp, PVOID context) {
    TQ_TraceScope scope("TQ_IsoReadWrite_Complete");
    auto* urb = static_cast<URB*>(context);
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    irp->IoStatus.Information = urb->UrbIsochronousTransfer.TransferBufferLength;
    TQ_DecrementIoCount(device);
    ExFreePool(urb);
    return STATUS_SUCCESS;
}

NTSTATUS TQ_AsyncReadWrite_Complete(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    TQ_TraceScope scope("TQ_AsyncReadWrite_Complete");
    auto* ctx = static_cast<TQ_RW_CONTEXT*>(context);
    DEVICE_OBJECT* device = ctx->DeviceObject;
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    irp->IoStatus.Information = ctx->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (!TQ_RemovePendingIrp(device, ctx)) {
        // A stop took this request off the list to cancel it.  The one of
        // us that comes second finishes it, so the canceller never touches
        // a request that has gone.
        if (InterlockedExchange(&ctx->CancelHandoff, 1) == 0) return STATUS_MORE_PROCESSING_REQUIRED;
    }
    ExFreePool(ctx->Urb);
    ExFreePool(ctx);
    TQ_DecrementIoCount(device);
    return STATUS_SUCCESS;
}

// A copy of an open handle's pipe, taken under IoLock so that a stop or a
// restart cannot free it while it is read.
NTSTATUS TQ_CopyPipeLocked(DEVICE_EXTENSION* ext, const PIPE_ENTRY& entry, USBD_PIPE_INFORMATION* pipe) {
    if (!ext->Started) return STATUS_DEVICE_NOT_READY;
    if (!entry.PipeInfo) return STATUS_INVALID_HANDLE;  // its pipe went away at a restart
    *pipe = *entry.PipeInfo;
    return STATUS_SUCCESS;
}

NTSTATUS TQ_ReadWrite(DEVICE_OBJECT* device, IRP* irp, bool read) {
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    TQ_IncrementIoCount(device);
    auto* entry = static_cast<PIPE_ENTRY*>(stack->FileObject ? stack->FileObject->FsContext : nullptr);
    USBD_PIPE_INFORMATION pipe{};
    NTSTATUS refused = STATUS_SUCCESS;
    {
        IoLockGuard lock(ext);
        if (!ext->AcceptingRequests) refused = STATUS_DELETE_PENDING;
        else if (!entry) refused = STATUS_INVALID_HANDLE;
        else refused = TQ_CopyPipeLocked(ext, *entry, &pipe);
    }
    if (!NT_SUCCESS(refused)) return CompleteRequest(device, irp, refused);
    // A zero-byte request carries no buffer: nothing moves.
    if (!irp->MdlAddress || MmGetMdlByteCount(irp->MdlAddress) == 0) return CompleteRequest(device, irp, STATUS_SUCCESS);

    switch (pipe.PipeType) {
    case UsbdPipeTypeIsochronous: {
        TQ_ResetPipe(device, &pipe, FALSE, irp);
        URB* urb = TQ_BuildIsoRequest(device, irp, pipe, read);
        if (!urb) return CompleteRequest(device, irp, STATUS_INSUFFICIENT_RESOURCES);
        TQ_SetUrbStack(irp, urb);
        IoSetCompletionRoutine(irp, TQ_IsoReadWrite_Complete, urb, TRUE, TRUE, TRUE);
        return IoCallDriver(ext->TopOfStackDeviceObject, irp);
    }
    case UsbdPipeTypeBulk:
    case UsbdPipeTypeInterrupt: {
        URB* urb = TQ_BuildAsyncRequest(irp, pipe, read);
        if (!urb) return CompleteRequest(device, irp, STATUS_INSUFFICIENT_RESOURCES);
        auto* ctx = static_cast<TQ_RW_CONTEXT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TQ_RW_CONTEXT), TQ_POOL_TAG));
        if (!ctx) {
            ExFreePool(urb);
            return CompleteRequest(device, irp, STATUS_INSUFFICIENT_RESOURCES);
        }
        std::memset(ctx, 0, sizeof *ctx);
        ctx->Urb = urb;
        ctx->DeviceObject = device;
        ctx->Irp = irp;
        InitializeListHead(&ctx->Link);
        TQ_SetUrbStack(irp, urb);
        IoSetCompletionRoutine(irp, TQ_AsyncReadWrite_Complete, ctx, TRUE, TRUE, TRUE);
        if (!TQ_AddPendingIrp(device, ctx)) {
            // Stopped or removed since the check above.
            ExFreePool(urb);
            ExFreePool(ctx);
            return CompleteRequest(device, irp, STATUS_DEVICE_NOT_READY);
        }
        return IoCallDriver(ext->TopOfStackDeviceObject, irp);
    }
    default:
        return CompleteRequest(device, irp, STATUS_INVALID_PARAMETER);
    }
}

// A URB the driver sends down on behalf of a caller's request.  The
// caller's request carries a cancel routine while the URB is at the bus, so
// cancelling it (CancelIo, closing the handle) cancels the URB too: the bus
// completes the URB as cancelled and the caller's request ends with
// STATUS_CANCELLED instead of waiting for a device that never answers.
struct TQ_SUB_REQUEST {
    IRP* Inner;
    KEVENT Done;        // the URB request came back from the bus
    KEVENT CancelDone;  // the cancel routine no longer touches Inner
};

NTSTATUS TQ_SubRequestComplete(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(&static_cast<TQ_SUB_REQUEST*>(context)->Done, 1, FALSE);
    // The driver allocated the request and frees it itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void TQ_CancelSubRequest(DEVICE_OBJECT*, IRP* request) {
    IoReleaseCancelSpinLock(request->CancelIrql);
    auto* sub = static_cast<TQ_SUB_REQUEST*>(request->Tail.Overlay.DriverContext[0]);
    // The URB request stays allocated until CancelDone is set: its sender
    // waits for that before freeing it.
    IoCancelIrp(sub->Inner);
    KeSetEvent(&sub->CancelDone, 1, FALSE);
}

// Sends the URB and waits for it, at PASSIVE_LEVEL, as TQ_CallUSBD does, but
// the wait ends when `request` is cancelled.
NTSTATUS TQ_CallUSBDCancellable(DEVICE_OBJECT* device, URB* urb, IRP* request) {
    TQ_TraceScope scope("TQ_CallUSBDCancellable");
    DEVICE_OBJECT* lower = TQ_Ext(device)->TopOfStackDeviceObject;
    IRP* inner = IoAllocateIrp(lower->StackSize, FALSE);
    if (!inner) return STATUS_INSUFFICIENT_RESOURCES;
    TQ_SUB_REQUEST sub{};
    sub.Inner = inner;
    KeInitializeEvent(&sub.Done, NotificationEvent, FALSE);
    KeInitializeEvent(&sub.CancelDone, NotificationEvent, FALSE);
    TQ_SetUrbStack(inner, urb);
    IoSetCompletionRoutine(inner, TQ_SubRequestComplete, &sub, TRUE, TRUE, TRUE);

    request->Tail.Overlay.DriverContext[0] = &sub;
    IoSetCancelRoutine(request, TQ_CancelSubRequest);
    if (std::atomic_ref<BOOLEAN>(request->Cancel).load() && IoSetCancelRoutine(request, nullptr) != nullptr) {
        // Cancelled before anything was sent; the cancel routine never ran.
        request->Tail.Overlay.DriverContext[0] = nullptr;
        IoFreeIrp(inner);
        return STATUS_CANCELLED;
    }
    // A cancel from here on reaches the URB request, whether it is still on
    // its way down (the bus then finishes it as cancelled) or at the device.
    IoCallDriver(lower, inner);
    KeWaitForSingleObject(&sub.Done, Executive, KernelMode, FALSE, nullptr);
    if (IoSetCancelRoutine(request, nullptr) == nullptr) {
        // The cancel routine was taken: it runs or has run; wait until it
        // is done with the URB request.
        KeWaitForSingleObject(&sub.CancelDone, Executive, KernelMode, FALSE, nullptr);
    }
    request->Tail.Overlay.DriverContext[0] = nullptr;
    NTSTATUS st = inner->IoStatus.Status;
    TQ_Trace("TQ_CallUSBDCancellable: URB status = %x irp status %x", static_cast<unsigned>(urb->UrbHeader.Status),
             static_cast<unsigned>(st));
    IoFreeIrp(inner);
    return st;
}

NTSTATUS TQ_ReadWriteRegister(DEVICE_OBJECT* device, IRP* irp, bool write) {
    TQ_TraceScope scope("TQ_ReadWriteRegister");
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    irp->IoStatus.Information = 0;
    if (!system || inputLength < sizeof(REGISTER_REQUEST)) return irp->IoStatus.Status = STATUS_NO_MEMORY;
    REGISTER_REQUEST request;
    std::memcpy(&request, system, sizeof request);
    // The data stage length is 16 bits on the wire; anything larger is not
    // a request this device can carry, and never sizes an allocation.
    if (request.Length > 0xFFFF) return irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    if (!write && outputLength < request.Length) return irp->IoStatus.Status = STATUS_NO_MEMORY;

    ULONG copyLength = write ? (request.Length > 6 ? request.Length : 6) : 6;
    auto* copy = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, copyLength, TQ_POOL_TAG));
    if (!copy) return irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS st = KmCopyFromUser(copy, request.Data, copyLength);
    if (!NT_SUCCESS(st)) {
        ExFreePool(copy);
        return irp->IoStatus.Status = st;
    }
    UCHAR code = copy[5];
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), TQ_POOL_TAG));
    if (!urb) {
        ExFreePool(copy);
        return irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          write ? 0 : (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK), request.RequestTypeBits,
                          code, request.Value, request.Index, write ? static_cast<PVOID>(copy) : system, nullptr,
                          request.Length, nullptr);
    st = TQ_CallUSBDCancellable(device, urb, irp);
    // A write reports the length of its data stage, a read the bytes that
    // arrived.  The I/O manager copies the information's number of bytes
    // back when the caller gave an output buffer, so a write never reports
    // more than that buffer holds.
    if (NT_SUCCESS(st)) {
        ULONG information = urb->UrbControlVendorClassRequest.TransferBufferLength;
        if (write) {
            information = request.Length;
            if (outputLength != 0 && outputLength < information) information = outputLength;
        }
        irp->IoStatus.Information = information;
    }
    irp->IoStatus.Status = st;
    ExFreePool(urb);
    ExFreePool(copy);
    return st;
}

}  // namespace

// ---------------------------------------------------------------- configuration
NTSTATUS TQ_ConfigureDevice(DEVICE_OBJECT* device) {
    TQ_TraceScope scope("TQ_ConfigureDevice");
    USB_CONFIGURATION_DESCRIPTOR* config = nullptr;
    ULONG total = 0;
    NTSTATUS st = TQ_GetConfigDescriptor(device, &config, &total);
    if (!NT_SUCCESS(st)) return st;
    st = TQ_SelectInterface(device, config);
    ExFreePool(config);
    return st;
}

NTSTATUS TQ_SelectInterface(DEVICE_OBJECT* device, USB_CONFIGURATION_DESCRIPTOR* config) {
    TQ_TraceScope scope("TQ_SelectInterface");
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    USHORT size = 0;
    URB* urb = USBD_CreateConfigurationRequest(config, &size);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    USBD_INTERFACE_INFORMATION* iface = &urb->UrbSelectConfiguration.Interface;
    for (ULONG i = 0; i < iface->NumberOfPipes; ++i) iface->Pipes[i].MaximumTransferSize = 0xFFFF;
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = size;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = config;
    NTSTATUS st = TQ_CallUSBD(device, urb);
    UCHAR interfaceNumber = iface->InterfaceNumber;
    if (NT_SUCCESS(st)) {
        // Never copy more than the request holds, whatever the length says.
        size_t room = size - offsetof(_URB_SELECT_CONFIGURATION, Interface);
        size_t length = iface->Length < room ? iface->Length : room;
        auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(ExAllocatePoolWithTag(NonPagedPool, length, TQ_POOL_TAG));
        if (!copy) {
            st = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            std::memcpy(copy, iface, length);
            copy->Length = static_cast<USHORT>(length);
            USBD_INTERFACE_INFORMATION* old;
            {
                IoLockGuard lock(ext);
                old = ext->UsbInterface;
                ext->UsbInterface = copy;
                // Nothing may point into the old copy once it is freed;
                // TQ_BuildPipeList points the entries into the new one.
                for (PIPE_ENTRY& e : ext->PipeList) e.PipeInfo = nullptr;
            }
            if (old) ExFreePool(old);
        }
    }
    ExFreePool(urb);
    if (!NT_SUCCESS(st)) return st;

    for (USHORT function : {URB_FUNCTION_GET_CONFIGURATION, URB_FUNCTION_GET_INTERFACE}) {
        // Each request carries its one-byte answer right behind the URB.
        SIZE_T urbSize = sizeof(_URB_CONTROL_GET_INTERFACE_REQUEST);
        auto* request = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, urbSize + 1, TQ_POOL_TAG));
        if (!request) continue;
        std::memset(request, 0, urbSize);
        auto* r = reinterpret_cast<URB*>(request);
        UCHAR* answer = request + urbSize;
        *answer = 0xFF;
        r->UrbHeader.Function = function;
        if (function == URB_FUNCTION_GET_CONFIGURATION) {
            r->UrbHeader.Length = sizeof(_URB_CONTROL_GET_CONFIGURATION_REQUEST);
            r->UrbControlGetConfigurationRequest.TransferBuffer = answer;
            r->UrbControlGetConfigurationRequest.TransferBufferLength = 1;
        } else {
            r->UrbHeader.Length = sizeof(_URB_CONTROL_GET_INTERFACE_REQUEST);
            r->UrbControlGetInterfaceRequest.TransferBuffer = answer;
            r->UrbControlGetInterfaceRequest.TransferBufferLength = 1;
            r->UrbControlGetInterfaceRequest.Interface = interfaceNumber;
        }
        st = TQ_CallUSBD(device, r);
        TQ_Trace("TQ_SelectInterface: request %x answered %x", function, *answer);
        ExFreePool(request);
    }
    return st;
}

NTSTATUS TQ_BuildPipeList(DEVICE_OBJECT* device) {
    TQ_TraceScope scope("TQ_BuildPipeList");
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    IoLockGuard lock(ext);
    USBD_INTERFACE_INFORMATION* iface = ext->UsbInterface;
    ULONG pipes = 0;
    if (iface && iface->Length >= offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
        ULONG room = (iface->Length - offsetof(USBD_INTERFACE_INFORMATION, Pipes)) / sizeof(USBD_PIPE_INFORMATION);
        pipes = iface->NumberOfPipes < room ? iface->NumberOfPipes : room;
    }
    for (int i = 0; i < TQ_MAX_PIPES; ++i) {
        PIPE_ENTRY& e = ext->PipeList[i];
        static const WCHAR base[] = u"\\PIPE0";
        std::memcpy(e.Name, base, sizeof base);
        e.Name[6] = static_cast<ULONG>(i) < pipes ? static_cast<WCHAR>(u'0' + i) : u'X';
        e.Name[7] = 0;
        // The opened flag stays as it is: a handle opened before a stop
        // still holds its entry, and its close clears the flag.
        e.PipeInfo = static_cast<ULONG>(i) < pipes ? &iface->Pipes[i] : nullptr;
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- create and close
NTSTATUS TQ_Create(DEVICE_OBJECT* device, IRP* irp) {
    TQ_TraceScope scope("TQ_Create");
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    FILE_OBJECT* file = stack->FileObject;
    TQ_IncrementIoCount(device);
    NTSTATUS st = STATUS_INSUFFICIENT_RESOURCES;  // also the answer for a pipe already open
    {
        IoLockGuard lock(ext);
        if (!ext->AcceptingRequests) {
            st = STATUS_DELETE_PENDING;
        } else {
            file->FsContext = nullptr;
            if (file->FileName.Length == 0) {
                st = STATUS_SUCCESS;
            } else if (!ext->Started) {
                st = STATUS_DEVICE_NOT_READY;
            } else {
                // Taking the entry (test and set of its flag) is one step
                // under the lock, so two opens of one name cannot both win.
                for (PIPE_ENTRY& e : ext->PipeList) {
                    if (e.PipeInfo && !e.PipeOpen && TQ_PipeNameMatches(e, file->FileName)) {
                        e.PipeOpen = 1;
                        file->FsContext = &e;
                        st = STATUS_SUCCESS;
                        break;
                    }
                }
            }
        }
    }
    return CompleteRequest(device, irp, st);
}

NTSTATUS TQ_Close(DEVICE_OBJECT* device, IRP* irp) {
    TQ_TraceScope scope("TQ_Close");
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    TQ_IncrementIoCount(device);
    if (auto* entry = static_cast<PIPE_ENTRY*>(file->FsContext)) {
        IoLockGuard lock(ext);
        entry->PipeOpen = 0;
    }
    return CompleteRequest(device, irp, STATUS_SUCCESS);
}

NTSTATUS TQ_Read(DEVICE_OBJECT* device, IRP* irp) {
    TQ_TraceScope scope("TQ_Read");
    return TQ_ReadWrite(device, irp, true);
}

NTSTATUS TQ_Write(DEVICE_OBJECT* device, IRP* irp) {
    TQ_TraceScope scope("TQ_Write");
    return TQ_ReadWrite(device, irp, false);
}

// ---------------------------------------------------------------- resets
NTSTATUS TQ_ResetPipe(DEVICE_OBJECT* device, const USBD_PIPE_INFORMATION* pipe, BOOLEAN clearHalt, IRP* request) {
    TQ_TraceScope scope("TQ_ResetPipe");
    URB* urb = TQ_AllocateUrb(sizeof(_URB_PIPE_REQUEST), URB_FUNCTION_RESET_PIPE);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
    NTSTATUS st = TQ_CallUSBDFor(device, urb, request);
    ExFreePool(urb);
    if (NT_SUCCESS(st) && clearHalt && pipe->PipeType == UsbdPipeTypeIsochronous) {
        urb = TQ_AllocateUrb(sizeof(_URB_CONTROL_FEATURE_REQUEST), URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT);
        if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
        urb->UrbControlFeatureRequest.FeatureSelector = USB_FEATURE_ENDPOINT_STALL;
        urb->UrbControlFeatureRequest.Index = pipe->EndpointAddress;
        st = TQ_CallUSBDFor(device, urb, request);
        ExFreePool(urb);
    }
    return st;
}

NTSTATUS TQ_GetPortStatus(DEVICE_OBJECT* device, ULONG* portStatus) {
    TQ_TraceScope scope("TQ_GetPortStatus");
    *portStatus = 0;
    return TQ_SyncInternalControl(device, IOCTL_INTERNAL_USB_GET_PORT_STATUS, portStatus);
}

NTSTATUS TQ_ResetPort(DEVICE_OBJECT* device) {
    TQ_TraceScope scope("TQ_ResetPort");
    return TQ_SyncInternalControl(device, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
}

// ---------------------------------------------------------------- control codes
NTSTATUS TQ_ProcessIOCTL(DEVICE_OBJECT* device, IRP* irp) {
    TQ_TraceScope scope("TQ_ProcessIOCTL");
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    FILE_OBJECT* file = stack->FileObject;
    auto* entry = static_cast<PIPE_ENTRY*>(file ? file->FsContext : nullptr);
    TQ_IncrementIoCount(device);
    bool accepting, started;
    {
        IoLockGuard lock(ext);
        accepting = ext->AcceptingRequests != 0;
        started = ext->Started != 0;
    }
    if (!accepting) return CompleteRequest(device, irp, STATUS_DEVICE_DATA_ERROR);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    NTSTATUS st = STATUS_SUCCESS;
    ULONG_PTR information = 0;

    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TQ_GET_CONFIG_DESCRIPTOR: {
        if (!started) {
            st = STATUS_DEVICE_NOT_READY;
            break;
        }
        ULONG total = 0;
        USB_CONFIGURATION_DESCRIPTOR* config = nullptr;
        NTSTATUS read = TQ_GetConfigDescriptor(device, &config, &total, irp);
        if (!config) {
            // A cancelled read is reported as such; every other failure as
            // the device's.
            st = read == STATUS_CANCELLED ? STATUS_CANCELLED : STATUS_DEVICE_DATA_ERROR;
        } else if (outputLength < total || !system) {
            st = STATUS_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(system, config, total);
            information = total;
        }
        if (config) ExFreePool(config);
        break;
    }
    case IOCTL_TQ_RESET_DEVICE: {
        if (!started) {
            st = STATUS_DEVICE_NOT_READY;
            break;
        }
        // The request ends with what the hub answered, so a reset that did
        // not happen is never reported as done.
        ULONG portStatus = 0;
        st = TQ_GetPortStatus(device, &portStatus);
        if (NT_SUCCESS(st) && (portStatus & USBD_PORT_CONNECTED) && !(portStatus & USBD_PORT_ENABLED))
            st = TQ_ResetPort(device);
        break;
    }
    case IOCTL_TQ_RESET_PIPE: {
        if (!entry) {
            st = STATUS_INVALID_PARAMETER;
            break;
        }
        USBD_PIPE_INFORMATION pipe{};
        {
            IoLockGuard lock(ext);
            st = TQ_CopyPipeLocked(ext, *entry, &pipe);
        }
        if (NT_SUCCESS(st)) st = TQ_ResetPipe(device, &pipe, TRUE, irp);
        break;
    }
    case IOCTL_TQ_GET_DEVICE_DESCRIPTOR: {
        IoLockGuard lock(ext);
        if (!ext->UsbDeviceDescriptor) {
            st = STATUS_DEVICE_DATA_ERROR;
        } else if (outputLength < ext->DeviceDescriptorLength || !system) {
            st = STATUS_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(system, ext->UsbDeviceDescriptor, ext->DeviceDescriptorLength);
            information = ext->DeviceDescriptorLength;
        }
        break;
    }
    case IOCTL_READ_REGISTERS:
    case IOCTL_WRITE_REGISTERS:
        // A vendor request can change the recorder's contents: only a handle
        // opened for writing may send one.
        if (!started) st = STATUS_DEVICE_NOT_READY;
        else if (!file || !file->WriteAccess) st = STATUS_ACCESS_DENIED;
        else {
            st = TQ_ReadWriteRegister(device, irp, stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_WRITE_REGISTERS);
            information = irp->IoStatus.Information;
        }
        break;
    default:
        st = STATUS_INVALID_PARAMETER;
        break;
    }
    return CompleteRequest(device, irp, st, information);
}

// ---------------------------------------------------------------- transfers at the bus
void TQ_ResetIrpQueue(DEVICE_OBJECT* device) {
    // A start finds the list empty (a stop cancelled what was there); should
    // anything be left it is cancelled rather than forgotten.
    TQ_CancelPendingIrps(device);
}

BOOLEAN TQ_AddPendingIrp(DEVICE_OBJECT* device, TQ_RW_CONTEXT* context) {
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    IoLockGuard lock(ext);
    if (!ext->Started || !ext->AcceptingRequests) return FALSE;
    InsertTailList(&ext->PendingTransfers, &context->Link);
    context->Listed = 1;
    return TRUE;
}

BOOLEAN TQ_RemovePendingIrp(DEVICE_OBJECT* device, TQ_RW_CONTEXT* context) {
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    IoLockGuard lock(ext);
    if (!context->Listed) return FALSE;
    RemoveEntryList(&context->Link);
    context->Listed = 0;
    return TRUE;
}

void TQ_CancelPendingIrps(DEVICE_OBJECT* device) {
    TQ_TraceScope scope("TQ_CancelPendingIrps");
    DEVICE_EXTENSION* ext = TQ_Ext(device);
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    {
        IoLockGuard lock(ext);
        while (!IsListEmpty(&ext->PendingTransfers)) {
            LIST_ENTRY* e = RemoveHeadList(&ext->PendingTransfers);
            CONTAINING_RECORD(e, TQ_RW_CONTEXT, Link)->Listed = 0;
            InsertTailList(&taken, e);
        }
    }
    while (!IsListEmpty(&taken)) {
        auto* ctx = CONTAINING_RECORD(RemoveHeadList(&taken), TQ_RW_CONTEXT, Link);
        IRP* irp = ctx->Irp;
        IoCancelIrp(irp);
        if (InterlockedExchange(&ctx->CancelHandoff, 1) == 1) {
            // Its completion ran while we cancelled and left it to us.
            ExFreePool(ctx->Urb);
            ExFreePool(ctx);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            TQ_DecrementIoCount(device);
        }
    }
}
