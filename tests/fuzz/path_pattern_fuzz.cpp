// The command line's --exclude wildcards against the C library's fnmatch without flags:
// the same answer for every pattern and name. Aside: collating elements "[." and
// equivalence classes "[=", which --exclude does not take, and the classes "[:name:]",
// where the C library's reading of a set that is not closed after one is its own.
#include <fnmatch.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "path_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = in.find('\0');
    if (nul == std::string::npos) return 0;
    const std::string pattern = in.substr(0, nul);
    const std::string text = in.substr(nul + 1);
    if (text.find('\0') != std::string::npos || pattern.size() > 64 || text.size() > 256) return 0;
    if (pattern.find("[.") != std::string::npos || pattern.find("[=") != std::string::npos ||
        pattern.find("[:") != std::string::npos) {
        return 0;
    }
    const bool ours = twsupport::cli::MatchesPathPattern(pattern, text, {true, false});
    if (ours != (fnmatch(pattern.c_str(), text.c_str(), 0) == 0)) std::abort();
    return 0;
}
