/*
 * Holds signer entries in a vector and turns them into a little-endian record and back. The
 * certificate work goes through one process-wide table of operations, which other code installs:
 * adding uses it to spot equal certificates, saving to get their names, loading to find them
 * again. sizeMax and save both take the names from identityOf, so a change to the record's layout
 * has to be made in both of them and in load. A record with entries loads only after setSession
 * has supplied a session.
 */
#include "archive/options/SignatureList.h"

#include <atomic>
#include <cstring>
#include <new>

#include "archive/options/QzSignerCertificates.h"
#include "foundation/object/QzBuffer.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Only the pointer is atomic. The table it points to is not owned here, and a method loads the
// pointer once and keeps using it, so a replaced table must stay valid until running calls are
// done.
std::atomic<QzSignerCertificates const*> g_signerCertificates{nullptr};

// The range test works because the three SHA-2 values are consecutive, 0x800C to 0x800E; 0x800B
// and 0x800F are refused.
bool isSignerHash(uint16_t id) {
    return id == QzSignHash::MD5 || id == QzSignHash::SHA1 ||
           (id >= QzSignHash::SHA256 && id <= QzSignHash::SHA512);
}

// What getSignature reports as an entry's other word.
constexpr unsigned short kEntryOther = 4;

// Counts and lengths of the record are 16 bits wide.
constexpr size_t kLargestField = 0xFFFF;
// Also the whole length of a record without entries.
constexpr unsigned int kCountBytes = 2;
// Three 16-bit words: the hash algorithm, the issuer length and the serial length.
constexpr unsigned int kEntryFixedBytes = 6;

// Identity is tested first, so the same object matches even when no operations are installed.
bool sameCertificate(QzCertificate* listed, QzCertificate* certificate) {
    if (listed == certificate) return true;
    QzSignerCertificates const* operations = qzSignerCertificates();
    return operations && operations->isEqual && operations->isEqual(listed, certificate);
}

// The issuer name and serial number that name a certificate in the record.
void identityOf(QzCertificate* certificate, QzBuffer& issuer, QzBuffer& serial) {
    QzSignerCertificates const* operations = qzSignerCertificates();
    // The order matters: each test guards the call or pointer use after it.
    if (!certificate || !operations || !operations->getBlob ||
        !operations->getBlob(certificate, issuer, QzSignerProperty::IssuerName) ||
        !operations->getBlob(certificate, serial, QzSignerProperty::SerialNumber))
        throw QzException(QzErr::MissingObject, L"a signer certificate cannot be named");
    // storeField narrows these lengths to 16 bits, so the limit is enforced here: 65535 bytes
    // pass, 65536 throw 104.
    if (issuer.getSize() > kLargestField || serial.getSize() > kLargestField)
        throw QzException(QzErr::InvalidArgument, L"a signer's name is too long to be saved");
}

// Does no bounds check; save has compared the buffer with sizeMax beforehand. A 3-byte serial
// takes 5 bytes, an empty field just its 2-byte length.
unsigned char* storeField(unsigned char* p, QzBuffer const& field) {
    p = qzStoreUINT16(p, static_cast<uint16_t>(field.getSize()));
    if (field.getSize() != 0) std::memcpy(p, field.getData(), field.getSize());
    return p + field.getSize();
}

// A 16-bit length and that many bytes behind it.
unsigned char const* loadField(unsigned char const* p, uint32_t& remaining,
                               unsigned char const*& field, uint16_t& length) {
    p = qzLoadVerifyUINT16(p, remaining, length, true);
    // Compared before the subtraction, because remaining is unsigned and would wrap: a length of
    // 10 with 4 bytes left throws 104.
    if (length > remaining) throw QzException(QzErr::InvalidArgument);
    // Points into the caller's record without copying, so it is valid only as long as that data
    // is.
    field = p;
    remaining -= length;
    return p + length;
}

}  // namespace

QzSignerCertificates const* qzRegisterSignerCertificates(
    QzSignerCertificates const* operations) noexcept {
    // Swapping in one atomic step gives the caller exactly the table it displaced, which it can
    // install again later.
    return g_signerCertificates.exchange(operations);
}

QzSignerCertificates const* qzSignerCertificates() noexcept {
    return g_signerCertificates.load();
}

SignatureList::SignatureList() = default;

SignatureList::~SignatureList() = default;

unsigned int SignatureList::addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                                         unsigned char const*, unsigned int size) {
    // The list keeps no data with its signers.
    if (!certificate || !isSignerHash(hashAlgorithm) || size != 0)
        throw QzException(QzErr::InvalidArgument);
    // The same certificate may be listed once per hash algorithm: with SHA-1 and then SHA-256 the
    // count is 2, and repeating either leaves it at 2. The cheap hash comparison runs first.
    for (Entry const& e : entries)
        if (e.hashAlgorithm == hashAlgorithm && sameCertificate(e.certificate.get(), certificate))
            return getSignatureCount();
    try {
        // The store comes from the certificate object itself here, whereas load records the store
        // it searched.
        entries.push_back(Entry{hashAlgorithm, QzCertificatePtr(certificate),
                                QzCertificateStorePtr(qzQuery<QzCertificateStore>(certificate))});
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return getSignatureCount();
}

unsigned int SignatureList::getSignatureCount() {
    return static_cast<unsigned int>(entries.size());
}

unsigned int SignatureList::getSignatureCount() const noexcept {
    return static_cast<unsigned int>(entries.size());
}

QzCertificatePtr SignatureList::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                             unsigned short* other) {
    if (index >= entries.size()) throw QzException(QzErr::InvalidArgument);
    Entry const& entry = entries[index];
    if (hashAlgorithm) *hashAlgorithm = entry.hashAlgorithm;
    if (other) *other = kEntryOther;
    return entry.certificate;
}

