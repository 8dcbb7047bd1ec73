// The data port and phone port editors, headless, on blocks made of literal
// bytes: what a fill shows, and which bytes each operator change writes.
#include "config/ui/UFrameDataPort.h"
#include "config/ui/UFramePhonePort.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using km7::ConfigBlock;

namespace {

using Bytes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// A block of 0xA5 with the given bytes.
ConfigBlock Block(const Bytes& bytes)
{
    // Every byte not listed is 0xA5, so when Same compares whole blocks, a write by an editor to
    // any byte outside the listed ones shows up as a difference. Each offset must be below kSize,
    // because std::array's operator[] does not check it.
    std::array<std::uint8_t, ConfigBlock::kSize> raw{};
    raw.fill(0xA5);
    for (const auto& [offset, value] : bytes)
        raw[offset] = value;
    ConfigBlock b;
    b.Replace(raw.data(), raw.size());
    return b;
}

// Returns base with changes applied in order. An offset already in base takes the new value, and a
// new offset is appended. For example, With(kData3, {{64, 0x31}}) gives {64, 0x31}, {65, 0xFD},
// {68, 0x02}. If changes names an offset twice, the later value wins.
Bytes With(Bytes base, const Bytes& changes)
{
    for (const auto& [offset, value] : changes) {
        bool replaced = false;
        for (auto& [o, v] : base)
            if (o == offset) {
                v = value;
                replaced = true;
            }
        if (!replaced)
            base.emplace_back(offset, value);
    }
    return base;
}

::testing::AssertionResult Same(const ConfigBlock& got, const ConfigBlock& want)
{
    // Walks all kSize bytes and writes one entry per difference, such as " byte 64: 0x33 expected
    // 0x31". It succeeds only when the text stays empty. std::dec puts the stream back to decimal
    // so the next offset prints in decimal.
    std::ostringstream s;
    for (std::size_t i = 0; i < ConfigBlock::kSize; ++i)
        if (got.Bytes()[i] != want.Bytes()[i])
            s << " byte " << i << ": 0x" << std::hex << unsigned{got.Bytes()[i]} << " expected 0x"
              << unsigned{want.Bytes()[i]} << std::dec;
    if (s.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s.str();
}

// The operator picks entry `i` of a list.
void Choose(QComboBox* box, int i)
{
    // setCurrentIndex emits only currentIndexChanged. Qt emits activated for a user's pick only,
    // so emitting it by hand runs the handlers connected to activated, as an operator's choice
    // would.
    box->setCurrentIndex(i);
    emit box->activated(i);
}

QStringList Items(const QComboBox* box)
{
    // The item texts in list order, so a test can compare a whole list, including its length, in
    // one check.
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// The text colour a widget's own palette holds, which is where the editors' red and green captions
// are checked.
QColor Colour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
const QColor kRed(255, 0, 0), kGreen(0, 128, 0);
// The application's default text colour, the one expected on a box that shows no state colour.
QColor WindowText() { return QApplication::palette().color(QPalette::WindowText); }

// What a check box shows.
struct Check {
    // Expected state, caption and caption colour of one check box.
    bool checked;
    const char* text;
    QColor colour;
};
void ExpectCheck(const QCheckBox* box, const Check& want)
{
    // The trace names the box, so a failed check says which box it was.
    SCOPED_TRACE(box->objectName().toStdString());
    EXPECT_EQ(box->isChecked(), want.checked);
    EXPECT_EQ(box->text().toStdString(), want.text);
    EXPECT_EQ(Colour(box), want.colour);
}

// Every named child at its place inside its parent.
struct Place {
    const char* name;
    int x, y;
};
void ExpectPlaces(const QWidget* frame, std::initializer_list<Place> places)
{
    // findChild searches recursively, so a name inside a nested group box is found as well; pos()
    // is relative to that widget's own parent. A missing name ends this helper through ASSERT_NE,
    // and the places after it are not checked.
    for (const Place& p : places) {
        const auto* w = frame->findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->pos(), QPoint(p.x, p.y)) << p.name;
    }
}

// ======================================================================== data port

// Data port 3 (bytes 64..71): destination UPI, transit CLIPPED, MMO 19200,
// loop off; local port ON with the six uninterpreted bits of byte 1 set;
// priority 3.
const Bytes kData3 = {{64, 0x34}, {65, 0xFD}, {68, 0x02}};

// block is declared before frame, so it is built first and is alive when its address goes to
// SetBlock. The block is set before FillFromBlock, the only step that reads it. Port index 2 gives
// the title " Data Port #3 ". Passing 4 as port1Module shows the destination and transit controls.
struct DataFrame {
    ConfigBlock block;
    TFrameDataPort frame;
    DataFrame(const Bytes& bytes, std::uint8_t port1Module) : block(Block(bytes))
    {
        frame.SetBlock(&block);
        frame.SetPortIndex(2);
        frame.ConfigureForModules(port1Module);
        frame.FillFromBlock();
    }
};

TEST(DataPortFrame, CreatedWithItsPlacesListsAndHints)
{
    // A frame with no block and no modules set, as it is on creation.
    TFrameDataPort f;
    EXPECT_EQ(f.size(), QSize(139, 173));
    EXPECT_EQ(f.RzGroupBoxDP->geometry(), QRect(0, 3, 137, 166));
    EXPECT_EQ(f.RzGroupBoxDP->title(), " Data Port #1 ");
    ExpectPlaces(f.RzGroupBoxDP, {{"RzLabelS", 8, 16},   {"RzCheckBoxS", 72, 14}, {"RzLabelD", 8, 36},
                                  {"RzComboBoxD", 72, 32}, {"RzLabelT", 8, 56},   {"RzCheckBoxT", 72, 54},
                                  {"RzLabelM", 24, 76},   {"RzComboBoxM", 72, 72}, {"RzLabelP", 24, 100},
                                  {"RzComboBoxP", 72, 96}, {"RzLabelL", 24, 120},  {"RzCheckBoxL", 72, 118},
                                  {"RzLabelBR", 24, 140}, {"RzComboBoxBR", 72, 136}});
    EXPECT_EQ(f.RzLabelS->text(), "Local port :");
    EXPECT_EQ(f.RzLabelBR->text(), "BitRate :");
    EXPECT_EQ(f.RzCheckBoxS->text(), "(Off)");
    EXPECT_EQ(f.RzCheckBoxT->toolTip(), "Transit Port State");
    EXPECT_EQ(f.RzComboBoxBR->toolTip(), "Port BitRate");
    EXPECT_EQ(Items(f.RzComboBoxD), QStringList({"UPI", "VX-IP"}));
    // The destination list starts with nothing selected, unlike the three lists checked below,
    // which start at their first entry.
    EXPECT_EQ(f.RzComboBoxD->currentIndex(), -1);
    EXPECT_EQ(Items(f.RzComboBoxM), QStringList({"MMO", "TM"}));
    EXPECT_EQ(Items(f.RzComboBoxP), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(Items(f.RzComboBoxBR), QStringList({"2400", "4800", "9600", "19200"}));
    for (const QComboBox* box : {f.RzComboBoxM, f.RzComboBoxP, f.RzComboBoxBR}) {
        EXPECT_EQ(box->currentIndex(), 0) << box->objectName().toStdString();
        EXPECT_FALSE(box->isEditable());
    }
    // The title shows the index plus one: 5 gives "#6".
    f.SetPortIndex(5);
    EXPECT_EQ(f.RzGroupBoxDP->title(), " Data Port #6 ");
}

TEST(DataPortFrame, FillShowsTheRecordWithVxIpAndWritesNothing)
{
    // Destination VX-IP, transit ON, loop on, TM 9600; local port with both
    // bits; priority 11.
    const Bytes bytes = {{64, 0xDB}, {65, 0xFF}, {68, 0x0A}};
    // Port 1 module 4, so the destination and transit controls must be shown (checked below).
    DataFrame d(bytes, 4);
    EXPECT_EQ(d.frame.RzGroupBoxDP->title(), " Data Port #3 ");
    ExpectCheck(d.frame.RzCheckBoxS, {true, "(Clipped)", kRed});
    ExpectCheck(d.frame.RzCheckBoxT, {true, "(On)", kGreen});
    EXPECT_TRUE(d.frame.RzCheckBoxT->isEnabled());
    EXPECT_EQ(d.frame.RzComboBoxD->currentText(), "VX-IP");
    EXPECT_EQ(d.frame.RzComboBoxM->currentText(), "TM");
    EXPECT_EQ(d.frame.RzComboBoxP->currentText(), "11");
    EXPECT_TRUE(d.frame.RzCheckBoxL->isChecked());
    // In TM mode the rate list is the six-entry one; in MMO mode it has the four rates seen at
    // creation.
    EXPECT_EQ(Items(d.frame.RzComboBoxBR), QStringList({"100", "200", "300", "600", "1200", "9600"}));
    EXPECT_EQ(d.frame.RzComboBoxBR->currentText(), "9600");
    for (const QWidget* w : {static_cast<QWidget*>(d.frame.RzLabelD), static_cast<QWidget*>(d.frame.RzComboBoxD),
                             static_cast<QWidget*>(d.frame.RzLabelT), static_cast<QWidget*>(d.frame.RzCheckBoxT)})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    // Filling only shows the block; every byte must still match the input.
    EXPECT_TRUE(Same(d.block, Block(bytes)));

    // Refilling: the local box loses its check mark, which as an operator's
    // click would bring the clipped transit channel back ON.
    const Bytes off = {{64, 0x04}, {65, 0x00}, {68, 0x00}};
    // The frame keeps a pointer to d.block, so assigning new contents to it and filling again
    // shows the new bytes without another SetBlock.
    d.block = Block(off);
    d.frame.FillFromBlock();
    // An unchecked box shows "(Off)" in the default text colour, not red or green.
    ExpectCheck(d.frame.RzCheckBoxS, {false, "(Off)", WindowText()});
    // A clipped transit channel shows as checked, with "(Clipped)" in red.
    ExpectCheck(d.frame.RzCheckBoxT, {true, "(Clipped)", kRed});
    EXPECT_FALSE(d.frame.RzCheckBoxL->isChecked());
    EXPECT_EQ(Items(d.frame.RzComboBoxBR), QStringList({"2400", "4800", "9600", "19200"}));
    EXPECT_EQ(d.frame.RzComboBoxBR->currentText(), "2400");
    EXPECT_TRUE(Same(d.block, Block(off)));
}

TEST(DataPortFrame, TransitBoxEnabledOnlyWithVxIpAndHiddenControlsStillFilled)
{
    // Local port ON to UPI: the transit box cannot be used.
    DataFrame d(kData3, 4);
    // Local port ON with destination UPI, so the transit box is disabled even though port 1 has
    // module 4.
    EXPECT_FALSE(d.frame.RzCheckBoxT->isEnabled());
    ExpectCheck(d.frame.RzCheckBoxT, {true, "(Clipped)", kRed});

    // Without VX-IP: hidden, filled, and the box keeps its enabled state.
    d.frame.ConfigureForModules(0);
    d.block = Block({{64, 0x03}, {65, 0x00}});
    d.frame.FillFromBlock();
    EXPECT_TRUE(d.frame.RzComboBoxD->isHidden());
    EXPECT_TRUE(d.frame.RzCheckBoxT->isHidden());
    EXPECT_TRUE(d.frame.RzLabelD->isHidden());
    EXPECT_TRUE(d.frame.RzLabelT->isHidden());
    // Byte 64 = 0x03 selects VX-IP in the hidden list.
    EXPECT_EQ(d.frame.RzComboBoxD->currentText(), "VX-IP");
    ExpectCheck(d.frame.RzCheckBoxT, {true, "(On)", kGreen});
    // The box was disabled by the earlier fill and stays disabled while hidden, although VX-IP is
    // now selected.
    EXPECT_FALSE(d.frame.RzCheckBoxT->isEnabled());
}

TEST(DataPortFrame, ValuesBeyondTheirListsSelectNothingAndStayInTheBlock)
{
    // MMO with bit rate 6; priority 200.
    const Bytes mmo = {{64, 0x60}, {65, 0x00}, {68, 200}};
    DataFrame d(mmo, 0);
    // Rate 6 of the MMO list and priority 200 match no entry, so both lists select nothing.
    EXPECT_EQ(d.frame.RzComboBoxBR->currentIndex(), -1);
    EXPECT_EQ(d.frame.RzComboBoxP->currentIndex(), -1);
    // Loop is bit 0x08 of byte 64: 0x60 becomes 0x68. The rate bits and byte 68 (200) must be
    // written back unchanged, not replaced by a list entry.
    d.frame.RzCheckBoxL->click();
    EXPECT_TRUE(Same(d.block, Block(With(mmo, {{64, 0x68}})))) << "loop on, rate and priority kept";

    // TM with bit rate 7.
    const Bytes tm = {{64, 0xF0}};
    d.block = Block(tm);
    d.frame.FillFromBlock();
    EXPECT_EQ(d.frame.RzComboBoxM->currentText(), "TM");
    // Byte 64 = 0xF0 is TM, so the list has six rates; rate 7 lies past the last one.
    EXPECT_EQ(d.frame.RzComboBoxBR->count(), 6);
    EXPECT_EQ(d.frame.RzComboBoxBR->currentIndex(), -1);
    EXPECT_TRUE(Same(d.block, Block(tm)));
}

// In kData3, byte 64 = 0x34. From the rows below: bit 0x01 is VX-IP, 0x02 is transit ON, 0x04 is
// transit clipped, 0x08 is loop, 0x80 is TM, and bits 0x70 hold the rate index. For example, "rate
// 4800" turns 0x34 (rate 3) into 0x14 (rate 1).
TEST(DataPortFrame, EachChangeWritesItsBytes)
{
    // The transit box can be used only while the local port does not go to
    // UPI, so its rows start from destination VX-IP.
    const Bytes vxIpNoTransit = With(kData3, {{64, 0x31}});
    const Bytes vxIpTransitBoth = With(kData3, {{64, 0x37}});
    struct Row {
        const char* what;
        Bytes base;
        std::function<void(TFrameDataPort&)> act;
        Bytes changes;
    };
    // "local port off" both clears the low bit of byte 65 (0xFD to 0xFC) and turns the clipped
    // transit back ON (0x34 to 0x32). Every other bit of both bytes stays as it was.
    const Row rows[] = {
        {"local port off: transit back ON", kData3, [](TFrameDataPort& f) { f.RzCheckBoxS->click(); },
         {{64, 0x32}, {65, 0xFC}}},
        {"destination VX-IP: transit back ON", kData3, [](TFrameDataPort& f) { Choose(f.RzComboBoxD, 1); },
         {{64, 0x33}}},
        {"transit on with VX-IP", vxIpNoTransit, [](TFrameDataPort& f) { f.RzCheckBoxT->click(); }, {{64, 0x33}}},
        {"transit with both bits off", vxIpTransitBoth, [](TFrameDataPort& f) { f.RzCheckBoxT->click(); },
         {{64, 0x31}}},
        {"mode TM, rate 100", kData3, [](TFrameDataPort& f) { Choose(f.RzComboBoxM, 1); }, {{64, 0x84}}},
        {"priority 5", kData3, [](TFrameDataPort& f) { Choose(f.RzComboBoxP, 4); }, {{68, 0x04}}},
        {"loop on", kData3, [](TFrameDataPort& f) { f.RzCheckBoxL->click(); }, {{64, 0x3C}}},
        {"rate 4800", kData3, [](TFrameDataPort& f) { Choose(f.RzComboBoxBR, 1); }, {{64, 0x14}}},
    };
    // Each row gets a fresh frame and block, so one row's change cannot affect the next. The
    // expected block is the row's base plus its changes, with 0xA5 everywhere else.
    for (const Row& r : rows) {
        DataFrame d(r.base, 4);
        r.act(d.frame);
        EXPECT_TRUE(Same(d.block, Block(With(r.base, r.changes)))) << r.what;
    }
}

// Byte 64 = 0xC0 is TM at rate index 4. Picking "1200" and then MMO rebuilds the rate list at once
// and writes rate 0 (byte 0x00). Picking TM again gives "100" and 0x80.
TEST(DataPortFrame, ModeChangeRestartsTheRateListAtOnce)
{
    // TM 1200 picked, then back to MMO: "2400" shown and written.
    DataFrame d({{64, 0xC0}}, 0);
    Choose(d.frame.RzComboBoxBR, 4);
    Choose(d.frame.RzComboBoxM, 0);
    EXPECT_EQ(Items(d.frame.RzComboBoxBR), QStringList({"2400", "4800", "9600", "19200"}));
    EXPECT_EQ(d.frame.RzComboBoxBR->currentIndex(), 0);
    EXPECT_TRUE(Same(d.block, Block({{64, 0x00}})));
    Choose(d.frame.RzComboBoxM, 1);
    EXPECT_EQ(d.frame.RzComboBoxBR->currentText(), "100");
    EXPECT_TRUE(Same(d.block, Block({{64, 0x80}})));
}

// With no block set, filling and the operator's changes have nothing to read or write. The mode
// change does not even rebuild the rate list, which keeps its four creation-time entries.
TEST(DataPortFrame, NoBlockNoWrite)
{
    TFrameDataPort f;
    f.FillFromBlock();
    f.RzCheckBoxS->click();
    Choose(f.RzComboBoxM, 1);
    EXPECT_EQ(f.RzComboBoxBR->count(), 4) << "nothing changed without a block";
}

// ======================================================================== phone port

// Phone port 2 (bytes 112..127): destination UPI, transit ON, signalling
// ADASE DK, level -19 dB, acoust and echo on; echo NBS on, suppression off,
// local port CLIPPED, both tone bits and the two uninterpreted bits set;
// priority 1; input level -16,0 (4), output level +7,0 (19); FM modem ON,
// -17 dB, 600 Bd; carriers 2640+3120 with uninterpreted bits set.
const Bytes kPhone2 = {{112, 0xF2}, {113, 0xF9}, {116, 0x00}, {117, 0x04},
                       {118, 0x13}, {124, 0xF5}, {125, 0xFD}};

// Same construction order as DataFrame. Index 1 gives " Phone Port #2 ". phoneModule chooses which
// phone controls are shown, and port1Module 4 shows destination and transit.
struct PhoneFrame {
    ConfigBlock block;
    TFramePhonePort frame;
    PhoneFrame(const Bytes& bytes, std::uint8_t phoneModule, std::uint8_t port1Module) : block(Block(bytes))
    {
        frame.SetBlock(&block);
        frame.SetPortIndex(1);
        frame.ConfigureForModules(phoneModule, port1Module);
        frame.FillFromBlock();
    }
};

// The controls shown only with phone module 2, the 4TF row of ModulesDecideControlsAndHeights.
std::vector<QWidget*> FourTfControls(TFramePhonePort& f)
{
    return {f.RzLabelESP, f.RzCheckBoxESP,  f.RzLabelAT,   f.RzComboBoxAT, f.RzLabelAL,
            f.RzComboBoxAL, f.RzLabelIL,    f.RzComboBoxIL, f.RzLabelOL,   f.RzComboBoxOL,
            f.RzLabelTest,  f.RzComboBoxTest, f.RzGroupBoxFM};
}

TEST(PhonePortFrame, CreatedWithItsPlacesListsAndHints)
{
    TFramePhonePort f;
    EXPECT_EQ(f.size(), QSize(184, 436));
    EXPECT_EQ(f.RzGroupBoxPP->geometry(), QRect(3, 3, 177, 430));
    EXPECT_EQ(f.RzGroupBoxPP->title(), " Phone Port #1 ");
    ExpectPlaces(f.RzGroupBoxPP,
                 {{"RzLabelS", 16, 16},    {"RzCheckBoxS", 80, 14},   {"RzLabelD", 16, 36},    {"RzComboBoxD", 80, 32},
                  {"RzLabelT", 16, 56},    {"RzCheckBoxT", 80, 54},   {"RzLabelP", 32, 76},    {"RzComboBoxP", 80, 72},
                  {"RzGroupBoxE", 8, 104}, {"RzLabelA", 32, 184},     {"RzCheckBoxA", 80, 182}, {"RzLabelAT", 4, 188},
                  {"RzComboBoxAT", 80, 184}, {"RzLabelAL", 4, 212},   {"RzComboBoxAL", 80, 208}, {"RzLabelIL", 8, 236},
                  {"RzComboBoxIL", 80, 232}, {"RzLabelOL", 8, 260},   {"RzComboBoxOL", 80, 256},
                  {"RzLabelTest", 4, 292}, {"RzComboBoxTest", 80, 288}, {"RzGroupBoxFM", 8, 320}});
    EXPECT_EQ(f.RzGroupBoxE->size(), QSize(161, 71));
    EXPECT_EQ(f.RzGroupBoxE->title(), " EchoCanceller ");
    EXPECT_EQ(f.RzGroupBoxFM->width(), 161);
    EXPECT_EQ(f.RzGroupBoxFM->title(), " FM Modem ");
    EXPECT_EQ(f.RzLabelENBS->text(), "Narrow Band Signal :");
    EXPECT_EQ(f.RzLabelAL->text(), "Signaling Lvl :");
    EXPECT_EQ(f.RzCheckBoxFMS->toolTip(), "FM Modem State");
    EXPECT_EQ(f.RzComboBoxTest->toolTip(), "Port Test Mode");

    EXPECT_EQ(Items(f.RzComboBoxD), QStringList({"UPI", "VX-IP"}));
    EXPECT_EQ(Items(f.RzComboBoxAT), QStringList({"Off", "ADASE PS", "ADASE DK", "TDN 1200Hz"}));
    EXPECT_EQ(Items(f.RzComboBoxAL), QStringList({"-13 dB", "-19 dB"}));
    EXPECT_EQ(Items(f.RzComboBoxIL),
              QStringList({"-16,0 dB", "-14,5 dB", "-13,0 dB", "-11,5 dB", "-10,0 dB", "-8,5 dB", "-7,0 dB", "-5,5 dB",
                           "-4,0 dB", "-2,5 dB", "-1,0 dB", "+0,5 dB", "+2,0 dB", "+4,0 dB", "+5,0 dB"}));
    EXPECT_EQ(Items(f.RzComboBoxOL),
              QStringList({"-13,0 dB", "-11,0 dB", "-9,5 dB", "-8,0 dB", "-6,5 dB", "-5,0 dB", "-3,5 dB", "-2,0 dB",
                           "-0,5 dB", "+1,0 dB", "+2,5 dB", "+4,0 dB", "+5,5 dB", "+7,0 dB"}));
    EXPECT_EQ(Items(f.RzComboBoxTest), QStringList({"Off", "1200 Hz", "1600 Hz"}));
    EXPECT_EQ(Items(f.RzComboBoxFML),
              QStringList({"-30 dB", "-29 dB", "-28 dB", "-27 dB", "-26 dB", "-25 dB", "-24 dB", "-23 dB", "-22 dB",
                           "-21 dB", "-20 dB", "-19 dB", "-18 dB", "-17 dB"}));
    EXPECT_EQ(Items(f.RzComboBoxFMBR), QStringList({"100", "200", "300", "600"}));
    EXPECT_EQ(Items(f.RzComboBoxFMC), QStringList({"2640", "2880", "3120", "2640, 2880", "2880, 3120", "2640, 3120"}));
    EXPECT_EQ(f.RzComboBoxP->count(), 11);
    // Unlike on the data port, every list here starts at its first entry, destination included.
    for (const QComboBox* box : f.findChildren<QComboBox*>()) {
        EXPECT_EQ(box->currentIndex(), 0) << box->objectName().toStdString();
        EXPECT_FALSE(box->isEditable());
    }
    // On a new frame, only the ESP label and box of these controls are shown.
    for (QWidget* w : FourTfControls(f))
        EXPECT_EQ(w->isHidden(), w != f.RzLabelESP && w != f.RzCheckBoxESP) << w->objectName().toStdString();
    f.SetPortIndex(3);
    EXPECT_EQ(f.RzGroupBoxPP->title(), " Phone Port #4 ");
}

TEST(PhonePortFrame, ModulesDecideControlsAndHeights)
{
    struct {
        std::uint8_t phone;
        bool acoust, fourTf;
        int frame, group;
    } const rows[] = {
        {0, true, false, 218, 212},
        {1, false, false, 194, 199},
        {2, false, true, 436, 430},
    };
    // Each phone module is tried with port 1 modules 0 and 4, so the height and the acoust and 4TF
    // controls depend only on the phone module. For example, module 1 gives a 194-high frame with
    // a 199-high group.
    for (const auto& r : rows)
        for (std::uint8_t port1 : {std::uint8_t{0}, std::uint8_t{4}}) {
            SCOPED_TRACE("phone module " + std::to_string(r.phone) + ", port 1 module " + std::to_string(port1));
            TFramePhonePort f;
            f.ConfigureForModules(r.phone, port1);
            EXPECT_EQ(f.size(), QSize(184, r.frame));
            EXPECT_EQ(f.RzGroupBoxPP->geometry(), QRect(3, 3, 177, r.group));
            EXPECT_EQ(f.RzLabelA->isHidden(), !r.acoust);
            EXPECT_EQ(f.RzCheckBoxA->isHidden(), !r.acoust);
            for (QWidget* w : FourTfControls(f))
                EXPECT_EQ(w->isHidden(), !r.fourTf) << w->objectName().toStdString();
            for (QWidget* w : {static_cast<QWidget*>(f.RzLabelD), static_cast<QWidget*>(f.RzComboBoxD),
                               static_cast<QWidget*>(f.RzLabelT), static_cast<QWidget*>(f.RzCheckBoxT)})
                EXPECT_EQ(w->isHidden(), port1 != 4) << w->objectName().toStdString();
            EXPECT_FALSE(f.RzCheckBoxES->isHidden());
            EXPECT_FALSE(f.RzCheckBoxENBS->isHidden());
        }

    // An undetected module keeps what the previous call set.
    TFramePhonePort f;
    f.ConfigureForModules(1, 0);
    f.ConfigureForModules(255, 4);
    EXPECT_EQ(f.size(), QSize(184, 194));
    EXPECT_TRUE(f.RzCheckBoxA->isHidden());
    EXPECT_TRUE(f.RzGroupBoxFM->isHidden());
    EXPECT_FALSE(f.RzComboBoxD->isHidden());
}

TEST(PhonePortFrame, FillShows4tfRecordAndWritesNothing)
{
    PhoneFrame p(kPhone2, 2, 4);
    TFramePhonePort& f = p.frame;
    EXPECT_EQ(f.RzGroupBoxPP->title(), " Phone Port #2 ");
    ExpectCheck(f.RzCheckBoxS, {true, "(Clipped)", kRed});
    EXPECT_EQ(f.RzComboBoxD->currentText(), "UPI");
    // Local port ON to UPI disables transit, as on the data port.
    EXPECT_FALSE(f.RzCheckBoxT->isEnabled()) << "local enabled to UPI";
    ExpectCheck(f.RzCheckBoxT, {true, "(On)", kGreen});
    EXPECT_EQ(f.RzComboBoxP->currentText(), "1");
    // The colour is read from the box and then compared with the default: echo captions are never
    // turned red or green.
    const QColor echoColour = Colour(f.RzCheckBoxES);
    ExpectCheck(f.RzCheckBoxES, {true, "(On)", echoColour});
    EXPECT_EQ(echoColour, WindowText()) << "echo captions keep their colour";
    EXPECT_TRUE(f.RzCheckBoxENBS->isChecked());
    ExpectCheck(f.RzCheckBoxESP, {false, "(Off)", WindowText()});
    EXPECT_EQ(f.RzComboBoxAT->currentText(), "ADASE DK");
    EXPECT_EQ(f.RzComboBoxAL->currentText(), "-19 dB");
    EXPECT_EQ(f.RzComboBoxIL->currentText(), "-16,0 dB");
    EXPECT_EQ(f.RzComboBoxOL->currentText(), "+7,0 dB");
    EXPECT_TRUE(f.RzCheckBoxA->isChecked());
    // Both tone bits of byte 113 select the third entry, "1600 Hz".
    EXPECT_EQ(f.RzComboBoxTest->currentText(), "1600 Hz") << "both tone bits";
    ExpectCheck(f.RzCheckBoxFMS, {true, "(On)", kGreen});
    EXPECT_EQ(f.RzComboBoxFML->currentText(), "-17 dB");
    EXPECT_EQ(f.RzComboBoxFMBR->currentText(), "600");
    EXPECT_EQ(f.RzComboBoxFMC->currentText(), "2640, 3120");
    EXPECT_TRUE(Same(p.block, Block(kPhone2)));

    // Another fill: echo on/off captions follow, the 1200 Hz bit alone,
    // local and FM states with both bits.
    const Bytes other = {{112, 0x01}, {113, 0x1E}, {124, 0x03}};
    p.block = Block(other);
    f.FillFromBlock();
    ExpectCheck(f.RzCheckBoxES, {false, "(Off)", WindowText()});
    ExpectCheck(f.RzCheckBoxESP, {true, "(On)", WindowText()});
    ExpectCheck(f.RzCheckBoxS, {true, "(Clipped)", kRed});
    ExpectCheck(f.RzCheckBoxFMS, {true, "(Clipped)", kRed});
    ExpectCheck(f.RzCheckBoxT, {false, "(Off)", WindowText()});
    EXPECT_TRUE(f.RzCheckBoxT->isEnabled()) << "destination VX-IP";
    EXPECT_EQ(f.RzComboBoxTest->currentText(), "1200 Hz");
    EXPECT_TRUE(Same(p.block, Block(other)));
}

TEST(PhonePortFrame, ValuesBeyondTheirListsSelectNothingAndStayInTheBlock)
{
    struct {
        Bytes bytes;
        // A pointer to the member that holds the list expected to show nothing for that row's
        // byte.
        QComboBox* TFramePhonePort::*box;
    } const rows[] = {
        {{{117, 0x03}}, &TFramePhonePort::RzComboBoxIL}, // below the first offered input level
        {{{117, 0x13}}, &TFramePhonePort::RzComboBoxIL}, // input level 19
        {{{118, 0x05}}, &TFramePhonePort::RzComboBoxOL}, // below the first offered output level
        {{{118, 0x14}}, &TFramePhonePort::RzComboBoxOL}, // output level 20
        {{{124, 0x38}}, &TFramePhonePort::RzComboBoxFML}, // FM level 14
        {{{125, 0x06}}, &TFramePhonePort::RzComboBoxFMC}, // carriers 6
        {{{116, 0x0B}}, &TFramePhonePort::RzComboBoxP},   // priority 12
    };
    for (const auto& r : rows) {
        PhoneFrame p(r.bytes, 2, 0);
        // Reads that row's list out of this frame through the member pointer.
        const QComboBox* box = p.frame.*(r.box);
        EXPECT_EQ(box->currentIndex(), -1) << box->objectName().toStdString();
        // Another control's change leaves the value alone.
        p.frame.RzCheckBoxENBS->click();
        // The NBS click flips bit 0x01 of byte 113 (0xA5 to 0xA4). Every other byte, including the
        // out-of-range one, must stay as filled.
        const std::uint8_t nbs = static_cast<std::uint8_t>(0xA5 ^ 0x01);
        EXPECT_TRUE(Same(p.block, Block(With(r.bytes, {{113, nbs}})))) << box->objectName().toStdString();
    }
}

TEST(PhonePortFrame, EachChangeWritesItsBytes)
{
    using F = TFramePhonePort;
    // The transit box needs destination VX-IP here; acoust needs FXS.
    const Bytes vxIp = With(kPhone2, {{112, 0xF3}});
    struct Row {
        const char* what;
        Bytes base;
        std::uint8_t phoneModule;
        std::function<void(F&)> act;
        Bytes changes;
    };
    // For example, "echo off" clears bit 0x80 of byte 112 (0xF2 to 0x72). "acoust off" uses phone
    // module 0, the only one that shows the acoust box.
    const Row rows[] = {
        {"local port off", kPhone2, 2, [](F& f) { f.RzCheckBoxS->click(); }, {{113, 0xF1}}},
        {"destination VX-IP: clipped local port ON", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxD, 1); },
         {{112, 0xF3}, {113, 0xF5}}},
        {"destination UPI: transit clipped", vxIp, 2, [](F& f) { Choose(f.RzComboBoxD, 0); }, {{112, 0xF4}}},
        {"transit off", vxIp, 2, [](F& f) { f.RzCheckBoxT->click(); }, {{112, 0xF1}}},
        {"priority 11", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxP, 10); }, {{116, 0x0A}}},
        {"echo off", kPhone2, 2, [](F& f) { f.RzCheckBoxES->click(); }, {{112, 0x72}}},
        {"echo NBS off", kPhone2, 2, [](F& f) { f.RzCheckBoxENBS->click(); }, {{113, 0xF8}}},
        {"suppression on", kPhone2, 2, [](F& f) { f.RzCheckBoxESP->click(); }, {{113, 0xFB}}},
        {"acoust off", kPhone2, 0, [](F& f) { f.RzCheckBoxA->click(); }, {{112, 0xB2}}},
        {"signalling TDN 1200Hz", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxAT, 3); }, {{112, 0xFA}}},
        {"signalling level -13 dB", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxAL, 0); }, {{112, 0xD2}}},
        {"input level +5,0 dB", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxIL, 14); }, {{117, 0x12}}},
        {"output level -13,0 dB", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxOL, 0); }, {{118, 0x06}}},
        {"generator off", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxTest, 0); }, {{113, 0xC9}}},
        {"generator 1200 Hz", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxTest, 1); }, {{113, 0xD9}}},
        {"generator 1600 Hz", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxTest, 2); }, {{113, 0xE9}}},
        {"FM modem off", kPhone2, 2, [](F& f) { f.RzCheckBoxFMS->click(); }, {{124, 0xF4}}},
        {"FM level -30 dB", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxFML, 0); }, {{124, 0xC1}}},
        {"FM baud rate 100", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxFMBR, 0); }, {{124, 0x35}}},
        {"FM carriers 2640", kPhone2, 2, [](F& f) { Choose(f.RzComboBoxFMC, 0); }, {{125, 0xF8}}},
    };
    for (const Row& r : rows) {
        // Port 1 module 4 for every row, so the destination and transit controls are shown and can
        // be used.
        PhoneFrame p(r.base, r.phoneModule, 4);
        r.act(p.frame);
        EXPECT_TRUE(Same(p.block, Block(With(r.base, r.changes)))) << r.what;
    }
}

