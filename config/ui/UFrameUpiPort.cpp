/*
 * Builds the fixed 188 by 84 pixel UPI port panel with clock frequency and clock mode lists. The
 * panel starts hidden. FillFromBlock selects the block's two values with filling_ set. Each
 * operator choice writes its list position into the block.
 */
#include "config/ui/UFrameUpiPort.h"

using namespace lineui;

TFrameUpiPort::TFrameUpiPort(QWidget* parent) : QFrame(parent)
{
    setObjectName("FrameUpiPort");
    setFixedSize(188, 84);
    RzGroupBoxUP = new QGroupBox(" UPI Port ", this);
    RzGroupBoxUP->setObjectName("RzGroupBoxUP");
    RzGroupBoxUP->setGeometry(0, 0, 188, 84);
    QWidget* g = RzGroupBoxUP;

    RzLabelCF = PlaceLabel(g, "RzLabelCF", "Clock Freq. :", 8, 23, 88);
    RzComboBoxCF = PlaceCombo(g, "RzComboBoxCF", "Port Clock Frequency", 88, 19, 89, {"64", "128"});
    RzLabelCM = PlaceLabel(g, "RzLabelCM", "Clock Mode :", 16, 47, 88);
    RzComboBoxCM = PlaceCombo(g, "RzComboBoxCM", "Port Clock Mode", 88, 43, 89, {"Internal", "External"});

    connect(RzComboBoxCF, &QComboBox::activated, this, [this] { RzComboBoxCFChange(); });
    connect(RzComboBoxCM, &QComboBox::activated, this, [this] { RzComboBoxCMChange(); });
    hide();
}

void TFrameUpiPort::FillFromBlock()
{
    if (!block_)
        return;
    filling_ = true;
    // All two bits: 2 and 3 have no entry.
    SelectEntry(RzComboBoxCF, static_cast<int>(block_->upiClockFreq()));
    SelectEntry(RzComboBoxCM, static_cast<int>(block_->upiClockMode()));
    filling_ = false;
}

void TFrameUpiPort::RzComboBoxCFChange()
{
    // currentIndex is -1 on an empty list, so nothing is written then.
    const int index = RzComboBoxCF->currentIndex();
    if (!Editable() || index < 0)
        return;
    block_->setUpiClockFreq(static_cast<unsigned>(index));
    // Optional hook. It is told whether ClockRestrictsLine finds the chosen entry's text
    // restricting, so the line bit rates can be rebuilt.
    if (OnLineRatesChange)
        OnLineRatesChange(km7::ClockRestrictsLine(RzComboBoxCF->currentText().toStdString()));
}

void TFrameUpiPort::RzComboBoxCMChange()
{
    if (Editable() && RzComboBoxCM->currentIndex() >= 0)
        block_->setUpiClockMode(static_cast<unsigned>(RzComboBoxCM->currentIndex()));
}
