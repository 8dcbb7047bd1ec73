/*
 * Builds the panel for one phone port: local and transit state, destination, priority, an echo
 * canceller group, signaling and level lists, the test generator and an FM modem group.
 * ConfigureForModules shows the controls of the installed phone module and resizes the frame.
 * FillFromBlock copies the port's record and channel state into the controls with filling_ set.
 * Every handler then writes one operator change into the same port of the block. Port state fields
 * are read, changed by a km7 rule and written back whole. Record fields are set one by one through
 * Record(), which is addressed by the 1-based Port().
 */
#include "config/ui/UFramePhonePort.h"

#include "config/PortRules.h"
#include "config/ui/PortFrameParts.h"

#include <algorithm>
#include <initializer_list>

using namespace portui;

namespace {

// Sizes of the tallest layout. ConfigureForModules replaces the two heights with those of the
// module's layout.
constexpr int kWidth = 184, kHeight = 436, kGroupWidth = 177, kGroupHeight = 430;
constexpr int kControlX = 80, kComboWidth = 89, kCheckWidth = 90;
// Inside the echo canceller and FM modem groups.
constexpr int kEchoCheckX = 108, kEchoCheckWidth = 49;
constexpr int kFmControlX = 64, kFmControlWidth = 91;

// Texts "1" up to kPriorityCount. The list position is the stored priority, as RzComboBoxPChange
// writes the index.
QStringList Priorities()
{
    QStringList out;
    for (std::size_t i = 1; i <= km7::kPriorityCount; ++i)
        out << QString::number(i);
    return out;
}

void Show(std::initializer_list<QWidget*> widgets, bool shown)
{
    for (QWidget* w : widgets)
        w->setVisible(shown);
}

} // namespace

