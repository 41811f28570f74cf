/*
 * Implements the case-blind comparison that the sorted arrays use, and the name list's insert,
 * remove and ascending sort.
 */
#include "SortArrays.h"

#include <algorithm>

namespace tethra::usb_link {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Only ASCII letters are folded; bytes compare unsigned, so UTF-8 bytes sort after all
        // ASCII.
        const auto x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // A shorter common prefix comes first: "ab" before "ABC" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void CSortStringArray::InsertAt(size_t index, std::string name) {
    // An index past the end appends.
    names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(std::min(index, names_.size())), std::move(name));
}

void CSortStringArray::RemoveAt(size_t index) {
    if (index < names_.size()) names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CSortStringArray::Sort() {
    BubbleSortByName(names_, SortOrder::Ascending, [](const std::string& s) { return std::string_view(s); });
}

}  // namespace tethra::usb_link
