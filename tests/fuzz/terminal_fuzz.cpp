// The CLI's terminal escaping: what reaches the terminal is well-formed UTF-8 without a
// control character (line feeds and tabs excepted), and text that needs no escaping is
// shown unchanged.
#include <cstdint>
#include <string>

#include "console_output.h"
#include "fuzz_support.h"

namespace {

bool IsControl(char32_t cp) { return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twsupport::fuzz;
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = twsupport::cli::ForTerminal(in);

    bool plain = true;  // well-formed, no control but LF and TAB, no CR
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t len = WellFormedLength(std::string_view(in).substr(i));
        if (len == 0 || IsControl(CodePoint(std::string_view(in).substr(i), len)) || in[i] == '\r') {
            plain = false;
            break;
        }
        i += len;
    }
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t len = WellFormedLength(std::string_view(out).substr(i));
        FUZZ_CHECK(len > 0);
        FUZZ_CHECK(!IsControl(CodePoint(std::string_view(out).substr(i), len)));
        i += len;
    }
    if (plain) FUZZ_CHECK(out == in);
    return 0;
}