TFramePhonePort::TFramePhonePort(QWidget* parent) : QFrame(parent)
{
    setObjectName("TFramePhonePort");
    resize(kWidth, kHeight);
    RzGroupBoxPP = new QGroupBox(" Phone Port #1 ", this);
    RzGroupBoxPP->setObjectName("RzGroupBoxPP");
    // Inset 3 pixels inside the frame, which is why the group is 7 pixels narrower and 6 lower.
    RzGroupBoxPP->setGeometry(3, 3, kGroupWidth, kGroupHeight);
    QWidget* g = RzGroupBoxPP;

    RzLabelS = PlaceLabel(g, "RzLabelS", "Local port :", 16, 16, kControlX);
    RzCheckBoxS = PlaceCheck(g, "RzCheckBoxS", "Port State", "(Off)", kControlX, 14, kCheckWidth);
    RzLabelD = PlaceLabel(g, "RzLabelD", "Destination :", 16, 36, kControlX);
    RzComboBoxD = PlaceCombo(g, "RzComboBoxD", "Local Port Destination", kControlX, 32, kComboWidth, {"UPI", "VX-IP"});
    RzLabelT = PlaceLabel(g, "RzLabelT", "Transit port :", 16, 56, kControlX);
    RzCheckBoxT = PlaceCheck(g, "RzCheckBoxT", "Transit Port State", "(Off)", kControlX, 54, kCheckWidth);
    RzLabelP = PlaceLabel(g, "RzLabelP", "Priority :", 32, 76, kControlX);
    RzComboBoxP = PlaceCombo(g, "RzComboBoxP", "Port Priority", kControlX, 72, kComboWidth, Priorities());

    RzGroupBoxE = new QGroupBox(" EchoCanceller ", g);
    RzGroupBoxE->setObjectName("RzGroupBoxE");
    RzGroupBoxE->setGeometry(8, 104, 161, 71);
    QWidget* e = RzGroupBoxE;
    RzLabelES = PlaceLabel(e, "RzLabelES", "State :", 8, 16, kEchoCheckX);
    RzCheckBoxES = PlaceCheck(e, "RzCheckBoxES", "Echo State", "(Off)", kEchoCheckX, 15, kEchoCheckWidth);
    RzLabelENBS = PlaceLabel(e, "RzLabelENBS", "Narrow Band Signal :", 8, 34, kEchoCheckX);
    RzCheckBoxENBS = PlaceCheck(e, "RzCheckBoxENBS", "Echo NBS", "", kEchoCheckX, 33, kEchoCheckWidth);
    RzLabelESP = PlaceLabel(e, "RzLabelESP", "Suppression :", 8, 52, kEchoCheckX);
    RzCheckBoxESP = PlaceCheck(e, "RzCheckBoxESP", "Echo Suppression", "(Off)", kEchoCheckX, 51, kEchoCheckWidth);

    RzLabelA = PlaceLabel(g, "RzLabelA", "Acoust :", 32, 184, kControlX);
    RzCheckBoxA = PlaceCheck(g, "RzCheckBoxA", "Acoust Signaling", "", kControlX, 182, kCheckWidth);
    RzLabelAT = PlaceLabel(g, "RzLabelAT", "Signaling :", 4, 188, kControlX);
    RzComboBoxAT = PlaceCombo(g, "RzComboBoxAT", "Port Signaling Type", kControlX, 184, kComboWidth,
                              {"Off", "ADASE PS", "ADASE DK", "TDN 1200Hz"});
    RzLabelAL = PlaceLabel(g, "RzLabelAL", "Signaling Lvl :", 4, 212, kControlX);
    RzComboBoxAL = PlaceCombo(g, "RzComboBoxAL", "Port Signaling Level", kControlX, 208, kComboWidth,
                              {"-13 dB", "-19 dB"});
    RzLabelIL = PlaceLabel(g, "RzLabelIL", "Input Lvl :", 8, 236, kControlX);
    RzComboBoxIL = PlaceCombo(g, "RzComboBoxIL", "Port Input Level", kControlX, 232, kComboWidth,
                              ListTexts(km7::InputLevelList, km7::kFirstOfferedInputLevel, " dB"));
    RzLabelOL = PlaceLabel(g, "RzLabelOL", "Output Lvl :", 8, 260, kControlX);
    RzComboBoxOL = PlaceCombo(g, "RzComboBoxOL", "Port Output Level", kControlX, 256, kComboWidth,
                              ListTexts(km7::OutputLevelList, km7::kFirstOfferedOutputLevel, " dB"));
    RzLabelTest = PlaceLabel(g, "RzLabelTest", "Generator :", 4, 292, kControlX);
    RzComboBoxTest = PlaceCombo(g, "RzComboBoxTest", "Port Test Mode", kControlX, 288, kComboWidth,
                                {"Off", "1200 Hz", "1600 Hz"});

    RzGroupBoxFM = new QGroupBox(" FM Modem ", g);
    RzGroupBoxFM->setObjectName("RzGroupBoxFM");
    RzGroupBoxFM->setGeometry(8, 320, 161, 105);
    QWidget* f = RzGroupBoxFM;
    RzLabelFMS = PlaceLabel(f, "RzLabelFMS", "State :", 8, 16, kFmControlX);
    RzCheckBoxFMS = PlaceCheck(f, "RzCheckBoxFMS", "FM Modem State", "(Off)", kFmControlX, 15, kFmControlWidth);
    RzLabelFML = PlaceLabel(f, "RzLabelFML", "Level :", 8, 36, kFmControlX);
    RzComboBoxFML = PlaceCombo(f, "RzComboBoxFML", "FM Modem Level", kFmControlX, 32, kFmControlWidth,
                               ListTexts(km7::FmLevelList, 0, " dB"));
    RzLabelFMBR = PlaceLabel(f, "RzLabelFMBR", "BaudRate :", 8, 60, kFmControlX);
    RzComboBoxFMBR = PlaceCombo(f, "RzComboBoxFMBR", "FM Modem BaudRate", kFmControlX, 56, kFmControlWidth,
                                ListTexts(km7::FmBaudRateList));
    RzLabelFMC = PlaceLabel(f, "RzLabelFMC", "Carriers :", 8, 84, kFmControlX);
    RzComboBoxFMC = PlaceCombo(f, "RzComboBoxFMC", "FM Modem Carriers", kFmControlX, 80, kFmControlWidth,
                               {"2640", "2880", "3120", "2640, 2880", "2880, 3120", "2640, 3120"});

    // Controls only a 4TF layout uses start hidden. ConfigureForModules shows them when the
    // layout's fourTf is set.
    Show({RzLabelAT, RzComboBoxAT, RzLabelAL, RzComboBoxAL, RzLabelIL, RzComboBoxIL, RzLabelOL, RzComboBoxOL,
          RzLabelTest, RzComboBoxTest, RzGroupBoxFM},
         false);

    // Check boxes report program changes too; the filling flag stops those.
    const std::pair<QCheckBox*, void (TFramePhonePort::*)()> checks[] = {
        {RzCheckBoxS, &TFramePhonePort::RzCheckBoxSClick},     {RzCheckBoxT, &TFramePhonePort::RzCheckBoxTClick},
        {RzCheckBoxES, &TFramePhonePort::RzCheckBoxESClick},   {RzCheckBoxENBS, &TFramePhonePort::RzCheckBoxENBSClick},
        {RzCheckBoxESP, &TFramePhonePort::RzCheckBoxESPClick}, {RzCheckBoxA, &TFramePhonePort::RzCheckBoxAClick},
        {RzCheckBoxFMS, &TFramePhonePort::RzCheckBoxFMSClick},
    };
    // Each box gets the framed style and hover tracking, so the style can draw the hover state.
    // Each lambda keeps its own copy of the member pointer and calls it on this frame.
    for (const auto& [box, handler] : checks) {
        box->setStyle(FramedCheckStyle());
        box->setAttribute(Qt::WA_Hover);
        connect(box, &QCheckBox::toggled, this, [this, h = handler] { (this->*h)(); });
    }
    // Lists report only the operator's choices.
    const std::pair<QComboBox*, void (TFramePhonePort::*)()> lists[] = {
        {RzComboBoxD, &TFramePhonePort::RzComboBoxDChange},       {RzComboBoxP, &TFramePhonePort::RzComboBoxPChange},
        {RzComboBoxAT, &TFramePhonePort::RzComboBoxATChange},     {RzComboBoxAL, &TFramePhonePort::RzComboBoxALChange},
        {RzComboBoxIL, &TFramePhonePort::RzComboBoxILChange},     {RzComboBoxOL, &TFramePhonePort::RzComboBoxOLChange},
        {RzComboBoxTest, &TFramePhonePort::RzComboBoxTestChange}, {RzComboBoxFML, &TFramePhonePort::RzComboBoxFMLChange},
        {RzComboBoxFMBR, &TFramePhonePort::RzComboBoxFMBRChange}, {RzComboBoxFMC, &TFramePhonePort::RzComboBoxFMCChange},
    };
    // qOverload<int> picks the int overload of activated. activated fires only on operator
    // choices, so Select calls during a fill never reach these handlers.
    for (const auto& [box, handler] : lists)
        connect(box, qOverload<int>(&QComboBox::activated), this, [this, h = handler] { (this->*h)(); });
}

