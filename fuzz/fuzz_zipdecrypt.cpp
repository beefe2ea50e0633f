// Arbitrary bytes as the stored data of one encrypted ZIP entry, in an
// archive built around them: traditional, WinZip AES (AE-1 or AE-2, each
// strength) or strong encryption, stored or deflated, as the first byte
// picks. The entry is extracted through the decryption set-up with a
// listener that answers a wrong passphrase and then the right one for the
// first two, and declines strong entries (their key derivation is slow by
// design; the header and record are read and weighed all the same). Every
// run must end in data or an error code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzZipExtract.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/PasswordListenerDouble.h"

namespace {

void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// One entry "e" holding data, with the scheme's flags and extra field.
std::string archiveAround(uint8_t pick, std::string const& data) {
    unsigned int const scheme = pick % 3;  // traditional, AES, strong
    bool const deflated = pick & 0x80;
    std::string extra;
    uint16_t flags = 0x0001;
    uint16_t method = deflated ? 8 : 0;
    if (scheme == 1) {
        put(extra, 0x9901, 2);
        put(extra, 7, 2);
        put(extra, (pick & 0x40) ? 1 : 2, 2);
        extra += "AE";
        put(extra, 1 + (pick >> 2) % 3, 1);
        put(extra, method, 2);
        method = 99;
    } else if (scheme == 2) {
        flags |= 0x0040;
        put(extra, 0x0017, 2);
        put(extra, 12, 2);
        for (uint64_t v : {2, 0x6610, 256, 1})
            put(extra, v, 2);
        put(extra, 0, 4);
    }
    uint64_t const size = deflated ? data.size() * 2 : data.size();
    auto common = [&](std::string& h) {
        put(h, 51, 2);
        put(h, flags, 2);
        put(h, method, 2);
        put(h, 0x6000, 2);
        put(h, 0x5A21, 2);
        put(h, 0x12345678, 4);
        put(h, data.size(), 4);
        put(h, size, 4);
        put(h, 1, 2);
        put(h, extra.size(), 2);
    };
    std::string zip;
    put(zip, 0x04034B50, 4);
    common(zip);
    zip += "e" + extra + data;
    std::string central;
    put(central, 0x02014B50, 4);
    put(central, 0x0333, 2);
    common(central);
    put(central, 0, 6);  // comment length, disk, internal attributes
    put(central, 0100644u << 16, 4);
    put(central, 0, 4);
    central += "e" + extra;
    std::string end;
    put(end, 0x06054B50, 4);
    put(end, 0, 4);
    put(end, 1, 2);
    put(end, 1, 2);
    put(end, central.size(), 4);
    put(end, zip.size(), 4);
    put(end, 0, 2);
    return zip + central + end;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::string bytes =
        archiveAround(data[0], std::string(reinterpret_cast<char const*>(data) + 1, size - 1));
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    bool const strong = data[0] % 3 == 2;
    QzPtr<testsupport::PasswordListenerDouble> listener(new testsupport::PasswordListenerDouble(
        strong ? std::vector<std::string>{} : std::vector<std::string>{"wrong", "pw"}));
    fuzzLoadAndExtract(session.get(), copy, listener.get());
    return 0;
}
