// A serial line reached through a terminal server over TCP, for the serial
// library: rfc2217://HOST:PORT (Telnet with the COM-PORT-OPTION of RFC 2217:
// the line set to 115200 bit/s, 8 data bits, no parity, 1 stop bit once at
// the open, the modem lines through SET-CONTROL, the buffers cleared through
// PURGE-DATA, the byte 0xFF escaped both ways) or socket://HOST:PORT (raw
// TCP, the bytes as they are). HOST is a name, an IPv4 address or an IPv6
// address in brackets. "?timeout=MS" after the port adds MS milliseconds to
// every read time-out of the program, for links with long round trips.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace km7net {

struct NetAddress {
    bool telnet = false; // rfc2217:// (else socket://)
    std::string host;
    std::string port;
    int extraMs = 0;
};

// Whether `name` is meant as a network port (by its scheme).
bool IsNetName(const std::string& name);
// Parses a network port's URL; nothing, with `error` set, when it is no
// valid one.
std::optional<NetAddress> ParseNetAddress(const std::string& url, std::string* error);

class NetLine {
public:
    NetLine() = default;
    ~NetLine();
    NetLine(const NetLine&) = delete;
    NetLine& operator=(const NetLine&) = delete;

    // Connects within `timeoutMs` and, for rfc2217, negotiates the options
    // and sets the line once. False with `text` saying why; `missing` is set
    // when the host name does not resolve.
    bool Open(const NetAddress& address, int timeoutMs, std::string& text, bool& missing);
    void Close();
    // The connection went away (closed by the server, reset, broken).
    bool Gone() const { return gone_.load(); }
    int ExtraMs() const { return extraMs_; }

    // Sends `count` data bytes (escaped for Telnet) within `timeoutMs`;
    // the count of data bytes sent.
    int Write(const std::uint8_t* bytes, int count, int timeoutMs);
    // Returns as soon as `count` data bytes have arrived, or with fewer once
    // `timeoutMs` has passed; Telnet commands in between are handled.
    int Read(std::uint8_t* buffer, int count, int timeoutMs);
    // Drops what was received and not read; for rfc2217 also asks the
    // server to purge both of its buffers.
    void Purge();
    // RFC 2217 SET-CONTROL (DTR and RTS), not waited for: a server that
    // cannot set the lines (on a pseudo-terminal) does not answer.
    void SetControl(std::uint8_t value);
    // Data bytes received and not read yet.
    int Pending();

    // RFC 2217 values.
    static constexpr std::uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;

private:
    // Sends raw bytes (already escaped); false when the connection broke.
    bool SendRaw(const std::vector<std::uint8_t>& bytes, int timeoutMs);
    // Receives what is there within `timeoutMs` into the decoded buffer;
    // false when nothing came (or the connection broke).
    bool Receive(int timeoutMs);
    void Decode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& replies);
    void Negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& replies);
    void SubOption(std::vector<std::uint8_t>& replies);
    std::vector<std::uint8_t> ComPort(std::uint8_t command, const std::vector<std::uint8_t>& value) const;

    int fd_ = -1;
    bool telnet_ = false;
    int extraMs_ = 0;
    std::atomic<bool> gone_{false};
    std::mutex mutex_; // the decoded buffer and the Telnet state

    // Decoded data not read yet.
    std::vector<std::uint8_t> data_;
    // Telnet receive state.
    enum class State { Data, Iac, Option, Sub, SubIac, Cr } state_ = State::Data;
    std::uint8_t pendingCommand_ = 0;
    std::vector<std::uint8_t> sub_;
    // Per option: we said WILL / the server said DO; we said DO / it said WILL.
    bool localOn_[256] = {};
    bool remoteOn_[256] = {};
    bool willSent_[256] = {};
    bool doSent_[256] = {};
    bool comPortAnswered_ = false;
};

} // namespace km7net
