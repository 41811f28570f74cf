/*
 * Builds the compression-parameter dialog and the modeless window that shows a batch of uploads,
 * downloads, compressions or decompressions. CCompressParamDlg collects a source file, a scale and
 * a format, disabling the last two for MP3 files. The job drives CTransferDlg: ShowCurrent
 * describes the head of the pending list, and StepTransfer, SetProgress or the MP3 timer move the
 * bar. NextFile moves the head into the finished list unless MarkCurrentFailed was called for it.
 * CompressionDone turns produced files into a download; Cancel, Escape and the close box emit
 * cancelRequested and end the window.
 */
#include "TransferDialogs.h"

#include "CodecJobs.h"
#include "SmallDialogs.h"
#include "UsbTexts.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace tethra::usb_link::ui {

namespace {

QString Id(int id) { return QString::number(id); }

template <class Widget>
Widget* Named(Widget* widget, int id) {
    widget->setObjectName(Id(id));
    return widget;
}

// Scale factors offered for a compression.  -1 is left out: the coders
// refuse a scale of -1.0, so it could only ever fail; 0 is no scale.
constexpr int kScaleLowest = -15;
constexpr int kScaleHighest = 15;
constexpr int kScaleRefused = -1;
constexpr int kScaleDefault = 1;

// The target of a conversion: the entry up to and including its last '.',
// followed by the target's extension.
QString TargetName(const QString& entry, const char* extension) {
    // e.g. "song.wav" with "128" gives "song.128", "track" gives "track.128" and "a.b.c" with
    // "WAV" gives "a.b.WAV".
    const qsizetype dot = entry.lastIndexOf('.');
    const QString stem = dot < 0 ? entry + '.' : entry.left(dot + 1);
    return stem + extension;
}

const char* CompressExtension(int type) {
    switch (type) {
    case kCompressStandard: return "128";
    case kCompressLong: return "48";
    // Every type other than standard and long, including high, gives "32".
    default: return "32";
    }
}

// A compression source already in a recorder format is taken as it is.
bool InRecorderFormat(const QString& entry) {
    const QString tail = entry.right(3);
    // Case-sensitive test of the last three characters: "a.32" and "a.128" match, and so does any
    // name ending in "128".
    return tail == ".32" || tail == ".48" || tail == "128";
}

}  // namespace

int Mp3TimerPeriod(qulonglong size) {
    // Divides before multiplying, so a size below kMp3BytesPerTick gives 0 and takes the minimum;
    // e.g. 5 × kMp3BytesPerTick gives 50 ms if that is above the minimum. The cap keeps the int
    // cast in range.
    const qulonglong period = size / kMp3BytesPerTick * 10;
    return static_cast<int>(std::clamp<qulonglong>(period, kMp3TimerMinimumMs, INT_MAX));
}

// Case-insensitive test of the last three characters: "a.mp3" and "A.Mp3" match, and so does
// "xmp3" without a dot.
bool IsMp3Name(const QString& name) { return name.right(3).compare("MP3", Qt::CaseInsensitive) == 0; }

