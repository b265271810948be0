// POSIX systems keep no proxy apart from the environment, which libcurl reads itself.
#include "platform/internet/curl.h"

namespace twsupport::platform::curl {

std::optional<std::string> SystemProxyFor(const std::string&) { return std::nullopt; }

}  // namespace twsupport::platform::curl
