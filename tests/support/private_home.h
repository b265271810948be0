#pragma once

// Every test process runs with HOME and the XDG base folders in a fresh temporary folder of
// its own, so that nothing a test runs (the library, Qt, a child process) can read or write
// the user's real files. Made first thing in main, removed when the process ends.

#include <string>

namespace twsupport::test {

class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& Path() const { return root_; }

private:
    std::string root_;
};

}  // namespace twsupport::test
