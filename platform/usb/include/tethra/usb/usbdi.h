// The USB bus driver interface as a function driver sees it: descriptors,
// USB request blocks (URBs), pipe and interface information, the internal
// control codes and the USBD helper routines.  Header only, so the driver
// library needs nothing beyond the kernel model.
#ifndef TETHRA_USB_USBDI_H
#define TETHRA_USB_USBDI_H

#include <tethra/kernel/wdm.h>

#include <cstring>

namespace km {

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// USBD status values are written into each URB header's Status field. ToNtStatus in the bus maps
// them to an NTSTATUS for the IRP, and any value it does not list becomes STATUS_UNSUCCESSFUL.
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004u);
constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<USBD_STATUS>(0xC0000008u);
constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = static_cast<USBD_STATUS>(0xC0000011u);
constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = static_cast<USBD_STATUS>(0xC0000012u);
constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = static_cast<USBD_STATUS>(0xC0000030u);
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200u);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300u);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600u);
constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000u);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000u);

// Internal control codes a function driver sends to the bus device. For SUBMIT_URB the stack
// location's Argument1 carries the URB, and for GET_PORT_STATUS it carries the ULONG that receives
// the status bits below.
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;
constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = 0x00220007;
constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = 0x00220013;
// These bits combine in one status word. The bus reports 3 for connected and enabled, 2 for
// connected but disabled, and 0 once the port is gone.
constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// Hdr.Function carries one of these, and it decides which member of the URB union the bus reads; a
// code outside the handled set is completed with USBD_STATUS_INVALID_URB_FUNCTION.
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;
constexpr USHORT URB_FUNCTION_GET_CONFIGURATION = 0x0026;
constexpr USHORT URB_FUNCTION_GET_INTERFACE = 0x0027;

// TransferFlags bits, ORed together. For bulk, interrupt and isochronous URBs the bus requires
// DIRECTION_IN to agree with bit 7 of the pipe's endpoint address; for vendor requests it sets the
// direction bit of bmRequestType.
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

// The descriptor walkers compare the second byte of each descriptor against these type codes.
constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
// Feature selector passed as wValue of a clear-feature request; reset-pipe uses it with the
// endpoint address as wIndex.
constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0;

// The enumerator values equal the low two bits of an endpoint descriptor's bmAttributes, so the
// bus converts bmAttributes & 3 directly into this type.
enum USBD_PIPE_TYPE { UsbdPipeTypeControl = 0, UsbdPipeTypeIsochronous = 1, UsbdPipeTypeBulk = 2, UsbdPipeTypeInterrupt = 3 };

#pragma pack(push, 1)
// Packed to byte alignment so these structs overlay descriptor bytes exactly as the device returns
// them; the asserts below pin two of the sizes.
struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
    USHORT idVendor, idProduct, bcdDevice;
    UCHAR iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Length of this descriptor plus every interface and endpoint descriptor that follows it; each
    // walk over a configuration is bounded by it.
    USHORT wTotalLength;
    UCHAR bNumInterfaces, bConfigurationValue, iConfiguration, bmAttributes, MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints, bInterfaceClass,
        bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
    // Bit 7 of bEndpointAddress is set for IN endpoints, and the bus checks a transfer's direction
    // flag against it.
    UCHAR bLength, bDescriptorType, bEndpointAddress, bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

// One pipe of a selected interface. The bus fills every field on select-configuration except
// MaximumTransferSize, which the caller sets beforehand and the bus then enforces as the largest
// length a transfer on that pipe may request.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};

// A variable-length record: Pipes[1] is the first of NumberOfPipes entries laid out past the
// struct, and GET_USBD_INTERFACE_SIZE gives the byte count that Length must reach.
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of the whole record, pipes included
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class, SubClass, Protocol, Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};

union URB;

// Common prefix of every URB. Length is the byte size of the URB the caller built, and the bus
// checks it against the struct of the requested function; Status receives the USBD result on
// completion.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    // Kept last so the pipe array can run past the struct; Hdr.Length has to cover the interface
    // record's full Length.
    USBD_INTERFACE_INFORMATION Interface;  // variable length
};

// On submission DescriptorType and Index form the setup wValue, with the type in the high byte,
// and LanguageId becomes wIndex. On completion TransferBufferLength is overwritten with the byte
// count actually received.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
};

