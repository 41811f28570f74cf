// The model's "system": driver loading, the Plug and Play manager and the
// power manager, each on a thread of its own.
#include "internal.h"

#include <dlfcn.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace km {

struct DeviceNode {
    DEVICE_OBJECT* pdo = nullptr;
    DRIVER_OBJECT* driver = nullptr;
    NodeState state = NodeState::Added;
    NTSTATUS addStatus = STATUS_SUCCESS;
    NTSTATUS startStatus = STATUS_PENDING;
    DEVICE_CAPABILITIES caps{};
    bool removeQueued = false;
    // The last start failed: the removal that follows ends in Failed.
    bool startFailed = false;
};

namespace {

// One thread working through a queue of jobs in order.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_all();
    }
    template <class F>
    auto Run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        Post([&task] { task(); });
        return result.get();
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;  // the job queue and the stop flag
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

struct LoadedDriver {
    void* library;
    DRIVER_OBJECT* driver;
    std::u16string service;
    std::u16string registryPath;
};

NTSTATUS SignalAndKeep(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

struct System::Impl {
    // Declared first so that the workers stop before the rest goes away.
    // Guards the nodes' states, start statuses and removal flags (cv: a
    // state changed); the files lock may be taken inside it.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::unique_ptr<DeviceNode>> nodes;
    std::vector<LoadedDriver> drivers;
    std::unique_ptr<Worker> power = std::make_unique<Worker>();
    std::unique_ptr<Worker> pnp = std::make_unique<Worker>();

    void SetState(DeviceNode* node, NodeState s) {
        std::lock_guard<std::mutex> lock(mutex);
        node->state = s;
        cv.notify_all();
    }

    // Whether the node is in one of the states given.  The Plug and Play
    // entries ask this on the Plug and Play thread, where every change of
    // state happens, so the answer holds until their requests are sent.
    bool StateIs(DeviceNode* node, std::initializer_list<NodeState> states) {
        std::lock_guard<std::mutex> lock(mutex);
        for (NodeState s : states)
            if (node->state == s) return true;
        return false;
    }

    // Sends one Plug and Play request to the top of the node's stack and
    // waits for it (Plug and Play thread only).
    NTSTATUS SendPnpIrp(DeviceNode* node, UCHAR minor, NTSTATUS initial, DEVICE_CAPABILITIES* caps = nullptr,
                        ULONG relations = 0) {
        DEVICE_OBJECT* top = IoGetAttachedDevice(node->pdo);
        IRP* irp = AllocateIrp(top->StackSize, IrpKind::Allocated);
        irp->IoStatus.Status = initial;
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = minor;
        next->Parameters.DeviceCapabilities.Capabilities = caps;
        next->Parameters.QueryDeviceRelations.Type = relations;
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoSetCompletionRoutine(irp, SignalAndKeep, &done, TRUE, TRUE, TRUE);
        NTSTATUS st = IoCallDriver(top, irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        NTSTATUS result = irp->IoStatus.Status;
        if (st != STATUS_PENDING && st != result)
            ReportViolation("Plug and Play dispatch returned a status other than the request's");
        IoFreeIrp(irp);
        return result;
    }

    void SendRemove(DeviceNode* node) {
        SendPnpIrp(node, IRP_MN_REMOVE_DEVICE, STATUS_NOT_SUPPORTED);
        if (node->pdo->AttachedDevice) ReportViolation("a device is still attached after REMOVE_DEVICE");
        if (node->driver && !node->driver->DeviceObject) {
            auto left = PoolOutstanding();
            for (auto& b : left)
                ReportViolation("pool block of tag '" + TagText(b.tag) + "' left after the last device was removed");
        }
        SetState(node, node->startFailed ? NodeState::Failed : NodeState::Removed);
    }

    // The stack loses its device while handles may still be open:
    // SURPRISE_REMOVAL now, REMOVE_DEVICE at once when no handle is open,
    // else when the last one is closed (NotifyLastHandleClosed).
    void SurpriseRemove(DeviceNode* node) {
        // From here on the open count only falls: the opens that hold a
        // reference keep the stack, later ones find it going.
        RefuseNewOpens(node->pdo);
        SendPnpIrp(node, IRP_MN_SURPRISE_REMOVAL, STATUS_NOT_SUPPORTED);
        bool removeNow = false;
        {
            // The node's state and removeQueued, which NotifyLastHandleClosed
            // reads under the same lock: exactly one of the two sends the
            // removal.  The files lock (OpenFilesOf) is taken inside it.
            std::lock_guard<std::mutex> lock(mutex);
            node->state = NodeState::SurpriseRemoved;
            if (OpenFilesOf(node->pdo) == 0 && !node->removeQueued) removeNow = node->removeQueued = true;
        }
        cv.notify_all();
        if (removeNow) SendRemove(node);
    }

    void StartSequence(DeviceNode* node) {
        NTSTATUS st = SendPnpIrp(node, IRP_MN_START_DEVICE, STATUS_NOT_SUPPORTED);
        {
            std::lock_guard<std::mutex> lock(mutex);
            node->startStatus = st;
        }
        if (!NT_SUCCESS(st)) {
            // A device that fails to start is removed again; handles that
            // are open (a restart after a stop) keep the stack until they
            // are closed, as after a surprise removal.
            {
                std::lock_guard<std::mutex> lock(mutex);
                node->startFailed = true;
            }
            if (ClaimRemoval(node->pdo)) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    node->removeQueued = true;
                }
                SendRemove(node);
            } else {
                SurpriseRemove(node);
            }
            return;
        }
        DEVICE_CAPABILITIES caps{};
        caps.Size = sizeof caps;
        caps.Version = 1;
        caps.Address = ~0u;
        caps.UINumber = ~0u;
        SendPnpIrp(node, IRP_MN_QUERY_CAPABILITIES, STATUS_NOT_SUPPORTED, &caps);
        SendPnpIrp(node, IRP_MN_QUERY_PNP_DEVICE_STATE, STATUS_NOT_SUPPORTED);
        SendPnpIrp(node, IRP_MN_QUERY_DEVICE_RELATIONS, STATUS_NOT_SUPPORTED, nullptr, 0 /* bus relations */);
        std::lock_guard<std::mutex> lock(mutex);
        node->caps = caps;
        node->state = NodeState::Started;
        cv.notify_all();
    }
};

