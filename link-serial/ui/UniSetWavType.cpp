/*
 * Builds a modal dialog that asks for a file to compress, a gain and a rate. Each change of the
 * file name runs FileNameChanged. For an .mp3 name it forces the 32 kbit/s rate and disables both
 * the rate group and the gain; otherwise it resets the rate to 4.8 kbit/s with both enabled.
 * BtnOkClick checks the name and, only when it passes, stores the name and gain text, sets
 * confirmed and accepts.
 */
#include "UniSetWavType.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tethra::serial {

namespace {

// Compares only the part after the last dot, ignoring case: "Song.MP3" matches "mp3", while a name
// with no dot has an empty suffix and matches nothing.
bool HasSuffix(const QString& name, const char* suffix) {
    return QFileInfo(name).suffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}
}  // namespace

TFrmSetWavType::TFrmSetWavType(platform::Prompt& prompt, QString browseFolder, QWidget* parent)
    : QDialog(parent), prompt_(prompt), browseFolder_(std::move(browseFolder)) {
    setObjectName("FrmSetWavType");
    setWindowTitle(tr("Set the options of compress"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("File Name:")), 0, 0);
    edtFileName_ = new QLineEdit;
    edtFileName_->setObjectName("EdtFileName");
    edtFileName_->setMinimumWidth(260);
    grid->addWidget(edtFileName_, 0, 1);
    btnSelectFile_ = new QPushButton("...");
    btnSelectFile_->setObjectName("BtnSelectFile");
    btnSelectFile_->setFixedWidth(32);
    grid->addWidget(btnSelectFile_, 0, 2);
    grid->addWidget(new QLabel(tr("Compress Plus:")), 1, 0);
    cmbZY_ = new QComboBox;
    cmbZY_->setObjectName("CmbZY");
    // Gains run -15 to -1, then 1 to 15: thirty items with no zero, so index 15 is the first
    // positive one.
    for (int g = -15; g <= 15; ++g)
        if (g != 0)
            cmbZY_->addItem(QString::number(g));
    cmbZY_->setCurrentIndex(15);  // the 16th item, "1"
    grid->addWidget(cmbZY_, 1, 1);
    layout->addLayout(grid);

    auto* box = new QGroupBox(tr("Rate"));
    box->setObjectName("ZipRateRbtn");
    rateBox_ = box;
    auto* rates = new QGridLayout(box);
    rate_ = new QButtonGroup(this);
    const char* const kRates[] = {"12.8Kbps", "32  Kbps", "4.8 Kbps"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(kRates[i]);
        rate_->addButton(b, i);
        // Ids 0, 1 and 2 land at (0,0), (0,1) and (1,0).
        rates->addWidget(b, i / 2, i % 2);  // two columns
    }
    layout->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk_ = new QPushButton(tr("Ok"));
    btnOk_->setObjectName("BtnOk");
    btnOk_->setDefault(true);
    btnCancle_ = new QPushButton(tr("Cancel"));
    btnCancle_->setObjectName("BtnCancle");
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancle_);
    layout->addLayout(buttons);

    connect(edtFileName_, &QLineEdit::textChanged, this, [this](const QString& t) { FileNameChanged(t); });
    connect(btnOk_, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(btnCancle_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSelectFile_, &QPushButton::clicked, this, [this] { BtnSelectFileClick(); });
    // With an empty name the rate starts at 4.8 kbit/s, and both the rate and the gain are
    // enabled.
    FileNameChanged(QString());
    setFixedSize(sizeHint());
}

int TFrmSetWavType::rateIndex() const { return rate_->checkedId(); }
void TFrmSetWavType::setRateIndex(int index) {
    // An index with no button, such as -1 or 3, changes nothing.
    if (QAbstractButton* b = rate_->button(index))
        b->setChecked(true);
}
bool TFrmSetWavType::rateEnabled() const { return rateBox_->isEnabled(); }

void TFrmSetWavType::FileNameChanged(const QString& text) {
    // MP3 files go through the MP3 front-end at 32 kbit/s with scale 1.
    const bool mp3 = HasSuffix(text.trimmed(), "mp3");
    // A non-MP3 name resets the rate to 4.8 kbit/s on every keystroke, so a rate picked earlier is
    // lost when the name is edited.
    setRateIndex(mp3 ? 1 : 2);
    rateBox_->setEnabled(!mp3);
    cmbZY_->setEnabled(!mp3);
}

void TFrmSetWavType::BtnSelectFileClick() {
    const QStringList picked = prompt_.chooseFiles(tr("Please Select File First!"), browseFolder_,
                                                   "Media Player File (*.wav *.WAV *.Wav *.mp3 *.MP3 *.Mp3)");
    if (!picked.isEmpty())
        edtFileName_->setText(picked.first());
}

void TFrmSetWavType::BtnOkClick() {
    const QString name = edtFileName_->text().trimmed();
    if (name.isEmpty()) {
        prompt_.message(windowTitle(), tr("Please Select File First!"), platform::PromptIcon::Information);
        return;
    }
    // Only .mp3 and .wav names pass; "talk.ogg" is refused, and the dialog stays open with
    // confirmed still false.
    if (!HasSuffix(name, "mp3") && !HasSuffix(name, "wav")) {
        prompt_.message(windowTitle(), tr("File invalid!"), platform::PromptIcon::Information);
        return;
    }
    fileName_ = name;
    // The gain is kept as the item's text, such as "-3", and is read even while the combo box is
    // disabled for an MP3; the rate is not stored here and is read through rateIndex.
    gainText_ = cmbZY_->currentText();
    confirmed_ = true;
    accept();
}

}  // namespace tethra::serial
