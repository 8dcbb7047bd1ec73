// km7ctl through a real terminal server: ser2net on loopback offers the
// simulator's pseudo-terminal with Telnet and RFC 2217, and as raw TCP.
#include "ChildProcess.h"
#include "Ser2Net.h"
#include "CtlBench.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Site {
    explicit Site(std::vector<std::string> simArgs) : sim(std::move(simArgs)), server(sim.pts())
    {
        WriteText(settings(), "[Settings]\r\n");
    }
    std::string settings() const { return dir.file("km7tl.ini"); }
    ChildOutcome Ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), {KM7_CTL, "--settings", settings()});
        ChildOptions o;
        o.cwd = dir.path();
        o.env["XDG_RUNTIME_DIR"] = dir.path();
        ChildProcess c(args, o);
        return c.Wait();
    }
    TempDir dir;
    SimProcess sim;
    Ser2Net server;
};


} // namespace

// status, config save then load, and flash, over both kinds of network port.
TEST(Km7ctlNetwork, ThroughSer2net)
{
    if (Ser2Net::Binary().empty())
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "socket");
        TempDir files;
        Site site({"--verbose", "--boot-erase-ms", "0", "--boot-image", files.file("received.bin")});
        ASSERT_TRUE(site.sim.ok());
        ASSERT_TRUE(site.server.ok());
        const std::string url = telnet ? site.server.TelnetUrl() : site.server.RawUrl();

        const ChildOutcome status = site.Ctl({"-p", url, "status"});
        ASSERT_EQ(status.status, 0) << status.err;
        EXPECT_TRUE(Contains(status.out, "Multiplexer : KM-7-TL-1\n")) << status.out;

        const std::string cfg = files.file("a.cfg");
        ASSERT_EQ(site.Ctl({"-p", url, "config", "save", cfg}).status, 0);
        site.sim.ForgetRequests();
        const ChildOutcome load = site.Ctl({"-p", url, "config", "load", cfg});
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.out, "Read and set config OK.\n");
        // The block went back as it came: 15 with the 200 bytes of the 13.
        const auto requests = site.sim.Requests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[3].substr(0, 3), "15 ");
        site.sim.ForgetRequests();
        const ChildOutcome again = site.Ctl({"-p", url, "config", "save", "-"});
        EXPECT_EQ(again.out, ReadText(cfg)) << "the device runs what the file held";

        // A firmware image with every byte value, 0xFF included.
        std::string image(24 * 256, '\0');
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i % 256);
        const char header[8] = {0, 0, 1, 0x23, 3, 5, 0, 0x41};
        image.replace(0, 8, header, 8);
        WriteText(files.file("fw.tqm"), image);
        const ChildOutcome flash = site.Ctl({"-p", url, "flash", files.file("fw.tqm")});
        EXPECT_EQ(flash.status, 0) << flash.err;
        EXPECT_TRUE(ReadText(files.file("received.bin")) == image) << "written byte for byte";
    }
}

// Ports named in the settings file are listed and used by their short
// name; the log file carries that name.
TEST(Km7ctlNetwork, NamedNetworkPortsOfTheSettingsFile)
{
    if (Ser2Net::Binary().empty())
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    Site site({});
    ASSERT_TRUE(site.sim.ok());
    ASSERT_TRUE(site.server.ok());
    WriteText(site.settings(), "[Settings]\r\n[NetworkPorts]\r\nsite1=" + site.server.TelnetUrl() + "\r\n");
    const ChildOutcome ports = site.Ctl({"ports"});
    ASSERT_EQ(ports.status, 0);
    EXPECT_TRUE(Contains("\n" + ports.out, "\nsite1\n")) << ports.out;
    const ChildOutcome status = site.Ctl({"-p", "site1", "--log-dir", site.dir.path(), "status"});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(Contains(ReadText(site.dir.file("km-7-tl_v2.09 site1.log")), "] : Connection to local KM-7-TL-1"));
}

// watch goes on while the terminal server is down and picks the device up
// again when it is back: a line for each.
TEST(Km7ctlNetwork, WatchRecoversWhenTheServerComesBack)
{
    if (Ser2Net::Binary().empty())
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    Site site({});
    ASSERT_TRUE(site.sim.ok());
    ASSERT_TRUE(site.server.ok());
    ChildOptions o;
    o.cwd = site.dir.path();
    ChildProcess watch({KM7_CTL, "--settings", site.settings(), "-p", site.server.TelnetUrl(), "watch", "--interval",
                        "100"},
                       o);
    ASSERT_TRUE(watch.ReadUntil("Port 2 (UPI-2) status is changed to UP\n")) << watch.out << watch.err;
    site.server.Stop();
    ASSERT_TRUE(watch.ReadUntil("No connection to device over port 3\n")) << watch.out;
    ASSERT_TRUE(site.server.Start());
    ASSERT_TRUE(watch.ReadUntil("Connection to device over port 3 is restored\n")) << watch.out;
    watch.Signal(SIGINT);
    const ChildOutcome r = watch.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
}
