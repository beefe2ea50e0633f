// Arbitrary bytes as a stored RFC 3161 token: its decoding, every field,
// and its verification over a hash at a fixed time.
#include <cstdint>
#include <cstdlib>

#include "certs/ZipTimestamp.h"
#include "crypto/Session.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCertSession.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Session* const session = fuzzCertSession();
    try {
        ZipTimestampPtr stamp =
            ZipTimestamp::create(session, data, static_cast<unsigned int>(size));
        QzString name;
        for (unsigned int i = 0; i < stamp->getTSANameCount(); ++i)
            stamp->getTSAName(i, name);
        (void)stamp->getPolicy();
        if (stamp->getSigner()) {
            QzBuffer hash;
            hash.allocate(32, true);
            stamp->verify(QzTimestampHash::SHA256, hash, QzDate(1700000000ull));
        }
    } catch (QzException const&) {
    }
    return 0;
}