// The buffer is TransferBuffer, or the MDL's system address when that pointer is null. Direction
// comes from TransferFlags, and TransferBufferLength is replaced with the bytes moved once the
// transfer completes.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
};

// One packet of an isochronous URB: Offset and Length place the packet inside the transfer buffer,
// and Status is its own result.
struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
};

// Identical to the bulk URB up to UrbLink, so the bus reads both through the bulk view. IsoPacket
// extends to NumberOfPackets entries, and GET_ISO_URB_SIZE gives the resulting URB size.
struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// The bus forms bmRequestType by ORing the direction bit from TransferFlags, the vendor type bit
// and RequestTypeReservedBits. Request, Value and Index go into the setup packet unchanged.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// Names a pipe by the handle that select-configuration returned; reset-pipe looks it up in the
// current pipe table.
struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

// Only FeatureSelector and Index are read. They become wValue and wIndex of a clear-feature
// request sent to an endpoint recipient.
struct _URB_CONTROL_FEATURE_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    PVOID Reserved4;
    MDL* Reserved5;
    URB* UrbLink;
    USHORT Reserved0;
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};

// Both this and the get-interface URB share their layout up to UrbLink, and the bus reads their
// buffers through this view. The reply is a single byte.
struct _URB_CONTROL_GET_CONFIGURATION_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
};

struct _URB_CONTROL_GET_INTERFACE_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    // Becomes the wIndex of the get-interface setup packet.
    USHORT Interface;
    USHORT Reserved2;
};

// Answered by the bus without any device transfer, from a per-port counter.
struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

// UrbHeader is valid in every member, and Hdr.Function tells which other member applies. The
// isochronous and select-configuration members end in open arrays, so those URBs are allocated at
// their computed size rather than sizeof(URB).
union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    _URB_CONTROL_GET_CONFIGURATION_REQUEST UrbControlGetConfigurationRequest;
    _URB_CONTROL_GET_INTERFACE_REQUEST UrbControlGetInterfaceRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
};

// The fixed part up to IsoPacket plus one packet descriptor per packet, so GET_ISO_URB_SIZE(0) is
// the offset alone.
constexpr SIZE_T GET_ISO_URB_SIZE(ULONG packets) {
    return offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}
// Zero pipes still reserve one entry, because the struct declares Pipes[1];
// GET_USBD_INTERFACE_SIZE(0) equals GET_USBD_INTERFACE_SIZE(1).
constexpr SIZE_T GET_USBD_INTERFACE_SIZE(ULONG pipes) {
    return offsetof(USBD_INTERFACE_INFORMATION, Pipes) + (pipes ? pipes : 1) * sizeof(USBD_PIPE_INFORMATION);
}
// The header and handles up to Interface, plus the interface record for that many pipes.
constexpr SIZE_T GET_SELECT_CONFIGURATION_REQUEST_SIZE(ULONG pipes) {
    return offsetof(_URB_SELECT_CONFIGURATION, Interface) + GET_USBD_INTERFACE_SIZE(pipes);
}

// The tag of the blocks that the USBD helpers allocate.
constexpr ULONG USBD_POOL_TAG = MakePoolTag('U', 's', 'b', 'd');

// length is both the count of bytes zeroed and the value stored in Hdr.Length. The bus rejects the
// URB when length is below sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST).
inline void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID transferBuffer, MDL* transferBufferMdl,
                                         ULONG transferBufferLength, URB* link) {
    std::memset(urb, 0, length);
    auto& r = urb->UrbControlDescriptorRequest;
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.Hdr.Length = length;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.DescriptorType = descriptorType;
    r.Index = index;
    r.LanguageId = languageId;
    r.UrbLink = link;
}

// function picks the URB code, and the bus handles only URB_FUNCTION_VENDOR_DEVICE through this
// layout. reservedBits and transferFlags both feed bmRequestType there.
inline void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  PVOID transferBuffer, MDL* transferBufferMdl, ULONG transferBufferLength,
                                  URB* link) {
    std::memset(urb, 0, length);
    auto& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Function = function;
    r.Hdr.Length = length;
    r.TransferFlags = transferFlags;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.RequestTypeReservedBits = reservedBits;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    r.UrbLink = link;
}

