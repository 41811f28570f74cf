#include "UsbHost.h"

#include <filesystem>

namespace tethra::usb_link {

UsbHost::UsbHost(const Options& options) {
    const std::string driver = options.driverLibrary.empty() ? usbsim::DriverBesideProgram() : options.driverLibrary;
    if (!options.simulate) {
        system_ = std::make_unique<km::System>();
        if (!km::NT_SUCCESS(system_->LoadDriver(driver, u"TQUSB"))) error_ = "cannot load the driver " + driver;
        return;
    }
    auto device = std::make_shared<usb::SimRecorder>();
    recorder_ = std::make_unique<usbsim::UsbRecorder>(device);
    const bool existing = !options.recordsFile.empty() && std::filesystem::exists(options.recordsFile);
    if (existing) {
        if (!recorder_->Load(options.recordsFile)) error_ = "cannot read the recorder file " + options.recordsFile;
    } else if (options.sampleContents) {
        recorder_->AddSampleContents();
    }
    if (!options.recordsFile.empty() && error_.empty()) {
        recorder_->SaveAfterChanges(options.recordsFile);
        if (!existing && !recorder_->Save(options.recordsFile))
            error_ = "cannot write the recorder file " + options.recordsFile;
    }
    stack_ = std::make_unique<usbsim::SimulatedRecorderStack>(driver, device);
    if (!km::NT_SUCCESS(stack_->LoadStatus())) {
        error_ = "cannot load the driver " + driver;
        recorder_.reset();
    }
}

UsbHost::~UsbHost() {
    stack_.reset();  // the device goes before the recorder behind it
    recorder_.reset();
    system_.reset();
}

}  // namespace tethra::usb_link
