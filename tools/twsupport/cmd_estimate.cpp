/*
 * Converts a size and a named connection speed into a number of seconds. RunEstimate checks both
 * strings itself, looks the speed up in kSpeeds and leaves the arithmetic to
 * EstimateTransferSeconds; bad input ends as a usage error before anything is computed.
 */
#include <twsupport/twsupport.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

#include "command.h"

namespace twsupport::cli {
namespace {

// Keys are lower case, as RunEstimate lowers its argument before the lookup. The enumerator's
// number is printed as kbits, so its value has to be the rate in kbit/s.
const std::map<std::string, ConnectionSpeeds> kSpeeds = {
    {"dialup", csDialup},   {"isdn", csISDN},       {"dualisdn", csDualISDN},
    {"adsllow", csADSLLow}, {"adslmed", csADSLMed}, {"adslhigh", csADSLHigh},
    {"t1", csT1},
};

struct Options {
    std::string size;
    std::string speed;
};

int RunEstimate(const Options& o);

const Command kEstimate("estimate", "estimate the time to send a support file", [](CLI::App& app) {
    auto o = std::make_shared<Options>();
    Describe(app,
             "Usage: twsupport estimate --size BYTES --speed NAME\n\n"
             "Prints the seconds that BYTES take at a connection speed (\"250 seconds\";\n"
             "--json gives the number alone). NAME is one of\n"
             "dialup (32 kbit/s), isdn (64), dualisdn (128), adsllow (128), adslmed (256),\n"
             "adslhigh (512) or t1 (2048); a 'cs' in front is accepted (csT1).",
             "--json prints {\"bytes\", \"speed\", \"kbits\", \"seconds\"}.\n"
             "Exit status: 0 done, 64 bad usage.");
    app.add_option("--size", o->size, "the size in bytes")->type_name("BYTES")->required();
    app.add_option("--speed", o->speed, "the connection speed")->type_name("NAME")->required();
    AddOutputFlags(app, true);
    return [o] { return RunEstimate(*o); };
});

int RunEstimate(const Options& o) {
    long long size = 0;
    auto [p, ec] = std::from_chars(o.size.data(), o.size.data() + o.size.size(), size);
    // The whole argument must be a number: 12kB stops short of the end, an empty string or too
    // large a number sets ec, and -5 parses but is below zero. 0 is accepted.
    if (ec != std::errc() || p != o.size.data() + o.size.size() || size < 0) {
        return UsageError("estimate", "--size takes a number of bytes");
    }
    std::string speed = o.speed;
    // std::tolower needs a value in the range of unsigned char, hence the inner cast.
    for (auto& ch : speed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // By now csT1 is cst1, and it becomes t1. A bare cs is kept and fails the lookup.
    if (speed.size() > 2 && speed.compare(0, 2, "cs") == 0) speed = speed.substr(2);
    const auto it = kSpeeds.find(speed);
    if (it == kSpeeds.end()) return UsageError("estimate", "unknown speed '" + o.speed + "'");

    const std::int32_t seconds = EstimateTransferSeconds(static_cast<double>(size), it->second);
    if (Output().json) {
        PrintJson({{"bytes", size},
                   {"speed", it->first},
                   {"kbits", int{it->second}},
                   {"seconds", seconds}});
    } else {
        Say(std::to_string(seconds) + " seconds\n");
    }
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
