// Reading members of a zip that anyone may have made: the count agrees with the list,
// no member text is larger than the limit (whatever the headers claim), and memory stays
// within the -rss_limit_mb that the runs are given.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "platform/archive/archive.h"

namespace {

std::string g_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = twsupport::fuzz::UsePrivateFolders() + "/input.zip";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twsupport::platform;
    const int fd = ::open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    const auto names = ListZipMembers(g_file);
    const auto count = CountZipMembers(g_file);
    FUZZ_CHECK(static_cast<std::size_t>(count) ==
               std::min<std::size_t>(names.size(), std::numeric_limits<std::int16_t>::max()));
    std::size_t read = 0;
    for (const std::string& name : names) {
        if (++read > 8) break;
        const std::string text = GetZipMemberText(g_file, name);
        FUZZ_CHECK(text.size() <= kMemberTextLimit);
    }
    FUZZ_CHECK(GetZipMemberText(g_file, "").empty());
    return 0;
}
