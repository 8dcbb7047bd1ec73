// The setup window, headless, against the device simulator: lists by device
// type, editors by modules and mode, edits sent with Set config, profiles,
// the IP module reset.
#include "GuiProgram.h"

#include "cfgfile/IniStore.h"

#include "config/ui/UFormLineInterface.h"
#include "config/ui/UFrameDataPort.h"
#include "config/ui/UFrameE1Port.h"
#include "config/ui/UFrameEthernetPort.h"
#include "config/ui/UFramePhonePort.h"
#include "config/ui/UFrameUpiPort.h"

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <unistd.h>

namespace {

std::vector<std::string> Items(QComboBox* box)
{
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i)
        items.push_back(box->itemText(i).toStdString());
    return items;
}

// As the operator picks an entry.
void Choose(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

std::string Hex(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    char byte[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        text += byte;
    }
    return text;
}

// Connects (local or remote) and opens the setup window.
bool OpenSetup(Program& p, bool remote = false)
{
    if (remote)
        p->RzToolButtonRemote->click();
    p->RzToolButtonState->click();
    if (!p->RzToolButtonState->isChecked())
        return false;
    p->RzToolButtonSetup->click();
    return p.setup()->isVisible();
}

} // namespace

TEST(SetupWindow, ListsFollowTheDeviceType)
{
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> lineRates;
        int lineRows; // drop-down rows; 0: the device type leaves them as they were
        std::vector<std::string> ethRates;
        int ethRows;
        std::vector<std::string> upiClock, e1Timeslots; // empty: not looked at
        bool fixed; // the UPI clock and E1 timeslot lists are read-only
    };
    const std::vector<std::string> eth2 = {" 8 kBit/s", "16 kBit/s"};
    const std::vector<std::string> eth8 = {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s",
                                           "40 kBit/s", "48 kBit/s", "56 kBit/s", "64 kBit/s"};
    const std::vector<std::string> slow = {"16 Kbps", "32 Kbps", "48 Kbps"};
    const std::vector<std::string> full = {"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"};
    // Block byte 176 = 1: the UPI clock at 128 kHz; byte 169 bit 5: two E1 timeslots.
    const Case cases[] = {
        {"type 3",
         {"--set", "model=3"},
         {"9,6 Kbps", "14,4 Kbps", "16,8 Kbps", "19,2 Kbps", "24,0 Kbps"},
         5,
         eth2,
         0,
         {"64"},
         {"1"},
         true},
        {"type 4",
         {"--set", "model=4"},
         {"24,0 Kbps", "28,8 Kbps", "33,6 Kbps", "38,4 Kbps", "50,4 Kbps", "12,0 Kbps"},
         6,
         {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s", "40 kBit/s"},
         5,
         {"64"},
         {"1"},
         true},
        {"type 2, UPI at 64 kHz", {"--set", "model=2"}, slow, 0, eth8, 8, {"64", "128"}, {"1", "2"}, false},
        {"type 2, UPI at 128 kHz", {"--set", "model=2", "--set", "byte176=1"}, full, 0, eth8, 8, {"64", "128"},
         {"1", "2"}, false},
        {"type 2, E1 with two timeslots", {"--set", "model=2", "--set", "li=e1", "--set", "byte169=0x20"}, full, 5,
         eth8, 8, {"64", "128"}, {"1", "2"}, false},
        {"type 1, UPI at 128 kHz",
         {"--set", "model=1", "--set", "revision=3", "--set", "li=upi", "--set", "byte176=1"},
         full, 0, eth8, 8, {"64", "128"}, {}, false},
        // The E1 list is the one the editor was created with.
        {"type 1, E1 with two timeslots",
         {"--set", "model=1", "--set", "revision=4", "--set", "li=e1", "--set", "byte169=0x20"},
         full, 5, eth8, 8, {"64", "128"}, {"1", "2"}, false},
        // Two timeslots count only on an E1 line.
        {"type 1, UPI at 64 kHz", {"--set", "model=1", "--set", "revision=3", "--set", "byte169=0x20"}, slow, 0, eth8,
         8, {"64", "128"}, {}, false},
        {"unknown type", {"--set", "model=7"}, {}, 0, eth2, 0, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.sim);
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        TFormSetup& s = *p.setup();
        EXPECT_EQ(Items(s.FrameLineInterface->RzComboBoxBR), c.lineRates);
        if (c.lineRows > 0) {
            EXPECT_EQ(s.FrameLineInterface->RzComboBoxBR->maxVisibleItems(), c.lineRows);
        }
        EXPECT_EQ(Items(s.FrameEthernetPort->RzComboBoxNBR), c.ethRates);
        if (c.ethRows > 0) {
            EXPECT_EQ(s.FrameEthernetPort->RzComboBoxNBR->maxVisibleItems(), c.ethRows);
        }
        if (!c.upiClock.empty()) {
            EXPECT_EQ(Items(s.FrameUpiPort->RzComboBoxCF), c.upiClock);
            EXPECT_EQ(s.FrameUpiPort->RzComboBoxCF->isReadOnly(), c.fixed);
        }
        if (!c.e1Timeslots.empty()) {
            EXPECT_EQ(Items(s.FrameE1Port->RzComboBoxNTS), c.e1Timeslots);
            EXPECT_EQ(s.FrameE1Port->RzComboBoxNTS->isReadOnly(), c.fixed);
        }
        if (c.fixed) {
            EXPECT_EQ(s.FrameUpiPort->RzComboBoxCF->currentText().toStdString(), "64");
            EXPECT_EQ(s.FrameE1Port->RzComboBoxNTS->currentText().toStdString(), "1");
        }
        p.close();
    }
}

