/*
 * Makes a temporary folder, points the process's home variables into it, and deletes it on
 * destruction, ignoring errors.
 */
#include "support/private_home.h"

#include <filesystem>

#include "support/test_platform.h"

namespace twsupport::test {

PrivateHome::PrivateHome() : root_(MakeTempFolder(TempParent(), "twsupport-home-")) {
    UsePrivateHome(root_);
}

PrivateHome::~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace twsupport::test
