// The bus driver: physical device objects that take URBs from the driver
// above and turn them into transfers for the device on the port.
#include <tethra/usb/bus.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace tethra::usb {

using namespace km;

namespace {

// What the bus keeps per open pipe: the endpoint address (bit 7 set for IN), the pipe type, and
// the caller's MaximumTransferSize, used as the length cap.
struct PipeState {
    uint8_t address;
    USBD_PIPE_TYPE type;
    ULONG maxTransfer;
};

struct Work;

}  // namespace

// Per-port state, owned by the bus's ports_ list. bus, device, pdo and number are set in Plug, and
// node is set once DeviceArrived returns. The mutex guards the fields declared after it.
struct UsbBus::Port {
    UsbBus* bus = nullptr;
    std::shared_ptr<UsbDevice> device;
    DEVICE_OBJECT* pdo = nullptr;
    DeviceNode* node = nullptr;
    int number = 0;

    mutable std::mutex mutex;
    // Set by Unplug and by remove-device. New URBs and port resets are refused, and StartWork
    // cancels anything it submits after the flag is set.
    bool gone = false;
    bool enabled = true;
    bool failPowerUp = false;
    // Advanced on every select-configuration, including unconfigure, and built into every handle,
    // so handles from an earlier configuration no longer match the pipe table.
    uintptr_t generation = 0;
    // Replaced only when a SET_CONFIGURATION transfer succeeds, and cleared on unconfigure and on
    // removal.
    std::map<uintptr_t, PipeState> pipes;  // by handle
    // Works between StartWork and CompleteWork. AbortAll scans this set under the mutex.
    std::set<Work*> inFlight;
    // Each PnP IRP's minor code and incoming status, and each set-power's type and state, in
    // arrival order; PnpLog and PowerLog return copies.
    std::vector<PnpEvent> pnp;
    std::vector<PowerEvent> power;
    int resets = 0;
    // Pre-incremented per get-current-frame-number request, so the first answer is 1.
    ULONG frame = 0;
    // Failures injected through FailPortRequest, keyed by control code. Reading an unset code with
    // operator[] inserts a zero status, which NT_SUCCESS treats as success.
    std::map<ULONG, NTSTATUS> portFailures;  // by control code
};

