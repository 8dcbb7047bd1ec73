// How long frames take on the device's line: 115200 bit/s, 8N1, so 10 bits
// (86.8 us) a byte. The benchmarks measure against these limits.
#pragma once

namespace km7bench {

constexpr double kByteSeconds = 10.0 / 115200.0;

// A firmware transfer of `blocks` blocks: the size frame and its answer,
// every block frame (262 bytes) and its answer, the end frame and its answer.
constexpr double TransferWireBytes(long blocks)
{
    return (6 + 1) + static_cast<double>(blocks) * (262 + 1) + (6 + 1);
}
constexpr double TransferWireSeconds(long blocks) { return TransferWireBytes(blocks) * kByteSeconds; }
// The block phase alone: every block frame and its answer, and the end frame.
constexpr double BlockPhaseWireSeconds(long blocks)
{
    return (static_cast<double>(blocks) * (262 + 1) + (6 + 1)) * kByteSeconds;
}

// A statistics poll: the identification (request 6 bytes, answer 6 + 48)
// and the state block (request 6, answer 6 + 200).
constexpr double PollWireBytes() { return (6 + 6 + 48) + (6 + 6 + 200); }
constexpr double PollWireSeconds() { return PollWireBytes() * kByteSeconds; }

// The connect sequence before a transfer: 10 (request and empty answer),
// then a poll's two requests.
constexpr double ConnectWireSeconds() { return ((6 + 6) + PollWireBytes()) * kByteSeconds; }

} // namespace km7bench
