// Strict parsing of the coder programs' numeric arguments.
#ifndef TETHRA_CELP48_ARGS48_H
#define TETHRA_CELP48_ARGS48_H

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tethra::celp48 {

// Succeeds only when strtof consumes the whole string, reports no ERANGE and gives a finite value.
// On any failure out is left untouched. Leading whitespace is accepted, trailing characters are
// not.
inline bool ParseFloat48(const char* s, float& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(s, &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Same rules for a base-10 integer, which must also lie in lo..hi inclusive. A null or empty
// string fails before strtol is called.
inline bool ParseInt48(const char* s, long lo, long hi, long& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace tethra::celp48

#endif
