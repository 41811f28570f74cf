#include "ServFileView.h"

#include "UsbTexts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

namespace tethra::usb_link::ui {

namespace {

// The mode buttons in their order on the form and the mode each selects.
constexpr int kButtonModes[3] = {kModeMsg, kModeFile, kModeStudy};
const char* const kButtonTexts[3] = {"MSG", "FILE", "STUDY"};

QStringList Columns(int mode) {
    if (mode == kModeFile) return {"No.", "File Name", "File Size", "Modify Date"};
    return {"No.", "Compress Rate", "Record Length", "Create Time"};
}

QString SpaceText(uint32_t kb, bool fraction) {
    if (kb <= 1024) return QString::number(kb) + "KB";
    if (fraction) return QString::asprintf("%.3fMB", kb / 1024.0);
    return QString::number(kb / 1024) + "MB";
}

}  // namespace

CServFileView::CServFileView(QWidget* parent, const UsbAccess& access, RecorderDirectory& directory,
                             platform::Prompt& prompt, PaneSetter setPane)
    : QWidget(parent), access_(access), directory_(directory), prompt_(prompt), setPane_(std::move(setPane)) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        modeButtons_[i] = new QRadioButton(kButtonTexts[i], this);
        group->addButton(modeButtons_[i], kButtonModes[i]);
        bar->addWidget(modeButtons_[i]);
    }
    bar->addStretch();
    layout->addLayout(bar);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list_);
    connect(group, &QButtonGroup::idClicked, this, [this](int mode) { SwitchMode(mode); });
    CheckMode(kModeMsg);
    ShowRows();
}

void CServFileView::CheckMode(int mode) {
    for (int i = 0; i < 3; ++i) modeButtons_[i]->setChecked(kButtonModes[i] == mode);
}

void CServFileView::Tell(const char* text, platform::PromptIcon icon) { prompt_.message(kAppTitle, text, icon); }

void CServFileView::TellNoRecorder() {
    prompt_.message(kAppTitle, noRecorderText_ ? noRecorderText_() : QString(kNoRecorder), platform::PromptIcon::Error);
}

void CServFileView::ShowRows() {
    list_->clear();
    list_->setHeaderLabels(Columns(mode_));
    for (const RecordRow& row : directory_.Rows(mode_)) {
        QStringList texts{QString::number(RowNumber(row))};
        if (const auto* f = std::get_if<FileRow>(&row))
            texts << QString::fromStdString(f->name) << QString::fromStdString(f->sizeText)
                  << QString::fromStdString(f->dateText);
        else {
            const auto& a = std::get<AudioRow>(row);
            texts << QString::fromStdString(a.rateText) << QString::fromStdString(a.lengthText)
                  << QString::fromStdString(a.createdText);
        }
        list_->addTopLevelItem(new QTreeWidgetItem(texts));
    }
}

void CServFileView::SwitchMode(int mode) {
    mode_ = mode;
    CheckMode(mode);
    // The cache of this run when there is one; else the recorder.
    if (directory_.ListFromCache(mode)) ShowRows();
    else OnReadDirectory();
}

void CServFileView::OnModeMsg() { SwitchMode(kModeMsg); }
void CServFileView::OnModeFile() { SwitchMode(kModeFile); }
void CServFileView::OnModeStudy() { SwitchMode(kModeStudy); }

void CServFileView::OnReadDirectory() {
    // One directory job at a time: the previous one has ended before its
    // carrier goes (its reports, if not delivered yet, are dropped with it).
    directoryJob_.reset();
    directoryJob_ = std::make_unique<CMyAppWinThread>(access_.options());
    directoryJob_->Deliver(&CMyAppWinThread::directoryRead, this,
                           [this](int mode, UsbFault fault, const std::vector<RecordRow>& rows) {
                               OnDirectoryRead(mode, fault, rows);
                           });
    loaded_ = directoryJob_->StartListenDirectory(mode_);
}

void CServFileView::OnDirectoryRead(int mode, UsbFault fault, const std::vector<RecordRow>& rows) {
    // A failed read is not an empty recorder: the mode is forgotten, not
    // listed as empty, and the failure is shown.
    directory_.TakeRead(mode, fault, rows);
    if (mode != mode_) return;
    ShowRows();
    switch (fault) {
    case UsbFault::None: break;
    case UsbFault::NoDevice: TellNoRecorder(); return;
    case UsbFault::ResetFailed: Tell(kReadDirFailed, platform::PromptIcon::Error); return;
    case UsbFault::RequestFailed: Tell(kReadInfoFailed, platform::PromptIcon::Error); return;
    default: Tell(kReadDirAgain, platform::PromptIcon::Error); return;
    }
    ShowSpace();
}

void CServFileView::OnAdjustTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (UsbFault f = access_.ResetUsbPipe("PIPE01"); f != UsbFault::None) {
        if (f == UsbFault::NoDevice) TellNoRecorder();
        else Tell(kResetWriteFailed, platform::PromptIcon::Error);
        return;
    }
    if (access_.SendAdjustTime(MakeClockPayload(local)) == UsbFault::None)
        Tell(kAdjustOk, platform::PromptIcon::Information);
    else
        Tell(kAdjustFailed, platform::PromptIcon::Error);
}

void CServFileView::OnCancelAlarm() {
    if (access_.SendUsbCommand(kDeleteAlarmIndex, 0) == UsbFault::None)
        Tell(kCancelAlarmOk, platform::PromptIcon::Information);
    else
        Tell(kCancelAlarmFailed, platform::PromptIcon::Error);
}

void CServFileView::OnFormat() {
    if (prompt_.message(kAppTitle, kFormatAsk, platform::PromptIcon::Question, platform::PromptButtons::YesNo) !=
        platform::PromptAnswer::Yes)
        return;
    if (directory_.Format(access_) != UsbFault::None) {
        Tell(kFormatFailed, platform::PromptIcon::Error);
        return;
    }
    Tell(kFormatOk, platform::PromptIcon::Information);
    ShowRows();
    ShowSpace();
}

// Deleting, uploading and the alarm dialog belong to the recorder view's
// own commands, which come with the worker jobs; the frame already routes
// them here.
void CServFileView::OnDeleteRecords() {}
void CServFileView::OnSetAlarm() {}
void CServFileView::OnUpload() {}

void CServFileView::ShowSpace() {
    SpaceKb space;
    QString total = kUnknownSpace, free = kUnknownSpace;
    if (access_.ReadSpaceUsb(space) == UsbFault::None) {
        total = SpaceText(space.total, false);
        free = SpaceText(space.free, true);
    }
    if (!setPane_) return;
    setPane_(1, QString(kTotalSpace) + total);
    setPane_(2, QString(kFreeSpace) + free);
}

}  // namespace tethra::usb_link::ui