void TFramePhonePort::SetBlock(km7::ConfigBlock* block) { block_ = block; }

void TFramePhonePort::SetPortIndex(int index)
{
    // Keeps the index within the block's phone ports. With four ports, 7 becomes 3 and -1 becomes
    // 0.
    portIndex_ = std::clamp(index, 0, static_cast<int>(km7::ConfigBlock::kPhonePorts) - 1);
    // The title shows the 1-based number, so index 2 reads " Phone Port #3 ".
    RzGroupBoxPP->setTitle(QString(" Phone Port #%1 ").arg(portIndex_ + 1));
}

void TFramePhonePort::ConfigureForModules(std::uint8_t phoneModule, std::uint8_t port1Module)
{
    // Kept for FillFromBlock, which passes it to TransitEnabled.
    port1Module_ = port1Module;
    // An unknown module type gives no layout. Visibility and sizes then stay as they were, but the
    // destination and transit rule below still applies.
    if (const auto layout = km7::PhoneLayoutFor(phoneModule)) {
        Show({RzLabelA, RzCheckBoxA}, layout->acoust);
        Show({RzLabelESP, RzCheckBoxESP, RzLabelAT, RzComboBoxAT, RzLabelAL, RzComboBoxAL, RzLabelIL, RzComboBoxIL,
              RzLabelOL, RzComboBoxOL, RzLabelTest, RzComboBoxTest, RzGroupBoxFM},
             layout->fourTf);
        resize(kWidth, layout->frameHeight);
        RzGroupBoxPP->resize(kGroupWidth, layout->groupHeight);
    }
    Show({RzLabelD, RzComboBoxD, RzLabelT, RzCheckBoxT}, km7::ShowsDestinationTransit(port1Module));
}

