// The device simulator in process for one test: the engine set up from
// km7sim's own options, behind the serial port interface, on a clock that
// moves only when the link waits on it. Requests are seen as km7sim
// --verbose prints them. The extra option --real-time runs it on the real
// clock instead, for a test that watches what happens while requests wait.
#pragma once

#include "simulator/SimOptions.h"
#include "simulator/SimPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class InProcessSim {
public:
    explicit InProcessSim(std::vector<std::string> args = {})
    {
        auto time = km7sim::SimPort::Time::Virtual;
        if (const auto it = std::find(args.begin(), args.end(), "--real-time"); it != args.end()) {
            args.erase(it);
            time = km7sim::SimPort::Time::Real;
        }
        km7sim::ProgramOptions program;
        std::string error;
        ok_ = km7sim::ParseOptions(args, engine_, program, error);
        if (!ok_)
            ADD_FAILURE() << "simulator options: " << error;
        port_ = std::make_unique<km7sim::SimPort>(engine_, time);
    }
    InProcessSim(const InProcessSim&) = delete;
    InProcessSim& operator=(const InProcessSim&) = delete;

    bool ok() const { return ok_; }
    km7sim::SimPort& port() { return *port_; }
    km7sim::SimEngine& engine() { return engine_; }
    km7sim::VirtualClock& clock() { return port_->VirtualTime(); }

    // The requests so far: "CODE" or "CODE PAYLOADHEX" each.
    std::vector<std::string> Requests() { return port_->Requests(); }
    std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (const auto& r : Requests())
            codes.push_back(std::atoi(r.c_str()));
        return codes;
    }
    void ForgetRequests() { port_->ForgetRequests(); }

private:
    bool ok_ = false;
    km7sim::SimEngine engine_;
    std::unique_ptr<km7sim::SimPort> port_;
};
