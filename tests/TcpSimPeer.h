// A small terminal server of the test's own on loopback, with the simulated
// devices behind it: raw TCP, or Telnet with the COM-PORT-OPTION (it takes
// up the option, acknowledges nothing, escapes 0xFF in what it sends and
// takes the client's escapes out). It can drop the connection after a
// number of bytes, stop listening and listen again on the same port, and
// records what came over the wire.
#pragma once

#include "simulator/SimOptions.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TcpSimPeer {
public:
    // `ipv6`: it listens on ::1 instead of 127.0.0.1.
    TcpSimPeer(bool telnet, const std::vector<std::string>& simArgs, bool ipv6 = false) : telnet_(telnet), ipv6_(ipv6)
    {
        km7sim::ProgramOptions program;
        std::string error;
        ok_ = km7sim::ParseOptions(simArgs, engine_, program, error);
        ok_ = ok_ && Listen();
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpSimPeer()
    {
        stop_ = true;
        thread_.join();
        StopListening();
    }
    TcpSimPeer(const TcpSimPeer&) = delete;
    TcpSimPeer& operator=(const TcpSimPeer&) = delete;

    bool ok() const { return ok_; }
    int Port() const { return port_; }
    std::string Url() const
    {
        return std::string(telnet_ ? "rfc2217" : "socket") + (ipv6_ ? "://[::1]:" : "://127.0.0.1:") +
               std::to_string(port_);
    }

    // The connection under way is closed once `n` more bytes have come in
    // (before they are answered); -1: never.
    void DropAfterBytes(long n) { dropAfter_ = n; }
    // The server goes away: the connection drops and nobody accepts any
    // more. Listen brings it back on the same port.
    void StopListening()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseClient();
        if (listener_ >= 0) {
            // A poll under way in the server thread keeps the socket alive
            // past close(); shutdown stops the listening at once.
            ::shutdown(listener_, SHUT_RDWR);
            ::close(listener_);
            listener_ = -1;
        }
    }
    bool Listen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t len = 0;
        if (ipv6_) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(static_cast<std::uint16_t>(port_));
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(static_cast<std::uint16_t>(port_));
            len = sizeof *a;
        }
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
            ::close(listener_);
            listener_ = -1;
            return false;
        }
        port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        return true;
    }

    // Every byte the client sent, as it came over the wire.
    std::vector<std::uint8_t> Wire()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return wire_;
    }
    // The connections accepted so far.
    int Connections() const { return connections_.load(); }
    // The request codes the devices answered, in order.
    std::vector<int> Codes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    km7sim::SimEngine& Engine() { return engine_; }

private:
    static constexpr std::uint8_t IAC = 255, DO = 253, WILL = 251, SB = 250, SE = 240;

    void CloseClient()
    {
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);
            ::close(client_);
            client_ = -1;
        }
    }

    void Run()
    {
        while (!stop_) {
            pollfd p[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                p[0].fd = listener_;
                p[1].fd = client_;
            }
            const int ready = ::poll(p, 2, 5);
            std::lock_guard<std::mutex> lock(mutex_);
            // The bootloader's byte when its erase is done.
            if (client_ >= 0)
                SendAnswer(engine_.boot.Timed(engine_.Now()));
            if (ready <= 0)
                continue;
            if (p[0].fd >= 0 && p[0].fd == listener_ && (p[0].revents & POLLIN)) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    CloseClient(); // a new client takes over, as kickolduser does
                    client_ = c;
                    const int on = 1;
                    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    ++connections_;
                    state_ = 0;
                }
            }
            if (p[1].fd >= 0 && p[1].fd == client_ && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
                Serve();
        }
    }

    void Serve()
    {
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n <= 0) {
            CloseClient();
            return;
        }
        if (dropAfter_ >= 0) {
            dropAfter_ -= n;
            if (dropAfter_ < 0) {
                dropAfter_ = -1;
                CloseClient();
                return;
            }
        }
        wire_.insert(wire_.end(), buf, buf + n);
        std::vector<std::uint8_t> data, reply;
        for (ssize_t i = 0; i < n; ++i)
            Take(buf[i], data, reply);
        if (!reply.empty())
            [[maybe_unused]] const ssize_t sent = ::send(client_, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (!data.empty()) {
            engine_.lastCodes.clear();
            for (const auto& chunk : engine_.Feed(data.data(), data.size()))
                SendAnswer(chunk.bytes);
            codes_.insert(codes_.end(), engine_.lastCodes.begin(), engine_.lastCodes.end());
        }
    }

    // Device bytes to the client, escaped on a Telnet link.
    void SendAnswer(const std::vector<std::uint8_t>& bytes)
    {
        if (bytes.empty() || client_ < 0)
            return;
        std::vector<std::uint8_t> out;
        for (auto b : bytes) {
            out.push_back(b);
            if (telnet_ && b == IAC)
                out.push_back(IAC);
        }
        [[maybe_unused]] const ssize_t sent = ::send(client_, out.data(), out.size(), MSG_NOSIGNAL);
    }

    // One byte from the wire: data, or a part of a Telnet command.
    void Take(std::uint8_t b, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply)
    {
        if (!telnet_) {
            data.push_back(b);
            return;
        }
        switch (state_) {
        case 0:
            if (b == IAC)
                state_ = 1;
            else
                data.push_back(b);
            break;
        case 1: // after IAC
            if (b == IAC) {
                data.push_back(IAC);
                state_ = 0;
            } else if (b == SB) {
                state_ = 3;
            } else if (b >= WILL) {
                command_ = b;
                state_ = 2;
            } else {
                state_ = 0;
            }
            break;
        case 2: // the option of WILL, WONT, DO or DONT: every offer taken up
            if (command_ == WILL)
                reply.insert(reply.end(), {IAC, DO, b});
            else if (command_ == DO)
                reply.insert(reply.end(), {IAC, WILL, b});
            state_ = 0;
            break;
        case 3: // a subnegotiation, answered never
            if (b == IAC)
                state_ = 4;
            break;
        case 4:
            state_ = b == SE ? 0 : 3;
            break;
        }
    }

    const bool telnet_;
    const bool ipv6_;
    bool ok_ = false;
    km7sim::SimEngine engine_;
    std::mutex mutex_;
    int listener_ = -1, client_ = -1, port_ = 0;
    std::atomic<long> dropAfter_{-1};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    int state_ = 0;
    std::uint8_t command_ = 0;
    std::vector<std::uint8_t> wire_;
    std::vector<int> codes_;
    std::thread thread_;
};
