/*
 * Builds the USB stack this process runs, for one of two recorders. For a real recorder, the
 * kernel model's system loads the driver, then a bus and a libusb port attach whatever device has
 * the configured ids; the port reports each status change through Changed. For the simulated
 * recorder, its records are loaded from the file or seeded, later changes are saved to that file,
 * and a simulated stack loads the driver in front of it. status() asks the port first, then the
 * simulated recorder, then falls back to noPort_.
 */
#include "UsbHost.h"

#include <filesystem>

namespace tethra::usb_link {

namespace {

// Exactly four hex digits, as the udev rule writes the ids.
std::optional<uint16_t> HexId(const QString& text) {
    // Only exactly four digits count: "04b4" passes, while "4b4" or "004b4" give no id.
    if (text.size() != 4) return std::nullopt;
    uint16_t id = 0;
    for (QChar c : text) {
        // Lowering the digit also accepts upper-case hex; any other character gives -1 and no id.
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0) return std::nullopt;
        // Each digit shifts the value one nibble left: "04b4" runs 0x0, 0x04, 0x4b, 0x4b4.
        id = static_cast<uint16_t>(id << 4 | digit);
    }
    return id;
}

}  // namespace

RecorderIds ReadRecorderIds(const platform::SettingsStore& profile) {
    RecorderIds ids;
    // A missing or malformed value keeps the simulated recorder's default id.
    if (auto vendor = HexId(profile.readText("VendorId"))) ids.vendor = *vendor;
    if (auto product = HexId(profile.readText("ProductId"))) ids.product = *product;
    return ids;
}

UsbHost::UsbHost(const Options& options) {
    const std::string driver = options.driverLibrary.empty() ? usbsim::DriverBesideProgram() : options.driverLibrary;
    if (!options.simulate) {
        system_ = std::make_unique<km::System>();
        // On failure there is no bus and no port, so status() returns the default noPort_.
        if (!km::NT_SUCCESS(system_->LoadDriver(driver, u"TQUSB"))) {
            error_ = "cannot load the driver " + driver;
            return;
        }
        bus_ = std::make_unique<usb::UsbBus>(*system_);
        std::string why;
        std::unique_ptr<usb::LibusbCalls> calls =
            options.makeLibusbCalls ? options.makeLibusbCalls() : usb::MakeLibusbCalls(&why);
        // Without libusb calls, status reports Absent with the reason MakeLibusbCalls gave.
        if (!calls) {
            noPort_ = {State::Absent, why};
            return;
        }
        port_ = std::make_unique<usb::LibusbRecorderPort>(*system_, *bus_, std::move(calls), options.ids.vendor,
                                                          options.ids.product, [this](const Status&) { Changed(); });
        return;
    }
    auto device = std::make_shared<usb::SimRecorder>();
    recorder_ = std::make_unique<usbsim::UsbRecorder>(device);
    std::error_code ec;
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    const bool existing = !options.recordsFile.empty() && std::filesystem::exists(options.recordsFile, ec);
    if (existing) {
        if (!recorder_->Load(options.recordsFile)) error_ = "cannot read the recorder file " + options.recordsFile;
    } else if (options.sampleContents) {
        recorder_->AddSampleContents();
    }
    if (!options.recordsFile.empty() && error_.empty()) {
        recorder_->SaveAfterChanges(options.recordsFile);
        // A new file is written at once, so the next start finds and loads it.
        if (!existing && !recorder_->Save(options.recordsFile))
            error_ = "cannot write the recorder file " + options.recordsFile;
    }
    stack_ = std::make_unique<usbsim::SimulatedRecorderStack>(driver, device);
    // Dropping the simulated recorder makes status() fall through to noPort_.
    if (!km::NT_SUCCESS(stack_->LoadStatus())) {
        error_ = "cannot load the driver " + driver;
        recorder_.reset();
    }
}

UsbHost::~UsbHost() {
    stack_.reset();  // the device goes before the recorder behind it
    recorder_.reset();
    port_.reset();  // the real recorder goes before its bus
    bus_.reset();
    system_.reset();
}

UsbHost::Status UsbHost::status() const {
    if (port_) return port_->status();
    if (recorder_) return {State::Attached, {}};
    return noPort_;
}

void UsbHost::OnStatusChange(std::function<void()> changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = std::move(changed);
}

void UsbHost::WaitIdle() {
    if (port_) port_->WaitIdle();
}

void UsbHost::Changed() {
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed = changed_;
    }
    // The callback runs outside the lock, so it may itself call OnStatusChange without
    // deadlocking.
    if (changed) changed();
}

}  // namespace tethra::usb_link
