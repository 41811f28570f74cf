// The multi-rate coder library of one series, loaded from the build's bin
// folder (TETHRA_BIN_DIR) for the tests that call its export.
#ifndef TETHRA_TESTS_MRC_TEST_LIBRARY_H
#define TETHRA_TESTS_MRC_TEST_LIBRARY_H

#include <dlfcn.h>

#include <string>

#include "tethra/codec_contract.h"

namespace mrctest {

class Library {
public:
    explicit Library(int series)
        : handle_(dlopen((std::string(TETHRA_BIN_DIR) + "/libvlmrc" + std::to_string(series) + ".so").c_str(),
                         RTLD_NOW | RTLD_LOCAL)),
          series_(series) {}
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    VlmrcExport Export() const {
        return handle_ ? reinterpret_cast<VlmrcExport>(dlsym(handle_, series_ == 2 ? "vlmrc2" : "vlmrc1")) : nullptr;
    }

private:
    void* handle_;
    int series_;
};

}  // namespace mrctest

#endif