namespace {
// The running system, for the I/O manager's calls that reach it; a node's
// system lock may be taken inside it.
std::mutex g_systemMutex;
System::Impl* g_system = nullptr;
}  // namespace

void PostPowerWork(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(g_systemMutex);
    if (!g_system) {
        ReportViolation("power request with no system running");
        return;
    }
    g_system->power->Post(std::move(work));
}

void NotifyLastHandleClosed(DeviceNode* node) {
    std::lock_guard<std::mutex> lock(g_systemMutex);  // keeps the running system from ending meanwhile
    System::Impl* s = g_system;
    if (!s) return;
    std::lock_guard<std::mutex> nlock(s->mutex);  // the node's state and removeQueued (see SurpriseRemove)
    if (node->state == NodeState::SurpriseRemoved && !node->removeQueued) {
        node->removeQueued = true;
        s->pnp->Post([s, node] { s->SendRemove(node); });
    }
}

System::System() : impl_(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(g_systemMutex);
    if (g_system) ReportViolation("two systems at once");
    g_system = impl_.get();
}

System::~System() {
    for (auto& n : impl_->nodes)
        if (n->state != NodeState::Removed && n->state != NodeState::Failed)
            ReportViolation("system ended with a device not removed");
    {
        std::lock_guard<std::mutex> lock(g_systemMutex);
        g_system = nullptr;
    }
    impl_->pnp.reset();
    impl_->power.reset();
    for (auto& d : impl_->drivers) {
        if (d.driver->DeviceObject) ReportViolation("driver unloaded while it still has devices");
        if (d.driver->DriverUnload) d.driver->DriverUnload(d.driver);
    }
    ReleaseModelObjects();
    for (auto& d : impl_->drivers) dlclose(d.library);
}

