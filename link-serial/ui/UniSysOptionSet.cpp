/*
 * Builds the modal options dialog over a TSetSysOpts: the serial port, the retry numbers, the path
 * choice and the six save folders of the three modes. The constructor lays out the groups and ends
 * with FormShow, which loads every widget from the settings. The six browse buttons fill their
 * entries through the prompt's folder chooser. BtnOkClick checks the retry numbers, then checks or
 * makes every folder, and only then writes all the settings, shows the normalized folders, accepts
 * and emits settingsSaved. SystemPorts turns the platform's port names into a QStringList.
 */
#include "UniSysOptionSet.h"

#include "DeviceTexts.h"
#include "UniPublic.h"

#include <tethra/platform/serial_port.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

namespace tethra::serial {

namespace {

QLineEdit* NamedEdit(const char* name) {
    auto* e = new QLineEdit;
    // The object name lets the widget be looked up by name.
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QPushButton* BrowseButton(const char* name) {
    auto* b = new QPushButton(QStringLiteral("..."));
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedWidth(28);
    return b;
}

}  // namespace

// Keeps the platform's order; FormShow sorts the list itself.
QStringList TFrmSysOptionSet::SystemPorts() {
    QStringList names;
    for (const std::string& port : platform::AvailableSerialPorts())
        names << QString::fromStdString(port);
    return names;
}

TFrmSysOptionSet::TFrmSysOptionSet(TSetSysOpts& settings, platform::Prompt& prompt, const QStringList& ports,
                                   QWidget* parent)
    : QDialog(parent), settings_(settings), prompt_(prompt), ports_(ports) {
    setObjectName("FrmSysOptionSet");
    setWindowTitle(texts::SetupCaption());
    setModal(true);
    setFixedSize(426, 403);

    GrpComSet = new QGroupBox(tr("Com Port"));
    CmbComPort = new QComboBox;
    CmbComPort->setObjectName("CmbComPort");
    // Editable, so a stored port that the system does not list stays.
    CmbComPort->setEditable(true);
    auto* comRow = new QHBoxLayout(GrpComSet);
    comRow->addWidget(new QLabel(tr("Com Port:")));
    comRow->addWidget(CmbComPort, 1);

    GrpComm = new QGroupBox(tr("Communication"));
    GrpComm->setObjectName("GrpComm");
    CkbConnectAgain = new QCheckBox(tr("Connect Again"));
    CkbConnectAgain->setObjectName("CkbConnectAgain");
    EdtReTry = NamedEdit("EdtReTry");
    EdtReplay = NamedEdit("EdtReplay");
    auto* commGrid = new QGridLayout(GrpComm);
    commGrid->addWidget(CkbConnectAgain, 0, 0, 1, 2);
    commGrid->addWidget(new QLabel(tr("Try Number:")), 1, 0);
    commGrid->addWidget(EdtReTry, 1, 1);
    commGrid->addWidget(new QLabel(tr("Answer Time:")), 2, 0);
    commGrid->addWidget(EdtReplay, 2, 1);
    // The retry settings are shown and stored as they are; the user
    // cannot change them.
    GrpComm->setEnabled(false);
    // While GrpComm is disabled its children stay disabled whatever this sets; the handler only
    // keeps the two edits' own flags in step with the box, which FormShow also does.
    connect(CkbConnectAgain, &QCheckBox::toggled, this, [this](bool on) {
        EdtReTry->setEnabled(on);
        EdtReplay->setEnabled(on);
    });

    GrpPath = new QGroupBox(tr("Communication"));
    RbtDefaultPath = new QRadioButton(tr("User the System Delault path"));
    RbtDefaultPath->setObjectName("RbtDefaultPath");
    RbtUserPath = new QRadioButton(tr("User Define the path"));
    RbtUserPath->setObjectName("RbtUserPath");
    auto* pathBox = new QVBoxLayout(GrpPath);
    pathBox->addWidget(RbtDefaultPath);
    pathBox->addWidget(RbtUserPath);

    GrpSavePath = new QGroupBox(tr("Setup the Path"));
    EdtTodoZipSavePath = NamedEdit("EdtTodoZipSavePath");
    EdtTodoWavSavePath = NamedEdit("EdtTodoWavSavePath");
    EdtStudyZipSavePath = NamedEdit("EdtStudyZipSavePath");
    EdtStudyWavSavePath = NamedEdit("EdtStudyWavSavePath");
    EdtDiskDownSavePath = NamedEdit("EdtDiskDownSavePath");
    EdtDiskUpSavePath = NamedEdit("EdtDiskUpSavePath");
    BtnTodoZip = BrowseButton("BtnTodoZip");
    BtnTodoWav = BrowseButton("BtnTodoWav");
    BtnStdyZip = BrowseButton("BtnStdyZip");
    BtnStudyWav = BrowseButton("BtnStudyWav");
    BtnDiskDown = BrowseButton("BtnDiskDown");
    BtnDiskUP = BrowseButton("BtnDiskUP");
    auto* grid = new QGridLayout(GrpSavePath);
    int row = 0;
    // Both helpers share row: a heading spans all three columns of one row, and a line puts label,
    // edit and button in one row, so rows stack in call order.
    auto heading = [&](const QString& text) { grid->addWidget(new QLabel(text), row++, 0, 1, 3); };
    auto line = [&](const QString& text, QLineEdit* edit, QPushButton* button) {
        grid->addWidget(new QLabel(text), row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(button, row, 2);
        ++row;
    };
    // Rows come out as a heading and two folders, three times over, for the MSG, STUDY and File
    // modes.
    heading(tr("MODE(MSG)"));
    line(tr("Path of Decompress File:"), EdtTodoZipSavePath, BtnTodoZip);
    line(tr("Path of Compress File:"), EdtTodoWavSavePath, BtnTodoWav);
    heading(tr("MODE(STUDY)"));
    line(tr("Path of Decompress File:"), EdtStudyZipSavePath, BtnStdyZip);
    line(tr("Path of Compress File:"), EdtStudyWavSavePath, BtnStudyWav);
    heading(tr("MODE(File)"));
    line(tr("DownLoad File Path:"), EdtDiskDownSavePath, BtnDiskDown);
    line(tr("Upload File Path:"), EdtDiskUpSavePath, BtnDiskUP);
    connect(BtnTodoZip, &QPushButton::clicked, this, &TFrmSysOptionSet::BtnTodoZipClick);
    connect(BtnTodoWav, &QPushButton::clicked, this, &TFrmSysOptionSet::BtnTodoWavClick);
    connect(BtnStdyZip, &QPushButton::clicked, this, &TFrmSysOptionSet::BtnStdyZipClick);
    connect(BtnStudyWav, &QPushButton::clicked, this, &TFrmSysOptionSet::BtnStudyWavClick);
    connect(BtnDiskDown, &QPushButton::clicked, this, &TFrmSysOptionSet::BtnDiskDownClick);
    connect(BtnDiskUP, &QPushButton::clicked, this, &TFrmSysOptionSet::BtnDiskUPClick);

    BtnOk = new QPushButton(tr("Ok"));
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancle = new QPushButton(tr("Cancel"));
    BtnCancle->setObjectName("BtnCancle");
    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(BtnCancle, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(GrpComSet, 1);
    top->addWidget(GrpPath, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancle);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(GrpComm);
    layout->addWidget(GrpSavePath, 1);
    layout->addLayout(buttons);

    FormShow();
}

void TFrmSysOptionSet::FormShow() {
    // The system's ports, plus the stored one when the system does not
    // list it (an unplugged adapter, a "COMn" name): it is kept, not erased.
    const QString stored = settings_.ComPort();
    QStringList items = ports_;
    // Example: ports "COM3" and "COM1" with a stored "COM7" give "COM1", "COM3", "COM7", with
    // index 2 selected.
    items.sort();
    if (!stored.isEmpty() && !items.contains(stored))
        items.append(stored);
    CmbComPort->clear();
    CmbComPort->addItems(items);
    // An empty stored port selects nothing; setEditText afterwards puts the stored text in the
    // edit line either way, the empty text included.
    CmbComPort->setCurrentIndex(stored.isEmpty() ? -1 : static_cast<int>(items.indexOf(stored)));
    CmbComPort->setEditText(stored);

    EdtTodoZipSavePath->setText(settings_.todoZipPath());
    EdtTodoWavSavePath->setText(settings_.todowavPath());
    EdtStudyZipSavePath->setText(settings_.STUDYZIP());
    EdtStudyWavSavePath->setText(settings_.STUDYWAV());
    EdtDiskDownSavePath->setText(settings_.DownFile());
    EdtDiskUpSavePath->setText(settings_.UpFile());

    // Both buttons share a parent and are exclusive, so when both settings are set the later call
    // wins and only RbtUserPath stays checked; when neither is set, neither button is checked.
    RbtDefaultPath->setChecked(settings_.SetDefaultExtFileName());
    RbtUserPath->setChecked(settings_.UserDefineExFileName());
    const bool again = settings_.RetryConnect();
    CkbConnectAgain->setChecked(again);
    // With retry off, the two edits keep whatever text they had, which is empty on the first show.
    if (again) {
        EdtReTry->setText(QString::number(settings_.RetryTimes()));
        EdtReplay->setText(QString::number(settings_.RespondTime()));
    }
    EdtReTry->setEnabled(again);
    EdtReplay->setEnabled(again);
}

void TFrmSysOptionSet::Browse(QLineEdit* edit) {
    // The chooser starts at AppPath(); an empty answer leaves the entry as it was.
    const QString folder = prompt_.chooseFolder(windowTitle(), AppPath());
    if (!folder.isEmpty())
        edit->setText(folder);
}

void TFrmSysOptionSet::BtnTodoZipClick() { Browse(EdtTodoZipSavePath); }
void TFrmSysOptionSet::BtnTodoWavClick() { Browse(EdtTodoWavSavePath); }
void TFrmSysOptionSet::BtnStdyZipClick() { Browse(EdtStudyZipSavePath); }
void TFrmSysOptionSet::BtnStudyWavClick() { Browse(EdtStudyWavSavePath); }
void TFrmSysOptionSet::BtnDiskDownClick() { Browse(EdtDiskDownSavePath); }
void TFrmSysOptionSet::BtnDiskUPClick() { Browse(EdtDiskUpSavePath); }

// Only shows the message under the dialog's title; each caller returns false itself, so the dialog
// stays open.
void TFrmSysOptionSet::Refuse(const QString& text, platform::PromptIcon icon) {
    prompt_.message(windowTitle(), text, icon);
}

bool TFrmSysOptionSet::BtnOkClick() {
    // 1. The retry numbers, whenever "Connect Again" is set: the values
    // shown are checked and written back even while the group is locked.
    const bool again = CkbConnectAgain->isChecked();
    // The zeros are never written: the values are stored only when retry is on, and by then both
    // have been parsed.
    int retryTimes = 0, respondTime = 0;
    if (again) {
        bool okRetry = false, okRespond = false;
        retryTimes = EdtReTry->text().trimmed().toInt(&okRetry);
        respondTime = EdtReplay->text().trimmed().toInt(&okRespond);
        // An empty or non-numeric entry fails toInt. A retry count of 0 passes, but the answer
        // time must be positive, so "3" with "0" gets the second message.
        if (!okRetry || !okRespond || retryTimes < 0) {
            Refuse(texts::RetryEntryInvalid(), platform::PromptIcon::Information);
            return false;
        }
        if (respondTime <= 0) {
            Refuse(texts::AnswerTimeNotPositive(), platform::PromptIcon::Information);
            return false;
        }
    }

    // 2. Every folder must exist or be made, before anything is written.
    const std::array<QLineEdit*, 6> edits{EdtTodoZipSavePath,  EdtTodoWavSavePath,  EdtStudyZipSavePath,
                                          EdtStudyWavSavePath, EdtDiskDownSavePath, EdtDiskUpSavePath};
    std::array<QString, 6> folders;
    for (size_t i = 0; i < edits.size(); ++i) {
        const QString text = edits[i]->text().trimmed();
        // A relative name would depend on the current folder: refused.
        const bool usable = !text.isEmpty() && QDir::isAbsolutePath(text) &&
                            (QFileInfo(text).isDir() || QDir().mkpath(text));
        // The mkpath call also makes missing parent folders; a folder made for an earlier entry
        // stays even when this one is refused.
        if (!usable) {
            // The message names the entry as typed, before trimming.
            Refuse(texts::CannotCreate(edits[i]->text()), platform::PromptIcon::Error);
            return false;
        }
        // Stored with a trailing slash: "/home/rec" becomes "/home/rec/", while "/home/rec/" stays
        // as it is.
        folders[i] = text.endsWith(u'/') ? text : text + u'/';
    }

    // 3. Write.
    try {
        // The current text, not the selected item, is stored, so a port name typed into the box is
        // what gets kept.
        settings_.SetComPort(CmbComPort->currentText().trimmed());
        // The folders array follows the order of the edits: 0 and 1 are MSG, 2 and 3 are STUDY, 4
        // is download and 5 is upload.
        settings_.SetDownFile(folders[4]);
        settings_.SetUpFile(folders[5]);
        settings_.SetSTUDYZIP(folders[2]);
        settings_.SetSTUDYWAV(folders[3]);
        settings_.SettodoZipPath(folders[0]);
        settings_.SettodowavPath(folders[1]);
        settings_.SetSetDefaultExtFileName(RbtDefaultPath->isChecked());
        settings_.SetUserDefineExFileName(RbtUserPath->isChecked());
        settings_.SetRetryConnect(again);
        // The numbers are written only when the setting reads back as on after SetRetryConnect.
        if (again && settings_.RetryConnect()) {
            settings_.SetRetryTimes(retryTimes);
            settings_.SetRespondTime(respondTime);
        }
    } catch (const std::exception& e) {
        // Writes made before the setter that threw are not undone; the dialog stays open with the
        // message.
        Refuse(QString::fromLocal8Bit(e.what()), platform::PromptIcon::Error);
        return false;
    }
    // The entries show the stored, slash-ended form only after every write succeeded.
    for (size_t i = 0; i < edits.size(); ++i)
        edits[i]->setText(folders[i]);
    // The dialog is accepted before settingsSaved is emitted, so receivers see it with an accepted
    // result already.
    accept();
    emit settingsSaved();
    return true;
}

}  // namespace tethra::serial
