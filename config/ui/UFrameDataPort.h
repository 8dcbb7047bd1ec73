// The data port editor: one data port record of the configuration block.
// Every operator change is written into the block at once.
#pragma once

#include "config/UConfigBlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <cstdint>

class TFrameDataPort : public QFrame {
    Q_OBJECT
public:
    explicit TFrameDataPort(QWidget* parent = nullptr);

    // The block edited in place; set once, before the first fill.
    void SetBlock(km7::ConfigBlock* block);
    // Port index 0..5 (data port 1..6); out-of-range indices are clamped.
    void SetPortIndex(int index);
    int PortIndex() const { return portIndex_; }
    // Shows destination and transit only with the IP module on port 1.
    void ConfigureForModules(std::uint8_t port1Module);
    void FillFromBlock();

    // Change handlers (each does nothing while the frame fills).
    void RzCheckBoxSClick();
    void RzComboBoxDChange();
    void RzCheckBoxTClick();
    void RzComboBoxMChange();
    void RzComboBoxPChange();
    void RzCheckBoxLClick();
    void RzComboBoxBRChange();

    QGroupBox* RzGroupBoxDP;
    QLabel* RzLabelS;
    QCheckBox* RzCheckBoxS;
    QLabel* RzLabelD;
    QComboBox* RzComboBoxD;
    QLabel* RzLabelT;
    QCheckBox* RzCheckBoxT;
    QLabel* RzLabelM;
    QComboBox* RzComboBoxM;
    QLabel* RzLabelP;
    QComboBox* RzComboBoxP;
    QLabel* RzLabelL;
    QCheckBox* RzCheckBoxL;
    QLabel* RzLabelBR;
    QComboBox* RzComboBoxBR;

private:
    // A block to write into, and no fill running.
    bool Editable() const { return block_ && !filling_; }
    int Port() const { return portIndex_ + 1; }
    void LoadBitRates(unsigned mode);

    km7::ConfigBlock* block_ = nullptr;
    int portIndex_ = 0;
    std::uint8_t port1Module_ = 0;
    bool filling_ = false;
};
