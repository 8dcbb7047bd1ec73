// The setup window: hosts the port editors over the session's configuration
// block, the profile group and the buttons that send the configuration,
// reset the IP module and keep the configuration as a file. Created hidden
// at start; shown modeless when the session has read the block for it.
#pragma once

#include "config/SetupLayout.h"
#include "session/DeviceSession.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>

#include <array>
#include <string>

class TFrameDataPort;
class TFramePhonePort;
class TFrameEthernetPort;
class TFrameE1Port;
class TFrameUpiPort;
class TFrameLineInterface;
class QFileDialog;
namespace km7 {
class MessageBoxes;
class QtMessageBoxes;
}

class TFormSetup : public QDialog, private km7::SessionObserver {
    Q_OBJECT
public:
    // `boxes` null: real message boxes. `chooseFile` null: the file dialog
    // (tests put in a chooser that answers without a dialog).
    TFormSetup(km7::DeviceSession& session, std::string settingsPath, QWidget* parent = nullptr,
               km7::MessageBoxes* boxes = nullptr);
    ~TFormSetup() override;

    // Rebuilds the device-type dependent lists, then every editor shows the
    // session's block.
    void FillFromBlock();
    // Which editors and buttons show, by mode and modules (at each showing).
    void FormShow();

    void RzBitBtnCloseClick();
    void RzBitBtnLPClick();
    void RzBitBtnSPClick();
    void RzBitBtnSetConfigClick();
    void RzBitBtnResetVXIPClick();
    void RzBitBtnReadCfgClick();
    void RzBitBtnWriteCfgClick();

    std::array<TFrameDataPort*, 6> FrameDataPort{};
    std::array<TFramePhonePort*, 4> FramePhonePort{};
    TFrameLineInterface* FrameLineInterface;
    TFrameUpiPort* FrameUpiPort;
    TFrameE1Port* FrameE1Port;
    TFrameEthernetPort* FrameEthernetPort;
    QGroupBox* RzGroupBoxProfiles;
    QComboBox* RzComboBoxP;
    QPushButton* RzBitBtnLP;
    QPushButton* RzBitBtnSP;
    QPushButton* RzBitBtnWriteCfg;
    QPushButton* RzBitBtnReadCfg;
    QPushButton* RzBitBtnResetVXIP;
    QPushButton* RzBitBtnSetConfig;
    QPushButton* RzBitBtnClose;

    // The configuration file last chosen: full path and bare name.
    const std::string& ConfigPath() const { return configPath_; }
    const std::string& ConfigFileName() const { return configFileName_; }

    // How the file dialog is answered: returns the chosen path, or empty
    // when cancelled. `forWrite` chooses the default name. Tests replace it.
    std::function<std::string(const QString& dir, const QString& name, bool forWrite)> ChooseConfigFile;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // SessionObserver
    void OnSetupBegan() override;
    void OnConfigurationChanged(const km7::MonitorDisplay& d, km7::ConfigurationChange change) override;
    void OnSetupRefresh() override;
    void OnSetupEnded() override;

    void Message(const std::string& text);
    std::string RunConfigDialog(bool forWrite);
    void SendAndWait();
    // Holds Set config (a send runs or has just run) or releases it; the
    // button looks disabled while held.
    void HoldSetConfig(bool held);
    void SwapLineEditors();
    std::uint8_t Port1Module() const;
    // The editors and buttons for the current mode, module and line type.
    km7::SetupLayout Layout() const;

    km7::DeviceSession& session_;
    std::string settingsPath_;
    km7::MessageBoxes* boxes_;
    std::unique_ptr<km7::QtMessageBoxes> ownBoxes_;
    std::string configPath_, configFileName_;
    // Set config and Reset VX-IP are held from their send until a moment
    // after it, so that a double click does not send twice.
    bool setConfigHeld_ = false;
    bool resetVxIpHeld_ = false;
};

extern TFormSetup* FormSetup;
