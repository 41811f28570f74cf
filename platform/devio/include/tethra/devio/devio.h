// What the USB link program calls to reach a driver's device interface:
// enumerate the interfaces of a class, open the device or a pipe by name,
// read, write, device control, close, and cancel a handle's pending I/O.
// Every call blocks until the driver completes the request.
#ifndef TETHRA_DEVIO_DEVIO_H
#define TETHRA_DEVIO_DEVIO_H

#include <tethra/kernel/wdm.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tethra::devio {

struct IoResult {
    int32_t status = 0;  // the driver's status (negative = failure)
    size_t bytes = 0;    // bytes moved or returned
    bool ok() const { return status >= 0; }
};

inline constexpr uint32_t kRead = km::GENERIC_READ;
inline constexpr uint32_t kWrite = km::GENERIC_WRITE;

// Paths of the present (enabled) interfaces of the class, in enumeration order.
std::vector<std::string> EnumerateInterfaces(const km::GUID& interfaceClass);

class Handle {
public:
    Handle() = default;
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const;
    explicit operator bool() const { return valid(); }
    // Closes the handle (a no-op on an invalid one); returns the close status.
    // Requests still pending on it, on other threads, are cancelled and have
    // returned before the handle goes away; calls made while it closes fail
    // as on an invalid handle.
    int32_t Close();

private:
    // A call holds the file object from Acquire to Release; Close waits for
    // every holder to leave before the object is closed and freed.
    km::FILE_OBJECT* Acquire();
    void Release();
    // Runs `call` on the file object between Acquire and Release; without a
    // file object the call fails as on an invalid handle, reaching no driver.
    template <class Call>
    IoResult WithFile(Call call) {
        km::FILE_OBJECT* file = Acquire();
        if (!file) return {km::STATUS_INVALID_HANDLE, 0};
        km::IO_STATUS_BLOCK io = call(file);
        Release();
        return {io.Status, io.Information};
    }
    void Adopt(km::FILE_OBJECT* file);
    km::FILE_OBJECT* Detach();

    friend int32_t Open(const std::string&, uint32_t, Handle&);
    friend IoResult Read(Handle&, void*, size_t, int64_t);
    friend IoResult Write(Handle&, const void*, size_t, int64_t);
    friend IoResult DeviceControl(Handle&, uint32_t, const void*, size_t, void*, size_t);
    friend void CancelIo(Handle&);
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    km::FILE_OBJECT* file_ = nullptr;
    int users_ = 0;
    bool closing_ = false;
};

// Opens an interface path, or the path followed by "\" and a pipe name.
int32_t Open(const std::string& path, uint32_t access, Handle& out);
IoResult Read(Handle& handle, void* buffer, size_t length, int64_t offset = 0);
IoResult Write(Handle& handle, const void* buffer, size_t length, int64_t offset = 0);
IoResult DeviceControl(Handle& handle, uint32_t code, const void* input, size_t inputLength, void* output,
                       size_t outputLength);
// Cancels what the handle has pending inside the driver; the blocked call
// returns with the driver's status (normally cancelled).
void CancelIo(Handle& handle);

// A buffer given to a driver by 32-bit address inside a record (such as the
// data address of a vendor-request record): mapped for as long as this lives.
class UserBuffer {
public:
    UserBuffer(const void* data, size_t length);
    ~UserBuffer();
    UserBuffer(const UserBuffer&) = delete;
    UserBuffer& operator=(const UserBuffer&) = delete;
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

}  // namespace tethra::devio

#endif
