/*
 * Implements the devio calls over the kernel model's user-mode I/O functions. A Handle owns one
 * FILE_OBJECT; every I/O call goes through WithFile, which counts itself in users_ under the
 * mutex, so Close can mark the handle closing, cancel its pending requests until users_ drops to
 * zero, and only then call IoCloseFile. Paths pass in as 8-bit strings widened byte by byte and
 * come back narrowed to ASCII. Lengths above the uint32_t range are refused before any driver is
 * reached.
 */
#include <tethra/devio/devio.h>
#include <tethra/kernel/system.h>

#include <chrono>
#include <limits>

namespace tethra::devio {

namespace {

// Each byte becomes one UTF-16 unit of the same value, e.g. byte 0xE9 gives U+00E9; multibyte
// UTF-8 is not decoded.
std::u16string Widen(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (unsigned char c : s) out.push_back(c);
    return out;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    // Anything outside ASCII, e.g. U+00E9, becomes '?'.
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The driver calls take lengths as km::ULONG, so larger lengths are refused instead of being cast.
constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max();

}  // namespace

std::vector<std::string> EnumerateInterfaces(const km::GUID& interfaceClass) {
    std::vector<std::string> out;
    for (auto& link : km::IoGetDeviceInterfaces(interfaceClass)) out.push_back(Narrow(link));
    return out;
}

Handle::~Handle() { Close(); }

// Detach runs under the other handle's mutex and Adopt under this one's.
Handle::Handle(Handle&& other) noexcept { Adopt(other.Detach()); }

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        // The old file is closed first, waiting for its users, before the other's file is taken
        // over.
        Close();
        Adopt(other.Detach());
    }
    return *this;
}

bool Handle::valid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr && !closing_;
}

km::FILE_OBJECT* Handle::Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once Close has begun, no new user can enter, so the count it waits on only falls.
    if (!file_ || closing_) return nullptr;
    ++users_;
    return file_;
}

void Handle::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The last user leaving wakes a Close waiting on idle_.
    if (--users_ == 0) idle_.notify_all();
}

void Handle::Adopt(km::FILE_OBJECT* file) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = file;
}

km::FILE_OBJECT* Handle::Detach() {
    // Only an idle handle is moved from: nothing else uses it then.
    std::lock_guard<std::mutex> lock(mutex_);
    km::FILE_OBJECT* file = file_;
    file_ = nullptr;
    return file;
}

int32_t Handle::Close() {
    km::FILE_OBJECT* file;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // An invalid handle, or one another thread is already closing, returns success at once
        // without waiting.
        if (!file_ || closing_) return km::STATUS_SUCCESS;
        closing_ = true;
        file = file_;
        // Calls on other threads may be blocked in the driver, or about to
        // enter it: cancel until every one of them has returned.
        while (users_ > 0) {
            // The mutex is dropped around the cancel so users returning from the driver can take
            // it in Release.
            lock.unlock();
            km::IoCancelFileIo(file);
            lock.lock();
            // The wait is timed so the cancel is repeated for calls that entered the driver after
            // the previous cancel.
            idle_.wait_for(lock, std::chrono::milliseconds(10), [this] { return users_ == 0; });
        }
        file_ = nullptr;
        // With file_ cleared and closing_ reset the handle is simply invalid and can be opened
        // again.
        closing_ = false;
    }
    // The file is closed outside the mutex, after every user has left.
    return km::IoCloseFile(file);
}

int32_t Open(const std::string& path, uint32_t access, Handle& out) {
    // Whatever out held is closed first; on failure out stays invalid and the status is returned.
    out.Close();
    km::FILE_OBJECT* file = nullptr;
    km::NTSTATUS st = km::IoOpenFile(Widen(path), access, &file);
    if (km::NT_SUCCESS(st)) out.Adopt(file);
    return st;
}

IoResult Read(Handle& handle, void* buffer, size_t length, int64_t offset) {
    // The check comes before WithFile, so an oversize request never acquires the file.
    if (length > kMaxLength) return {km::STATUS_INVALID_PARAMETER, 0};
    return handle.WithFile(
        [&](km::FILE_OBJECT* file) { return km::IoReadFile(file, buffer, static_cast<km::ULONG>(length), offset); });
}

IoResult Write(Handle& handle, const void* buffer, size_t length, int64_t offset) {
    if (length > kMaxLength) return {km::STATUS_INVALID_PARAMETER, 0};
    return handle.WithFile(
        [&](km::FILE_OBJECT* file) { return km::IoWriteFile(file, buffer, static_cast<km::ULONG>(length), offset); });
}

IoResult DeviceControl(Handle& handle, uint32_t code, const void* input, size_t inputLength, void* output,
                       size_t outputLength) {
    if (inputLength > kMaxLength || outputLength > kMaxLength) return {km::STATUS_INVALID_PARAMETER, 0};
    return handle.WithFile([&](km::FILE_OBJECT* file) {
        return km::IoDeviceControlFile(file, code, input, static_cast<km::ULONG>(inputLength), output,
                                       static_cast<km::ULONG>(outputLength));
    });
}

void CancelIo(Handle& handle) {
    // Holding the file as a user keeps Close from closing it during the cancel; an invalid or
    // closing handle does nothing.
    if (km::FILE_OBJECT* file = handle.Acquire()) {
        km::IoCancelFileIo(file);
        handle.Release();
    }
}

// The 32-bit address stays mapped for exactly this object's lifetime.
UserBuffer::UserBuffer(const void* data, size_t length) : address_(km::MmMapUserRange(data, length)) {}
UserBuffer::~UserBuffer() { km::MmUnmapUserRange(address_); }

}  // namespace tethra::devio
