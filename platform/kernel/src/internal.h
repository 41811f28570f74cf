// Bookkeeping shared by the kernel model's sources.
#ifndef TETHRA_KERNEL_INTERNAL_H
#define TETHRA_KERNEL_INTERNAL_H

#include <tethra/kernel/system.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace km {

enum class IrpKind { Allocated, BuiltIoctl, User };

struct IrpBook {
    IrpKind kind = IrpKind::Allocated;
    bool completing = false;
    int startNextAt = -1;  // location at which PoStartNextPowerIrp was last called
    // Requests of the I/O manager and built control requests.
    KEVENT done{};
    FILE_OBJECT* file = nullptr;
    void* userOutput = nullptr;
    ULONG userOutputLength = 0;
    bool buffered = false;
    std::vector<unsigned char> systemBuffer;
    MDL mdl{};
};

struct DeviceBook {
    bool deleted = false;
    std::u16string instancePath;
    DEVICE_OBJECT* lower = nullptr;  // the device this one is attached to
    DeviceNode* node = nullptr;      // set on physical device objects
    // References of the opens on a physical device: taken when the open
    // finds the device interface and held through its create, then kept by
    // the file until it is closed.  Under g_filesMutex, as is `removing`.
    int openFiles = 0;
    // Removal has begun: no open takes a reference any more, so the count
    // only falls and REMOVE_DEVICE follows when it reaches zero.
    bool removing = false;
    std::vector<unsigned char> extension;
};

struct FileBook {
    DEVICE_OBJECT* pdo = nullptr;
    std::u16string name;
    std::vector<IRP*> pending;
};

std::string Narrow(const std::u16string& s);
std::u16string FromUnicode(const UNICODE_STRING* s);

// Allocation counting (see FailAllocationAt); returns false when this
// allocation is to fail.
bool CountAllocation();

IRP* AllocateIrp(CCHAR stackSize, IrpKind kind);

// Called by the I/O manager when the last handle of a physical device's
// stack is closed.
void NotifyLastHandleClosed(DeviceNode* node);

// Queues work on the power manager's thread.
void PostPowerWork(std::function<void()> work);
// Sends a power request to the top of a stack as the power manager does:
// at DISPATCH_LEVEL unless the device is DO_POWER_PAGABLE.
void SendPowerIrp(DEVICE_OBJECT* top, IRP* irp);

DEVICE_OBJECT* PhysicalDeviceOf(DEVICE_OBJECT* device);
int OpenFilesOf(DEVICE_OBJECT* pdo);
// Begins the removal of a physical device if no open holds a reference to
// it (true); opens that come later find it going.  A device with references
// is left as it was (false).
bool ClaimRemoval(DEVICE_OBJECT* pdo);
// Begins the removal whatever the references: later opens find the device
// going, and the ones that hold a reference keep the device until they end.
void RefuseNewOpens(DEVICE_OBJECT* pdo);
// Frees every object the model still holds; reports what a driver left.
void ReleaseModelObjects();

}  // namespace km

#endif
