#include <tethra/devio/devio.h>
#include <tethra/kernel/system.h>

#include <limits>

namespace tethra::devio {

namespace {

std::u16string Widen(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (unsigned char c : s) out.push_back(c);
    return out;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max();

}  // namespace

std::vector<std::string> EnumerateInterfaces(const km::GUID& interfaceClass) {
    std::vector<std::string> out;
    for (auto& link : km::IoGetDeviceInterfaces(interfaceClass)) out.push_back(Narrow(link));
    return out;
}

Handle::~Handle() { Close(); }

Handle::Handle(Handle&& other) noexcept : file_(other.file_.exchange(nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = other.file_.exchange(nullptr);
    }
    return *this;
}

int32_t Handle::Close() {
    km::FILE_OBJECT* file = file_.exchange(nullptr);
    if (!file) return km::STATUS_SUCCESS;
    return km::IoCloseFile(file);
}

int32_t Open(const std::string& path, uint32_t access, Handle& out) {
    out.Close();
    km::FILE_OBJECT* file = nullptr;
    km::NTSTATUS st = km::IoOpenFile(Widen(path), access, &file);
    if (km::NT_SUCCESS(st)) out.file_ = file;
    return st;
}

IoResult Read(Handle& handle, void* buffer, size_t length, int64_t offset) {
    km::FILE_OBJECT* file = handle.file_.load();
    if (!file) return {km::STATUS_INVALID_HANDLE, 0};
    if (length > kMaxLength) return {km::STATUS_INVALID_PARAMETER, 0};
    auto io = km::IoReadFile(file, buffer, static_cast<km::ULONG>(length), offset);
    return {io.Status, io.Information};
}

IoResult Write(Handle& handle, const void* buffer, size_t length, int64_t offset) {
    km::FILE_OBJECT* file = handle.file_.load();
    if (!file) return {km::STATUS_INVALID_HANDLE, 0};
    if (length > kMaxLength) return {km::STATUS_INVALID_PARAMETER, 0};
    auto io = km::IoWriteFile(file, buffer, static_cast<km::ULONG>(length), offset);
    return {io.Status, io.Information};
}

IoResult DeviceControl(Handle& handle, uint32_t code, const void* input, size_t inputLength, void* output,
                       size_t outputLength) {
    km::FILE_OBJECT* file = handle.file_.load();
    if (!file) return {km::STATUS_INVALID_HANDLE, 0};
    if (inputLength > kMaxLength || outputLength > kMaxLength) return {km::STATUS_INVALID_PARAMETER, 0};
    auto io = km::IoDeviceControlFile(file, code, input, static_cast<km::ULONG>(inputLength), output,
                                      static_cast<km::ULONG>(outputLength));
    return {io.Status, io.Information};
}

void CancelIo(Handle& handle) {
    if (km::FILE_OBJECT* file = handle.file_.load()) km::IoCancelFileIo(file);
}

UserBuffer::UserBuffer(const void* data, size_t length) : address_(km::MmMapUserRange(data, length)) {}
UserBuffer::~UserBuffer() { km::MmUnmapUserRange(address_); }

}  // namespace tethra::devio
