// Progress text of the multi-rate coder programs and libraries on the
// standard error stream.  They write a short line for every frame, and the
// operation counter one for every filter conversion: tens of thousands of
// lines a minute, each a system call of its own on the unbuffered stream.
// ProgressText keeps the text and writes it in one piece once 100 ms have
// passed since the last write, once 64 KiB are pending, when
// FlushProgressText is called and at exit,
// so the stream receives the same bytes in the same order, and a terminal
// shows the same lines, just fewer times a second.
//
// Whoever writes anything else to either stream while progress text may be
// pending calls FlushProgressText first, so that the two keep their order.
#ifndef TETHRA_PROGRESS_TEXT_H
#define TETHRA_PROGRESS_TEXT_H

#include <chrono>
#include <cstddef>

namespace tethra {

// Longest time text waits before it is written.
inline constexpr std::chrono::milliseconds kProgressFlushInterval{100};
// Most text that waits: more is written at once, however recent the last
// write.
inline constexpr size_t kProgressMostPending = size_t{64} << 10;

// Appends printf-formatted text.
void ProgressText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends text as it stands.
void ProgressTextRaw(const char* text, size_t length);
// Writes the pending text now.
void FlushProgressText();

}  // namespace tethra

#endif
