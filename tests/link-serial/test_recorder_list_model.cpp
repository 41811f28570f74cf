// The table model the main window shows a recorder list through: the rows
// as shown, kept in step with RecorderLists, and typed record numbers for
// the selection.
#include "RecorderListModel.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>

using namespace tethra::serial;

namespace {

// Builds a parsed audio entry from a 16-byte record with rate code 4, zero hours and minutes and
// the given seconds, so its row shows "4.8Kbps" and a length such as "00:00:02"; the date bytes
// follow and every byte after them stays zero.
AudioListEntry Audio(int number, int section, uint8_t seconds) {
    const uint8_t r[16] = {static_cast<uint8_t>(number), 4, 0, 0, seconds, 4, 3, 7, 9, 5};
    return ParseAudioRecord(r, section);
}

// A FILE entry made directly, not parsed: its size text is the plain decimal size, so 1234 shows
// as "1234", under a fixed edit time that includes seconds.
FileListEntry File(int number, const std::string& name, uint64_t size) {
    FileListEntry e;
    e.number = number;
    e.name = name;
    e.size = size;
    e.sizeText = std::to_string(size);
    e.dateText = "2004-03-07 09:05:30";
    return e;
}

// The display texts of one column, top row first, read through the model's default role.
QStringList Column(const QAbstractItemModel& m, int column) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r, column).data().toString();
    return out;
}

}  // namespace

TEST(RecorderListModel, ShowsTheRowsOfItsPageAsTheListsChange) {
    tethra::testing::App();
    RecorderLists lists;
    RecorderListModel msg(lists, PageMsg, {"No.", "Rate", "Record Time", "Create Time"});
    RecorderListModel files(lists, PageFile, {"No.", "File Name", "Size", "Edit Time"});
    // Qt's own checker watches every signal and answer of both models.
    QAbstractItemModelTester checkMsg(&msg, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester checkFiles(&files, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // Three records of section 1 and one of section 4; the section 4 record belongs to another
    // page, so the MSG model shows only three rows.
    lists.Fill({Audio(1, 1, 1), Audio(2, 1, 2), Audio(3, 1, 3), Audio(1, 4, 9)}, {File(1, "a.txt", 1234)});
    ASSERT_EQ(msg.rowCount(), 3);
    EXPECT_EQ(msg.columnCount(), 4);
    EXPECT_EQ(Column(msg, 0), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(Column(msg, 1), (QStringList{"4.8Kbps", "4.8Kbps", "4.8Kbps"}));
    EXPECT_EQ(Column(msg, 2), (QStringList{"00:00:01", "00:00:02", "00:00:03"}));
    EXPECT_EQ(msg.headerData(2, Qt::Horizontal).toString(), "Record Time");
    EXPECT_EQ(Column(files, 1), QStringList{"a.txt"});
    EXPECT_EQ(Column(files, 2), QStringList{"1234"});
    // The FILE list's size column is aligned right, its caption too.
    const auto right = QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(files.index(0, 2).data(Qt::TextAlignmentRole), right);
    EXPECT_EQ(files.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole), right);
    // Only the FILE page's size column sets an alignment; MSG cells answer an invalid value.
    EXPECT_FALSE(msg.index(0, 2).data(Qt::TextAlignmentRole).isValid());

    // Removing record 1 drops its row and renumbers the rest: the records that were 2 and 3 now
    // show as 1 and 2, each with its own length.
    lists.Remove(PageMsg, 1);
    EXPECT_EQ(Column(msg, 0), (QStringList{"1", "2"}));
    EXPECT_EQ(Column(msg, 2), (QStringList{"00:00:02", "00:00:03"}));
    // An appended record takes the next row number, 3, not the 7 it was built with.
    lists.Append(PageMsg, Audio(7, 1, 42));
    EXPECT_EQ(Column(msg, 0), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(Column(files, 0), QStringList{"1"}) << "other pages' changes do not reach this model";
    lists.Clear();
    EXPECT_EQ(msg.rowCount(), 0);
    EXPECT_EQ(files.rowCount(), 0);
}

TEST(RecorderListModel, SelectionGivesTypedRecordNumbersThatFollowADelete) {
    tethra::testing::App();
    RecorderLists lists;
    lists.Fill({}, {File(1, "a", 1), File(2, "b", 2), File(3, "c", 3), File(4, "d", 4)});
    RecorderListModel model(lists, PageFile, {});
    // The selection lives in Qt's selection model over this model, so it follows the rows the
    // model reports as removed.
    QItemSelectionModel selection(&model);
    auto select = [&](int row) {
        selection.select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select(3);
    select(1);
    // Rows were selected as 3 then 1, yet the numbers come back in row order.
    EXPECT_EQ(model.recordNumbers(selection.selectedRows()), (QList<int>{2, 4})) << "in row order";
    // selectedIndexes gives one index per selected cell, yet each row's number appears once.
    EXPECT_EQ(model.recordNumbers(selection.selectedIndexes()), (QList<int>{2, 4})) << "each row once";
    // Record 1 goes: the selected records move up with their rows.
    lists.Remove(PageFile, 1);
    // Files b and d now sit in rows 0 and 2 and carry the numbers 1 and 3.
    EXPECT_EQ(model.recordNumbers(selection.selectedRows()), (QList<int>{1, 3}));
    EXPECT_EQ(model.index(0, 1).data().toString(), "b");
    // An invalid index stands for no record and gives 0.
    EXPECT_EQ(model.recordNumber(QModelIndex()), 0);
}
