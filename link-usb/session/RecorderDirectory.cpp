/*
 * Reads a mode's directory from the recorder over "PIPE00" and keeps each mode's rows and cache
 * file in step with the recorder. Both free readers reset the pipe, send the mode's request and
 * open the pipe, then drain records through ReadRecords. RecorderDirectory builds on them: Read
 * hands its outcome to TakeRead, ReadNewRecord appends a single row or falls back to Read, and
 * DeleteRecord and Format change the recorder first and touch the rows and cache only when the
 * command succeeds.
 */
#include "RecorderDirectory.h"

namespace tethra::usb_link {

namespace {

// Reads 16-byte blocks from the open IN pipe until an empty read, handing
// each whole record of the mode to `take`.
UsbFault ReadRecords(const UsbAccess& access, devio::Handle& pipe, int mode,
                     const std::function<void(const RecordRow&)>& take) {
    // A record may span several blocks: with a record length of 32, the first block leaves 16
    // bytes and the loop continues, and the second completes the record.
    const size_t recordLength = RecordLength(mode);
    std::vector<uint8_t> record;
    for (;;) {
        uint8_t block[kDirectoryBlockLength] = {};
        size_t got = 0;
        if (UsbFault f = access.Read(pipe, block, sizeof block, got); f != UsbFault::None) return f;
        if (got == 0) break;
        // Any partial block fails the read, even when the record bytes so far would suffice.
        if (got != sizeof block) return UsbFault::ShortReply;
        record.insert(record.end(), block, block + got);
        if (record.size() < recordLength) continue;
        take(*ParseRecord(mode, record));
        record.clear();
    }
    // Leftover bytes mean the last record was cut off by the empty read.
    return record.empty() ? UsbFault::None : UsbFault::ShortReply;
}

void SetFirst(RecordRow& row, bool first) {
    // The lambda sets the field on whichever alternative the variant holds, so every alternative
    // needs a firstRow member.
    std::visit([first](auto& r) { r.firstRow = first; }, row);
}

void SetNumber(RecordRow& row, uint32_t number) {
    std::visit([number](auto& r) { r.number = number; }, row);
}

}  // namespace

UsbFault ReadDirectoryRows(const UsbAccess& access, int mode, std::vector<RecordRow>& rows,
                           const std::function<void()>& onRecord, const std::function<void()>& afterReset) {
    rows.clear();
    if (UsbFault f = access.ResetUsbPipe("PIPE00"); f != UsbFault::None) return f;
    // This runs after the reset and before the directory request; ListenDirectory reads the free
    // space here.
    if (afterReset) afterReset();
    if (UsbFault f = access.SendUsbCommand(ReadDirectoryIndex(mode), 0); f != UsbFault::None) return f;
    devio::Handle pipe;
    if (UsbFault f = access.OpenUsbPipe("PIPE00", pipe); f != UsbFault::None) return f;
    UsbFault f = ReadRecords(access, pipe, mode, [&](const RecordRow& row) {
        if (onRecord) onRecord();
        // onRecord has already fired, so progress also counts the skipped zero-numbered records.
        if (RowNumber(row) == 0) return;
        rows.push_back(row);
        SetFirst(rows.back(), rows.size() == 1);
    });
    // On failure the caller never sees a partial list.
    if (f != UsbFault::None) rows.clear();
    return f;
}

UsbFault ReadRecordRow(const UsbAccess& access, int mode, uint32_t number, RecordRow& row) {
    const int32_t value = RecordNumberValue(number);
    // A number with no valid value is rejected before any USB traffic.
    if (value < 0) return UsbFault::BadArgument;
    if (UsbFault f = access.ResetUsbPipe("PIPE00"); f != UsbFault::None) return f;
    if (UsbFault f = access.SendUsbCommand(ReadRecordIndex(mode), value); f != UsbFault::None) return f;
    devio::Handle pipe;
    if (UsbFault f = access.OpenUsbPipe("PIPE00", pipe); f != UsbFault::None) return f;
    std::vector<RecordRow> got;
    if (UsbFault f = ReadRecords(access, pipe, mode, [&](const RecordRow& r) { got.push_back(r); });
        f != UsbFault::None)
        return f;
    // No record at all counts as a short reply, and more than one as the wrong record.
    if (got.size() != 1) return got.empty() ? UsbFault::ShortReply : UsbFault::WrongRecord;
    if (RowNumber(got[0]) != number) return UsbFault::WrongRecord;
    row = got[0];
    return UsbFault::None;
}

UsbFault RecorderDirectory::Read(const UsbAccess& access, int mode, const std::function<void()>& onRecord) {
    std::vector<RecordRow> rows;
    UsbFault f = ReadDirectoryRows(access, mode, rows, onRecord);
    TakeRead(mode, f, rows);
    return f;
}

void RecorderDirectory::TakeRead(int mode, UsbFault fault, const std::vector<RecordRow>& rows) {
    // A successful read that lists no rows also drops the cache, just like a failure.
    if (fault != UsbFault::None || rows.empty()) {
        Forget(mode);
        return;
    }
    rows_[static_cast<size_t>(mode)] = rows;
    if (cache_) {
        bool written = true;
        // Once one append fails, the && skips the remaining appends.
        for (const RecordRow& row : rows) written = written && cache_->AppendCacheLine(row, mode, true);
        // A cache that could not be written whole is not kept.
        if (!written) cache_->RemoveModeCache(mode);
    }
}

bool RecorderDirectory::ListFromCache(int mode) {
    if (!cache_) return false;
    auto rows = cache_->ListFromCache(mode);
    if (!rows) return false;
    rows_[static_cast<size_t>(mode)] = std::move(*rows);
    return true;
}

RecorderDirectory::NewRecordRead RecorderDirectory::ReadNewRecord(const UsbAccess& access, int mode,
                                                                  uint32_t number) {
    auto& rows = rows_[static_cast<size_t>(mode)];
    NewRecordRead read;
    // With 4 rows, number 5 is read on its own, while 0 or 7 goes straight to a full read. A
    // failed single read also falls through, so both fields end up set.
    if (number != 0 && rows.size() + 1 == number) {
        RecordRow row;
        read.record = ReadRecordRow(access, mode, number, row);
        if (read.record == UsbFault::None) {
            SetFirst(row, false);
            rows.push_back(row);
            // A cache line that cannot be appended would leave the cache out of step, so the whole
            // mode cache is dropped.
            if (cache_ && !cache_->AppendCacheLine(row, mode, false)) cache_->RemoveModeCache(mode);
            return read;
        }
    }
    read.directory = Read(access, mode);
    return read;
}

void RecorderDirectory::NoteStored(int mode, const TransferEntry& file) {
    // at() throws for an out-of-range mode here, where the other members index without a check.
    stored_.at(static_cast<size_t>(mode)).push_back(file);
}

UsbFault RecorderDirectory::DeleteRecord(const UsbAccess& access, int mode, uint32_t number) {
    auto& rows = rows_[static_cast<size_t>(mode)];
    // number is 1-based and must name an existing row before the delete is sent.
    if (number == 0 || number > rows.size()) return UsbFault::BadArgument;
    const int32_t value = RecordNumberValue(number);
    if (value < 0) return UsbFault::BadArgument;
    if (UsbFault f = access.SendUsbCommand(DeleteRecordIndex(mode), value); f != UsbFault::None) return f;
    rows.erase(rows.begin() + (number - 1));
    // After deleting row 2 of 4, the remaining rows are renumbered 1, 2 and 3.
    Renumber(mode);
    // The cache line index is 0-based, hence number - 1.
    if (cache_ && !cache_->DeleteCacheLine(mode, static_cast<int>(number - 1))) cache_->RemoveModeCache(mode);
    return UsbFault::None;
}

UsbFault RecorderDirectory::Format(const UsbAccess& access) {
    if (UsbFault f = access.SendUsbCommand(kFormatIndex, 0); f != UsbFault::None) return f;
    for (int mode = 0; mode < kModeCount; ++mode) {
        Forget(mode);
        stored_[static_cast<size_t>(mode)].clear();
    }
    return UsbFault::None;
}

void RecorderDirectory::Forget(int mode) {
    rows_[static_cast<size_t>(mode)].clear();
    // stored_ is left alone here; only Format clears it.
    if (cache_) cache_->RemoveModeCache(mode);
}

void RecorderDirectory::Renumber(int mode) {
    auto& rows = rows_[static_cast<size_t>(mode)];
    for (size_t i = 0; i < rows.size(); ++i) SetNumber(rows[i], static_cast<uint32_t>(i + 1));
}

}  // namespace tethra::usb_link
