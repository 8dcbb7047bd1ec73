// The Ethernet, E1, UPI and line interface editors, headless, on blocks
// built from literal bytes.
#include "config/ui/UFormLineInterface.h"
#include "config/ui/UFrameE1Port.h"
#include "config/ui/UFrameEthernetPort.h"
#include "config/ui/UFrameUpiPort.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::array<std::uint8_t, 200>;
using Changes = std::map<std::size_t, std::uint8_t>;

// Every byte set, so that a write to a wrong bit shows; the bytes of the
// fields under test are given as literals.
Bytes BaseBytes(const Changes& fields)
{
    Bytes b{};
    // Byte i holds (i*37+11) mod 256, so byte 0 is 11 and byte 7 is 270-256 = 14; the literal
    // fields then overwrite their offsets, so a stray write anywhere shows up as a changed byte.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (const auto& [at, v] : fields)
        b[at] = v;
    return b;
}

// UPI line at "32 Kbps" on an internal clock of 128 kHz; Ethernet with
// duplex and compression, OFF, nominal index 3, priority 3; E1 word with
// CRC4, receiver jitter attenuation, RC gain -43 dB, RAI, timeslot 5, one
// timeslot, internal clock; bits nobody interprets set.
const Changes kFields = {
    {36, 0xA0}, {40, 0xF2}, {160, 0x65}, {164, 0x02}, {168, 0xD3}, {169, 0xC2}, {176, 0xF9},
};

// Copies the first 200 bytes of the block for whole-array comparison, so the block must hold at
// least that many.
Bytes BlockBytes(const km7::ConfigBlock& b)
{
    Bytes out{};
    std::copy(b.Bytes(), b.Bytes() + out.size(), out.begin());
    return out;
}

// Lists each differing offset with the got and wanted values in decimal, for example " byte 160:
// 100 want 101"; it is empty when the arrays match, so it only adds text to a failing expectation.
std::string Diff(const Bytes& got, const Bytes& want)
{
    std::string s;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            s += " byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " want " + std::to_string(want[i]);
    return s;
}

// setCurrentIndex alone does not emit activated, which Qt sends only for user choices; emitting it
// by hand runs the editors' handlers as a user pick would, with the index already set.
void Pick(QComboBox* box, int entry)
{
    box->setCurrentIndex(entry);
    emit box->activated(entry);
}

// Item texts in list order, so a whole combo box can be compared against an expected vector.
std::vector<std::string> Texts(QComboBox* box)
{
    std::vector<std::string> t;
    for (int i = 0; i < box->count(); ++i)
        t.push_back(box->itemText(i).toStdString());
    return t;
}

// The four editors as the setup window wires them, over one block.
struct Editors {
    km7::ConfigBlock block;
    TFrameLineInterface li;
    TFrameUpiPort upi;
    TFrameE1Port e1;
    TFrameEthernetPort eth;
    // sends counts OnSendConfiguration calls, and liTypeAtSend records the block's liType at the
    // moment of the last send; it stays 99 until a send happens, so a test can check that the
    // write came before the send.
    int sends = 0;
    unsigned liTypeAtSend = 99;

    // The block is filled before the editors point at it, and the rate callbacks are wired before
    // any pick can fire them. Both UPI and E1 route OnLineRatesChange to RebuildBitRates, which is
    // how a clock or timeslot change trims the line rates. The editors are configured for the
    // port-1 module before Fill reads the block.
    Editors(const Bytes& bytes, std::uint8_t deviceType, std::uint8_t port1Module)
    {
        block.Replace(bytes.data(), bytes.size());
        li.SetBlock(&block);
        upi.SetBlock(&block);
        e1.SetBlock(&block);
        eth.SetBlock(&block);
        upi.OnLineRatesChange = [this](bool restricted) { li.RebuildBitRates(restricted); };
        e1.OnLineRatesChange = [this](bool restricted) { li.RebuildBitRates(restricted); };
        li.OnSendConfiguration = [this] {
            ++sends;
            liTypeAtSend = block.liType();
        };
        li.ConfigureForModules(port1Module);
        // The first argument is true only for module 2, the one module the 100 MBit speed case
        // runs with.
        eth.ConfigureForModules(port1Module == 2, port1Module);
        Fill(deviceType);
    }
    void Fill(std::uint8_t deviceType)
    {
        // The item lists depend on the device type and on three block fields, so they are built
        // from the block as it stands. They are set on every combo box before any FillFromBlock
        // selects an entry in them.
        const km7::SetupItemLists lists =
            km7::MakeSetupItemLists(deviceType, block.liType(), block.e1TwoTs(), block.upiClockFreq());
        li.SetBitRateItems(lists.lineBitRate);
        eth.SetNomBitRateItems(lists.ethNomBitRate);
        upi.SetClockFreqItems(lists.upiClockFreq);
        e1.SetTimeslotItems(lists.e1Timeslots);
        eth.FillFromBlock();
        e1.FillFromBlock();
        upi.FillFromBlock();
        li.FillFromBlock();
    }
};

} // namespace

