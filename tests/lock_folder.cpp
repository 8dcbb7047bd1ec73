// The serial library writes a UUCP lock file for each port it opens, in the
// system's /run/lock unless KM7_LOCK_DIR names another folder. The test
// programs open pseudo-terminals all the time (and start programs that do):
// their lock files go to a folder in the build instead, one for each test
// process (ctest starts one per test), which the programs it starts inherit.
// Pseudo-terminal numbers and process ids come round again during a run:
// a lock file that a killed process of one test left behind must not make a
// port of another test look busy when a living process has taken its id.
// A test that looks at lock files sets a folder of its own.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[maybe_unused]] const bool kLockFolderSet = [] {
    if (std::getenv("KM7_LOCK_DIR"))
        return true; // a folder named by whoever started the tests
    ::mkdir(KM7_TEST_LOCK_DIR, 0755);
    static std::string own = std::string(KM7_TEST_LOCK_DIR) + "/run.XXXXXX";
    if (!::mkdtemp(own.data())) {
        ::setenv("KM7_LOCK_DIR", KM7_TEST_LOCK_DIR, 1);
        return true;
    }
    ::setenv("KM7_LOCK_DIR", own.c_str(), 1);
    static const pid_t owner = ::getpid();
    // Forked copies of a test that exit normally leave it to the test.
    std::atexit([] {
        if (::getpid() == owner) {
            std::error_code ec;
            std::filesystem::remove_all(own, ec);
        }
    });
    return true;
}();

} // namespace
