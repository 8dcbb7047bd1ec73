/*
 * Builds a fixed-size panel of labels, check boxes and lists for the Ethernet channel fields of a
 * configuration block, and writes each operator change straight into that block. The caller first
 * hands over the block with SetBlock, then picks the visible controls with ConfigureForModules,
 * then calls FillFromBlock to copy the block's values into the controls. The Speed list and the
 * Compression box share one block field, ethCompressOrSpeed. The hundredMbit_ flag that
 * ConfigureForModules records decides which of the two FillFromBlock fills, so ConfigureForModules
 * must run before FillFromBlock.
 */
#include "config/ui/UFrameEthernetPort.h"

#include "config/ui/PortFrameParts.h"

using namespace lineui;

TFrameEthernetPort::TFrameEthernetPort(QWidget* parent) : QFrame(parent)
{
    setObjectName("FrameEthernetPort");
    setFixedSize(179, 162);
    RzGroupBoxEP = new QGroupBox(" Ethernet Port ", this);
    RzGroupBoxEP->setObjectName("RzGroupBoxEP");
    // The box stops short of the frame's lower edge: the setup window puts
    // its Reset VX-IP button over the last two rows of this frame.
    RzGroupBoxEP->setGeometry(0, 0, 179, 158);
    QWidget* g = RzGroupBoxEP;

    // Entries "1" to "11". The change handler stores the list position, so the text shown is one
    // more than the stored value: position 0, shown as "1", stores 0.
    std::vector<std::string> priorities;
    for (int i = 1; i <= 11; ++i)
        priorities.push_back(std::to_string(i));

    RzLabelS = PlaceLabel(g, "RzLabelS", "State :", 32, 24, 80);
    RzCheckBoxS1 = PlaceCheck(g, "RzCheckBoxS1", "Port State", "(Off)", 80, 22, 89);
    RzLabelP = PlaceLabel(g, "RzLabelP", "Priority :", 32, 44, 80);
    RzComboBoxP1 = PlaceCombo(g, "RzComboBoxP1", "Port Priority", 80, 40, 89, priorities);
    RzLabelNBR = PlaceLabel(g, "RzLabelNBR", "NomBitRate :", 8, 68, 80);
    RzComboBoxNBR = PlaceCombo(g, "RzComboBoxNBR", "Port NomBitRate", 80, 64, 89, {" 8 kBit/s", "16 kBit/s"});
    RzLabelD = PlaceLabel(g, "RzLabelD", "Duplex :", 32, 88, 80);
    RzCheckBoxD1 = PlaceCheck(g, "RzCheckBoxD1", "Port Duplex", "", 80, 86, 0);
    RzLabelF = PlaceLabel(g, "RzLabelF", "Filter :", 32, 104, 80);
    RzCheckBoxF = PlaceCheck(g, "RzCheckBoxF", "Port Filter", "", 80, 102, 0);
    RzLabelC = PlaceLabel(g, "RzLabelC", "Compression :", 8, 120, 80);
    RzCheckBoxC = PlaceCheck(g, "RzCheckBoxC", "Port Compression", "", 80, 118, 0);
    // Speed sits on the Compression rows, about y 120, and starts hidden with its label.
    // ConfigureForModules later decides from the module types whether Speed is shown, and whether
    // Compression is.
    RzLabelSP = PlaceLabel(g, "RzLabelSP", "Speed :", 32, 124, 80);
    RzComboBoxSP = PlaceCombo(g, "RzComboBoxSP", "Port Speed", 80, 120, 89, {"100 MBit", "10 MBit"});
    RzLabelSP->hide();
    RzComboBoxSP->hide();

    // Qt emits clicked and activated only for operator actions, not for setChecked or a
    // programmatic selection. A fill therefore does not trigger these handlers, and Editable still
    // guards them.
    connect(RzCheckBoxS1, &QCheckBox::clicked, this, [this] { RzCheckBoxS1Click(); });
    connect(RzComboBoxP1, &QComboBox::activated, this, [this] { RzComboBoxP1Change(); });
    connect(RzComboBoxNBR, &QComboBox::activated, this, [this] { RzComboBoxNBRChange(); });
    connect(RzCheckBoxD1, &QCheckBox::clicked, this, [this] { RzCheckBoxD1Click(); });
    connect(RzCheckBoxF, &QCheckBox::clicked, this, [this] { RzCheckBoxFClick(); });
    connect(RzComboBoxSP, &QComboBox::activated, this, [this] { RzComboBoxSPChange(); });
    connect(RzCheckBoxC, &QCheckBox::clicked, this, [this] { RzCheckBoxCClick(); });
    hide();
}

