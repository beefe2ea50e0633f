#include "archive/options/SignatureList.h"

#include <algorithm>
#include <new>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

namespace {

bool isSignerHash(uint16_t id) {
    return id == QzSignHash::MD5 || id == QzSignHash::SHA1 ||
           (id >= QzSignHash::SHA256 && id <= QzSignHash::SHA512);
}

// What getSignature reports as an entry's other word.
constexpr unsigned short kEntryOther = 4;

}  // namespace

SignatureList::SignatureList() = default;

SignatureList::~SignatureList() = default;

unsigned int SignatureList::addSignature(QzCertificate* certificate, unsigned short hashAlgorithm,
                                         unsigned char const* data, unsigned int size) {
    if (!certificate || !isSignerHash(hashAlgorithm) || (!data && size != 0))
        throw QzException(QzErr::InvalidArgument);
    bool const known = std::any_of(entries.begin(), entries.end(), [&](Entry const& e) {
        return e.certificate.get() == certificate && e.hashAlgorithm == hashAlgorithm;
    });
    if (known) return getSignatureCount();
    try {
        Entry entry{QzCertificatePtr(certificate), hashAlgorithm, QzBuffer()};
        if (data && size != 0) entry.data.assign(data, size);
        entries.push_back(std::move(entry));
    } catch (std::bad_alloc const&) {
        throw QzException(QzErr::OutOfMemory);
    }
    return getSignatureCount();
}

unsigned int SignatureList::getSignatureCount() const noexcept {
    return static_cast<unsigned int>(entries.size());
}

QzCertificatePtr SignatureList::getSignature(unsigned int index, unsigned short* hashAlgorithm,
                                             unsigned short* other) const {
    if (index >= entries.size()) throw QzException(QzErr::InvalidArgument);
    Entry const& entry = entries[index];
    if (hashAlgorithm) *hashAlgorithm = entry.hashAlgorithm;
    if (other) *other = kEntryOther;
    return entry.certificate;
}

void SignatureList::removeSignature(unsigned int index) {
    if (index >= entries.size()) throw QzException(QzErr::InvalidArgument);
    entries.erase(entries.begin() + index);
}

void SignatureList::clearSignatureList() noexcept {
    entries.clear();
}
