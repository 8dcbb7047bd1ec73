/*
 * Builds the E1 port editor, hidden at first, and ties it to the E1 fields of a configuration
 * block edited in place. FillFromBlock first loads the timeslot-mapping list that matches the
 * stored number of timeslots, then selects every field's entry under filling_. Each handler writes
 * its control's value into the block at once. A change of the number of timeslots also reloads the
 * mapping list and reports through OnLineRatesChange whether the line's bit rates must be
 * restricted.
 */
#include "config/ui/UFrameE1Port.h"

using namespace lineui;

TFrameE1Port::TFrameE1Port(QWidget* parent) : QFrame(parent)
{
    setObjectName("FrameE1Port");
    setFixedSize(188, 236);
    RzGroupBoxE1P = new QGroupBox(" E1 Port ", this);
    RzGroupBoxE1P->setObjectName("RzGroupBoxE1P");
    RzGroupBoxE1P->setGeometry(0, 0, 188, 236);
    QWidget* g = RzGroupBoxE1P;

    RzLabelCRC = PlaceLabel(g, "RzLabelCRC", "CRC4 :", 40, 24, 88);
    RzCheckBoxCRC = PlaceCheck(g, "RzCheckBoxCRC", "E1 CRC4", "", 88, 22, 0);
    RzLabelJA = PlaceLabel(g, "RzLabelJA", "Jitter Att. :", 32, 44, 88);
    RzComboBoxJA = PlaceCombo(g, "RzComboBoxJA", "E1 Jitter Attenuator", 88, 40, 89,
                              {"Disabled", "Receiver", "Transmitter"});
    RzLabelJAD = PlaceLabel(g, "RzLabelJAD", "JA Depth :", 32, 68, 88);
    RzComboBoxJAD = PlaceCombo(g, "RzComboBoxJAD", "E1 JA Depth", 88, 64, 89, {"128 bit", "32 bit"});
    RzLabelRCG = PlaceLabel(g, "RzLabelRCG", "RC Gain :", 32, 92, 88);
    RzComboBoxRCG = PlaceCombo(g, "RzComboBoxRCG", "E1 RC Gain", 88, 88, 89, {"-12 dB", "-43 dB"});
    RzLabelAIS = PlaceLabel(g, "RzLabelAIS", "AIS :", 40, 112, 88);
    RzCheckBoxAIS = PlaceCheck(g, "RzCheckBoxAIS", "E1 AIS", "", 88, 110, 0);
    RzLabelRAI = PlaceLabel(g, "RzLabelRAI", "RAI :", 40, 128, 88);
    RzCheckBoxRAI = PlaceCheck(g, "RzCheckBoxRAI", "E1 RAI", "", 88, 126, 0);
    RzLabelNTS = PlaceLabel(g, "RzLabelNTS", "Number of TS :", 8, 148, 88);
    RzComboBoxNTS = PlaceCombo(g, "RzComboBoxNTS", "E1 Number of TS", 88, 144, 89, {"1", "2"});
    RzLabelTSM = PlaceLabel(g, "RzLabelTSM", "TS Mapping :", 8, 172, 88);
    RzComboBoxTSM = PlaceCombo(g, "RzComboBoxTSM", "E1 TS Mapping", 88, 168, 89, km7::MappingItems(false));
    // All 31 entries fit in the drop-down without scrolling.
    RzComboBoxTSM->setMaxVisibleItems(31);
    RzLabelC = PlaceLabel(g, "RzLabelC", "Clock :", 32, 196, 88);
    RzComboBoxC = PlaceCombo(g, "RzComboBoxC", "E1 Clock", 88, 192, 89, {"Internal", "Receiver"});

    // clicked fires for the operator's clicks and not for setChecked, so fills do not write the
    // check boxes back.
    connect(RzCheckBoxCRC, &QCheckBox::clicked, this, [this] { RzCheckBoxCRCClick(); });
    connect(RzComboBoxJA, &QComboBox::activated, this, [this] { RzComboBoxJAChange(); });
    connect(RzComboBoxJAD, &QComboBox::activated, this, [this] { RzComboBoxJADChange(); });
    connect(RzComboBoxRCG, &QComboBox::activated, this, [this] { RzComboBoxRCGChange(); });
    connect(RzCheckBoxAIS, &QCheckBox::clicked, this, [this] { RzCheckBoxAISClick(); });
    connect(RzCheckBoxRAI, &QCheckBox::clicked, this, [this] { RzCheckBoxRAIClick(); });
    connect(RzComboBoxNTS, &QComboBox::activated, this, [this] { RzComboBoxNTSChange(); });
    connect(RzComboBoxTSM, &QComboBox::activated, this, [this] { RzComboBoxTSMChange(); });
    connect(RzComboBoxC, &QComboBox::activated, this, [this] { RzComboBoxCChange(); });
    // The frame stays hidden until its owner shows it.
    hide();
}

