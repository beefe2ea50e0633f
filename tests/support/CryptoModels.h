#pragma once
// The independent python3 models of the crypto tests (tests/crypto/*.py),
// run by Debian's python3, which sees python3-cryptography.
#include <cstdlib>
#include <string>

#include "tests/support/RunCommand.h"

namespace testsupport {

constexpr char kModelPython[] = "/usr/bin/python3";

// Whether the models can run (python3-cryptography is installed).
inline bool cryptoModelsAvailable() {
    return runShell(std::string(kModelPython) + " -c 'import cryptography' 2>&1").empty();
}

// In SetUp: flag tells whether the models can run; under CI=true, where
// test.sh installs them, a missing one fails the test.
#define QZ_CHECK_CRYPTO_MODELS(flag)                                                           \
    do {                                                                                       \
        (flag) = testsupport::cryptoModelsAvailable();                                         \
        if (!(flag) && testsupport::inCI()) GTEST_FAIL() << "python3-cryptography is missing"; \
        ASSERT_NE(std::getenv("VELBORC_SOURCE_DIR"), nullptr);                                 \
    } while (0)

// The output (both streams) of tests/crypto/<script> with the arguments as
// shell words; its exit status in *status.
inline std::string runCryptoModel(std::string const& script, std::string const& arguments,
                                  int* status) {
    char const* const source = std::getenv("VELBORC_SOURCE_DIR");
    return runShell(std::string(kModelPython) + " '" + (source ? source : ".") + "/tests/crypto/" +
                        script + "' " + arguments + " 2>&1",
                    status);
}

}  // namespace testsupport
