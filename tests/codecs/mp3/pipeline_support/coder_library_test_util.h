// Loading the coder libraries' exports and watching the progress they
// report.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tethra::testutil {

// Opens the library at path (handle keeps it open) and looks up one of its
// exports; null where either fails.
template <typename F>
F LoadExport(void*& handle, const std::string& path, const char* name) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return reinterpret_cast<F>(dlsym(handle, name));
}

// A progress callback that keeps each report's position in the
// std::vector<int> at ctx.
inline int RecordProgress(intptr_t ctx, int32_t, int32_t, int32_t pos, int32_t) {
    reinterpret_cast<std::vector<int>*>(ctx)->push_back(pos);
    return 0;
}

// A progress callback that checks each report is on the scale 0 to 100 in
// steps of 1 and keeps its position in the std::vector<int> at ctx.
inline int RecordPercentProgress(intptr_t ctx, int32_t lo, int32_t hi, int32_t pos, int32_t one) {
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(one, 1);
    reinterpret_cast<std::vector<int>*>(ctx)->push_back(pos);
    return 0;
}

}  // namespace tethra::testutil
