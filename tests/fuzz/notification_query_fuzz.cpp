// The notification address: each of the four values comes back whole when the query is
// split at "&" and "=" and percent-decoded, and the query holds nothing but unreserved
// characters and escapes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/notification_text.h"
#include "fuzz_support.h"
#include "platform/internet/internet.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

std::string PercentDecoded(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            FUZZ_CHECK(IsUnreserved(value[i]));
            out += value[i];
            continue;
        }
        FUZZ_CHECK(i + 2 < value.size() && Hex(value[i + 1]) >= 0 && Hex(value[i + 2]) >= 0);
        out += static_cast<char>(Hex(value[i + 1]) * 16 + Hex(value[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string notify = "http://notify.example/notify.php";
    std::vector<std::string> values;
    for (int i = 0; i < 3; ++i) values.push_back(in.ConsumeRandomLengthString(512));
    values.push_back(in.ConsumeRemainingBytesAsString());
    const std::string address =
        twsupport::NotificationAddress(notify, values[0], values[1], values[2], values[3]);

    FUZZ_CHECK(address.compare(0, notify.size() + 1, notify + "?") == 0);
    const std::string query = address.substr(notify.size() + 1);
    const char* names[] = {"TWQUID", "EmailAddress", "SupportID", "SupportFileLocation"};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = query.find('&', pos);
        FUZZ_CHECK((end == std::string::npos) == (i == 3));
        const std::string pair = query.substr(pos, end == std::string::npos ? end : end - pos);
        const std::size_t eq = pair.find('=');
        FUZZ_CHECK(eq != std::string::npos && pair.substr(0, eq) == names[i]);
        FUZZ_CHECK(PercentDecoded(pair.substr(eq + 1)) == values[i]);
        pos = end + 1;
    }
    return 0;
}
