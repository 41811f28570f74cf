// One recorder list (MSG, STUDY or FILE) as a table for the main window's
// views: the rows of RecorderLists for one page, the number and three texts
// per row as shown, following the lists' row signals.  A selected row gives
// its record number from the typed record.
#pragma once

#include "RecorderLists.h"

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndexList>
#include <QStringList>

namespace tethra::serial {

class RecorderListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    RecorderListModel(const RecorderLists& lists, int page, QStringList headers, QObject* parent = nullptr);

    int page() const { return page_; }
    // The record number of the row of an index; 0 for an invalid index.
    int recordNumber(const QModelIndex& index) const;
    // The record numbers of the rows of the indexes, in row order, each once.
    QList<int> recordNumbers(const QModelIndexList& indexes) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The size column of the FILE list is aligned right.
    bool rightAligned(int column) const { return page_ == PageFile && column == 2; }

    const RecorderLists& lists_;
    const int page_;
    const QStringList headers_;
};

}  // namespace tethra::serial
