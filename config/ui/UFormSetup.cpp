/*
 * Builds the non-modal setup window over the session's configuration block and keeps it in step
 * with the session as an observer. The constructor places six data port, four phone port, line
 * interface, UPI, E1 and Ethernet editors, all pointed at the same block, and wires the editors'
 * callbacks and the buttons. A show by the program runs FormShow, which configures the editors for
 * the modules and sets visibility from SetupLayoutFor. Each FillFromBlock rebuilds the item lists
 * first and then refills the editors. Buttons pass their work to the session and report its text
 * through the message boxes.
 */
#include "config/ui/UFormSetup.h"

#include "cfgfile/IniStore.h"
#include "cfgfile/Ucfg.h"
#include "config/LineRules.h"
#include "config/SetupLayout.h"
#include "config/ui/UFormLineInterface.h"
#include "config/ui/UFrameDataPort.h"
#include "config/ui/UFrameE1Port.h"
#include "config/ui/UFrameEthernetPort.h"
#include "config/ui/UFramePhonePort.h"
#include "config/ui/UFrameUpiPort.h"
#include "monitor/ui/FormPlacement.h"
#include "monitor/ui/MessageBoxes.h"
#include "monitor/ui/UiFont.h"

#include <QApplication>
#include <QFileDialog>
#include <QShowEvent>
#include <QTimer>

#include <filesystem>

// The constructor points this at the new window; the destructor clears it only while it still
// points at itself, so destroying an older window leaves a newer one's pointer alone.
TFormSetup* FormSetup = nullptr;

namespace {

constexpr const char* kResetVxIpCaption = "Reset VX-IP to default";
// How long Set config and Reset VX-IP keep their button disabled.
constexpr int kSetConfigHoldMs = 500;
constexpr int kResetVxIpHoldMs = 2000;

// Buttons are 25 high. `framed` adds a flat border, a light background and hover and disabled
// colours; Write and Read config pass false and keep the platform look.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint, int x, int y,
                    int w = 75, bool framed = true)
{
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, 25);
    b->setToolTip(QString::fromUtf8(hint));
    if (framed)
        b->setStyleSheet("QPushButton { border: 1px solid rgb(0,60,116); background: rgb(244,244,240); }"
                         "QPushButton:hover { background: rgb(255,255,255); }"
                         "QPushButton:disabled { color: rgb(160,160,160); }");
    return b;
}

std::string CurrentDir()
{
    // The error_code overload doesn't throw; on failure it returns an empty path, so the
    // stored-folder default becomes an empty string.
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

} // namespace