TEST(LineFrames, TwoTimeslotsToOneBringsTheLineRateDownTo48)
{
    struct Case {
        std::uint8_t rateByte;  // byte 40
        std::uint8_t afterOne;  // byte 40 after picking one timeslot
        std::string shown;      // line rate shown after the change
    } cases[] = {
        {0xF4, 0xF3, "48 Kbps"}, // 64 Kbps
        {0xF5, 0xF3, "48 Kbps"}, // 80 Kbps
        {0xF2, 0xF2, "32 Kbps"},
    };
    // Each case fills from a block with two timeslots and picks one timeslot. It checks that the
    // line rates shrink to three, that a rate above 48 Kbps falls to 48 while 32 stays, and the
    // exact bytes; it then goes back to two.
    for (const auto& c : cases) {
        // E1 line, two timeslots mapped at 6-7: byte 169 = 0xC0 | 0x20 | 0x03.
        const Bytes before = BaseBytes({{36, 0x01}, {40, c.rateByte}, {168, 0x00}, {169, 0xE3}});
        Editors ed(before, 2, 0);
        ASSERT_EQ(ed.e1.RzComboBoxNTS->currentText().toStdString(), "2");
        ASSERT_EQ(ed.e1.RzComboBoxTSM->currentText().toStdString(), "6-7");
        ASSERT_EQ(ed.li.RzComboBoxBR->count(), 5);
        EXPECT_EQ(BlockBytes(ed.block), before) << "filling writes nothing";

        Pick(ed.e1.RzComboBoxNTS, 0);
        EXPECT_EQ(Texts(ed.li.RzComboBoxBR), (std::vector<std::string>{"16 Kbps", "32 Kbps", "48 Kbps"}));
        EXPECT_EQ(ed.li.RzComboBoxBR->currentText().toStdString(), c.shown);
        EXPECT_EQ(ed.e1.RzComboBoxTSM->count(), 31);
        EXPECT_EQ(ed.e1.RzComboBoxTSM->currentText().toStdString(), "1");
        // e1TwoTs cleared; the mapping keeps 6 until a mapping entry is picked.
        Bytes want = before;
        want[40] = c.afterOne;
        // Only bit 0x20 of byte 169 changes, from 0xE3 to 0xC3; byte 40 changes only when the old
        // rate is above 48 Kbps.
        want[169] = 0xC3;
        EXPECT_EQ(BlockBytes(ed.block), want) << Diff(BlockBytes(ed.block), want);

        // And back to two: the higher rates come back, the rate stays.
        Pick(ed.e1.RzComboBoxNTS, 1);
        EXPECT_EQ(ed.li.RzComboBoxBR->count(), 5);
        EXPECT_EQ(ed.li.RzComboBoxBR->currentText().toStdString(), c.shown);
        EXPECT_EQ(ed.e1.RzComboBoxTSM->currentText().toStdString(), "2-3");
        // The rate does not climb back: byte 40 keeps the lowered value and only the two-timeslot
        // bit returns.
        want[169] = 0xE3;
        EXPECT_EQ(BlockBytes(ed.block), want) << Diff(BlockBytes(ed.block), want);
    }
}

