// The device interface of the TQUSB driver as its clients see it: the
// interface class, the control codes and the vendor-request record.
#ifndef TETHRA_TQUSB_INTERFACE_H
#define TETHRA_TQUSB_INTERFACE_H

#include <tethra/kernel/wdm.h>

#include <cstdint>

// {58A76C10-636E-45C3-8EBF-C0F7ECE18C1C}
inline constexpr km::GUID GUID_CLASS_TQUSB = {0x58A76C10, 0x636E, 0x45C3, {0x8E, 0xBF, 0xC0, 0xF7, 0xEC, 0xE1, 0x8C, 0x1C}};

inline constexpr uint32_t IOCTL_TQ_GET_CONFIG_DESCRIPTOR = 0x00220000;
inline constexpr uint32_t IOCTL_TQ_RESET_DEVICE = 0x00220004;
inline constexpr uint32_t IOCTL_TQ_RESET_PIPE = 0x00220008;
inline constexpr uint32_t IOCTL_TQ_GET_DEVICE_DESCRIPTOR = 0x00220010;
inline constexpr uint32_t IOCTL_READ_REGISTERS = 0x8000200C;
inline constexpr uint32_t IOCTL_WRITE_REGISTERS = 0x80002010;

// The 20-byte input of IOCTL_READ_REGISTERS and IOCTL_WRITE_REGISTERS,
// little-endian.  Data is a 32-bit address in the caller's address space (a
// mapped user range in this system); byte 5 of that buffer is the request
// code, and for a write its first Length bytes are the data stage.
#pragma pack(push, 1)
struct REGISTER_REQUEST {
    uint16_t Value;
    uint16_t Unused0;
    uint32_t Length;
    uint32_t Data;
    uint16_t Index;
    uint16_t Unused1;
    uint8_t RequestTypeBits;
    uint8_t Unused2[3];
};
#pragma pack(pop)
static_assert(sizeof(REGISTER_REQUEST) == 20, "REGISTER_REQUEST keeps its 20-byte layout");

#endif
