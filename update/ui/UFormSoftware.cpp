#include "update/ui/UFormSoftware.h"

#include "cfgfile/IniStore.h"
#include "monitor/ui/Colours.h"
#include "monitor/ui/FormPlacement.h"
#include "monitor/ui/UiFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHideEvent>
#include <QResizeEvent>
#include <QShowEvent>

#include <filesystem>

TFormSoftware* FormSoftware = nullptr;

namespace {

constexpr int kBaseWidth = 420;
constexpr int kHeight = 100;
constexpr int kMaxWidth = 500;
constexpr int kProgressHeight = 17;
constexpr int kEraseDotMs = 1000;

const char* const kSection = "Settings";
const char* const kUpdateCaption = "Update";
const char* const kStopCaption = "Stop";
const char* const kPortFailureText = " Can`t open COM-port!";
const char* const kNoFileText = " No file software!";
const char* const kUpdateSoftwareText = " Update software ...";

std::string CurrentDir()
{
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

QString FromLocal(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// The folder of a chosen file as stored: no trailing separator, except for
// the root itself.
std::string FolderOf(const std::filesystem::path& file)
{
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(file, ec);
    if (ec)
        abs = file;
    std::string folder = abs.parent_path().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

TFormSoftware::TFormSoftware(km7::DeviceSession& session, std::string settingsPath, QWidget* parent)
    : QDialog(parent), session_(session), settingsPath_(std::move(settingsPath))
{
    FormSoftware = this;
    setObjectName("FormSoftware");
    setWindowTitle("KM-7-TL - Update Firmware");
    // A border with a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(UiFont());
    setModal(true);
    setMinimumSize(kBaseWidth, kHeight);
    setMaximumSize(kMaxWidth, kHeight);
    resize(kBaseWidth, kHeight);

    // Captions end 3 pixels before their lines, right-aligned.
    auto label = [this](const char* name, const char* text, int y) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setGeometry(2, y, 55, 17);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    LabelFileName = label("LabelFileName", "File :", 3);
    LabelVers = label("LabelVers", "Version :", 20);
    LabelMessage = label("LabelMessage", "Messages :", 37);
    auto sunken = [this](const char* name, const char* hint) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setToolTip(hint);
        return l;
    };
    StaticTextSoftwareMux = sunken("StaticTextSoftwareMux", "Filename firmware");
    StaticTextSoftwareMuxVersionSoftware = sunken("StaticTextSoftwareMuxVersionSoftware", "Version file firmware");
    StaticTextMessage = sunken("StaticTextMessage", "Message line");

    ButtonLoadSoftwareMux = new QPushButton("...", this);
    ButtonLoadSoftwareMux->setObjectName("ButtonLoadSoftwareMux");
    // Only the weight is set here: family and size follow the window's font.
    QFont bold;
    bold.setBold(true);
    ButtonLoadSoftwareMux->setFont(bold);
    ButtonLoadSoftwareMux->setToolTip("Get file firmware");
    ButtonLoadSoftwareMux->setAutoDefault(false);
    ButtonTransmitSoftwareMux = new QPushButton(kUpdateCaption, this);
    ButtonTransmitSoftwareMux->setObjectName("ButtonTransmitSoftwareMux");
    ButtonTransmitSoftwareMux->setToolTip("Update firmware");
    ButtonTransmitSoftwareMux->setAutoDefault(false);
    ButtonTransmitSoftwareMux->setEnabled(false);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setEnabled(false);
    ProgressBar->setToolTip("Progress Bar for write firmware");

    TimerWaitFlashErase = new QTimer(this);
    TimerWaitFlashErase->setObjectName("TimerWaitFlashErase");
    TimerWaitFlashErase->setInterval(kEraseDotMs);

    connect(ButtonLoadSoftwareMux, &QPushButton::clicked, this, [this] { ButtonLoadSoftwareMuxClick(); });
    connect(ButtonTransmitSoftwareMux, &QPushButton::clicked, this, [this] { ButtonTransmitSoftwareMuxClick(); });
    connect(TimerWaitFlashErase, &QTimer::timeout, this, [this] { TimerWaitFlashEraseTimer(); });

    ChooseFirmwareFile = [this](const QString& dir, const QString& name) -> std::string {
        std::unique_ptr<QFileDialog> dialog = OpenDialogSoftwareMux();
        dialog->setDirectory(dir);
        if (!name.isEmpty())
            dialog->selectFile(name);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return {};
        return QFile::encodeName(dialog->selectedFiles().front()).toStdString();
    };

    // Closing the program while a transfer runs would close the port under it.
    if (parent)
        parent->installEventFilter(this);
    FormResize();
}

TFormSoftware::~TFormSoftware()
{
    if (QWidget* p = parentWidget())
        p->removeEventFilter(this);
    TimerWaitFlashErase->stop();
    // A transfer still running ends here before the port can go.
    if (Transferring()) {
        session_.AbortFirmwareTransfer();
        session_.WaitFirmwareTransfer();
    }
    if (FormSoftware == this)
        FormSoftware = nullptr;
}

std::unique_ptr<QFileDialog> TFormSoftware::OpenDialogSoftwareMux()
{
    auto dialog = std::make_unique<QFileDialog>(this, QString::fromUtf8("Выберите файл ПО мультиплексора"),
                                                FromLocal(CurrentDir()));
    dialog->setNameFilters({QString::fromUtf8("ПО мультиплексора (*.tqm)"), QString::fromUtf8("все файлы (*)")});
    dialog->selectNameFilter(dialog->nameFilters().front());
    dialog->setDefaultSuffix("tqm");
    // A typed name of a file that does not exist is taken too: the read
    // reports it.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

// ---------------------------------------------------------------- showing

void TFormSoftware::FormShow()
{
    if (Transferring())
        return; // shown again by force while the worker runs: keep its texts
    transferStarted_ = false;
    SetCleared();
}

void TFormSoftware::FormResize()
{
    // The lines grow with the width; the buttons keep to the right edge; the
    // bar lies along the bottom edge.
    const int grow = width() - kBaseWidth;
    StaticTextSoftwareMux->setGeometry(60, 3, 270 + grow, 17);
    StaticTextSoftwareMuxVersionSoftware->setGeometry(60, 20, 289 + grow, 17);
    StaticTextMessage->setGeometry(60, 37, 289 + grow, 17);
    ButtonLoadSoftwareMux->setGeometry(331 + grow, 3, 17, 17);
    ButtonTransmitSoftwareMux->setGeometry(355 + grow, 15, 50, 25);
    ProgressBar->setGeometry(0, height() - kProgressHeight, width(), kProgressHeight);
    StaticTextSoftwareMux->update();
    ProgressBar->update();
}

void TFormSoftware::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous()) {
        FormShow();
        km7::RestorePlacement(this, settingsPath_, "FormSoftware", true);
    }
}

void TFormSoftware::hideEvent(QHideEvent* e)
{
    if (!e->spontaneous()) {
        km7::SavePlacement(this, settingsPath_, "FormSoftware", true);
        // Without a connection the port was opened here alone: it closes
        // with the window (a connection closes it on its own end).
        session_.ReleaseUpdatePort();
    }
    QDialog::hideEvent(e);
}

void TFormSoftware::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    FormResize();
}

void TFormSoftware::done(int r)
{
    // Close box, Esc: refused while the transfer holds the port.
    if (Transferring()) {
        QApplication::beep();
        return;
    }
    QDialog::done(r);
}

bool TFormSoftware::eventFilter(QObject* o, QEvent* e)
{
    if (o == parent() && e->type() == QEvent::Close && Transferring()) {
        QApplication::beep();
        e->ignore();
        return true;
    }
    return QDialog::eventFilter(o, e);
}

// ---------------------------------------------------------------- states

void TFormSoftware::SetMessage(const std::string& text, km7::Severity severity)
{
    SetTextColour(StaticTextMessage, severity);
    StaticTextMessage->setText(QString::fromStdString(text));
}

void TFormSoftware::SetCleared()
{
    StaticTextSoftwareMux->clear();
    SetTextColour(StaticTextSoftwareMux, km7::Severity::Normal);
    StaticTextSoftwareMuxVersionSoftware->clear();
    SetMessage("", km7::Severity::Normal);
    ButtonTransmitSoftwareMux->setEnabled(false);
    ProgressBar->setEnabled(false);
}

bool TFormSoftware::ReadAndCheckFile(km7::ImageState* state)
{
    SetCleared();
    // Only the local multiplexer on this port can be written: its type as
    // identified or remembered for the port, else the saved one.
    const km7::ImageCheck check = image_.ReadAndCheck(filePath_, fileName_, session_.LocalDeviceType().value_or(0),
                                                      session_.Settings().savedDeviceType);
    *state = check.state;
    if (!check.ok) {
        if (check.beep)
            QApplication::beep();
        StaticTextMessage->setText(QString::fromStdString(check.message));
        SetTextColour(StaticTextSoftwareMux, km7::Severity::Error);
        SetTextColour(StaticTextMessage, km7::Severity::Error);
        return false;
    }
    StaticTextSoftwareMux->setText(QString::fromStdString(check.fileText));
    StaticTextSoftwareMuxVersionSoftware->setText(QString::fromStdString(check.versionText));
    StaticTextMessage->setText(QString::fromStdString(check.message));
    if (check.state == km7::ImageState::Acceptable) {
        SetTextColour(StaticTextMessage, km7::Severity::Ready);
        ButtonTransmitSoftwareMux->setEnabled(true);
        ProgressBar->setEnabled(true);
    } else {
        SetTextColour(StaticTextMessage, km7::Severity::Error);
    }
    return true;
}

// ---------------------------------------------------------------- handlers

void TFormSoftware::ButtonLoadSoftwareMuxClick()
{
    if (Transferring() || openingPort_)
        return;
    const std::string dir = km7::ReadProfileString(settingsPath_, kSection, "FirmwareDir", CurrentDir());
    const std::string name = km7::ReadProfileString(settingsPath_, kSection, "FirmwareFile", "");
    const std::string chosen = ChooseFirmwareFile ? ChooseFirmwareFile(FromLocal(dir), FromLocal(name)) : "";
    if (chosen.empty())
        return;
    const std::filesystem::path p(chosen);
    filePath_ = chosen;
    fileName_ = p.filename().string();
    km7::ImageState state;
    ReadAndCheckFile(&state);
    // Stored whatever the read found.
    km7::WriteProfileString(settingsPath_, kSection, "FirmwareDir", FolderOf(p));
    km7::WriteProfileString(settingsPath_, kSection, "FirmwareFile", fileName_);
}

bool TFormSoftware::OpenPort()
{
    openingPort_ = true;
    const bool open = session_.OpenPortForUpdate();
    openingPort_ = false;
    return open;
}

void TFormSoftware::ButtonTransmitSoftwareMuxClick()
{
    if (openingPort_)
        return;
    if (!OpenPort()) {
        StaticTextMessage->setText(kPortFailureText); // in the colour it had
        return;
    }
    // While a transfer runs the button is Stop.
    if (Transferring()) {
        session_.StopFirmwareTransfer();
        return;
    }
    if (filePath_.empty()) {
        SetMessage(kNoFileText, km7::Severity::Error);
        SetTextColour(StaticTextSoftwareMux, km7::Severity::Error);
        QApplication::beep();
        return;
    }
    // Read again: the file may have changed since it was chosen. A file
    // that no longer fits is not written; its refusal is on the screen.
    km7::ImageState state;
    if (!ReadAndCheckFile(&state) || state != km7::ImageState::Acceptable)
        return;
    StaticTextMessage->setText(kUpdateSoftwareText);
    ProgressBar->setValue(0);
    shownProgress_ = 0;
    // Transferring from here on: a Stop pressed while the line is awaited
    // holds.
    ButtonLoadSoftwareMux->setEnabled(false);
    ButtonTransmitSoftwareMux->setText(kStopCaption);
    if (!session_.StartFirmwareTransfer(image_.Data(), image_.BlockCount(), *this, Timeouts)) {
        // The program is closing: the line is not to be had.
        ButtonLoadSoftwareMux->setEnabled(true);
        ButtonTransmitSoftwareMux->setText(kUpdateCaption);
        StaticTextMessage->setText(kPortFailureText);
        return;
    }
    transferStarted_ = true;
}

void TFormSoftware::TimerWaitFlashEraseTimer() { StaticTextMessage->setText(StaticTextMessage->text() + "."); }

// ---------------------------------------------------------------- transfer reports

void TFormSoftware::OnMessage(const std::string& text, km7::Severity severity) { SetMessage(text, severity); }

void TFormSoftware::OnAppendDot() { StaticTextMessage->setText(StaticTextMessage->text() + "."); }

void TFormSoftware::OnEraseWait(bool on)
{
    if (on)
        TimerWaitFlashErase->start();
    else
        TimerWaitFlashErase->stop();
}

void TFormSoftware::OnProgressReset()
{
    ProgressBar->setValue(0);
    shownProgress_ = 0;
}

void TFormSoftware::OnProgress(const km7::UpdateProgress& p)
{
    if (p.percent != shownProgress_)
        ProgressBar->setValue(p.percent);
    shownProgress_ = p.percent;
}

void TFormSoftware::OnFinished(const km7::UpdateResult&)
{
    // The message line keeps the transfer's last text.
    TimerWaitFlashErase->stop();
    ButtonLoadSoftwareMux->setEnabled(true);
    ProgressBar->setValue(0);
    shownProgress_ = 0;
    ButtonTransmitSoftwareMux->setText(kUpdateCaption);
}
