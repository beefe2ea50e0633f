#pragma once
// The fixtures made by other projects: a folder of ../shared/fixtures beside
// the repository, which the test program's VELBORC_SHARED_FIXTURES names
// (tests/cli/CMakeLists.txt defines it), or of the folder the environment
// variable VELBORC_SHARED_FIXTURES gives.
#include <cstdlib>
#include <filesystem>

namespace testsupport {

inline std::filesystem::path sharedFixtures(char const* folder) {
    if (char const* given = std::getenv("VELBORC_SHARED_FIXTURES"))
        return std::filesystem::path(given) / folder;
    return std::filesystem::path(VELBORC_SHARED_FIXTURES) / folder;
}

}  // namespace testsupport