TEST(SetupWindow, EditorsAndButtonsByModulesAndMode)
{
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        bool remote;
        // line interface, UPI, E1, Ethernet, Reset VX-IP, Write/Read config
        std::array<bool, 6> visible;
        bool destinationShown;
    };
    const Case cases[] = {
        {"E1 line", {"--set", "port1=0", "--set", "li=e1"}, false, {true, false, true, false, false, true}, false},
        {"UPI line", {"--set", "port1=0", "--set", "li=upi"}, false, {true, true, false, false, false, true}, false},
        {"TQR", {"--set", "port1=1"}, false, {true, true, false, true, false, true}, false},
        {"VX-IP", {"--set", "port1=4"}, false, {true, true, false, true, true, true}, true},
        {"remote E1", {"--set", "port1=0"}, true, {false, false, false, false, false, false}, false},
        {"remote TQR-100", {"--set", "port1=2"}, true, {false, false, false, true, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim = c.sim;
        if (c.remote) // the remote device has the same modules
            for (std::size_t i = 1; i < c.sim.size(); i += 2)
                sim.insert(sim.end(), {"--remote-set", c.sim[i]});
        Program p(sim);
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p, c.remote));
        TFormSetup& s = *p.setup();
        const std::array<bool, 6> visible = {s.FrameLineInterface->isVisible(), s.FrameUpiPort->isVisible(),
                                             s.FrameE1Port->isVisible(),         s.FrameEthernetPort->isVisible(),
                                             s.RzBitBtnResetVXIP->isVisible(),   s.RzBitBtnWriteCfg->isVisible()};
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(s.RzBitBtnReadCfg->isVisible(), c.visible[5]);
        EXPECT_TRUE(s.RzGroupBoxProfiles->isVisible());
        EXPECT_EQ(s.FrameDataPort[0]->RzComboBoxD->isVisible(), c.destinationShown);
        EXPECT_EQ(s.FramePhonePort[3]->RzComboBoxD->isVisible(), c.destinationShown);
        p.close();
    }
}

// An edit in a data port, a phone port and the line interface, then Set
// config: the device gets the block as received with exactly those bits
// changed, and the button is held a moment.
TEST(SetupWindow, EditsReachTheDeviceWithSetConfig)
{
    Program p({"--verbose", "--set", "phone=2", "--set", "port1=0", "--set", "li=e1"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    const km7::ConfigBlock received = p->Session().Block();
    std::array<std::uint8_t, 200> expected;
    std::copy(received.Bytes(), received.Bytes() + 200, expected.begin());

    // Data port 2 (bytes 56..63) to TM: bit 7 of byte 56 set, the rate (bits 4..6) to 0.
    Choose(s.FrameDataPort[1]->RzComboBoxM, 1);
    expected[56] = static_cast<std::uint8_t>((expected[56] | 0x80) & ~0x70);
    // Phone port 3 (bytes 128..143): priority 7 stored as 6 in byte 132.
    Choose(s.FramePhonePort[2]->RzComboBoxP, 6);
    expected[132] = 6;
    // E1 word bit 4 (byte 168): the receiver gain to "-43".
    Choose(s.FrameE1Port->RzComboBoxRCG, 1);
    expected[168] = static_cast<std::uint8_t>(expected[168] | 0x10);

    p.sim().ForgetRequests();
    s.RzBitBtnSetConfig->click();
    EXPECT_FALSE(s.RzBitBtnSetConfig->isEnabled());
    const auto requests = p.sim().Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], "15 " + Hex(expected.data(), expected.size()));
    EXPECT_EQ(requests[1], "11");
    EXPECT_EQ(requests[2], "13");
    EXPECT_TRUE(WaitUntil([&] { return s.RzBitBtnSetConfig->isEnabled(); }, 2000));
    // The device reports the new mode back; the editor shows it.
    EXPECT_EQ(s.FrameDataPort[1]->RzComboBoxM->currentIndex(), 1);
    EXPECT_EQ(Items(s.FrameDataPort[1]->RzComboBoxBR),
              (std::vector<std::string>{"100", "200", "300", "600", "1200", "9600"}));
    p.close();
}

TEST(SetupWindow, UntouchedBlockGoesBackByteForByte)
{
    // Bytes and bits that no editor interprets, set in the device's block.
    const std::vector<std::pair<int, int>> raw = {{0, 0xA5},  {28, 0xFC}, {36, 0xFE}, {40, 0xF0}, {49, 0xFC},
                                                  {97, 0xC0}, {109, 0xF8}, {161, 0x77}, {176, 0xF8}, {199, 0x5A}};
    std::vector<std::string> sim = {"--verbose", "--set", "port1=4", "--set", "phone=2"};
    for (const auto& [offset, value] : raw)
        sim.insert(sim.end(), {"--set", "byte" + std::to_string(offset) + "=" + std::to_string(value)});
    Program p(sim);
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    p.sim().ForgetRequests();
    p.setup()->RzBitBtnSetConfig->click();
    const auto requests = p.sim().Requests();
    ASSERT_FALSE(requests.empty());
    ASSERT_EQ(requests[0].size(), 3u + 400u);
    for (const auto& [offset, value] : raw) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", value);
        EXPECT_EQ(requests[0].substr(3 + 2 * static_cast<std::size_t>(offset), 2), hex) << "byte " << offset;
    }
    EXPECT_EQ(requests[0], "15 " + Hex(p->Session().Block().Bytes(), 200)) << "the device took it unchanged";
    p.close();
}

