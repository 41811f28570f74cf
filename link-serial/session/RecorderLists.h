// The recorder's lists as the link knows them: the typed records of the MSG,
// STUDY and FILE modes, one list per page of the main window.  This is the
// one place that holds them; the window shows them through a table model and
// follows the row signals.  Row r of a list always holds record number r + 1,
// as on the recorder: a delete moves the records after it up one number.
#pragma once

#include "SerialFrames.h"

#include <QObject>
#include <QStringList>
#include <array>
#include <vector>

namespace tethra::serial {

// Pages of the main window; the page names the mode of every command.
enum Page { PageMsg = 0, PageStudy = 1, PageFile = 2 };
constexpr int kPageCount = 3;
ModeCode ModeOfPage(int page);

class RecorderLists : public QObject {
    Q_OBJECT
public:
    // Column count of every list: the number and three texts.
    static constexpr int kColumns = 4;

    int count(int page) const;
    // The records of an audio page (PageMsg, PageStudy).
    const std::vector<AudioListEntry>& audio(int page) const;
    // The records of the FILE page.
    const std::vector<FileListEntry>& files() const { return files_; }
    // The texts of a row as shown: the number, then rate, length and
    // creation time (audio) or name, size and date (files).
    QString text(int page, int row, int column) const;
    QStringList rowTexts(int page, int row) const;

    // After Connect: the records read in the list sections (audio of
    // section 1 to MSG, of section 4 to STUDY; the file records).  Each list
    // takes its records up to the first that is not the next number, so one
    // bad entry in one mode does not hide the lists of the others.
    void Fill(const std::vector<AudioListEntry>& audio, const std::vector<FileListEntry>& files);
    void Clear();
    // A new record at the end of a page's list; it takes the next number.
    void Append(int page, AudioListEntry record);
    void Append(FileListEntry record);
    // Removes record number from the page's list; the later records move up.
    void Remove(int page, int number);

    // The page's list holds every record the recorder listed for its mode:
    // false when the recorder's numbering had a gap and the list stops
    // there (Fill), or when more records were found beyond a gap later.
    // The recorder's record count is then not known.
    bool holdsAll(int page) const;
    void SetHoldsAll(int page, bool all);
    // The recorder told of a new record (its prompt) while the link was
    // busy: the lists may lack it until they are read again.  The prompt
    // does not say which mode, so every page is out of date.
    bool outOfDate(int page) const;
    void MarkOutOfDate();
    void SetUpToDate(int page);

signals:
    void aboutToReset(int page);
    void wasReset(int page);
    void rowsAboutToBeInserted(int page, int first, int last);
    void rowsInserted(int page, int first, int last);
    void rowsAboutToBeRemoved(int page, int first, int last);
    void rowsRemoved(int page, int first, int last);
    void rowsChanged(int page, int first, int last);

private:
    std::vector<AudioListEntry>& audioOf(int page);
    template <typename Entry>
    void Reset(int page, std::vector<Entry>& list, std::vector<Entry> records);

    std::array<std::vector<AudioListEntry>, 2> audio_;  // PageMsg, PageStudy
    std::vector<FileListEntry> files_;
    std::array<bool, kPageCount> holdsAll_{true, true, true};
    std::array<bool, kPageCount> outOfDate_{};
};

}  // namespace tethra::serial
