/*
 * Builds the progress window that jobs step, plus the New Folder and Set Alarm dialogs. Create
 * shows the progress window modeless through ShowModeless, which disables the owner's window. The
 * job then moves it with OnProgressStep, StepIt, SetPos or OffsetPos, and each of these ends in
 * MoveTo. Cancel, Escape and the close box reach OnCancel, which sets the cancelled flag, may emit
 * a cancel signal and ends the window in DestroyWindow. After that, ending_ makes each job message
 * do nothing.
 */
#include "SmallDialogs.h"

#include "UsbTexts.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tethra::usb_link::ui {

namespace {

QString Id(int id) { return QString::number(id); }

// OK (default) and Cancel in one row, wired to the dialog.
QHBoxLayout* OkCancelRow(QDialog* dialog) {
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton("OK", dialog);
    auto* cancel = new QPushButton("Cancel", dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch();
    return row;
}

// The dialog's group box with its prompt text; the caller adds the edits
// to the returned row.
QHBoxLayout* PromptGroup(QDialog* dialog, const char* caption, const char* prompt) {
    dialog->setWindowTitle(caption);
    auto* layout = new QVBoxLayout(dialog);
    auto* group = new QGroupBox(dialog);
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(prompt, group));
    layout->addWidget(group);
    // The button row goes below the group, so edits a caller appends to the returned row appear
    // inside the group, after the prompt label.
    layout->addLayout(OkCancelRow(dialog));
    return row;
}

QLineEdit* Edit(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(Id(id));
    return edit;
}

}  // namespace

int ProgressPercent(int lower, int upper, int64_t position) {
    if (upper == lower) return 0;
    // Computed in 64 bits so that (position - lower) * 100 cannot overflow an int; the division
    // truncates.
    const int64_t percent = (position - lower) * 100 / (int64_t{upper} - lower);
    // Example with lower 0 and upper 200: position 50 gives 25, 200 gives 100, 250 gives 125 % 100
    // = 25 and 400 gives 0, matching where StepIt's wrapped bar stands.
    return static_cast<int>(percent == 100 ? 100 : percent % 100);
}

CProgressWndDlg::CProgressWndDlg(int upper, int step, QPointer<QWidget>* registry)
    : upper_(upper), step_(step), registry_(registry) {
    setWindowTitle(kProgressCaption);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setObjectName(Id(IDC_STATUS));
    percent_ = new QLabel(" 0 %", this);
    percent_->setObjectName(Id(IDC_PERCENT));
    percent_->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(Id(IDC_PROGRESS));
    bar_->setTextVisible(false);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName(Id(IDC_PROGRESS_CANCEL));
    cancel_->setDefault(true);
    layout->addWidget(status_);
    layout->addWidget(percent_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QPushButton::clicked, this, &CProgressWndDlg::OnCancel);

    // The bar starts at the lower bound; the percentage keeps its first text
    // until the bar first moves.
    SetBarRange();
    position_ = lower_;
    bar_->setValue(lower_);
    // A directory read disables Cancel, and with it reject, so Escape and the close box cannot end
    // the window while the read runs.
    if (step_ == kStepDirectory) {
        cancel_->setEnabled(false);
        status_->setText(kReadingDirectory);
    } else {
        status_->setText(kCommunicating);
    }
}

CProgressWndDlg::~CProgressWndDlg() {
    // owner_ is a QPointer, so an owner already deleted is skipped; DestroyWindow clears it, so
    // this enables the owner only when the window goes some other way.
    if (owner_) owner_->setEnabled(true);
}

QWidget* ShowModeless(QWidget* window, QWidget* owner, QPointer<QWidget>* registry) {
    // The window is not the owner's child: a disabled owner would disable
    // it too.  It stays above the owner instead.
    QWidget* ownerWindow = owner ? owner->window() : nullptr;
    QWidget* disabled = nullptr;
    // Only an enabled owner window is disabled and returned; one already disabled is left for
    // whoever disabled it to enable again.
    if (ownerWindow && ownerWindow->isEnabled()) {
        ownerWindow->setEnabled(false);
        disabled = ownerWindow;
    }
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (registry) *registry = window;
    window->show();
    return disabled;
}

bool CProgressWndDlg::Create(QWidget* parent) {
    owner_ = ShowModeless(this, parent, registry_);
    return true;
}

void CProgressWndDlg::SetStatus(const QString& text) { status_->setText(text); }

QString CProgressWndDlg::statusText() const { return status_->text(); }
QString CProgressWndDlg::percentText() const { return percent_->text(); }

void CProgressWndDlg::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    SetBarRange();
    // The current position is clamped into the new range and redrawn, e.g. position 80 after
    // SetRange(0, 50) becomes 50 and shows "100%".
    MoveTo(ClampToRange(position_), ClampToRange(position_));
}

void CProgressWndDlg::SetBarRange() {
    // An empty range would turn the bar into a busy indicator.
    bar_->setRange(lower_, std::max(upper_, lower_ + 1));
}

void CProgressWndDlg::SetStep(int step) { step_ = step; }

