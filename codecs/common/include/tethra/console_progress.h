// The progress callback of the console coder programs: the percent done on
// one line of standard output, rewritten in place.
#ifndef TETHRA_CONSOLE_PROGRESS_H
#define TETHRA_CONSOLE_PROGRESS_H

#include <cstdint>
#include <cstdio>

namespace tethra {

inline int PrintPercent(intptr_t, int32_t, int32_t, int32_t percent, int32_t) {
    std::printf("\r%3d%%", percent);
    std::fflush(stdout);
    return 0;
}

}  // namespace tethra

#endif
