#include <twsupport/twsupport.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

#include "command.h"

namespace twsupport::cli {
namespace {

const std::map<std::string, ConnectionSpeeds> kSpeeds = {
    {"dialup", csDialup},     {"isdn", csISDN},       {"dualisdn", csDualISDN},
    {"adsllow", csADSLLow},   {"adslmed", csADSLMed}, {"adslhigh", csADSLHigh},
    {"t1", csT1},
};

int RunEstimate(const Args& args);

const Command kEstimate(
    "estimate", "estimate the time to send a support file",
    "Usage: twsupport estimate --size BYTES --speed NAME\n\n"
    "Prints the seconds that BYTES take at a connection speed. NAME is one of\n"
    "dialup (32 kbit/s), isdn (64), dualisdn (128), adsllow (128), adslmed (256),\n"
    "adslhigh (512) or t1 (2048); a 'cs' in front is accepted (csT1).\n",
    RunEstimate);

int RunEstimate(const Args& args) {
    Options opts(args, {"size", "speed"}, {});
    if (!opts.ok()) return UsageError(kEstimate, opts.error());
    if (!opts.Has("size") || !opts.Has("speed")) {
        return UsageError(kEstimate, "--size and --speed are required");
    }
    const std::string size_text = opts.Value("size");
    long long size = 0;
    auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || p != size_text.data() + size_text.size() || size < 0) {
        return UsageError(kEstimate, "--size takes a number of bytes");
    }
    std::string speed = opts.Value("speed");
    for (auto& ch : speed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (speed.size() > 2 && speed.compare(0, 2, "cs") == 0) speed = speed.substr(2);
    const auto it = kSpeeds.find(speed);
    if (it == kSpeeds.end()) return UsageError(kEstimate, "unknown speed '" + opts.Value("speed") + "'");

    std::printf("%d\n", EstimateTransferSeconds(static_cast<double>(size), it->second));
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