TFormSetup::TFormSetup(km7::DeviceSession& session, std::string settingsPath, QWidget* parent,
                       km7::MessageBoxes* boxes)
    : QDialog(parent), session_(session), settingsPath_(std::move(settingsPath)), boxes_(boxes)
{
    FormSetup = this;
    // Without message boxes from the caller, the window creates Qt ones and owns them; boxes
    // passed in stay owned by the caller.
    if (!boxes_) {
        ownBoxes_ = std::make_unique<km7::QtMessageBoxes>();
        boxes_ = ownBoxes_.get();
    }
    setObjectName("FormSetup");
    setWindowTitle("Setup Mux");
    setModal(false);
    setFixedSize(984, 626);
    // The main window's font: a window does not inherit it from its owner.
    setFont(UiFont());

    // Every editor keeps this pointer into the session's own block, so their edits change that
    // block directly.
    km7::ConfigBlock* block = &session_.Block();
    // The data ports sit 144 pixels apart on the top row; the phone ports sit 185 apart on the row
    // below.
    static const int dataX[6] = {8, 152, 296, 440, 584, 728};
    for (int i = 0; i < 6; ++i) {
        auto* f = new TFrameDataPort(this);
        f->setObjectName(QString("FrameDataPort%1").arg(i + 1));
        f->move(dataX[i], 8);
        f->SetBlock(block);
        f->SetPortIndex(i);
        FrameDataPort[static_cast<std::size_t>(i)] = f;
    }
    static const int phoneX[4] = {8, 193, 378, 563};
    for (int i = 0; i < 4; ++i) {
        auto* f = new TFramePhonePort(this);
        f->setObjectName(QString("FramePhonePort%1").arg(i + 1));
        f->move(phoneX[i], 184);
        f->SetBlock(block);
        f->SetPortIndex(i);
        FramePhonePort[static_cast<std::size_t>(i)] = f;
    }
    FrameLineInterface = new TFrameLineInterface(this);
    FrameLineInterface->move(752, 184);
    // The UPI and E1 editors share one place; FormShow and SwapLineEditors keep at most one of
    // them visible.
    FrameUpiPort = new TFrameUpiPort(this);
    FrameUpiPort->move(752, 288);
    FrameE1Port = new TFrameE1Port(this);
    FrameE1Port->move(752, 288);
    FrameEthernetPort = new TFrameEthernetPort(this);
    FrameEthernetPort->move(748, 376);
    FrameLineInterface->SetBlock(block);
    FrameUpiPort->SetBlock(block);
    FrameE1Port->SetBlock(block);
    FrameEthernetPort->SetBlock(block);
    // The E1 and UPI editors change which line rates the line interface offers.
    FrameE1Port->OnLineRatesChange = [this](bool restricted) { FrameLineInterface->RebuildBitRates(restricted); };
    FrameUpiPort->OnLineRatesChange = [this](bool restricted) { FrameLineInterface->RebuildBitRates(restricted); };
    // A new line type goes to the device at once; the E1 or UPI editor follows.
    FrameLineInterface->OnSendConfiguration = [this] {
        session_.SendConfiguration(); // refills this window through the session
        // The swap reads the line type that the type handler has already written into the block.
        SwapLineEditors();
    };

    RzGroupBoxProfiles = new QGroupBox(" Profiles ", this);
    RzGroupBoxProfiles->setObjectName("RzGroupBoxProfiles");
    RzGroupBoxProfiles->setGeometry(875, 11, 96, 100);
    RzComboBoxP = new QComboBox(RzGroupBoxProfiles);
    RzComboBoxP->setObjectName("RzComboBoxP");
    // The entry index is the profile number passed to the session: 0 for Default, 1 to 5 for the
    // numbered profiles.
    RzComboBoxP->addItems({"Default", "1", "2", "3", "4", "5"});
    RzComboBoxP->setCurrentIndex(0);
    RzComboBoxP->setGeometry(8, 18, 80, 21);
    RzComboBoxP->setToolTip("Profile Number");
    RzBitBtnLP = Button(RzGroupBoxProfiles, "RzBitBtnLP", "Load", "Profile Load", 10, 43);
    RzBitBtnSP = Button(RzGroupBoxProfiles, "RzBitBtnSP", "Save", "Profile Save", 10, 71);

    RzBitBtnWriteCfg = Button(this, "RzBitBtnWriteCfg", "Write config", "Write config to file", 880, 120, 89, false);
    RzBitBtnReadCfg = Button(this, "RzBitBtnReadCfg", "Read config", "Read config from file", 880, 152, 89, false);
    RzBitBtnResetVXIP = Button(this, "RzBitBtnResetVXIP", kResetVxIpCaption, "Reset VX-IP module", 784, 536, 177);
    RzBitBtnSetConfig = Button(this, "RzBitBtnSetConfig", "Set config", "Set config", 784, 568);
    RzBitBtnClose = Button(this, "RzBitBtnClose", "Close", "Close", 893, 568);
    // As the default button, Close answers Enter unless another push button has focus.
    RzBitBtnClose->setDefault(true);

    connect(RzBitBtnLP, &QPushButton::clicked, this, [this] { RzBitBtnLPClick(); });
    connect(RzBitBtnSP, &QPushButton::clicked, this, [this] { RzBitBtnSPClick(); });
    connect(RzBitBtnWriteCfg, &QPushButton::clicked, this, [this] { RzBitBtnWriteCfgClick(); });
    connect(RzBitBtnReadCfg, &QPushButton::clicked, this, [this] { RzBitBtnReadCfgClick(); });
    connect(RzBitBtnResetVXIP, &QPushButton::clicked, this, [this] { RzBitBtnResetVXIPClick(); });
    connect(RzBitBtnSetConfig, &QPushButton::clicked, this, [this] { RzBitBtnSetConfigClick(); });
    connect(RzBitBtnClose, &QPushButton::clicked, this, [this] { RzBitBtnCloseClick(); });

    // The default chooser ignores the write flag. A single open-mode dialog serves both buttons:
    // it accepts names of files that don't exist yet (AnyFile) and doesn't ask before overwriting.
    // A name typed without an extension gets .cfg.
    ChooseConfigFile = [this](const QString& dir, const QString& name, bool) -> std::string {
        QFileDialog dialog(this, QString::fromUtf8("Выберите файл настроек мультиплексора"), dir);
        dialog.setNameFilters({QString::fromUtf8("Настройки мультиплексора (*.cfg)"),
                               QString::fromUtf8("все файлы (*.*)")});
        // The dialog starts on the first filter, the .cfg files.
        dialog.selectNameFilter(dialog.nameFilters().front());
        dialog.setDefaultSuffix("cfg");
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!name.isEmpty())
            dialog.selectFile(name);
        // Cancelling, or accepting with no file, returns an empty string, which RunConfigDialog
        // treats as cancelled.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().front().toStdString();
    };

    // Registration comes last, once every editor exists, because the observer calls refill them.
    session_.AddObserver(this);
}

