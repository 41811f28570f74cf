/*
 * Simulates the recorder's vendor protocol on top of a usb::SimRecorder, whose control and bulk
 * OUT handlers the constructor points at OnControl and OnOut. OnControl checks each vendor setup
 * packet and either queues bulk IN data (directories, records, memory status, uploads) or sets
 * expect_ so the next OUT write is read as a clock, alarm, file header or data piece. OnOut
 * consumes that write and clears expect_ when the step ends. Records live in four per-mode lists;
 * all state sits under one mutex, and each change goes through ChangedLocked, which rewrites the
 * save file once SaveAfterChanges gave a path. Faults switch on refusals, stalls, and short or
 * silent replies.
 */
#include <tethra/usbsim/recorder.h>

#include <tethra/platform/rename_into_place.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tethra::usbsim {

using usb::SetupPacket;
using usb::SimRecorder;

namespace {

// Vendor request types with a device recipient: host-to-device (0x40) and device-to-host (0xC0),
// the only values OnControl accepts.
constexpr uint8_t kHostToDevice = 0x40;
constexpr uint8_t kDeviceToHost = 0xC0;
// Directory and record entries go to the host in 16-byte blocks.
constexpr size_t kBlock = 16;
// Size of a FILE-mode header, both sent in directories and uploads and expected from the host
// before a file download.
constexpr size_t kFileRecord = 128;
// Largest data piece one OUT write may carry; a shorter piece ends the download.
constexpr size_t kDataPiece = 128;

// Mode of a request code by its low nibble: 1 TODO, 2 MSG, 3 FILE, 4 STUDY.
int ModeOfCode(uint8_t code) {
    // The request families share the low nibble, so 0xA3, 0x13, 0x53, 0x23 and 0x43 all map to
    // kFile.
    switch (code & 0x0F) {
    case 1: return UsbRecorder::kTodo;
    case 2: return UsbRecorder::kMsg;
    case 3: return UsbRecorder::kFile;
    case 4: return UsbRecorder::kStudy;
    default: return -1;
    }
}

// Bytes per memory block for a unit code; unknown codes give 0, which makes BlocksOf count nothing
// and skips the room check in the Data step.
uint32_t UnitBytes(uint8_t code) {
    if (code >= 1 && code <= 3) return 4096;
    if (code >= 4 && code <= 5) return 8192;
    if (code >= 6 && code <= 7) return 16384;
    return 0;
}

// Bytes per second of the audio rate codes 0..4 (12.8, 32, 1.2, 2.0, 4.8 kbit/s).
constexpr uint32_t kBytesPerSecond[5] = {1600, 4000, 150, 250, 600};

// True for an empty range, so callers check the length themselves.
bool Digits(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Lowercase, two digits per byte; an empty vector becomes "-" so a whitespace-separated save line
// never loses a field.
std::string Hex(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "-";
    std::string out(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    return out;
}

// The value of one hex digit of either case, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits per byte, read in one pass (a record may hold megabytes).
bool FromHex(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    // "-" is the empty marker written by Hex.
    if (text == "-") return true;
    if (text.size() % 2) return false;
    out.resize(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

// The handlers capture this, so the destructor must clear them before the object goes away.
UsbRecorder::UsbRecorder(std::shared_ptr<usb::SimRecorder> device) : device_(std::move(device)) {
    device_->SetControlHandler([this](const SetupPacket& s) { return OnControl(s); });
    device_->SetOutHandler([this](uint8_t ep, const std::vector<uint8_t>& d) { return OnOut(ep, d); });
}

UsbRecorder::~UsbRecorder() {
    device_->SetControlHandler(nullptr);
    device_->SetOutHandler(nullptr);
}

void UsbRecorder::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

UsbRecorder::Faults UsbRecorder::GetFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// at() throws std::out_of_range for a mode outside 0..3.
std::vector<UsbRecorder::Record> UsbRecorder::Records(int mode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_.at(static_cast<size_t>(mode));
}

void UsbRecorder::AddRecord(int mode, Record record) {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_.at(static_cast<size_t>(mode)).push_back(std::move(record));
    ChangedLocked();
}

void UsbRecorder::AddSampleContents() {
    // Data size is seconds times the rate's bytes per second, and length splits the seconds into
    // hours, minutes, seconds: rate 4 for 83 s gives 49800 bytes and length {0, 1, 23}.
    auto audio = [](uint8_t rate, uint32_t seconds, std::array<uint8_t, 6> created) {
        Record r;
        r.rateCode = rate;
        r.length = {static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                    static_cast<uint8_t>(seconds % 60)};
        r.created = created;
        // The rate indexes kBytesPerSecond, so it must be 0..4.
        r.data.assign(seconds * kBytesPerSecond[rate], 0);
        for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = static_cast<uint8_t>(i * 7);
        return r;
    };
    AddRecord(kMsg, audio(1, 7, {26, 5, 9, 14, 30, 0}));
    AddRecord(kMsg, audio(4, 83, {26, 5, 10, 9, 5, 12}));
    AddRecord(kMsg, audio(0, 21, {26, 6, 1, 17, 45, 30}));
    AddRecord(kStudy, audio(4, 65, {26, 4, 2, 8, 0, 0}));
    Record notes;
    notes.name = "notes.txt";
    notes.created = {26, 3, 5, 2, 43, 57};
    std::string text = "Meeting at nine.\n";
    notes.data.assign(text.begin(), text.end());
    AddRecord(kFile, notes);
    Record table;
    table.name = "plan.csv";
    table.created = {26, 3, 6, 11, 0, 5};
    table.data.assign(1000, 'x');
    AddRecord(kFile, table);
}

std::array<uint8_t, 6> UsbRecorder::Clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
}

std::array<uint8_t, 2> UsbRecorder::Alarm() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarm_;
}

bool UsbRecorder::AlarmSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarmSet_;
}

void UsbRecorder::SetMemory(uint8_t unitCode, uint16_t totalBlocks) {
    std::lock_guard<std::mutex> lock(mutex_);
    unitCode_ = unitCode;
    totalBlocks_ = totalBlocks;
}

int UsbRecorder::Refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

// Rounds up and counts at least one block, even for no data: 1000 bytes at 4096 per block is 1,
// 8193 bytes at 8192 is 2.
uint32_t UsbRecorder::BlocksOf(const Record& r) const {
    const uint32_t unit = UnitBytes(unitCode_);
    if (unit == 0) return 0;
    return std::max<uint32_t>(1, static_cast<uint32_t>((r.data.size() + unit - 1) / unit));
}

uint32_t UsbRecorder::FreeBlocksLocked() const {
    // The fullMemory fault reports no room whatever is stored.
    if (faults_.fullMemory) return 0;
    uint64_t used = 0;
    for (const auto& mode : modes_)
        for (const auto& r : mode) used += BlocksOf(r);
    // Used can exceed the total (records loaded or added directly), so the result is clamped at
    // zero.
    return used >= totalBlocks_ ? 0 : static_cast<uint32_t>(totalBlocks_ - used);
}

// A record's number is its 1-based position, cut to a byte. Audio entries are 16 bytes: number,
// rate, hours, minutes, seconds, the first five creation bytes, then zeros. FILE entries are 128
// bytes: number, name in bytes 1..100, decimal size in 101..115, and twelve creation digits in
// 116..127.
std::vector<uint8_t> UsbRecorder::RecordBytesLocked(int mode, size_t index) const {
    const Record& r = modes_[static_cast<size_t>(mode)][index];
    const uint8_t number = static_cast<uint8_t>(index + 1);
    if (mode != kFile) {
        return {number,        r.rateCode,    r.length[0], r.length[1], r.length[2], r.created[0], r.created[1],
                r.created[2],  r.created[3],  r.created[4], 0,          0,           0,            0,
                0,             0};
    }
    std::vector<uint8_t> rec(kFileRecord, 0);
    rec[0] = number;
    std::copy_n(r.name.begin(), std::min<size_t>(r.name.size(), 100), rec.begin() + 1);
    // The size listed is the header's declared size when the record has one, not the bytes held.
    const std::string size = std::to_string(r.headSize.value_or(r.data.size()));
    std::copy_n(size.begin(), std::min<size_t>(size.size(), 15), rec.begin() + 101);
    // Twelve digits plus the terminator; % 100 keeps each field to two digits so the text always
    // fits.
    char digits[13];
    std::snprintf(digits, sizeof digits, "%02u%02u%02u%02u%02u%02u", r.created[0] % 100u, r.created[1] % 100u,
                  r.created[2] % 100u, r.created[3] % 100u, r.created[4] % 100u, r.created[5] % 100u);
    std::copy_n(digits, 12, rec.begin() + 116);
    return rec;
}

std::vector<uint8_t> UsbRecorder::Cut(std::vector<uint8_t> reply) const {
    // The shortReplies fault drops the final byte of a reply.
    if (faults_.shortReplies && !reply.empty()) reply.pop_back();
    return reply;
}

// Counts the refusal and answers with a stall; callers already hold the mutex.
SimRecorder::ControlReply UsbRecorder::Refuse() {
    ++refusals_;
    SimRecorder::ControlReply r;
    r.status = km::USBD_STATUS_STALL_PID;
    return r;
}

std::optional<SimRecorder::ControlReply> UsbRecorder::OnControl(const SetupPacket& s) {
    // Class and reserved request types are also passed back to SimRecorder.
    if ((s.bmRequestType & 0x60) != 0x40) return std::nullopt;  // standard requests: the device's own
    std::lock_guard<std::mutex> lock(mutex_);
    // Silence comes before every check, so even a malformed request gets no answer and no refusal
    // is counted.
    if (faults_.silentRequests) {
        SimRecorder::ControlReply r;
        r.silent = true;
        return r;
    }
    if (faults_.failRequests) return Refuse();

    const uint8_t code = s.bRequest;
    // Any request other than AbortDownload ends a pending download first, even one refused below.
    if (code != 0x88) BreakOffDownloadLocked();
    const bool in = code == 0x50 || code == 0x61 || (code >= 0x11 && code <= 0x14) || (code >= 0x51 && code <= 0x54);
    const uint16_t length = code == 0x23 ? 1 : code == 0x61 ? 10 : 0;
    // Direction, length and index must match exactly: ReadSpace (0x50) needs bmRequestType 0xC0,
    // wLength 0, wIndex 0.
    if (s.bmRequestType != (in ? kDeviceToHost : kHostToDevice) || s.wLength != length || s.wIndex != 0)
        return Refuse();
    const int mode = ModeOfCode(code);
    // The argument is wValue's high byte and the low byte must be zero: wValue 0x0300 selects
    // record 3.
    const uint32_t argument = s.wValue >> 8;
    if ((s.wValue & 0xFF) != 0) return Refuse();

    SimRecorder::ControlReply reply;
    // Slices whole 16-byte blocks; the entries passed in are 16 or 128 bytes long, so each slice
    // stays inside the vector.
    auto sendBlocks = [&](const std::vector<uint8_t>& bytes) {
        for (size_t at = 0; at < bytes.size(); at += kBlock)
            reply.followUp.push_back({SimRecorder::kBulkIn, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + kBlock)});
    };
    // Shortens the last block under shortReplies and then appends an empty packet; with no records
    // only the empty packet is sent.
    auto endBlocks = [&] {
        if (!reply.followUp.empty()) reply.followUp.back().data = Cut(reply.followUp.back().data);
        reply.followUp.push_back({SimRecorder::kBulkIn, {}});
    };
    // Maps the 1-based argument to an index; 0 or a number past the list is refused.
    auto recordIndex = [&](int m) -> std::optional<size_t> {
        if (argument == 0 || argument > modes_[static_cast<size_t>(m)].size()) return std::nullopt;
        return argument - 1;
    };

    if (code >= 0xA1 && code <= 0xA4) {  // ReadDirectory
        if (argument != 0) return Refuse();
        reply.discardIn = true;
        const int m = ModeOfCode(code);
        for (size_t i = 0; i < modes_[static_cast<size_t>(m)].size(); ++i) sendBlocks(RecordBytesLocked(m, i));
        endBlocks();
    } else if (code >= 0x11 && code <= 0x14) {  // UploadFile
        auto index = recordIndex(mode);
        if (!index) return Refuse();
        reply.discardIn = true;
        const Record& r = modes_[static_cast<size_t>(mode)][*index];
        // A FILE upload sends its 128-byte header before the data.
        if (mode == kFile) reply.followUp.push_back({SimRecorder::kBulkIn, RecordBytesLocked(mode, *index), false});
        reply.followUp.push_back({SimRecorder::kBulkIn, Cut(r.data)});
    } else if (code == 0x50) {  // ReadSpace
        if (argument != 0) return Refuse();
        reply.discardIn = true;
        // Unit 6, total 0x0800 and 0x07FE free give the reply 06 08 00 07 FE; free never exceeds
        // the 16-bit total, so both bytes suffice.
        const uint32_t free = FreeBlocksLocked();
        reply.followUp.push_back({SimRecorder::kBulkIn,
                                  Cut({unitCode_, static_cast<uint8_t>(totalBlocks_ >> 8), static_cast<uint8_t>(totalBlocks_),
                                       static_cast<uint8_t>(free >> 8), static_cast<uint8_t>(free)})});
    } else if (code >= 0x51 && code <= 0x54) {  // ReadRecord
        auto index = recordIndex(mode);
        if (!index) return Refuse();
        reply.discardIn = true;
        sendBlocks(RecordBytesLocked(mode, *index));
        endBlocks();
    } else if (code == 0x62) {  // AdjustTime
        if (argument != 0) return Refuse();
        expect_ = Expect::Clock;
    } else if (code >= 0x21 && code <= 0x24) {  // DownloadFile
        // No free block means no download; the audio argument is the rate code 0..4, and FILE
        // takes 0.
        if (FreeBlocksLocked() == 0) return Refuse();
        if (mode == kFile ? argument != 0 : argument > 4) return Refuse();
        download_ = Record{};
        download_.rateCode = static_cast<uint8_t>(argument);
        // Audio records are stamped with the recorder's clock; a FILE header overwrites this.
        download_.created = clock_;
        downloadMode_ = mode;
        expect_ = mode == kFile ? Expect::FileHead : Expect::Data;
    } else if (code == 0x64) {  // SetAlarm
        if (argument != 0) return Refuse();
        expect_ = Expect::Alarm;
    } else if (code >= 0x41 && code <= 0x44) {  // DeleteRecord: the later records close up
        auto index = recordIndex(mode);
        if (!index) return Refuse();
        auto& records = modes_[static_cast<size_t>(mode)];
        // Later records close up, so each number after it drops by one.
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(*index));
        ChangedLocked();
    } else if (code == 0x88) {  // AbortDownload
        if (faults_.failAbortDownload) return Refuse();
        expect_ = Expect::Nothing;
        download_ = Record{};
    } else if (code == 0x87) {  // AbortUpload
        reply.discardIn = true;
    } else if (code == 0x66) {  // DeleteAlarm
        alarmSet_ = false;
        ChangedLocked();
    } else if (code == 0x30) {  // Format
        for (auto& m : modes_) m.clear();
        ChangedLocked();
    } else if (code == 0x61 || code == 0x63 || code == 0x65 || code == 0x40) {
        // Requests of the table that carry no command: accepted, no effect.
    } else {
        return Refuse();
    }
    // silentData withholds the IN data, but state changes made above have already happened.
    if (faults_.silentData) {
        reply.followUp.clear();
        reply.discardIn = true;
    }
    return reply;
}

