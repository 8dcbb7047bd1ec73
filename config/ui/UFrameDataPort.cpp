/*
 * Builds the data-port editor as a frame of labelled check boxes and lists, and keeps it in step
 * with one data port of a configuration block that it edits in place. FillFromBlock copies the
 * port's record and channel state into the widgets with filling_ raised, so the toggled signals it
 * provokes find Editable() false and write nothing back. Each handler takes the operator's value
 * straight into the block: channel changes are read, passed through a PortRules function and
 * written back whole, and the other fields are set on the record directly. ConfigureForModules
 * must run before a fill, because the fill uses the module it stores.
 */
#include "config/ui/UFrameDataPort.h"

#include "config/PortRules.h"
#include "config/ui/PortFrameParts.h"

#include <algorithm>

using namespace portui;

namespace {

constexpr int kWidth = 139, kHeight = 173;
constexpr int kControlX = 72, kComboWidth = 60, kCheckWidth = 62;

// Entry i reads i+1, while RzComboBoxPChange stores the entry index, so the entry "1" writes
// priority 0.
QStringList Priorities()
{
    QStringList out;
    for (std::size_t i = 1; i <= km7::kPriorityCount; ++i)
        out << QString::number(i);
    return out;
}

} // namespace

TFrameDataPort::TFrameDataPort(QWidget* parent) : QFrame(parent)
{
    setObjectName("TFrameDataPort");
    resize(kWidth, kHeight);
    RzGroupBoxDP = new QGroupBox(" Data Port #1 ", this);
    RzGroupBoxDP->setObjectName("RzGroupBoxDP");
    RzGroupBoxDP->setGeometry(0, 3, 137, 166);
    QWidget* g = RzGroupBoxDP;

    RzLabelS = PlaceLabel(g, "RzLabelS", "Local port :", 8, 16, kControlX);
    RzCheckBoxS = PlaceCheck(g, "RzCheckBoxS", "Port State", "(Off)", kControlX, 14, kCheckWidth);
    RzLabelD = PlaceLabel(g, "RzLabelD", "Destination :", 8, 36, kControlX);
    RzComboBoxD = PlaceCombo(g, "RzComboBoxD", "Local Port Destination", kControlX, 32, kComboWidth, {"UPI", "VX-IP"});
    // Destination starts with no selection until a fill picks one; RzComboBoxDChange ignores index
    // -1.
    RzComboBoxD->setCurrentIndex(-1);
    RzLabelT = PlaceLabel(g, "RzLabelT", "Transit port :", 8, 56, kControlX);
    RzCheckBoxT = PlaceCheck(g, "RzCheckBoxT", "Transit Port State", "(Off)", kControlX, 54, kCheckWidth);
    RzLabelM = PlaceLabel(g, "RzLabelM", "Mode :", 24, 76, kControlX);
    RzComboBoxM = PlaceCombo(g, "RzComboBoxM", "Port Type", kControlX, 72, kComboWidth, {"MMO", "TM"});
    RzLabelP = PlaceLabel(g, "RzLabelP", "Priority :", 24, 100, kControlX);
    RzComboBoxP = PlaceCombo(g, "RzComboBoxP", "Port Priority", kControlX, 96, kComboWidth, Priorities());
    RzLabelL = PlaceLabel(g, "RzLabelL", "Loop :", 24, 120, kControlX);
    RzCheckBoxL = PlaceCheck(g, "RzCheckBoxL", "Port Loop", "", kControlX, 118, kCheckWidth);
    RzLabelBR = PlaceLabel(g, "RzLabelBR", "BitRate :", 24, 140, kControlX);
    // Mode 0's rates only fill the list at first; every fill reloads it for the record's mode.
    RzComboBoxBR = PlaceCombo(g, "RzComboBoxBR", "Port BitRate", kControlX, 136, kComboWidth,
                              ListTexts(km7::BitRateList(0)));

    // Check boxes report program changes too; the filling flag stops those.
    connect(RzCheckBoxS, &QCheckBox::toggled, this, [this] { RzCheckBoxSClick(); });
    connect(RzCheckBoxT, &QCheckBox::toggled, this, [this] { RzCheckBoxTClick(); });
    connect(RzCheckBoxL, &QCheckBox::toggled, this, [this] { RzCheckBoxLClick(); });
    // Lists report only the operator's choices.
    connect(RzComboBoxD, qOverload<int>(&QComboBox::activated), this, [this] { RzComboBoxDChange(); });
    connect(RzComboBoxM, qOverload<int>(&QComboBox::activated), this, [this] { RzComboBoxMChange(); });
    connect(RzComboBoxP, qOverload<int>(&QComboBox::activated), this, [this] { RzComboBoxPChange(); });
    connect(RzComboBoxBR, qOverload<int>(&QComboBox::activated), this, [this] { RzComboBoxBRChange(); });
}

// The pointer is not owned; it must outlive the frame's use of it.
void TFrameDataPort::SetBlock(km7::ConfigBlock* block) { block_ = block; }

