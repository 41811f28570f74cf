/*
 * Wraps dlopen and dlsym for one coder library. Open checks that the folder is absolute and the
 * name plain, then loads exactly that file. Symbol looks up an export in the open handle, and
 * Close or the destructor unloads it.
 */
#include "tethra/codeclib/codec_library.h"

#include <dlfcn.h>

namespace tethra {

CodecLibrary::~CodecLibrary() { Close(); }

std::string CodecLibrary::FileName(std::string_view library_name) {
    return "lib" + std::string(library_name) + ".so";
}

bool CodecLibrary::Open(const std::filesystem::path& folder, const std::string& file_name,
                        std::string* error) {
    // Reopening unloads any library this object already holds.
    Close();
    if (!folder.is_absolute()) {
        if (error) *error = "library folder is not an absolute path: " + folder.string();
        return false;
    }
    if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." ||
        file_name == "..") {
        if (error) *error = "not a plain library file name: " + file_name;
        return false;
    }
    // A path with a slash makes the loader take exactly this file.
    std::string path = (folder / file_name).string();
    // Clears any earlier message, so the one read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes missing symbols fail here instead of during the call; RTLD_LOCAL keeps the
    // library's symbols from later loads.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        if (error) *error = why ? why : ("cannot load " + path);
        return false;
    }
    return true;
}

void CodecLibrary::Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void* CodecLibrary::Symbol(const char* export_name, std::string* error) const {
    if (handle_ == nullptr) {
        if (error) *error = "no library loaded";
        return nullptr;
    }
    // Cleared so that a message read after dlsym comes from this lookup.
    dlerror();
    void* sym = dlsym(handle_, export_name);
    if (sym == nullptr && error) {
        const char* why = dlerror();
        *error = why ? why : (std::string("no export ") + export_name);
    }
    return sym;
}

}  // namespace tethra
