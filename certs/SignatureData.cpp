// Signatures between the form OpenSSL makes and verifies (PKCS#1 octets,
// DER of DSA's r and s) and the CryptoAPI byte order that signature
// records store (RSA reversed; r and s as equal little-endian halves).
#include <cstring>
#include <vector>

#include "certs/BaseCertOpenSSL.h"
#include "crypto/CryptoErrors.h"
#include "foundation/object/QzException.h"

namespace {

// Writes a DER length. Below 0x80 it is a single octet; above, a count octet comes first and the
// value follows big-endian. So 70 gives 46, 200 gives 81 C8 and 300 gives 82 01 2C.
void appendLength(std::vector<unsigned char>& der, size_t length) {
    if (length < 0x80) {
        der.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char bytes[sizeof(size_t)];
    unsigned int count = 0;
    for (size_t rest = length; rest; rest >>= 8)
        bytes[count++] = static_cast<unsigned char>(rest);
    der.push_back(static_cast<unsigned char>(0x80 | count));
    while (count)
        der.push_back(bytes[--count]);
}

// One little-endian half as a DER INTEGER: high zero bytes dropped, big-
// endian, a 0x00 octet in front of a top bit.
void appendInteger(std::vector<unsigned char>& der, unsigned char const* half, unsigned int w) {
    unsigned int length = w;
    while (length > 0 && half[length - 1] == 0)
        --length;
    // DER integers are signed, so without the extra octet a value with its top bit set would read
    // as negative. The half 34 12 00 becomes 02 02 12 34, and 80 00 becomes 02 02 00 80.
    bool const sign = length > 0 && (half[length - 1] & 0x80);
    unsigned int const content = length + (sign ? 1 : 0);
    der.push_back(0x02);
    appendLength(der, content);
    if (sign) der.push_back(0x00);
    for (unsigned int i = length; i > 0; --i)
        der.push_back(half[i - 1]);
}

}  // namespace

// Walks the DER by hand and checks each length before reading behind it. False leaves out
// untouched, since it is replaced only at the end.
bool qzOpenSSL2CAPI_DSA(QzBuffer const& der, QzBuffer& out) {
    unsigned char const* p = der.getData();
    unsigned int const n = der.getSize();
    if (!p || n <= 2 || p[0] != 0x30) return false;
    unsigned int sequence = 0;
    unsigned int h0 = 0;
    // h0 counts the length octets: 30 2C gives sequence 44 and h0 1, 30 81 90 gives 144 and 2.
    // Longer forms are refused. The test for n above guarantees that p[2] exists.
    if (p[1] < 0x80) {
        sequence = p[1];
        h0 = 1;
    } else if (p[1] == 0x81) {
        sequence = p[2];
        h0 = 2;
    } else {
        return false;
    }
    // Two integer headers take 4 bytes, so at[0] and at[1] are readable from here on.
    if (sequence < 4 || 1 + h0 + sequence > n) return false;
    unsigned char const* at = p + 1 + h0;
    if (at[0] != 0x02 || at[1] >= 0x80) return false;
    unsigned int const rl = at[1];
    // Keeps the second integer's tag and length octets inside the sequence.
    if (sequence < rl + 4) return false;
    unsigned char const* r = at + 2;
    unsigned int const h = (n - 4 - h0) / 2;
    if (rl > h) return false;
    unsigned char const* second = r + rl;
    if (second[0] != 0x02 || second[1] >= 0x80) return false;
    unsigned int const sl = second[1];
    if (rl + 4 + sl != sequence || sl > h) return false;
    unsigned char const* s = second + 2;

    QzBuffer halves;
    halves.allocate(2 * h, true);
    // Reversing puts the most significant octet last, so a DER sign octet lands at the high end:
    // 00 80 becomes 80 00.
    qzReverse(halves.getData(), r, rl);
    qzReverse(halves.getData() + h, s, sl);
    out = std::move(halves);
    return true;
}

// An empty signature leaves out as it was. A DSA signature that does not parse throws instead of
// yielding a partial record.
void BaseCertOpenSSL::formatSignatureData(QzBuffer& out, QzBuffer& signature, int keyType) {
    if (signature.getSize() == 0) return;
    switch (qzKeyFamily(keyType)) {
        case QzKeyFamily::RSA: {
            QzBuffer reversed;
            reversed.allocate(signature.getSize(), false);
            qzReverse(reversed.getData(), signature.getData(), signature.getSize());
            out = std::move(reversed);
            return;
        }
        case QzKeyFamily::DSA:
            if (!qzOpenSSL2CAPI_DSA(signature, out)) throw QzException(QzCryptoErr::OpenSSL);
            return;
        case QzKeyFamily::Other:
            out = signature;
            return;
    }
}

void BaseCertOpenSSL::unformatSignatureData(QzBuffer& out, unsigned char const* data,
                                            unsigned int size, int keyType) {
    if (!data || size == 0) return;
    switch (qzKeyFamily(keyType)) {
        // Reversal is its own inverse, so this step is the same as in formatSignatureData.
        case QzKeyFamily::RSA: {
            QzBuffer reversed;
            reversed.allocate(size, false);
            qzReverse(reversed.getData(), data, size);
            out = std::move(reversed);
            return;
        }
        case QzKeyFamily::DSA: {
            unsigned int const w = size / 2;
            // The integers are built first because the sequence header needs their total size. For
            // 40 bytes of data, w is 20; if both halves have their top bit set, each integer takes
            // 23 bytes, and the header is 30 2E.
            std::vector<unsigned char> integers;
            appendInteger(integers, data, w);
            appendInteger(integers, data + w, w);
            std::vector<unsigned char> sequence{0x30};
            appendLength(sequence, integers.size());
            sequence.insert(sequence.end(), integers.begin(), integers.end());
            out.assign(sequence.data(), static_cast<unsigned int>(sequence.size()));
            return;
        }
        case QzKeyFamily::Other:
            out.assign(data, size);
            return;
    }
}
