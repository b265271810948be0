// The main of every test program: a private home, then the tests.

#include <gmock/gmock.h>

#include "support/private_home.h"

int main(int argc, char** argv) {
    const twsupport::test::PrivateHome home;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