// twoTs_ records which mapping list is loaded; the constructor loads the single-timeslot list and
// twoTs_ starts false, so a first call with false does nothing.
void TFrameE1Port::RebuildMapping(bool two)
{
    if (two == twoTs_)
        return;
    SetItems(RzComboBoxTSM, km7::MappingItems(two));
    twoTs_ = two;
}

void TFrameE1Port::FillFromBlock()
{
    if (!block_)
        return;
    filling_ = true;
    // Rebuilding first means MappingEntry below converts the stored mapping into a position in the
    // list that is actually loaded.
    RebuildMapping(block_->e1TwoTs() != 0);
    RzCheckBoxCRC->setChecked(block_->e1Crc() != 0);
    SelectEntry(RzComboBoxJA, static_cast<int>(block_->e1JitterAtt()));
    SelectEntry(RzComboBoxJAD, static_cast<int>(block_->e1JitterDepth()));
    SelectEntry(RzComboBoxRCG, static_cast<int>(block_->e1RcGain()));
    RzCheckBoxAIS->setChecked(block_->e1Ais() != 0);
    RzCheckBoxRAI->setChecked(block_->e1Rai() != 0);
    // The stored two-timeslot value is the list position: 0 selects the first entry, 1 the second.
    SelectEntry(RzComboBoxNTS, static_cast<int>(block_->e1TwoTs()));
    SelectEntry(RzComboBoxTSM, km7::MappingEntry(block_->e1TsMapping(), twoTs_));
    SelectEntry(RzComboBoxC, static_cast<int>(block_->e1Clock()));
    filling_ = false;
}

void TFrameE1Port::RzCheckBoxCRCClick()
{
    if (Editable())
        block_->setE1Crc(RzCheckBoxCRC->isChecked() ? 1 : 0);
}

// WriteIndex stores the selected position as the field value and writes nothing without a
// selection or during a fill.
void TFrameE1Port::RzComboBoxJAChange() { WriteIndex(RzComboBoxJA, &km7::ConfigBlock::setE1JitterAtt); }

void TFrameE1Port::RzComboBoxJADChange() { WriteIndex(RzComboBoxJAD, &km7::ConfigBlock::setE1JitterDepth); }

void TFrameE1Port::RzComboBoxRCGChange() { WriteIndex(RzComboBoxRCG, &km7::ConfigBlock::setE1RcGain); }

void TFrameE1Port::RzCheckBoxAISClick()
{
    if (Editable())
        block_->setE1Ais(RzCheckBoxAIS->isChecked() ? 1 : 0);
}

void TFrameE1Port::RzCheckBoxRAIClick()
{
    if (Editable())
        block_->setE1Rai(RzCheckBoxRAI->isChecked() ? 1 : 0);
}

void TFrameE1Port::RzComboBoxNTSChange()
{
    const int index = RzComboBoxNTS->currentIndex();
    if (!Editable() || index < 0)
        return;
    // The entry index is stored as the two-timeslot value, so the second entry writes 1.
    block_->setE1TwoTs(static_cast<unsigned>(index));
    // The chosen text decides whether the line is restricted; with no callback set, the line
    // editor's rates are left unchanged.
    if (OnLineRatesChange)
        OnLineRatesChange(km7::TimeslotsRestrictLine(RzComboBoxNTS->currentText().toStdString()));
    // The mapping list switches between single timeslots and pairs, and entry 0 is selected from
    // code.
    RebuildMapping(index != 0);
    RzComboBoxTSM->setCurrentIndex(0);
}

void TFrameE1Port::RzComboBoxTSMChange()
{
    if (!Editable())
        return;
    // An entry with no mapping leaves the stored mapping unchanged.
    if (const auto ts = km7::TsMappingOfEntry(RzComboBoxTSM->currentIndex(), twoTs_))
        block_->setE1TsMapping(*ts);
}

void TFrameE1Port::RzComboBoxCChange() { WriteIndex(RzComboBoxC, &km7::ConfigBlock::setE1Clock); }