SimRecorder::OutReply UsbRecorder::OnOut(uint8_t endpoint, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    SimRecorder::OutReply stall{km::USBD_STATUS_STALL_PID};
    // Only the bulk OUT endpoint is served; this stall leaves expect_ as it was.
    if (endpoint != SimRecorder::kBulkOut || faults_.stallPipes) {
        ++refusals_;
        return stall;
    }
    // Other refusals also drop the awaited step.
    auto refuse = [&] {
        ++refusals_;
        expect_ = Expect::Nothing;
        return stall;
    };
    switch (expect_) {
    case Expect::Nothing:
        return refuse();
    case Expect::Clock:
        // Month 1..12, day 1..31, hour up to 23, minutes and seconds up to 59; the first byte may
        // be anything.
        if (data.size() != 6 || data[1] < 1 || data[1] > 12 || data[2] < 1 || data[2] > 31 || data[3] > 23 ||
            data[4] > 59 || data[5] > 59)
            return refuse();
        std::copy(data.begin(), data.end(), clock_.begin());
        expect_ = Expect::Nothing;
        ChangedLocked();
        return {};
    case Expect::Alarm:
        if (data.size() != 2 || data[0] > 23 || data[1] > 59) return refuse();
        alarm_ = {data[0], data[1]};
        alarmSet_ = true;
        expect_ = Expect::Nothing;
        ChangedLocked();
        return {};
    case Expect::FileHead: {
        // The header's number byte must be zero.
        if (data.size() != kFileRecord || data[0] != 0) return refuse();
        // The name must end with a zero within bytes 1..100.
        size_t nameEnd = 1;
        while (nameEnd < 101 && data[nameEnd] != 0) ++nameEnd;
        if (nameEnd == 101) return refuse();  // no room for the end of the name
        size_t sizeEnd = 101;
        while (sizeEnd < 116 && data[sizeEnd] != 0) ++sizeEnd;
        // The size needs at least one digit, read up to the first zero or byte 116; the date must
        // be twelve digits. "17" and "260305024357" give size 17 and creation {26, 3, 5, 2, 43,
        // 57}.
        if (sizeEnd == 101 || !Digits(&data[101], sizeEnd - 101) || !Digits(&data[116], 12)) return refuse();
        download_.name.assign(data.begin() + 1, data.begin() + static_cast<std::ptrdiff_t>(nameEnd));
        for (int i = 0; i < 6; ++i)
            download_.created[static_cast<size_t>(i)] =
                static_cast<uint8_t>((data[116 + 2 * i] - '0') * 10 + (data[117 + 2 * i] - '0'));
        download_.length = {};
        download_.data.clear();
        // At most 15 digits, so the value fits in 64 bits.
        declaredSize_ = std::stoull(std::string(data.begin() + 101, data.begin() + static_cast<std::ptrdiff_t>(sizeEnd)));
        // Room for the file at once, as far as the free memory goes (the
        // declared size is the host's word only).
        download_.data.reserve(static_cast<size_t>(
            std::min<uint64_t>(declaredSize_, uint64_t{UnitBytes(unitCode_)} * FreeBlocksLocked())));
        expect_ = Expect::Data;
        return {};
    }
    case Expect::Data: {
        // Each piece holds 1 to 128 bytes.
        if (data.empty() || data.size() > kDataPiece) return refuse();
        download_.data.insert(download_.data.end(), data.begin(), data.end());
        const uint32_t unit = UnitBytes(unitCode_);
        // The download is not yet in modes_, so the free count excludes it; once its bytes need
        // more blocks than are free, the write is refused and the step dropped.
        if (unit && (download_.data.size() + unit - 1) / unit > FreeBlocksLocked()) return refuse();
        // A full 128-byte piece keeps the download open.
        if (data.size() < kDataPiece) FinishDownloadLocked();
        return {};
    }
    }
    return refuse();
}

