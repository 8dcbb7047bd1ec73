// The Ethernet port editor: state, priority and nominal rate of the
// Ethernet channel, and with a TQR or TQR-100 bridge module also duplex,
// filter and compression (TQR) or line speed (TQR-100).
#pragma once

#include "config/LineRules.h"
#include "config/UConfigBlock.h"
#include "config/ui/LineWidgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <cstdint>

class TFrameEthernetPort : public QFrame {
    Q_OBJECT
public:
    explicit TFrameEthernetPort(QWidget* parent = nullptr);

    void SetBlock(km7::ConfigBlock* block) { block_ = block; }
    // `hundredMbit`: a TQR-100 module; `port1Module`: the Port 1 module type
    // of the identification record (4 VX-IP shows no bridge controls).
    void ConfigureForModules(bool hundredMbit, std::uint8_t port1Module);
    void FillFromBlock();
    // The nominal bit-rate entries the device type offers.
    void SetNomBitRateItems(const km7::ItemList& list) { lineui::ApplyItems(RzComboBoxNBR, list); }

    bool HundredMbit() const { return hundredMbit_; }

    // Change handlers; they do nothing while the editor fills.
    void RzCheckBoxS1Click();
    void RzComboBoxP1Change();
    void RzComboBoxNBRChange();
    void RzCheckBoxD1Click();
    void RzCheckBoxFClick();
    void RzComboBoxSPChange();
    void RzCheckBoxCClick();

    QGroupBox* RzGroupBoxEP;
    QLabel* RzLabelS;
    QCheckBox* RzCheckBoxS1;
    QLabel* RzLabelP;
    TLineComboBox* RzComboBoxP1;
    QLabel* RzLabelNBR;
    TLineComboBox* RzComboBoxNBR;
    QLabel* RzLabelD;
    QCheckBox* RzCheckBoxD1;
    QLabel* RzLabelF;
    QCheckBox* RzCheckBoxF;
    QLabel* RzLabelC;
    QCheckBox* RzCheckBoxC;
    QLabel* RzLabelSP;
    TLineComboBox* RzComboBoxSP;

private:
    bool Editable() const { return block_ && !filling_; }

    km7::ConfigBlock* block_ = nullptr;
    bool hundredMbit_ = false;
    bool filling_ = false;
};