TEST(SetupWindow, ProfilesLocalAndRemote)
{
    // Local: profile 2 holds an E1 line while the device runs UPI.
    {
        Program p({"--verbose", "--set", "port1=0", "--set", "li=upi"});
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        TFormSetup& s = *p.setup();
        Choose(s.FrameLineInterface->RzComboBoxT, 1); // E1, sent at once
        ASSERT_TRUE(s.FrameE1Port->isVisible());
        s.RzComboBoxP->setCurrentIndex(2);
        s.RzBitBtnSPClick();
        Choose(s.FrameLineInterface->RzComboBoxT, 0); // back to UPI
        EXPECT_TRUE(p->GroupBoxP2Nets->isVisible());
        p.sim().ForgetRequests();
        s.RzBitBtnLPClick();
        EXPECT_EQ(p.sim().Requests(), (std::vector<std::string>{"20 02", "11", "13"}));
        EXPECT_TRUE(p->GroupBoxE1->isVisible()) << "the main window's line group follows a local profile";
        EXPECT_FALSE(p->GroupBoxP2Nets->isVisible());
        EXPECT_EQ(s.FrameLineInterface->RzComboBoxT->currentIndex(), 1);
        const std::vector<std::string> boxes = {"KM-7-TL_v2.09: Save Profile OK.", "KM-7-TL_v2.09: Load Profile OK."};
        EXPECT_EQ(p.boxes.shown, boxes);
        p.close();
    }
    // Remote: commands 38/39, and the local line group stays.
    {
        Program p({"--verbose", "--set", "li=upi", "--remote-set", "li=e1"});
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p, true));
        TFormSetup& s = *p.setup();
        const bool p2Shown = p->GroupBoxP2Nets->isVisible();
        s.RzComboBoxP->setCurrentIndex(0);
        p.sim().ForgetRequests();
        s.RzBitBtnLPClick();
        s.RzBitBtnSPClick();
        EXPECT_EQ(p.sim().Requests(), (std::vector<std::string>{"38 00", "33", "35", "39 00"}));
        EXPECT_EQ(p->GroupBoxP2Nets->isVisible(), p2Shown);
        const std::vector<std::string> boxes = {"KM-7-TL_v2.09: Load Remote Profile OK.",
                                                "KM-7-TL_v2.09: Save Remote Profile OK."};
        EXPECT_EQ(p.boxes.shown, boxes);
        p.close();
    }
}

// A refused profile load or save, local (20/21) and remote (38/39): the
// ERROR text, nothing read again, the block and an unsent edit left alone.
TEST(SetupWindow, RefusedProfilesShowTheErrorAndLeaveTheBlock)
{
    struct Case {
        bool remote;
        std::vector<std::string> faults;
        int profile;
        std::vector<std::string> requests, boxes;
    };
    const Case cases[] = {
        {false,
         {"--fault", "error,param=11,code=20", "--fault", "error,param=11,code=21"},
         5,
         {"20 05", "21 05"},
         {"KM-7-TL_v2.09: Load Profile ERROR!", "KM-7-TL_v2.09: Save Profile ERROR!"}},
        {true,
         {"--fault", "error,param=11,code=38", "--fault", "error,param=11,code=39"},
         3,
         {"38 03", "39 03"},
         {"KM-7-TL_v2.09: Load Remote Profile ERROR!", "KM-7-TL_v2.09: Save Remote Profile ERROR!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote ? "remote" : "local");
        std::vector<std::string> sim = {"--verbose"};
        sim.insert(sim.end(), c.faults.begin(), c.faults.end());
        Program p(sim);
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p, c.remote));
        TFormSetup& s = *p.setup();
        Choose(s.FrameDataPort[0]->RzComboBoxP, 10); // an edit not yet sent
        const km7::ConfigBlock edited = p->Session().Block();
        p.sim().ForgetRequests();
        s.RzComboBoxP->setCurrentIndex(c.profile);
        s.RzBitBtnLPClick();
        s.RzBitBtnSPClick();
        EXPECT_EQ(p.sim().Requests(), c.requests) << "nothing read again";
        EXPECT_TRUE(p->Session().Block() == edited);
        EXPECT_EQ(s.FrameDataPort[0]->RzComboBoxP->currentIndex(), 10);
        EXPECT_EQ(p.boxes.shown, c.boxes);
        p.close();
    }
}

TEST(SetupWindow, ResetVxIpHoldsItsButtonOnlyOnSuccess)
{
    {
        Program p({"--verbose", "--set", "port1=4"});
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        QPushButton* b = p.setup()->RzBitBtnResetVXIP;
        p.sim().ForgetRequests();
        b->click();
        EXPECT_EQ(p.sim().Requests(), (std::vector<std::string>{"22"}));
        EXPECT_FALSE(b->isEnabled());
        EXPECT_EQ(b->text().toStdString(), "Please wait...");
        EXPECT_TRUE(WaitUntil([&] { return b->isEnabled(); }, 4000));
        EXPECT_EQ(b->text().toStdString(), "Reset VX-IP to default");
        p.close();
    }
    {
        Program p({"--set", "port1=4", "--fault", "error,param=11,code=22"});
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        QPushButton* b = p.setup()->RzBitBtnResetVXIP;
        b->click();
        EXPECT_TRUE(b->isEnabled());
        EXPECT_EQ(b->text().toStdString(), "Reset VX-IP to default");
        EXPECT_TRUE(p.boxes.shown.empty());
        p.close();
    }
}

