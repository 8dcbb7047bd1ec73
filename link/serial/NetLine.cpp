#include "link/serial/NetLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km7net {

namespace {

using Clock = std::chrono::steady_clock;

// Telnet.
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// RFC 2217 commands, client to server.
constexpr std::uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4, kSetControl = 5,
                       kPurgeData = 12;
constexpr std::uint8_t kParityNone = 1, kOneStopBit = 1, kPurgeBoth = 3;
// How long the open waits for the server to take up the COM-PORT-OPTION.
constexpr int kNegotiationMs = 2000;

// Options this side enables itself (a DO is answered with WILL), and options the server may enable
// (a WILL is answered with DO); any other option is refused.
bool WantLocal(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }
bool WantRemote(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

// Clamped to 0, so once the deadline has passed, poll is given 0 and returns at once.
int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool IsNetName(const std::string& name)
{
    return name.rfind("rfc2217://", 0) == 0 || name.rfind("socket://", 0) == 0;
}

std::optional<NetAddress> ParseNetAddress(const std::string& url, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<NetAddress> {
        if (error)
            *error = url + ": " + why;
        return std::nullopt;
    };
    NetAddress a;
    std::string rest;
    if (url.rfind("rfc2217://", 0) == 0) {
        a.telnet = true;
        rest = url.substr(10);
    } else if (url.rfind("socket://", 0) == 0) {
        rest = url.substr(9);
    } else {
        return fail("not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)");
    }
    std::string query;
    if (const auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.erase(q);
    }
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::size_t colon;
    // Example: "[::1]:7000" finds ']' at 4, so the host is "::1" and colon is 5. The byte after
    // ']' must be ':'.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return fail("an IPv6 address goes in brackets before its port: [ADDRESS]:PORT");
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The last colon splits host from port; an unbracketed host that still holds a colon is
        // refused just below.
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return fail("no port: HOST:PORT");
        a.host = rest.substr(0, colon);
        if (a.host.find(':') != std::string::npos)
            return fail("an IPv6 address goes in brackets: [ADDRESS]:PORT");
    }
    a.port = rest.substr(colon + 1);
    if (a.host.empty())
        return fail("no host");
    // Only trailing slashes were stripped, so "host:4000/x" leaves port "4000/x", which is refused
    // here.
    if (a.port.empty() || a.port.find_first_of("/@ ") != std::string::npos)
        return fail("no port");
    if (!query.empty()) {
        if (query.rfind("timeout=", 0) != 0)
            return fail("unknown option " + query + " (only timeout=MS)");
        const std::string ms = query.substr(8);
        char* end = nullptr;
        const long v = std::strtol(ms.c_str(), &end, 10);
        // A non-zero *end means characters follow the number, so "timeout=5s" is refused, as are
        // an empty value and anything outside 0..60000.
        if (ms.empty() || *end || v < 0 || v > 60000)
            return fail("timeout must be 0 to 60000 ms");
        a.extraMs = static_cast<int>(v);
    }
    return a;
}

NetLine::~NetLine() { Close(); }

void NetLine::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// One deadline covers the connect polls for every address, the telnet offer and the negotiation
// wait. The name lookup is not bounded by it. `missing` is set only when the host or service is
// unknown.
bool NetLine::Open(const NetAddress& address, int timeoutMs, std::string& text, bool& missing)
{
    missing = false;
    telnet_ = address.telnet;
    extraMs_ = address.extraMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // An IPv6 host is put back in brackets for the error texts.
    const std::string where = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                              ":" + address.port;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0) {
        text = "cannot find " + where + ": " + ::gai_strerror(rc);
        missing = rc == EAI_NONAME || rc == EAI_SERVICE;
        return false;
    }
    int lastError = 0;
    // Each resolved address is tried in turn until one connects. A non-blocking connect reports
    // EINPROGRESS, then poll waits for the socket to become writable and SO_ERROR gives the
    // outcome. A slow first address uses up time the later ones would need.
    for (addrinfo* ai = found; ai && fd_ < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, MsUntil(deadline)) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
            err != 0) {
            // A poll that timed out leaves err at 0, so the failure is reported as ETIMEDOUT.
            lastError = err != 0 ? err : ETIMEDOUT;
            ::close(fd);
            continue;
        }
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        text = "cannot connect to " + where + ": " + std::strerror(lastError);
        return false;
    }
    const int on = 1;
    // Frames go out at once, not gathered for the next segment.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Cleared so that SendRaw and Receive work on the new socket.
    gone_ = false;
    if (!telnet_)
        return true;

    // Binary both ways, no go-ahead, and the COM-PORT-OPTION.
    std::vector<std::uint8_t> offer = {IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSuppressGoAhead,
                                       IAC, DO,   kSuppressGoAhead, IAC, WILL, kComPort};
    // The offers are recorded so that Negotiate does not answer the server's DO or WILL for them
    // with a second WILL or DO.
    willSent_[kBinary] = willSent_[kSuppressGoAhead] = willSent_[kComPort] = true;
    doSent_[kBinary] = doSent_[kSuppressGoAhead] = true;
    if (!SendRaw(offer, MsUntil(deadline))) {
        text = "cannot talk to " + where + ": the connection broke";
        Close();
        return false;
    }
    // The line is set once the server has taken up the option; its answers
    // to the settings are not waited for (nor are they needed).
    const auto negotiation = std::min(deadline, Clock::now() + std::chrono::milliseconds(kNegotiationMs + extraMs_));
    while (!comPortAnswered_ && !gone_ && MsUntil(negotiation) > 0)
        Receive(MsUntil(negotiation));
    if (gone_) {
        text = "cannot talk to " + where + ": the server closed the connection";
        Close();
        return false;
    }
    // Only when the server agreed to the option. If it refused or stayed silent, the open still
    // succeeds and the line keeps the server's own settings.
    if (localOn_[kComPort]) {
        const std::uint32_t baud = 115200;
        // The rate goes out as four bytes, most significant first: 115200 is 0x0001C200, giving 00
        // 01 C2 00.
        std::vector<std::uint8_t> settings = ComPort(kSetBaudrate, {static_cast<std::uint8_t>(baud >> 24),
                                                                    static_cast<std::uint8_t>(baud >> 16),
                                                                    static_cast<std::uint8_t>(baud >> 8),
                                                                    static_cast<std::uint8_t>(baud)});
        for (const auto& part : {ComPort(kSetDatasize, {8}), ComPort(kSetParity, {kParityNone}),
                                 ComPort(kSetStopsize, {kOneStopBit})})
            settings.insert(settings.end(), part.begin(), part.end());
        if (!SendRaw(settings, 1000)) {
            text = "cannot talk to " + where + ": the connection broke";
            Close();
            return false;
        }
    }
    return true;
}

