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

#include <array>
#include <cstdio>
#include <filesystem>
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
        std::vector<std::string> sim;
        std::vector<std::string> lineRates, ethRates, upiClock, e1Timeslots;
    };
    const std::vector<std::string> eth2 = {" 8 kBit/s", "16 kBit/s"};
    const Case cases[] = {
        {{"--set", "model=3"},
         {"9,6 Kbps", "14,4 Kbps", "16,8 Kbps", "19,2 Kbps", "24,0 Kbps"},
         eth2,
         {"64"},
         {"1"}},
        {{"--set", "model=4"},
         {"24,0 Kbps", "28,8 Kbps", "33,6 Kbps", "38,4 Kbps", "50,4 Kbps", "12,0 Kbps"},
         {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s", "40 kBit/s"},
         {"64"},
         {"1"}},
        {{"--set", "model=2"},
         {"16 Kbps", "32 Kbps", "48 Kbps"},
         {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s", "40 kBit/s", "48 kBit/s", "56 kBit/s", "64 kBit/s"},
         {"64", "128"},
         {"1", "2"}},
        // 128 kHz on a UPI line offers the two higher rates as well.
        {{"--set", "model=1", "--set", "revision=3", "--set", "li=upi"},
         {"16 Kbps", "32 Kbps", "48 Kbps"},
         {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s", "40 kBit/s", "48 kBit/s", "56 kBit/s", "64 kBit/s"},
         {"64", "128"},
         {}},
        {{"--set", "model=7"}, {}, eth2, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim[1]);
        Program p(c.sim);
        ASSERT_TRUE(p.simOk());
        ASSERT_TRUE(OpenSetup(p));
        TFormSetup& s = *p.setup();
        EXPECT_EQ(Items(s.FrameLineInterface->RzComboBoxBR), c.lineRates);
        EXPECT_EQ(Items(s.FrameEthernetPort->RzComboBoxNBR), c.ethRates);
        if (!c.upiClock.empty()) {
            EXPECT_EQ(Items(s.FrameUpiPort->RzComboBoxCF), c.upiClock);
        }
        if (!c.e1Timeslots.empty()) {
            EXPECT_EQ(Items(s.FrameE1Port->RzComboBoxNTS), c.e1Timeslots);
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
    std::copy(received.Payload(), received.Payload() + 200, expected.begin());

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
    EXPECT_EQ(requests[0], "15 " + Hex(p->Session().Block().Payload(), 200)) << "the device took it unchanged";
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

TEST(SetupWindow, RefusedProfileShowsTheErrorAndLeavesTheBlock)
{
    Program p({"--verbose", "--fault", "error,param=11,code=20", "--fault", "error,param=11,code=21"});
    ASSERT_TRUE(p.simOk());
    ASSERT_TRUE(OpenSetup(p));
    TFormSetup& s = *p.setup();
    Choose(s.FrameDataPort[0]->RzComboBoxP, 10); // an edit not yet sent
    const km7::ConfigBlock edited = p->Session().Block();
    p.sim().ForgetRequests();
    s.RzComboBoxP->setCurrentIndex(5);
    s.RzBitBtnLPClick();
    s.RzBitBtnSPClick();
    EXPECT_EQ(p.sim().Requests(), (std::vector<std::string>{"20 05", "21 05"}));
    EXPECT_TRUE(p->Session().Block() == edited);
    EXPECT_EQ(s.FrameDataPort[0]->RzComboBoxP->currentIndex(), 10);
    const std::vector<std::string> boxes = {"KM-7-TL_v2.09: Load Profile ERROR!", "KM-7-TL_v2.09: Save Profile ERROR!"};
    EXPECT_EQ(p.boxes.shown, boxes);
    p.close();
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
    std::copy(p->Session().Block().Payload(), p->Session().Block().Payload() + 200, expected.begin());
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

    if (::geteuid() == 0) {
        p.close();
        GTEST_SKIP() << "root writes into a read-only folder: the old file's survival cannot be shown";
    }
    const std::string folder = files.file("locked");
    std::filesystem::create_directories(folder);
    path = folder + "/vorx.cfg";
    WriteText(path, "[INFO]\r\nold=1\r\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    p.boxes.shown.clear();
    p.setup()->RzBitBtnWriteCfgClick();
    ASSERT_EQ(p.boxes.shown.size(), 1u);
    EXPECT_EQ(p.boxes.shown[0].rfind("KM-7-TL_v2.09: Write config ERROR!\nUnable to write to " + path, 0), 0u)
        << p.boxes.shown[0];
    EXPECT_EQ(ReadText(path), "[INFO]\r\nold=1\r\n");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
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
    std::copy(p->Session().Block().Payload(), p->Session().Block().Payload() + 200, expected.begin());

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
    std::copy(p->Session().Block().Payload(), p->Session().Block().Payload() + 200, expected.begin());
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