void TFrameEthernetPort::ConfigureForModules(bool hundredMbit, std::uint8_t port1Module)
{
    const km7::EthernetControls c = km7::EthernetControlsFor(port1Module, hundredMbit);
    RzLabelD->setVisible(c.duplexFilter);
    RzCheckBoxD1->setVisible(c.duplexFilter);
    RzLabelF->setVisible(c.duplexFilter);
    RzCheckBoxF->setVisible(c.duplexFilter);
    RzLabelSP->setVisible(c.speed);
    RzComboBoxSP->setVisible(c.speed);
    // Enabled as well as shown, so a hidden Speed list cannot take a selection.
    RzComboBoxSP->setEnabled(c.speed);
    RzLabelC->setVisible(c.compression);
    RzCheckBoxC->setVisible(c.compression);
    RzCheckBoxC->setEnabled(c.compression);
    // Remembered so FillFromBlock knows whether ethCompressOrSpeed is a list position or an on/off
    // flag.
    hundredMbit_ = hundredMbit;
}

void TFrameEthernetPort::FillFromBlock()
{
    if (!block_)
        return;
    // Makes Editable false for the length of the fill, so no handler writes back a value while it
    // is being shown.
    filling_ = true;
    portui::ShowCaption(RzCheckBoxS1, km7::EthStateViewOf(*block_));
    SelectEntry(RzComboBoxP1, static_cast<int>(block_->ethPriority()));
    SelectEntry(RzComboBoxNBR, static_cast<int>(block_->ethNomBitRate()));
    RzCheckBoxD1->setChecked(block_->ethDuplex() != 0);
    RzCheckBoxF->setChecked(block_->ethFilter() != 0);
    // One field, two meanings. With hundredMbit_ set, value 1 selects "10 MBit"; without it, any
    // nonzero value checks Compression.
    if (hundredMbit_)
        SelectEntry(RzComboBoxSP, static_cast<int>(block_->ethCompressOrSpeed()));
    else
        RzCheckBoxC->setChecked(block_->ethCompressOrSpeed() != 0);
    filling_ = false;
}

void TFrameEthernetPort::RzCheckBoxS1Click()
{
    if (Editable())
        km7::EthStateClick(*block_, RzCheckBoxS1->isChecked());
}

void TFrameEthernetPort::RzComboBoxP1Change()
{
    // currentIndex is -1 when the list is empty or nothing is selected. That case writes nothing,
    // and the same holds in the other list handlers.
    if (Editable() && RzComboBoxP1->currentIndex() >= 0)
        block_->setEthPriority(static_cast<unsigned>(RzComboBoxP1->currentIndex()));
}

void TFrameEthernetPort::RzComboBoxNBRChange()
{
    if (Editable() && RzComboBoxNBR->currentIndex() >= 0)
        block_->setEthNomBitRate(static_cast<unsigned>(RzComboBoxNBR->currentIndex()));
}

void TFrameEthernetPort::RzCheckBoxD1Click()
{
    if (Editable())
        block_->setEthDuplex(RzCheckBoxD1->isChecked() ? 1 : 0);
}

void TFrameEthernetPort::RzCheckBoxFClick()
{
    if (Editable())
        block_->setEthFilter(RzCheckBoxF->isChecked() ? 1 : 0);
}

void TFrameEthernetPort::RzComboBoxSPChange()
{
    if (Editable() && RzComboBoxSP->currentIndex() >= 0)
        block_->setEthCompressOrSpeed(static_cast<unsigned>(RzComboBoxSP->currentIndex()));
}

void TFrameEthernetPort::RzCheckBoxCClick()
{
    // Writes the same field as the Speed list, as 1 or 0.
    if (Editable())
        block_->setEthCompressOrSpeed(RzCheckBoxC->isChecked() ? 1 : 0);
}