// Framed as IAC SB option command value IAC SE. A 255 in the value is doubled so it is not read as
// IAC: the value {255} goes out as 255 255.
std::vector<std::uint8_t> NetLine::ComPort(std::uint8_t command, const std::vector<std::uint8_t>& value) const
{
    std::vector<std::uint8_t> out = {IAC, SB, kComPort, command};
    for (auto b : value) {
        out.push_back(b);
        if (b == IAC)
            out.push_back(IAC);
    }
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

// Sends in a loop until every byte is out; EAGAIN leads to a poll for writability within the
// deadline. A time-out returns false without setting gone_, and part of the bytes may already have
// been sent. Errors and hang-ups set gone_, which makes every later send and receive fail.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool NetLine::SendRaw(const std::vector<std::uint8_t>& bytes, int timeoutMs)
{
    if (fd_ < 0 || gone_)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone_ = true;
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int left = MsUntil(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            gone_ = true;
            return false;
        }
    }
    return true;
}

// Returns either count or 0, never a part. The escaping runs under the lock because Decode changes
// localOn_ under the same lock.
int NetLine::Write(const std::uint8_t* bytes, int count, int timeoutMs)
{
    if (!bytes || count <= 0)
        return 0;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(count) + 8);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i) {
            out.push_back(bytes[i]);
            if (telnet_ && bytes[i] == IAC)
                out.push_back(IAC);
            else if (telnet_ && bytes[i] == '\r' && !localOn_[kBinary])
                out.push_back(0); // a bare CR in the network virtual terminal
        }
    }
    return SendRaw(out, timeoutMs) ? count : 0;
}

// At most one recv of 4096 bytes per call. Returns true only when bytes arrived. A recv of 0 means
// the server closed the connection. Negotiation replies are sent after the lock is released.
bool NetLine::Receive(int timeoutMs)
{
    if (fd_ < 0 || gone_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, std::max(timeoutMs, 0));
    if (r <= 0)
        return false;
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        gone_ = true; // closed by the server, or broken
        return false;
    }
    if (n < 0)
        return false;
    std::vector<std::uint8_t> replies;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (telnet_)
            Decode(buf, static_cast<std::size_t>(n), replies);
        else
            data_.insert(data_.end(), buf, buf + n);
    }
    if (!replies.empty())
        SendRaw(replies, 1000);
    return true;
}