// Set config and Reset VX-IP are held by the window, not by how their
// buttons look: a button enabled again by hand lets no second send through
// while held, and one that only looks disabled does not stop a send.
TEST(SetupWindow, HeldSendsDoNotGoByTheButtonsLook)
{
    Program p({"--verbose", "--set", "port1=4"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    const auto count = [&](int code) {
        const std::vector<int> codes = p.sim().Codes();
        return std::count(codes.begin(), codes.end(), code);
    };

    p.sim().ForgetRequests();
    s.RzBitBtnSetConfigClick();
    s.RzBitBtnSetConfig->setEnabled(true);
    s.RzBitBtnSetConfigClick(); // within the hold
    EXPECT_EQ(count(15), 1);
    Pump(800); // the hold has ended
    s.RzBitBtnSetConfig->setEnabled(false);
    s.RzBitBtnSetConfigClick();
    EXPECT_EQ(count(15), 2);
    EXPECT_FALSE(s.RzBitBtnSetConfig->isEnabled());
    EXPECT_TRUE(WaitUntil([&] { return s.RzBitBtnSetConfig->isEnabled(); }, 2000));

    s.RzBitBtnResetVXIPClick();
    s.RzBitBtnResetVXIP->setEnabled(true);
    s.RzBitBtnResetVXIPClick(); // within the hold
    EXPECT_EQ(count(22), 1);
    EXPECT_EQ(s.RzBitBtnResetVXIP->text().toStdString(), "Please wait...");
    EXPECT_TRUE(WaitUntil([&] { return s.RzBitBtnResetVXIP->text().toStdString() == "Reset VX-IP to default"; },
                          4000));
    s.RzBitBtnResetVXIP->setEnabled(false);
    s.RzBitBtnResetVXIPClick();
    EXPECT_EQ(count(22), 2);
    p.close();
}

// Setup pressed again while the window is open: a fresh block fills the
// editors, but the visibility decided at the showing stays.
TEST(SetupWindow, SetupAgainRefillsWithoutDecidingVisibilityAgain)
{
    Program p({"--set", "port1=0", "--set", "li=upi"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    const int devicePriority = s.FrameDataPort[3]->RzComboBoxP->currentIndex();
    Choose(s.FrameDataPort[3]->RzComboBoxP, devicePriority == 0 ? 1 : 0); // not sent
    s.RzBitBtnWriteCfg->hide(); // stands for anything the last showing decided
    p->RzToolButtonSetup->click();
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.FrameDataPort[3]->RzComboBoxP->currentIndex(), devicePriority) << "refilled from the device";
    EXPECT_FALSE(s.RzBitBtnWriteCfg->isVisible()) << "no new showing";
    p.close();
}

// Write config on one device, Read config on another: the second device gets
// the first one's fields at once, with its own uninterpreted bytes.
TEST(SetupWindow, WriteConfigThenReadConfigOnAnotherDevice)
{
    TempDir files;
    const std::string path = files.file("vorx.cfg");
    {
        Program p({"--set", "phone=2", "--set", "port1=0", "--set", "li=e1"});
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        TFormSetup& s = *p.setup();
        Choose(s.FrameDataPort[2]->RzComboBoxM, 1);  // data port 3: TM
        Choose(s.FrameDataPort[2]->RzComboBoxBR, 4); // 1200 bit/s
        Choose(s.FramePhonePort[1]->RzComboBoxP, 10); // phone 2: priority 11
        QString askedDir, askedName;
        s.ChooseConfigFile = [&](const QString& dir, const QString& name, bool forWrite) {
            askedDir = dir;
            askedName = name;
            EXPECT_TRUE(forWrite);
            return path;
        };
        s.RzBitBtnWriteCfgClick(); // not sent: the file holds the edits all the same
        EXPECT_EQ(askedName.toStdString(), "vorx.cfg") << "the default name";
        EXPECT_EQ(p.boxes.shown, (std::vector<std::string>{"KM-7-TL_v2.09: Write config OK."}));
        EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "ConfigDir", ""), files.path());
        EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "ConfigFile", ""), "vorx.cfg");
        const std::string text = ReadText(path);
        EXPECT_NE(text.find("[Data port 3]\r\n"), std::string::npos);
        EXPECT_NE(text.find("_Mode=TM\r\n"), std::string::npos);
        EXPECT_NE(text.find("_BitRate,bit/s=1200\r\n"), std::string::npos);
        p.close();
    }
    Program p({"--verbose", "--set", "phone=2", "--set", "port1=0", "--set", "li=e1", "--set", "byte199=0x3C"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    std::array<std::uint8_t, 200> expected;
    std::copy(p->Session().Block().Bytes(), p->Session().Block().Bytes() + 200, expected.begin());
    expected[64] = static_cast<std::uint8_t>((expected[64] & 0x0F) | 0x80 | (4 << 4)); // TM, rate 4
    expected[116] = 10; // phone 2 priority byte: 11 - 1
    s.ChooseConfigFile = [&](const QString&, const QString&, bool) { return path; };
    p.sim().ForgetRequests();
    s.RzBitBtnReadCfgClick();
    const auto requests = p.sim().Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0], "15 " + Hex(expected.data(), expected.size()));
    EXPECT_EQ(expected[199], 0x3C);
    EXPECT_EQ(p.boxes.shown, (std::vector<std::string>{"KM-7-TL_v2.09: Read and set config OK."}));
    EXPECT_EQ(s.FrameDataPort[2]->RzComboBoxBR->currentText().toStdString(), "1200");
    p.close();
}