TEST(LineFrames, UpiClock128To64BringsTheLineRateDownTo48)
{
    struct Case {
        std::uint8_t rateByte, after;
        std::string shown;
    } cases[] = {
        {0x0C, 0x0B, "48 Kbps"}, // 64 Kbps, external source
        {0x0D, 0x0B, "48 Kbps"}, // 80 Kbps
        {0x0A, 0x0A, "32 Kbps"},
    };
    // This has the same shape as the timeslot test, for the UPI clock: dropping from 128 to 64 kHz
    // removes 64 and 80 Kbps and lowers a higher rate to 48 Kbps.
    for (const auto& c : cases) {
        const Bytes before = BaseBytes({{36, 0x00}, {40, c.rateByte}, {176, 0xF9}});
        Editors ed(before, 1, 0);
        ASSERT_EQ(ed.upi.RzComboBoxCF->currentText().toStdString(), "128");
        ASSERT_EQ(ed.li.RzComboBoxBR->count(), 5);
        Pick(ed.upi.RzComboBoxCF, 0);
        EXPECT_EQ(Texts(ed.li.RzComboBoxBR), (std::vector<std::string>{"16 Kbps", "32 Kbps", "48 Kbps"}));
        EXPECT_EQ(ed.li.RzComboBoxBR->currentText().toStdString(), c.shown);
        Bytes want = before;
        want[40] = c.after;
        // Only the lowest bit of byte 176 changes, from 0xF9 to 0xF8, to match the clock entry
        // picked.
        want[176] = 0xF8;
        EXPECT_EQ(BlockBytes(ed.block), want) << Diff(BlockBytes(ed.block), want);
    }
}

TEST(LineFrames, SmallDeviceTypesOfferSingleReadOnlyEntries)
{
    struct Case {
        std::uint8_t type;
        std::vector<std::string> lineRates;
        int lineRows;
        int ethEntries;
    } cases[] = {
        {3, {"9,6 Kbps", "14,4 Kbps", "16,8 Kbps", "19,2 Kbps", "24,0 Kbps"}, 5, 2},
        {4, {"24,0 Kbps", "28,8 Kbps", "33,6 Kbps", "38,4 Kbps", "50,4 Kbps", "12,0 Kbps"}, 6, 5},
    };
    // Device types 3 and 4 get their own line-rate lists, with every entry visible without
    // scrolling, and one-entry read-only UPI clock and timeslot-count lists.
    for (const auto& c : cases) {
        // liBitRate 5, Ethernet nominal index 4, 128 kHz in the block.
        const Bytes before = BaseBytes({{36, 0x00}, {40, 0x05}, {160, 0x80}, {176, 0x01}, {169, 0x00}});
        Editors ed(before, c.type, 1);
        EXPECT_EQ(Texts(ed.upi.RzComboBoxCF), (std::vector<std::string>{"64"}));
        EXPECT_TRUE(ed.upi.RzComboBoxCF->isReadOnly());
        EXPECT_EQ(ed.upi.RzComboBoxCF->currentIndex(), -1) << "128 kHz has no entry here";
        EXPECT_EQ(Texts(ed.e1.RzComboBoxNTS), (std::vector<std::string>{"1"}));
        EXPECT_TRUE(ed.e1.RzComboBoxNTS->isReadOnly());
        EXPECT_EQ(ed.e1.RzComboBoxNTS->currentText().toStdString(), "1");
        EXPECT_EQ(Texts(ed.li.RzComboBoxBR), c.lineRates);
        EXPECT_EQ(ed.li.RzComboBoxBR->maxVisibleItems(), c.lineRows);
        // The block's rate value 5 selects list entry 4 in either list.
        EXPECT_EQ(ed.li.RzComboBoxBR->currentText().toStdString(), c.lineRates[4]);
        EXPECT_EQ(ed.eth.RzComboBoxNBR->count(), c.ethEntries);
        EXPECT_EQ(ed.eth.RzComboBoxNBR->currentIndex(), c.type == 3 ? -1 : 4) << "index 4 beyond two entries";
        EXPECT_EQ(Texts(ed.li.RzComboBoxT), (std::vector<std::string>{"UPI"})) << "a module on port 1";
        EXPECT_TRUE(ed.li.RzComboBoxT->isReadOnly());
        // Filling must leave the block as it was, even where the block holds a value the list
        // cannot show.
        EXPECT_EQ(BlockBytes(ed.block), before);
    }

    // A read-only list ignores the keys that would change its entry.
    TLineComboBox box;
    box.addItems({"64", "128"});
    box.setCurrentIndex(0);
    box.setReadOnly(true);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&box, &down);
    EXPECT_EQ(box.currentIndex(), 0);
    box.setReadOnly(false);
    QApplication::sendEvent(&box, &down);
    EXPECT_EQ(box.currentIndex(), 1);
}

