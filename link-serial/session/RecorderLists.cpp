/*
 * Keeps the recorder's MSG, STUDY and FILE lists and reports every change to a view through reset
 * and row signals. Fill replaces each list from a Connect answer, cutting it at the first break in
 * the numbering. Append and Remove then edit single rows so that row r keeps number r + 1. Two
 * flags per page, holdsAll_ and outOfDate_, are stored here for the link to decide which pages to
 * read again.
 */
#include "RecorderLists.h"

#include <algorithm>
#include <stdexcept>

namespace tethra::serial {

// Any page other than STUDY or FILE, out-of-range values included, maps to the MSG mode.
ModeCode ModeOfPage(int page) {
    switch (page) {
    case PageStudy: return ModeCode::Study;
    case PageFile: return ModeCode::File;
    default: return ModeCode::Msg;
    }
}

namespace {

// The list section of the recorder's Connect answer that fills an audio page.
int SectionOfPage(int page) { return page == PageMsg ? 1 : 4; }

// Restores the numbering from index from on; for example, the entry at index 2 gets number 3.
template <typename Entry>
void Renumber(std::vector<Entry>& list, size_t from) {
    for (size_t i = from; i < list.size(); ++i)
        list[i].number = static_cast<int>(i) + 1;
}

}  // namespace

const std::vector<AudioListEntry>& RecorderLists::audio(int page) const {
    // PageMsg and PageStudy are 0 and 1, so the page indexes audio_ directly; any other page
    // throws.
    if (page != PageMsg && page != PageStudy)
        throw std::out_of_range("not an audio page");
    return audio_[static_cast<size_t>(page)];
}

std::vector<AudioListEntry>& RecorderLists::audioOf(int page) {
    // Reuses the const accessor's page check; the list belongs to this object, reached through a
    // non-const member.
    return const_cast<std::vector<AudioListEntry>&>(audio(page));
}

int RecorderLists::count(int page) const {
    if (page == PageFile)
        return static_cast<int>(files_.size());
    if (page == PageMsg || page == PageStudy)
        return static_cast<int>(audio(page).size());
    return 0;
}

QString RecorderLists::text(int page, int row, int column) const {
    // A row outside the list, or any row of an unknown page (count 0), gives an empty text. This
    // also keeps audio() from being reached with a bad page.
    if (row < 0 || row >= count(page))
        return {};
    const auto at = static_cast<size_t>(row);
    if (page == PageFile) {
        const FileListEntry& e = files_[at];
        switch (column) {
        case 0: return QString::number(e.number);
        case 1: return QString::fromStdString(e.name);
        case 2: return QString::fromStdString(e.sizeText);
        case 3: return QString::fromStdString(e.dateText);
        default: return {};
        }
    }
    const AudioListEntry& e = audio(page)[at];
    switch (column) {
    case 0: return QString::number(e.number);
    case 1: return QString::fromStdString(e.rateText);
    case 2: return QString::fromStdString(e.lengthText);
    case 3: return QString::fromStdString(e.createdText);
    default: return {};
    }
}

QStringList RecorderLists::rowTexts(int page, int row) const {
    QStringList out;
    for (int c = 0; c < kColumns; ++c)
        out << text(page, row, c);
    return out;
}

template <typename Entry>
void RecorderLists::Reset(int page, std::vector<Entry>& list, std::vector<Entry> records) {
    // The view is told before and after the whole list is swapped, so a table model can drop its
    // old rows first and read the new ones after.
    emit aboutToReset(page);
    list = std::move(records);
    emit wasReset(page);
}

void RecorderLists::Fill(const std::vector<AudioListEntry>& audio, const std::vector<FileListEntry>& files) {
    for (int page : {PageMsg, PageStudy}) {
        std::vector<AudioListEntry> list;
        bool all = true;
        for (const auto& e : audio) {
            if (e.section != SectionOfPage(page))
                continue;
            // Example: section-1 numbers 1, 2, 4 give an MSG list of 1 and 2 with holdsAll false.
            // Entries of other sections are skipped and do not break the run.
            if (e.number <= 0 || e.number != static_cast<int>(list.size()) + 1) {
                all = false;
                break;
            }
            list.push_back(e);
        }
        Reset(page, audioOf(page), std::move(list));
        holdsAll_[static_cast<size_t>(page)] = all;
        // A fresh read clears the page's out-of-date mark.
        outOfDate_[static_cast<size_t>(page)] = false;
    }
    std::vector<FileListEntry> list;
    bool all = true;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileListEntry& e = files[i];
        // A record numbered 0 is none (a FILE section without files is one
        // such record): the list is whole when only such records follow.
        if (e.number == 0) {
            // The check includes this zero record. Example: numbers 1, 2, 0, 0 give a whole list
            // of two; 1, 0, 3 keep only record 1, with holdsAll false.
            all = std::all_of(files.begin() + static_cast<std::ptrdiff_t>(i), files.end(),
                              [](const FileListEntry& f) { return f.number == 0; });
            break;
        }
        if (e.number < 0 || e.number != static_cast<int>(list.size()) + 1) {
            all = false;
            break;
        }
        list.push_back(e);
    }
    Reset(PageFile, files_, std::move(list));
    holdsAll_[PageFile] = all;
    outOfDate_[PageFile] = false;
}