TEST(PhonePortFrame, LocalPortOnClipsTransitAndOffRestoresIt)
{
    // Local port off, UPI, transit ON.
    PhoneFrame p({{112, 0x02}, {113, 0x00}}, 0, 4);
    // Turning the local port ON with UPI clips the transit channel: byte 112 goes 0x02 to 0x04 and
    // byte 113 goes 0x00 to 0x04.
    p.frame.RzCheckBoxS->click();
    EXPECT_TRUE(Same(p.block, Block({{112, 0x04}, {113, 0x04}})));
    // A refill reads the clipped state back: red "(Clipped)" and a disabled transit box.
    p.frame.FillFromBlock();
    ExpectCheck(p.frame.RzCheckBoxT, {true, "(Clipped)", kRed});
    EXPECT_FALSE(p.frame.RzCheckBoxT->isEnabled());
    // Turning the local port off restores both bytes exactly as they were before the first click.
    p.frame.RzCheckBoxS->click();
    EXPECT_TRUE(Same(p.block, Block({{112, 0x02}, {113, 0x00}})));
}

TEST(PhonePortFrame, CheckBoxesDrawnWithTheirFrameColour)
{
    TFramePhonePort f;
    // grab renders the box to an image, which works with the offscreen platform. The loops stop at
    // the first pixel of exactly that colour.
    const QImage image = f.RzCheckBoxS->grab().toImage();
    bool found = false;
    for (int y = 0; y < image.height() && !found; ++y)
        for (int x = 0; x < image.width() && !found; ++x)
            found = image.pixelColor(x, y) == QColor(28, 81, 128);
    EXPECT_TRUE(found) << "no pixel in RGB(28,81,128)";
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is built, so no display is needed; QApplication must exist before
    // any widget is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication takes out of argv the Qt options it knows; Google Test then parses what is
    // left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
