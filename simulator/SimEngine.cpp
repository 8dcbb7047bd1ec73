/*
 * Turns the tool's byte stream into simulated device answers. Feed gathers bytes, cuts out each
 * valid request frame and passes its code and payload to Answer. Answer runs due script steps,
 * picks at most one injected fault, and dispatches to the local device, the remote device or the
 * bootloader. It then builds the answer frame, which the fault may mangle. Once the bootloader is
 * active, Feed hands it every byte unparsed.
 */
#include "simulator/SimEngine.h"

#include "link/Frame.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace km7sim {

// The first comma-separated field names the kind and sets that kind's default param. Each later
// field must be key=value with a known key and overrides it. strtol with base 0 takes decimal, 0x
// hex or leading-0 octal, so "error,param=0x10,count=1" gives an error fault with param 16 that
// hits one request.
std::optional<Fault> ParseFault(const std::string& text)
{
    std::stringstream ss(text);
    std::string part;
    std::getline(ss, part, ',');
    Fault f;
    if (part == "silent") f.kind = Fault::Silent;
    else if (part == "garbage") { f.kind = Fault::Garbage; f.param = 6; }
    else if (part == "badcrc") f.kind = Fault::BadCrc;
    else if (part == "short") f.kind = Fault::Short;
    else if (part == "slow") { f.kind = Fault::Slow; f.param = 500; }
    else if (part == "error") { f.kind = Fault::Error; f.param = 11; }
    else if (part == "error-nodata") f.kind = Fault::ErrorNoData;
    else if (part == "chatter") f.kind = Fault::Chatter;
    else if (part == "length") f.kind = Fault::Length;
    else if (part == "recode") { f.kind = Fault::Recode; f.param = 40; }
    else
        return std::nullopt;
    while (std::getline(ss, part, ',')) {
        const auto eq = part.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = part.substr(0, eq);
        char* end = nullptr;
        const long v = std::strtol(part.c_str() + eq + 1, &end, 0);
        if (!end || *end)
            return std::nullopt;
        if (key == "param") f.param = static_cast<int>(v);
        else if (key == "code") f.code = static_cast<int>(v);
        else if (key == "count") f.count = static_cast<int>(v);
        else if (key == "skip") f.skip = static_cast<int>(v);
        else
            return std::nullopt;
    }
    return f;
}

// Appends without clearing, so several scripts add up. On an error it returns at once, with the
// steps of earlier lines already appended. lineNo counts blank and comment lines too, so the
// message points at the file's own line.
std::string ParseScript(const std::string& text, std::vector<ScriptStep>& steps)
{
    std::stringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::stringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        char* end = nullptr;
        ScriptStep step;
        step.atIdent = static_cast<unsigned>(std::strtoul(word.c_str(), &end, 10));
        if (!end || *end)
            return "line " + std::to_string(lineNo) + ": expected a request number";
        while (words >> word) {
            // The word remote may stand anywhere after the number. A value keeps everything after
            // its first '=', so "a=b=c" sets a to "b=c".
            if (word == "remote") {
                step.remote = true;
                continue;
            }
            const auto eq = word.find('=');
            if (eq == std::string::npos)
                return "line " + std::to_string(lineNo) + ": expected key=value, got " + word;
            step.settings.emplace_back(word.substr(0, eq), word.substr(eq + 1));
        }
        steps.push_back(std::move(step));
    }
    return {};
}