CCompressParamDlg::CCompressParamDlg(const QString& sourcePath, QWidget* parent, FileChooser chooser)
    : QDialog(parent), chooser_(std::move(chooser)), source_(sourcePath) {
    if (!chooser_) {
        // With no chooser given, a standard open-file dialog with the caller's filter is used.
        chooser_ = [](QWidget* owner, const QString& filter) {
            return QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
        };
    }
    setWindowTitle(kCompressParamCaption);
    auto* layout = new QVBoxLayout(this);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(kCompressNameLabel, this));
    name_ = Named(new QLineEdit(this), IDC_COMPRESS_NAME);
    name_->setReadOnly(true);
    nameRow->addWidget(name_, 1);
    browse_ = Named(new QPushButton("...", this), IDC_COMPRESS_BROWSE);
    nameRow->addWidget(browse_);
    layout->addLayout(nameRow);

    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(new QLabel(kScaleLabel, this));
    scaleBox_ = Named(new QComboBox(this), IDC_COMPRESS_SCALE);
    // Leaves -15..-2 and 1..15, 29 entries, each carrying its scale as item data for findData and
    // accept.
    for (int scale = kScaleLowest; scale <= kScaleHighest; ++scale)
        if (scale != 0 && scale != kScaleRefused) scaleBox_->addItem(QString::number(scale), scale);
    scaleRow->addWidget(scaleBox_);
    scaleRow->addStretch();
    layout->addLayout(scaleRow);

    auto* group = new QGroupBox(kCompressFormatGroup, this);
    auto* groupRow = new QHBoxLayout(group);
    const char* labels[] = {kFormatStandard, kFormatLong, kFormatHigh};
    for (int type = kCompressStandard; type <= kCompressHigh; ++type) {
        // The button's id follows its type, IDC_COMPRESS_STANDARD + type; a click records that
        // type.
        formats_[type] = Named(new QRadioButton(labels[type], group), IDC_COMPRESS_STANDARD + type);
        groupRow->addWidget(formats_[type]);
        connect(formats_[type], &QRadioButton::clicked, this, [this, type] { SetType(type); });
    }
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCompressParamDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCompressParamDlg::reject);
    layout->addWidget(buttons);
    connect(browse_, &QPushButton::clicked, this, &CCompressParamDlg::OnBrowse);

    scaleBox_->setCurrentIndex(scaleBox_->findData(kScaleDefault));
    ShowSource(source_);
}

CCompressParamDlg::~CCompressParamDlg() = default;

QRadioButton* CCompressParamDlg::formatButton(int type) const {
    return type >= kCompressStandard && type <= kCompressHigh ? formats_[type] : nullptr;
}

void CCompressParamDlg::SetType(int type) { type_ = type; }

void CCompressParamDlg::ShowSource(const QString& path) {
    // An MP3 file goes through the MP3 coder, which takes neither a scale
    // nor a format; any other file is compressed at "High" until the user
    // picks another format.
    name_->setText(path);
    const bool mp3 = IsMp3Name(path);
    scaleBox_->setEnabled(!mp3);
    for (QRadioButton* button : formats_) button->setEnabled(!mp3);
    // High is checked even for an MP3 file, whose buttons are then disabled; the type is set
    // apart, so it can differ from the checked button.
    formats_[kCompressHigh]->setChecked(true);
    SetType(mp3 ? kCompressMp3 : kCompressHigh);
}

void CCompressParamDlg::OnBrowse() {
    const QString chosen = chooser_(this, kMediaFilesFilter);
    // An empty result keeps the current source.
    if (!chosen.isEmpty()) ShowSource(chosen);
}

void CCompressParamDlg::accept() {
    // The stored values change only here, on OK; a rejected dialog keeps the earlier ones.
    fileName_ = name_->text();
    scaleText_ = scaleBox_->currentText();
    scale_ = scaleBox_->currentData().toInt();
    QDialog::accept();
}

CTransferDlg::CTransferDlg(qulonglong rangeEnd, int kind, QPointer<QWidget>* registry)
    : kind_(kind), rangeEnd_(rangeEnd), registry_(registry) {
    qRegisterMetaType<std::vector<TransferEntry>>();
    auto* layout = new QVBoxLayout(this);
    auto* lists = new QGridLayout;
    pendingCaption_ = Named(new QLabel(this), IDC_TRANSFER_PENDING_CAPTION);
    finishedCaption_ = Named(new QLabel(this), IDC_TRANSFER_FINISHED_CAPTION);
    pending_ = Named(new QListWidget(this), IDC_TRANSFER_PENDING);
    finished_ = Named(new QListWidget(this), IDC_TRANSFER_FINISHED);
    lists->addWidget(pendingCaption_, 0, 0);
    lists->addWidget(finishedCaption_, 0, 1);
    lists->addWidget(pending_, 1, 0);
    lists->addWidget(finished_, 1, 1);
    layout->addLayout(lists);
    current_ = Named(new QLabel(this), IDC_TRANSFER_CURRENT);
    layout->addWidget(current_);
    layout->addWidget(Named(new QLabel(this), IDC_TRANSFER_SPARE));
    bar_ = Named(new QProgressBar(this), IDC_TRANSFER_PROGRESS);
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);
    cancel_ = Named(new QPushButton("Cancel", this), IDC_TRANSFER_CANCEL);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QPushButton::clicked, this, &CTransferDlg::OnCancel);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Step(1); });

    // Uploads and downloads get a bar up to rangeEnd and a step equal to their kind value; a
    // compression gets 0..100 stepped by 1; a decompression keeps the 0..100 bar set above.
    switch (kind_) {
    case kTransferUpload:
        ApplyKind(kUploadingReport, kUploadedReport, kUploadTitle);
        SetRange(rangeEnd_);
        step_ = kTransferUpload;
        break;
    case kTransferDownload:
        ApplyKind(kDownloadingReport, kDownloadedReport, kDownloadTitle);
        SetRange(rangeEnd_);
        step_ = kTransferDownload;
        break;
    case kTransferCompress:
        ApplyKind(kCompressingReport, kCompressedReport, kCompressTitle);
        SetRange(100);
        step_ = 1;
        break;
    case kTransferDecompress:
        ApplyKind(kExtractingReport, kExtractedReport, kDecompressTitle);
        break;
    default: break;
    }
    SetPosition(0);
}