void SignatureList::removeSignature(unsigned int index) {
    if (index >= entries.size()) throw QzException(QzErr::InvalidArgument);
    // Later entries move down by one, so a caller removing several by index should start with the
    // highest.
    entries.erase(entries.begin() + index);
}

void SignatureList::clearSignatureList() noexcept {
    entries.clear();
}

// Only remembers the session; the store is opened by load. Until a session is set, a record with
// entries fails with 102, while an empty one still loads.
void SignatureList::setSession(QzSession* s) {
    session = QzSessionPtr(s);
}

unsigned int SignatureList::sizeMax(unsigned int) const {
    // A count that does not fit would save a record naming fewer signers.
    if (entries.size() > kLargestField)
        throw QzException(QzErr::InvalidArgument, L"too many signers to be saved");
    // One signer with a 20-byte issuer and a 3-byte serial gives 2 + 6 + 20 + 3 = 31.
    uint64_t total = kCountBytes;
    for (Entry const& e : entries) {
        QzBuffer issuer;
        QzBuffer serial;
        identityOf(e.certificate.get(), issuer, serial);
        total += kEntryFixedBytes + issuer.getSize() + serial.getSize();
    }
    return static_cast<unsigned int>(total);
}

unsigned int SignatureList::save(void* buffer, unsigned int size, unsigned int kind) const {
    if (!buffer || size == 0) throw QzException(QzErr::MissingObject);
    // sizeMax also checks the entry count and the name lengths, so this has to come before the
    // first write: the narrowing casts below depend on it.
    if (size < sizeMax(kind)) throw QzException(QzErr::InvalidArgument);
    auto* const start = static_cast<unsigned char*>(buffer);
    unsigned char* p = qzStoreUINT16(start, static_cast<uint16_t>(entries.size()));
    for (Entry const& e : entries) {
        QzBuffer issuer;
        QzBuffer serial;
        identityOf(e.certificate.get(), issuer, serial);
        p = qzStoreUINT16(p, e.hashAlgorithm);
        p = storeField(p, issuer);
        p = storeField(p, serial);
    }
    return static_cast<unsigned int>(p - start);
}

unsigned int SignatureList::load(void const* data, unsigned int size, unsigned int) {
    if (!data || size == 0) throw QzException(QzErr::MissingObject);
    // Dropped before the record is read, so a bad record does not leave the old list in place.
    // Null data or size 0 is refused earlier and keeps it.
    entries.clear();
    auto const* const start = static_cast<unsigned char const*>(data);
    uint32_t remaining = size;
    uint16_t count = 0;
    unsigned char const* p = qzLoadVerifyUINT16(start, remaining, count, true);
    // An empty record needs neither session nor store; bytes behind the count are ignored.
    if (count == 0) return kCountBytes;
    if (remaining == 0) throw QzException(QzErr::InvalidArgument);
    QzSignerCertificates const* operations = qzSignerCertificates();
    QzCertificateStorePtr own;
    // Failing to get a store is not yet an error; it becomes one at the first complete entry.
    if (operations && operations->openOwnStore && session)
        own = operations->openOwnStore(session.get());
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t hashAlgorithm = 0;
        p = qzLoadVerifyUINT16(p, remaining, hashAlgorithm, true);
        unsigned char const* issuer = nullptr;
        unsigned char const* serial = nullptr;
        uint16_t issuerSize = 0;
        uint16_t serialSize = 0;
        p = loadField(p, remaining, issuer, issuerSize);
        p = loadField(p, remaining, serial, serialSize);
        // Tested after the entry is parsed, so a record cut short in its first entry reports 104
        // and not 102. A non-empty own implies that operations is not null, as own is only filled
        // through it.
        if (!own || !operations->findByID)
            throw QzException(QzErr::MissingObject, L"no own-certificate store to find signers in");
        QzCertificatePtr found =
            operations->findByID(own.get(), issuer, issuerSize, serial, serialSize);
        // A signer the user no longer holds is left out.
        if (!found) continue;
        try {
            // The store is copied, not moved, since the next round searches it again.
            entries.push_back(Entry{hashAlgorithm, std::move(found), own});
        } catch (std::bad_alloc const&) {
            throw QzException(QzErr::OutOfMemory);
        }
    }
    // Counts the left-out signers' bytes too, so it can exceed what saving the list again would
    // need.
    return static_cast<unsigned int>(p - start);
}