void TFramePhonePort::FillFromBlock()
{
    // Also returns when a fill is already running, so a re-entrant call cannot clear filling_
    // early.
    if (!block_ || filling_)
        return;
    filling_ = true;
    const km7::PhonePortRecord rec = Record();
    // Port state is read once from the block's channel fields, using the 1-based port number.
    const km7::PortChannels c = km7::ReadPhoneChannels(*block_, Port());

    ShowCaption(RzCheckBoxS, km7::StateCaption(c.state));
    Select(RzComboBoxD, km7::ListPosition(c.destination, 2));
    // An empty result leaves the transit box's enabled state as it was.
    if (const auto enabled = km7::TransitEnabled(port1Module_, c))
        RzCheckBoxT->setEnabled(*enabled);
    ShowCaption(RzCheckBoxT, km7::StateCaption(c.transit));
    Select(RzComboBoxP, km7::ListPosition(rec.priority(), km7::kPriorityCount));

    // setChecked emits toggled, which reaches the handler. Editable is false during a fill, so
    // nothing is written.
    RzCheckBoxES->setChecked(rec.echoState() != 0);
    // The caption is set apart from the check, since setChecked does not change a box's text.
    RzCheckBoxES->setText(km7::OnOffCaption(rec.echoState() != 0));
    RzCheckBoxENBS->setChecked(rec.echoNbs() != 0);
    RzCheckBoxESP->setChecked(rec.echoSuppression() != 0);
    RzCheckBoxESP->setText(km7::OnOffCaption(rec.echoSuppression() != 0));

    Select(RzComboBoxAT, km7::ListPosition(rec.signaling(), km7::SignalingList.count));
    Select(RzComboBoxAL, km7::ListPosition(rec.signalingLevel(), 2));
    Select(RzComboBoxIL, km7::InputLevelPosition(rec.inputLevel()));
    Select(RzComboBoxOL, km7::OutputLevelPosition(rec.outputLevel()));
    RzCheckBoxA->setChecked(rec.acoust() != 0);
    Select(RzComboBoxTest, km7::GeneratorPosition(rec.generator()));

    // The FM modem state comes from the block through ReadFmState, not from the port record.
    ShowCaption(RzCheckBoxFMS, km7::StateCaption(km7::ReadFmState(*block_, Port())));
    Select(RzComboBoxFML, km7::ListPosition(rec.fmLevel(), km7::FmLevelList.count));
    Select(RzComboBoxFMBR, km7::ListPosition(rec.fmBaudRate(), km7::FmBaudRateList.count));
    Select(RzComboBoxFMC, km7::ListPosition(rec.fmCarriers(), km7::FmCarrierList.count));
    filling_ = false;
}

void TFramePhonePort::RzCheckBoxSClick()
{
    if (!Editable())
        return;
    // Reads the current channel state, lets LocalPortClick derive the new one from the check, and
    // writes it all back. The destination and transit fields therefore come from the block, not
    // from the controls.
    km7::WritePhoneChannels(*block_, Port(),
                            km7::LocalPortClick(km7::ReadPhoneChannels(*block_, Port()), RzCheckBoxS->isChecked()));
}

