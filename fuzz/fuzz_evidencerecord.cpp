// Arbitrary bytes as an evidence record: the element reader, the tokens
// inside, the encoding of what was read and the verification.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "certs/ZipEvidenceRecord.h"
#include "crypto/Session.h"
#include "foundation/object/QzException.h"
#include "fuzz/FuzzCertSession.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Session* const session = fuzzCertSession();
    QzBuffer bytes;
    bytes.assign(data, static_cast<unsigned int>(size));
    try {
        ZipEvidenceRecordPtr record = ZipEvidenceRecord::create(session, bytes);
        if (record->getVersion() == 1 && record->getTimestampCount() > 0) {
            QzBuffer const& again = record->encode();
            // Not renewed: the bytes read come back.
            if (again.getSize() != size || std::memcmp(again.getData(), data, size) != 0) abort();
        }
        QzBuffer hash;
        hash.allocate(32, true);
        (void)record->verify(QzTimestampHash::SHA256, hash, QzDate(1700000000ull));
    } catch (QzException const&) {
    }
    return 0;
}
