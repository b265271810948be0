#include "platform/files/files.h"

namespace twsupport::platform {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Names compare without regard to ASCII case, as the debug-file patterns of hosts expect.
bool MatchesPattern(const std::string& Name, const std::string& Pattern) {
    if (Pattern == "*.*" || Pattern == "*") return true;
    // Iterative glob with one backtrack point: linear in practice, no recursion.
    std::size_t n = 0, p = 0, star = std::string::npos, mark = 0;
    while (n < Name.size()) {
        if (p < Pattern.size() && Pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < Pattern.size() && (Pattern[p] == '?' || Fold(Pattern[p]) == Fold(Name[n]))) {
            ++n;
            ++p;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < Pattern.size() && Pattern[p] == '*') ++p;
    return p == Pattern.size();
}

}  // namespace twsupport::platform