TFormSetup::~TFormSetup()
{
    // Unregistering first keeps session notifications from reaching a window that is being
    // destroyed.
    session_.RemoveObserver(this);
    if (FormSetup == this)
        FormSetup = nullptr;
}

std::uint8_t TFormSetup::Port1Module() const { return session_.Display().ident.port1Module(); }

km7::SetupLayout TFormSetup::Layout() const
{
    // The mode, Port 1 module and line type are read fresh on every call, so the layout follows
    // the latest identification and block.
    return km7::SetupLayoutFor(session_.Remote(), Port1Module(), session_.Block().liType());
}

void TFormSetup::FormShow()
{
    const auto& ident = session_.Display().ident;
    const std::uint8_t port1 = ident.port1Module();
    // Phone ports are configured for both the phone module and Port 1; data ports only for Port 1.
    for (auto* f : FramePhonePort)
        f->ConfigureForModules(ident.phoneModule(), port1);
    for (auto* f : FrameDataPort)
        f->ConfigureForModules(port1);

    const km7::SetupLayout layout = Layout();
    FrameLineInterface->setVisible(layout.lineInterface);
    // Editors are configured only when they show, so a hidden one keeps whatever setup it had
    // before.
    if (layout.lineInterface)
        FrameLineInterface->ConfigureForModules(port1);
    FrameUpiPort->setVisible(layout.upi);
    FrameE1Port->setVisible(layout.e1);
    FrameEthernetPort->setVisible(layout.ethernet);
    if (layout.ethernet)
        FrameEthernetPort->ConfigureForModules(layout.hundredMbit, port1);
    RzBitBtnResetVXIP->setVisible(layout.resetVxIp);
    RzBitBtnWriteCfg->setVisible(layout.configFiles);
    RzBitBtnReadCfg->setVisible(layout.configFiles);
}

