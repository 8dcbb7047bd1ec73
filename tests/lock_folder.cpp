// The serial library writes a UUCP lock file for each port it opens, in the
// system's /run/lock unless KM7_LOCK_DIR names another folder. The test
// programs open pseudo-terminals all the time (and start programs that do):
// their lock files go to a folder in the build instead. A test that looks
// at lock files sets a folder of its own.
#include <cstdlib>
#include <sys/stat.h>

namespace {

[[maybe_unused]] const bool kLockFolderSet = [] {
    ::mkdir(KM7_TEST_LOCK_DIR, 0755);
    ::setenv("KM7_LOCK_DIR", KM7_TEST_LOCK_DIR, 0);
    return true;
}();

} // namespace