namespace {

// A transfer on its way through the device.  Three shares keep it: the
// device's (released when the device finishes it), the cancel routine's
// (released by the cancel routine, or by the device's finish when the cancel
// routine can no longer run) and the submitter's (released once the transfer
// is at the device).  Whoever drops the last share completes the IRP.
struct Work {
    UsbTransfer transfer;
    UsbBus::Port* port;
    IRP* irp;
    URB* urb;
    // One share for each of the three holders named above.
    std::atomic<int> shares{3};
    // A cancel can arrive before the device has the transfer; whichever of
    // the canceller and the submitter comes second tells the device.
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> submitted{false};
    // Runs inside CompleteWork before the status is copied, while the URB is still the caller's
    // and not yet returned.
    std::function<void(Work&)> after;  // fills the URB from the result
};

// For example USBD_STATUS_STALL_PID, XACT_ERROR and ENDPOINT_HALTED have no case and become
// STATUS_UNSUCCESSFUL.
NTSTATUS ToNtStatus(USBD_STATUS s) {
    switch (s) {
    case USBD_STATUS_SUCCESS: return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_BABBLE_DETECTED:
    case USBD_STATUS_DATA_OVERRUN: return STATUS_DATA_OVERRUN;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION: return STATUS_INVALID_PARAMETER;
    default: return STATUS_UNSUCCESSFUL;
    }
}

// A PDO's extension holds only a pointer to its Port, written by Plug.
UsbBus::Port* PortOf(DEVICE_OBJECT* pdo) { return *static_cast<UsbBus::Port**>(pdo->DeviceExtension); }

// Work is completed through here on whichever thread drops the last share. It raises to
// DISPATCH_LEVEL around IoCompleteRequest, then restores the caller's IRQL.
void CompleteAtDispatch(IRP* irp) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

// Finishes requests that never reach the device. The IRP is completed synchronously and never
// marked pending, and the same NTSTATUS is returned to the dispatch routine; the URB status is set
// only when there is a URB.
NTSTATUS FinishUrb(IRP* irp, URB* urb, USBD_STATUS status, NTSTATUS nt) {
    if (urb) urb->UrbHeader.Status = status;
    irp->IoStatus.Status = nt;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return nt;
}

// Called exactly once, by whoever drops the last share, so after, the status copy and the delete
// cannot race another holder.
void CompleteWork(Work* w) {
    if (w->after) w->after(*w);
    w->urb->UrbHeader.Status = w->transfer.status;
    w->irp->IoStatus.Status = ToNtStatus(w->transfer.status);
    w->irp->IoStatus.Information = 0;
    {
        std::lock_guard<std::mutex> lock(w->port->mutex);
        // Erased under the port mutex before the delete, so AbortAll, which scans inFlight under
        // that mutex, never reaches a freed Work.
        w->port->inFlight.erase(w);
    }
    IRP* irp = w->irp;
    // The Work is freed before the IRP goes back, so nothing reads it once the submitter may reuse
    // the URB.
    delete w;
    CompleteAtDispatch(irp);
}

void Release(Work* w, int shares) {
    // fetch_sub returns the previous count, so only the call that reaches zero completes. With 2
    // shares left, Release(w, 2) sees 2 and completes, while Release(w, 1) sees 2 and leaves 1.
    if (w->shares.fetch_sub(shares) == shares) CompleteWork(w);
}

void TransferDone(Work* w) {
    // When the cancel routine can no longer run its share goes too.
    if (IoSetCancelRoutine(w->irp, nullptr) != nullptr) Release(w, 2);
    else Release(w, 1);
}

void CancelTransfer(DEVICE_OBJECT*, IRP* irp) {
    // The cancel spin lock is held on entry and is released first. Nothing below needs it, and the
    // device cancel may take time.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* w = static_cast<Work*>(irp->Tail.Overlay.DriverContext[0]);
    w->cancelRequested = true;
    // When the device does not have the transfer yet, StartWork sees cancelRequested after it
    // submits. In both cases the device's done callback later drops the device share.
    if (w->submitted) w->port->device->Cancel(&w->transfer);
    Release(w, 1);
}

// Hands the transfer to the device; the IRP is pending from here on.
NTSTATUS StartWork(Work* w) {
    IRP* irp = w->irp;
    // The IRP is marked pending before the cancel routine is installed, because from then on
    // another thread may complete it.
    IoMarkIrpPending(irp);
    irp->Tail.Overlay.DriverContext[0] = w;
    w->transfer.done = [w](UsbTransfer&) { TransferDone(w); };
    {
        std::lock_guard<std::mutex> lock(w->port->mutex);
        // The Work is listed before the device sees it, so a removal that arrives during
        // submission can still find it.
        w->port->inFlight.insert(w);
    }
    IoSetCancelRoutine(irp, CancelTransfer);
    // The IRP was cancelled before the routine was installed. If this call wins the routine back,
    // the cancel routine will never run and the device never receives the transfer, so the Work is
    // completed at once as cancelled. If it loses, the cancel routine is running, and the path
    // below cancels after submitting.
    if (std::atomic_ref<BOOLEAN>(irp->Cancel).load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        w->transfer.status = USBD_STATUS_CANCELED;
        w->transfer.actual = 0;
        CompleteWork(w);
        return STATUS_PENDING;
    }
    UsbBus::Port* port = w->port;
    port->device->Submit(&w->transfer);
    // submitted is set after Submit, and cancelRequested is read after that. Whichever of this
    // thread and CancelTransfer writes second sees the other's flag and calls Cancel.
    w->submitted = true;
    bool gone;
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        // A port unplugged between SubmitUrb's check and here has its transfer cancelled
        // immediately.
        gone = port->gone;
    }
    if (w->cancelRequested || gone) port->device->Cancel(&w->transfer);
    // Drops the submitter's share. The IRP may be completed by this call or already be gone, so
    // nothing else is touched and only STATUS_PENDING is returned.
    Release(w, 1);
    return STATUS_PENDING;
}

Work* NewWork(UsbBus::Port* port, IRP* irp, URB* urb) {
    // A fresh Work holds three shares, an empty after and a default transfer.
    auto* w = new Work{};
    w->port = port;
    w->irp = irp;
    w->urb = urb;
    return w;
}

