// The phone port editor: one phone port record of the configuration block,
// with the controls of the installed phone module (FXS, FXO or 4TF). Every
// operator change is written into the block at once.
#pragma once

#include "config/UConfigBlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <cstdint>

class TFramePhonePort : public QFrame {
    Q_OBJECT
public:
    explicit TFramePhonePort(QWidget* parent = nullptr);

    // The block edited in place; set once, before the first fill.
    void SetBlock(km7::ConfigBlock* block);
    // Port index 0..3 (phone port 1..4); out-of-range indices are clamped.
    void SetPortIndex(int index);
    int PortIndex() const { return portIndex_; }
    // Phone module type: 0 FXS, 1 FXO, 2 4TF, anything else leaves the
    // controls as they are. Port 1 module type 4 (VX-IP) shows destination
    // and transit.
    void ConfigureForModules(std::uint8_t phoneModule, std::uint8_t port1Module);
    void FillFromBlock();

    // Change handlers (each does nothing while the frame fills).
    void RzCheckBoxSClick();
    void RzComboBoxDChange();
    void RzCheckBoxTClick();
    void RzComboBoxPChange();
    void RzCheckBoxESClick();
    void RzCheckBoxENBSClick();
    void RzCheckBoxESPClick();
    void RzCheckBoxAClick();
    void RzComboBoxATChange();
    void RzComboBoxALChange();
    void RzComboBoxILChange();
    void RzComboBoxOLChange();
    void RzComboBoxTestChange();
    void RzCheckBoxFMSClick();
    void RzComboBoxFMLChange();
    void RzComboBoxFMBRChange();
    void RzComboBoxFMCChange();

    QGroupBox* RzGroupBoxPP;
    QLabel* RzLabelS;
    QCheckBox* RzCheckBoxS;
    QLabel* RzLabelD;
    QComboBox* RzComboBoxD;
    QLabel* RzLabelT;
    QCheckBox* RzCheckBoxT;
    QLabel* RzLabelP;
    QComboBox* RzComboBoxP;
    QGroupBox* RzGroupBoxE;
    QLabel* RzLabelES;
    QCheckBox* RzCheckBoxES;
    QLabel* RzLabelENBS;
    QCheckBox* RzCheckBoxENBS;
    QLabel* RzLabelESP;
    QCheckBox* RzCheckBoxESP;
    QLabel* RzLabelA;
    QCheckBox* RzCheckBoxA;
    QLabel* RzLabelAT;
    QComboBox* RzComboBoxAT;
    QLabel* RzLabelAL;
    QComboBox* RzComboBoxAL;
    QLabel* RzLabelIL;
    QComboBox* RzComboBoxIL;
    QLabel* RzLabelOL;
    QComboBox* RzComboBoxOL;
    QLabel* RzLabelTest;
    QComboBox* RzComboBoxTest;
    QGroupBox* RzGroupBoxFM;
    QLabel* RzLabelFMS;
    QCheckBox* RzCheckBoxFMS;
    QLabel* RzLabelFML;
    QComboBox* RzComboBoxFML;
    QLabel* RzLabelFMBR;
    QComboBox* RzComboBoxFMBR;
    QLabel* RzLabelFMC;
    QComboBox* RzComboBoxFMC;

private:
    // A block to write into, and no fill running.
    bool Editable() const { return block_ && !filling_; }
    int Port() const { return portIndex_ + 1; }
    km7::PhonePortRecord Record() { return block_->PhonePort(Port()); }
    // The selected entry of an operator's choice, or -1 when there is
    // nothing to write.
    int Chosen(QComboBox* box) const { return Editable() ? box->currentIndex() : -1; }

    km7::ConfigBlock* block_ = nullptr;
    int portIndex_ = 0;
    std::uint8_t port1Module_ = 0;
    bool filling_ = false;
};
