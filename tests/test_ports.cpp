/*
 * Checks the port list: how names are sorted, and how PortCatalog gathers ports from a sysfs tree,
 * a device folder, an announce folder of simulator links and the settings file's network ports. It
 * also checks how PathFor and UrlFor turn a listed name into what gets opened. Each test builds
 * its own folders in a TempDir and hands their paths to PortCatalog, so nothing from the real
 * machine is listed.
 */
#include "monitor/PortList.h"

#include "SimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace km7;
namespace fs = std::filesystem;

TEST(PortList, ShorterNamesFirstThenCollation)
{
    std::vector<std::string> names = {"COM10", "COM2", "COM1", "ttyUSB10", "ttyS0", "ttyUSB2", "ttyACM0"};
    SortPortNames(names);
    // Length decides first, collation second: "COM10" has five characters and so follows "COM2",
    // and "ttyUSB10" with eight comes last, after the seven-character "ttyACM0" and "ttyUSB2".
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM10", "ttyS0", "ttyACM0", "ttyUSB2", "ttyUSB10"}));
}

TEST(PortList, RealPortsWithDriverAndAnnouncedPorts)
{
    TempDir dir;
    const fs::path sys = dir.file("sys"), dev = dir.file("dev"), ann = dir.file("ann");
    fs::create_directories(dev);
    fs::create_directories(ann);
    // Builds a port the way sysfs shows one: a device folder, with a driver link only when asked,
    // plus a node of the same name in the device folder.
    auto port = [&](const std::string& name, bool driver) {
        fs::create_directories(sys / name / "device");
        if (driver) {
            fs::create_directories(sys / "drivers" / "usb-serial");
            fs::create_directory_symlink(sys / "drivers" / "usb-serial", sys / name / "device" / "driver");
        }
        WriteText((dev / name).string(), "");
    };
    port("ttyUSB0", true);
    // Two ports of the legacy driver: one with hardware, one without.
    for (const char* legacy : {"ttyS0", "ttyS1"}) {
        fs::create_directories(sys / legacy / "device");
        fs::create_directories(sys / "drivers" / "serial8250");
        fs::create_directory_symlink(sys / "drivers" / "serial8250", sys / legacy / "device" / "driver");
        WriteText((dev / legacy).string(), "");
    }
    // The two legacy ports differ only in their type files, and only ttyS0 is expected in the
    // list.
    WriteText((sys / "ttyS0" / "type").string(), "4\n");
    WriteText((sys / "ttyS1" / "type").string(), "0\n");
    port("ttyACM12", true);
    port("ttyUSB1", false); // no driver: not a port
    port("tty0", true);     // a console, not a serial port
    WriteText((dev / "pts0").string(), "");
    fs::create_symlink(dev / "pts0", ann / "ttySIM0");
    // A link whose target no longer exists is expected to drop out of the list.
    fs::create_symlink(dev / "gone", ann / "ttySIM1"); // its simulator has ended
    fs::create_symlink(dev / "pts0", ann / "ttySIM-with-a-long-name");

    PortCatalog cat{ann.string(), sys.string(), dev.string(), {}};
    // Ports from sysfs and from the announce folder end up in one list, ordered by the same rule
    // as SortPortNames.
    EXPECT_EQ(cat.Enumerate(),
              (std::vector<std::string>{"ttyS0", "ttySIM0", "ttyUSB0", "ttyACM12", "ttySIM-with-a-long-name"}));
    EXPECT_EQ(cat.PathFor("ttySIM0"), (ann / "ttySIM0").string());
    EXPECT_EQ(cat.PathFor("ttySIM-with-a-long-name"), (ann / "ttySIM-with-a-long-name").string())
        << "names are never cut";
    EXPECT_EQ(cat.PathFor("ttyUSB0"), (dev / "ttyUSB0").string());
    // A name that climbs out of a folder, or an empty one, gets no path at all.
    EXPECT_EQ(cat.PathFor("../etc/passwd"), "");
    EXPECT_EQ(cat.PathFor(""), "");
}

