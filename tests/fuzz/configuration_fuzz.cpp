// The configuration text and its getters: line ends become CR LF and stay so, a value has
// no spaces at its ends and an unquoted one no line end, a block list splits into entries
// that join back into the list, a listed customer ID is blocked, and a size setting reads
// as the decimal number at its start (overflow infinite, underflow zero, as strtod says).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "configuration/configuration_text.h"
#include "fuzz_support.h"
#include "text/text_functions.h"
#include "twsupport/support_configuration.h"

namespace {

bool OnlyCrLf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? " " : "") + entries[i];
    return out;
}

// Val's number by strtod, for a text of number characters only (strtod also reads "inf",
// hexadecimal and the like, which Val does not).
void CheckVal(const std::string& text) {
    std::string compact;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') continue;
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
            return;
        }
        compact += c;
    }
    errno = 0;
    const double expected = std::strtod(compact.c_str(), nullptr);
    const double got = twsupport::text::Val(text);
    if (std::fabs(expected) < std::numeric_limits<double>::min()) {
        // Below the normal range strtod may keep a denormal that Val rounds to zero.
        FUZZ_CHECK(std::fabs(got) < std::numeric_limits<double>::min());
    } else {
        FUZZ_CHECK(got == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    twsupport::fuzz::UsePrivateFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twsupport;
    const std::string input(reinterpret_cast<const char*>(data), size);
    static cSupportConfiguration config;
    config.SetConfigurationText(input);
    const std::string& text = config.ConfigurationText();
    FUZZ_CHECK(OnlyCrLf(text));
    FUZZ_CHECK(configuration::NormaliseLineEnds(text) == text);

    for (const char* name : {"SupportFile.Server.Email", "supportfile.server.ftp",
                             "supportfile.location.proda", "supportfile.UploadNotify.URL",
                             "blocked.twquids", "blocked.emailaddresses",
                             "supportfile.limits.warning"}) {
        const std::string value = config.GetSetting(name, "");
        if (value.empty()) continue;
        FUZZ_CHECK(value.front() != ' ' && value.back() != ' ');
        // Only a quoted value runs on over a line end.
        if (value.find_first_of("\r\n") != std::string::npos) {
            FUZZ_CHECK(text.find('"') != std::string::npos);
        }
    }

    const std::string ids = config.GetSetting("blocked.twquids", "");
    const auto entries = configuration::SplitBlockList(ids);
    FUZZ_CHECK(ids.empty() ? entries.empty() : Joined(entries) == ids);
    for (const std::string& entry : entries) {
        if (!entry.empty() && text::TrimSpaces(entry) == entry) {
            FUZZ_CHECK(config.IsTWQUIDBlocked(entry));
        }
    }
    const auto addresses = configuration::SplitBlockList(config.GetSetting("blocked.emailaddresses", ""));
    if (!addresses.empty() && !addresses[0].empty() &&
        addresses[0].find_first_of("*?#[ ") == std::string::npos) {
        FUZZ_CHECK(config.IsEmailAddressBlocked(addresses[0]));
    }

    CheckVal(config.GetSetting("supportfile.limits.warning", ""));
    CheckVal(input.substr(0, 600));
    (void)config.SupFileWarningSize();
    (void)config.SupFileMaxSize();
    return 0;
}
