#pragma once
// An archive with a legacy authenticity stamp (extra field 0x0007 and
// entries marked by their internal attributes), made by python3's zipfile.
#include <string>

#include "tests/support/RunCommand.h"

namespace velborc {

// stamp.txt carries the stamp field; abc.txt carries its data checksum in
// its external attributes, given in hex ("60012600": "abc" sums to 0x0126,
// XORs to 0x60), both made on host 0.
inline testsupport::RunResult makeStampedArchive(std::string const& path,
                                                 char const* attributes = "60012600") {
    static constexpr char kScript[] = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    info = zipfile.ZipInfo('stamp.txt', (2024, 5, 6, 7, 8, 10))
    info.create_system = 0
    info.create_version = 20
    info.internal_attr = 2
    info.extra = struct.pack('<HH', 7, 40) + bytes(range(40))
    z.writestr(info, 'stamped archive\n')
    info = zipfile.ZipInfo('abc.txt', (2024, 5, 6, 7, 8, 10))
    info.create_system = 0
    info.create_version = 10
    info.internal_attr = 4
    info.external_attr = int(sys.argv[2], 16)
    z.writestr(info, 'abc')
)";
    return testsupport::runProgram({"python3", "-c", kScript, path, attributes},
                                   {"/dev/null", "", ""});
}

}  // namespace velborc