// Read config whose send the device refuses says so: no "OK" for a
// configuration the device did not take.
TEST(SetupWindow, ReadConfigTheDeviceRefusesIsNoSuccess)
{
    TempDir files;
    const std::string path = files.file("a.cfg");
    WriteText(path, "[Phone 2]\r\n_State=ON\r\n");
    Program p({"--fault", "error,param=11,code=15"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    s.ChooseConfigFile = [&](const QString&, const QString&, bool) { return path; };
    s.RzBitBtnReadCfgClick();
    EXPECT_EQ(p.boxes.shown,
              (std::vector<std::string>{"KM-7-TL_v2.09: Read and set config ERROR!\nError execute command"}));
    p.close();
}

TEST(SetupWindow, CancelledFileDialogChangesNothing)
{
    Program p({"--verbose"}, "[Settings]\r\nCOMPort=ttySIMg\r\nConfigDir=/nowhere\r\nConfigFile=old.cfg\r\n");
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    const km7::ConfigBlock before = p->Session().Block();
    QString askedDir, askedName;
    s.ChooseConfigFile = [&](const QString& dir, const QString& name, bool) {
        askedDir = dir;
        askedName = name;
        return std::string();
    };
    p.sim().ForgetRequests();
    s.RzBitBtnReadCfgClick();
    EXPECT_EQ(askedDir.toStdString(), "/nowhere");
    EXPECT_EQ(askedName.toStdString(), "old.cfg");
    s.RzBitBtnWriteCfgClick();
    EXPECT_TRUE(p.sim().Requests().empty());
    EXPECT_TRUE(p->Session().Block() == before);
    EXPECT_TRUE(p.boxes.shown.empty());
    EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "ConfigDir", ""), "/nowhere");
    EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "ConfigFile", ""), "old.cfg");
    p.close();
}