CTransferDlg::~CTransferDlg() {
    if (owner_) owner_->setEnabled(true);
}

bool CTransferDlg::CreateModeless(QWidget* owner) {
    owner_ = ShowModeless(this, owner, registry_);
    return true;
}

void CTransferDlg::ApplyKind(const char* pendingCaption, const char* finishedCaption, const char* title) {
    pendingCaption_->setText(pendingCaption);
    finishedCaption_->setText(finishedCaption);
    setWindowTitle(title);
}

void CTransferDlg::AddPending(const QString& entry) { pending_->addItem(entry); }

void CTransferDlg::SetTarget(const QString& target) { target_ = target; }

namespace {
QStringList Entries(const QListWidget* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}
}  // namespace

QStringList CTransferDlg::pendingEntries() const { return Entries(pending_); }
QStringList CTransferDlg::finishedEntries() const { return Entries(finished_); }
QString CTransferDlg::currentText() const { return current_->text(); }
QString CTransferDlg::pendingCaption() const { return pendingCaption_->text(); }
QString CTransferDlg::finishedCaption() const { return finishedCaption_->text(); }
int CTransferDlg::mp3TimerPeriod() const { return timer_->isActive() ? timer_->interval() : 0; }

// e.g. an end of 0 gives 0..1, and an end above INT_MAX gives 0..INT_MAX.
void CTransferDlg::SetRange(qulonglong end) {
    // An empty range would turn the bar into a busy indicator.
    bar_->setRange(0, static_cast<int>(std::clamp<qulonglong>(end, 1, INT_MAX)));
}

// Out-of-range values are pinned, e.g. a percent of 150 on a 0..100 bar shows 100.
void CTransferDlg::SetPosition(int position) { bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum())); }

void CTransferDlg::Step(int by) {
    // Past its end the bar starts over from the beginning.
    const qint64 span = qint64{bar_->maximum()} - bar_->minimum();
    qint64 next = qint64{bar_->value()} + by;
    // The minimum is 0 and the maximum at least 1, so span is never zero; e.g. 0..100 at 95
    // stepped by 10 gives 105, which wraps to 5.
    if (next > bar_->maximum()) next = bar_->minimum() + (next - bar_->minimum()) % span;
    bar_->setValue(static_cast<int>(next));
}

void CTransferDlg::StopTimer() { timer_->stop(); }

void CTransferDlg::ShowCurrent(qulonglong size, int type) {
    // Only the head of the pending list is described; nothing happens once the window is ending or
    // the list is empty.
    if (ending_ || pending_->count() == 0) return;
    const QString entry = pending_->item(0)->text();
    switch (kind_) {
    case kTransferUpload: current_->setText(QString(kUploadingFile).arg(entry)); return;
    case kTransferDownload: current_->setText(QString(kDownloadingFile).arg(entry)); return;
    case kTransferCompress:
        // An explicit target wins; a recorder-format type keeps the entry's own name; otherwise
        // the name is derived, e.g. "a.wav" with the standard type becomes "a.128".
        if (!target_.isEmpty()) currentTarget_ = target_;
        else if (type == kCompressRecorderFormat) currentTarget_ = entry;
        else currentTarget_ = TargetName(entry, CompressExtension(type));
        // currentTarget_ is kept for NextFile, which records it in the finished list.
        current_->setText(QString(kCompressingFile).arg(entry, currentTarget_));
        if (type == kCompressMp3) {
            // The MP3 coder reports no progress: the timer moves the bar.
            SetPosition(0);
            timer_->start(Mp3TimerPeriod(size));
        }
        return;
    case kTransferDecompress:
        // Without a target, e.g. "a.32" becomes "a.WAV".
        currentTarget_ = target_.isEmpty() ? TargetName(entry, "WAV") : target_;
        current_->setText(QString(kDecompressingFile).arg(entry, currentTarget_));
        return;
    default: return;
    }
}