// Sets the bar to position and the label to the percentage of shownPosition, which differ only
// when StepIt wraps; returns the position before the move.
int CProgressWndDlg::MoveTo(int64_t position, int64_t shownPosition) {
    const int old = position_;
    position_ = static_cast<int>(position);
    bar_->setValue(position_);
    const QString text = QString::asprintf("%d%c", ProgressPercent(lower_, upper_, shownPosition), '%');
    // The label is set only when its text changes, so steps within the same percent leave it
    // alone.
    if (percent_->text() != text) percent_->setText(text);
    return old;
}

int64_t CProgressWndDlg::ClampToRange(int64_t position) const {
    return std::clamp<int64_t>(position, std::min(lower_, upper_), std::max(lower_, upper_));
}

int CProgressWndDlg::SetPos(int position) { return MoveTo(ClampToRange(position), ClampToRange(position)); }

int CProgressWndDlg::OffsetPos(int delta) {
    // The sum is taken in 64 bits so a large delta cannot overflow int before clamping; e.g.
    // position 90, delta 30, range 0..100 gives 100.
    const int64_t p = ClampToRange(int64_t{position_} + delta);
    return MoveTo(p, p);
}

int CProgressWndDlg::StepIt() {
    // No draining of the event queue here: whatever is queued runs after
    // this step, never inside it.
    const int64_t next = int64_t{position_} + step_;
    int64_t wrapped = next;
    // Example, range 0..100 at 90 with step 25: next 115 wraps to 15 and shows 15%; a next of
    // exactly 100 stays 100 and shows 100%; an empty or reversed range stays at lower.
    if (upper_ <= lower_) wrapped = lower_;
    else if (next > upper_) wrapped = lower_ + (next - lower_) % (int64_t{upper_} - lower_);
    return MoveTo(wrapped, next);
}

bool CProgressWndDlg::CheckCancelButton() {
    const bool cancelled = cancelled_;
    cancelled_ = false;
    return cancelled;
}

void CProgressWndDlg::OnProgressStep(quintptr w, quintptr l) {
    if (ending_) return;
    lastW_ = w;
    lastL_ = l;
    StepIt();
}

void CProgressWndDlg::OnCancel() {
    if (ending_) return;
    cancelled_ = true;
    // Only a download or upload step sends a cancel signal; any other step, such as a directory
    // read, just sets the flag and closes.
    if (step_ == kStepDownload) emit cancelDownload(lastW_, lastL_);
    else if (step_ == kStepUpload) emit cancelUpload(lastW_, lastL_);
    DestroyWindow();
}

void CProgressWndDlg::OnCloseRequest() {
    if (!ending_) DestroyWindow();
}

void CProgressWndDlg::DestroyWindow() {
    // Set first, so job messages arriving before the deferred deletion, and a second Cancel or
    // close request, are ignored.
    ending_ = true;
    if (owner_) owner_->setEnabled(true);
    owner_.clear();
    hide();
    deleteLater();
}

void CProgressWndDlg::accept() {}

void CProgressWndDlg::reject() {
    // While a directory is read the job ends the window itself.
    if (cancel_->isEnabled()) OnCancel();
}

void CProgressWndDlg::closeEvent(QCloseEvent* event) {
    // The close itself is refused; reject decides, ending the window through OnCancel only when
    // Cancel is enabled.
    event->ignore();
    reject();
}

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : QDialog(parent) {
    QHBoxLayout* row = PromptGroup(this, kNewFolderCaption, kNewFolderPrompt);
    name_ = Edit(this, IDC_FOLDER_NAME);
    row->addWidget(name_);
}

QString CNewFolderDlg::folderName() const { return name_->text(); }

CSetAlarmDlg::CSetAlarmDlg(platform::Prompt& prompt, QWidget* parent) : QDialog(parent), prompt_(prompt) {
    QHBoxLayout* row = PromptGroup(this, kSetAlarmCaption, kAlarmPrompt);
    hourEdit_ = Edit(this, IDC_ALARM_HOUR);
    minuteEdit_ = Edit(this, IDC_ALARM_MINUTE);
    hourEdit_->setText("0");
    minuteEdit_->setText("0");
    row->addWidget(hourEdit_);
    row->addWidget(new QLabel("H", this));
    row->addWidget(minuteEdit_);
    row->addWidget(new QLabel("M", this));
}

bool CSetAlarmDlg::ReadField(QLineEdit* edit, int low, int high, int& value) {
    bool ok = false;
    // Trimmed and parsed in base 10: " 7 " gives 7, "7a" or an empty edit gets the integer
    // message, and 24 in the hour edit gets the range message with 0 and 23.
    const int v = edit->text().trimmed().toInt(&ok, 10);
    QString message;
    if (!ok) message = kEnterInteger;
    else if (v < low || v > high) message = QString(kEnterIntegerBetween).arg(low).arg(high);
    if (!message.isEmpty()) {
        prompt_.message(kAppTitle, message, platform::PromptIcon::Warning);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    value = v;
    return true;
}

void CSetAlarmDlg::accept() {
    int hour = 0, minute = 0;
    // The || stops at the first bad field, so the hour is checked first and only one message
    // shows; hour_ and minute_ change only when both fields pass.
    if (!ReadField(hourEdit_, 0, 23, hour) || !ReadField(minuteEdit_, 0, 59, minute)) return;
    hour_ = hour;
    minute_ = minute;
    QDialog::accept();
}

}  // namespace tethra::usb_link::ui
