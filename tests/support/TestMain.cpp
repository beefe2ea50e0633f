// The main of every test program: the library's start-up, as a program
// makes it, then the tests.
#include <gtest/gtest.h>

#include "library/QzRegisterFormats.h"

int main(int argc, char** argv) {
    qzRegisterFormats();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
