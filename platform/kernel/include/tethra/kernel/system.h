// The model's "system": the side of the kernel model that drivers do not
// call.  It loads drivers from shared libraries and calls their entry points,
// runs the Plug and Play and power managers on threads of their own, offers
// the user-mode I/O calls (open, read, write, device control, close, cancel)
// and exposes the model's ledgers and rule violations to tests.
#ifndef TETHRA_KERNEL_SYSTEM_H
#define TETHRA_KERNEL_SYSTEM_H

#include <tethra/kernel/wdm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace km {

// ---------------------------------------------------------------- rules and ledgers
// Every rule the model saw broken since the last call, oldest first.
KM_EXPORT std::vector<std::string> TakeViolations();
KM_EXPORT void ReportViolation(const std::string& text);

// Pool blocks currently allocated, with their tags.
struct PoolBlock {
    size_t size;
    ULONG tag;
};
KM_EXPORT std::vector<PoolBlock> PoolOutstanding();
// Every tag used since the model started.
KM_EXPORT std::vector<ULONG> PoolTagsUsed();
KM_EXPORT std::string TagText(ULONG tag);
// IRPs allocated and not yet freed.
KM_EXPORT size_t IrpsOutstanding();

// Allocation failure injection.  Counted allocations are the ones a driver
// asks for: pool blocks, IRPs it allocates or builds, device objects, device
// interface registrations and power requests.  FailAllocationAt(n) makes the
// n-th counted allocation from now (0 = the next one) fail; -1 turns it off.
KM_EXPORT void FailAllocationAt(long n);
// Counted allocations since the last FailAllocationAt call.
KM_EXPORT long CountedAllocations();
// Whether the armed failure has been used.
KM_EXPORT bool InjectedFailureHit();

// The model's own components (bus drivers, managers) allocate through the
// same calls; while one of these lives on a thread its allocations are not
// counted and never fail.
class KM_EXPORT UncountedScope {
public:
    UncountedScope();
    ~UncountedScope();
    UncountedScope(const UncountedScope&) = delete;
    UncountedScope& operator=(const UncountedScope&) = delete;

private:
    bool previous_;
};

// ---------------------------------------------------------------- user address space
// Maps [p, p + n) at a fresh 32-bit address; KmCopyFromUser resolves it.
KM_EXPORT uint32_t MmMapUserRange(const void* p, size_t n);
KM_EXPORT void MmUnmapUserRange(uint32_t address);

// ---------------------------------------------------------------- objects for bus models
KM_EXPORT DRIVER_OBJECT* IoCreateDriver(const std::u16string& name, PDRIVER_INITIALIZE init);
// The device instance path a bus gives its physical device object; device
// interface names are built from it.
KM_EXPORT void KmSetDeviceInstancePath(DEVICE_OBJECT* pdo, const std::u16string& path);
KM_EXPORT bool KmIsDeviceDeleted(const DEVICE_OBJECT* device);

// ---------------------------------------------------------------- user-mode I/O
KM_EXPORT std::vector<std::u16string> IoGetDeviceInterfaces(const GUID& guid);  // enabled ones
KM_EXPORT NTSTATUS IoOpenFile(const std::u16string& path, ACCESS_MASK access, FILE_OBJECT** file);
KM_EXPORT NTSTATUS IoCloseFile(FILE_OBJECT* file);
KM_EXPORT IO_STATUS_BLOCK IoReadFile(FILE_OBJECT* file, void* buffer, ULONG length, LONGLONG offset);
KM_EXPORT IO_STATUS_BLOCK IoWriteFile(FILE_OBJECT* file, const void* buffer, ULONG length, LONGLONG offset);
KM_EXPORT IO_STATUS_BLOCK IoDeviceControlFile(FILE_OBJECT* file, ULONG code, const void* input,
                                              ULONG inputLength, void* output, ULONG outputLength);
// Cancels every request of this file that is inside a driver.
KM_EXPORT void IoCancelFileIo(FILE_OBJECT* file);
// Requests of this file that have been issued and not yet returned.
KM_EXPORT size_t IoPendingFileRequests(FILE_OBJECT* file);
// Test seam: runs in every IoOpenFile after the device interface was found
// and before the create is sent (empty: nothing), so a test can hold an
// open in that gap.
KM_EXPORT void KmSetOpenHook(std::function<void()> hook);

// ---------------------------------------------------------------- the system
enum class NodeState { Added, Started, Stopped, SurpriseRemoved, Removed, Failed };

struct DeviceNode;

class KM_EXPORT System {
public:
    System();
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Loads a driver library and calls its DriverEntry on the Plug and Play
    // thread, as the kernel does on first use of the service.
    NTSTATUS LoadDriver(const std::string& libraryPath, const std::u16string& service);
    DRIVER_OBJECT* Driver(const std::u16string& service) const;

    // A bus reports a new physical device object served by a service: the
    // Plug and Play thread calls AddDevice, sends START_DEVICE and the queries
    // that follow a start.  Returns when that sequence is over.
    DeviceNode* DeviceArrived(DEVICE_OBJECT* pdo, const std::u16string& service);
    NTSTATUS AddStatus(DeviceNode* node) const;
    NTSTATUS StartStatus(DeviceNode* node) const;
    NodeState State(DeviceNode* node) const;
    DEVICE_CAPABILITIES Capabilities(DeviceNode* node) const;
    DEVICE_OBJECT* Pdo(DeviceNode* node) const;

    // QUERY_STOP_DEVICE then STOP_DEVICE; returns the stop's status.
    NTSTATUS Stop(DeviceNode* node);
    // START_DEVICE again after a stop.
    NTSTATUS Start(DeviceNode* node);
    // QUERY_REMOVE_DEVICE then REMOVE_DEVICE; refused (CANCEL_REMOVE_DEVICE,
    // STATUS_ACCESS_DENIED) while a handle is open.
    NTSTATUS Remove(DeviceNode* node);
    // SURPRISE_REMOVAL now; REMOVE_DEVICE once the last handle is closed.
    void SurpriseRemoved(DeviceNode* node);
    void WaitRemoved(DeviceNode* node);
    // Any Plug and Play request, starting with the status given.
    NTSTATUS SendPnp(DeviceNode* node, UCHAR minor, NTSTATUS initialStatus);

    // Power manager: a system SET_POWER to every started device, sent from the
    // power thread; returns the final status of each.
    std::vector<NTSTATUS> SetSystemPower(SYSTEM_POWER_STATE state);
    // A device SET_POWER requested through PoRequestPowerIrp.
    NTSTATUS SetDevicePower(DeviceNode* node, DEVICE_POWER_STATE state);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace km

#endif
