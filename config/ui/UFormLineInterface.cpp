/*
 * Builds the line interface group box with its three drop-down lists and writes user choices into
 * the shared configuration block. The constructor lays out fixed entries. Later,
 * ConfigureForModules replaces the type entries and the setup window's SetBitRateItems replaces
 * the bit-rate entries. FillFromBlock selects entries from the block under the filling_ flag. Each
 * handler writes one field only when a block is set and no fill runs. Only the type handler then
 * calls OnSendConfiguration; rate and source changes stay in the block until sent by other means.
 */
#include "config/ui/UFormLineInterface.h"

using namespace lineui;

TFrameLineInterface::TFrameLineInterface(QWidget* parent) : QFrame(parent)
{
    setObjectName("FrameLineInterface");
    setFixedSize(188, 103);
    RzGroupBoxLI = new QGroupBox(" Line interface ", this);
    RzGroupBoxLI->setObjectName("RzGroupBoxLI");
    RzGroupBoxLI->setGeometry(0, 0, 188, 103);
    QWidget* g = RzGroupBoxLI;

    RzLabelT = PlaceLabel(g, "RzLabelT", "Type :", 32, 20, 88);
    // The entry index is used as the liType value both ways, so entry 0 is UPI and entry 1 is E1.
    RzComboBoxT = PlaceCombo(g, "RzComboBoxT", "Line Interface Type", 88, 16, 89, {"UPI", "E1"});
    RzLabelBR = PlaceLabel(g, "RzLabelBR", "BitRate :", 32, 44, 88);
    RzComboBoxBR = PlaceCombo(g, "RzComboBoxBR", "Line Interface BitRate", 88, 40, 89,
                              {"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"});
    RzLabelBRS = PlaceLabel(g, "RzLabelBRS", "BitRate Source :", 8, 68, 88);
    RzComboBoxBRS = PlaceCombo(g, "RzComboBoxBRS", "Line Interface BitRate Source", 88, 64, 89,
                               {"Internal", "External"});

    // activated fires only on a user choice, not on setCurrentIndex, so programmatic selection in
    // FillFromBlock doesn't write back.
    connect(RzComboBoxT, &QComboBox::activated, this, [this] { RzComboBoxTChange(); });
    connect(RzComboBoxBR, &QComboBox::activated, this, [this] { RzComboBoxBRChange(); });
    connect(RzComboBoxBRS, &QComboBox::activated, this, [this] { RzComboBoxBRSChange(); });
}

void TFrameLineInterface::ConfigureForModules(std::uint8_t port1Module)
{
    ApplyItems(RzComboBoxT, km7::LineTypeItems(port1Module));
}

void TFrameLineInterface::FillFromBlock()
{
    if (!block_)
        return;
    filling_ = true;
    SelectEntry(RzComboBoxT, static_cast<int>(block_->liType()));
    // The bit-rate entry is not the raw field: LineRateEntry maps liBitRate onto the entries the
    // list currently holds, given their count.
    SelectEntry(RzComboBoxBR, km7::LineRateEntry(block_->liBitRate(), RzComboBoxBR->count()));
    SelectEntry(RzComboBoxBRS, static_cast<int>(block_->liBitRateSource()));
    filling_ = false;
}

void TFrameLineInterface::RebuildBitRates(bool restricted)
{
    // The rebuild starts from the entry selected now. When it reports a new liBitRate, that value
    // is written into the block so the field matches the new selection; nothing is sent from here.
    const km7::LineRateRebuild r = km7::RebuildLineRates(restricted, RzComboBoxBR->currentIndex());
    SetItems(RzComboBoxBR, r.items);
    SelectEntry(RzComboBoxBR, r.selected);
    if (r.liBitRate && block_)
        block_->setLiBitRate(*r.liBitRate);
}

void TFrameLineInterface::RzComboBoxTChange()
{
    // An index below zero means nothing is selected, and then the type is left untouched.
    if (!Editable() || RzComboBoxT->currentIndex() < 0)
        return;
    block_->setLiType(static_cast<unsigned>(RzComboBoxT->currentIndex()));
    // The setup window's callback sends the whole block and then swaps the UPI and E1 editors for
    // the new type.
    if (OnSendConfiguration)
        OnSendConfiguration();
}

void TFrameLineInterface::RzComboBoxBRChange()
{
    if (!Editable())
        return;
    // LiBitRateOfEntry yields no rate for an entry that has none, such as no selection, and then
    // the field keeps its value.
    if (const auto rate = km7::LiBitRateOfEntry(RzComboBoxBR->currentIndex()))
        block_->setLiBitRate(*rate);
}

void TFrameLineInterface::RzComboBoxBRSChange()
{
    if (Editable() && RzComboBoxBRS->currentIndex() >= 0)
        block_->setLiBitRateSource(static_cast<unsigned>(RzComboBoxBRS->currentIndex()));
}
