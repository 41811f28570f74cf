// tethra-usb-sim: brings up the kernel model with the TQUSB driver and a
// simulated recorder, then walks through what the USB link program does:
// find the recorder's interface, read its device descriptor, reset the IN
// pipe, ask for the memory status and read the reply.  Prints every step
// and the setup packets the recorder saw.
//
//   tethra-usb-sim [--space UNIT TOTAL FREE] [--driver PATH]
#include <tethra/devio/devio.h>
#include <tethra/tqusb_interface.h>
#include <tethra/usbsim/stack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tethra;

namespace {

// Prints as many bytes as were actually transferred, each as two uppercase hex digits, on one
// line.
void PrintBytes(const char* label, const uint8_t* p, size_t n) {
    std::printf("%s", label);
    for (size_t i = 0; i < n; ++i) std::printf(" %02X", p[i]);
    std::printf("\n");
}

// Base 0 takes decimal, 0x-prefixed hex or 0-prefixed octal; empty text, trailing characters or a
// value above max fail.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return end && *end == 0 && end != text && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long unit = 6, total = 0x0100, freeBlocks = 0x0080;
    std::string driver = usbsim::DriverBesideProgram();
    for (int i = 1; i < argc; ++i) {
        // Needs three values after the flag; with fewer, the option falls through to the usage
        // message.
        if (std::strcmp(argv[i], "--space") == 0 && i + 3 < argc) {
            if (!ParseNumber(argv[i + 1], 255, unit) || !ParseNumber(argv[i + 2], 65535, total) ||
                !ParseNumber(argv[i + 3], 65535, freeBlocks)) {
                std::fprintf(stderr, "tethra-usb-sim: --space takes a unit code (0-255) and two block counts (0-65535)\n");
                return 2;
            }
            i += 3;
        } else if (std::strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
            driver = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tethra-usb-sim [--space UNIT TOTAL FREE] [--driver PATH]\n");
            return 2;
        }
    }

    // The stack lives to the end of main, so the recorder is removed on every return path.
    usbsim::SimulatedRecorderStack stack(driver);
    if (!km::NT_SUCCESS(stack.LoadStatus())) {
        std::fprintf(stderr, "tethra-usb-sim: cannot load the driver %s\n", driver.c_str());
        return 1;
    }
    std::printf("start status: %08X\n", static_cast<unsigned>(stack.StartStatus()));
    // Replaces the recorder's control handler so the memory-status request gets the values given
    // on the command line.
    usbsim::AnswerReadSpace(stack.Recorder(), static_cast<uint8_t>(unit), static_cast<uint16_t>(total),
                            static_cast<uint16_t>(freeBlocks));

    auto interfaces = devio::EnumerateInterfaces(GUID_CLASS_TQUSB);
    if (interfaces.empty()) {
        std::fprintf(stderr, "tethra-usb-sim: no recorder interface\n");
        return 1;
    }
    std::printf("interface: %s\n", interfaces[0].c_str());
    int rc = 0;
    {
        // The handles close at the end of this block, before the setup packets are printed.
        devio::Handle device, in;
        if (devio::Open(interfaces[0], devio::kRead | devio::kWrite, device) < 0 ||
            devio::Open(interfaces[0] + "\\PIPE00", devio::kRead | devio::kWrite, in) < 0) {
            std::fprintf(stderr, "tethra-usb-sim: cannot open the recorder\n");
            return 1;
        }
        // 18 bytes is the size of a standard USB device descriptor.
        uint8_t descriptor[18];
        auto r = devio::DeviceControl(device, IOCTL_TQ_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, sizeof descriptor);
        PrintBytes("device descriptor:", descriptor, r.bytes);
        r = devio::DeviceControl(in, IOCTL_TQ_RESET_PIPE, nullptr, 0, nullptr, 0);
        std::printf("reset PIPE00: %08X\n", static_cast<unsigned>(r.status));

        // Byte 5 carries 0x50, the memory-status request code; the other bytes are zero.
        uint8_t block[8] = {0, 0, 0, 0, 0, 0x50, 0, 0};
        devio::UserBuffer mapped(block, sizeof block);
        REGISTER_REQUEST request{};
        request.Data = mapped.address();
        // 0xC0 is a device-to-host vendor request, the type the simulated recorders accept for
        // 0x50.
        request.RequestTypeBits = 0xC0;
        r = devio::DeviceControl(device, IOCTL_WRITE_REGISTERS, &request, sizeof request, nullptr, 0);
        std::printf("ReadSpace request: %08X\n", static_cast<unsigned>(r.status));
        uint8_t reply[5] = {};
        r = devio::Read(in, reply, sizeof reply);
        std::printf("read: %08X, %zu bytes\n", static_cast<unsigned>(r.status), r.bytes);
        PrintBytes("space reply:", reply, r.bytes);
        // Exits with 1 when the read failed or returned anything but the full 5-byte reply.
        if (!r.ok() || r.bytes != 5) rc = 1;
    }
    // Lists every setup packet the recorder saw, standard ones included.
    for (auto& s : stack.Recorder().Setups())
        std::printf("setup: %02X %02X %04X %04X %04X\n", s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength);
    return rc;
}