void TFramePhonePort::RzComboBoxDChange()
{
    // Chosen returns -1 whenever Editable is false, so a missing block or a running fill returns
    // here before block_ is used.
    const int i = Chosen(RzComboBoxD);
    if (i < 0)
        return;
    km7::WritePhoneChannels(*block_, Port(),
                            km7::DestinationChange(km7::ReadPhoneChannels(*block_, Port()), static_cast<unsigned>(i)));
}

void TFramePhonePort::RzCheckBoxTClick()
{
    if (!Editable())
        return;
    km7::WritePhoneChannels(*block_, Port(),
                            km7::TransitPortClick(km7::ReadPhoneChannels(*block_, Port()), RzCheckBoxT->isChecked()));
}

void TFramePhonePort::RzComboBoxPChange()
{
    // The list position is stored as is: entry "1" stores 0.
    if (const int i = Chosen(RzComboBoxP); i >= 0)
        Record().setPriority(static_cast<unsigned>(i));
}

void TFramePhonePort::RzCheckBoxESClick()
{
    if (Editable())
        Record().setEchoState(RzCheckBoxES->isChecked() ? 1u : 0u);
}

void TFramePhonePort::RzCheckBoxENBSClick()
{
    if (Editable())
        Record().setEchoNbs(RzCheckBoxENBS->isChecked() ? 1u : 0u);
}

void TFramePhonePort::RzCheckBoxESPClick()
{
    if (Editable())
        Record().setEchoSuppression(RzCheckBoxESP->isChecked() ? 1u : 0u);
}

void TFramePhonePort::RzCheckBoxAClick()
{
    if (Editable())
        Record().setAcoust(RzCheckBoxA->isChecked() ? 1u : 0u);
}

void TFramePhonePort::RzComboBoxATChange()
{
    if (const int i = Chosen(RzComboBoxAT); i >= 0)
        Record().setSignaling(static_cast<unsigned>(i));
}

void TFramePhonePort::RzComboBoxALChange()
{
    if (const int i = Chosen(RzComboBoxAL); i >= 0)
        Record().setSignalingLevel(static_cast<unsigned>(i));
}

void TFramePhonePort::RzComboBoxILChange()
{
    // Writes only when InputLevelFromPosition yields a level for the chosen position.
    if (const auto level = km7::InputLevelFromPosition(Chosen(RzComboBoxIL)))
        Record().setInputLevel(*level);
}

void TFramePhonePort::RzComboBoxOLChange()
{
    if (const auto level = km7::OutputLevelFromPosition(Chosen(RzComboBoxOL)))
        Record().setOutputLevel(*level);
}

void TFramePhonePort::RzComboBoxTestChange()
{
    // GeneratorFromPosition turns the list position into the stored generator value.
    if (Editable())
        Record().setGenerator(km7::GeneratorFromPosition(RzComboBoxTest->currentIndex()));
}

void TFramePhonePort::RzCheckBoxFMSClick()
{
    if (!Editable())
        return;
    // The same read, change and write as the port state, applied to the FM state alone.
    km7::WriteFmState(*block_, Port(), km7::FmStateClick(km7::ReadFmState(*block_, Port()), RzCheckBoxFMS->isChecked()));
}

void TFramePhonePort::RzComboBoxFMLChange()
{
    if (const int i = Chosen(RzComboBoxFML); i >= 0)
        Record().setFmLevel(static_cast<unsigned>(i));
}

void TFramePhonePort::RzComboBoxFMBRChange()
{
    if (const int i = Chosen(RzComboBoxFMBR); i >= 0)
        Record().setFmBaudRate(static_cast<unsigned>(i));
}

void TFramePhonePort::RzComboBoxFMCChange()
{
    if (const int i = Chosen(RzComboBoxFMC); i >= 0)
        Record().setFmCarriers(static_cast<unsigned>(i));
}