// Walks the descriptors of a configuration, bounded by its total length;
// returns the interface descriptor with that number and alternate setting
// (-1 = any) at or after start, or null.
inline USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* config,
                                                                     PVOID start, LONG interfaceNumber,
                                                                     LONG alternateSetting, LONG, LONG, LONG) {
    auto* base = reinterpret_cast<UCHAR*>(config);
    ULONG total = config->wTotalLength;
    // start becomes an offset from the configuration. Passing config itself starts the walk at the
    // configuration descriptor, whose type never matches an interface.
    ULONG at = static_cast<ULONG>(static_cast<UCHAR*>(start) - base);
    while (at + 2 <= total) {
        UCHAR len = base[at];
        // A length below 2 would never advance, and a length past wTotalLength would read outside
        // the configuration. Either ends the search with null instead of skipping ahead.
        if (len < 2 || at + len > total) return nullptr;
        // A descriptor of interface type that is too short to hold the interface layout is stepped
        // over, not read.
        if (base[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* d = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(base + at);
            // A negative number or setting matches anything. With both negative the first
            // interface descriptor at or after start is returned.
            if ((interfaceNumber < 0 || d->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting < 0 || d->bAlternateSetting == alternateSetting))
                return d;
        }
        at += len;
    }
    return nullptr;
}

// Counts the endpoint descriptors that follow an interface descriptor up to
// the next interface descriptor, bounded by the configuration's total length.
inline ULONG UsbdCountEndpoints(USB_CONFIGURATION_DESCRIPTOR* config, USB_INTERFACE_DESCRIPTOR* iface) {
    auto* base = reinterpret_cast<UCHAR*>(config);
    ULONG total = config->wTotalLength;
    // Counting starts just past the interface descriptor's own bLength.
    ULONG at = static_cast<ULONG>(reinterpret_cast<UCHAR*>(iface) - base) + iface->bLength;
    ULONG count = 0;
    while (at + 2 <= total) {
        UCHAR len = base[at];
        // A malformed length ends the count with what has been counted so far, rather than
        // failing.
        if (len < 2 || at + len > total) break;
        // Any interface descriptor ends the count, including another alternate setting of the same
        // interface.
        if (base[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
        if (base[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= sizeof(USB_ENDPOINT_DESCRIPTOR)) ++count;
        at += len;
    }
    return count;
}

// A select-configuration URB for the configuration's first interface
// (interface 0, alternate setting 0) and all its endpoints, allocated from
// pool; the caller frees it.  Null when the configuration has no such
// interface or the pool is exhausted.
inline URB* USBD_CreateConfigurationRequest(USB_CONFIGURATION_DESCRIPTOR* config, USHORT* size) {
    *size = 0;
    // A total length smaller than the configuration descriptor itself leaves nothing to walk.
    if (config->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return nullptr;
    USB_INTERFACE_DESCRIPTOR* iface = USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1);
    if (!iface) return nullptr;
    ULONG pipes = UsbdCountEndpoints(config, iface);
    // With zero endpoints the URB still gets one pipe slot, as GET_USBD_INTERFACE_SIZE reserves.
    SIZE_T bytes = GET_SELECT_CONFIGURATION_REQUEST_SIZE(pipes);
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, bytes, USBD_POOL_TAG));
    if (!urb) return nullptr;
    std::memset(urb, 0, bytes);
    auto& sel = urb->UrbSelectConfiguration;
    sel.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    // The caller receives this same byte count through *size and must pass the URB with Hdr.Length
    // unchanged. The bus checks it against the interface record's Length.
    sel.Hdr.Length = static_cast<USHORT>(bytes);
    sel.ConfigurationDescriptor = config;
    sel.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
    sel.Interface.InterfaceNumber = iface->bInterfaceNumber;
    sel.Interface.AlternateSetting = iface->bAlternateSetting;
    sel.Interface.NumberOfPipes = pipes;
    // Each pipe is given a 4096-byte cap, and the bus stores it as the longest transfer that pipe
    // accepts.
    for (ULONG i = 0; i < pipes; ++i) sel.Interface.Pipes[i].MaximumTransferSize = 4096;
    *size = static_cast<USHORT>(bytes);
    return urb;
}

}  // namespace km

#endif
