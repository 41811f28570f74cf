/*
 * A table model over one page of the recorder's lists. Each signal of RecorderLists is passed on
 * as the matching begin or end call of the model, but only when its page is this model's page, so
 * the views stay in step with resets, inserts, removals and changed rows. Cells are read from the
 * lists each time they are asked for; only the headers are kept here.
 */
#include "RecorderListModel.h"

#include <algorithm>

namespace tethra::serial {

RecorderListModel::RecorderListModel(const RecorderLists& lists, int page, QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), lists_(lists), page_(page), headers_(std::move(headers)) {
    // mine wraps a handler so that it runs only for this model's page: the page argument is
    // dropped and the row range, if any, is passed on.
    auto mine = [this](auto&& f) {
        return [this, f](int page, auto... rows) {
            if (page == page_)
                f(rows...);
        };
    };
    connect(&lists_, &RecorderLists::aboutToReset, this, mine([this] { beginResetModel(); }));
    connect(&lists_, &RecorderLists::wasReset, this, mine([this] { endResetModel(); }));
    connect(&lists_, &RecorderLists::rowsAboutToBeInserted, this,
            mine([this](int first, int last) { beginInsertRows({}, first, last); }));
    connect(&lists_, &RecorderLists::rowsInserted, this, mine([this](int, int) { endInsertRows(); }));
    connect(&lists_, &RecorderLists::rowsAboutToBeRemoved, this,
            mine([this](int first, int last) { beginRemoveRows({}, first, last); }));
    connect(&lists_, &RecorderLists::rowsRemoved, this, mine([this](int, int) { endRemoveRows(); }));
    connect(&lists_, &RecorderLists::rowsChanged, this, mine([this](int first, int last) {
                // A changed row range is repainted across every column, from the first to the
                // last.
                emit dataChanged(index(first, 0), index(last, RecorderLists::kColumns - 1));
            }));
}

int RecorderListModel::recordNumber(const QModelIndex& index) const {
    // An index of another model, or a row past the list's end, gives 0, which callers read as no
    // record.
    if (!index.isValid() || index.model() != this || index.row() >= lists_.count(page_))
        return 0;
    const auto at = static_cast<size_t>(index.row());
    return page_ == PageFile ? lists_.files()[at].number : lists_.audio(page_)[at].number;
}

// Several columns of one row count once: rows are sorted and made unique, so rows 3, 1 and 3 give
// the numbers of rows 1 and 3, in row order.
QList<int> RecorderListModel::recordNumbers(const QModelIndexList& indexes) const {
    QList<int> rows;
    for (const QModelIndex& i : indexes)
        if (recordNumber(i) > 0)
            rows << i.row();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<int> numbers;
    for (int row : rows)
        numbers << recordNumber(index(row, 0));
    return numbers;
}

int RecorderListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no rows beneath it.
    return parent.isValid() ? 0 : lists_.count(page_);
}

int RecorderListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RecorderLists::kColumns;
}

QVariant RecorderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lists_.count(page_))
        return {};
    if (role == Qt::DisplayRole)
        return lists_.text(page_, index.row(), index.column());
    if (role == Qt::TextAlignmentRole && rightAligned(index.column()))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant RecorderListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    // value() gives an empty string for a section beyond the given headers.
    if (role == Qt::DisplayRole)
        return headers_.value(section);
    if (role == Qt::TextAlignmentRole && rightAligned(section))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

}  // namespace tethra::serial