void TFormSetup::FillFromBlock()
{
    const km7::ConfigBlock& block = session_.Block();
    // The lists first: the editors select their entries from them.
    const km7::SetupItemLists lists =
        km7::MakeSetupItemLists(session_.DeviceTypeCode(), block.liType(), block.e1TwoTs(), block.upiClockFreq());
    FrameLineInterface->SetBitRateItems(lists.lineBitRate);
    FrameEthernetPort->SetNomBitRateItems(lists.ethNomBitRate);
    FrameUpiPort->SetClockFreqItems(lists.upiClockFreq);
    FrameE1Port->SetTimeslotItems(lists.e1Timeslots);

    // The port editors refill on every fill; the line side editors below fill only as the layout
    // allows.
    for (auto* f : FrameDataPort)
        f->FillFromBlock();
    for (auto* f : FramePhonePort)
        f->FillFromBlock();

    const km7::SetupLayout layout = Layout();
    // Visibility is settled before the line editors fill, so a line type newly read from the block
    // shows its editor first.
    SwapLineEditors();
    if (layout.e1)
        FrameE1Port->FillFromBlock();
    // This tests upiFills, not upi, because upiFills can be true for a hidden UPI editor in remote
    // mode with a module.
    if (layout.upiFills)
        FrameUpiPort->FillFromBlock();
    if (layout.ethernet)
        FrameEthernetPort->FillFromBlock();
    // The line interface editor fills on every call, even while hidden in remote mode.
    FrameLineInterface->FillFromBlock();
}

// Without a module the block's line type decides between the UPI and the E1
// editor, after every fill and after a line type change (neither shows in
// remote mode). With a module what the showing decided stays.
void TFormSetup::SwapLineEditors()
{
    const km7::SetupLayout layout = Layout();
    // With a module the line is UPI whatever the block says, so the visibility set when the window
    // was shown stays.
    if (!layout.lineEditorsFollowBlock)
        return;
    FrameE1Port->setVisible(layout.e1);
    FrameUpiPort->setVisible(layout.upi);
}

void TFormSetup::OnSetupBegan()
{
    show(); // FormShow runs when the window becomes visible, not when it already is
    raise();
    activateWindow();
    // The window fills even if it was already open, so a new setup session always shows the
    // current block.
    FillFromBlock();
}

// The editors show the block whenever it changes while they are shown: read
// back after a send or a profile load, or loaded from a file.
void TFormSetup::OnConfigurationChanged(const km7::MonitorDisplay&, km7::ConfigurationChange)
{
    // A hidden window skips the fill; the next OnSetupBegan fills it when it opens again.
    if (isVisible())
        FillFromBlock();
}

void TFormSetup::OnSetupRefresh() { FillFromBlock(); }

void TFormSetup::OnSetupEnded() { hide(); }

void TFormSetup::Message(const std::string& text)
{
    boxes_->Show(this, QApplication::applicationName(), QString::fromStdString(text));
}

void TFormSetup::RzBitBtnCloseClick()
{
    // hide() runs hideEvent first, which saves the placement and reports SetupHidden; CloseSetup
    // follows.
    hide();
    session_.CloseSetup();
}

void TFormSetup::RzBitBtnLPClick()
{
    // No selection (index -1) is clamped to 0, the Default profile; the same holds for Save.
    const auto profile = static_cast<std::uint8_t>(std::max(0, RzComboBoxP->currentIndex()));
    Message(session_.LoadProfile(profile).text);
}

void TFormSetup::RzBitBtnSPClick()
{
    const auto profile = static_cast<std::uint8_t>(std::max(0, RzComboBoxP->currentIndex()));
    Message(session_.SaveProfile(profile).text);
}

void TFormSetup::HoldSetConfig(bool held)
{
    setConfigHeld_ = held;
    RzBitBtnSetConfig->setEnabled(!held);
}

// Sends the block; Set config stays held a moment after the re-read so that
// a double click does not send twice. The window keeps running.
void TFormSetup::SendAndWait()
{
    HoldSetConfig(true);
    session_.SendConfiguration();
    // The window is the timer's context, so the release never runs after the window is destroyed.
    QTimer::singleShot(kSetConfigHoldMs, this, [this] { HoldSetConfig(false); });
}

void TFormSetup::RzBitBtnSetConfigClick()
{
    // A click that arrives while held, for example the second half of a double click, is dropped.
    if (setConfigHeld_)
        return;
    SendAndWait();
}