void RecorderLists::Clear() {
    for (int page : {PageMsg, PageStudy})
        Reset(page, audioOf(page), {});
    Reset(PageFile, files_, {});
    // Empty lists count as whole and current.
    holdsAll_.fill(true);
    outOfDate_.fill(false);
}

bool RecorderLists::holdsAll(int page) const {
    // Pages out of range read as false, and the setters ignore them.
    return page >= 0 && page < kPageCount && holdsAll_[static_cast<size_t>(page)];
}

void RecorderLists::SetHoldsAll(int page, bool all) {
    if (page >= 0 && page < kPageCount)
        holdsAll_[static_cast<size_t>(page)] = all;
}

bool RecorderLists::outOfDate(int page) const {
    return page >= 0 && page < kPageCount && outOfDate_[static_cast<size_t>(page)];
}

void RecorderLists::MarkOutOfDate() { outOfDate_.fill(true); }

void RecorderLists::SetUpToDate(int page) {
    if (page >= 0 && page < kPageCount)
        outOfDate_[static_cast<size_t>(page)] = false;
}

void RecorderLists::Append(int page, AudioListEntry record) {
    auto& list = audioOf(page);
    const int row = static_cast<int>(list.size());
    // Number and section come from the row, whatever the caller's record carried, so row r keeps
    // number r + 1.
    record.number = row + 1;
    record.section = SectionOfPage(page);
    emit rowsAboutToBeInserted(page, row, row);
    list.push_back(std::move(record));
    emit rowsInserted(page, row, row);
}

void RecorderLists::Append(FileListEntry record) {
    const int row = static_cast<int>(files_.size());
    record.number = row + 1;
    emit rowsAboutToBeInserted(PageFile, row, row);
    files_.push_back(std::move(record));
    emit rowsInserted(PageFile, row, row);
}

void RecorderLists::Remove(int page, int number) {
    const int row = number - 1;
    if (row < 0 || row >= count(page))
        return;
    // The row goes first, then the later rows take their new numbers: a
    // view sees each change with its own signal.
    emit rowsAboutToBeRemoved(page, row, row);
    const auto at = static_cast<size_t>(row);
    if (page == PageFile)
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(at));
    else
        audioOf(page).erase(audioOf(page).begin() + static_cast<std::ptrdiff_t>(at));
    emit rowsRemoved(page, row, row);
    // Removing the last row leaves nothing to renumber, so no rowsChanged is sent.
    if (row >= count(page))
        return;
    if (page == PageFile)
        Renumber(files_, at);
    else
        Renumber(audioOf(page), at);
    // Example: removing number 2 of four removes row 1. Rows 1 and 2 (old numbers 3 and 4) become
    // numbers 2 and 3, and rowsChanged(page, 1, 2) follows.
    emit rowsChanged(page, row, count(page) - 1);
}

}  // namespace tethra::serial