NTSTATUS System::LoadDriver(const std::string& libraryPath, const std::u16string& service) {
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "kernel model: cannot load %s: %s\n", libraryPath.c_str(), dlerror());
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(library, "DriverEntry"));
    if (!entry) {
        dlclose(library);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    LoadedDriver loaded{library, nullptr, service,
                        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service};
    DRIVER_OBJECT* driver = IoCreateDriver(u"\\Driver\\" + service, nullptr);
    loaded.driver = driver;
    NTSTATUS st = impl_->pnp->Run([&] {
        UNICODE_STRING path{static_cast<USHORT>(loaded.registryPath.size() * 2),
                            static_cast<USHORT>(loaded.registryPath.size() * 2), loaded.registryPath.data()};
        return entry(driver, &path);
    });
    if (!NT_SUCCESS(st)) {
        dlclose(library);
        return st;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->drivers.push_back(std::move(loaded));
    return st;
}

DRIVER_OBJECT* System::Driver(const std::u16string& service) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& d : impl_->drivers)
        if (d.service == service) return d.driver;
    return nullptr;
}

DeviceNode* System::DeviceArrived(DEVICE_OBJECT* pdo, const std::u16string& service) {
    auto owned = std::make_unique<DeviceNode>();
    DeviceNode* node = owned.get();
    node->pdo = pdo;
    node->driver = Driver(service);
    pdo->Book->node = node;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->nodes.push_back(std::move(owned));
    }
    impl_->pnp->Run([this, node] {
        DRIVER_OBJECT* driver = node->driver;
        NTSTATUS st = driver && driver->DriverExtension->AddDevice
                          ? driver->DriverExtension->AddDevice(driver, node->pdo)
                          : STATUS_OBJECT_NAME_NOT_FOUND;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            node->addStatus = st;
        }
        if (!NT_SUCCESS(st)) {
            if (node->pdo->AttachedDevice) ReportViolation("AddDevice failed but left a device attached");
            impl_->SendRemove(node);
            impl_->SetState(node, NodeState::Failed);
            return 0;
        }
        if (IoGetAttachedDevice(node->pdo)->Flags & DO_DEVICE_INITIALIZING)
            ReportViolation("AddDevice left DO_DEVICE_INITIALIZING set");
        impl_->StartSequence(node);
        return 0;
    });
    return node;
}

NTSTATUS System::AddStatus(DeviceNode* node) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return node->addStatus;
}
NTSTATUS System::StartStatus(DeviceNode* node) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return node->startStatus;
}
NodeState System::State(DeviceNode* node) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return node->state;
}
DEVICE_CAPABILITIES System::Capabilities(DeviceNode* node) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return node->caps;
}
DEVICE_OBJECT* System::Pdo(DeviceNode* node) const { return node->pdo; }

NTSTATUS System::Stop(DeviceNode* node) {
    return impl_->pnp->Run([this, node] {
        if (!impl_->StateIs(node, {NodeState::Started})) return STATUS_INVALID_DEVICE_STATE;
        NTSTATUS st = impl_->SendPnpIrp(node, IRP_MN_QUERY_STOP_DEVICE, STATUS_NOT_SUPPORTED);
        if (!NT_SUCCESS(st)) {
            impl_->SendPnpIrp(node, IRP_MN_CANCEL_STOP_DEVICE, STATUS_NOT_SUPPORTED);
            return st;
        }
        st = impl_->SendPnpIrp(node, IRP_MN_STOP_DEVICE, STATUS_NOT_SUPPORTED);
        if (NT_SUCCESS(st)) impl_->SetState(node, NodeState::Stopped);
        return st;
    });
}

NTSTATUS System::Start(DeviceNode* node) {
    return impl_->pnp->Run([this, node] {
        if (!impl_->StateIs(node, {NodeState::Stopped})) return STATUS_INVALID_DEVICE_STATE;
        impl_->StartSequence(node);
        std::lock_guard<std::mutex> lock(impl_->mutex);
        return node->startStatus;
    });
}

NTSTATUS System::Remove(DeviceNode* node) {
    return impl_->pnp->Run([this, node] {
        if (!impl_->StateIs(node, {NodeState::Started, NodeState::Stopped})) return STATUS_INVALID_DEVICE_STATE;
        NTSTATUS st = impl_->SendPnpIrp(node, IRP_MN_QUERY_REMOVE_DEVICE, STATUS_NOT_SUPPORTED);
        if (NT_SUCCESS(st) && !ClaimRemoval(node->pdo)) st = STATUS_ACCESS_DENIED;
        if (!NT_SUCCESS(st)) {
            impl_->SendPnpIrp(node, IRP_MN_CANCEL_REMOVE_DEVICE, STATUS_NOT_SUPPORTED);
            return st;
        }
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            node->removeQueued = true;
        }
        impl_->SendRemove(node);
        return STATUS_SUCCESS;
    });
}