void TFormSetup::RzBitBtnResetVXIPClick()
{
    if (resetVxIpHeld_)
        return;
    // A nonzero result leaves the button enabled with its usual caption and starts no hold.
    if (session_.ResetVxIp() != 0)
        return;
    resetVxIpHeld_ = true;
    RzBitBtnResetVXIP->setEnabled(false);
    RzBitBtnResetVXIP->setText("Please wait...");
    // After two seconds the button is enabled again and shows its usual caption.
    QTimer::singleShot(kResetVxIpHoldMs, this, [this] {
        resetVxIpHeld_ = false;
        RzBitBtnResetVXIP->setEnabled(true);
        RzBitBtnResetVXIP->setText(kResetVxIpCaption);
    });
}

// The file dialog, started in the stored folder with the stored name; the
// choice is stored back. Empty when cancelled.
std::string TFormSetup::RunConfigDialog(bool forWrite)
{
    // The folder defaults to the working directory. The file name defaults to vorx.cfg for writing
    // and to nothing for reading.
    const std::string dir = km7::ReadProfileString(settingsPath_, "Settings", "ConfigDir", CurrentDir());
    const std::string name =
        km7::ReadProfileString(settingsPath_, "Settings", "ConfigFile", forWrite ? "vorx.cfg" : "");
    const std::string chosen =
        ChooseConfigFile ? ChooseConfigFile(QString::fromStdString(dir), QString::fromStdString(name), forWrite) : "";
    if (chosen.empty())
        return {};
    std::filesystem::path p(chosen);
    configPath_ = chosen;
    configFileName_ = p.filename().string();
    std::string folder = p.parent_path().string();
    // Trailing slashes are removed, but a lone "/" root is kept. For example, "/data/cfg/" is
    // stored as "/data/cfg".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    km7::WriteProfileString(settingsPath_, "Settings", "ConfigDir", folder);
    km7::WriteProfileString(settingsPath_, "Settings", "ConfigFile", configFileName_);
    return chosen;
}

// The message for a configuration file: the short text (if any), then
// which file and why.
static std::string OutcomeText(const km7::ConfigFileOutcome& o)
{
    std::string text = o.summary;
    // A newline separates the two parts only when both are present; an empty summary gives just
    // the detail.
    if (!o.detail.empty())
        text += (text.empty() ? "" : "\n") + o.detail;
    return text;
}

void TFormSetup::RzBitBtnReadCfgClick()
{
    if (session_.Remote()) // configuration files are for the local multiplexer
        return;
    const std::string path = RunConfigDialog(false);
    if (path.empty())
        return;
    // The session reads the file into a copy and sends it only when the
    // whole file was read; the editors are refilled through the session.
    HoldSetConfig(true);
    const km7::ConfigFileOutcome o = session_.LoadConfigFile(path, km7::MissingConfigFile::Create);
    // After a sent file, Set config stays held for the usual half second. After a failed load it
    // is released on the next pass of the event loop.
    QTimer::singleShot(o.sent ? kSetConfigHoldMs : 0, this, [this] { HoldSetConfig(false); });
    Message(OutcomeText(o));
}

void TFormSetup::RzBitBtnWriteCfgClick()
{
    if (session_.Remote())
        return;
    const std::string path = RunConfigDialog(true);
    if (path.empty())
        return;
    // Writing a file sends nothing to the device, so Set config is not held.
    Message(OutcomeText(session_.SaveConfigFile(path)));
}

void TFormSetup::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Spontaneous shows come from the window system, such as restoring from minimized. Only a show
    // by the program restores the placement and rebuilds the layout.
    if (!e->spontaneous()) {
        km7::RestorePlacement(this, settingsPath_, "FormSetup", false);
        FormShow();
    }
    // Focus goes to Close on every show, spontaneous or not.
    RzBitBtnClose->setFocus();
}

void TFormSetup::hideEvent(QHideEvent* e)
{
    // Only a hide by the program saves the placement and tells the session; minimizing does
    // neither.
    if (!e->spontaneous()) {
        km7::SavePlacement(this, settingsPath_, "FormSetup", false);
        session_.SetupHidden();
    }
    QDialog::hideEvent(e);
}
