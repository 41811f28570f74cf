// Messages from the helper process to its caller, one write each (well under
// PIPE_BUF, so never interleaved or split).
#ifndef TETHRA_CODECLIB_HOST_PROTOCOL_H
#define TETHRA_CODECLIB_HOST_PROTOCOL_H

#include <cstdint>
#include <cstring>
#include <string>

namespace tethra::host_protocol {

inline constexpr int kResultFd = 3;  // the pipe's write end in the helper

enum : char {
    kProgress = 'P',  // five int32: context, lower, upper, position, constant
    kResult = 'R',    // int32 status, int32 reserved, double version
    kError = 'E',     // int32 host status, uint16 length, text
};

inline constexpr size_t kProgressSize = 1 + 5 * 4;
inline constexpr size_t kResultSize = 1 + 4 + 4 + 8;
inline constexpr size_t kMaxErrorText = 400;

}  // namespace tethra::host_protocol

#endif