void UsbRecorder::FinishDownloadLocked() {
    // The first write shorter than a piece ends the file.  A file has no
    // length of its own in the audio modes; the FILE mode's header gives it,
    // and the record is listed with that size, also when less arrived (a
    // download broken off and kept).
    if (downloadMode_ == kFile) {
        // FILE data is trimmed to the declared size, and headSize keeps that size even when fewer
        // bytes arrived.
        if (download_.data.size() > declaredSize_) download_.data.resize(declaredSize_);
        download_.headSize = declaredSize_;
    } else {
        // Length comes from the bytes held: 4000 bytes at rate 4 (600 per second) give 6 s, {0, 0,
        // 6}; DownloadFile allows only rate codes 0..4.
        const uint32_t seconds = static_cast<uint32_t>(download_.data.size() / kBytesPerSecond[download_.rateCode]);
        download_.length = {static_cast<uint8_t>(seconds / 3600 % 256), static_cast<uint8_t>(seconds / 60 % 60),
                            static_cast<uint8_t>(seconds % 60)};
    }
    modes_[static_cast<size_t>(downloadMode_)].push_back(std::move(download_));
    // Clears the moved-from record for the next download.
    download_ = Record{};
    expect_ = Expect::Nothing;
    ChangedLocked();
}

// Acts only while a download is open; with keepPartial, data received so far is kept as a finished
// record, while a pending header is always discarded.
void UsbRecorder::BreakOffDownloadLocked() {
    if (expect_ != Expect::FileHead && expect_ != Expect::Data) return;
    if (faults_.keepPartial && expect_ == Expect::Data) {
        FinishDownloadLocked();
        return;
    }
    download_ = Record{};
    expect_ = Expect::Nothing;
}

