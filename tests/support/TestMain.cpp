// The main of every test program: the library's start-up, as a program
// makes it, then the tests.
#include <cstdlib>

#include <gtest/gtest.h>

#include "library/QzRegisterFormats.h"

int main(int argc, char** argv) {
    // ctest hands every test the source folder; a program run by hand gets
    // the one it was built from, so that its scripts and fixtures are found
    // there too and no test runs without them.
    setenv("VELBORC_SOURCE_DIR", VELBORC_TEST_SOURCE_DIR, 0);
    qzRegisterFormats();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
