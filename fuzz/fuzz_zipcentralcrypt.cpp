// Arbitrary bytes as a ZIP archive whose central directory is compressed
// and strong-encrypted (the seeds are such archives, by passphrase with
// 3DES, whose key is cheap to derive): the version 2 end record, the
// decryption header, the cipher's padding or MAC, the inflated directory
// and its headers are read with a listener that answers a wrong passphrase
// and then the right one. Every entry that loaded is then listed and
// extracted into a sink. Every run must end in data or an error code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzZipExtract.h"
#include "library/QzRegisterFormats.h"
#include "tests/support/PasswordListenerDouble.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qzRegisterFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    static QzPtr<QzSession> session = [] {
        qzInitLocale(false);
        return qzCreateSession(nullptr);
    }();
    std::vector<unsigned char> copy(data, data + size);
    QzPtr<testsupport::PasswordListenerDouble> listener(
        new testsupport::PasswordListenerDouble({"wrong", "pw"}));
    fuzzLoadAndExtract(session.get(), copy, listener.get());
    return 0;
}
