// The main of every test program: a private home, then the tests, each with a fresh
// registry.

#include <gmock/gmock.h>

#include "support/private_home.h"
#include "support/test_platform.h"

namespace {

class FreshRegistry : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { twsupport::test::ResetRegistry(); }
};

}  // namespace

int main(int argc, char** argv) {
    const twsupport::test::PrivateHome home;
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRegistry);
    return RUN_ALL_TESTS();
}