TEST(SetupWindow, UnwritableTargetShowsTheErrorAndKeepsTheOldFile)
{
    TempDir files;
    Program p({});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    std::string path = files.file("no/such/folder/vorx.cfg");
    p.setup()->ChooseConfigFile = [&](const QString&, const QString&, bool) { return path; };
    p.setup()->RzBitBtnWriteCfgClick();
    ASSERT_EQ(p.boxes.shown.size(), 1u);
    EXPECT_EQ(p.boxes.shown[0].rfind("KM-7-TL_v2.09: Write config ERROR!\nUnable to write to " + path, 0), 0u)
        << p.boxes.shown[0];
    EXPECT_FALSE(std::filesystem::exists(files.file("no")));

    // A read-only file (no write bit: refused even to root) stays whole.
    path = files.file("vorx.cfg");
    WriteText(path, "[INFO]\r\nold=1\r\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    p.boxes.shown.clear();
    p.setup()->RzBitBtnWriteCfgClick();
    ASSERT_EQ(p.boxes.shown.size(), 1u);
    EXPECT_EQ(p.boxes.shown[0].rfind("KM-7-TL_v2.09: Unable to write to " + path + ": ", 0), 0u)
        << p.boxes.shown[0];
    EXPECT_EQ(ReadText(path), "[INFO]\r\nold=1\r\n");
    p.close();
}

// The line side and Ethernet editors on a TQR device, then Set config.
TEST(SetupWindow, LineAndEthernetEditsReachTheDevice)
{
    Program p({"--verbose", "--set", "model=2", "--set", "port1=1"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    ASSERT_TRUE(s.FrameEthernetPort->isVisible());
    ASSERT_TRUE(s.FrameUpiPort->isVisible());
    std::array<std::uint8_t, 200> expected;
    std::copy(p->Session().Block().Bytes(), p->Session().Block().Bytes() + 200, expected.begin());

    Choose(s.FrameEthernetPort->RzComboBoxP1, 4); // priority 5, stored as 4 in byte 164
    expected[164] = 4;
    s.FrameEthernetPort->RzCheckBoxF->click();     // filter: byte 160 bit 1
    expected[160] = static_cast<std::uint8_t>(expected[160] ^ 0x02);
    Choose(s.FrameUpiPort->RzComboBoxCM, 1);        // clock mode external: byte 176 bit 2
    expected[176] = static_cast<std::uint8_t>(expected[176] | 0x04);
    Choose(s.FrameLineInterface->RzComboBoxBRS, 1); // rate source external: byte 40 bit 3
    expected[40] = static_cast<std::uint8_t>(expected[40] | 0x08);

    p.sim().ForgetRequests();
    s.RzBitBtnSetConfig->click();
    const auto requests = p.sim().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "15 " + Hex(expected.data(), expected.size()));
    p.close();
}

// A new line type goes to the device at once; the E1 editor takes the UPI
// editor's place and the main window shows the E1 group.
TEST(SetupWindow, LineTypeChangeIsSentAtOnceAndSwapsTheEditors)
{
    Program p({"--verbose", "--set", "model=2", "--set", "port1=0", "--set", "li=upi"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    ASSERT_TRUE(s.FrameUpiPort->isVisible());
    ASSERT_FALSE(s.FrameE1Port->isVisible());
    std::array<std::uint8_t, 200> expected;
    std::copy(p->Session().Block().Bytes(), p->Session().Block().Bytes() + 200, expected.begin());
    expected[36] = static_cast<std::uint8_t>(expected[36] | 0x01);
    p.sim().ForgetRequests();
    Choose(s.FrameLineInterface->RzComboBoxT, 1);
    const auto requests = p.sim().Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], "15 " + Hex(expected.data(), expected.size()));
    EXPECT_EQ(requests[1], "11");
    EXPECT_EQ(requests[2], "13");
    EXPECT_TRUE(s.FrameE1Port->isVisible());
    EXPECT_FALSE(s.FrameUpiPort->isVisible());
    EXPECT_TRUE(p->GroupBoxE1->isVisible());
    EXPECT_FALSE(p->GroupBoxP2Nets->isVisible());
    p.close();
}

// What the operator sees: a data port switched on and a phone port switched
// off in the setup window show in the main window's channel rows once sent.
TEST(SetupWindow, SentChangesShowInTheChannelRows)
{
    Program p({"--set", "model=3", "--set", "phone=0"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    ASSERT_FALSE(s.FrameDataPort[4]->RzCheckBoxS->isChecked());
    ASSERT_TRUE(s.FramePhonePort[0]->RzCheckBoxS->isChecked());
    ASSERT_EQ(p->StaticTextData[4]->text().toStdString().rfind("Off, ", 0), 0u);
    ASSERT_EQ(p->StaticTextPhone[0]->text().toStdString().rfind("On, ", 0), 0u);
    s.FrameDataPort[4]->RzCheckBoxS->click();
    s.FramePhonePort[0]->RzCheckBoxS->click();
    EXPECT_EQ(p->StaticTextData[4]->text().toStdString().rfind("Off, ", 0), 0u) << "nothing sent yet";
    s.RzBitBtnSetConfig->click();
    EXPECT_EQ(p->StaticTextData[4]->text().toStdString().rfind("On, ", 0), 0u) << p->StaticTextData[4]->text().toStdString();
    EXPECT_EQ(p->StaticTextPhone[0]->text().toStdString().rfind("Off, ", 0), 0u)
        << p->StaticTextPhone[0]->text().toStdString();
    EXPECT_TRUE(s.FrameDataPort[4]->RzCheckBoxS->isChecked());
    EXPECT_EQ(s.FrameDataPort[4]->RzCheckBoxS->text().toStdString(), "(On)");
    p.close();
}

// The close box hides the window without polling again, as before; the
// next action that polls (Clear here) starts the statistics poll again.
TEST(SetupWindow, ClosedByItsCloseBoxTheNextClearPollsAgain)
{
    Program p({});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    ASSERT_FALSE(p->TimerStatistics->isActive());
    p.setup()->reject(); // the close box and Esc
    EXPECT_FALSE(p.setup()->isVisible());
    EXPECT_FALSE(p->TimerStatistics->isActive()) << "the close box restarts no poll";
    p->RzBitBtnClearStatistics->click();
    EXPECT_TRUE(p->TimerStatistics->isActive());
    p.close();
}

// The device turns out to be of type 1 at the next identification: the UPI
// clock list is built for it, the E1 timeslot list and the drop-down rows of
// the line list stay as the type 4 device left them.
TEST(SetupWindow, TypeOneKeepsTheTimeslotListAndTheLineRows)
{
    TempDir scriptDir;
    const std::string script = scriptDir.file("type1.txt");
    WriteText(script, "2 model=1 revision=3 byte176=1\n");
    Program p({"--set", "model=4", "--script", script},
              "[Settings]\r\nCOMPort=ttySIMg\r\nStatInterval=60000\r\n");
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    ASSERT_EQ(p->DeviceTypeCode(), 4);
    TFormSetup& s = *p.setup();
    ASSERT_EQ(s.FrameLineInterface->RzComboBoxBR->maxVisibleItems(), 6);
    ASSERT_EQ(Items(s.FrameE1Port->RzComboBoxNTS), (std::vector<std::string>{"1"}));
    s.RzBitBtnSetConfig->click(); // the second identification
    ASSERT_EQ(p->DeviceTypeCode(), 1);
    EXPECT_EQ(Items(s.FrameUpiPort->RzComboBoxCF), (std::vector<std::string>{"64", "128"}));
    EXPECT_FALSE(s.FrameUpiPort->RzComboBoxCF->isReadOnly());
    EXPECT_EQ(s.FrameUpiPort->RzComboBoxCF->currentText().toStdString(), "128");
    EXPECT_EQ(Items(s.FrameE1Port->RzComboBoxNTS), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(s.FrameE1Port->RzComboBoxNTS->isReadOnly());
    EXPECT_EQ(Items(s.FrameLineInterface->RzComboBoxBR),
              (std::vector<std::string>{"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"}));
    EXPECT_EQ(s.FrameLineInterface->RzComboBoxBR->maxVisibleItems(), 6);
    EXPECT_EQ(s.FrameEthernetPort->RzComboBoxNBR->maxVisibleItems(), 8);
    p.close();
}

// The phone port editors by phone module, with and without the VX-IP module.
TEST(SetupWindow, PhoneEditorsFollowTheModules)
{
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        int frameHeight, groupHeight;
        bool acoust, fourTf, destinationTransit;
    };
    const Case cases[] = {
        {"FXS, VX-IP", {"--set", "phone=0", "--set", "port1=4"}, 218, 212, true, false, true},
        {"FXO", {"--set", "phone=1", "--set", "port1=0"}, 194, 199, false, false, false},
        {"FXO, VX-IP", {"--set", "phone=1", "--set", "port1=4"}, 194, 199, false, false, true},
        {"4TF, TQR", {"--set", "phone=2", "--set", "port1=1"}, 436, 430, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(c.sim);
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        for (TFramePhonePort* f : p.setup()->FramePhonePort) {
            SCOPED_TRACE(f->PortIndex() + 1);
            EXPECT_EQ(f->height(), c.frameHeight);
            EXPECT_EQ(f->RzGroupBoxPP->height(), c.groupHeight);
            const std::vector<std::pair<std::vector<QWidget*>, bool>> shown = {
                {{f->RzLabelA, f->RzCheckBoxA}, c.acoust},
                {{f->RzLabelESP, f->RzCheckBoxESP, f->RzLabelAT, f->RzComboBoxAT, f->RzLabelAL, f->RzComboBoxAL,
                  f->RzLabelIL, f->RzComboBoxIL, f->RzLabelOL, f->RzComboBoxOL, f->RzLabelTest, f->RzComboBoxTest,
                  f->RzGroupBoxFM},
                 c.fourTf},
                {{f->RzLabelD, f->RzComboBoxD, f->RzLabelT, f->RzCheckBoxT}, c.destinationTransit},
                {{f->RzCheckBoxS, f->RzComboBoxP, f->RzCheckBoxES, f->RzCheckBoxENBS}, true},
            };
            for (const auto& [widgets, visible] : shown)
                for (QWidget* w : widgets)
                    EXPECT_EQ(w->isVisible(), visible) << w->objectName().toStdString();
        }
        p.close();
    }
    // A phone module no longer detected at the next showing leaves the FXO
    // editors as they were.
    TempDir scriptDir;
    const std::string script = scriptDir.file("nophone.txt");
    WriteText(script, "2 phone=255\n");
    Program p({"--set", "phone=1", "--script", script}, "[Settings]\r\nCOMPort=ttySIMg\r\nStatInterval=100\r\n");
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    s.RzBitBtnClose->click(); // polls again
    ASSERT_TRUE(WaitUntil([&] { return p->Session().Display().ident.phoneModule() == 255; }, 3000));
    p->RzToolButtonSetup->click();
    ASSERT_TRUE(s.isVisible());
    for (TFramePhonePort* f : s.FramePhonePort) {
        EXPECT_EQ(f->height(), 194);
        EXPECT_EQ(f->RzGroupBoxPP->height(), 199);
        EXPECT_FALSE(f->RzCheckBoxA->isVisible());
        EXPECT_FALSE(f->RzGroupBoxFM->isVisible());
    }
    p.close();
}

// One E1 timeslot instead of two, or the UPI clock from 128 down to 64 kHz:
// a line rate above "48 Kbps" comes down to it, and Set config sends the
// block with the new bits and every other bit of those bytes as received.
TEST(SetupWindow, SlowerLineClampsTheRateAndSetConfigSendsIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        bool e1; // "1" timeslot chosen; otherwise the "64" kHz clock
        const char* rateBefore;
        const char* rateAfter;
        std::vector<std::pair<std::size_t, std::uint8_t>> sent; // block bytes in the command 15 payload
    };
    // Byte 40: liBitRate in bits 0-2 under bits 4-7 set. Bytes 168/169:
    // mapping 6 and two timeslots (bit 13) under bits 14-15 set. Byte 176:
    // 128 kHz with the external clock mode and bits 3-7 set.
    const std::vector<std::string> e1 = {"--set", "li=e1", "--set", "byte168=0x00", "--set", "byte169=0xE3"};
    const std::vector<std::string> upi = {"--set", "li=upi", "--set", "byte176=0xFD"};
    auto with = [](std::vector<std::string> a, const char* byte40) {
        a.insert(a.end(), {"--set", std::string("byte40=") + byte40});
        return a;
    };
    const Case cases[] = {
        {"E1 at 80 Kbps", with(e1, "0xF5"), true, "80 Kbps", "48 Kbps", {{40, 0xF3}, {168, 0x00}, {169, 0xC3}}},
        {"E1 at 64 Kbps", with(e1, "0xF4"), true, "64 Kbps", "48 Kbps", {{40, 0xF3}, {168, 0x00}, {169, 0xC3}}},
        {"E1 at 32 Kbps", with(e1, "0xF2"), true, "32 Kbps", "32 Kbps", {{40, 0xF2}, {168, 0x00}, {169, 0xC3}}},
        {"UPI at 80 Kbps", with(upi, "0xF5"), false, "80 Kbps", "48 Kbps", {{40, 0xF3}, {176, 0xFC}}},
        {"UPI at 32 Kbps", with(upi, "0xF2"), false, "32 Kbps", "32 Kbps", {{40, 0xF2}, {176, 0xFC}}},
    };
    const std::vector<std::string> slow = {"16 Kbps", "32 Kbps", "48 Kbps"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim = {"--verbose", "--set", "model=2", "--set", "port1=0"};
        sim.insert(sim.end(), c.sim.begin(), c.sim.end());
        Program p(sim);
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        TFormSetup& s = *p.setup();
        QComboBox* rate = s.FrameLineInterface->RzComboBoxBR;
        ASSERT_EQ(rate->count(), 5);
        ASSERT_EQ(rate->currentText().toStdString(), c.rateBefore);
        std::array<std::uint8_t, 200> expected;
        std::copy(p->Session().Block().Bytes(), p->Session().Block().Bytes() + 200, expected.begin());
        for (const auto& [offset, value] : c.sent)
            expected[offset] = value;

        QComboBox* slower = c.e1 ? static_cast<QComboBox*>(s.FrameE1Port->RzComboBoxNTS)
                                 : static_cast<QComboBox*>(s.FrameUpiPort->RzComboBoxCF);
        ASSERT_TRUE(slower->isVisible());
        const int entry = slower->findText(c.e1 ? "1" : "64");
        ASSERT_GE(entry, 0);
        Choose(slower, entry);
        EXPECT_EQ(Items(rate), slow);
        EXPECT_EQ(rate->currentText().toStdString(), c.rateAfter);

        p.sim().ForgetRequests();
        s.RzBitBtnSetConfig->click();
        const auto requests = p.sim().Requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_EQ(requests[0].size(), 3u + 400u);
        for (const auto& [offset, value] : c.sent) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", value);
            EXPECT_EQ(requests[0].substr(3 + 2 * offset, 2), hex) << "byte " << offset;
        }
        EXPECT_EQ(requests[0], "15 " + Hex(expected.data(), expected.size())) << "no other byte changed";
        // The device reports the slower line back.
        EXPECT_EQ(Items(rate), slow);
        EXPECT_EQ(rate->currentText().toStdString(), c.rateAfter);
        p.close();
    }
}

// With the VX-IP module the Ethernet editor offers no duplex, filter or
// compression; edits of the rest leave those bits as the device sent them.
TEST(SetupWindow, VxIpEthernetEditsKeepTheBridgeBits)
{
    // Byte 160: duplex and compression on, filter off (bits 0-2 = 101), ON,
    // nominal rate index 1.
    Program p({"--verbose", "--set", "model=2", "--set", "port1=4", "--set", "byte160=0x2D"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFrameEthernetPort* e = p.setup()->FrameEthernetPort;
    ASSERT_TRUE(e->isVisible());
    for (QWidget* w : std::vector<QWidget*>{e->RzCheckBoxD1, e->RzCheckBoxF, e->RzCheckBoxC, e->RzComboBoxSP})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    ASSERT_TRUE(e->RzCheckBoxS1->isChecked());
    std::array<std::uint8_t, 200> expected;
    std::copy(p->Session().Block().Bytes(), p->Session().Block().Bytes() + 200, expected.begin());

    e->RzCheckBoxS1->click();      // OFF: bits 3-4 cleared
    Choose(e->RzComboBoxNBR, 4);   // "40 kBit/s": bits 5-7 = 4
    Choose(e->RzComboBoxP1, 6);    // priority 7, stored as 6
    expected[160] = 0x85;
    expected[164] = 0x06;

    p.sim().ForgetRequests();
    p.setup()->RzBitBtnSetConfig->click();
    const auto requests = p.sim().Requests();
    ASSERT_FALSE(requests.empty());
    ASSERT_EQ(requests[0].size(), 3u + 400u);
    EXPECT_EQ(requests[0].substr(3 + 2 * 160, 2), "85");
    EXPECT_EQ(requests[0].substr(3 + 2 * 164, 2), "06");
    EXPECT_EQ(requests[0], "15 " + Hex(expected.data(), expected.size()));
    EXPECT_EQ(p->Session().Block().Bytes()[160], 0x85) << "the device took it";
    p.close();
}

// The window's own controls as the operator meets them: captions, hints,
// the profile list with "Default" chosen, the Close button focused.
TEST(SetupWindow, CaptionsHintsAndProfileList)
{
    Program p({});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    EXPECT_EQ(s.windowTitle().toStdString(), "Setup Mux");
    EXPECT_EQ(s.RzGroupBoxProfiles->title().toStdString(), " Profiles ");
    EXPECT_EQ(Items(s.RzComboBoxP), (std::vector<std::string>{"Default", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(s.RzComboBoxP->currentIndex(), 0);
    EXPECT_EQ(s.RzComboBoxP->toolTip().toStdString(), "Profile Number");
    const std::vector<std::tuple<QPushButton*, std::string, std::string>> buttons = {
        {s.RzBitBtnLP, "Load", "Profile Load"},
        {s.RzBitBtnSP, "Save", "Profile Save"},
        {s.RzBitBtnWriteCfg, "Write config", "Write config to file"},
        {s.RzBitBtnReadCfg, "Read config", "Read config from file"},
        {s.RzBitBtnResetVXIP, "Reset VX-IP to default", "Reset VX-IP module"},
        {s.RzBitBtnSetConfig, "Set config", "Set config"},
        {s.RzBitBtnClose, "Close", "Close"},
    };
    for (const auto& [button, caption, hint] : buttons) {
        EXPECT_EQ(button->text().toStdString(), caption);
        EXPECT_EQ(button->toolTip().toStdString(), hint) << caption;
    }
    EXPECT_EQ(s.focusWidget(), s.RzBitBtnClose);
    p.close();
}
