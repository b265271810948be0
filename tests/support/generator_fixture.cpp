/*
 * Lists what is left in the temporary folder, sorted because directory order is unspecified; a
 * missing folder gives an empty list.
 */
#include "support/generator_fixture.h"

#include <algorithm>
#include <filesystem>

namespace twsupport::test {

std::vector<std::string> GeneratorTest::TempFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tree.Path("tmp"), ec)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace twsupport::test
