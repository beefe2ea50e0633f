/*
 * Turns a key ring into a certificate store. The stream loader gathers the octets in memory and
 * hands them to the memory loader, which reads and judges the ring at one moment and adds the
 * certificates that qzPGPCertsOf makes from it. Registration puts the stream loader into the
 * certificate services.
 */
#include "openpgp/PGPKeyRingStore.h"

#include <vector>

#include "certs/CertConstants.h"
#include "certs/CertStoreCollection.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "openpgp/PGPCert.h"
#include "openpgp/PGPKeyRing.h"

namespace {

constexpr uint32_t kLargestRing = 64u << 20;
constexpr uint32_t kBlock = 16384;

}  // namespace

QzCertificateStorePtr qzLoadKeyRing(QzSession* session, unsigned char const* data, uint32_t size,
                                    uint32_t type) {
    // Null data passes when size is 0, which an empty stream can produce through bytes.data().
    if (!session || (!data && size)) throw QzException(QzErr::MissingObject);
    auto const now = static_cast<uint64_t>(QzDate::currentTime().getStdTime64());
    PGPKeyRing const ring = PGPKeyRing::read(data, size, now);
    QzPtr<CertStoreCollection, CertStoreCollection> store =
        CertStoreCollection::create(session, type);
    for (PGPCertPtr const& certificate : qzPGPCertsOf(ring))
        store->add(static_cast<QzCertificate*>(certificate.get()), QzAddMode::Always, nullptr);
    return QzCertificateStorePtr(static_cast<QzCertificateStore*>(store.get()));
}

QzCertificateStorePtr qzLoadKeyRing(QzSession* session, QzStream* stream, uint32_t type) {
    if (!stream) throw QzException(QzErr::MissingObject);
    std::vector<unsigned char> bytes;
    unsigned char block[kBlock];
    for (;;) {
        uint32_t const got = stream->read(block, sizeof block);
        if (got == 0) break;
        // Tested before the insert, so bytes never grows past 64 MiB and the cast to uint32_t
        // below loses nothing.
        if (bytes.size() + got > kLargestRing) throw QzException(QzErr::InvalidArgument);
        bytes.insert(bytes.end(), block, block + got);
    }
    return qzLoadKeyRing(session, bytes.data(), static_cast<uint32_t>(bytes.size()), type);
}

namespace {

QzCertificateStorePtr loadRingStream(QzSession* session, QzStream* ring, uint32_t type) {
    return qzLoadKeyRing(session, ring, type);
}

}  // namespace

void qzRegisterPGPKeyRings() {
    // Works on a copy of the present services and sets one slot, so the other services stay as
    // registered.
    QzCertServices services = qzGetCertServices();
    services.createKeyRingCollection = &loadRingStream;
    qzRegisterCertServices(services);
}