// state_ persists across calls, so a sequence split between two reads carries on. Example: IAC DO
// 44 passes through Iac and Option, then calls Negotiate(DO, 44).
void NetLine::Decode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& replies)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        switch (state_) {
        // After a CR from a peer that is not in binary mode, a following NUL is dropped; any other
        // byte is handled as ordinary data.
        case State::Cr:
            state_ = State::Data;
            if (b == 0)
                break; // CR NUL: a bare CR
            [[fallthrough]];
        case State::Data:
            if (b == IAC)
                state_ = State::Iac;
            else {
                data_.push_back(b);
                if (b == '\r' && !remoteOn_[kBinary])
                    state_ = State::Cr;
            }
            break;
        case State::Iac:
            if (b == IAC) {
                data_.push_back(IAC);
                state_ = State::Data;
            } else if (b >= WILL && b <= DONT) {
                pendingCommand_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                state_ = State::Data; // NOP, GA and the like
            }
            break;
        case State::Option:
            Negotiate(pendingCommand_, b, replies);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                state_ = State::SubIac;
            else if (sub_.size() < 256)
                sub_.push_back(b);
            break;
        case State::SubIac:
            if (b == SE) {
                SubOption(replies);
                state_ = State::Data;
            } else if (b == IAC) {
                if (sub_.size() < 256)
                    sub_.push_back(IAC);
                state_ = State::Sub;
            } else {
                state_ = State::Data; // a broken subnegotiation ends here
            }
            break;
        }
    }
}

// A wanted option is accepted once, with a reply only when it was not already offered. A refusal
// (DONT or WONT) is acknowledged only while the option is on, so repeated refusals bring no reply.
void NetLine::Negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& replies)
{
    auto reply = [&](std::uint8_t c) {
        replies.push_back(IAC);
        replies.push_back(c);
        replies.push_back(option);
    };
    switch (command) {
    case DO:
        if (option == kComPort)
            comPortAnswered_ = true;
        if (!WantLocal(option)) {
            reply(WONT);
        } else if (!localOn_[option]) {
            localOn_[option] = true;
            if (!willSent_[option])
                reply(WILL);
            willSent_[option] = true;
        }
        break;
    case DONT:
        if (option == kComPort)
            comPortAnswered_ = true;
        if (localOn_[option])
            reply(WONT);
        localOn_[option] = false;
        willSent_[option] = false;
        break;
    case WILL:
        if (!WantRemote(option)) {
            reply(DONT);
        } else if (!remoteOn_[option]) {
            remoteOn_[option] = true;
            if (!doSent_[option])
                reply(DO);
            doSent_[option] = true;
        }
        break;
    case WONT:
        if (remoteOn_[option])
            reply(DONT);
        remoteOn_[option] = false;
        doSent_[option] = false;
        break;
    default:
        break;
    }
}

void NetLine::SubOption(std::vector<std::uint8_t>&)
{
    // The server's answers and notifications of the COM-PORT-OPTION (line
    // and modem state) change nothing here.
}

// Buffered bytes come first; after that, Receive is called until count bytes are in, the
// connection is gone, or the deadline passes. A timeoutMs of 0 returns only what was already
// decoded.
int NetLine::Read(std::uint8_t* buffer, int count, int timeoutMs)
{
    if (!buffer || count <= 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int got = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int take = std::min(count - got, static_cast<int>(data_.size()));
            std::copy_n(data_.begin(), take, buffer + got);
            data_.erase(data_.begin(), data_.begin() + take);
            got += take;
        }
        if (got == count || gone_)
            return got;
        const int left = MsUntil(deadline);
        if (left == 0)
            return got;
        Receive(left);
    }
}

// Receive(0) repeats as long as bytes are ready at once. After the buffer is cleared, a server
// with the option is asked to purge both of its buffers.
void NetLine::Purge()
{
    // What has arrived so far is dropped with the decoded bytes.
    while (Receive(0)) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.clear();
    }
    if (telnet_ && localOn_[kComPort])
        SendRaw(ComPort(kPurgeData, {kPurgeBoth}), 1000);
}

// The value is sent as given. This does nothing on a plain socket or when the server refused the
// option.
void NetLine::SetControl(std::uint8_t value)
{
    if (telnet_ && localOn_[kComPort])
        SendRaw(ComPort(kSetControl, {value}), 1000);
}

// Counts decoded bytes waiting in data_, not bytes still in the socket.
int NetLine::Pending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(data_.size());
}

} // namespace km7net