// Simulators keep a hidden lock file for each name beside its link; only
// the links are ports.
TEST(PortList, OnlyLinksInTheAnnounceFolderArePorts)
{
    TempDir dir;
    const fs::path dev = dir.file("dev"), ann = dir.file("ann");
    fs::create_directories(dev);
    fs::create_directories(ann / "old");
    WriteText((dev / "pts0").string(), "");
    fs::create_symlink(dev / "pts0", ann / "ttySIM0");
    WriteText((ann / ".ttySIM0.lock").string(), "4242\n");
    WriteText((ann / "notes.txt").string(), "");

    PortCatalog cat{ann.string(), "/nonexistent/sys", dev.string(), {}};
    EXPECT_EQ(cat.Enumerate(), (std::vector<std::string>{"ttySIM0"}));
    EXPECT_EQ(cat.PathFor("ttySIM0"), (ann / "ttySIM0").string());
    // A name that is not listed as a port falls back to the device folder, even when a file of
    // that name sits in the announce folder.
    EXPECT_EQ(cat.PathFor(".ttySIM0.lock"), (dev / ".ttySIM0.lock").string());
    EXPECT_EQ(cat.PathFor("notes.txt"), (dev / "notes.txt").string());
    EXPECT_EQ(cat.PathFor("old"), (dev / "old").string());
}

TEST(PortList, MissingFoldersGiveAnEmptyList)
{
    PortCatalog cat{"/nonexistent/ann", "/nonexistent/sys", "/nonexistent/dev", {}};
    // Missing folders are not an error: the list is just empty.
    EXPECT_TRUE(cat.Enumerate().empty());
}

// Network ports named in the settings file: listed with the others, opened
// by their URL; names the caption cannot carry and addresses of another
// kind are left out, each with its reason.
TEST(PortList, NetworkPortsOfTheSettingsFile)
{
    TempDir dir;
    WriteText(dir.file("km7tl.ini"), "[Settings]\r\nCOMPort=site1\r\n"
                                     "[NetworkPorts]\r\n"
                                     "site1=rfc2217://10.0.0.5:4001?timeout=150\r\n"
                                     "lab=socket://[::1]:7000\r\n"
                                     "toolongname=rfc2217://h:1\r\n"
                                     "a/b=socket://h:1\r\n"
                                     "tel=telnet://h:23\r\n");
    std::vector<std::string> problems;
    const auto ports = ReadNetworkPorts(dir.file("km7tl.ini"), &problems);
    EXPECT_EQ(ports, (std::vector<NetworkPort>{{"site1", "rfc2217://10.0.0.5:4001?timeout=150"},
                                               {"lab", "socket://[::1]:7000"}}));
    // The rejected entries are reported in the order the file gives them, one reason each, and the
    // two valid ones are kept.
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "[NetworkPorts] toolongname: a port name has 1 to 7 characters",
                            "[NetworkPorts] a/b: a port name has no blank or slash",
                            "[NetworkPorts] tel: the address is rfc2217://HOST:PORT or socket://HOST:PORT",
                        }));
    PortCatalog cat{dir.file("ann"), dir.file("sys"), dir.file("dev"), ports};
    // Neither network port has a device behind it, yet both are listed, "lab" first because it is
    // shorter.
    EXPECT_EQ(cat.Enumerate(), (std::vector<std::string>{"lab", "site1"}));
    EXPECT_EQ(cat.PathFor("site1"), "rfc2217://10.0.0.5:4001?timeout=150");
    EXPECT_EQ(cat.UrlFor("lab"), "socket://[::1]:7000");
    // UrlFor answers only for network ports, so a serial name gets an empty URL, while PathFor
    // still points it into the device folder.
    EXPECT_EQ(cat.UrlFor("ttyUSB0"), "");
    EXPECT_EQ(cat.PathFor("ttyUSB0"), dir.file("dev") + "/ttyUSB0");
}
