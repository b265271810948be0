// The check of where a login may go, on a server value that a configuration chose: a list
// names a host only by the way it goes (SFTP only by an "sftp://" entry), never a host
// that the location does not name, and always the host it names when listed as it is.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/internet/internet.h"
#include "text/text_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using twsupport::platform::IsListedHost;
    using twsupport::platform::LocationHost;
    FuzzedDataProvider in(data, size);
    const std::string hosts = in.ConsumeRandomLengthString(96);
    const std::string location = in.ConsumeRandomLengthString(128);
    const bool sftp = twsupport::text::StartsWithNoCase(location, "sftp://");
    const std::string host = LocationHost(location);

    FUZZ_CHECK(host.find('/') == std::string::npos);
    FUZZ_CHECK(location.find(host) != std::string::npos);
    if (IsListedHost(hosts, location)) {
        FUZZ_CHECK(!host.empty());
        if (sftp) FUZZ_CHECK(twsupport::text::FindNoCase(hosts, "sftp://") != std::string::npos);
    }
    // The host itself, as the only entry, names it (when it can stand as one entry).
    if (host.find_first_not_of("[].") != std::string::npos && host.find_first_of(", \t") == std::string::npos &&
        host.rfind("*.", 0) != 0) {
        FUZZ_CHECK(IsListedHost((sftp ? "sftp://" : "") + host, location));
        if (!sftp) FUZZ_CHECK(!IsListedHost("sftp://" + host, location));
    }
    return 0;
}
