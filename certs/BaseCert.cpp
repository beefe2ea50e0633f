/*
 * Gives certificates their shared parts: interface queries, copying a property into a caller's
 * buffer, hexadecimal text, the hash-map id, and two byte-reversal helpers. The property methods
 * all rest on the getBlob overload that fills a QzBuffer, which a derived class supplies.
 */
#include "certs/BaseCert.h"

#include <cstring>
#include <string>

#include "certs/CertConstants.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"

void* BaseCert::getInterface(unsigned int id) {
    // The provider is a private base, which only the class itself may name.
    if (id == QzIid::CryptoProvider) return static_cast<CryptoProvider*>(this);
    return qzAnswer<QzCertificate, BaseCert>(this, id);
}

bool BaseCert::getBlob(unsigned char* out, unsigned int* size, unsigned int property) {
    if (!size) return false;
    QzBuffer value;
    if (!getBlob(value, property)) return false;
    if (!out) {
        *size = value.getSize();
        return true;
    }
    if (*size < value.getSize()) return false;
    if (value.getSize()) std::memcpy(out, value.getData(), value.getSize());
    *size = value.getSize();
    return true;
}

bool BaseCert::getText(QzString& out, unsigned int property) {
    QzBuffer value;
    if (!getBlob(value, property) || value.getSize() == 0) return false;
    encodeBase16(out, value.getData(), value.getSize(), property);
    return true;
}

QzHashPtr BaseCert::createHash(unsigned short algorithm) {
    // The qualified name is needed; a plain createHash would call this method again without end.
    return CryptoProvider::createHash(algorithm);
}

uint32_t BaseCert::getHashMapId() {
    // 0 stands for "not known yet", so a key hash that starts with four zero bytes is read again
    // on each call, with the same result.
    if (hashMapId) return hashMapId;
    try {
        QzBuffer hash;
        if (getBlob(hash, QzCertProp::KeySHA1) && hash.getSize() >= 4)
            hashMapId = qzLoadUINT32(hash.getData());
    } catch (QzException const&) {
        // Left at 0: the next call tries again.
    }
    return hashMapId;
}

void BaseCert::encodeBase16(QzString& out, unsigned char const* data, unsigned int size,
                            unsigned int flags) {
    if (!data || size == 0) throw QzException(QzErr::InvalidArgument);
    // The first flag that matches wins when several are set.
    unsigned int const group = (flags & QzCertProp::BlankEach)    ? 1
                               : (flags & QzCertProp::BlankPairs) ? 2
                               : (flags & QzCertProp::BlankQuads) ? 4
                                                                  : 0;
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    // Two digits and at most one blank per byte; widening to size_t first keeps the product from
    // wrapping at 32 bits where size_t is wider.
    text.reserve(size_t{size} * 3);
    for (unsigned int i = 0; i < size; ++i) {
        // With pairs, the bytes 01 AB FF become "01AB FF"; the test of i keeps a blank from
        // leading the text.
        if (group && i && i % group == 0) text.push_back(L' ');
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0xF]);
    }
    out = text.c_str();
}

void qzReverse(unsigned char* to, unsigned char const* from, unsigned int n) noexcept {
    if (!to || !from || n == 0) return;
    // The two ranges must not overlap, as bytes already written would be read again;
    // qzInPlaceReverse serves that case.
    for (unsigned int i = 0; i < n; ++i)
        to[i] = from[n - 1 - i];
}

void qzInPlaceReverse(unsigned char* data, unsigned int n) noexcept {
    // With n 0, n - 1 below would wrap round and index far outside the data.
    if (!data || n < 2) return;
    for (unsigned int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char const held = data[i];
        data[i] = data[j];
        data[j] = held;
    }
}
