// The recorder behind the USB bus model: it answers the recorder's vendor
// requests (directory reads, uploads, downloads with their file header,
// deletes with renumbering, format, clock, alarm, memory status, aborts)
// from records it holds in memory, loadable from and savable to a file.
// Like a real recorder it forgives nothing: a request with the wrong type
// bits, data stage or record number is stalled, data that arrives when no
// download is under way halts the OUT pipe.  A download under way ends with
// its last piece, its abort, or the next request, which breaks it off.
// Fault switches make it silent,
// cut its replies short, stall its pipes, fill its memory or fail requests.
#ifndef TETHRA_USBSIM_RECORDER_H
#define TETHRA_USBSIM_RECORDER_H

#include <tethra/usb/sim_recorder.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tethra::usbsim {

class UsbRecorder {
public:
    // Modes by the recorder's mode index.
    enum Mode { kMsg = 0, kTodo = 1, kFile = 2, kStudy = 3 };

    struct Record {
        uint8_t rateCode = 0;               // audio modes
        std::array<uint8_t, 3> length{};    // audio: hours, minutes, seconds
        std::array<uint8_t, 6> created{};   // year within the century, month, day, hour, minute, second
        std::string name;                   // FILE mode
        std::vector<uint8_t> data;
        // FILE mode: the size the record's FileHead gave, which the
        // directory lists whatever arrived of the file; without one, the
        // data's size.
        std::optional<uint64_t> headSize;
        bool operator==(const Record&) const = default;
    };

    struct Faults {
        bool silentRequests = false;  // vendor requests are never answered
        bool silentData = false;      // requests are accepted, no data follows on the IN pipe
        bool shortReplies = false;    // every reply on the IN pipe lacks its last byte
        bool stallPipes = false;      // every bulk transfer stalls
        bool fullMemory = false;      // no free block; downloads are refused
        bool failRequests = false;    // every vendor request is stalled
        bool failAbortDownload = false;  // AbortDownload is stalled (a download under way goes on)
        // A download that another request breaks off is kept as a record of
        // what had arrived, as by a recorder that writes straight into its
        // memory; without this switch it is dropped.
        bool keepPartial = false;
    };

    // Attaches to the device: takes over its vendor requests and OUT data.
    explicit UsbRecorder(std::shared_ptr<usb::SimRecorder> device);
    ~UsbRecorder();
    UsbRecorder(const UsbRecorder&) = delete;
    UsbRecorder& operator=(const UsbRecorder&) = delete;

    usb::SimRecorder& Device() { return *device_; }
    std::shared_ptr<usb::SimRecorder> DeviceShared() { return device_; }

    void SetFaults(const Faults& faults);
    Faults GetFaults() const;

    std::vector<Record> Records(int mode) const;
    void AddRecord(int mode, Record record);
    // A few recordings and files to look at (the demo's contents).
    void AddSampleContents();

    std::array<uint8_t, 6> Clock() const;                 // as last set (all zero before)
    std::array<uint8_t, 2> Alarm() const;                 // as last set
    bool AlarmSet() const;
    // Memory: unit code and total blocks; free blocks follow from the records.
    void SetMemory(uint8_t unitCode, uint16_t totalBlocks);

    // Records file: loads (false when it cannot be read or is not one) and
    // saves (into place, never half written); with a path set by
    // SaveAfterChanges every change is saved at once.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    void SaveAfterChanges(const std::string& path);

    // The number of requests the recorder refused (stalled) so far.
    int Refusals() const;

private:
    std::optional<usb::SimRecorder::ControlReply> OnControl(const usb::SetupPacket& s);
    usb::SimRecorder::OutReply OnOut(uint8_t endpoint, const std::vector<uint8_t>& data);
    usb::SimRecorder::ControlReply Refuse();
    uint32_t FreeBlocksLocked() const;
    uint32_t BlocksOf(const Record& r) const;
    std::vector<uint8_t> RecordBytesLocked(int mode, size_t index) const;
    std::vector<uint8_t> Cut(std::vector<uint8_t> reply) const;
    void ChangedLocked();
    bool SaveLocked(const std::string& path) const;
    void FinishDownloadLocked();
    // A request arrived while a download was under way: the download ends
    // there, kept or dropped as the faults say.
    void BreakOffDownloadLocked();

    std::shared_ptr<usb::SimRecorder> device_;
    mutable std::mutex mutex_;
    std::array<std::vector<Record>, 4> modes_;
    Faults faults_;
    std::array<uint8_t, 6> clock_{};
    std::array<uint8_t, 2> alarm_{};
    bool alarmSet_ = false;
    uint8_t unitCode_ = 6;
    uint16_t totalBlocks_ = 0x0800;
    std::string savePath_;
    int refusals_ = 0;
    // What the OUT pipe expects next.
    enum class Expect { Nothing, Clock, Alarm, FileHead, Data } expect_ = Expect::Nothing;
    int downloadMode_ = 0;
    Record download_;
    uint64_t declaredSize_ = 0;
};

}  // namespace tethra::usbsim

#endif