// The buffer may be null when length is 0, as in the set-configuration and clear-feature requests.
Work* NewControl(UsbBus::Port* port, IRP* irp, URB* urb, SetupPacket setup, void* buffer, size_t length) {
    Work* w = NewWork(port, irp, urb);
    w->transfer.type = TransferType::Control;
    w->transfer.setup = setup;
    w->transfer.buffer = static_cast<uint8_t*>(buffer);
    w->transfer.length = length;
    return w;
}

// The state of the pipe the handle names, if the current configuration has it.
std::optional<PipeState> FindPipe(UsbBus::Port* port, USBD_PIPE_HANDLE handle) {
    std::lock_guard<std::mutex> lock(port->mutex);
    auto it = port->pipes.find(reinterpret_cast<uintptr_t>(handle));
    if (it == port->pipes.end()) return std::nullopt;
    // A copy is returned, so the caller can use it after the mutex is released.
    return it->second;
}

// The direct pointer wins; the MDL is mapped only when TransferBuffer is null.
void* BufferOf(PVOID buffer, MDL* mdl) { return buffer ? buffer : MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority); }

// Aborts every transfer of the port at the device (removal).
void AbortAll(UsbBus::Port* port) {
    std::vector<Work*> works;
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        for (Work* w : port->inFlight) {
            // A work whose last share is gone is being completed; leave it.
            int n = w->shares.load();
            // A share is added only while the count is above zero. A Work at zero is being
            // completed by another thread, which is blocked on this mutex before it can erase and
            // free it.
            while (n > 0 && !w->shares.compare_exchange_weak(n, n + 1)) {
            }
            if (n > 0) works.push_back(w);
        }
    }
    // Cancel and Release run after the mutex is dropped, because the Release that takes the count
    // to zero calls CompleteWork, which locks the same mutex.
    for (Work* w : works) {
        port->device->Cancel(&w->transfer);
        Release(w, 1);
    }
}

NTSTATUS SelectConfiguration(UsbBus::Port* port, IRP* irp, URB* urb) {
    auto& sel = urb->UrbSelectConfiguration;
    if (sel.Hdr.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface))
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    // A null descriptor means unconfigure. The pipes are dropped and the generation advanced at
    // once, before the device receives SET_CONFIGURATION (request 9) with value 0.
    if (!sel.ConfigurationDescriptor) {
        {
            std::lock_guard<std::mutex> lock(port->mutex);
            port->pipes.clear();
            port->generation++;
        }
        return StartWork(NewControl(port, irp, urb, SetupPacket{0x00, 9, 0, 0, 0}, nullptr, 0));
    }
    USB_CONFIGURATION_DESCRIPTOR* config = sel.ConfigurationDescriptor;
    USBD_INTERFACE_INFORMATION& info = sel.Interface;
    // info.Length is relied on only when Hdr.Length shows the URB actually reaches that far.
    if (sel.Hdr.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface) + info.Length)
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    // The interface is looked up by the number and alternate setting the caller wrote into the
    // record, which need not be 0 and 0.
    USB_INTERFACE_DESCRIPTOR* iface =
        USBD_ParseConfigurationDescriptorEx(config, config, info.InterfaceNumber, info.AlternateSetting, -1, -1, -1);
    if (!iface) return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    ULONG pipes = UsbdCountEndpoints(config, iface);
    // The record must be long enough for the counted endpoints, and NumberOfPipes must equal that
    // count exactly, so the loop below writes only inside the caller's record.
    if (info.Length < GET_USBD_INTERFACE_SIZE(pipes) || info.NumberOfPipes != pipes)
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    std::map<uintptr_t, PipeState> table;
    uintptr_t generation;
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        // The generation is used up even if the transfer later fails. In that case the old table
        // stays, but its handles no longer match the new generation's handles.
        generation = ++port->generation;
    }
    auto* base = reinterpret_cast<UCHAR*>(config);
    ULONG at = static_cast<ULONG>(reinterpret_cast<UCHAR*>(iface) - base) + iface->bLength;
    ULONG i = 0;
    // Fills the counted pipes in descriptor order. memcpy is used because an endpoint descriptor
    // can sit at any byte offset in the configuration.
    while (i < pipes && at + 2 <= config->wTotalLength) {
        UCHAR len = base[at];
        if (base[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            USB_ENDPOINT_DESCRIPTOR ep;
            std::memcpy(&ep, base + at, sizeof ep);
            USBD_PIPE_INFORMATION& p = info.Pipes[i];
            p.MaximumPacketSize = ep.wMaxPacketSize;
            p.EndpointAddress = ep.bEndpointAddress;
            p.Interval = ep.bInterval;
            p.PipeType = static_cast<USBD_PIPE_TYPE>(ep.bmAttributes & 3);
            // Handle = (generation << 8 | address) + 1. Generation 2 with endpoint 0x81 gives
            // 0x282, and the same endpoint under generation 3 gives 0x382.
            p.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>((generation << 8 | ep.bEndpointAddress) + 1);
            p.PipeFlags = 0;
            // MaximumTransferSize is read from what the caller set; it is never written here.
            table[reinterpret_cast<uintptr_t>(p.PipeHandle)] = PipeState{ep.bEndpointAddress, p.PipeType,
                                                                         p.MaximumTransferSize};
            ++i;
        }
        at += len;
    }
    info.Class = iface->bInterfaceClass;
    info.SubClass = iface->bInterfaceSubClass;
    info.Protocol = iface->bInterfaceProtocol;
    // These handles carry the generation with a tag above it. Generation 2 gives interface handle
    // 0x4200 and configuration handle 0x8200.
    info.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(generation << 8 | 0x4000);
    sel.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(generation << 8 | 0x8000);
    Work* w = NewControl(port, irp, urb, SetupPacket{0x00, 9, config->bConfigurationValue, 0, 0}, nullptr, 0);
    // The table is copied into the closure and installed under the port mutex only if
    // SET_CONFIGURATION succeeds, so pipes of a failed selection never become usable.
    w->after = [table](Work& done) {
        if (done.transfer.status != USBD_STATUS_SUCCESS) return;
        std::lock_guard<std::mutex> lock(done.port->mutex);
        done.port->pipes = table;
    };
    return StartWork(w);
}