TEST(LineFrames, VxIpKeepsTheBridgeBits)
{
    // Duplex, filter, compression and CLIPPED set; nominal index 0.
    const Bytes before = BaseBytes({{160, 0x17}, {164, 0x00}});
    // Module 4 on port 1 hides duplex, filter, compression and speed together with their labels,
    // leaving state, priority and nominal rate visible; the state box shows the CLIPPED bit as
    // "(Clipped)" in red.
    Editors ed(before, 2, 4);
    for (QWidget* w : std::initializer_list<QWidget*>{ed.eth.RzCheckBoxD1, ed.eth.RzCheckBoxF, ed.eth.RzCheckBoxC,
                                                      ed.eth.RzComboBoxSP, ed.eth.RzLabelD, ed.eth.RzLabelF,
                                                      ed.eth.RzLabelC, ed.eth.RzLabelSP})
        EXPECT_FALSE(w->isVisibleTo(&ed.eth)) << w->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{ed.eth.RzCheckBoxS1, ed.eth.RzComboBoxP1, ed.eth.RzComboBoxNBR})
        EXPECT_TRUE(w->isVisibleTo(&ed.eth)) << w->objectName().toStdString();
    EXPECT_TRUE(ed.eth.RzCheckBoxS1->isChecked());
    EXPECT_EQ(ed.eth.RzCheckBoxS1->text().toStdString(), "(Clipped)");
    EXPECT_EQ(ed.eth.RzCheckBoxS1->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    ed.eth.RzCheckBoxS1->click(); // clears both bits
    Bytes want = before;
    want[160] = 0x07;
    EXPECT_EQ(BlockBytes(ed.block), want) << Diff(BlockBytes(ed.block), want);
    ed.eth.RzCheckBoxS1->click(); // ON
    Pick(ed.eth.RzComboBoxP1, 10);
    Pick(ed.eth.RzComboBoxNBR, 7);
    // Byte 160 goes from 0x07 to 0xEF after state ON and nominal rate 7, and priority 10 goes to
    // byte 164. The duplex, filter and compression bits 0x07 stay set even though their boxes are
    // hidden.
    want[160] = 0xEF;
    want[164] = 0x0A;
    EXPECT_EQ(BlockBytes(ed.block), want) << Diff(BlockBytes(ed.block), want);
    // Refilling from the block the edits wrote shows the state as on, in green, so the label
    // follows the bits rather than the last click.
    ed.eth.FillFromBlock();
    EXPECT_EQ(ed.eth.RzCheckBoxS1->text().toStdString(), "(On)");
    EXPECT_EQ(ed.eth.RzCheckBoxS1->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

TEST(LineFrames, EachEditChangesExactlyItsBytes)
{
    struct Case {
        const char* what;
        std::uint8_t port1Module;
        std::function<void(Editors&)> edit;
        Changes changes;
    } cases[] = {
        {"Ethernet duplex", 1, [](Editors& e) { e.eth.RzCheckBoxD1->click(); }, {{160, 0x64}}},
        {"Ethernet filter", 1, [](Editors& e) { e.eth.RzCheckBoxF->click(); }, {{160, 0x67}}},
        {"Ethernet compression", 1, [](Editors& e) { e.eth.RzCheckBoxC->click(); }, {{160, 0x61}}},
        {"Ethernet state", 1, [](Editors& e) { e.eth.RzCheckBoxS1->click(); }, {{160, 0x6D}}},
        {"Ethernet priority", 1, [](Editors& e) { Pick(e.eth.RzComboBoxP1, 10); }, {{164, 0x0A}}},
        {"Ethernet nominal rate", 1, [](Editors& e) { Pick(e.eth.RzComboBoxNBR, 7); }, {{160, 0xE5}}},
        {"Ethernet speed 100 MBit", 2, [](Editors& e) { Pick(e.eth.RzComboBoxSP, 0); }, {{160, 0x61}}},
        {"E1 CRC4", 0, [](Editors& e) { e.e1.RzCheckBoxCRC->click(); }, {{168, 0xD2}}},
        {"E1 jitter transmitter", 0, [](Editors& e) { Pick(e.e1.RzComboBoxJA, 2); }, {{168, 0xD5}}},
        {"E1 depth 32 bit", 0, [](Editors& e) { Pick(e.e1.RzComboBoxJAD, 1); }, {{168, 0xDB}}},
        {"E1 RC gain -12 dB", 0, [](Editors& e) { Pick(e.e1.RzComboBoxRCG, 0); }, {{168, 0xC3}}},
        {"E1 AIS", 0, [](Editors& e) { e.e1.RzCheckBoxAIS->click(); }, {{168, 0xF3}}},
        {"E1 RAI", 0, [](Editors& e) { e.e1.RzCheckBoxRAI->click(); }, {{168, 0x93}}},
        {"E1 mapping 10", 0, [](Editors& e) { Pick(e.e1.RzComboBoxTSM, 9); }, {{168, 0x53}, {169, 0xC5}}},
        {"E1 clock receiver", 0, [](Editors& e) { Pick(e.e1.RzComboBoxC, 1); }, {{169, 0xD2}}},
        {"E1 two timeslots", 0, [](Editors& e) { Pick(e.e1.RzComboBoxNTS, 1); }, {{169, 0xE2}}},
        {"UPI clock mode", 0, [](Editors& e) { Pick(e.upi.RzComboBoxCM, 1); }, {{176, 0xFD}}},
        {"UPI clock 64 at 32 Kbps", 0, [](Editors& e) { Pick(e.upi.RzComboBoxCF, 0); }, {{176, 0xF8}}},
        {"line rate 80 Kbps", 0, [](Editors& e) { Pick(e.li.RzComboBoxBR, 4); }, {{40, 0xF5}}},
        {"line rate source", 0, [](Editors& e) { Pick(e.li.RzComboBoxBRS, 1); }, {{40, 0xFA}}},
    };
    // Each case starts from the kFields block, which filling must not change, makes one edit, and
    // expects only the listed bytes to change and no send. For example, the E1 mapping pick
    // changes bytes 168 and 169 together.
    for (const auto& c : cases) {
        const Bytes before = BaseBytes(kFields);
        Editors ed(before, 2, c.port1Module);
        ASSERT_EQ(BlockBytes(ed.block), before) << c.what << ": filling wrote" << Diff(BlockBytes(ed.block), before);
        c.edit(ed);
        Bytes want = before;
        for (const auto& [at, v] : c.changes)
            want[at] = v;
        EXPECT_EQ(BlockBytes(ed.block), want) << c.what << ":" << Diff(BlockBytes(ed.block), want);
        // Only the line type change triggers OnSendConfiguration; every other edit just writes the
        // block.
        EXPECT_EQ(ed.sends, 0) << c.what;
    }
}

TEST(LineFrames, LineTypeChangeWritesThenSends)
{
    const Bytes before = BaseBytes(kFields);
    Editors ed(before, 2, 0);
    ASSERT_EQ(Texts(ed.li.RzComboBoxT), (std::vector<std::string>{"UPI", "E1"}));
    ASSERT_FALSE(ed.li.RzComboBoxT->isReadOnly());
    ASSERT_EQ(ed.li.RzComboBoxT->currentText().toStdString(), "UPI");
    // Picking E1 writes liType into byte 36 (0xA0 to 0xA1) and then sends once; liTypeAtSend being
    // 1 shows that the write came first.
    Pick(ed.li.RzComboBoxT, 1);
    EXPECT_EQ(ed.sends, 1);
    EXPECT_EQ(ed.liTypeAtSend, 1u) << "liType is written before the block is sent";
    Bytes want = before;
    want[36] = 0xA1;
    EXPECT_EQ(BlockBytes(ed.block), want) << Diff(BlockBytes(ed.block), want);

    // Filling from the block the device sent back runs no handler.
    ed.li.FillFromBlock();
    // Refilling shows E1 but sends stays 1, so a fill does not trigger the send again.
    EXPECT_EQ(ed.sends, 1);
    EXPECT_EQ(ed.li.RzComboBoxT->currentText().toStdString(), "E1");
}

TEST(LineFrames, SizesPlacesAndVisibilityAtCreation)
{
    // The frames are allocated with new and parented to window, which deletes them when it goes
    // out of scope.
    QWidget window; // as in the setup window: the frames are children
    auto& li = *new TFrameLineInterface(&window);
    auto& upi = *new TFrameUpiPort(&window);
    auto& e1 = *new TFrameE1Port(&window);
    auto& eth = *new TFrameEthernetPort(&window);
    // These check sizes, visibility and default state at creation, before any block is set: only
    // the line interface frame is shown, and Ethernet starts without the 100 Mbit speed choice.
    EXPECT_EQ(li.size(), QSize(188, 103));
    EXPECT_EQ(upi.size(), QSize(188, 84));
    EXPECT_EQ(e1.size(), QSize(188, 236));
    EXPECT_EQ(eth.size(), QSize(179, 162));
    EXPECT_FALSE(li.isHidden());
    EXPECT_TRUE(upi.isHidden());
    EXPECT_TRUE(e1.isHidden());
    EXPECT_TRUE(eth.isHidden());
    EXPECT_TRUE(eth.RzComboBoxSP->isHidden());
    EXPECT_TRUE(eth.RzLabelSP->isHidden());
    EXPECT_FALSE(eth.HundredMbit());
    EXPECT_FALSE(e1.TwoTimeslotMode());

    struct Place {
        QWidget* frame;
        const char* name;
        QPoint at;
    } places[] = {
        {&li, "RzComboBoxT", {88, 16}},   {&li, "RzLabelBRS", {8, 68}},    {&li, "RzComboBoxBRS", {88, 64}},
        {&upi, "RzLabelCF", {8, 23}},     {&upi, "RzComboBoxCM", {88, 43}}, {&e1, "RzCheckBoxCRC", {88, 22}},
        {&e1, "RzComboBoxTSM", {88, 168}}, {&e1, "RzComboBoxC", {88, 192}}, {&eth, "RzCheckBoxS1", {80, 22}},
        {&eth, "RzLabelNBR", {8, 68}},     {&eth, "RzCheckBoxC", {80, 118}}, {&eth, "RzComboBoxSP", {80, 120}},
    };
    // Widgets are found by object name, so each checked widget must keep its name; a missing one
    // fails the case before its position is read.
    for (const auto& p : places) {
        auto* w = p.frame->findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->pos(), p.at) << p.name;
    }
    // All 31 timeslot mapping entries are present, and all are visible at once.
    EXPECT_EQ(Texts(e1.RzComboBoxTSM).size(), 31u);
    EXPECT_EQ(e1.RzComboBoxTSM->maxVisibleItems(), 31);
    EXPECT_EQ(e1.RzComboBoxJA->currentText().toStdString(), "Disabled");
    EXPECT_EQ(Texts(li.RzComboBoxBR),
              (std::vector<std::string>{"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"}));
    EXPECT_EQ(eth.RzComboBoxNBR->toolTip().toStdString(), "Port NomBitRate");
    EXPECT_EQ(eth.RzGroupBoxEP->title().toStdString(), " Ethernet Port ");
}

int main(int argc, char** argv)
{
    // This is set before QApplication is built, since the platform plugin is chosen then; listing
    // the tests also constructs QApplication, so that needs no display either.
    qputenv("QT_QPA_PLATFORM", "offscreen"); // headless also when the tests are listed
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