void CTransferDlg::StepTransfer() {
    if (!ending_) Step(step_);
}

void CTransferDlg::MarkCurrentFailed() { currentFailed_ = true; }

void CTransferDlg::NextFile(qulonglong sizeOrType, int type) {
    if (ending_ || pending_->count() == 0) return;
    QListWidgetItem* done = pending_->takeItem(0);
    const QString entry = done->text();
    delete done;
    // The failed flag covers one file only and is cleared for the next.
    const bool failed = currentFailed_;
    currentFailed_ = false;
    if (kind_ == kTransferCompress) {
        StopTimer();
        // A source already in a recorder format was not converted, so its own name is listed;
        // otherwise the target ShowCurrent chose.
        if (!failed) finished_->addItem(InRecorderFormat(entry) ? entry : currentTarget_);
        ShowCurrent(sizeOrType, type);
        return;
    }
    if (!failed) finished_->addItem(entry);
    ShowCurrent(sizeOrType, type);
    // The value is taken as the next file's size only when above kCompressRecorderFormat; smaller
    // values keep the current range.
    if (sizeOrType > kCompressRecorderFormat) {
        SetRange(sizeOrType);
        SetPosition(0);
    }
}

void CTransferDlg::CompressionDone() {
    if (ending_) return;
    StopTimer();
    SetPosition(0);
    if (finished_->count() == 0) {
        // Nothing was produced: there is nothing to download.
        DestroyWindow();
        return;
    }
    // The finished files become the download's entries: each with its
    // recorder format's value and its size now.
    std::vector<std::filesystem::path> produced;
    for (const QString& file : finishedEntries()) {
        produced.emplace_back(QFile::encodeName(file).toStdString());
        // The produced files go back into the pending list, now as the download's entries.
        pending_->addItem(file);
    }
    std::vector<TransferEntry> entries = EntriesForDownload(produced);
    qulonglong total = 0;
    // Each entry carries its size as text; their sum is the download's total.
    for (const TransferEntry& entry : entries) total += std::stoull(entry.sizeText);
    const qulonglong firstSize = std::stoull(entries.front().sizeText);
    finished_->clear();
    // From here the window is a download: Cancel reports the download kind, and the bar spans the
    // first file's size.
    kind_ = kTransferDownload;
    ApplyKind(kDownloadingList, kDownloadedList, kCompressedDownloadTitle);
    SetRange(firstSize);
    step_ = kTransferDownload;
    SetPosition(0);
    ShowCurrent(firstSize, 0);
    const int count = static_cast<int>(entries.size());
    emit downloadCompressed(std::move(entries), total, count);
}

void CTransferDlg::SetProgress(int percent) {
    if (!ending_) SetPosition(percent);
}

void CTransferDlg::OnCloseRequest() {
    if (!ending_) DestroyWindow();
}

void CTransferDlg::OnCancel() {
    if (ending_) return;
    emit cancelRequested(kind_);
    DestroyWindow();
}

void CTransferDlg::DestroyWindow() {
    ending_ = true;
    // Stopped first so the MP3 timer cannot step the bar once the window is ending.
    StopTimer();
    if (owner_) owner_->setEnabled(true);
    owner_.clear();
    hide();
    deleteLater();
}

void CTransferDlg::accept() {}

// Unlike the progress window, Escape and the close box always cancel here.
void CTransferDlg::reject() { OnCancel(); }

void CTransferDlg::closeEvent(QCloseEvent* event) {
    // The close is refused; OnCancel ends the window through DestroyWindow instead.
    event->ignore();
    reject();
}

}  // namespace tethra::usb_link::ui
