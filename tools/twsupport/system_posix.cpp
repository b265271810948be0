#include "system.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "path_pattern.h"

namespace twsupport::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    // Without TZ, glibc looks at /etc/localtime again on every mktime, and libzip makes one
    // for each member it reads: a stat per member of an archive of many files. Named, the
    // same zone is read once.
    setenv("TZ", ":/etc/localtime", 0);
#if defined(__GLIBC__)
    // A build's large buffers (pieces read, deflated and scrubbed on every core) go back to
    // the system when freed, instead of staying in the heap of each thread that freed one:
    // the process then holds what the build's budget holds, not a peak per thread.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void InstallInterruptHandler(bool second_ends) {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // The handler gives way to the default after the first: the second ends the program
    // with the status of SIGINT, which the shell shows as 130.
    if (second_ends) sa.sa_flags |= static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &sa, nullptr);
}

bool Interrupted() {
    return g_interrupted != 0;
}

std::tm LocalTime(std::time_t when, long* utc_offset) {
    std::tm local{};
    localtime_r(&when, &local);
    if (utc_offset) *utc_offset = local.tm_gmtoff;
    return local;
}

int CreateNewFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    return ::close(fd) == 0 ? 0 : errno;
}

int MakePrivateFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

void RemoveOwnEmptyFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size == 0) {
        ::unlink(path.c_str());
    }
}

std::string UserDataFolder() {
    const char* x = std::getenv("XDG_DATA_HOME");
    const char* h = std::getenv("HOME");
    return x && *x ? x : (h ? std::string(h) + "/.local/share" : "~/.local/share");
}

std::string CommonDataFolder() {
    return "/var/lib";
}

std::string SettingsPlaces() {
    return "/etc/twsupport.conf, $XDG_CONFIG_HOME/Tarnwell/twsupport.conf";
}

PatternRule SystemPatternRule() {
    return PatternRule{true, false};
}

}  // namespace twsupport::cli
