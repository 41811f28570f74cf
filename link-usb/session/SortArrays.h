// Arrays sorted by name without regard to case: the rows of a folder
// listing (sorted on the listing's own thread) and plain name lists (the
// folder tree).  The sort is a bubble sort: it keeps equal names in the
// order they were added, and a folder's entries are few.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tethra::usb_link {

enum class SortOrder { Ascending = 0, Descending = 1 };

// <0, 0, >0 as a is before, equal to or after b, ASCII letters compared
// without regard to case (other bytes as they are).
int CompareNoCase(std::string_view a, std::string_view b);

// Passes over the elements until one swaps nothing; a pass swaps neighbours
// that are out of the given order by their names.
template <class T, class NameOf>
void BubbleSortByName(std::vector<T>& items, SortOrder order, NameOf nameOf) {
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 0; i + 1 < items.size(); ++i) {
            const int c = CompareNoCase(nameOf(items[i]), nameOf(items[i + 1]));
            if (order == SortOrder::Ascending ? c > 0 : c < 0) {
                std::swap(items[i], items[i + 1]);
                swapped = true;
            }
        }
    }
}

template <class Row>
concept NamedRow = requires(const Row& r) {
    { r.name } -> std::convertible_to<std::string_view>;
};

// Rows with a name, owned by the array.
template <NamedRow Row>
class CSortPtrArray {
public:
    void SetOrder(SortOrder order) { order_ = order; }
    SortOrder order() const { return order_; }
    void Add(std::unique_ptr<Row> row) { rows_.push_back(std::move(row)); }
    void InsertAt(size_t index, std::unique_ptr<Row> row) {
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(index, rows_.size())), std::move(row));
    }
    void RemoveAt(size_t index) {
        if (index < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    size_t size() const { return rows_.size(); }
    const Row& operator[](size_t index) const { return *rows_.at(index); }
    void Sort() {
        BubbleSortByName(rows_, order_, [](const std::unique_ptr<Row>& r) { return std::string_view(r->name); });
    }

private:
    std::vector<std::unique_ptr<Row>> rows_;
    SortOrder order_ = SortOrder::Ascending;
};

// Names, sorted ascending.
class CSortStringArray {
public:
    void Add(std::string name) { names_.push_back(std::move(name)); }
    void InsertAt(size_t index, std::string name);
    void RemoveAt(size_t index);
    size_t size() const { return names_.size(); }
    const std::string& operator[](size_t index) const { return names_.at(index); }
    const std::vector<std::string>& names() const { return names_; }
    void Sort();

private:
    std::vector<std::string> names_;
};

}  // namespace tethra::usb_link