// Each change rewrites the whole file when a path was set; the result is not checked.
void UsbRecorder::ChangedLocked() {
    if (!savePath_.empty()) SaveLocked(savePath_);
}

void UsbRecorder::SaveAfterChanges(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    savePath_ = path;
}

bool UsbRecorder::Save(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return SaveLocked(path);
}

// Writes a header line, then memory, clock and alarm lines, then one record line per record, mode
// by mode.
bool UsbRecorder::SaveLocked(const std::string& path) const {
    std::ostringstream out;
    out << "TethraUsbRecorder 1\n";
    out << "memory " << unsigned(unitCode_) << ' ' << totalBlocks_ << '\n';
    out << "clock";
    for (uint8_t b : clock_) out << ' ' << unsigned(b);
    out << "\nalarm " << (alarmSet_ ? 1 : 0) << ' ' << unsigned(alarm_[0]) << ' ' << unsigned(alarm_[1]) << '\n';
    for (int m = 0; m < 4; ++m)
        for (const Record& r : modes_[static_cast<size_t>(m)]) {
            out << "record " << m << ' ' << unsigned(r.rateCode);
            for (uint8_t b : r.length) out << ' ' << unsigned(b);
            for (uint8_t b : r.created) out << ' ' << unsigned(b);
            out << ' ' << Hex(std::vector<uint8_t>(r.name.begin(), r.name.end())) << ' ' << Hex(r.data);
            if (r.headSize) out << ' ' << *r.headSize;
            out << '\n';
        }
    // Writes a temporary file named with the process id and renames it over the target; on any
    // failure the temporary file is removed and false is returned.
    const std::string temp = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        file.flush();
        if (!file) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // A true result from RenameIntoPlace is taken as failure here.
    if (platform::RenameIntoPlace(temp, path, platform::ReplaceRule::ReplaceExisting)) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Parses into locals and takes the lock only after the whole file passed, so a rejected file
// leaves the recorder unchanged. A missing memory line means unit 6 and 0x0800 blocks; blank lines
// are skipped and unknown words reject the file.
bool UsbRecorder::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line != "TethraUsbRecorder 1") return false;
    std::array<std::vector<Record>, 4> modes;
    unsigned unit = 6, total = 0x0800, alarmOn = 0, ah = 0, am = 0;
    std::array<uint8_t, 6> clock{};
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "memory") {
            in >> unit >> total;
        } else if (word == "clock") {
            for (auto& b : clock) {
                unsigned v;
                in >> v;
                b = static_cast<uint8_t>(v);
            }
        } else if (word == "alarm") {
            in >> alarmOn >> ah >> am;
        } else if (word == "record") {
            int m;
            unsigned v;
            Record r;
            in >> m >> v;
            r.rateCode = static_cast<uint8_t>(v);
            for (auto& b : r.length) { in >> v; b = static_cast<uint8_t>(v); }
            for (auto& b : r.created) { in >> v; b = static_cast<uint8_t>(v); }
            std::string nameHex, dataHex;
            in >> nameHex >> dataHex;
            std::vector<uint8_t> name;
            // The mode must be 0..3 and both hex fields valid.
            if (!in || m < 0 || m > 3 || !FromHex(nameHex, name) || !FromHex(dataHex, r.data)) return false;
            r.name.assign(name.begin(), name.end());
            // The FileHead's size, when the record came with one.
            if (uint64_t headSize; in >> headSize) r.headSize = headSize;
            else if (!in.eof()) return false;
            // Clears the end-of-line state left by the optional size read, so the check below
            // passes.
            in.clear();
            modes[static_cast<size_t>(m)].push_back(std::move(r));
        } else if (!word.empty()) {
            return false;
        }
        // Any failed number in a memory, clock or alarm line rejects the file.
        if (in.fail()) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    modes_ = std::move(modes);
    // Values are cut to their field widths: unit 300 is stored as 44.
    unitCode_ = static_cast<uint8_t>(unit);
    totalBlocks_ = static_cast<uint16_t>(total);
    clock_ = clock;
    alarmSet_ = alarmOn != 0;
    alarm_ = {static_cast<uint8_t>(ah), static_cast<uint8_t>(am)};
    return true;
}

}  // namespace tethra::usbsim