std::vector<Chunk> SimEngine::Feed(const std::uint8_t* data, std::size_t size)
{
    std::vector<Chunk> out;
    if (boot.Active()) {
        if (auto bytes = boot.Feed(data, size, Now()); !bytes.empty())
            out.push_back({0, std::move(bytes)});
        return out;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    for (;;) {
        // Drop everything before a frame start (a lone E5 at the end may be
        // the first half of one).
        std::size_t start = 0;
        while (start < buffer_.size() &&
               !(buffer_[start] == km7::kFrameStart &&
                 (start + 1 == buffer_.size() || buffer_[start + 1] == km7::kFrameStart)))
            ++start;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
        // Byte 2 is the length field, so four bytes are needed before the total size is known. An
        // incomplete frame stays buffered for the next Feed.
        if (buffer_.size() < 4)
            break;
        const std::size_t total = buffer_[2] + km7::kFrameOverhead;
        if (buffer_.size() < total)
            break;
        const auto frame = km7::ParseFrame(buffer_.data(), total);
        if (!frame.ok) {
            buffer_.erase(buffer_.begin()); // not a frame after all: look further on
            continue;
        }
        // Each parsed frame is counted and logged before any fault applies, so requests() and
        // lastCodes include requests that end up unanswered. The logs only grow here; clearing
        // them is the caller's job.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
        ++requests_;
        lastCodes.push_back(frame.code);
        lastPayloads.push_back(frame.data);
        auto chunks = Answer(frame.code, frame.data);
        out.insert(out.end(), chunks.begin(), chunks.end());
        // Only a code-100 entry in Answer can switch the bootloader on mid-buffer. The bytes after
        // the entry frame then go to it and are never parsed as requests.
        if (boot.Active()) {
            // The bootloader has taken over: what follows is its.
            if (auto bytes = boot.Feed(buffer_.data(), buffer_.size(), Now()); !bytes.empty())
                out.push_back({0, std::move(bytes)});
            buffer_.clear();
            break;
        }
    }
    return out;
}

void SimEngine::ApplyScript()
{
    // Steps run in script order, and the loop stops at the first one whose number lies beyond
    // identRequests() + 1. A step listed after a larger number therefore waits for that one. A
    // remote step with no remote device is consumed and dropped.
    while (scriptPos_ < script.size() && script[scriptPos_].atIdent <= local.identRequests() + 1) {
        const ScriptStep& step = script[scriptPos_++];
        SimDevice* dev = step.remote ? (remote ? &*remote : nullptr) : &local;
        if (!dev)
            continue;
        for (const auto& [k, v] : step.settings)
            dev->Set(k, v);
    }
}

std::vector<Chunk> SimEngine::Answer(std::uint8_t code, const std::vector<std::uint8_t>& payload)
{
    if (code == 11)
        ApplyScript();
    if (animate && code == 11)
        local.Animate();

    // Which fault, if any, hits this request.
    const Fault* fault = nullptr;
    // Faults are tried in list order, and the first match wins. A count of 0 retires a fault; -1
    // is never decremented. Skip is spent only on matching codes: with code=11, skip=1, count=2,
    // the first identification request passes and the next two are hit. Later ones fall through to
    // faults listed after it.
    for (auto& f : faults) {
        if (f.count == 0 || (f.code >= 0 && f.code != code))
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.count > 0)
            --f.count;
        fault = &f;
        break;
    }
    if (fault && fault->kind == Fault::Chatter)
        chattering = true;
    if (chattering || (fault && fault->kind == Fault::Silent))
        return {};

    if (code == 100) {
        auto bytes = boot.Enter(km7::BuildFrame(code, payload.data(), payload.size()), Now());
        if (bytes.empty())
            return {};
        return {Chunk{0, std::move(bytes)}};
    }

    // Without a remote device, requests for it get no answer at all.
    if (!remote && (code == 30 || (code >= 32 && code <= 39)))
        return {};

    // An error response means the device did nothing: a refused profile
    // load keeps the configuration, a refused save keeps the profile.
    km7sim::Answer answer;
    if (fault && fault->kind == Fault::Error) {
        answer = {255, {static_cast<std::uint8_t>(fault->param)}};
    } else if (fault && fault->kind == Fault::ErrorNoData) {
        answer = {255, {}};
    } else if (code >= 10 && code <= 22) {
        answer = local.Handle(code, code, payload);
    } else if (code == 30) {
        remoteOpen_ = true;
        answer = {30, {}};
    } else if (code == 31) {
        remoteOpen_ = false;
        answer = {31, {}};
    } else if (code >= 32 && code <= 39) {
        if (!remoteOpen_) {
            answer = {255, {11}}; // the way to the remote device is not open (command 30)
        } else {
            // Remote codes map onto local ones: 32 to 37 become 10 to 15 (33 minus 22 is 11), 38
            // becomes 20 and 39 becomes 21. The original code is passed alongside.
            const std::uint8_t localCode = code == 38 ? 20 : code == 39 ? 21 : static_cast<std::uint8_t>(code - 22);
            answer = remote->Handle(localCode, code, payload);
        }
    } else {
        answer = {255, {11}};
    }

    if (fault && fault->kind == Fault::Length)
        answer.data.resize(static_cast<std::size_t>(std::clamp(fault->param, 0, 255)), 0);
    if (fault && fault->kind == Fault::Recode)
        answer.code = static_cast<std::uint8_t>(fault->param);
    Chunk chunk;
    chunk.bytes = km7::BuildFrame(answer.code, answer.data.data(), answer.data.size());
    if (fault) {
        switch (fault->kind) {
        // The junk runs 1, 0x12, 0x23 and so on, repeating after 13 bytes, and goes before the
        // frame start.
        case Fault::Garbage: {
            std::vector<std::uint8_t> junk;
            for (int i = 0; i < fault->param; ++i)
                junk.push_back(static_cast<std::uint8_t>(0x11 * (i % 13) + 1));
            chunk.bytes.insert(chunk.bytes.begin(), junk.begin(), junk.end());
            break;
        }
        case Fault::BadCrc: {
            auto& hi = chunk.bytes[chunk.bytes.size() - 2];
            auto& lo = chunk.bytes[chunk.bytes.size() - 1];
            if (hi == lo)
                lo ^= 0x01; // swapping equal bytes would leave the CRC right
            std::swap(hi, lo);
            break;
        }
        case Fault::Short:
            // Drops the last three bytes; a frame of three bytes or fewer is cut to its first
            // byte.
            chunk.bytes.resize(chunk.bytes.size() > 3 ? chunk.bytes.size() - 3 : 1);
            break;
        case Fault::Slow:
            chunk.delayMs = fault->param;
            break;
        default:
            break;
        }
    }
    return {chunk};
}

} // namespace km7sim