NTSTATUS SubmitUrb(UsbBus::Port* port, IRP* irp, URB* urb) {
    if (!urb) return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        // Checked once here; StartWork checks again after submitting, for ports that go away in
        // between.
        if (port->gone) return FinishUrb(irp, urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    // Each case compares Hdr.Length with its own struct. A short URB breaks out of the switch to
    // the invalid-parameter finish at the end.
    auto tooShort = [&](size_t need) { return urb->UrbHeader.Length < need; };
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return SelectConfiguration(port, irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        if (tooShort(sizeof r)) break;
        // GET_DESCRIPTOR takes wValue = type << 8 | index, so type 2 with index 0 gives 0x0200.
        // wLength is clamped to 0xFFFF, while the transfer length stays the full buffer length.
        SetupPacket s{0x80, 6, static_cast<uint16_t>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                      static_cast<uint16_t>(r.TransferBufferLength > 0xFFFF ? 0xFFFF : r.TransferBufferLength)};
        Work* w = NewControl(port, irp, urb, s, BufferOf(r.TransferBuffer, r.TransferBufferMDL), r.TransferBufferLength);
        w->after = [](Work& d) { d.urb->UrbControlDescriptorRequest.TransferBufferLength = static_cast<ULONG>(d.transfer.actual); };
        return StartWork(w);
    }
    case URB_FUNCTION_GET_CONFIGURATION:
    case URB_FUNCTION_GET_INTERFACE: {
        bool config = urb->UrbHeader.Function == URB_FUNCTION_GET_CONFIGURATION;
        auto& r = urb->UrbControlGetConfigurationRequest;  // same leading layout for both
        if (tooShort(config ? sizeof(_URB_CONTROL_GET_CONFIGURATION_REQUEST) : sizeof(_URB_CONTROL_GET_INTERFACE_REQUEST)))
            break;
        // Both requests read one byte; GET_INTERFACE goes to an interface recipient, with the
        // interface number as wIndex.
        SetupPacket s = config ? SetupPacket{0x80, 8, 0, 0, 1}
                               : SetupPacket{0x81, 10, 0, urb->UrbControlGetInterfaceRequest.Interface, 1};
        Work* w = NewControl(port, irp, urb, s, BufferOf(r.TransferBuffer, r.TransferBufferMDL),
                             r.TransferBufferLength < 1 ? r.TransferBufferLength : 1);
        w->after = [](Work& d) { d.urb->UrbControlGetConfigurationRequest.TransferBufferLength = static_cast<ULONG>(d.transfer.actual); };
        return StartWork(w);
    }
    case URB_FUNCTION_VENDOR_DEVICE: {
        auto& r = urb->UrbControlVendorClassRequest;
        if (tooShort(sizeof r)) break;
        // A length that does not fit wLength is rejected here rather than clamped.
        if (r.TransferBufferLength > 0xFFFF) return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        // An IN request with reserved bits 0 gives bmRequestType 0xC0, and an OUT request with
        // reserved bits 0x02 gives 0x42.
        SetupPacket s{static_cast<uint8_t>((in ? 0x80 : 0x00) | 0x40 | r.RequestTypeReservedBits), r.Request, r.Value,
                      r.Index, static_cast<uint16_t>(r.TransferBufferLength)};
        Work* w = NewControl(port, irp, urb, s, BufferOf(r.TransferBuffer, r.TransferBufferMDL), r.TransferBufferLength);
        w->after = [](Work& d) { d.urb->UrbControlVendorClassRequest.TransferBufferLength = static_cast<ULONG>(d.transfer.actual); };
        return StartWork(w);
    }
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT: {
        auto& r = urb->UrbControlFeatureRequest;
        if (tooShort(sizeof r)) break;
        // Clear-feature to an endpoint recipient, with FeatureSelector and Index passed through
        // unchanged.
        return StartWork(NewControl(port, irp, urb, SetupPacket{0x02, 1, r.FeatureSelector, r.Index, 0}, nullptr, 0));
    }
    case URB_FUNCTION_RESET_PIPE: {
        auto& r = urb->UrbPipeRequest;
        if (tooShort(sizeof r)) break;
        // The handle must belong to the current configuration's table. The setup's wIndex is the
        // endpoint address stored there, not taken from the URB.
        std::optional<PipeState> pipe = FindPipe(port, r.PipeHandle);
        if (!pipe) return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
        // Resets the host side of the pipe and clears the endpoint's halt.
        return StartWork(
            NewControl(port, irp, urb, SetupPacket{0x02, 1, USB_FEATURE_ENDPOINT_STALL, pipe->address, 0}, nullptr, 0));
    }
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER: {
        if (tooShort(sizeof(_URB_GET_CURRENT_FRAME_NUMBER))) break;
        std::lock_guard<std::mutex> lock(port->mutex);
        // Answered under the mutex and completed synchronously, so concurrent requests each get a
        // distinct, rising number.
        urb->UrbGetCurrentFrameNumber.FrameNumber = ++port->frame;
        return FinishUrb(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
    case URB_FUNCTION_ISOCH_TRANSFER: {
        bool iso = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
        auto& r = urb->UrbBulkOrInterruptTransfer;  // the isochronous URB starts alike
        // For isochronous URBs the required size includes the packet array claimed by
        // NumberOfPackets.
        if (tooShort(iso ? GET_ISO_URB_SIZE(urb->UrbIsochronousTransfer.NumberOfPackets) : sizeof r)) break;
        std::optional<PipeState> pipe = FindPipe(port, r.PipeHandle);
        if (!pipe) return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
        bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        // Rejects a direction that disagrees with the endpoint's bit 7, a length above the pipe's
        // cap, and a function that does not match the pipe type. For example, the IN flag on
        // endpoint 0x02 fails.
        if (in != ((pipe->address & 0x80) != 0) || r.TransferBufferLength > pipe->maxTransfer ||
            iso != (pipe->type == UsbdPipeTypeIsochronous))
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        Work* w = NewWork(port, irp, urb);
        // Pipes that are neither isochronous nor interrupt are sent as bulk.
        w->transfer.type = iso ? TransferType::Isochronous
                               : (pipe->type == UsbdPipeTypeInterrupt ? TransferType::Interrupt : TransferType::Bulk);
        w->transfer.endpoint = pipe->address;
        w->transfer.buffer = static_cast<uint8_t*>(BufferOf(r.TransferBuffer, r.TransferBufferMDL));
        w->transfer.length = r.TransferBufferLength;
        w->after = [](Work& d) { d.urb->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(d.transfer.actual); };
        return StartWork(w);
    }
    default:
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER);
    }
    // Reached only by the breaks of the too-short checks above.
    return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
}

NTSTATUS PdoInternalControl(DEVICE_OBJECT* pdo, IRP* irp) {
    UsbBus::Port* port = PortOf(pdo);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        return SubmitUrb(port, irp, static_cast<URB*>(stack->Parameters.Others.Argument1));
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* word = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
        // No status word to write to, so the request fails before any port state is read.
        if (!word) return FinishUrb(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(port->mutex);
        // A failure injected for this code is returned instead of the real status.
        if (NTSTATUS failure = port->portFailures[IOCTL_INTERNAL_USB_GET_PORT_STATUS]; !NT_SUCCESS(failure))
            return FinishUrb(irp, nullptr, 0, failure);
        *word = port->gone ? 0 : (USBD_PORT_CONNECTED | (port->enabled ? USBD_PORT_ENABLED : 0));
        return FinishUrb(irp, nullptr, 0, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT: {
        {
            std::lock_guard<std::mutex> lock(port->mutex);
            if (port->gone) return FinishUrb(irp, nullptr, 0, STATUS_DEVICE_NOT_CONNECTED);
            if (NTSTATUS failure = port->portFailures[IOCTL_INTERNAL_USB_RESET_PORT]; !NT_SUCCESS(failure))
                return FinishUrb(irp, nullptr, 0, failure);
            port->resets++;
            // A reset re-enables the port and is counted for PortResets. The device's Reset runs
            // after the mutex is dropped.
            port->enabled = true;
        }
        port->device->Reset();
        return FinishUrb(irp, nullptr, 0, STATUS_SUCCESS);
    }
    default:
        return FinishUrb(irp, nullptr, 0, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS PdoPnp(DEVICE_OBJECT* pdo, IRP* irp) {
    UsbBus::Port* port = PortOf(pdo);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        // Every PnP IRP is logged with the status it arrived with, before it is handled.
        port->pnp.push_back({stack->MinorFunction, irp->IoStatus.Status});
    }
    NTSTATUS st = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        // These states need no work from the bus and simply succeed.
        st = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        if (auto* caps = stack->Parameters.DeviceCapabilities.Capabilities) {
            caps->Removable = TRUE;
            // Reports the 1-based port number that Plug assigned.
            caps->Address = static_cast<ULONG>(port->number);
        }
        st = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        // In-flight transfers are aborted, but gone is not set here; on the unplug path Unplug has
        // already set it.
        AbortAll(port);
        st = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        // Aborts what is in flight, then refuses further URBs, then deletes the PDO. The Port
        // itself stays in ports_, so the logs and counters can still be read.
        AbortAll(port);
        {
            std::lock_guard<std::mutex> lock(port->mutex);
            port->gone = true;
            port->pipes.clear();
        }
        IoDeleteDevice(pdo);
        st = STATUS_SUCCESS;
        break;
    default:
        break;  // left as the request arrived
    }
    irp->IoStatus.Status = st;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// set-power IRPs are logged. A set to device D0 fails while FailPowerUp is on, and wait-wake is
// refused. Every power IRP is completed here after PoStartNextPowerIrp.
NTSTATUS PdoPower(DEVICE_OBJECT* pdo, IRP* irp) {
    UsbBus::Port* port = PortOf(pdo);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS st = STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        int state = stack->Parameters.Power.Type == SystemPowerState
                        ? static_cast<int>(stack->Parameters.Power.State.SystemState)
                        : static_cast<int>(stack->Parameters.Power.State.DeviceState);
        if (stack->MinorFunction == IRP_MN_SET_POWER) port->power.push_back({stack->Parameters.Power.Type, state});
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState &&
            state == PowerDeviceD0 && port->failPowerUp)
            st = STATUS_UNSUCCESSFUL;
        if (stack->MinorFunction == IRP_MN_WAIT_WAKE) st = STATUS_NOT_SUPPORTED;
    }
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = st;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

NTSTATUS PdoSystemControl(DEVICE_OBJECT*, IRP* irp) {
    // WMI requests are completed with whatever status they already carry.
    NTSTATUS st = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// Installs the dispatch routines for the four IRP major functions that the port PDOs answer.
NTSTATUS BusEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PdoInternalControl;
    driver->MajorFunction[IRP_MJ_PNP] = PdoPnp;
    driver->MajorFunction[IRP_MJ_POWER] = PdoPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = PdoSystemControl;
    return STATUS_SUCCESS;
}

}  // namespace

std::string IdentityOf(uint16_t vendor, uint16_t product) {
    char text[32];
    // Vendor 0x1234 with product 0xABCD gives "VID_1234&PID_ABCD", 17 characters, which fits the
    // 32-byte buffer.
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", vendor, product);
    return text;
}

UsbBus::UsbBus(System& system) : system_(system) {
    UncountedScope uncounted;
    // The single driver object for every port; its dispatch table comes from BusEntry.
    driver_ = IoCreateDriver(u"\\Driver\\usbhub", BusEntry);
}

UsbBus::~UsbBus() = default;

UsbBus::Port* UsbBus::Plug(std::shared_ptr<UsbDevice> device, const std::u16string& service) {
    auto port = std::make_unique<Port>();
    port->bus = this;
    port->device = std::move(device);
    // Port numbers are 1-based and follow plug order.
    port->number = static_cast<int>(ports_.size()) + 1;
    DEVICE_OBJECT* pdo = nullptr;
    {
        UncountedScope uncounted;
        // The extension is sized for one Port pointer, which is written just below and read by
        // PortOf.
        IoCreateDevice(driver_, sizeof(Port*), nullptr, FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
    }
    *static_cast<Port**>(pdo->DeviceExtension) = port.get();
    // The flag is cleared before the device is announced, so the PDO accepts requests once
    // DeviceArrived sends them.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    // The instance path is "USB#" plus the device's identity plus the port number, for example
    // "USB#VID_1234&PID_ABCD#2" for the second port.
    std::string id = "USB#" + port->device->Identity() + "#" + std::to_string(port->number);
    // Each byte of the ASCII id is widened to one UTF-16 unit.
    KmSetDeviceInstancePath(pdo, std::u16string(id.begin(), id.end()));
    port->pdo = pdo;
    Port* p = port.get();
    ports_.push_back(std::move(port));
    // node stays null until DeviceArrived returns; the dispatch routines never read it.
    p->node = system_.DeviceArrived(pdo, service);
    return p;
}

DeviceNode* UsbBus::Node(Port* port) const { return port->node; }
DEVICE_OBJECT* UsbBus::Pdo(Port* port) const { return port->pdo; }

void UsbBus::Unplug(Port* port) {
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        // gone is set before the surprise removal is reported, so new URBs and resets fail while
        // the removal is in progress.
        port->gone = true;
    }
    system_.SurpriseRemoved(port->node);
}

void UsbBus::Detach(Port* port) {
    NodeState state = system_.State(port->node);
    // A started or stopped node gets an orderly removal; if that fails, it falls back to an
    // unplug.
    if (state == NodeState::Started || state == NodeState::Stopped) {
        if (!NT_SUCCESS(system_.Remove(port->node))) Unplug(port);
    }
    // After a surprise removal, whether from here or from an earlier Unplug, this waits until the
    // remove has completed.
    if (system_.State(port->node) == NodeState::SurpriseRemoved) system_.WaitRemoved(port->node);
}

void UsbBus::SetPortEnabled(Port* port, bool enabled) {
    std::lock_guard<std::mutex> lock(port->mutex);
    // Changes only the ENABLED bit reported by GET_PORT_STATUS; a port reset sets it back to true.
    port->enabled = enabled;
}

int UsbBus::PortResets(Port* port) const {
    std::lock_guard<std::mutex> lock(port->mutex);
    return port->resets;
}

void UsbBus::FailPortRequest(Port* port, ULONG code, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(port->mutex);
    // A status that passes NT_SUCCESS removes the effect of an earlier injected failure for that
    // code.
    port->portFailures[code] = status;
}

void UsbBus::FailPowerUp(Port* port, bool fail) {
    std::lock_guard<std::mutex> lock(port->mutex);
    // While on, every set-power to device D0 on this port fails with STATUS_UNSUCCESSFUL.
    port->failPowerUp = fail;
}

std::vector<UsbBus::PnpEvent> UsbBus::PnpLog(Port* port) const {
    std::lock_guard<std::mutex> lock(port->mutex);
    // Copied under the mutex, so callers get a snapshot that does not change while PnP IRPs keep
    // arriving.
    return port->pnp;
}

std::vector<UsbBus::PowerEvent> UsbBus::PowerLog(Port* port) const {
    std::lock_guard<std::mutex> lock(port->mutex);
    return port->power;
}

size_t UsbBus::InFlight(Port* port) const {
    std::lock_guard<std::mutex> lock(port->mutex);
    // Counts Works started and not yet completed, including those being aborted.
    return port->inFlight.size();
}

}  // namespace tethra::usb
