// The recorder's lists: filled from the list sections, grown by a new
// record, renumbered after a delete, with the row signals a view follows.
#include "RecorderLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tethra::serial;

namespace {

// Parses a 16-byte audio record with the given number, rate code and seconds into an entry of the
// given section; hours and minutes are zero and the creation date bytes fixed.
AudioListEntry Audio(int number, int section, uint8_t rate, uint8_t seconds) {
    const uint8_t r[16] = {static_cast<uint8_t>(number), rate, 0, 0, seconds, 4, 3, 7, 9, 5};
    return ParseAudioRecord(r, section);
}

// A FILE entry with a fixed size of 100 and a date text with seconds.
FileListEntry File(int number, const std::string& name) {
    FileListEntry e;
    e.number = number;
    e.name = name;
    e.size = 100;
    e.sizeText = "100";
    e.dateText = "2004-03-07 09:05:30";
    return e;
}

// One page's column texts, read straight from RecorderLists::text with no model between.
std::vector<QString> Column(const RecorderLists& l, int page, int column) {
    std::vector<QString> out;
    for (int r = 0; r < l.count(page); ++r)
        out.push_back(l.text(page, r, column));
    return out;
}

// Every signal as "name page first last", in order.
struct SignalLog {
    // Each signal in arrival order, written as in the expected lists below, such as "-? 0 1 1" for
    // rows about to go on page 0, from row 1 to row 1.
    std::vector<std::string> events;
    explicit SignalLog(RecorderLists& l) {
        // Makes a slot that records the given name with the page and the first and last row of the
        // signal's range.
        auto add = [this](const char* name) {
            return [this, name](int page, int first, int last) {
                events.push_back(std::string(name) + " " + std::to_string(page) + " " + std::to_string(first) +
                                 " " + std::to_string(last));
            };
        };
        QObject::connect(&l, &RecorderLists::rowsAboutToBeInserted, add("+?"));
        QObject::connect(&l, &RecorderLists::rowsInserted, add("+"));
        QObject::connect(&l, &RecorderLists::rowsAboutToBeRemoved, add("-?"));
        QObject::connect(&l, &RecorderLists::rowsRemoved, add("-"));
        QObject::connect(&l, &RecorderLists::rowsChanged, add("~"));
        // The reset signals carry only the page, so their entries have no row range.
        QObject::connect(&l, &RecorderLists::aboutToReset,
                         [this](int page) { events.push_back("reset? " + std::to_string(page)); });
        QObject::connect(&l, &RecorderLists::wasReset,
                         [this](int page) { events.push_back("reset " + std::to_string(page)); });
    }
};

}  // namespace

TEST(RecorderLists, FillTakesEachSectionUpToItsFirstGap) {
    RecorderLists l;
    // MSG 1, 2, then 4 (a gap); TODO (section 2) is not shown; STUDY 1;
    // FILE 1, 2, then a record number 0.
    const std::vector<AudioListEntry> audio = {Audio(1, 1, 0, 1), Audio(2, 1, 1, 2), Audio(4, 1, 1, 4),
                                               Audio(1, 2, 1, 9), Audio(1, 4, 4, 7)};
    const std::vector<FileListEntry> files = {File(1, "a.txt"), File(2, "b.txt"), File(0, "z.txt")};
    // Audio entries go to a page by section, 1 to MSG and 4 to STUDY, while section 2 reaches no
    // page. MSG keeps 1 and 2 and stops at 4 because 3 is missing; FILE stops at the entry
    // numbered 0.
    l.Fill(audio, files);
    EXPECT_EQ(Column(l, PageMsg, 2), (std::vector<QString>{"00:00:01", "00:00:02"}));
    EXPECT_EQ(Column(l, PageStudy, 1), (std::vector<QString>{"4.8Kbps"}));
    EXPECT_EQ(Column(l, PageFile, 1), (std::vector<QString>{"a.txt", "b.txt"}));
    // Rate code 1 shows as "32Kbps"; the audio record holds no seconds of creation, so its time
    // ends in ":00", while the FILE row shows the seconds from its date text.
    EXPECT_EQ(l.rowTexts(PageMsg, 1), (QStringList{"2", "32Kbps", "00:00:02", "2004-03-07 09:05:00"}));
    EXPECT_EQ(l.rowTexts(PageFile, 0), (QStringList{"1", "a.txt", "100", "2004-03-07 09:05:30"}));
    l.Clear();
    for (int page : {PageMsg, PageStudy, PageFile})
        EXPECT_EQ(l.count(page), 0) << page;
}

