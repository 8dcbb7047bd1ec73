// ser2net, the terminal server of Debian, started by a test on loopback: it
// offers one serial device on two TCP ports, Telnet with RFC 2217 and raw.
#pragma once

#include "ChildProcess.h"
#include "Loopback.h"
#include "SimProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

class Ser2Net {
public:
    // Where Debian puts it; empty when it is not installed.
    static std::string Binary()
    {
        for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
            if (::access(p, X_OK) == 0)
                return p;
        return {};
    }

    // Offers `device` on two free loopback ports.
    explicit Ser2Net(const std::string& device) : device_(device)
    {
        telnetPort_ = FreeLoopbackPort();
        rawPort_ = FreeLoopbackPort();
        while (rawPort_ == telnetPort_)
            rawPort_ = FreeLoopbackPort();
        Start();
    }
    ~Ser2Net() { Stop(); }
    Ser2Net(const Ser2Net&) = delete;
    Ser2Net& operator=(const Ser2Net&) = delete;

    // Starts it (again) on the same ports; true once both accept.
    bool Start()
    {
        if (Binary().empty())
            return false;
        const std::string config = dir_.file("ser2net.yaml");
        auto connection = [&](const char* name, const std::string& accepter) {
            return std::string("connection: &") + name + "\n  accepter: " + accepter + "\n  connector: serialdev," +
                   device_ + ",115200n81,local\n  options:\n    kickolduser: true\n" +
                   // What comes from the device goes on at once, not after
                   // the default wait of at least a millisecond.
                   "    chardelay: false\n";
        };
        WriteText(config, connection("tel", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(telnetPort_)) +
                              connection("raw", "tcp,127.0.0.1," + std::to_string(rawPort_)));
        ChildOptions o;
        o.captureErr = true;
        // -u: no UUCP locks of its own; -n: in the foreground, ended with the test.
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{Binary(), "-n", "-u", "-c", config, "-P", dir_.file("ser2net.pid")}, o);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (Listening(telnetPort_) && Listening(rawPort_))
                return ok_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ok_ = false;
    }
    // Ends it: every connection drops, nothing accepts any more.
    void Stop()
    {
        if (server_)
            server_->Stop(SIGTERM);
        server_.reset();
        ok_ = false;
    }

    bool ok() const { return ok_; }
    int TelnetPort() const { return telnetPort_; }
    int RawPort() const { return rawPort_; }
    std::string TelnetUrl() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_); }
    std::string RawUrl() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }

private:
    std::string device_;
    TempDir dir_;
    int telnetPort_ = 0, rawPort_ = 0;
    std::unique_ptr<ChildProcess> server_;
    bool ok_ = false;
};
