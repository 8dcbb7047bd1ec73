// Starts the device simulator on a pseudo-terminal for one test and stops
// it afterwards.
#pragma once

#include "ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class SimProcess {
public:
    // `announceDir` empty: the simulator announces nothing.
    explicit SimProcess(std::vector<std::string> args, const std::string& announceDir = {},
                        const std::string& name = "ttySIMT")
    {
        std::vector<std::string> argv = {KM7_SIM, "--name", name};
        if (announceDir.empty())
            argv.push_back("--no-announce");
        else {
            argv.push_back("--announce-dir");
            argv.push_back(announceDir);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions o;
        o.captureErr = false;
        child_ = std::make_unique<ChildProcess>(argv, o);
        // Its first line names the port: "PORT name pts link".
        const std::string line = ReadLine(10000);
        char n[256] = {}, pts[256] = {}, link[512] = {};
        if (std::sscanf(line.c_str(), "PORT %255s %255s %511s", n, pts, link) >= 2) {
            pts_ = pts;
            link_ = link;
        }
    }
    ~SimProcess() { Kill(SIGTERM); }
    // Ends the simulator at once (SIGKILL: as a device that goes away) or
    // as asked (SIGTERM), and waits for it.
    void Kill(int sig = SIGKILL)
    {
        if (child_)
            child_->Stop(sig);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The requests the simulator printed so far (it runs with --verbose):
    // "CODE" or "CODE PAYLOADHEX" each. Waits up to `settleMs` for more.
    std::vector<std::string> Requests(int settleMs = 100)
    {
        while (Fill(settleMs)) {
        }
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            const std::string line = pending_.substr(0, end);
            if (line.rfind("request ", 0) == 0)
                requests_.push_back(line.substr(8));
        }
        return requests_;
    }
    // Only the codes of Requests().
    std::vector<int> Codes(int settleMs = 100)
    {
        std::vector<int> codes;
        for (const auto& r : Requests(settleMs))
            codes.push_back(std::atoi(r.c_str()));
        return codes;
    }
    void ForgetRequests() { Requests(50); requests_.clear(); }

    const std::string& pts() const { return pts_; }
    const std::string& link() const { return link_; }
    bool ok() const { return !pts_.empty(); }
    pid_t pid() const { return child_ ? child_->Pid() : -1; }

private:
    // One read of what the simulator printed, waiting up to `ms`; false
    // when nothing more came.
    bool Fill(int ms)
    {
        const int fd = child_ ? child_->OutFd() : -1;
        if (fd < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    std::string ReadLine(int ms)
    {
        while (pending_.find('\n') == std::string::npos)
            if (!Fill(ms))
                return {};
        const std::size_t end = pending_.find('\n');
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

    std::unique_ptr<ChildProcess> child_;
    std::string pending_;
    std::vector<std::string> requests_;
    std::string pts_, link_;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "km7test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

inline std::string ReadText(const std::string& path)
{
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// Permission bits and inode of a file; 0 when it cannot be looked at.
inline unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline void WriteText(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}