TEST(RecorderLists, DeleteMovesTheLaterRecordsUpAndSignalsTheRows) {
    RecorderLists l;
    l.Fill({Audio(1, 1, 0, 1), Audio(2, 1, 0, 2), Audio(3, 1, 0, 3), Audio(4, 1, 0, 4)}, {});
    SignalLog log(l);
    // Removing record 2 takes away row 1, then reports rows 1 to 2 changed, because the two later
    // records were renumbered down by one; the lengths stay with their records.
    l.Remove(PageMsg, 2);
    EXPECT_EQ(Column(l, PageMsg, 0), (std::vector<QString>{"1", "2", "3"}));
    EXPECT_EQ(Column(l, PageMsg, 2), (std::vector<QString>{"00:00:01", "00:00:03", "00:00:04"}));
    // The entry's own number is rewritten too: the record that was 4 is now 3.
    EXPECT_EQ(l.audio(PageMsg)[2].number, 3);
    EXPECT_EQ(log.events, (std::vector<std::string>{"-? 0 1 1", "- 0 1 1", "~ 0 1 2"}));

    // The last record: nothing moves.  Numbers out of the list change nothing.
    log.events.clear();
    // Record 3 is now the last row, so only its removal is signalled. The second call finds no
    // record 3 among the two rows left, 0 is never a record number, and the empty STUDY page has
    // no record 1, so none of these signals anything.
    l.Remove(PageMsg, 3);
    l.Remove(PageMsg, 3);
    l.Remove(PageMsg, 0);
    l.Remove(PageStudy, 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"-? 0 2 2", "- 0 2 2"}));
    EXPECT_EQ(Column(l, PageMsg, 0), (std::vector<QString>{"1", "2"}));
}

TEST(RecorderLists, ANewRecordTakesTheNextNumber) {
    RecorderLists l;
    l.Fill({Audio(1, 4, 0, 1)}, {File(1, "a.txt")});
    SignalLog log(l);
    // Append puts the record after the last row and numbers it by its row, 2; the entry also takes
    // the section of the page it joins, 4, in place of the 1 it carried.
    l.Append(PageStudy, Audio(9, 1, 4, 42));  // the number the recorder gave is not the row's
    // The FILE Append takes no page; the file becomes row 1 and is numbered 2, whatever its 7.
    l.Append(File(7, "b.txt"));
    EXPECT_EQ(l.rowTexts(PageStudy, 1), (QStringList{"2", "4.8Kbps", "00:00:42", "2004-03-07 09:05:00"}));
    EXPECT_EQ(l.audio(PageStudy)[1].section, 4);
    EXPECT_EQ(l.rowTexts(PageFile, 1).value(0), "2");
    // Each insert is announced, then done, for one row on its page: STUDY is page 1 and FILE page
    // 2.
    EXPECT_EQ(log.events, (std::vector<std::string>{"+? 1 1 1", "+ 1 1 1", "+? 2 1 1", "+ 2 1 1"}));
}

TEST(RecorderLists, FillAndClearResetEveryPage) {
    RecorderLists l;
    SignalLog log(l);
    // Even empty input resets each of the three pages in turn, each reset announced before it is
    // done.
    l.Fill({}, {});
    EXPECT_EQ(log.events, (std::vector<std::string>{"reset? 0", "reset 0", "reset? 1", "reset 1", "reset? 2",
                                                    "reset 2"}));
}