void TFrameDataPort::SetPortIndex(int index)
{
    // Clamping keeps Port() inside the block, so an index of -2 edits port 1 and its title reads
    // "Data Port #1".
    portIndex_ = std::clamp(index, 0, static_cast<int>(km7::ConfigBlock::kDataPorts) - 1);
    RzGroupBoxDP->setTitle(QString(" Data Port #%1 ").arg(portIndex_ + 1));
}

void TFrameDataPort::ConfigureForModules(std::uint8_t port1Module)
{
    port1Module_ = port1Module;
    // port1Module_ is kept for FillFromBlock, which passes it to TransitEnabled.
    const bool shown = km7::ShowsDestinationTransit(port1Module);
    for (QWidget* w : {static_cast<QWidget*>(RzLabelD), static_cast<QWidget*>(RzLabelT),
                       static_cast<QWidget*>(RzComboBoxD), static_cast<QWidget*>(RzCheckBoxT)})
        w->setVisible(shown);
}

void TFrameDataPort::LoadBitRates(unsigned mode) { SetItems(RzComboBoxBR, ListTexts(km7::BitRateList(mode))); }

void TFrameDataPort::FillFromBlock()
{
    // A call while a fill runs returns at once, so a handler set off by the fill cannot start a
    // second fill.
    if (!block_ || filling_)
        return;
    filling_ = true;
    const km7::DataPortRecord rec = block_->DataPort(Port());
    const km7::PortChannels c = km7::ReadDataChannels(*block_, Port());

    ShowCaption(RzCheckBoxS, km7::StateCaption(c.state));
    Select(RzComboBoxD, km7::ListPosition(c.destination, 2));
    // An empty result leaves the transit box enabled or disabled as it was.
    if (const auto enabled = km7::TransitEnabled(port1Module_, c))
        RzCheckBoxT->setEnabled(*enabled);
    ShowCaption(RzCheckBoxT, km7::StateCaption(c.transit));
    Select(RzComboBoxM, km7::ListPosition(rec.mode(), 2));
    Select(RzComboBoxP, km7::ListPosition(rec.priority(), km7::kPriorityCount));
    RzCheckBoxL->setChecked(rec.loop() != 0);
    // The list is loaded for the record's mode first, so the bit-rate position refers to entries
    // of that mode.
    LoadBitRates(rec.mode());
    Select(RzComboBoxBR, km7::ListPosition(rec.bitRate(), km7::BitRateList(rec.mode()).count));
    filling_ = false;
}

void TFrameDataPort::RzCheckBoxSClick()
{
    if (!Editable())
        return;
    // The whole channel set is read, changed by the click rule and written back, so related
    // channels stay consistent in one step.
    km7::WriteDataChannels(*block_, Port(),
                           km7::LocalPortClick(km7::ReadDataChannels(*block_, Port()), RzCheckBoxS->isChecked()));
}

void TFrameDataPort::RzComboBoxDChange()
{
    if (!Editable() || RzComboBoxD->currentIndex() < 0)
        return;
    const auto destination = static_cast<unsigned>(RzComboBoxD->currentIndex());
    km7::WriteDataChannels(*block_, Port(),
                           km7::DestinationChange(km7::ReadDataChannels(*block_, Port()), destination));
}

void TFrameDataPort::RzCheckBoxTClick()
{
    if (!Editable())
        return;
    km7::WriteDataChannels(*block_, Port(),
                           km7::TransitPortClick(km7::ReadDataChannels(*block_, Port()), RzCheckBoxT->isChecked()));
}

void TFrameDataPort::RzComboBoxMChange()
{
    if (!Editable() || RzComboBoxM->currentIndex() < 0)
        return;
    const auto mode = static_cast<unsigned>(RzComboBoxM->currentIndex());
    // The record is changed in the block itself; then the bit-rate list is rebuilt for the new
    // mode. Selecting entry 0 from code emits no activated signal, so RzComboBoxBRChange does not
    // run and the stored bit rate is whatever ChangeDataMode left.
    km7::ChangeDataMode(block_->DataPort(Port()), mode);
    LoadBitRates(mode);
    RzComboBoxBR->setCurrentIndex(0);
}

void TFrameDataPort::RzComboBoxPChange()
{
    if (!Editable() || RzComboBoxP->currentIndex() < 0)
        return;
    block_->DataPort(Port()).setPriority(static_cast<unsigned>(RzComboBoxP->currentIndex()));
}

void TFrameDataPort::RzCheckBoxLClick()
{
    if (!Editable())
        return;
    // The check box maps to 1 when checked and 0 when clear.
    block_->DataPort(Port()).setLoop(RzCheckBoxL->isChecked() ? 1u : 0u);
}

void TFrameDataPort::RzComboBoxBRChange()
{
    if (!Editable() || RzComboBoxBR->currentIndex() < 0)
        return;
    // The entry index is the stored code, so the first rate in the list writes 0.
    block_->DataPort(Port()).setBitRate(static_cast<unsigned>(RzComboBoxBR->currentIndex()));
}
