// An FTP server's replies to HASH, which the server (or anyone on the way of a plain
// control connection) writes: the SHA-256 read from them is empty or 64 lower-case
// hexadecimal digits that a "213 SHA-256" reply line holds as they stand.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/internet/remote.h"
#include "text/text_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string replies(reinterpret_cast<const char*>(data), size);
    const std::string sha256 = twsupport::platform::remote::HashReplySha256(replies);
    if (sha256.empty()) return 0;
    FUZZ_CHECK(sha256.size() == 64);
    for (char c : sha256) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    // The digits stand in a line that begins "213 " and names SHA-256 (in any case).
    bool found = false;
    std::size_t begin = 0;
    while (!found && begin <= replies.size()) {
        std::size_t end = replies.find('\n', begin);
        if (end == std::string::npos) end = replies.size();
        const std::string line = replies.substr(begin, end - begin);
        found = line.rfind("213 ", 0) == 0 &&
                twsupport::text::ToLowerAscii(line).find(" sha-256 ") == 3 &&
                twsupport::text::ToLowerAscii(line).find(" " + sha256) != std::string::npos;
        begin = end + 1;
    }
    FUZZ_CHECK(found);
    return 0;
}