void System::SurpriseRemoved(DeviceNode* node) {
    impl_->pnp->Run([this, node] {
        // A stack that was removed, or is already on its way out, hears
        // nothing more.
        if (impl_->StateIs(node, {NodeState::Started, NodeState::Stopped})) impl_->SurpriseRemove(node);
        return 0;
    });
}

void System::WaitRemoved(DeviceNode* node) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->cv.wait(lock, [node] { return node->state == NodeState::Removed || node->state == NodeState::Failed; });
}

NTSTATUS System::SendPnp(DeviceNode* node, UCHAR minor, NTSTATUS initialStatus) {
    return impl_->pnp->Run([this, node, minor, initialStatus] {
        // The requests that change a node's state go only through the
        // entries above, which keep the node's state with them.
        switch (minor) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            return STATUS_INVALID_DEVICE_REQUEST;
        default:
            break;
        }
        if (!impl_->StateIs(node, {NodeState::Started, NodeState::Stopped, NodeState::SurpriseRemoved}))
            return STATUS_INVALID_DEVICE_STATE;
        return impl_->SendPnpIrp(node, minor, initialStatus);
    });
}

namespace {
struct PowerWait {
    KEVENT done;
    NTSTATUS status;
};
NTSTATUS SystemPowerDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* w = static_cast<PowerWait*>(context);
    w->status = irp->IoStatus.Status;
    KeSetEvent(&w->done, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
void DevicePowerDone(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK* io) {
    auto* w = static_cast<PowerWait*>(context);
    w->status = io->Status;
    KeSetEvent(&w->done, 0, FALSE);
}
}  // namespace

std::vector<NTSTATUS> System::SetSystemPower(SYSTEM_POWER_STATE state) {
    std::vector<DeviceNode*> started;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& n : impl_->nodes)
            if (n->state == NodeState::Started) started.push_back(n.get());
    }
    std::vector<std::unique_ptr<PowerWait>> waits;
    std::vector<IRP*> irps;
    for (DeviceNode* node : started) {
        DEVICE_OBJECT* top = IoGetAttachedDevice(node->pdo);
        IRP* irp = AllocateIrp(top->StackSize, IrpKind::Allocated);
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_POWER;
        next->MinorFunction = IRP_MN_SET_POWER;
        next->Parameters.Power.Type = SystemPowerState;
        next->Parameters.Power.State.SystemState = state;
        auto w = std::make_unique<PowerWait>();
        KeInitializeEvent(&w->done, NotificationEvent, FALSE);
        IoSetCompletionRoutine(irp, SystemPowerDone, w.get(), TRUE, TRUE, TRUE);
        waits.push_back(std::move(w));
        irps.push_back(irp);
        impl_->power->Post([top, irp] { SendPowerIrp(top, irp); });
    }
    std::vector<NTSTATUS> out;
    for (size_t i = 0; i < waits.size(); ++i) {
        KeWaitForSingleObject(&waits[i]->done, Executive, KernelMode, FALSE, nullptr);
        out.push_back(waits[i]->status);
        IoFreeIrp(irps[i]);
    }
    return out;
}

NTSTATUS System::SetDevicePower(DeviceNode* node, DEVICE_POWER_STATE state) {
    if (!impl_->StateIs(node, {NodeState::Started, NodeState::Stopped, NodeState::SurpriseRemoved}))
        return STATUS_INVALID_DEVICE_STATE;
    PowerWait w{};
    KeInitializeEvent(&w.done, NotificationEvent, FALSE);
    POWER_STATE ps;
    ps.DeviceState = state;
    NTSTATUS st;
    {
        UncountedScope uncounted;
        st = PoRequestPowerIrp(node->pdo, IRP_MN_SET_POWER, ps, DevicePowerDone, &w, nullptr);
    }
    if (st != STATUS_PENDING) return st;
    KeWaitForSingleObject(&w.done, Executive, KernelMode, FALSE, nullptr);
    return w.status;
}

}  // namespace km
