/*
 * Builds the launcher dialog at fixed pixel positions converted from dialog units and runs one
 * installation at a time. A button click plans its edition, runs the installer through runner_ and
 * starts any second program through starter_. The runner's later callback ends the installation
 * and reports its output. The installing_ flag is the state shared by StartEdition,
 * OnInstallerEnded, SetInstalling and reject: it turns off both buttons and closing until the
 * installer ends. Every outcome and failure goes through prompt_, which falls back to message
 * boxes.
 */
#include "StartDlg.h"

#include <tethra/platform/dialog_prompt.h>

#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRect>

// The picture and the icon are compiled into this library; a static
// library's resources are registered by hand.
static void InitStartResources() { Q_INIT_RESOURCE(Start); }

namespace tethra::start {

namespace {

// The layout is given in dialog units of a 9-point SimSun font (6 × 12 pixel
// base units at 96 dpi): one unit is 1.5 pixels either way.
constexpr int kUnitNumerator = 3;
constexpr int kUnitDenominator = 2;

// Rounds half up to the nearest pixel: Px(266) = (798 + 1) / 2 = 399, Px(83) = (249 + 1) / 2 =
// 125, and Px(1) = 2.
constexpr int Px(int units) { return (units * kUnitNumerator + kUnitDenominator / 2) / kUnitDenominator; }

// Position and size are converted separately, so Px(x) + Px(width) can differ by one pixel from
// Px(x + width).
QRect DialogRect(int x, int y, int width, int height) { return QRect(Px(x), Px(y), Px(width), Px(height)); }

constexpr int kDialogWidth = 266;
// The most lines of the installer's output a report shows.
constexpr int kReportLines = 20;
constexpr int kDialogHeight = 184;

const char* const kCaption = "Start";
const char* const kPicture = ":/Start/Picture.png";
const char* const kIcon = ":/Start/Start.png";

QGroupBox* Frame(QWidget* parent, const QRect& rect) {
    auto* frame = new QGroupBox(parent);
    frame->setGeometry(rect);
    return frame;
}

QPushButton* Button(QWidget* parent, const char* text, const char* name, const QRect& rect) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(rect);
    // Enter must not start an installer by itself.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

StartDlg::StartDlg(QString mediumFolder, Runner runner, Starter starter, std::unique_ptr<platform::Prompt> prompt,
                   QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint),
      mediumFolder_(std::move(mediumFolder)), runner_(std::move(runner)), starter_(std::move(starter)),
      prompt_(std::move(prompt)) {
    // This must run before any ":/Start/" path below is loaded.
    InitStartResources();
    // The fallback prompt is parented to this dialog.
    if (!prompt_)
        prompt_ = platform::makeDialogPrompt(this);
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(QIcon(QString::fromUtf8(kIcon)));
    setFont(QFont(QStringList{"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"}, 9));
    // The fixed size works out to 399 × 276 pixels.
    setFixedSize(Px(kDialogWidth), Px(kDialogHeight));

    // Frames first, so the picture and the buttons lie above them.
    Frame(this, DialogRect(0, 0, 266, 181));
    Frame(this, DialogRect(0, 83, 266, 9));
    auto* picture = new QLabel(this);
    picture->setObjectName("Picture");
    const QPixmap pixmap(QString::fromUtf8(kPicture));
    picture->setPixmap(pixmap);
    // A bitmap control takes the size of its bitmap.
    picture->setGeometry(QRect(DialogRect(0, 2, 267, 84).topLeft(), pixmap.size()));

    // The button texts and the editions that the click handlers pass on come from the same
    // kEditions entries.
    usbButton_ = Button(this, kEditions[kUsbEdition].button, "ButtonUsb", DialogRect(94, 105, 78, 23));
    serialButton_ = Button(this, kEditions[kSerialEdition].button, "ButtonRs232", DialogRect(93, 142, 78, 23));
    connect(usbButton_, &QPushButton::clicked, this, &StartDlg::OnUsb);
    connect(serialButton_, &QPushButton::clicked, this, &StartDlg::OnRs232);
}

StartDlg::~StartDlg() = default;

void StartDlg::OnUsb() { StartEdition(kEditions[kUsbEdition]); }

void StartDlg::OnRs232() { StartEdition(kEditions[kSerialEdition]); }

void StartDlg::StartEdition(const Edition& edition) {
    // OnUsb and OnRs232 are public and can be called while the buttons are off; this check keeps
    // it to one installer at a time.
    if (installing_)
        return;
    const LaunchPlan plan = PlanEdition(mediumFolder_, edition);
    if (!plan.ok()) {
        Report(plan.error, platform::PromptIcon::Warning);
        return;
    }
    auto cannotStart = [this](const StartRequest& request, const QString& why) {
        Report(QStringLiteral("\"%1\" could not be started: %2").arg(request.program, why),
               platform::PromptIcon::Error);
    };
    const StartRequest& installer = plan.requests.front();
    QString why;
    const QPointer<StartDlg> self(this);
    // An empty runner_ counts as a start failure. edition is captured by reference, which holds
    // because the handlers pass entries of kEditions. The QPointer makes the callback do nothing
    // once the dialog is gone.
    const bool started = runner_ && runner_(installer, [self, &edition](const RunOutcome& outcome) {
        if (self)
            self->OnInstallerEnded(edition, outcome);
    }, &why);
    if (!started) {
        cannotStart(installer, why);
        return;
    }
    // This is set only after the runner accepted the installer, so a start failure leaves the
    // buttons usable.
    SetInstalling(true);
    // The second program runs beside the installer.
    for (size_t i = 1; i < plan.requests.size(); ++i) {
        // A second program that fails to start is reported but does not stop the installer that is
        // already running.
        if (!starter_ || !starter_(plan.requests[i], &why))
            cannotStart(plan.requests[i], why);
    }
}

void StartDlg::OnInstallerEnded(const Edition& edition, const RunOutcome& outcome) {
    SetInstalling(false);
    // The installer's last words say where it installed or what went wrong.
    QStringList lines = outcome.output.trimmed().split('\n');
    if (lines.size() > kReportLines)
        lines = lines.mid(lines.size() - kReportLines);
    const QString said = lines.join('\n');
    if (outcome.ok) {
        Report(said.isEmpty() ? QStringLiteral("The installation has ended.") : said,
               platform::PromptIcon::Information);
        // This closes the dialog with Accepted, which ends exec() in main.
        accept();
        return;
    }
    Report(QStringLiteral("The installation of the \"%1\" edition failed (%2).\n\n%3")
               .arg(QString::fromUtf8(edition.subFolder), outcome.how, said),
           platform::PromptIcon::Error);
}

void StartDlg::SetInstalling(bool on) {
    installing_ = on;
    usbButton_->setEnabled(!on);
    serialButton_->setEnabled(!on);
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// This covers both Escape and the title-bar close button.
void StartDlg::reject() {
    if (!installing_)
        QDialog::reject();
}

void StartDlg::Report(const QString& text, platform::PromptIcon icon) {
    // The dialog's caption is the title of every report.
    prompt_->message(windowTitle(), text, icon);
}

}  // namespace tethra::start
