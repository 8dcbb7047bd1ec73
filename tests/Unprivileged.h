// Checks that depend on file permissions, run where those permissions
// apply: directly for an ordinary user, and as nobody in a child process
// when the tests run as root (root reads and writes every file).
#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <source_location>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>


// What a check found wrong: one line for each expectation that did not hold.
class Findings {
public:
    void Expect(bool held, const std::string& what)
    {
        if (!held)
            text_ += what + "\n";
    }
    template <class Actual, class Expected>
    void ExpectEq(const Actual& actual, const Expected& expected, const std::string& what)
    {
        if (!(actual == expected)) {
            std::ostringstream s;
            s << what << ": got " << Shown(actual) << ", expected " << Shown(expected) << "\n";
            text_ += s.str();
        }
    }
    const std::string& Text() const { return text_; }

private:
    template <class T>
    static std::string Shown(const T& value)
    {
        std::ostringstream s;
        if constexpr (std::is_convertible_v<T, std::string>)
            s << '"' << std::string(value) << '"';
        else
            s << value;
        return s.str();
    }
    std::string text_;
};

using Check = std::function<void(Findings&)>;

enum class AsNobody { Passed, Failed, CannotDrop };

// Runs a check in a forked child that has become nobody (no supplementary
// groups, group and user 65534). What the check found wrong comes back
// through the child's standard output into *report.
inline AsNobody RunAsNobody(const Check& check, std::string* report)
{
    report->clear();
    ChildOptions o;
    o.unprivileged = true;
    o.captureErr = false;
    ChildProcess child(
        [&check]() -> int {
            Findings found;
            try {
                check(found);
            } catch (const std::exception& e) {
                found.Expect(false, std::string("the check threw: ") + e.what());
            } catch (...) {
                found.Expect(false, "the check threw");
            }
            const std::string& text = found.Text();
            for (std::size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
                if (n <= 0 && errno != EINTR)
                    break;
                at += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            return text.empty() ? 0 : 1;
        },
        o);
    if (!child.Started()) {
        *report = "no child process for the check run as nobody";
        return AsNobody::Failed;
    }
    const ChildOutcome r = child.Wait();
    *report = r.out;
    if (r.status == kCannotDropPrivileges && report->empty())
        return AsNobody::CannotDrop;
    if (r.status == 0 && report->empty())
        return AsNobody::Passed;
    if (report->empty())
        *report = "the check run as nobody ended with status " + std::to_string(r.status);
    return AsNobody::Failed;
}

// Runs a check directly, or as nobody when this process is root, and adds
// what it found wrong as a failure of the calling test. CannotDrop means
// root could not become nobody and nothing was checked: the caller skips.
inline AsNobody CheckUnprivileged(const Check& check,
                                  const std::source_location where = std::source_location::current())
{
    std::string report;
    AsNobody result;
    if (::geteuid() != 0) {
        Findings found;
        check(found);
        report = found.Text();
        result = report.empty() ? AsNobody::Passed : AsNobody::Failed;
    } else {
        result = RunAsNobody(check, &report);
    }
    if (result == AsNobody::Failed)
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << report;
    return result;
}

// Makes nobody the owner of a folder and everything in it, so that a check
// run as nobody meets the owner's permission bits just as an ordinary user
// meets them on their own files. Nothing to do unless this process is root.
inline bool GiveToNobody(const std::string& path)
{
    if (::geteuid() != 0)
        return true;
    namespace fs = std::filesystem;
    if (::lchown(path.c_str(), kNobody, kNobody) != 0)
        return false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (::lchown(it->path().c_str(), kNobody, kNobody) != 0)
            return false;
    return !ec;
}
